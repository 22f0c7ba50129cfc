/*
 * Runs the effect on an OpenCL device over images that lie on the caller's memory. A GpuGrade
 * comes only from findDevice(), which fills device_, the one thing limits() needs. start() must
 * succeed before any grade(): it creates the context, loads the effect, keeps the grade in grade_
 * and proves the chain with one pixel. Each grade() then shares that context, effect and grade, so
 * another grade needs another start().
 */
#include "gpu_grade.h"

#include "message_text.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace velmora::cdlgrade {

namespace {

// PoCL lists no device when it cannot make its kernel cache folder (CL_DEVICE_NOT_FOUND, as for no
// device at all). The folder is the one PoCL takes: POCL_CACHE_DIR, else pocl/ in the user's cache.
// Empty when PoCL is not installed or its folder can be made.
std::string poclCacheProblem() {
    cl_uint count = 0;
    if (clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0) {
        return {};
    }
    std::vector<cl_platform_id> platforms(count);
    clGetPlatformIDs(count, platforms.data(), nullptr);
    bool pocl = false;
    for (cl_platform_id platform : platforms) {
        // Zeroed and queried one byte short, so the name ends in a null for strcmp whatever the
        // call writes.
        char name[256] = {};
        clGetPlatformInfo(platform, CL_PLATFORM_NAME, sizeof name - 1, name, nullptr);
        pocl = pocl || std::strcmp(name, "Portable Computing Language") == 0;
    }
    const auto env = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    std::filesystem::path folder = env("POCL_CACHE_DIR");
    if (folder.empty()) {
        folder = !env("XDG_CACHE_HOME").empty() ? std::filesystem::path(env("XDG_CACHE_HOME")) / "pocl"
                 : !env("HOME").empty()         ? std::filesystem::path(env("HOME")) / ".cache" / "pocl"
                                                : std::filesystem::path();
    }
    std::error_code ec;
    // create_directories also returns false for a folder that already exists, so ec alone tells a
    // failure. The check has a side effect: a folder that can be made is made here.
    if (!pocl || folder.empty() || std::filesystem::create_directories(folder, ec) || !ec) {
        return {};
    }
    return "the OpenCL runtime (PoCL) cannot make its kernel cache folder " + folder.string() + ": " + ec.message() +
           " (POCL_CACHE_DIR chooses another)";
}

} // namespace

std::unique_ptr<GpuGrade> GpuGrade::findDevice(std::string* error) {
    std::unique_ptr<GpuGrade> gpu(new GpuGrade);
    // The cache folder is looked at only once the search has failed, so a device that was found is
    // used whatever state that folder is in.
    if (!ofxhost::findOpenClDevice(&gpu->device_, error)) {
        const std::string cache = poclCacheProblem();
        *error = cache.empty() ? "no OpenCL device: " + *error : cache;
        return nullptr;
    }
    return gpu;
}

GpuGrade::~GpuGrade() {
    // The grader has rendered with this context, so it goes first.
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
    // Must be set before the trial render below, because grade() reads grade_ and takes no grade
    // of its own.
    grade_ = grade;
    PixelMemory in(4 * sizeof(float)), out(4 * sizeof(float));
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    std::memcpy(in.data(), grey, sizeof grey);
    if (!this->grade(in.data(), out.data(), 1, 1, PixelDepth::Float, error)) {
        return Failure::Render;
    }
    return Failure::None;
}

bool GpuGrade::grade(void* source, void* output, int width, int height, PixelDepth depth, std::string* error) {
    const ofxhost::ClImage in(*context_, CL_MEM_READ_ONLY, source, width, height, depth);
    const ofxhost::ClImage out(*context_, CL_MEM_WRITE_ONLY, output, width, height, depth);
    const ofxhost::RenderResult result =
        grader_->renderImages(*context_, in.mem(), out.mem(), width, height, depth, grade_);
    // Stays true once a render has built a program: later renders reuse it and may report 0 built.
    // A first render that returns kOfxStatOK with 0 built is still refused below.
    programBuilt_ = programBuilt_ || result.programsBuilt > 0;
    // A message counts as failure even with an OK status, and is tested first because its text
    // says more than the status number.
    if (!result.messages.empty()) {
        *error = "the effect rendered nothing: " + firstLine(result.messages.back().text);
        return false;
    }
    if (result.status != kOfxStatOK || !programBuilt_) {
        *error = "the effect rendered nothing (OpenFX status " + std::to_string(result.status) + ")";
        return false;
    }
    // Mapping makes the memory hold what the kernel wrote.
    const std::size_t origin[3] = {0, 0, 0};
    const std::size_t region[3] = {static_cast<std::size_t>(width), static_cast<std::size_t>(height), 1};
    std::size_t pitch = 0;
    cl_int err = CL_SUCCESS;
    // CL_TRUE blocks until the pixels are readable. OpenCL demands a place for the row pitch when
    // mapping an image, though nothing here uses it.
    void* mapped = clEnqueueMapImage(context_->queue(), out.mem(), CL_TRUE, CL_MAP_READ, origin, region, &pitch,
                                     nullptr, 0, nullptr, nullptr, &err);
    if (!mapped) {
        *error = "cannot read the graded image back (OpenCL error " + std::to_string(err) + ")";
        return false;
    }
    clEnqueueUnmapMemObject(context_->queue(), out.mem(), mapped, 0, nullptr, nullptr);
    // Waits for the unmap to complete, before the two images are released on return and the caller
    // reads its memory.
    clFinish(context_->queue());
    return true;
}

} // namespace velmora::cdlgrade
