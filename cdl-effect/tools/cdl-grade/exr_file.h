// OpenEXR files read through OpenEXR's core library: every part's header read once, checked, and then
// bands of rows decoded block by block, in parallel, straight into the tool's pixel layouts.
//
// The core library parses the headers within the limits set here (image and tile sizes), but sizes its
// table of block offsets and its block buffers from the header alone, so a damaged header of a few bytes
// could make it take gigabytes. Before any block is read, every part's block count is checked against
// the file's length (each block needs at least its offset entry) and one block against the memory.
#pragma once

#include <openexr.h>

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora::cdlgrade {

struct ExrChannel {
    std::string name;
    exr_pixel_type_t type = EXR_PIXEL_HALF;
    int xSampling = 1, ySampling = 1;
};

struct ExrPart {
    std::string name, view;
    exr_storage_t storage = EXR_STORAGE_SCANLINE;
    exr_attr_box2i_t dataWindow{}, displayWindow{};
    std::vector<ExrChannel> channels; // in the file's order (sorted by name)
    exr_compression_t compression = EXR_COMPRESSION_NONE;
    exr_lineorder_t lineOrder = EXR_LINEORDER_INCREASING_Y;
    int tileWidth = 0, tileHeight = 0; // tiled parts
    exr_tile_level_mode_t levelMode = EXR_TILE_ONE_LEVEL;
    exr_tile_round_mode_t roundMode = EXR_TILE_ROUND_DOWN;
    int levels = 1;        // MIP levels
    int linesPerChunk = 1; // scanline parts: rows in one block
    int chunkCount = 0;

    bool tiled() const { return storage == EXR_STORAGE_TILED || storage == EXR_STORAGE_DEEP_TILED; }
    bool deep() const { return storage == EXR_STORAGE_DEEP_SCANLINE || storage == EXR_STORAGE_DEEP_TILED; }
    std::int64_t width() const { return std::int64_t(dataWindow.max.x) - dataWindow.min.x + 1; }
    std::int64_t height() const { return std::int64_t(dataWindow.max.y) - dataWindow.min.y + 1; }
    // Rows that blocks come in: the tile height, or the block's lines.
    int rowUnit() const { return tiled() ? tileHeight : linesPerChunk; }
};

// Where one channel of a band goes (reading) or comes from (writing): the band's first pixel, the steps
// to the next pixel and the next row, and the sample type there. A null `first` skips the channel.
struct ChannelPlace {
    std::uint8_t* first = nullptr;
    int pixelStride = 0;
    int lineStride = 0;
    exr_pixel_type_t type = EXR_PIXEL_FLOAT;
};

// A band's blocks: every tile of its rows of tiles, or its rows of scanline blocks. `x` and `y` are a
// tile's indices, or 0 and the block's first row in the level.
struct BlockAt {
    int x = 0, y = 0;
};
std::vector<BlockAt> bandBlocks(const ExrPart& part, int levelWidth, int first, int count);

// Points a coding pipeline's channel at its place in a band whose first row is `row` rows above the
// block and whose block starts `column` pixels in (a channel without a place is skipped).
void bindChannel(exr_coding_channel_info_t* channel, const ChannelPlace& place, int row, int column);

struct ContextFree {
    void operator()(exr_context_t c) const;
};
using ExrContext = std::unique_ptr<std::remove_pointer_t<exr_context_t>, ContextFree>;

class ExrInput {
public:
    // True with `*file` null for a file that is not an OpenEXR file (its own reader decides). False with
    // "damaged OpenEXR header: ..." or a one-line reason when the headers cannot be used, or a block of
    // pixels needs more than `memoryBytes` (0: not checked).
    static bool open(const std::string& path, std::uint64_t memoryBytes, std::unique_ptr<ExrInput>* file,
                     std::string* error);
    ~ExrInput();
    ExrInput(const ExrInput&) = delete;
    ExrInput& operator=(const ExrInput&) = delete;

    const std::vector<ExrPart>& parts() const { return parts_; }
    exr_const_context_t context() const { return context_.get(); }
    // The size of a MIP level of a part (level 0: the data window).
    void levelSize(int part, int level, int* width, int* height) const;

    // Rows [first, first + count) of a level, counted from its top, into the places of the part's
    // channels (in file order). `count` is a whole number of the part's row units unless the band ends
    // the level. Blocks are decoded in parallel; false with the library's reason.
    bool readRows(int part, int level, int first, int count, const std::vector<ChannelPlace>& places,
                  std::string* error) const;

private:
    ExrInput() = default;

    int fd_ = -1;
    std::int64_t size_ = 0;
    ExrContext context_;
    std::vector<ExrPart> parts_;
};

// The header of a part's level as OpenImageIO describes images, for what the tool decides on headers
// (colour channels, working depth, limits) and for writers of other file types: windows, tiles, channel
// names in OpenImageIO's order (R, G, B, A first within each layer), their formats, and the metadata
// OpenImageIO's own reader would give. `order[i]` is the file channel at position i of the header.
OIIO::ImageSpec exrImageHeader(const ExrInput& file, int part, int level, std::vector<int>* order);

// The text of a core library result, with the message its error handler gave on this thread, if any.
std::string exrError(exr_result_t result);

// Installs the handler that keeps the library's messages for exrError instead of printing them.
void keepExrMessages(exr_context_initializer_t* init);

std::size_t exrSampleBytes(exr_pixel_type_t type);


} // namespace velmora::cdlgrade
