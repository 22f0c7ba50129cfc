// The header an output gets: the input's own (pixel format, channel names, windows, tiles,
// compression, metadata), changed only where the output's file type or the command line asks.
#pragma once

#include "working_depth.h"

#include <OpenImageIO/imageio.h>

#include <optional>
#include <string>

namespace velmora::cdlgrade {

// The input's header with the pixel format `requested` when given, and then the one the output's file
// type stores (as its writer chooses, asked on a one-pixel image); tiles only where the writer writes
// tiles, one format for all channels where the writer takes no other. An output of another file type
// than `inputType` (the input's format name) keeps none of the input type's own settings. Straight
// (unassociated) colour keeps its flag where the output's type stores it so (all but OpenEXR).
OIIO::ImageSpec outputHeader(const OIIO::ImageSpec& input, const std::string& inputType,
                           const std::string& outputPath, std::optional<PixelDepth> requested);

// The header of a further MIP level: the level's own, in the pixel format and tiles that `first`, the
// output header of the first level, chose.
OIIO::ImageSpec levelHeader(const OIIO::ImageSpec& level, const OIIO::ImageSpec& firstInput,
                          const OIIO::ImageSpec& first);

// Whether the output's file type holds `parts` images and MIP levels; false with the reason, so that
// such an input is refused before it is read rather than written with images missing.
bool outputHolds(const std::string& outputPath, int parts, int levels, std::string* error);

// Whether the output's file type stores `depth`; false with the reason, naming the depths it stores.
// Known only for writers that can write to memory; the others are taken at their word.
bool outputStoresDepth(const std::string& outputPath, PixelDepth depth, std::string* error);

// What the output's file type would drop of an image with `header`'s channels ("out.jpg (jpeg) keeps 3
// of its 18 channels and stores no alpha"); empty when it holds them all.
std::string outputDrops(const std::string& outputPath, const OIIO::ImageSpec& header);

// Whether the output's file type takes an image of `channels` channels; false with the reason.
bool outputTakesChannels(const std::string& outputPath, int channels, std::string* error);

} // namespace velmora::cdlgrade
