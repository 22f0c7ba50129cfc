// Multipart OpenEXR output, written with OpenEXR's own API: OpenImageIO's writer keeps one kind of part
// (scanline or tiled) for the whole file and writes no MIP levels into a multipart file, while a
// renderer's multipart file mixes them. Each part keeps the input's own header, attribute for
// attribute; only the pixel types change where the output asks for another depth.
#pragma once

#include "frame_reader.h"

#include <memory>
#include <string>

namespace velmora::cdlgrade {

class PendingFileProxy;

class ExrPartsWriter {
public:
    // The headers come from the input file itself; false with the library's reason.
    static std::unique_ptr<ExrPartsWriter> open(const InputFrame& frame, PendingFileProxy& file,
                                                std::string* error);
    ~ExrPartsWriter();

    // Rows [first, first + count) of image `index`, every channel in `carried` (the image's carried
    // layout, which holds the graded colour already).
    bool writeBand(const InputFrame& frame, int index, int first, int count, const void* carried,
                   std::string* error);
    // Writes the offset tables; nothing is complete before.
    bool finish(std::string* error);

private:
    struct State;
    explicit ExrPartsWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace velmora::cdlgrade
