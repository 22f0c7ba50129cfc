#include "render.h"

#include "cdl_parameters.h"
#include "instance.h"
#include "program_cache.h"

#include <climits>
#include <cstdint>

namespace velmora::cdl {

namespace {

// What the host passed for this render; every value starts from its default, so a refused read
// yields that default.
struct RenderInputs {
    OfxTime time = 0.0;
    OfxRectI window{0, 0, 0, 0};
    bool openclEnabled = false;
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;

    // In 64 bits: the standard's infinite extents (INT_MIN to INT_MAX) overflow an int.
    std::int64_t width() const { return std::int64_t{window.x2} - window.x1; }
    std::int64_t height() const { return std::int64_t{window.y2} - window.y1; }
    bool empty() const { return width() <= 0 || height() <= 0; }
    // The kernel takes the window's size as two ints.
    bool fitsKernel() const { return width() <= INT_MAX && height() <= INT_MAX; }
};

// Reads the time, the window and the OpenCL switch, and the queue and context only when OpenCL is on.
RenderInputs readInputs(const HostState& state, const OpenClFunctions& cl, OfxPropertySetHandle inArgs) {
    const OfxPropertySuiteV1& props = *state.property;
    RenderInputs in;
    props.propGetDouble(inArgs, kOfxPropTime, 0, &in.time);
    props.propGetIntN(inArgs, kOfxImageEffectPropRenderWindow, 4, &in.window.x1);
    int enabled = 0;
    props.propGetInt(inArgs, kOfxImageEffectPropOpenCLEnabled, 0, &enabled);
    in.openclEnabled = enabled != 0;
    if (!in.openclEnabled || in.empty()) {
        return in;
    }
    void* context = nullptr;
    void* queue = nullptr;
    props.propGetPointer(inArgs, kPropOpenCLContext, 0, &context);
    props.propGetPointer(inArgs, kOfxImageEffectPropOpenCLCommandQueue, 0, &queue);
    in.queue = static_cast<cl_command_queue>(queue);
    in.context = static_cast<cl_context>(context);
    if (!in.context && in.queue) {
        cl.getCommandQueueInfo(in.queue, CL_QUEUE_CONTEXT, sizeof in.context, &in.context, nullptr);
    }
    return in;
}

// An image fetched from a clip for this render, handed back to the host on every path.
class FetchedImage {
public:
    FetchedImage(const OfxImageEffectSuiteV1& suite, OfxImageClipHandle clip, OfxTime time) : suite_(suite) {
        suite_.clipGetImage(clip, time, nullptr, &image_);
    }
    FetchedImage(const FetchedImage&) = delete;
    FetchedImage& operator=(const FetchedImage&) = delete;
    ~FetchedImage() {
        if (image_) {
            suite_.clipReleaseImage(image_);
        }
    }

    // The image's OpenCL image; null when the host handed over no image, or one without an OpenCL
    // image (a CPU image).
    cl_mem openClImage(const OfxPropertySuiteV1& props) const {
        if (!image_) {
            return nullptr;
        }
        void* mem = nullptr;
        props.propGetPointer(image_, kOfxImageEffectPropOpenCLImage, 0, &mem);
        return static_cast<cl_mem>(mem);
    }
    bool fetched() const { return image_ != nullptr; }

