/*
 * Walks an OpenEXR file's headers attribute by attribute and turns each into a part, using a
 * bounded reader that tracks how many bytes remain. A part is checked as soon as its header ends:
 * required attributes first, then window sizes, then tile sizes, because the later block
 * arithmetic divides by tile sides and assumes windows of at least one pixel. Once the last header
 * is consumed, the reader stands where the offset tables begin, so the bytes left bound the number
 * of blocks the parts may declare. A failure empties the part list and sets the error text.
 */
#include "exr_header.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace velmora::cdlgrade {

namespace {

constexpr std::uint32_t kMagic = 20000630;
// Bits of the 32-bit word that follows the magic number.
constexpr std::uint32_t kTiledFlag = 0x200, kLongNamesFlag = 0x400, kDeepFlag = 0x800,
                        kMultipartFlag = 0x1000;
// Attributes read for their value are small; anything larger is skipped.
constexpr std::int64_t kLargestReadAttribute = 1 << 20;

std::string mib(long double bytes) {
    return std::to_string(static_cast<long long>(bytes / (1 << 20))) + " MiB";
}

std::string sizeText(std::int64_t w, std::int64_t h) {
    return std::to_string(w) + " x " + std::to_string(h);
}

// Reads the file front to back, never past its end.
class Reader {
public:
    // The length is measured once here; when the file cannot be opened, size_ stays -1 and open()
    // reports false.
    explicit Reader(const std::string& path) : file_(path, std::ios::binary) {
        if (file_) {
            file_.seekg(0, std::ios::end);
            size_ = static_cast<std::int64_t>(file_.tellg());
            file_.seekg(0);
        }
    }
    bool open() const { return static_cast<bool>(file_) && size_ >= 0; }
    std::int64_t remaining() const { return size_ - pos_; }
    std::int64_t size() const { return size_; }

