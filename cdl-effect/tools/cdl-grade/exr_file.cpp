/*
 * Reads OpenEXR files through the library's C interface, in bands of rows whose blocks are decoded
 * in parallel. Opening checks the headers of all parts against the file's size and the memory
 * available, and records each part in an ExrPart. exrImageHeader turns a part into an OpenImageIO
 * header and gives the order of its channels, and readRows decodes rows of a part straight into
 * the caller's buffers. The library reads through callbacks on one file descriptor, and its error
 * messages are held per thread until exrError collects them.
 */
#include "exr_file.h"

#include "chunk_pool.h"
#include "exr_zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <tuple>

namespace velmora::cdlgrade {

namespace {

// The format's own bounds (sides are 32-bit), given to the library as the context's limits; the checks
// below then hold every size to what the file itself can hold, and name what is wrong.
constexpr int kLargestSide = std::numeric_limits<std::int32_t>::max();
constexpr int kLargestTileSide = std::numeric_limits<std::int32_t>::max();

// One per thread, because blocks fail on different pool threads at once. exrError therefore has to
// be called on the thread where the library call failed.
thread_local std::string lastMessage;

// The first message since the last exrError: the library reports the cause first, then what follows.
void keepMessage(exr_const_context_t, exr_result_t, const char* message) {
    if (lastMessage.empty() && message) {
        lastMessage = message;
    }
}

std::string mib(long double bytes) {
    return std::to_string(static_cast<long long>(bytes / (1024.0L * 1024.0L))) + " MiB";
}

std::string sizeText(std::int64_t w, std::int64_t h) {
    return std::to_string(w) + " x " + std::to_string(h);
}

// Tiles are often larger than a small image (64 x 64 tiles over a 48-row texture); a tile side beyond
// both the image's side rounded up to a power of two and 4096 is a damaged header's.
std::int64_t largestTile(std::int64_t side) {
    // A side of 5000 gives 8192; a side of 48 gives 64, which the floor raises to 4096. The
    // arithmetic is 64-bit because a window's side can reach 2^32, beyond what an int could be
    // doubled to.
    std::int64_t pow2 = 1;
    while (pow2 < side) {
        pow2 *= 2;
    }
    return std::max<std::int64_t>(pow2, 4096);
}

// What the library's callbacks get as user data. It borrows the descriptor, which ExrInput owns
// and closes; the Stream itself is deleted by freeStream when the library lets go of the context.
struct Stream {
    int fd = -1;
    std::int64_t size = 0;
};

// pread takes its own offset and leaves the descriptor's position alone, so several threads can
// read blocks through one descriptor at once. Short reads are continued and interrupted ones
// repeated. At the end of the file or on an error the loop stops and the bytes read so far are
// returned, so a count below `size` is how the library learns of either.
std::int64_t readAt(exr_const_context_t, void* user, void* buffer, std::uint64_t size, std::uint64_t offset,
                    exr_stream_error_func_ptr_t) {
    const Stream* s = static_cast<const Stream*>(user);
    std::uint64_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(s->fd, static_cast<char*>(buffer) + done, size - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::uint64_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t sizeOf(exr_const_context_t, void* user) {
    return static_cast<const Stream*>(user)->size;
}

void freeStream(exr_const_context_t, void* user, int) {
    delete static_cast<Stream*>(user);
}

// Indexed by the enumerator's value, so the names must stay in the order of the library's
// enumeration.
const char* compressionName(exr_compression_t c) {
    static const char* const kNames[] = {"none", "rle", "zips", "zip", "piz", "pxr24", "b44", "b44a", "dwaa", "dwab"};
    return c >= 0 && c < EXR_COMPRESSION_LAST_TYPE ? kNames[c] : "none";
}

OIIO::TypeDesc sampleFormat(exr_pixel_type_t type) {
    switch (type) {
    case EXR_PIXEL_UINT: return OIIO::TypeDesc::UINT32;
    case EXR_PIXEL_FLOAT: return OIIO::TypeDesc::FLOAT;
    default: return OIIO::TypeDesc::HALF;
    }
}

// Where a channel's name puts it in OpenImageIO's order: the layer (what precedes the last dot), then
// R, G, B, A, then the rest by name.
struct ChannelKey {
    std::string layer;
    // 0 to 3 for R, G, B, A; 4 for any other name, so that those follow the colour of their layer.
    int rank = 4;
    std::string base;
    bool operator<(const ChannelKey& o) const {
        return std::tie(layer, rank, base) < std::tie(o.layer, o.rank, o.base);
    }
};

// "beauty.R" gives layer "beauty", rank 0, base "R"; "Z" gives an empty layer and rank 4. The
// empty layer sorts before the named ones, so the bare channels come first. With more than one dot
// the last one splits: "left.beauty.R" lies in layer "left.beauty". The match is exact, so a
// lower-case "r" ranks with the rest.
ChannelKey channelKey(const std::string& name) {
    ChannelKey key;
    const auto dot = name.rfind('.');
    key.layer = dot == std::string::npos ? "" : name.substr(0, dot);
    key.base = dot == std::string::npos ? name : name.substr(dot + 1);
    static const char* const kColour[] = {"R", "G", "B", "A"};
    for (int i = 0; i < 4; ++i) {
        if (key.base == kColour[i]) {
            key.rank = i;
        }
    }
    return key;
}

// OpenImageIO's names for the standard OpenEXR attributes that other file types also know.
const char* metadataName(const std::string& exrName) {
    static const std::pair<const char*, const char*> kNames[] = {
        {"owner", "Copyright"},       {"comments", "ImageDescription"}, {"capDate", "DateTime"},
        {"pixelAspectRatio", "PixelAspectRatio"}, {"expTime", "ExposureTime"}, {"aperture", "FNumber"},
        {"worldToCamera", "worldtocamera"}, {"worldToNDC", "worldtoscreen"}, {"framesPerSecond", "FramesPerSecond"},
        {"timeCode", "smpte:TimeCode"}, {"keyCode", "smpte:KeyCode"}};
    for (const auto& [exr, oiio] : kNames) {
        if (exrName == exr) {
            return oiio;
        }
    }
    return nullptr;
}

// The headers' structural attributes, which the header itself describes and other types do not keep.
bool structural(const std::string& name) {
    static const char* const kNames[] = {"channels", "compression", "dataWindow", "displayWindow", "lineOrder",
                                         "tiles", "name", "type", "version", "chunkCount", "view",
                                         "screenWindowCenter", "screenWindowWidth", "preview", "multiView",
                                         "dwaCompressionLevel", "zipCompressionLevel", "envmap"};
    return std::any_of(std::begin(kNames), std::end(kNames), [&](const char* n) { return name == n; });
}

// Copies one attribute into the header under its OpenImageIO name, or under its own name where the
// table has none. The type of the value decides how it is copied, and matrices, vectors and time
// codes keep their type, so that a writer can tell them from plain arrays.
void addMetadata(const exr_attribute_t& a, OIIO::ImageSpec* header) {
    const std::string exrName = a.name;
    if (structural(exrName)) {
        return;
    }
    const char* mapped = metadataName(exrName);
    const std::string name = mapped ? mapped : exrName;
    switch (a.type) {
    case EXR_ATTR_STRING:
        header->attribute(name, std::string(a.string->str, static_cast<std::size_t>(a.string->length)));
        break;
    case EXR_ATTR_STRING_VECTOR: {
        std::vector<OIIO::ustring> values;
        for (int i = 0; i < a.stringvector->n_strings; ++i) {
            const exr_attr_string_t& s = a.stringvector->strings[i];
            values.emplace_back(s.str, static_cast<std::size_t>(s.length));
        }
        // An array length of 0 means "not an array" to TypeDesc, so an empty list would be taken
        // as a single string and read past the vector's end.
        if (!values.empty()) {
            header->attribute(name, OIIO::TypeDesc(OIIO::TypeDesc::STRING, static_cast<int>(values.size())), values.data());
        }
        break;
    }
    case EXR_ATTR_INT: header->attribute(name, a.i); break;
    case EXR_ATTR_FLOAT: header->attribute(name, a.f); break;
    case EXR_ATTR_DOUBLE: header->attribute(name, OIIO::TypeDesc::DOUBLE, &a.d); break;
    case EXR_ATTR_V2I: header->attribute(name, OIIO::TypeDesc(OIIO::TypeDesc::INT, OIIO::TypeDesc::VEC2), a.v2i); break;
    case EXR_ATTR_V2F: header->attribute(name, OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, OIIO::TypeDesc::VEC2), a.v2f); break;
    case EXR_ATTR_V3I: header->attribute(name, OIIO::TypeDesc(OIIO::TypeDesc::INT, OIIO::TypeDesc::VEC3), a.v3i); break;
    case EXR_ATTR_V3F: header->attribute(name, OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, OIIO::TypeDesc::VEC3), a.v3f); break;
    case EXR_ATTR_M33F: header->attribute(name, OIIO::TypeMatrix33, a.m33f); break;
    case EXR_ATTR_M44F: header->attribute(name, OIIO::TypeMatrix44, a.m44f); break;
    case EXR_ATTR_CHROMATICITIES:
        header->attribute(name, OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, 8), a.chromaticities);
        break;
    case EXR_ATTR_RATIONAL: {
        const int value[2] = {a.rational->num, static_cast<int>(a.rational->denom)};
        header->attribute(name, OIIO::TypeRational, value);
        break;
    }
    case EXR_ATTR_TIMECODE: {
        const unsigned value[2] = {a.timecode->time_and_flags, a.timecode->user_data};
        header->attribute(name, OIIO::TypeTimeCode, value);
        break;
    }
    default: break; // boxes, key codes and opaque data mean nothing to other types
    }
}

// The library's result for a band's block, kept for the first failure.
struct BlockResult {
    // Each block has its own, so the pool's threads write their results without a lock. The text
    // is copied here because the message itself stays with the thread that ran the block.
    exr_result_t result = EXR_ERR_SUCCESS;
    std::string message;
};

} // namespace

