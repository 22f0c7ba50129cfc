// One input frame read band by band: every part of the file (a subimage) and every MIP level of each
// part, each an image of its own, in file order. A band is a number of whole rows (rows of tiles for a
// tiled image). Colour goes straight into the OpenCL layout (four packed channels of one depth, rows
// packed, one block for each set of colour); the other channels of the band are carried beside it in
// the file's own formats where the output keeps them, so that they are written back bit for bit.
#pragma once

#include "channel_map.h"
#include "exr_file.h"
#include "frame_limits.h"
#include "output_type.h"
#include "working_depth.h"

#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::cdlgrade {

// One image of a frame: a part at one MIP level.
struct FrameImage {
    int subimage = 0;
    int miplevel = 0;
    OIIO::ImageSpec header; // the input's
    OIIO::ImageSpec out;    // the output's
    ChannelMap channels;
    PixelDepth depth = PixelDepth::Float;
    PixelLayout carried; // empty for direct images, which carry nothing
    int rowUnit = 1;     // bands are whole multiples of this (tile rows, blocks), except the last
    // OpenEXR inputs: the file's channel at each position of `header` (OpenImageIO's order).
    std::vector<int> fileOrder;

    int colourSets() const { return static_cast<int>(channels.groups.size()); }
    bool carries() const { return !channels.direct; }
    std::size_t rgbaBytes(int rows) const;
    std::size_t carriedBytes(int rows) const;
};

struct InputFrame {
    std::string path;
    // OpenEXR files are read through OpenEXR's core library, open for the frame's life: an OpenEXR
    // output copies its headers from it. Other files through OpenImageIO, open until closeInput.
    std::shared_ptr<const ExrInput> exr;
    std::unique_ptr<OIIO::ImageInput> file;
    std::vector<FrameImage> images;
    // The type of the file the frame is graded into: its writer is created, and its temporary file
    // made, from this (see PendingFile::create) without asking OpenImageIO again.
    OutputType outputType;
    // An OpenEXR file graded into an OpenEXR file: written through the core library from the input's
    // headers (see ExrOutput), every part and level.
    bool exrOutput = false;
    // openFrame refused the frame because the output's file type cannot hold it (not a read failure).
    bool outputCannotHold = false;
};

// Opens the input, checks its header, and decides each image's output header and working depth. An
// OpenEXR file's headers are checked (see ExrInput, against `limits.memoryBytes` when known) before
// any block is read; RIP-mapped, deep and subsampled images are refused, and so is a file whose parts
// or levels the output's file type cannot hold, and one in which no channel is colour. Parts, levels,
// channels or alpha the output's type would drop are refused unless `allowLoss`; with it, the first
// part and level are written, with the channels the type holds.
bool openFrame(const std::string& input, const std::string& output, std::optional<PixelDepth> requested,
               InputFrame* frame, std::string* error, const FrameLimits& limits = {}, bool allowLoss = false);

// Rows per band for about `bytes` of one set of colour in the working layout (fewer where many other
// channels are carried): a multiple of 64 (whole compression blocks) and of the tile heights, never
// more than the image.
int bandRows(const FrameImage& image, std::size_t bytes);

// Rows [first, first + count) of image `index`: colour into `rgba` (rgbaBytes(count)), and every
// channel into `carried` (carriedBytes(count)) when the image carries.
bool readBand(InputFrame* frame, int index, int first, int count, void* rgba, void* carried,
              std::string* error);

bool closeInput(InputFrame* frame, std::string* error);

// For OpenEXR inputs: where each file channel of a band lies in the band's memory (the colour layout
// for direct images, the carried one otherwise), and the types each channel of a part is written in.
std::vector<ChannelPlace> bandPlaces(const FrameImage& image, const void* rgba, const void* carried);
std::vector<exr_pixel_type_t> outputTypes(const InputFrame& frame, int subimage);

} // namespace velmora::cdlgrade
