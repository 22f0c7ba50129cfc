/*
 * Checks that a TIFF or DPX file whose header promises more bytes than the file holds is refused,
 * with a message that says why. The TIFF check pulls bytes through a read callback and is told the
 * file's size; the DPX check gets the first 2048 bytes and the size. Files written by OpenImageIO
 * show that real layouts pass, and are then cut short or have header fields overwritten. TIFF
 * layouts that need exact offsets are built by hand, so their row values depend on the byte
 * arithmetic of the builder.
 */
#include "image_checks.h"

#include "image_files.h"

#include <gtest/gtest.h>

#include <cstring>

namespace velmora::cdlgrade {
namespace {

using testing::fileText;
using testing::writeTestImage;

// The checks over bytes held in memory.
bool tiffOk(const std::string& bytes, std::string* error) {
    // The offset is compared first, so the subtraction cannot wrap below zero, and no sum of
    // offset and size is formed that could overflow. A read that does not fit whole fails and
    // copies nothing.
    const ReadAt read = [&](std::uint64_t offset, void* data, std::size_t size) {
        if (offset > bytes.size() || size > bytes.size() - offset) {
            return false;
        }
        std::memcpy(data, bytes.data() + offset, size);
        return true;
    };
    return checkTiffLayout(read, bytes.size(), error);
}

// A file under 2048 bytes gives a shorter header string, and the size passed is that of the whole
// file, which the sizes in the header are measured against.
bool dpxOk(const std::string& bytes, std::string* error) {
    return checkDpxHeader(bytes.substr(0, 2048), bytes.size(), error);
}

class ImageChecksTest : public testing::ScratchTest {};

// Files as OpenImageIO's TIFF writer lays them out pass whole and fail cut short, wherever the cut.
TEST_F(ImageChecksTest, TiffFilesCutShortFail) {
    struct Row {
        const char* name;
        const char* compression;
        int tile;
        bool bigTiff;
    };
    for (const Row& row : {Row{"zip strips", "zip", 0, false}, Row{"uncompressed strips", "none", 0, false},
                           Row{"tiles", "zip", 16, false}, Row{"BigTIFF", "none", 0, true}}) {
        SCOPED_TRACE(row.name);
        OIIO::ImageSpec header(64, 96, 3, OIIO::TypeDesc::UINT16);
        header.attribute("compression", row.compression);
        // With 96 rows this makes 12 strips, so the tables of offsets and sizes have many entries.
        // A tile size of 0 keeps strips; 16 gives 4 x 6 tiles instead.
        header.attribute("tiff:RowsPerStrip", 8);
        header.attribute("tiff:bigtiff", row.bigTiff ? 1 : 0);
        header.tile_width = header.tile_height = row.tile;
        writeTestImage(p("in.tif"), header, true);
        const std::string whole = fileText(p("in.tif"));
        // Byte 2 is the low byte of the version in a little-endian file. Without this, a writer
        // that ignored the bigtiff attribute would leave BigTIFF untested unnoticed.
        EXPECT_EQ(whole[2], row.bigTiff ? 43 : 42); // the version: BigTIFF or classic
        std::string error;
        EXPECT_TRUE(tiffOk(whole, &error)) << error;
        // Twelve bytes keep the 8-byte classic header but end inside the 16-byte BigTIFF one. The
        // last cut drops a single byte, so the check has to notice even that.
        for (std::size_t cut : {std::size_t{12}, whole.size() / 2, whole.size() * 6 / 10, whole.size() - 1}) {
            error.clear();
            EXPECT_FALSE(tiffOk(whole.substr(0, cut), &error)) << cut;
            EXPECT_NE(error.find("past the end of the file"), std::string::npos) << error;
        }
    }
}

// A classic little-endian TIFF of one 2 x `rows` grey 8-bit image in strips of one row, built entry by
// entry (TIFF 6.0, section 2), its strips at `offsets` with `sizes` bytes (no StripByteCounts when
// empty, as uncompressed files may have it).
std::string tiff(std::uint32_t rows, const std::vector<std::uint32_t>& offsets,
                 const std::vector<std::uint32_t>& sizes, std::uint32_t next = 0) {
    // The length is given because the literal holds a zero byte, at which a plain C string would
    // end.
    std::string b = std::string("II*\0", 4);
    const auto u16 = [&](std::uint32_t v) { b.push_back(char(v & 0xff)), b.push_back(char(v >> 8)); };
    const auto u32 = [&](std::uint32_t v) { u16(v & 0xffff), u16(v >> 16); };
    u32(8);
    const std::uint32_t entries = sizes.empty() ? 7 : 8;
    // First byte after the directory: 8 of header, 2 for the entry count, 12 an entry and 4 for
    // the next directory's offset. Eight entries give 110, seven give 98.
    const std::uint32_t tables = 8 + 2 + 12 * entries + 4;
    // The value is written as 32 bits even for the 16-bit type 3: in little-endian order a small
    // number then lands in the first two bytes, where a reader looks for it.
    const auto entry = [&](std::uint32_t tag, std::uint32_t type, std::uint32_t count, std::uint32_t value) {
        u16(tag), u16(type), u32(count), u32(value);
    };
    // Entries must follow in rising tag order, as TIFF requires, and their number must match the
    // count written here.
    u16(entries);
    entry(256, 4, 1, 2);
    entry(257, 4, 1, rows);
    entry(258, 3, 1, 8);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 1);
    // A single offset fits in the entry and is stored there; two or more are stored as a table,
    // and the entry then holds the table's position.
    entry(273, 4, static_cast<std::uint32_t>(offsets.size()), offsets.size() == 1 ? offsets[0] : tables);
    entry(278, 4, 1, 1);
    if (!sizes.empty()) {
        entry(279, 4, static_cast<std::uint32_t>(sizes.size()),
              sizes.size() == 1 ? sizes[0] : tables + 4 * static_cast<std::uint32_t>(offsets.size()));
    }
    u32(next);
    // The tables follow in the order that the entries assumed, offsets first. With two strips and
    // sizes they start at 110 and 118.
    for (const auto* table : {&offsets, &sizes}) {
        if (table->size() > 1) {
            for (std::uint32_t v : *table) {
                u32(v);
            }
        }
    }
    b.resize(b.size() + 64, '\x80'); // room for the strips
    return b;
}

TEST(ImageChecks, TiffStripsMustBeWrittenAndListed) {
    // Comes to 126, the first byte after the tables, so with the 64 filler bytes the file is 190
    // long.
    const std::uint32_t data = 8 + 2 + 12 * 8 + 4 + 4 * 4; // after two tables of two strips
    struct Row {
        const char* name;
        std::string file;
        const char* reason; // empty: passes
    };
    // Rows without sizes have one entry fewer and no size table, so their filler starts at 106,
    // which is data - 20, and ends at 170. The strip at data + 43 starts at 169 and needs 2 bytes,
    // one too many. A next directory at 8 points back to the first one, which must be refused and
    // not followed for ever. Bytes that are no TIFF pass, as there is no layout to judge.
    const Row rows[] = {
        {"two strips", tiff(2, {data, data + 2}, {2, 2}), ""},
        {"one strip in the entry", tiff(1, {data - 8}, {2}), ""},
        {"a strip not yet written", tiff(2, {data, 0}, {2, 0}), "strip 2 of 2 has not been written"},
        {"a strip of no bytes", tiff(2, {data, data + 2}, {0, 2}), "strip 1 of 2 has not been written"},
        {"a strip past the end", tiff(2, {data, data + 200}, {2, 2}), "strip 2 of 2 (2 bytes from byte 326)"},
        {"fewer strips than rows", tiff(3, {data, data + 2}, {2, 2}), "lists 2 strips of the 3"},
        {"a directory chain that loops", tiff(2, {data, data + 2}, {2, 2}, 8), "does not end"},
        {"a next directory past the end", tiff(2, {data, data + 2}, {2, 2}, 9999),
         "ends before its image directory 2"},
        {"no directory", std::string("II*\0\0\0\0\0", 8), "holds no image directory"},
        {"no sizes, strips of full rows", tiff(2, {data - 20, data - 18}, {}), ""},
        {"no sizes, a strip past the end", tiff(2, {data - 20, data + 43}, {}), "strip 2 of 2 (2 bytes"},
        {"not a TIFF", "P6 2 2 255\n", ""},
    };
    for (const Row& row : rows) {
        std::string error;
        EXPECT_EQ(tiffOk(row.file, &error), !*row.reason) << row.name << ": " << error;
        EXPECT_NE(error.find(row.reason), std::string::npos) << row.name << ": " << error;
    }
}

// SMPTE 268M fields of the first image element (from byte 780) and the file header.
constexpr std::size_t kUserSize = 32, kElements = 770, kWidth = 772, kHeight = 776, kBits = 780 + 23,
                      kEncoding = 780 + 26, kOffset = 780 + 28, kLinePad = 780 + 32, kImagePad = 780 + 36;

void put(std::string* bytes, std::size_t at, std::uint32_t value, int size, bool big) {
    for (int i = 0; i < size; ++i) {
        (*bytes)[at + (big ? size - 1 - i : i)] = static_cast<char>(value >> (8 * i));
    }
}

// A 10-bit RGB DPX file written by OpenImageIO in either byte order, with header fields changed.
TEST_F(ImageChecksTest, DpxSizesMustFitTheFile) {
    // The size is the field's width in bytes, so that put leaves the neighbouring fields alone.
    struct Field {
        std::size_t at;
        std::uint32_t value;
        int size;
    };
    struct Row {
        const char* name;
        std::vector<Field> fields;
        std::size_t appended; // bytes added at the end
        const char* reason;   // empty: passes
    };
    // Sixteen bytes of padding on each of 8 lines take the 128 bytes appended in that row. All
    // ones marks a field as undefined in DPX: as padding it counts as none, but as the data offset
    // it is refused. In the last row, kBits - 3 is byte 800, the element's descriptor.
    const Row rows[] = {
        {"as written", {}, 0, ""},
        {"padding after each line that the file holds", {{kLinePad, 16, 4}}, 16 * 8, ""},
        {"undefined padding", {{kLinePad, 0xffffffff, 4}, {kImagePad, 0xffffffff, 4}}, 0, ""},
        {"user data the file holds", {{kUserSize, 1000, 4}}, 0, ""},
        {"padding after each line past the end",
         {{kLinePad, 10000, 4}},
         0,
         "10000 bytes of padding after each line"},
        {"padding after the image past the end",
         {{kImagePad, 0x7fffffff, 4}},
         0,
         "2147483647 after the image"},
        {"lines too long to read", {{kLinePad, 0x7fffffff, 4}}, 0, "longer than the DPX reader takes"},
        {"user data past the end", {{kUserSize, 0x7fffffff, 4}}, 0, "2147483647 bytes of user data"},
        {"more lines than the file holds", {{kHeight, 0x7fffffff, 4}}, 0, "32 x 2147483647"},
        {"more pixels than an image has", {{kWidth, 0x80000000u, 4}}, 0, "an image of 2147483648 x 8 pixels"},
        {"no lines", {{kHeight, 0, 4}}, 0, "an image of 32 x 0 pixels"},
        {"data offset past the end", {{kOffset, 0xffffffff, 4}}, 0, "from byte 4294967295"},
        {"samples of 1 bit", {{kBits, 1, 1}}, 0, "samples of 1 bits"},
        {"run-length encoded", {{kEncoding, 1, 2}}, 0, "run-length encoded"},
        {"no elements described", {{kElements, 0, 2}, {kBits - 3, 0xff, 1}}, 0, "describes no image element"},
    };
    // Each row runs in both byte orders, with put storing the value in the order of the file under
    // test. In the wrong order a padding of 16 would be read as 268435456.
    for (const bool big : {false, true}) {
        OIIO::ImageSpec header(32, 8, 3, OIIO::TypeDesc::UINT16);
        header.attribute("oiio:BitsPerSample", 10);
        header.attribute("oiio:Endian", big ? "big" : "little");
        writeTestImage(p("in.dpx"), header);
        const std::string written = fileText(p("in.dpx"));
        ASSERT_EQ(written.compare(0, 4, big ? "SDPX" : "XPDS"), 0);
        EXPECT_EQ(dpxBigEndian(p("in.dpx")), big);
        for (const Row& row : rows) {
            std::string bytes = written + std::string(row.appended, '\0');
            for (const Field& f : row.fields) {
                put(&bytes, f.at, f.value, f.size, big);
            }
            std::string error;
            EXPECT_EQ(dpxOk(bytes, &error), !*row.reason)
                << row.name << (big ? " (big-endian): " : ": ") << error;
            EXPECT_NE(error.find(row.reason), std::string::npos) << row.name << ": " << error;
        }
        std::string error;
        EXPECT_FALSE(dpxOk(written.substr(0, 1000), &error));
        EXPECT_EQ(error, "the file (1000 bytes) is shorter than the 2048 bytes of a DPX header");
    }
    // A file that cannot be read gives no answer, which a caller must keep apart from false, the
    // answer for little-endian.
    EXPECT_EQ(dpxBigEndian(p("missing.dpx")), std::nullopt);
}

} // namespace
} // namespace velmora::cdlgrade