// Lists the blocks that cover rows `first` to `first + count - 1`, rows counted from the top of
// the level. For tiles x and y are tile indices: with 64 x 64 tiles, a level 100 wide and rows 64
// to 127, across is 163 / 64 = 2 and the result is (0, 1) and (1, 1). For scanlines y is the first
// row of the block: 32 rows from 32 at 16 lines a block give y = 32 and 48. `first` should lie on
// a block boundary, since readRows refuses a block that starts above its band.
std::vector<BlockAt> bandBlocks(const ExrPart& part, int levelWidth, int first, int count) {
    std::vector<BlockAt> blocks;
    if (part.tiled()) {
        const int across = (levelWidth + part.tileWidth - 1) / part.tileWidth;
        for (int ty = first / part.tileHeight; ty * part.tileHeight < first + count; ++ty) {
            for (int tx = 0; tx < across; ++tx) {
                blocks.push_back(BlockAt{tx, ty});
            }
        }
    } else {
        for (int y = first; y < first + count; y += part.linesPerChunk) {
            blocks.push_back(BlockAt{0, y});
        }
    }
    return blocks;
}

// Points one channel of a block at its place in the caller's buffer. `place.first` is the sample
// at row 0, column 0 of the band, and the strides are in bytes: with a pixel stride of 8 and a
// line stride of 800, row 64 and column 64 lie 51200 + 512 = 51712 bytes on. A channel without a
// place gets a null pointer, which makes the decoder skip it.
void bindChannel(exr_coding_channel_info_t* channel, const ChannelPlace& place, int row, int column) {
    // One pointer for both directions: decode_to_ptr and encode_from_ptr share their storage.
    channel->decode_to_ptr = place.first ? place.first + static_cast<std::ptrdiff_t>(row) * place.lineStride +
                                               static_cast<std::ptrdiff_t>(column) * place.pixelStride
                                         : nullptr;
    channel->user_pixel_stride = place.pixelStride;
    channel->user_line_stride = place.lineStride;
    channel->user_data_type = static_cast<std::uint16_t>(place.type);
    channel->user_bytes_per_element = static_cast<std::int16_t>(exrSampleBytes(place.type));
}

