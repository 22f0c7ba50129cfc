// The parts of an OpenEXR file as its headers declare them, read with bounds of our own before the
// OpenEXR library opens the file. The library sizes its tables of block offsets and its block and tile
// buffers from the header alone, so a damaged header of a few bytes can make it take gigabytes; here
// every size is checked against the header's own image and the file's length first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::cdlgrade {

struct ExrWindow {
    std::int32_t minX = 0, minY = 0, maxX = -1, maxY = -1;
    std::int64_t width() const { return std::int64_t(maxX) - minX + 1; }
    std::int64_t height() const { return std::int64_t(maxY) - minY + 1; }
};

enum class ExrLevels { One = 0, Mipmap = 1, Ripmap = 2 };

struct ExrPart {
    std::string name, view, type;
    ExrWindow dataWindow, displayWindow;
    bool deep = false;
    bool tiled = false;
    std::uint32_t tileWidth = 0, tileHeight = 0;
    ExrLevels levels = ExrLevels::One;
    bool roundUp = false;
    int compression = 0;
    std::int32_t chunkCount = 0; // as the header states it (multipart files); 0 when it does not
    int channels = 0;
    std::uint64_t pixelBytes = 0; // one pixel of every channel, as stored uncompressed
};

// True with the parts of an OpenEXR file, or with none for a file of another kind. False with a
// one-line reason when a header is damaged or claims more than the file holds, or a block of its pixels
// more than `memoryBytes` (0: not checked).
bool readExrHeaders(const std::string& path, std::uint64_t memoryBytes, std::vector<ExrPart>* parts,
                    std::string* error);

} // namespace velmora::cdlgrade
