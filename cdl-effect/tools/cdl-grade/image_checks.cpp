/*
 * Walks the structure of a TIFF or DPX file and tests what its header claims against the file's
 * real length, without decoding a pixel. checkImageLayout opens the file, wraps it in a ReadAt and
 * runs the DPX check, then the TIFF check; a check whose signature does not match returns true at
 * once. The TIFF path follows the chain of directories and passes one at a time to checkBlocks,
 * which tests its strip or tile tables. The DPX path needs only the header and the length.
 */
#include "image_checks.h"

#include "file_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <set>
#include <vector>

namespace velmora::cdlgrade {

namespace {

// More image directories than this are not a real file's (as the frame reader's most images).
constexpr int kMostDirectories = 4096;
// Table entries read at a time.
constexpr std::size_t kChunk = 4096;

// Builds a number from bytes in the file's order, whatever the machine's own. The bytes 2A 00 read
// as little-endian and 00 2A read as big-endian both give 42.
std::uint64_t unpack(const unsigned char* p, int bytes, bool little) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        v |= static_cast<std::uint64_t>(p[little ? i : bytes - 1 - i]) << (8 * i);
    }
    return v;
}

std::string n(std::uint64_t v) {
    return std::to_string(v);
}

// TIFF 6.0 and BigTIFF: a directory's entries, each a tag, a type, a count and a value (or the offset of
// the values when they do not fit in the entry).
class Tiff {
public:
    Tiff(const ReadAt& read, std::uint64_t length, bool little, bool big)
        : read_(read), length_(length), little_(little), big_(big) {}

    struct Entry {
        std::uint16_t tag = 0, type = 0;
        std::uint64_t count = 0;
        unsigned char value[8] = {};
    };

    bool present(std::uint64_t offset, std::uint64_t size) const {
        // Written as a subtraction because offset + size could wrap. With a length of 100, offset
        // 90 passes with size 10 and fails with size 11.
        return offset <= length_ && size <= length_ - offset;
    }
    bool get(std::uint64_t offset, void* data, std::size_t size) const {
        return present(offset, size) && read_(offset, data, size);
    }
    std::uint64_t value(const unsigned char* p, int bytes) const { return unpack(p, bytes, little_); }
    int offsetBytes() const { return big_ ? 8 : 4; }

    // The bytes of one value of each field type (TIFF 6.0 and BigTIFF's 16 to 18); 0 for others.
    static int typeBytes(std::uint16_t type) {
        static constexpr int bytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
        return type < std::size(bytes) ? bytes[type] : 0;
    }

    // The directory at `offset`: its entries and the offset of the next; false with the reason.
    bool directory(std::uint64_t offset, int index, std::vector<Entry>* entries, std::uint64_t* next,
                   std::string* error) const {
        // A classic entry takes 12 bytes (tag 2, type 2, count 4, value 4), a BigTIFF entry 20 (2,
        // 2, 8, 8). A classic directory of 10 entries is thus 2 + 120 + 4 = 126 bytes, the last 4
        // being the offset of the next directory.
        const int countBytes = big_ ? 8 : 2, entryBytes = big_ ? 20 : 12;
        unsigned char head[8];
        if (!get(offset, head, countBytes)) {
            *error = "the file (" + n(length_) + " bytes) ends before its image directory " + n(index + 1) +
                     " at byte " + n(offset) + ": it is truncated or still being written";
            return false;
        }
        const std::uint64_t count = value(head, countBytes);
        const std::uint64_t size = count * entryBytes + offsetBytes();
        // The count is compared with the length first, since a wild BigTIFF count can make the
        // product above wrap. Passing both tests also keeps the buffer below no larger than the
        // file.
        if (count > length_ || !present(offset + countBytes, size)) {
            *error = "image directory " + n(index + 1) + " (" + n(count) + " entries from byte " + n(offset) +
                     ") runs past the end of the file (" + n(length_) + " bytes): it is truncated or damaged";
            return false;
        }
        std::vector<unsigned char> raw(size);
        if (!get(offset + countBytes, raw.data(), raw.size())) {
            *error = "cannot read image directory " + n(index + 1);
            return false;
        }
        entries->clear();
        for (std::uint64_t i = 0; i < count; ++i) {
            const unsigned char* e = raw.data() + i * entryBytes;
            Entry entry;
            entry.tag = static_cast<std::uint16_t>(value(e, 2));
            entry.type = static_cast<std::uint16_t>(value(e + 2, 2));
            entry.count = big_ ? value(e + 4, 8) : value(e + 4, 4);
            // The value stays as raw bytes until its type is known. In a big-endian classic file a
            // SHORT of 5 is stored as 00 05 00 00, which read as one 4-byte number would be
            // 327680.
            std::memcpy(entry.value, e + (big_ ? 12 : 8), offsetBytes());
            entries->push_back(entry);
        }
        *next = value(raw.data() + count * entryBytes, offsetBytes());
        return true;
    }

