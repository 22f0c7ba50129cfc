// Images in host memory as the tests make and compare them: RGBA pixels read and written the way
// OpenCL's read_imagef and write_imagef convert them, and OpenCL images made over copies of them and
// read back into them.
#pragma once

#include "opencl_env.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::cdltest {

using ofxhost::PixelDepth;

// RGBA pixels in host memory, rows packed, four channels of the depth's size.
struct PixelBuffer {
    PixelDepth depth = PixelDepth::Float;
    int width = 0;
    int height = 0;
    std::vector<unsigned char> bytes;

    PixelBuffer() = default;
    PixelBuffer(PixelDepth d, int w, int h);
    std::size_t channelCount() const { return static_cast<std::size_t>(width) * height * 4; }
    // Channel c (0..3) of pixel (x, y) as a float, the way read_imagef sees it.
    float get(int x, int y, int c) const;
    // Stores a float the way write_imagef does: round to nearest even, normalised integers saturated.
    void set(int x, int y, int c, float value);
};

std::uint16_t floatToHalf(float value); // round to nearest even, overflow to infinity
float halfToFloat(std::uint16_t bits);

// The memory an image is made over: a copy of a buffer's bytes, held as long as the image.
struct PixelStore {
    std::vector<unsigned char> bytes;
};

// An OpenCL image over a copy of a buffer's pixels, read back whole into a buffer.
class PixelImage : private PixelStore, public ofxhost::ClImage {
public:
    PixelImage(const ofxhost::ClContext& context, const PixelBuffer& pixels)
        : PixelStore{pixels.bytes},
          ClImage(context, CL_MEM_READ_WRITE, bytes.data(), pixels.width, pixels.height, pixels.depth) {}
    // A blocking read of the whole image, whatever the device wrote into it.
    PixelBuffer read(cl_command_queue queue) const;
};

} // namespace velmora::cdltest
