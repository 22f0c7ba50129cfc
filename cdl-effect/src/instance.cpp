#include "instance.h"

#include "describe.h"
#include "program_source.h"

#include <memory>
#include <string>
#include <vector>

namespace velmora::cdl {

void CdlInstance::releaseProgram() {
    if (kernel) {
        clReleaseKernel(kernel);
        kernel = nullptr;
    }
    if (program) {
        clReleaseProgram(program);
        program = nullptr;
    }
    programContext = nullptr;
}

namespace {

CdlInstance* attachedRecord(const HostState& state, OfxImageEffectHandle instance) {
    OfxPropertySetHandle props = nullptr;
    state.imageEffect->getPropertySet(instance, &props);
    void* record = nullptr;
    state.property->propGetPointer(props, kOfxPropInstanceData, 0, &record);
    return static_cast<CdlInstance*>(record);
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

void postError(const HostState& state, OfxImageEffectHandle instance, const std::string& text) {
    if (state.message) {
        state.message->message(instance, kOfxMessageError, nullptr, "%s", text.c_str());
    }
}

std::string buildLog(cl_program program, cl_command_queue queue) {
    cl_device_id device = nullptr;
    if (clGetCommandQueueInfo(queue, CL_QUEUE_DEVICE, sizeof device, &device, nullptr) != CL_SUCCESS) {
        return {};
    }
    std::size_t size = 0;
    if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) != CL_SUCCESS ||
        size == 0) {
        return {};
    }
    std::vector<char> log(size);
    if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr) !=
        CL_SUCCESS) {
        return {};
    }
    return std::string(log.data());
}

// Has the host compile the program for the current render's context and makes the kernel. On failure
// the cache stays empty, so the next render tries again, and the host learns why through its message
// suite.
void buildProgram(const HostState& state, OfxImageEffectHandle instance, CdlInstance& record,
                  cl_context context, cl_command_queue queue) {
    record.releaseProgram();
    const std::string source = buildProgramSource();
    const auto* suite = static_cast<const OfxOpenCLProgramSuiteV1*>(
        state.host->fetchSuite(state.host->host, kOfxOpenCLProgramSuite, 1));
    if (!suite || !suite->compileProgram) {
        postError(state, instance, "ASC-CDL: the host offers no OpenCL program suite; nothing is rendered.");
        return;
    }
    cl_program program = nullptr;
    const OfxStatus status = suite->compileProgram(source.c_str(), 0, &program);
    if (status != kOfxStatOK) {
        std::string text = "ASC-CDL: the host could not compile the OpenCL program (status " +
                           std::to_string(status) + "); nothing is rendered.";
        if (program) {
            const std::string log = buildLog(program, queue);
            if (!log.empty()) {
                text += "\nBuild log:\n" + log;
            }
            clReleaseProgram(program);
        }
        postError(state, instance, text);
        return;
    }
    record.program = program;
    cl_int error = CL_SUCCESS;
    record.kernel = clCreateKernel(program, kKernelName, &error);
    if (!record.kernel) {
        record.releaseProgram();
        postError(state, instance,
                  "ASC-CDL: the compiled program has no usable kernel ASCCDL (OpenCL error " +
                      std::to_string(error) + "); nothing is rendered.");
        return;
    }
    record.programContext = context;
}

} // namespace

OfxStatus createInstance(const HostState& state, OfxImageEffectHandle instance) {
    if (!state.imageEffect || !state.property || !state.parameter) {
        return kOfxStatErrMissingHostFeature;
    }
    OfxPropertySetHandle props = nullptr;
    OfxParamSetHandle paramSet = nullptr;
    state.imageEffect->getPropertySet(instance, &props);
    state.imageEffect->getParamSet(instance, &paramSet);

    auto record = std::make_unique<CdlInstance>();
    state.imageEffect->clipGetHandle(instance, kOfxImageEffectSimpleSourceClipName, &record->sourceClip,
                                     nullptr);
    state.imageEffect->clipGetHandle(instance, kOfxImageEffectOutputClipName, &record->outputClip, nullptr);
    for (std::size_t n = 0; n < kParams.size(); ++n) {
        state.parameter->paramGetHandle(paramSet, kParams[n].name, &record->params[n], nullptr);
    }
    state.property->propSetPointer(props, kOfxPropInstanceData, 0, record.release());
    return kOfxStatOK;
}

