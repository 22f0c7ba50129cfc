// The depth colour is graded at: one of the OpenFX host's pixel depths, which the OpenCL images hold
// (UNORM_INT8, UNORM_INT16, HALF_FLOAT, FLOAT), and how OpenImageIO names it.
#pragma once

#include "pixel_depth.h"

#include <OpenImageIO/typedesc.h>

namespace velmora::cdlgrade {

using ofxhost::PixelDepth;

OIIO::TypeDesc sampleType(PixelDepth depth);

// The depth for an input and output pixel format: the input's own depth when the output is no finer
// and it holds the output's range, float otherwise.
PixelDepth workingDepth(OIIO::TypeDesc input, OIIO::TypeDesc output);

} // namespace velmora::cdlgrade