// exr_finish wants the address of the handle, so it is given that of the local copy. It also runs
// the context's destroy callback, which frees the Stream.
void ContextFree::operator()(exr_context_t c) const {
    exr_finish(&c);
}

std::size_t exrSampleBytes(exr_pixel_type_t type) {
    return type == EXR_PIXEL_HALF ? 2 : 4;
}

void keepExrMessages(exr_context_initializer_t* init) {
    init->error_handler_fn = keepMessage;
}

// Takes the kept message and clears it, so that a later failure on this thread is not reported
// with an older cause. Without a message the library's standard text for the code is used.
std::string exrError(exr_result_t result) {
    std::string text = lastMessage.empty() ? exr_get_default_error_message(result) : lastMessage;
    lastMessage.clear();
    return text;
}

// The context goes first, because its callbacks use the descriptor; closing that first would leave
// the context with a number the system may already have given to another file.
ExrInput::~ExrInput() {
    context_.reset();
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Three outcomes: true with a file when it is OpenEXR and its headers pass; true with `file` left
// null when it cannot be opened or does not start as OpenEXR, which leaves it to the image
// library; false with `error` set when it is OpenEXR but cannot be used. Callers have to test the
// pointer as well as the result.
bool ExrInput::open(const std::string& path, std::uint64_t memoryBytes, std::unique_ptr<ExrInput>* file,
                    std::string* error) {
    file->reset();
    std::unique_ptr<ExrInput> in(new ExrInput);
    in->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in->fd_ < 0) {
        return true; // the image library reports what keeps it from the file
    }
    struct stat st {};
    unsigned char magic[4] = {};
    if (::fstat(in->fd_, &st) != 0 || ::pread(in->fd_, magic, 4, 0) != 4 ||
        !(magic[0] == 0x76 && magic[1] == 0x2f && magic[2] == 0x31 && magic[3] == 0x01)) {
        return true; // not an OpenEXR file
    }
    in->size_ = st.st_size;
    const auto damaged = [&](const std::string& why) {
        *error = "damaged OpenEXR header: " + why;
        return false;
    };

    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    keepExrMessages(&init);
    init.user_data = new Stream{in->fd_, in->size_};
    init.read_fn = readAt;
    init.size_fn = sizeOf;
    init.destroy_fn = freeStream;
    init.max_image_width = init.max_image_height = kLargestSide;
    init.max_tile_width = init.max_tile_height = kLargestTileSide;
    exr_context_t context = nullptr;
    // Drops what an earlier call on this thread may have left, since keepMessage holds on to the
    // first text it gets.
    lastMessage.clear();
    const exr_result_t started = exr_start_read(&context, path.c_str(), &init);
    // Owned before the result is looked at, so that each return below releases it.
    in->context_.reset(context);
    if (started != EXR_ERR_SUCCESS) {
        const std::string why = exrError(started);
        // The core library of OpenEXR 3.1 refuses deep parts that lack a version attribute, as
        // OpenEXR's own C++ library writes them; the tool grades no deep part either way.
        if (why.find("deep") != std::string::npos) {
            *error = "it holds deep pixels, which are not supported";
            return false;
        }
        return damaged(why);
    }
    int count = 0;
    exr_get_count(context, &count);
    std::int64_t blocks = 0;
    for (int p = 0; p < count; ++p) {
        ExrPart part;
        const char* name = nullptr;
        // Names and views are optional, so a failed lookup leaves the string empty and is no
        // error; the windows and the channel list below are required.
        if (exr_get_name(context, p, &name) == EXR_ERR_SUCCESS && name) {
            part.name = name;
        }
        const exr_attribute_t* view = nullptr;
        if (exr_get_attribute_by_name(context, p, "view", &view) == EXR_ERR_SUCCESS && view &&
            view->type == EXR_ATTR_STRING) {
            part.view.assign(view->string->str, static_cast<std::size_t>(view->string->length));
        }
        const exr_attr_chlist_t* channels = nullptr;
        if (exr_get_storage(context, p, &part.storage) != EXR_ERR_SUCCESS ||
            exr_get_data_window(context, p, &part.dataWindow) != EXR_ERR_SUCCESS ||
            exr_get_display_window(context, p, &part.displayWindow) != EXR_ERR_SUCCESS ||
            exr_get_channels(context, p, &channels) != EXR_ERR_SUCCESS || !channels) {
            return damaged("a part lacks its data window, display window or channel list");
        }
        exr_get_compression(context, p, &part.compression);
        exr_get_lineorder(context, p, &part.lineOrder);
        for (int c = 0; c < channels->num_channels; ++c) {
            const exr_attr_chlist_entry_t& e = channels->entries[c];
            part.channels.push_back(ExrChannel{std::string(e.name.str, static_cast<std::size_t>(e.name.length)),
                                               e.pixel_type, e.x_sampling, e.y_sampling});
        }
        for (const exr_attr_box2i_t* w : {&part.dataWindow, &part.displayWindow}) {
            // Widened before subtracting: a window from -2^31 to 2^31 - 1 is 2^32 wide, which an
            // int cannot hold. An inverted window, say min 10 and max 5, gives -4 and is refused.
            const std::int64_t width = std::int64_t(w->max.x) - w->min.x + 1;
            const std::int64_t height = std::int64_t(w->max.y) - w->min.y + 1;
            if (width < 1 || height < 1) {
                return damaged("a window of " + sizeText(width, height) + " pixels");
            }
        }
        std::uint64_t pixelBytes = 0;
        for (const ExrChannel& c : part.channels) {
            // Bytes of one pixel over all channels, 8 for half RGBA; used below for the size of a
            // block.
            pixelBytes += exrSampleBytes(c.type);
        }
        std::int64_t rows = 1, cols = part.width();
        if (part.tiled()) {
            std::uint32_t tw = 0, th = 0;
            if (exr_get_tile_descriptor(context, p, &tw, &th, &part.levelMode, &part.roundMode) != EXR_ERR_SUCCESS) {
                return damaged("a tiled part without its tile description");
            }
            // The lower bound matters to bandBlocks, which divides by both tile sides.
            if (tw < 1 || th < 1 || tw > largestTile(part.width()) || th > largestTile(part.height())) {
                return damaged("tiles of " + sizeText(tw, th) + " pixels in an image of " +
                               sizeText(part.width(), part.height()));
            }
            part.tileWidth = static_cast<int>(tw);
            part.tileHeight = static_cast<int>(th);
            std::int32_t lx = 1, ly = 1;
            exr_get_tile_levels(context, p, &lx, &ly);
            // A mipmap has one count of levels; a ripmap has one for each direction and the larger
            // is kept. A failed query leaves the count at 1, the full-size level.
            part.levels = std::max(1, part.levelMode == EXR_TILE_RIPMAP_LEVELS ? std::max(lx, ly) : lx);
            rows = th;
            cols = tw;
        } else {
            std::int32_t lines = 1;
            exr_get_scanlines_per_chunk(context, p, &lines);
            // bandBlocks steps by this, so a zero would keep its loop from ever ending.
            part.linesPerChunk = std::max(1, lines);
            rows = part.linesPerChunk;
        }
        std::int32_t chunks = 0;
        exr_get_chunk_count(context, p, &chunks);
        std::int32_t declared = 0;
        exr_attr_get_int(context, p, "chunkCount", &declared); // multipart readers size tables from it
        if (chunks < 0 || declared < 0) {
            return damaged("a negative block count");
        }
        part.chunkCount = chunks;
        // Summed over all parts in 64 bits, taking the larger of the computed and the declared
        // count, as either may decide how large a table a reader allocates.
        blocks += std::max(chunks, declared);
        // In long double, so that the product of three large values cannot wrap round to a small
        // one. 16 lines of 4096 half RGBA pixels make 524288 bytes, half a MiB. Deep parts are
        // left out because their pixels hold a varying number of samples, and a `memoryBytes` of 0
        // turns the test off.
        const long double block = static_cast<long double>(rows) * cols * pixelBytes;
        if (!part.deep() && memoryBytes > 0 && block > memoryBytes) {
            *error = "one block of pixels (" + sizeText(cols, rows) + ") needs " + mib(block) + ", more than the " +
                     mib(memoryBytes) + " of memory available";
            return false;
        }
        in->parts_.push_back(std::move(part));
    }
    // After the headers come the offset tables: eight bytes for every block of every part.
    if (blocks > in->size_ / 8) {
        return damaged("it declares " + std::to_string(blocks) + " blocks of pixels, more than the file's " +
                       std::to_string(in->size_) + " bytes hold");
    }
    *file = std::move(in);
    return true;
}

