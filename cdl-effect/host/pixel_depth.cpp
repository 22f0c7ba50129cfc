/*
 * Maps each PixelDepth to its channel size, OpenFX name and OpenCL channel type. The three
 * switches must agree, since ClImage takes its row pitch from one and its format from another.
 */
#include "pixel_depth.h"

namespace velmora::ofxhost {

std::size_t bytesPerChannel(PixelDepth depth) {
    switch (depth) {
    case PixelDepth::Byte:
        return 1;
    case PixelDepth::Short:
    case PixelDepth::Half:
        return 2;
    // Float leaves the switch for the return below, which also gives values outside the enum a
    // result.
    case PixelDepth::Float:
        break;
    }
    return 4;
}

const char* ofxDepthName(PixelDepth depth) {
    switch (depth) {
    case PixelDepth::Byte:
        return "OfxBitDepthByte";
    case PixelDepth::Short:
        return "OfxBitDepthShort";
    case PixelDepth::Half:
        return "OfxBitDepthHalf";
    case PixelDepth::Float:
        break;
    }
    return "OfxBitDepthFloat";
}

cl_channel_type clChannelType(PixelDepth depth) {
    switch (depth) {
    case PixelDepth::Byte:
        return CL_UNORM_INT8;
    case PixelDepth::Short:
        // Normalised, so a kernel reads a stored 65535 as 1.0.
        return CL_UNORM_INT16;
    case PixelDepth::Half:
        return CL_HALF_FLOAT;
    case PixelDepth::Float:
        break;
    }
    return CL_FLOAT;
}

} // namespace velmora::ofxhost
