// The host's side of OpenCL: a device, a context with an in-order queue, and RGBA images of the four
// pixel depths OpenFX names, with host-memory pixel buffers and OpenCL's own conversion rules. Each
// OpenCL object has one owner here that releases it.
#pragma once

#include "pixel_depth.h"

#include <CL/cl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora::ofxhost {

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

struct ClDeviceInfo {
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    std::string name;
};

// The first OpenCL device of the first platform that has one; false with a reason when there is none.
bool findOpenClDevice(ClDeviceInfo* info, std::string* error);

class ClContext {
public:
    explicit ClContext(const ClDeviceInfo& device); // throws std::runtime_error when OpenCL refuses
    ~ClContext();
    ClContext(const ClContext&) = delete;
    ClContext& operator=(const ClContext&) = delete;

    cl_context context() const { return context_; }
    cl_command_queue queue() const { return queue_; }
    cl_device_id device() const { return device_; }

private:
    cl_device_id device_;
    cl_context context_ = nullptr;
    cl_command_queue queue_ = nullptr;
};

class ClImage {
public:
    // An RGBA image of the buffer's depth and size, filled with its pixels.
    ClImage(const ClContext& context, const PixelBuffer& pixels);
    // An RGBA image whose storage is the caller's memory (rows packed), which must outlive it: the
    // device reads and writes it in place where it can, and the memory holds the result once mapped.
    // `access` is CL_MEM_READ_ONLY, CL_MEM_WRITE_ONLY or CL_MEM_READ_WRITE.
    ClImage(const ClContext& context, cl_mem_flags access, void* memory, int width, int height, PixelDepth depth);
    ~ClImage();
    ClImage(const ClImage&) = delete;
    ClImage& operator=(const ClImage&) = delete;

    cl_mem mem() const { return mem_; }
    // Blocking read of the whole image into a buffer of the image's depth and size.
    PixelBuffer read(cl_command_queue queue) const;

private:
    ClImage(cl_context context, cl_mem_flags flags, void* memory, int width, int height, PixelDepth depth);

    cl_mem mem_ = nullptr;
    PixelDepth depth_;
    int width_;
    int height_;
};

} // namespace velmora::ofxhost
