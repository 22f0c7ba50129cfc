// The header an OpenImageIO reader holds of its current part and level, or a writer of the image it
// writes: the tool calls it a header throughout, as image files do. OpenImageIO's readers and writers
// both answer it from the same accessor.
#pragma once

#include <OpenImageIO/imageio.h>

namespace velmora::cdlgrade {

template <class File> const auto& headerOf(const File& file) { return file.spec(); }

} // namespace velmora::cdlgrade
