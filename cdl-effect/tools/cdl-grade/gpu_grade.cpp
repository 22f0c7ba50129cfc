#include "gpu_grade.h"

#include <cstring>
#include <stdexcept>

namespace velmora::cdlgrade {

namespace {

ofxhost::PixelDepth ofxDepth(SampleDepth depth) {
    switch (depth) {
    case SampleDepth::Byte: return ofxhost::PixelDepth::Byte;
    case SampleDepth::Short: return ofxhost::PixelDepth::Short;
    case SampleDepth::Half: return ofxhost::PixelDepth::Half;
    case SampleDepth::Float: return ofxhost::PixelDepth::Float;
    }
    return ofxhost::PixelDepth::Float;
}

cl_channel_type channelType(SampleDepth depth) {
    switch (depth) {
    case SampleDepth::Byte: return CL_UNORM_INT8;
    case SampleDepth::Short: return CL_UNORM_INT16;
    case SampleDepth::Half: return CL_HALF_FLOAT;
    case SampleDepth::Float: return CL_FLOAT;
    }
    return CL_FLOAT;
}

std::string firstLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    const auto nl = text.find('\n');
    return nl == std::string::npos ? text : text.substr(0, nl);
}

// An OpenCL image whose storage is the caller's memory (CL_MEM_USE_HOST_PTR): the device reads and
// writes it in place where it can, and the memory holds the result once mapped.
class HostImage {
public:
    HostImage(cl_context context, cl_mem_flags access, void* memory, int width, int height, SampleDepth depth) {
        const cl_image_format format{CL_RGBA, channelType(depth)};
        cl_image_desc desc{};
        desc.image_type = CL_MEM_OBJECT_IMAGE2D;
        desc.image_width = static_cast<std::size_t>(width);
        desc.image_height = static_cast<std::size_t>(height);
        desc.image_row_pitch = static_cast<std::size_t>(width) * 4 * sampleBytes(depth);
        cl_int err = CL_SUCCESS;
        mem_ = clCreateImage(context, access | CL_MEM_USE_HOST_PTR, &format, &desc, memory, &err);
        if (!mem_) {
            throw std::runtime_error("OpenCL refused a " + std::to_string(width) + " x " + std::to_string(height) +
                                     " image (error " + std::to_string(err) + ")");
        }
    }
    ~HostImage() { clReleaseMemObject(mem_); }
    HostImage(const HostImage&) = delete;
    HostImage& operator=(const HostImage&) = delete;
    cl_mem mem() const { return mem_; }

private:
    cl_mem mem_ = nullptr;
};

} // namespace

std::unique_ptr<GpuGrade> GpuGrade::findDevice(std::string* error) {
    std::unique_ptr<GpuGrade> gpu(new GpuGrade);
    if (!ofxhost::findOpenClDevice(&gpu->device_, error)) {
        return nullptr;
    }
    return gpu;
}

GpuGrade::~GpuGrade() {
    grader_.reset();
    context_.reset();
}

void GpuGrade::limits(FrameLimits* limits) const {
    std::size_t width = 0, height = 0;
    cl_ulong allocation = 0;
    clGetDeviceInfo(device_.device, CL_DEVICE_IMAGE2D_MAX_WIDTH, sizeof width, &width, nullptr);
    clGetDeviceInfo(device_.device, CL_DEVICE_IMAGE2D_MAX_HEIGHT, sizeof height, &height, nullptr);
    clGetDeviceInfo(device_.device, CL_DEVICE_MAX_MEM_ALLOC_SIZE, sizeof allocation, &allocation, nullptr);
    limits->maxWidth = static_cast<std::int64_t>(width);
    limits->maxHeight = static_cast<std::int64_t>(height);
    limits->maxAllocation = allocation;
}

GpuGrade::Failure GpuGrade::start(const std::string& bundle, const GradeParams& grade, std::string* error) {
    context_ = std::make_unique<ofxhost::ClContext>(device_);
    grader_ = Grader::open(bundle, error);
    if (!grader_) {
        *error = "cannot use the OpenFX bundle " + bundle + ": " + *error;
        return Failure::Bundle;
    }
    grader_->host().recordCalls = false; // a long run would keep every call otherwise
    grade_ = grade;
    PixelMemory in(4 * sizeof(float)), out(4 * sizeof(float));
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    std::memcpy(in.data(), grey, sizeof grey);
    if (!this->grade(in.data(), out.data(), 1, 1, SampleDepth::Float, error)) {
        return Failure::Render;
    }
    return Failure::None;
}

bool GpuGrade::grade(void* source, void* output, int width, int height, SampleDepth depth, std::string* error) {
    const cl_context context = context_->context();
    HostImage in(context, CL_MEM_READ_ONLY, source, width, height, depth);
    HostImage out(context, CL_MEM_WRITE_ONLY, output, width, height, depth);
    const std::size_t messagesBefore = grader_->host().messages.size();
    const OfxStatus status =
        grader_->renderImages(*context_, in.mem(), out.mem(), width, height, ofxDepth(depth), grade_);
    if (grader_->host().messages.size() > messagesBefore) {
        *error = "the effect rendered nothing: " + firstLine(grader_->host().messages.back().text);
        return false;
    }
    if (status != kOfxStatOK || grader_->host().compileCount == 0) {
        *error = "the effect rendered nothing (OpenFX status " + std::to_string(status) + ")";
        return false;
    }
    // Mapping makes the memory hold what the kernel wrote.
    const std::size_t origin[3] = {0, 0, 0};
    const std::size_t region[3] = {static_cast<std::size_t>(width), static_cast<std::size_t>(height), 1};
    std::size_t pitch = 0;
    cl_int err = CL_SUCCESS;
    void* mapped = clEnqueueMapImage(context_->queue(), out.mem(), CL_TRUE, CL_MAP_READ, origin, region, &pitch,
                                     nullptr, 0, nullptr, nullptr, &err);
    if (!mapped) {
        *error = "cannot read the graded image back (OpenCL error " + std::to_string(err) + ")";
        return false;
    }
    clEnqueueUnmapMemObject(context_->queue(), out.mem(), mapped, 0, nullptr, nullptr);
    clFinish(context_->queue());
    return true;
}

} // namespace velmora::cdlgrade
