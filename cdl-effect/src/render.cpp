#include "render.h"

#include "cdl_parameters.h"
#include "instance.h"
#include "program_cache.h"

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
    cl_int width() const { return window.x2 - window.x1; }
    cl_int height() const { return window.y2 - window.y1; }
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
    if (!in.openclEnabled || in.width() <= 0 || in.height() <= 0) {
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
    cl_mem openclImage(const OfxPropertySuiteV1& props) const {
        void* mem = nullptr;
        if (image_) {
            props.propGetPointer(image_, kOfxImageEffectPropOpenCLImage, 0, &mem);
        }
        return static_cast<cl_mem>(mem);
    }

private:
    const OfxImageEffectSuiteV1& suite_;
    OfxPropertySetHandle image_ = nullptr;
};

// Sets the fourteen kernel arguments and enqueues the window-sized range; stops at the first argument
// OpenCL refuses. The images go back to the host on every path.
void bindAndEnqueue(const HostState& state, const CdlInstance& record, const RenderInputs& in) {
    const OpenClFunctions& cl = *record.openCl;
    const OfxPropertySuiteV1& props = *state.property;
    const FetchedImage source(*state.imageEffect, record.sourceClip, in.time);
    const cl_mem sourceMem = source.openclImage(props);
    if (!sourceMem ||
        cl.setKernelArg(record.kernel, kSourceImageArg, sizeof(cl_mem), &sourceMem) != CL_SUCCESS) {
        return;
    }
    const FetchedImage output(*state.imageEffect, record.outputClip, in.time);
    const cl_mem outputMem = output.openclImage(props);
    if (!outputMem ||
        cl.setKernelArg(record.kernel, kOutputImageArg, sizeof(cl_mem), &outputMem) != CL_SUCCESS) {
        return;
    }
    for (std::size_t n = 0; n < kParamCount; ++n) {
        double value = 0.0;
        state.parameter->paramGetValueAtTime(record.params[n], in.time, &value);
        const cl_float arg = static_cast<cl_float>(value);
        if (cl.setKernelArg(record.kernel, kParams[n].kernelArg, sizeof arg, &arg) != CL_SUCCESS) {
            return;
        }
    }
    const cl_int width = in.width();
    const cl_int height = in.height();
    if (cl.setKernelArg(record.kernel, kWidthArg, sizeof width, &width) != CL_SUCCESS ||
        cl.setKernelArg(record.kernel, kHeightArg, sizeof height, &height) != CL_SUCCESS) {
        return;
    }
    const std::size_t global[2] = {static_cast<std::size_t>(width), static_cast<std::size_t>(height)};
    cl.enqueueNDRangeKernel(in.queue, record.kernel, 2, nullptr, global, nullptr, 0, nullptr, nullptr);
}

} // namespace

OfxStatus render(const HostState& state, const OpenClFunctions& cl, OfxImageEffectHandle instance,
                 OfxPropertySetHandle inArgs) {
    if (!state.host || !state.imageEffect || !state.property || !state.parameter) {
        return kOfxStatOK;
    }
    const RenderInputs in = readInputs(state, cl, inArgs);
    // OpenCL 1.2 rejects an empty range, and a negative extent widened to size_t would be enormous.
    if (!in.openclEnabled || in.width() <= 0 || in.height() <= 0) {
        return kOfxStatOK;
    }
    CdlInstance* record = attachedRecord(state, instance);
    if (!record || !ensureProgram(state, instance, *record, in.context, in.queue)) {
        return kOfxStatOK;
    }
    bindAndEnqueue(state, *record, in);
    return kOfxStatOK;
}

} // namespace velmora::cdl
