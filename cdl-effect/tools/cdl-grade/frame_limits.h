// What the machine and the OpenCL device allow a frame to take, checked on its header before any
// pixel memory is taken.
#pragma once

#include "working_depth.h"

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <string>

namespace velmora::cdlgrade {

struct FrameLimits {
    std::uint64_t memoryBytes = 0; // for all the bands held at once
    int framesInFlight = 1;        // bands (or frames) held at once, each with its input and its output
    std::int64_t maxWidth = 0;     // of an OpenCL image; 0: no limit known
    std::int64_t maxHeight = 0;
    std::uint64_t maxAllocation = 0; // of one OpenCL memory object; 0: no limit known
};

// The memory available to this process now: what the system reports as available, within the
// address-space and data limits of the process.
std::uint64_t availableMemory();

// A frame whose header passed checkFrame can be allocated and rendered; a header claiming more is
// refused before any pixel memory is taken. With `bandRows`, the image is graded that many rows at a
// time and only the bands are held; `colourSets` sets of colour are graded as one image that many
// times as tall; `carriedBytes` per pixel of other channels are held beside the colour.
bool checkFrame(const OIIO::ImageSpec& header, PixelDepth depth, const FrameLimits& limits,
                std::string* error, int bandRows = 0, int colourSets = 1, std::size_t carriedBytes = 0);

} // namespace velmora::cdlgrade