    // Where an entry's values lie, and whether they lie within the file.
    bool valuesPresent(const Entry& e, std::uint64_t* where) const {
        const int bytes = typeBytes(e.type);
        if (bytes == 0 || e.count > length_) {
            return false;
        }
        // In a classic file two SHORTs (4 bytes) fit in the entry; three (6 bytes) do not, and the
        // field then holds their offset. UINT64_MAX marks the first case for values().
        if (e.count * bytes <= static_cast<std::uint64_t>(offsetBytes())) {
            *where = UINT64_MAX; // in the entry itself
            return true;
        }
        *where = value(e.value, offsetBytes());
        return present(*where, e.count * bytes);
    }

    // Values [first, first + count) of an integer entry, whose values are present.
    bool values(const Entry& e, std::uint64_t first, std::size_t count,
                std::vector<std::uint64_t>* out) const {
        const int bytes = typeBytes(e.type);
        std::uint64_t where = 0;
        if (!valuesPresent(e, &where)) {
            return false;
        }
        // Needs first + count to be at most e.count. checkBlocks compares the table lengths with
        // its block count beforehand, and first() asks only when the count is above 0.
        std::vector<unsigned char> raw(count * bytes);
        if (where == UINT64_MAX) {
            std::memcpy(raw.data(), e.value + first * bytes, raw.size());
        } else if (!get(where + first * bytes, raw.data(), raw.size())) {
            return false;
        }
        out->resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            (*out)[i] = value(raw.data() + i * bytes, bytes);
        }
        return true;
    }

    // Gives 0 for an empty entry or one that cannot be read, so 0 from here can mean "not given"
    // as well as a stored zero.
    std::uint64_t first(const Entry& e) const {
        std::vector<std::uint64_t> v;
        return e.count > 0 && values(e, 0, 1, &v) ? v[0] : 0;
    }

    std::uint64_t length() const { return length_; }

private:
    // A reference, not a copy: the caller's ReadAt must outlive this object.
    const ReadAt& read_;
    std::uint64_t length_;
    bool little_, big_;
};

enum Tag : std::uint16_t {
    kWidth = 256,
    kHeight = 257,
    kBits = 258,
    kCompression = 259,
    kStripOffsets = 273,
    kSamples = 277,
    kRowsPerStrip = 278,
    kStripBytes = 279,
    kPlanar = 284,
    kTileWidth = 322,
    kTileHeight = 323,
    kTileOffsets = 324,
    kTileBytes = 325,
};

// Rounds up, so 1080 rows in strips of 500 need 3. A zero divisor gives 0, which happens for an
// image of no height, where rowsPerBlock is 0 too.
std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) {
    return b == 0 ? 0 : a / b + (a % b != 0);
}

