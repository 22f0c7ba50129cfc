/*
 * Names each working depth as an OpenImageIO type and picks the depth for an input and output pair
 * by exact format comparison.
 */
#include "working_depth.h"

namespace velmora::cdlgrade {

OIIO::TypeDesc sampleType(PixelDepth depth) {
    switch (depth) {
    case PixelDepth::Byte:
        return OIIO::TypeDesc::UINT8;
    case PixelDepth::Short:
        return OIIO::TypeDesc::UINT16;
    case PixelDepth::Half:
        return OIIO::TypeDesc::HALF;
    case PixelDepth::Float:
        return OIIO::TypeDesc::FLOAT;
    }
    return OIIO::TypeDesc::FLOAT;
}

PixelDepth workingDepth(OIIO::TypeDesc input, OIIO::TypeDesc output) {
    using T = OIIO::TypeDesc;
    const bool in8 = input == T::UINT8, in16 = input == T::UINT16;
    const bool out8 = output == T::UINT8, out16 = output == T::UINT16;
    if (input == T::HALF && output == T::HALF) {
        return PixelDepth::Half;
    }
    if (in8 && out8) {
        return PixelDepth::Byte;
    }
    // Two 8-bit formats have already returned, so one side is 16-bit here: UINT8 to UINT16 works
    // at Short.
    if ((in8 || in16) && (out8 || out16)) {
        return PixelDepth::Short;
    }
    // Mixed pairs such as HALF to UINT8 end here.
    return PixelDepth::Float;
}

} // namespace velmora::cdlgrade