void ExrInput::levelSize(int part, int level, int* width, int* height) const {
    const ExrPart& p = parts_[static_cast<std::size_t>(part)];
    *width = static_cast<int>(p.width());
    *height = static_cast<int>(p.height());
    // The one level number serves both directions, so of a ripmap's levels those with equal
    // reduction across and down are reached. Level 0 and scanline parts have the size of the data
    // window.
    if (p.tiled() && level > 0) {
        exr_get_level_sizes(context_.get(), part, level, level, width, height);
    }
}

// Decodes `count` rows of a level from row `first`, counted from its top and not from the data
// window's origin. `places` needs an entry for each channel, in the order of the file's channel
// list and not in that of the image header. On failure the buffers may be partly filled, since the
// other blocks are still decoded.
bool ExrInput::readRows(int part, int level, int first, int count, const std::vector<ChannelPlace>& places,
                        std::string* error) const {
    const ExrPart& p = parts_[static_cast<std::size_t>(part)];
    int width = 0, height = 0;
    levelSize(part, level, &width, &height);
    const std::vector<BlockAt> blocks = bandBlocks(p, width, first, count);
    std::vector<BlockResult> results(blocks.size());
    exr_const_context_t context = context_.get();
    // runChunks returns when every block has ended, so the tasks can hold references to the locals
    // here. Each writes its own result and its own area of the buffers.
    runChunks(blocks.size(), [&](std::size_t i) {
        BlockResult& r = results[i];
        const BlockAt& b = blocks[i];
        exr_chunk_info_t chunk{};
        // Tiles are asked for by index, scanline blocks by their y in the file's coordinates,
        // hence the data window's origin is added.
        r.result = p.tiled() ? exr_read_tile_chunk_info(context, part, b.x, b.y, level, level, &chunk)
                             : exr_read_scanline_chunk_info(context, part, p.dataWindow.min.y + b.y, &chunk);
        if (r.result != EXR_ERR_SUCCESS) {
            r.message = exrError(r.result);
            return;
        }
        // Back to rows from the top of the level. With a data window that starts at y = -10, block
        // row 32 is asked for as 22, and a start_y of 22 gives 32 again.
        const int top = p.tiled() ? b.y * p.tileHeight : chunk.start_y - p.dataWindow.min.y;
        const int left = p.tiled() ? b.x * p.tileWidth : 0;
        // The decoder writes wherever bindChannel points it, so a block that reaches outside the
        // band or past the right edge would overrun the caller's buffer. In a level 100 wide with
        // 64-pixel tiles, the second tile starts at 64 and may be at most 36 wide.
        if (top < first || top + chunk.height > first + count || chunk.width > width - left) {
            r.result = EXR_ERR_CORRUPT_CHUNK;
            r.message = "a block of pixels lies outside its rows";
            return;
        }
        exr_decode_pipeline_t decode = EXR_DECODE_PIPELINE_INITIALIZER;
        r.result = exr_decoding_initialize(context, part, &chunk, &decode);
        if (r.result == EXR_ERR_SUCCESS) {
            for (int c = 0; c < decode.channel_count; ++c) {
                bindChannel(&decode.channels[c], places[static_cast<std::size_t>(c)], top - first, left);
            }
            // Comes after the channels are bound, because the library picks its unpacking routine
            // by their types and strides.
            r.result = exr_decoding_choose_default_routines(context, part, &decode);
        }
        if (r.result == EXR_ERR_SUCCESS) {
            if (p.compression == EXR_COMPRESSION_ZIP || p.compression == EXR_COMPRESSION_ZIPS) {
                // Set after the default routines are chosen, which would otherwise put the
                // library's own decompressor back. Other compressions keep the library's.
                decode.decompress_fn = decompressZip;
            }
            r.result = exr_decoding_run(context, part, &decode);
        }
        if (r.result != EXR_ERR_SUCCESS) {
            // Fetched before the task ends, while still on the thread that holds the message.
            r.message = exrError(r.result);
        }
        // Run after a failure too, to release what the pipeline had allocated by then.
        exr_decoding_destroy(context, &decode);
    });
    // Reports the failed block that comes first in the band, whichever thread failed first, so the
    // same damage gives the same message on each run.
    for (const BlockResult& r : results) {
        if (r.result != EXR_ERR_SUCCESS) {
            *error = r.message;
            return false;
        }
    }
    return true;
}