    // The range is tested before the read, so a refused request leaves both the stream and pos_
    // where they were.
    bool bytes(void* out, std::int64_t n) {
        if (n < 0 || n > remaining() || !file_.read(static_cast<char*>(out), n)) {
            return false;
        }
        pos_ += n;
        return true;
    }
    // Seeking beyond the end of a file need not fail by itself, so the length is compared first.
    // pos_ moves with the stream because remaining() depends on it.
    bool skip(std::int64_t n) {
        if (n < 0 || n > remaining()) {
            return false;
        }
        file_.seekg(n, std::ios::cur);
        pos_ += n;
        return static_cast<bool>(file_);
    }
    // A NUL-terminated name of at most `longest` characters.
    bool name(std::string* out, std::size_t longest) {
        // The NUL test comes before the length test, so a name of exactly `longest` characters
        // passes: with 31, the 32nd byte must be the NUL. An empty name is a success, and the
        // header loop takes it as the end of a header.
        out->clear();
        for (char c = 0;;) {
            if (!bytes(&c, 1)) {
                return false;
            }
            if (c == 0) {
                return true;
            }
            if (out->size() == longest) {
                return false;
            }
            out->push_back(c);
        }
    }

private:
    std::ifstream file_;
    std::int64_t size_ = -1;
    std::int64_t pos_ = 0;
};

// Assembles the value from little-endian bytes whatever the host's byte order: 10 01 00 00 in hex
// gives 0x110, or 272.
std::uint32_t u32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
std::int32_t i32(const unsigned char* p) {
    // Copying the bits keeps the two's complement value, so four 0xff bytes become -1.
    const std::uint32_t v = u32(p);
    std::int32_t s;
    std::memcpy(&s, &v, 4);
    return s;
}

// Needs 16 bytes, in the order minX, minY, maxX, maxY; the caller tests the attribute's size
// first.
ExrWindow window(const std::vector<unsigned char>& v) {
    return ExrWindow{i32(&v[0]), i32(&v[4]), i32(&v[8]), i32(&v[12])};
}

// Scanlines per block of each compression (NONE, RLE, ZIPS, ZIP, PIZ, PXR24, B44, B44A, DWAA, DWAB).
std::int64_t linesPerBlock(int compression) {
    static const int kLines[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
    // A compression number outside the table counts as one line per block, which gives the highest
    // block count for the part.
    return compression >= 0 && compression < 10 ? kLines[compression] : 1;
}

// Halves a side `level` times in one division, never going below one pixel. A side of 5 at level 1
// is 2 rounded down and 3 rounded up.
std::int64_t levelSize(std::int64_t size, int level, bool roundUp) {
    const std::int64_t div = std::int64_t(1) << level;
    return std::max<std::int64_t>(roundUp ? (size + div - 1) / div : size / div, 1);
}

// Tiles are often larger than a small image (64 x 64 tiles over a 48-row texture); a tile side beyond
// both the image's side rounded up to a power of two and 4096 is a damaged header's.
std::int64_t largestTile(std::int64_t side) {
    // A side of 48 gives 64 and so the 4096 floor applies; a side of 5000 gives 8192. The 64-bit
    // type leaves room for the doubling to reach 2^31 for the widest accepted window.
    std::int64_t pow2 = 1;
    while (pow2 < side) {
        pow2 *= 2;
    }
    return std::max<std::int64_t>(pow2, 4096);
}

// Counts levels until the side is one pixel. A side of 5 has three levels rounded down (5, 2, 1)
// but four rounded up (5, 3, 2, 1), so the rounding mode changes the block total.
int levelCount(std::int64_t size, bool roundUp) {
    int levels = 1;
    while (levelSize(size, levels - 1, roundUp) > 1) {
        ++levels;
    }
    return levels;
}

// Partial tiles at the right and bottom edges count as whole ones: 100 x 48 pixels in 64 x 64
// tiles is 2 x 1. Both tile sides must be nonzero, which readExrHeaders checks before a part is
// kept.
std::int64_t tilesOf(std::int64_t w, std::int64_t h, const ExrPart& part) {
    return ((w + part.tileWidth - 1) / part.tileWidth) * ((h + part.tileHeight - 1) / part.tileHeight);
}

// The blocks (rows of scanlines or tiles) the part's offset table lists.
std::int64_t blockCount(const ExrPart& part) {
    const std::int64_t w = part.dataWindow.width(), h = part.dataWindow.height();
    if (!part.tiled) {
        // Rounds up for a short last block: 1080 rows at 16 lines each make 68 blocks.
        return (h + linesPerBlock(part.compression) - 1) / linesPerBlock(part.compression);
    }
    std::int64_t blocks = 0;
    switch (part.levels) {
    case ExrLevels::One:
        blocks = tilesOf(w, h, part);
        break;
    case ExrLevels::Mipmap:
        // The larger side sets the number of levels; the shorter one stays at one pixel once it
        // gets there.
        for (int l = 0; l < levelCount(std::max(w, h), part.roundUp); ++l) {
            blocks += tilesOf(levelSize(w, l, part.roundUp), levelSize(h, l, part.roundUp), part);
        }
        break;
    case ExrLevels::Ripmap:
        // Width and height shrink independently, so every pair of levels has its own tiles. A 4 x
        // 4 image in 4 x 4 tiles has 9 blocks here, against 3 as a mipmap.
        for (int lx = 0; lx < levelCount(w, part.roundUp); ++lx) {
            for (int ly = 0; ly < levelCount(h, part.roundUp); ++ly) {
                blocks += tilesOf(levelSize(w, lx, part.roundUp), levelSize(h, ly, part.roundUp), part);
            }
        }
        break;
    }
    return blocks;
}

// Each entry is a NUL-terminated name and 16 bytes: type, four bytes passed over, then the two
// samplings. A list holding just "R" is therefore 2 + 16 + 1 = 19 bytes.
bool readChannels(const std::vector<unsigned char>& v, ExrPart* part) {
    std::size_t i = 0;
    while (i < v.size() && v[i] != 0) {
        const auto end = std::find(v.begin() + static_cast<std::ptrdiff_t>(i), v.end(), 0);
        i = static_cast<std::size_t>(end - v.begin()) + 1;
        // This must precede the i32 calls, which do no bounds checks; without a NUL, i is already
        // past the end.
        if (end == v.end() || i + 16 > v.size()) {
            return false;
        }
        const std::int32_t type = i32(&v[i]);
        const std::int32_t xs = i32(&v[i + 8]), ys = i32(&v[i + 12]);
        if (type < 0 || type > 2 || xs < 1 || ys < 1) {
            return false;
        }
        // Type 1 is half, at two bytes; unsigned int and float take four. Subsampled channels are
        // counted at full resolution.
        part->pixelBytes += type == 1 ? 2 : 4;
        ++part->channels;
        i += 16;
    }
    return i < v.size(); // the list ends with a NUL
}

} // namespace

bool readExrHeaders(const std::string& path, std::uint64_t memoryBytes, std::vector<ExrPart>* parts,
                    std::string* error) {
    parts->clear();
    Reader in(path);
    unsigned char start[8];
    if (!in.open() || !in.bytes(start, 8) || u32(start) != kMagic) {
        // A file that cannot be opened or is shorter than eight bytes also ends here, with no
        // parts and *error untouched.
        return true; // not an OpenEXR file: its own reader decides
    }
    // Clears the parts already collected, so a caller never sees a partial list after a failure,
    // and returns false so that each check can return its result directly.
    const auto damaged = [&](const std::string& why) {
        parts->clear();
        *error = "damaged OpenEXR header: " + why;
        return false;
    };
    const std::uint32_t flags = u32(start + 4);
    const bool multipart = flags & kMultipartFlag;
    const std::size_t longestName = flags & kLongNamesFlag ? 255 : 31;
    for (;;) {
        ExrPart part;
        // The flag bits decide only for single-part files; multipart files get both values from
        // each part's type attribute once its header is read.
        part.tiled = !multipart && (flags & kTiledFlag);
        part.deep = !multipart && (flags & kDeepFlag);
        bool data = false, display = false, channels = false, tiles = false;
        std::string name, type;
        for (;;) {
            if (!in.name(&name, longestName)) {
                return damaged("an attribute name runs past the end of the file or its longest length");
            }
            if (name.empty()) {
                break;
            }
            unsigned char sizeBytes[4];
            if (!in.name(&type, longestName) || !in.bytes(sizeBytes, 4)) {
                return damaged("attribute " + name + " runs past the end of the file");
            }
            const std::int64_t size = i32(sizeBytes);
            // Comparing with the remaining bytes before the vector is allocated means a false size
            // cannot trigger a large allocation.
            if (size < 0 || size > in.remaining()) {
                return damaged("attribute " + name + " claims " + std::to_string(size) +
                               " bytes, more than the file holds");
            }
            const bool wanted = name == "dataWindow" || name == "displayWindow" || name == "channels" ||
                                name == "tiles" || name == "compression" || name == "name" ||
                                name == "view" || name == "type" || name == "chunkCount";
            // An oversized attribute is treated as absent, so a channel list above the limit ends
            // in the error for a missing one.
            if (!wanted || size > kLargestReadAttribute) {
                in.skip(size);
                continue;
            }
            std::vector<unsigned char> v(static_cast<std::size_t>(size));
            // The value is consumed before its type and size are examined. An attribute that
            // matches no branch is dropped, and the reader still stands at the next attribute.
            in.bytes(v.data(), size);
            const std::string text(v.begin(), v.end());
            if ((name == "dataWindow" || name == "displayWindow") && type == "box2i" && size == 16) {
                (name == "dataWindow" ? part.dataWindow : part.displayWindow) = window(v);
                (name == "dataWindow" ? data : display) = true;
            } else if (name == "channels" && type == "chlist") {
                if (!readChannels(v, &part)) {
                    return damaged("the channel list is malformed");
                }
                channels = true;
            } else if (name == "tiles" && type == "tiledesc" && size == 9) {
                // Read as unsigned, a negative side becomes a huge one and fails the largest-tile
                // test below.
                part.tileWidth = u32(&v[0]);
                part.tileHeight = u32(&v[4]);
                // The low four bits hold the level mode and the high four the rounding: 0x11 is a
                // mipmap rounded up. Values outside the enum are rejected just below, before
                // anything uses them.
                part.levels = static_cast<ExrLevels>(v[8] & 0x0f);
                part.roundUp = (v[8] >> 4) == 1;
                if ((v[8] & 0x0f) > 2 || (v[8] >> 4) > 1) {
                    return damaged("unknown level or rounding mode " + std::to_string(v[8]));
                }
                tiles = true;
            } else if (name == "compression" && size == 1) {
                part.compression = v[0];
            } else if (name == "name") {
                part.name = text;
            } else if (name == "view") {
                part.view = text;
            } else if (name == "type") {
                part.type = text;
            } else if (name == "chunkCount" && size == 4) {
                // Multipart readers size the part's offset table from it.
                part.chunkCount = i32(&v[0]);
            }
        }
        // Requires an earlier part, so a multipart file whose first header is empty falls through
        // to the missing-attribute error.
        if (multipart && !data && !display && !channels && parts->size() > 0 && part.name.empty()) {
            break; // the empty header that ends a multipart file's list
        }
        if (multipart) {
            part.tiled = part.type == "tiledimage" || part.type == "deeptile";
            part.deep = part.type == "deepscanline" || part.type == "deeptile";
        }
        if (!data || !display || !channels) {
            return damaged("a part lacks its data window, display window or channel list");
        }
        for (const ExrWindow* w : {&part.dataWindow, &part.displayWindow}) {
            // The widths are 64-bit, so a window spanning the whole int32 range measures
            // 4294967296 and is refused instead of wrapping. Untouched default windows have width
            // 0.
            if (w->width() < 1 || w->height() < 1 || w->width() > INT32_MAX || w->height() > INT32_MAX) {
                return damaged("a window of " + sizeText(w->width(), w->height()) + " pixels");
            }
        }
        const std::int64_t w = part.dataWindow.width(), h = part.dataWindow.height();
        if (part.tiled) {
            if (!tiles) {
                return damaged("a tiled part without its tile description");
            }
            // Runs after the window check because the limits derive from w and h; the lower bound
            // protects the divisions in tilesOf.
            if (part.tileWidth < 1 || part.tileHeight < 1 || part.tileWidth > largestTile(w) ||
                part.tileHeight > largestTile(h)) {
                return damaged("tiles of " + sizeText(part.tileWidth, part.tileHeight) +
                               " pixels in an image of " + sizeText(w, h));
            }
        }
        parts->push_back(part);
        if (!multipart) {
            break;
        }
    }

    // After the headers come the offset tables: eight bytes for every block of every part.
    std::int64_t blocks = 0;
    for (const ExrPart& part : *parts) {
        if (part.chunkCount < 0) {
            return damaged("a negative block count");
        }
        // Taking the larger count means a header that understates its chunkCount is still held to
        // what its windows and tiles imply.
        blocks += std::max<std::int64_t>(blockCount(part), part.chunkCount);
        const std::int64_t rows = part.tiled ? part.tileHeight : linesPerBlock(part.compression);
        const std::int64_t cols = part.tiled ? part.tileWidth : part.dataWindow.width();
        // Computed in floating point because the product of rows, columns and pixel bytes could
        // exceed 64 bits. Sixteen rows of 3840 pixels at 8 bytes need 491520 bytes.
        const long double block = static_cast<long double>(rows) * cols * part.pixelBytes;
        // Deep parts are left out: their number of samples varies per pixel, so the header does
        // not give a block's size.
        if (!part.deep && memoryBytes > 0 && block > memoryBytes) {
            *error = "one block of pixels (" + sizeText(cols, rows) + ") needs " + mib(block) +
                     ", more than the " + mib(memoryBytes) + " of memory available";
            parts->clear();
            return false;
        }
    }
    // Dividing the remaining bytes avoids overflow from multiplying the block count: 80 bytes left
    // allow at most 10 blocks.
    if (blocks > in.remaining() / 8) {
        return damaged("it declares " + std::to_string(blocks) + " blocks of pixels, more than the file's " +
                       std::to_string(in.size()) + " bytes hold");
    }
    return true;
}

} // namespace velmora::cdlgrade
