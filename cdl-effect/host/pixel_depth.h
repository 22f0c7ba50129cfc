// The four pixel depths of OpenFX, and what each one is called by OpenFX and stored as by OpenCL.
#pragma once

#include <CL/cl.h>

#include <cstddef>

namespace velmora::ofxhost {

enum class PixelDepth { Byte, Short, Half, Float };

// 1, 2, 2 or 4.
std::size_t bytesPerChannel(PixelDepth depth);
// "OfxBitDepthByte", "OfxBitDepthShort", "OfxBitDepthHalf", "OfxBitDepthFloat".
const char* ofxDepthName(PixelDepth depth);
// The channel type of an OpenCL image of the depth: normalised integers for byte and short.
cl_channel_type clChannelType(PixelDepth depth);

} // namespace velmora::ofxhost
