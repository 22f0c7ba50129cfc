// The header an OpenImageIO reader holds of its current part and level, or a writer of the image it
// writes: the tool calls it a header throughout, as image files do.
#pragma once

#include <OpenImageIO/imageio.h>

namespace velmora::cdlgrade {

inline const OIIO::ImageSpec& headerOf(const OIIO::ImageInput& file) { return file.spec(); }
inline const OIIO::ImageSpec& headerOf(const OIIO::ImageOutput& file) { return file.spec(); }

} // namespace velmora::cdlgrade
