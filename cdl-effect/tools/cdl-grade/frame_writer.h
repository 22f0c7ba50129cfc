// Writes a graded frame, image after image and band after band, with its whole structure: every part
// with its header, every MIP level. The output stays under its temporary name until finish() puts it
// in place; dropped without, it leaves the final path as it was.
#pragma once

#include "frame_reader.h"

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora::cdlgrade {

class ExrOutput;
class PendingFile;
class PendingFileProxy;

class FrameWriter {
public:
    FrameWriter();
    ~FrameWriter();
    // `output` is the one `frame` was planned for (openFrame): its file type comes from the plan.
    bool open(const InputFrame& frame, const std::string& output, std::string* error);
    // Rows [first, first + count) of image `index`: the images in file order, each one's bands in
    // order. The graded colour (`graded`, as readBand laid it out) goes into `carried` when the image
    // carries other channels, and the band is written from there.
    bool writeBand(const InputFrame& frame, int index, int first, int count, const void* graded,
                   void* carried, std::string* error);
    bool finish(std::string* error);
    void discard();

private:
    bool failed(std::string* error);

    std::string output_;
    int image_ = -1; // the image being written
    std::unique_ptr<PendingFile> pending_;
    std::unique_ptr<PendingFileProxy> proxy_;
    std::unique_ptr<OIIO::ImageOutput> out_;
    std::unique_ptr<ExrOutput> exr_; // instead of out_ for OpenEXR files from OpenEXR files
    bool dpx_ = false;                         // out_ is OpenImageIO's DPX writer
    std::vector<std::uint16_t> rounded_;       // a band rounded for it
};

} // namespace velmora::cdlgrade
