/*
 * Picks an OpenCL device, then owns the context, queue and images made for it. findOpenClDevice
 * fills a ClDeviceInfo, ClContext builds its context and queue from that, and ClImage wraps caller
 * memory as an image in the context. Both constructors throw std::runtime_error on failure, so an
 * object that exists holds valid handles, which its destructor releases.
 */
#include "opencl_env.h"

#include <stdexcept>

namespace velmora::ofxhost {

bool findOpenClDevice(ClDeviceInfo* info, std::string* error) {
    cl_uint count = 0;
    if (clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0) {
        *error = "no OpenCL platform";
        return false;
    }
    std::vector<cl_platform_id> platforms(count);
    clGetPlatformIDs(count, platforms.data(), nullptr);
    for (cl_platform_id platform : platforms) {
        cl_device_id device = nullptr;
        cl_uint devices = 0;
        // Asks for one device per platform, so a platform is judged by the first device it lists.
        // A platform with no device answers with an error code and is skipped like an empty one.
        if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, &devices) != CL_SUCCESS ||
            devices == 0) {
            continue;
        }
        // Starts false, so a failed query counts as no image support.
        cl_bool images = CL_FALSE;
        clGetDeviceInfo(device, CL_DEVICE_IMAGE_SUPPORT, sizeof images, &images, nullptr);
        if (!images) {
            continue;
        }
        char name[256] = {};
        // Passing 255 of the 256 zeroed bytes keeps the name terminated.
        clGetDeviceInfo(device, CL_DEVICE_NAME, sizeof name - 1, name, nullptr);
        *info = {platform, device, name};
        return true;
    }
    *error = "no OpenCL device with image support";
    return false;
}

ClContext::ClContext(const ClDeviceInfo& device) : device_(device.device) {
    cl_int error = CL_SUCCESS;
    const cl_context_properties props[] = {CL_CONTEXT_PLATFORM,
                                           reinterpret_cast<cl_context_properties>(device.platform), 0};
    context_ = clCreateContext(props, 1, &device_, nullptr, nullptr, &error);
    if (!context_) {
        throw std::runtime_error("clCreateContext failed with " + std::to_string(error));
    }
    queue_ = clCreateCommandQueue(context_, device_, 0, &error);
    if (!queue_) {
        // The destructor does not run when the constructor throws, so the context is released
        // here.
        clReleaseContext(context_);
        throw std::runtime_error("clCreateCommandQueue failed with " + std::to_string(error));
    }
}

ClContext::~ClContext() {
    clReleaseCommandQueue(queue_);
    clReleaseContext(context_);
}

ClImage::ClImage(const ClContext& context, cl_mem_flags access, void* memory, int width, int height,
                 PixelDepth depth)
    : depth_(depth), width_(width), height_(height) {
    const cl_image_format format{CL_RGBA, clChannelType(depth_)};
    // Zeroing matters: clCreateImage requires the mip level and sample counts to be 0.
    cl_image_desc desc{};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = static_cast<std::size_t>(width_);
    desc.image_height = static_cast<std::size_t>(height_);
    // Bytes from one row to the next, without padding: 1920 pixels of Half give 1920 * 4 * 2 =
    // 15360.
    desc.image_row_pitch = static_cast<std::size_t>(width_) * 4 * bytesPerChannel(depth_);
    cl_int error = CL_SUCCESS;
    mem_ = clCreateImage(context.context(), access | CL_MEM_USE_HOST_PTR, &format, &desc, memory, &error);
    if (!mem_) {
        throw std::runtime_error("OpenCL refused a " + std::to_string(width_) + " x " +
                                 std::to_string(height_) + " image (error " + std::to_string(error) + ")");
    }
}

ClImage::~ClImage() {
    clReleaseMemObject(mem_);
}

} // namespace velmora::ofxhost