// Describes one level of a part as OpenImageIO would. `order` receives, for each channel of the
// header, its index in the file's list: a file that lists A, B, G, R gives 3, 2, 1, 0. A caller
// needs it to match the header's channels to the places readRows expects.
OIIO::ImageSpec exrImageHeader(const ExrInput& file, int part, int level, std::vector<int>* order) {
    const ExrPart& p = file.parts()[static_cast<std::size_t>(part)];
    int width = 0, height = 0;
    file.levelSize(part, level, &width, &height);
    const int n = static_cast<int>(p.channels.size());
    order->resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        (*order)[static_cast<std::size_t>(i)] = i;
    }
    std::stable_sort(order->begin(), order->end(), [&](int a, int b) {
        return channelKey(p.channels[static_cast<std::size_t>(a)].name) <
               channelKey(p.channels[static_cast<std::size_t>(b)].name);
    });

    OIIO::ImageSpec header;
    // The origin is the data window's at each level; the width and height alone shrink.
    header.x = p.dataWindow.min.x;
    header.y = p.dataWindow.min.y;
    header.width = width;
    header.height = height;
    header.full_x = p.displayWindow.min.x;
    header.full_y = p.displayWindow.min.y;
    header.full_width = p.displayWindow.max.x - p.displayWindow.min.x + 1;
    header.full_height = p.displayWindow.max.y - p.displayWindow.min.y + 1;
    if (p.tiled()) {
        header.tile_width = p.tileWidth;
        header.tile_height = p.tileHeight;
        header.tile_depth = 1;
    }
    header.nchannels = n;
    header.channelnames.clear();
    std::vector<OIIO::TypeDesc> formats;
    bool mixed = false;
    OIIO::TypeDesc widest = OIIO::TypeDesc::HALF;
    for (int i : *order) {
        const ExrChannel& c = p.channels[static_cast<std::size_t>(i)];
        header.channelnames.push_back(c.name);
        formats.push_back(sampleFormat(c.type));
        mixed = mixed || formats.back() != formats.front();
        // Finds the one format that stands for all channels when they differ: float before uint
        // before half. Half RGBA with a float Z gives float for the image, with the five formats
        // kept in channelformats; half colour with a uint mask gives uint.
        if (c.type == EXR_PIXEL_FLOAT || (c.type == EXR_PIXEL_UINT && widest != OIIO::TypeDesc::FLOAT)) {
            widest = sampleFormat(c.type);
        }
    }
    header.set_format(n > 0 ? (mixed ? widest : formats.front()) : OIIO::TypeDesc(OIIO::TypeDesc::HALF));
    if (mixed) {
        header.channelformats = formats;
    }
    // Bare names alone count here: "beauty.A" is not taken as the image's alpha, and -1 stands for
    // none.
    header.alpha_channel = header.channelindex("A");
    header.z_channel = header.channelindex("Z");

    exr_const_context_t context = file.context();
    std::int32_t attributes = 0;
    exr_get_attribute_count(context, part, &attributes);
    // Done before the attributes below are set, so that those replace any of the same name that
    // the file carries.
    for (int i = 0; i < attributes; ++i) {
        const exr_attribute_t* a = nullptr;
        if (exr_get_attribute_by_index(context, part, EXR_ATTR_LIST_FILE_ORDER, i, &a) == EXR_ERR_SUCCESS && a) {
            addMetadata(*a, &header);
        }
    }
    std::string compression = compressionName(p.compression);
    float dwa = 0;
    if ((p.compression == EXR_COMPRESSION_DWAA || p.compression == EXR_COMPRESSION_DWAB) &&
        exr_get_dwa_compression_level(context, part, &dwa) == EXR_ERR_SUCCESS) {
        // The level follows the name after a colon, as in "dwaa:45"; a fraction is cut off.
        compression += ":" + std::to_string(static_cast<int>(dwa));
    }
    header.attribute("compression", compression);
    static const char* const kOrders[] = {"increasingY", "decreasingY", "randomY"};
    // Clamped because the value indexes the table of three names.
    header.attribute("openexr:lineOrder", kOrders[std::clamp<int>(p.lineOrder, 0, 2)]);
    if (!p.name.empty()) {
        header.attribute("oiio:subimagename", p.name);
    }
    if (file.parts().size() > 1) {
        header.attribute("oiio:subimages", static_cast<int>(file.parts().size()));
    }
    const exr_attribute_t* views = nullptr;
    // addMetadata passes over multiView and view as structural, so both are put back here for the
    // code that sorts channels into views.
    if (exr_get_attribute_by_name(context, part, "multiView", &views) == EXR_ERR_SUCCESS && views &&
        views->type == EXR_ATTR_STRING_VECTOR) {
        std::vector<OIIO::ustring> names;
        for (int i = 0; i < views->stringvector->n_strings; ++i) {
            const exr_attr_string_t& s = views->stringvector->strings[i];
            names.emplace_back(s.str, static_cast<std::size_t>(s.length));
        }
        if (!names.empty()) {
            header.attribute("multiView", OIIO::TypeDesc(OIIO::TypeDesc::STRING, static_cast<int>(names.size())),
                           names.data());
        }
    }
    if (!p.view.empty()) {
        header.attribute("view", p.view);
    }
    header.attribute("oiio:ColorSpace", "Linear");
    return header;
}

} // namespace velmora::cdlgrade
