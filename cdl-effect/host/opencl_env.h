// The host's side of OpenCL: a device, a context with an in-order queue, and RGBA images of the four
// pixel depths OpenFX names. Each OpenCL object has one owner here that releases it.
#pragma once

#include "pixel_depth.h"

#include <CL/cl.h>

#include <memory>
#include <string>
#include <vector>

namespace velmora::ofxhost {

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
    // An RGBA image of `width` x `height` at `depth`, filled with a copy of `pixels` (rows packed).
    ClImage(const ClContext& context, const void* pixels, int width, int height, PixelDepth depth);
    // An RGBA image whose storage is the caller's memory (rows packed), which must outlive it: the
    // device reads and writes it in place where it can, and the memory holds the result once mapped.
    // `access` is CL_MEM_READ_ONLY, CL_MEM_WRITE_ONLY or CL_MEM_READ_WRITE.
    ClImage(const ClContext& context, cl_mem_flags access, void* memory, int width, int height,
            PixelDepth depth);
    ~ClImage();
    ClImage(const ClImage&) = delete;
    ClImage& operator=(const ClImage&) = delete;

    cl_mem mem() const { return mem_; }
    int width() const { return width_; }
    int height() const { return height_; }
    PixelDepth depth() const { return depth_; }
    // Blocking read of the whole image into `pixels` (rows packed, the image's depth and size).
    void read(cl_command_queue queue, void* pixels) const;

private:
    ClImage(cl_context context, cl_mem_flags flags, void* memory, int width, int height, PixelDepth depth);

    cl_mem mem_ = nullptr;
    PixelDepth depth_;
    int width_;
    int height_;
};

} // namespace velmora::ofxhost