    // Whether the image's OpenCL image `mem` can be bound for this window. Work-item (x, y) is pixel
    // (x, y) of the OpenCL image, whose first pixel is the origin of the image's bounds, or the window's
    // origin when the host gives no bounds: the render is right only when the window starts there and
    // both the bounds and the OpenCL image cover it. The cl_mem is asked what it is, since binding a
    // buffer as an image is undefined.
    bool bindable(const OfxPropertySuiteV1& props, const OpenClFunctions& cl, const RenderInputs& in,
                  cl_mem mem) const {
        OfxRectI bounds{0, 0, 0, 0};
        if (props.propGetIntN(image_, kOfxImagePropBounds, 4, &bounds.x1) != kOfxStatOK) {
            bounds = in.window;
        }
        if (bounds.x1 != in.window.x1 || bounds.y1 != in.window.y1 || bounds.x2 < in.window.x2 ||
            bounds.y2 < in.window.y2) {
            return false;
        }
        cl_mem_object_type type = 0;
        std::size_t width = 0;
        std::size_t height = 0;
        return cl.getMemObjectInfo(mem, CL_MEM_TYPE, sizeof type, &type, nullptr) == CL_SUCCESS &&
               type == CL_MEM_OBJECT_IMAGE2D &&
               cl.getImageInfo(mem, CL_IMAGE_WIDTH, sizeof width, &width, nullptr) == CL_SUCCESS &&
               cl.getImageInfo(mem, CL_IMAGE_HEIGHT, sizeof height, &height, nullptr) == CL_SUCCESS &&
               static_cast<std::uint64_t>(in.width()) <= width &&
               static_cast<std::uint64_t>(in.height()) <= height;
    }

private:
    const OfxImageEffectSuiteV1& suite_;
    OfxPropertySetHandle image_ = nullptr;
};

// Binds the image as kernel argument `arg`; false when it cannot be bound or OpenCL refuses. A host
// that hands over an image without an OpenCL image is told once per instance and context.
bool bindImage(const HostState& state, OfxImageEffectHandle instance, CdlInstance& record,
               const RenderInputs& in, const FetchedImage& image, cl_uint arg) {
    const OpenClFunctions& cl = *record.openCl;
    const cl_mem mem = image.openClImage(*state.property);
    if (!mem) {
        if (image.fetched()) {
            reportFailure(state, instance, record, in.context,
                          "ASC-CDL: the host handed over an image that is not an OpenCL image; the effect "
                          "renders only on OpenCL images, so nothing is rendered.");
        }
        return false;
    }
    return image.bindable(*state.property, cl, in, mem) &&
           cl.setKernelArg(record.kernel, arg, sizeof(cl_mem), &mem) == CL_SUCCESS;
}

// Sets the fourteen kernel arguments and enqueues the window-sized range; stops at the first image
// that cannot be bound and at the first call OpenCL refuses. The images go back to the host on every
// path. True when the kernel was enqueued.
bool bindAndEnqueue(const HostState& state, OfxImageEffectHandle instance, CdlInstance& record,
                    const RenderInputs& in) {
    const OpenClFunctions& cl = *record.openCl;
    const FetchedImage source(*state.imageEffect, record.sourceClip, in.time);
    if (!bindImage(state, instance, record, in, source, kSourceImageArg)) {
        return false;
    }
    const FetchedImage output(*state.imageEffect, record.outputClip, in.time);
    if (!bindImage(state, instance, record, in, output, kOutputImageArg)) {
        return false;
    }
    for (std::size_t n = 0; n < kParamCount; ++n) {
        double value = 0.0;
        state.parameter->paramGetValueAtTime(record.params[n], in.time, &value);
        const cl_float arg = static_cast<cl_float>(value);
        if (cl.setKernelArg(record.kernel, kParams[n].kernelArg, sizeof arg, &arg) != CL_SUCCESS) {
            return false;
        }
    }
    const auto width = static_cast<cl_int>(in.width());
    const auto height = static_cast<cl_int>(in.height());
    if (cl.setKernelArg(record.kernel, kWidthArg, sizeof width, &width) != CL_SUCCESS ||
        cl.setKernelArg(record.kernel, kHeightArg, sizeof height, &height) != CL_SUCCESS) {
        return false;
    }
    const std::size_t global[2] = {static_cast<std::size_t>(width), static_cast<std::size_t>(height)};
    return cl.enqueueNDRangeKernel(in.queue, record.kernel, 2, nullptr, global, nullptr, 0, nullptr,
                                   nullptr) == CL_SUCCESS;
}

} // namespace

OfxStatus render(const HostState& state, const OpenClFunctions& cl, OfxImageEffectHandle instance,
                 OfxPropertySetHandle inArgs) {
    if (!state.described) {
        return kOfxStatErrMissingHostFeature;
    }
    const RenderInputs in = readInputs(state, cl, inArgs);
    // Nothing to render; OpenCL would also reject an empty range.
    if (in.empty()) {
        return kOfxStatOK;
    }
    // From here every path that does not enqueue tells the host that the frame was left untouched.
    if (!in.openclEnabled || !in.fitsKernel()) {
        return kOfxStatFailed;
    }
    CdlInstance* record = attachedRecord(state, instance);
    if (!record || !ensureProgram(state, instance, *record, in.context, in.queue)) {
        return kOfxStatFailed;
    }
    return bindAndEnqueue(state, instance, *record, in) ? kOfxStatOK : kOfxStatFailed;
}

} // namespace velmora::cdl
