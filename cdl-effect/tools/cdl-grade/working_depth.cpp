#include "working_depth.h"

namespace velmora::cdlgrade {

std::size_t sampleBytes(SampleDepth depth) {
    switch (depth) {
    case SampleDepth::Byte: return 1;
    case SampleDepth::Short: return 2;
    case SampleDepth::Half: return 2;
    case SampleDepth::Float: return 4;
    }
    return 4;
}

OIIO::TypeDesc sampleType(SampleDepth depth) {
    switch (depth) {
    case SampleDepth::Byte: return OIIO::TypeDesc::UINT8;
    case SampleDepth::Short: return OIIO::TypeDesc::UINT16;
    case SampleDepth::Half: return OIIO::TypeDesc::HALF;
    case SampleDepth::Float: return OIIO::TypeDesc::FLOAT;
    }
    return OIIO::TypeDesc::FLOAT;
}

SampleDepth workingDepth(OIIO::TypeDesc input, OIIO::TypeDesc output) {
    using T = OIIO::TypeDesc;
    const bool in8 = input == T::UINT8, in16 = input == T::UINT16;
    const bool out8 = output == T::UINT8, out16 = output == T::UINT16;
    if (input == T::HALF && output == T::HALF) {
        return SampleDepth::Half;
    }
    if (in8 && out8) {
        return SampleDepth::Byte;
    }
    if ((in8 || in16) && (out8 || out16)) {
        return SampleDepth::Short;
    }
    return SampleDepth::Float;
}

} // namespace velmora::cdlgrade