// a x b, or the largest value where that overflows: counts from a header are only compared with
// what the file holds.
std::uint64_t times(std::uint64_t a, std::uint64_t b) {
    return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// The strips or tiles of one directory.
bool checkBlocks(const Tiff& tiff, const std::vector<Tiff::Entry>& entries, int index, std::string* error) {
    const auto find = [&](std::uint16_t tag) -> const Tiff::Entry* {
        for (const Tiff::Entry& e : entries) {
            if (e.tag == tag) {
                return &e;
            }
        }
        return nullptr;
    };
    const Tiff::Entry* tileOffsets = find(kTileOffsets);
    const bool tiled = tileOffsets != nullptr;
    const Tiff::Entry* offsets = tiled ? tileOffsets : find(kStripOffsets);
    const Tiff::Entry* sizes = find(tiled ? kTileBytes : kStripBytes);
    const Tiff::Entry *width = find(kWidth), *height = find(kHeight);
    if (!offsets || !width || !height) {
        return true; // not an image the library reads; it says why
    }
    const std::string what = tiled ? "tile" : "strip";
    const std::string where = index > 0 ? " of image " + n(index + 1) : "";
    std::uint64_t at = 0;
    // Both tables must lie in the file before their entries are read. A missing size table passes
    // here and is dealt with below.
    for (const Tiff::Entry* table : {offsets, sizes}) {
        if (table && !tiff.valuesPresent(*table, &at)) {
            *error = "the table of " + what + (table == offsets ? " offsets" : " sizes") + where +
                     " is damaged or runs past the end of the file (" + n(tiff.length()) + " bytes)";
            return false;
        }
    }
    const std::uint64_t w = tiff.first(*width), h = tiff.first(*height);
    const Tiff::Entry* samplesEntry = find(kSamples);
    const std::uint64_t samples = samplesEntry ? std::max<std::uint64_t>(tiff.first(*samplesEntry), 1) : 1;
    const Tiff::Entry* planarEntry = find(kPlanar);
    // With a planar value of 2 the channels are stored apart, each with its own blocks: an RGB
    // image cut into 3 strips then needs 9.
    const std::uint64_t planes = planarEntry && tiff.first(*planarEntry) == 2 ? samples : 1;
    std::uint64_t blocks = 0, rowsPerBlock = h;
    if (tiled) {
        const Tiff::Entry *tw = find(kTileWidth), *th = find(kTileHeight);
        if (!tw || !th || tiff.first(*tw) == 0 || tiff.first(*th) == 0) {
            return true; // the library refuses it
        }
        // Partial tiles at the right and bottom count as whole ones: 1920 x 1080 in tiles of 256 x
        // 256 needs 8 x 5 = 40, or 120 for three separate planes.
        blocks = times(times(ceilDiv(w, tiff.first(*tw)), ceilDiv(h, tiff.first(*th))), planes);
    } else {
        const Tiff::Entry* rps = find(kRowsPerStrip);
        if (rps && tiff.first(*rps) > 0) {
            // A header may give a huge number of rows to mean one single strip. The cap keeps the
            // strip size computed below to the rows that exist.
            rowsPerBlock = std::min(tiff.first(*rps), h);
        }
        blocks = times(ceilDiv(h, rowsPerBlock), planes);
    }
    // A table longer than needed is accepted; only its first `blocks` entries are looked at.
    if (offsets->count < blocks || (sizes && sizes->count < blocks)) {
        *error = "its directory" + where + " lists " +
                 n(std::min(offsets->count, sizes ? sizes->count : offsets->count)) + " " + what +
                 "s of the " + n(blocks) + " its " + n(w) + " x " + n(h) + " image needs";
        return false;
    }
    // Without sizes (allowed for uncompressed strips) a strip holds its rows in full.
    std::uint64_t rowBytes = 0;
    if (!sizes) {
        const Tiff::Entry* compression = find(kCompression);
        const Tiff::Entry* bits = find(kBits);
        if (compression && tiff.first(*compression) != 1) {
            return true; // the library refuses compressed strips of no size
        }
        // The first channel's bits stand for those of the others. 1920 pixels of three interleaved
        // 16-bit samples give 92160 bits, or 11520 bytes; 10 pixels of one bit round up to 2
        // bytes.
        const std::uint64_t sampleBits = bits ? std::max<std::uint64_t>(tiff.first(*bits), 1) : 1;
        rowBytes = ceilDiv(times(times(w, samples / planes), sampleBits), 8);
    }
    const std::uint64_t stripsPerPlane = ceilDiv(h, rowsPerBlock);
    std::vector<std::uint64_t> starts, counts;
    // The tables are read kChunk entries at a time, so a header that lists millions of blocks does
    // not bring them into memory at once.
    for (std::uint64_t first = 0; first < blocks; first += kChunk) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, blocks - first));
        if (!tiff.values(*offsets, first, count, &starts) ||
            (sizes && !tiff.values(*sizes, first, count, &counts))) {
            *error = "cannot read the " + what + " tables" + where;
            return false;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t k = first + i, start = starts[i];
            // Only the last strip of a plane may be short: with 1080 rows in strips of 500, the
            // one where k % 3 is 2 holds 1080 - 1000 = 80 rows. The modulo starts the rows again
            // for the next plane.
            const std::uint64_t size =
                sizes ? counts[i]
                      : times(rowBytes, std::min(rowsPerBlock, h - (k % stripsPerPlane) * rowsPerBlock));
            const auto block = [&] { return what + " " + n(k + 1) + " of " + n(blocks) + where; };
            // Tested before the range, because a block of 0 bytes at offset 0 would pass
            // present().
            if (start == 0 || size == 0) {
                *error = block() + " has not been written: the file is incomplete or still being written";
                return false;
            }
            if (!tiff.present(start, size)) {
                *error = block() + " (" + n(size) + " bytes from byte " + n(start) +
                         ") runs past the end of the file (" + n(tiff.length()) +
                         " bytes): it is truncated or still being written";
                return false;
            }
        }
    }
    return true;
}

