/*
 * Builds small OpenEXR files byte by byte, many with headers that claim more than their bytes can
 * hold, and checks which of them ExrInput::open accepts and with what message it refuses the
 * others. ExrBytes gathers a header through chained calls, and end() has to come last because it
 * closes the header and appends the tail. image() supplies the usual attributes, the table's rows
 * add the odd ones, and the parameterized test writes each row to a scratch file and opens it. A
 * separate test opens a tiled EXR and a PNG made from OpenImageIO specs.
 */
#include "exr_file.h"

#include "image_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace velmora::cdlgrade {
namespace {

// The bytes of a single-part OpenEXR header, attribute by attribute, as the file format lays them out.
class ExrBytes {
public:
    // The magic number comes first, then one word with the format version, 2, in its low byte and
    // the flags above it.
    explicit ExrBytes(std::uint32_t flags = 2) {
        u32(20000630);
        u32(flags);
    }
    // The size field is taken from the value itself, so a header that lies about an attribute's
    // length has to be built with raw().
    ExrBytes& attribute(const std::string& name, const std::string& type,
                        const std::vector<unsigned char>& value) {
        text(name);
        text(type);
        u32(static_cast<std::uint32_t>(value.size()));
        bytes_.insert(bytes_.end(), value.begin(), value.end());
        return *this;
    }
    // Both corners are inclusive, so an image w pixels wide ends at w - 1. A width of 0 gives -1,
    // which the cast turns into 0xffffffff, the two's complement form the file stores.
    ExrBytes& box(const std::string& name, int x0, int y0, int x1, int y1) {
        return attribute(name, "box2i",
                         le({std::uint32_t(x0), std::uint32_t(y0), std::uint32_t(x1), std::uint32_t(y1)}));
    }
    // Half channels R, G, B.
    ExrBytes& channels() {
        std::vector<unsigned char> v;
        for (const char* c : {"B", "G", "R"}) {
            // Two bytes take the letter and its terminating zero, as a channel's name is stored.
            v.insert(v.end(), c, c + 2);
            // Pixel type 1 is half; then come the linear flag with its reserved bytes, and the x
            // and y sampling.
            for (std::uint32_t x : {1u, 0u, 1u, 1u}) {
                const auto b = le({x});
                v.insert(v.end(), b.begin(), b.end());
            }
        }
        v.push_back(0);
        return attribute("channels", "chlist", v);
    }
    // The low bits of the mode choose the levels: 0 for a single one, 1 for a mipmap, 2 for a
    // ripmap.
    ExrBytes& tiles(std::uint32_t w, std::uint32_t h, unsigned char mode) {
        auto v = le({w, h});
        v.push_back(mode);
        return attribute("tiles", "tiledesc", v);
    }
    ExrBytes& compression(unsigned char c) { return attribute("compression", "compression", {c}); }
    // Ends the header, then `tail` bytes of offset tables and pixels.
    std::vector<unsigned char> end(std::size_t tail) {
        // An empty attribute name ends the header. The copy returned below outlives the temporary
        // builder that the table's chains run on.
        bytes_.push_back(0);
        bytes_.resize(bytes_.size() + tail, 0);
        return bytes_;
    }
    // Raw bytes where an attribute is expected.
    ExrBytes& raw(const std::vector<unsigned char>& b) {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }

    static std::vector<unsigned char> le(std::initializer_list<std::uint32_t> values) {
        std::vector<unsigned char> v;
        for (std::uint32_t x : values) {
            for (int s = 0; s < 32; s += 8) {
                v.push_back(static_cast<unsigned char>(x >> s));
            }
        }
        return v;
    }

private:
    void u32(std::uint32_t v) {
        const auto b = le({v});
        bytes_.insert(bytes_.end(), b.begin(), b.end());
    }
    void text(const std::string& s) { bytes_.insert(bytes_.end(), s.c_str(), s.c_str() + s.size() + 1); }
    std::vector<unsigned char> bytes_;
};

ExrBytes image(int w, int h, std::uint32_t flags = 2) {
    ExrBytes b(flags);
    b.channels()
        .compression(0)
        .box("dataWindow", 0, 0, w - 1, h - 1)
        .box("displayWindow", 0, 0, w - 1, h - 1);
    return b;
}

// A file, the memory budget in bytes to open it with, and a fragment the error must contain. Rows
// with a budget of 0 are accepted too, so 0 does not refuse every block.
struct DamagedRow {
    const char* name;
    std::vector<unsigned char> bytes;
    std::uint64_t memory;
    const char* reason; // nullptr: accepted
};

class ExrFileTest : public testing::ScratchTest, public ::testing::WithParamInterface<DamagedRow> {};

TEST_P(ExrFileTest, SizesAreCheckedAgainstTheHeadersOwnImageAndTheFile) {
    const DamagedRow& row = GetParam();
    // The stream is a temporary, so the file is flushed and closed before open reads it.
    std::ofstream(p("x.exr"), std::ios::binary)
        .write(reinterpret_cast<const char*>(row.bytes.data()), row.bytes.size());
    std::unique_ptr<ExrInput> file;
    std::string error;
    const bool ok = ExrInput::open(p("x.exr"), row.memory, &file, &error);
    if (!row.reason) {
        EXPECT_TRUE(ok) << error;
        ASSERT_TRUE(file);
        EXPECT_EQ(file->parts().size(), 1u);
    } else {
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find(row.reason), std::string::npos) << error;
        EXPECT_FALSE(file);
    }
}

