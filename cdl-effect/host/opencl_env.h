// The host's side of OpenCL: a device, a context with an in-order queue, and RGBA images of the four
// pixel depths OpenFX names over the host's own memory. Each OpenCL object has one owner here that releases
// it.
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

private:
    cl_mem mem_ = nullptr;
    PixelDepth depth_;
    int width_;
    int height_;
};

} // namespace velmora::ofxhost