// SMPTE 268M: the file information header, then the image information header with eight image
// elements of 72 bytes each from byte 780.
constexpr std::size_t kDpxHeader = 2048;
// Element i starts at 780 + 72 * i, so the eighth ends at byte 1356, inside the 2048 bytes that
// checkDpxHeader requires first.
constexpr std::size_t kElements = 780, kElementBytes = 72;
// Marks a field left unfilled; a padding or user data size with this value counts as 0.
constexpr std::uint32_t kUndefined = 0xffffffff;

// Samples per pixel of an image element's descriptor: RGB and the colour-difference layouts (50 to
// 52, 100 to 103), the user-defined ones of 2 to 8 (150 to 156); the others hold one.
int dpxComponents(unsigned descriptor) {
    struct Row {
        unsigned descriptor;
        int samples;
    };
    static constexpr Row rows[] = {{50, 3}, {51, 4}, {52, 4}, {100, 2}, {101, 3}, {102, 3}, {103, 4}};
    for (const Row& row : rows) {
        if (row.descriptor == descriptor) {
            return row.samples;
        }
    }
    return descriptor >= 150 && descriptor <= 156 ? static_cast<int>(descriptor) - 148 : 1;
}

// The bytes of one line as the reader reads it.
std::uint64_t dpxLineBytes(std::uint64_t samples, unsigned bits, unsigned packing) {
    if (bits == 10 && packing != 0) {
        return ceilDiv(samples, 3) * 4; // three samples to a 32-bit word
    }
    if ((bits == 10 || bits == 12) && packing == 0) {
        return ceilDiv(samples * bits, 32) * 4; // packed into 32-bit words
    }
    return samples * (bits == 12 ? 16 : bits) / 8;
}

} // namespace