// Bit 0x200 marks a single-part file as tiled; image() without it describes scan lines.
constexpr std::uint32_t kTiled = 2 | 0x200;

// Tails are sized from the offset table, 8 bytes a block. Uncompressed, 64 rows are 64 blocks; the
// 64 x 48 mipmap has 7 levels (64, 32, 16, 8, 4, 2, 1) of one tile each; the ripmap has (2 + 6) x
// (2 + 6) = 64 tiles, whose 512 bytes fit in its 2000. The row of 2^28 pixels takes three halves,
// 6 bytes, a pixel: 1536 MiB against a budget of 256.
INSTANTIATE_TEST_SUITE_P(
    Headers, ExrFileTest,
    ::testing::Values(
        DamagedRow{"Scanlines", image(64, 64).end(64 * 8 + 100), 0, nullptr},
        DamagedRow{"TilesLargerThanASmallImage", image(64, 48, kTiled).tiles(64, 64, 1).end(7 * 8 + 100), 0,
                   nullptr},
        DamagedRow{"TileOfMillionsForA64x64Image", image(64, 64, kTiled).tiles(3604866, 256, 0).end(8 + 100),
                   0, "tiles of 3604866 x 256 pixels in an image of 64 x 64"},
        // Sides of 2^30 and more the core library refuses itself.
        DamagedRow{"BillionRowsInAFewBytes", image(64, 1 << 30).end(200), 0, "Invalid display window"},
        DamagedRow{"QuarterBillionRowsInAFewBytes", image(64, 1 << 28).end(200), 0,
                   "declares 268435456 blocks of pixels, more than the file's"},
        DamagedRow{"BlockCountBeyondTheFile",
                   image(4, 4).attribute("chunkCount", "int", ExrBytes::le({0x7fffffff})).end(100), 0,
                   "declares 2147483647 blocks of pixels"},
        // The core library reads names of up to 255 bytes; the blocks such a file lacks fail its read.
        DamagedRow{"NameBeyondTheShortLength", image(4, 4).raw(std::vector<unsigned char>(40, 'n')).end(50),
                   0, nullptr},
        DamagedRow{"AttributeClaimingMore",
                   ExrBytes().raw({'x', 0, 's', 't', 'r', 'i', 'n', 'g', 0, 0xff, 0xff, 0xff, 0x7f}).end(10),
                   0, "damaged OpenEXR header: "},
        DamagedRow{"RowWiderThanTheMemory", image(1 << 28, 1).end(100), std::uint64_t(1) << 28,
                   "one block of pixels (268435456 x 1) needs 1536 MiB, more than the 256 MiB"},
        DamagedRow{"EmptyWindow", image(0, 4).end(100), 0, "Invalid display window"},
        DamagedRow{"NoChannels",
                   ExrBytes().box("dataWindow", 0, 0, 3, 3).box("displayWindow", 0, 0, 3, 3).end(100), 0,
                   "'channels' attribute not found"},
        DamagedRow{"RipmapDeclared", image(64, 64, kTiled).tiles(32, 32, 2).end(2000), 0, nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ExrFileTest, RealFilesGiveTheirPartsAndOtherFilesNone) {
    OIIO::ImageSpec header(40, 20, 3, OIIO::TypeDesc::HALF);
    header.full_width = 64;
    header.full_height = 48;
    header.tile_width = header.tile_height = 16;
    testing::writeTestImage(p("t.exr"), header);
    testing::writeTestImage(p("t.png"), OIIO::ImageSpec(4, 4, 3, OIIO::TypeDesc::UINT8));
    std::unique_ptr<ExrInput> file;
    std::string error;
    ASSERT_TRUE(ExrInput::open(p("t.exr"), std::uint64_t(1) << 30, &file, &error)) << error;
    ASSERT_TRUE(file);
    ASSERT_EQ(file->parts().size(), 1u);
    const ExrPart& part = file->parts()[0];
    EXPECT_TRUE(part.tiled());
    EXPECT_EQ(part.tileWidth, 16);
    EXPECT_EQ(part.width(), 40);
    EXPECT_EQ(part.displayWindow.max.y - part.displayWindow.min.y + 1, 48);
    EXPECT_EQ(part.channels.size(), 3u);
    EXPECT_EQ(part.levels, 1);
    // OpenImageIO's channel order, whatever the file's (B, G, R).
    std::vector<int> order;
    const OIIO::ImageSpec read = exrImageHeader(*file, 0, 0, &order);
    EXPECT_EQ(read.channelnames, (std::vector<std::string>{"R", "G", "B"}));
    // Entry i is the place in the file of output channel i: R is third in B, G, R, hence 2.
    EXPECT_EQ(order, (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(read.full_width, 64);
    // A file that is no EXR is a success without an input. The pointer still holds t.exr's input
    // here, so the check below also shows that open clears it.
    ASSERT_TRUE(ExrInput::open(p("t.png"), 0, &file, &error));
    EXPECT_FALSE(file);
}

} // namespace
} // namespace velmora::cdlgrade
