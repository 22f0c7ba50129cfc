// The depth colour is graded at, as OpenCL image channel types (UNORM_INT8, UNORM_INT16, HALF_FLOAT,
// FLOAT), and how OpenImageIO names it.
#pragma once

#include <OpenImageIO/typedesc.h>

#include <cstddef>

namespace velmora::cdlgrade {

enum class SampleDepth { Byte, Short, Half, Float };

std::size_t sampleBytes(SampleDepth depth);
OIIO::TypeDesc sampleType(SampleDepth depth);

// The depth for an input and output pixel format: the input's own depth when the output is no finer
// and it holds the output's range, float otherwise.
SampleDepth workingDepth(OIIO::TypeDesc input, OIIO::TypeDesc output);

} // namespace velmora::cdlgrade