bool checkTiffLayout(const ReadAt& read, std::uint64_t length, std::string* error) {
    unsigned char head[16] = {};
    if (length < 8 || !read(0, head, 8)) {
        return true;
    }
    const bool little = head[0] == 'I' && head[1] == 'I';
    if (!little && !(head[0] == 'M' && head[1] == 'M')) {
        return true;
    }
    const std::uint64_t version = unpack(head + 2, 2, little);
    if (version != 42 && version != 43) {
        return true;
    }
    const bool big = version == 43;
    const Tiff tiff(read, length, little, big);
    std::uint64_t offset = 0;
    if (big) {
        // BigTIFF keeps its 8-byte first offset at byte 8, past what was read so far; the classic
        // offset is already in bytes 4 to 7.
        if (!tiff.get(8, head + 8, 8)) {
            *error = "its BigTIFF header runs past the end of the file (" + n(length) + " bytes)";
            return false;
        }
        offset = unpack(head + 8, 8, little);
    } else {
        offset = unpack(head + 4, 4, little);
    }
    if (offset == 0) {
        *error = "the file holds no image directory: it is incomplete or still being written";
        return false;
    }
    std::set<std::uint64_t> seen;
    std::vector<Tiff::Entry> entries;
    for (int index = 0; offset != 0; ++index) {
        // A directory that points to itself or to an earlier one would loop for ever. The set
        // catches it on the second visit, and the cap bounds a long chain of distinct offsets.
        if (index >= kMostDirectories || !seen.insert(offset).second) {
            *error = "its chain of image directories does not end";
            return false;
        }
        std::uint64_t next = 0;
        if (!tiff.directory(offset, index, &entries, &next, error) ||
            !checkBlocks(tiff, entries, index, error)) {
            return false;
        }
        offset = next;
    }
    return true;
}

bool checkDpxHeader(const std::string& header, std::uint64_t length, std::string* error) {
    if (header.size() < 4 || (header.compare(0, 4, "SDPX") != 0 && header.compare(0, 4, "XPDS") != 0)) {
        return true;
    }
    // The fixed offsets below are read without further tests, so the bytes passed in must cover
    // the whole header. The test on length also keeps length - kDpxHeader from wrapping.
    if (header.size() < kDpxHeader || length < kDpxHeader) {
        *error = "the file (" + n(length) + " bytes) is shorter than the 2048 bytes of a DPX header";
        return false;
    }
    const bool little = header[0] == 'X';
    const auto* h = reinterpret_cast<const unsigned char*>(header.data());
    const auto u32 = [&](std::size_t at) { return static_cast<std::uint32_t>(unpack(h + at, 4, little)); };
    const auto u16 = [&](std::size_t at) { return static_cast<unsigned>(unpack(h + at, 2, little)); };

    const std::uint32_t userBytes = u32(32);
    if (userBytes != 0 && userBytes != kUndefined && userBytes > length - kDpxHeader) {
        *error = "its header claims " + n(userBytes) +
                 " bytes of user data after byte 2048, more than the file (" + n(length) + " bytes) holds";
        return false;
    }
    // As the reader counts them: the number the header gives, or else the elements described.
    int elements = static_cast<int>(u16(770));
    // A count left at 0xffff falls outside 1 to 8. The elements are then counted up to the first
    // whose descriptor byte is 0xff.
    if (elements < 1 || elements > 8) {
        elements = 0;
        while (elements < 8 && h[kElements + kElementBytes * elements + 20] != 0xff) {
            ++elements;
        }
    }
    if (elements == 0) {
        *error = "its header describes no image element";
        return false;
    }
    const std::uint32_t width = u32(772), height = u32(776);
    if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX) {
        *error = "its header gives an image of " + n(width) + " x " + n(height) + " pixels";
        return false;
    }
    for (int i = 0; i < elements; ++i) {
        const std::size_t e = kElements + kElementBytes * i;
        const unsigned descriptor = h[e + 20], bits = h[e + 23];
        const unsigned packing = u16(e + 24), encoding = u16(e + 26);
        const std::uint64_t offset = u32(e + 28);
        const std::uint64_t linePad = u32(e + 32) == kUndefined ? 0 : u32(e + 32);
        const std::uint64_t imagePad = u32(e + 36) == kUndefined ? 0 : u32(e + 36);
        const std::string element = "image element " + n(i + 1) + " of " + n(elements);
        if (bits != 8 && bits != 10 && bits != 12 && bits != 16 && bits != 32 && bits != 64) {
            *error = element + " has samples of " + n(bits) + " bits, which the DPX reader does not read";
            return false;
        }
        if (encoding == 1) {
            *error = element + " is run-length encoded, which the DPX reader does not read";
            return false;
        }
        // Width and bits are above 0 here, so a line has at least one byte and the division below
        // never has a zero divisor. With at most INT_MAX pixels, 8 samples and 64 bits, the
        // product also stays far below 2^64.
        const std::uint64_t line =
            dpxLineBytes(std::uint64_t(width) * dpxComponents(descriptor), bits, packing);
        if (line + linePad > INT_MAX) {
            *error =
                element + " has lines of " + n(line + linePad) + " bytes, longer than the DPX reader takes";
            return false;
        }
        // Each line followed by its padding, then the padding after the image.
        const bool fits = offset <= length && imagePad <= length - offset &&
                          height <= (length - offset - imagePad) / (line + linePad);
        // Dividing avoids a product of height and line size. For 1080 lines of 7680 bytes from
        // byte 2048, a file of 8296448 bytes gives exactly 1080 and fits; one byte less gives 1079
        // and is refused.
        if (!fits) {
            *error = element + " (" + n(width) + " x " + n(height) + ", " + n(line) + "-byte lines, " +
                     n(linePad) + " bytes of padding after each line and " + n(imagePad) +
                     " after the image, from byte " + n(offset) + ") runs past the end of the file (" +
                     n(length) + " bytes)";
            return false;
        }
    }
    return true;
}