OfxStatus destroyInstance(const HostState& state, OfxImageEffectHandle instance) {
    if (!state.imageEffect || !state.property) {
        return kOfxStatOK;
    }
    delete attachedRecord(state, instance);
    return kOfxStatOK;
}

OfxStatus render(const HostState& state, OfxImageEffectHandle instance, OfxPropertySetHandle inArgs) {
    if (!state.host || !state.imageEffect || !state.property || !state.parameter) {
        return kOfxStatOK;
    }
    const OfxPropertySuiteV1& props = *state.property;

    OfxTime time = 0.0;
    props.propGetDouble(inArgs, kOfxPropTime, 0, &time);
    OfxRectI window{0, 0, 0, 0};
    props.propGetIntN(inArgs, kOfxImageEffectPropRenderWindow, 4, &window.x1);
    const cl_int width = window.x2 - window.x1;
    const cl_int height = window.y2 - window.y1;

    int enabled = 0;
    props.propGetInt(inArgs, kOfxImageEffectPropOpenCLEnabled, 0, &enabled);
    if (!enabled) {
        return kOfxStatOK;
    }
    // OpenCL 1.2 rejects an empty range, and a negative extent widened to size_t would be enormous.
    if (width <= 0 || height <= 0) {
        return kOfxStatOK;
    }

    void* contextProp = nullptr;
    void* queueProp = nullptr;
    props.propGetPointer(inArgs, kPropOpenCLContext, 0, &contextProp);
    props.propGetPointer(inArgs, kOfxImageEffectPropOpenCLCommandQueue, 0, &queueProp);
    auto queue = static_cast<cl_command_queue>(queueProp);
    auto context = static_cast<cl_context>(contextProp);
    if (!context && queue) {
        clGetCommandQueueInfo(queue, CL_QUEUE_CONTEXT, sizeof context, &context, nullptr);
    }

    CdlInstance* record = attachedRecord(state, instance);
    if (!record) {
        return kOfxStatOK;
    }
    if (!record->program || context != record->programContext) {
        buildProgram(state, instance, *record, context, queue);
    }
    if (!record->kernel) {
        return kOfxStatOK;
    }

    const FetchedImage source(*state.imageEffect, record->sourceClip, time);
    const cl_mem sourceMem = source.openclImage(props);
    if (!sourceMem || clSetKernelArg(record->kernel, 0, sizeof(cl_mem), &sourceMem) != CL_SUCCESS) {
        return kOfxStatOK;
    }
    const FetchedImage output(*state.imageEffect, record->outputClip, time);
    const cl_mem outputMem = output.openclImage(props);
    if (!outputMem || clSetKernelArg(record->kernel, 1, sizeof(cl_mem), &outputMem) != CL_SUCCESS) {
        return kOfxStatOK;
    }
    for (std::size_t n = 0; n < record->params.size(); ++n) {
        double value = 0.0;
        state.parameter->paramGetValueAtTime(record->params[n], time, &value);
        const cl_float arg = static_cast<cl_float>(value);
        if (clSetKernelArg(record->kernel, static_cast<cl_uint>(2 + n), sizeof arg, &arg) != CL_SUCCESS) {
            return kOfxStatOK;
        }
    }
    if (clSetKernelArg(record->kernel, 12, sizeof width, &width) != CL_SUCCESS ||
        clSetKernelArg(record->kernel, 13, sizeof height, &height) != CL_SUCCESS) {
        return kOfxStatOK;
    }
    const std::size_t global[2] = {static_cast<std::size_t>(width), static_cast<std::size_t>(height)};
    clEnqueueNDRangeKernel(queue, record->kernel, 2, nullptr, global, nullptr, 0, nullptr, nullptr);
    return kOfxStatOK;
}

} // namespace velmora::cdl