bool checkImageLayout(const std::string& path, std::string* error) {
    // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer; the S_ISREG test
    // then leaves such files out.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return true;
    }
    const auto length = static_cast<std::uint64_t>(st.st_size);
    const ReadAt read = [&](std::uint64_t offset, void* data, std::size_t size) {
        auto* into = static_cast<char*>(data);
        while (size > 0) {
            // pread may return fewer bytes than asked for, so the loop goes on until the request
            // is filled. A result of 0 means the file ends before that.
            const ssize_t got = ::pread(fd.get(), into, size, static_cast<off_t>(offset));
            if (got <= 0) {
                return false;
            }
            into += got;
            offset += static_cast<std::uint64_t>(got);
            size -= static_cast<std::size_t>(got);
        }
        return true;
    };
    // A file shorter than the header gives a shorter string, from which checkDpxHeader can still
    // tell a cut DPX file from another format.
    std::string header(static_cast<std::size_t>(std::min<std::uint64_t>(length, kDpxHeader)), '\0');
    if (!read(0, header.data(), header.size())) {
        return true;
    }
    return checkDpxHeader(header, length, error) && checkTiffLayout(read, length, error);
}

// The signature reads SDPX in a big-endian file and reversed in a little-endian one. Nullopt also
// covers a file that cannot be opened or has fewer than 4 bytes.
std::optional<bool> dpxBigEndian(const std::string& path) {
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    char magic[4] = {};
    if (fd.get() < 0 || ::pread(fd.get(), magic, 4, 0) != 4) {
        return std::nullopt;
    }
    if (std::memcmp(magic, "SDPX", 4) == 0) {
        return true;
    }
    if (std::memcmp(magic, "XPDS", 4) == 0) {
        return false;
    }
    return std::nullopt;
}

} // namespace velmora::cdlgrade
