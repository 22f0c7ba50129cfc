// Effect instances: the record attached to each instance, with its OpenCL program cache.
#pragma once

#include "cdl_parameters.h"
#include "host_state.h"
#include "opencl_functions.h"

#include <array>
#include <string>

namespace velmora::cdl {

struct CdlInstance {
    explicit CdlInstance(const OpenClFunctions& cl) : openCl(&cl) {}
    CdlInstance(const CdlInstance&) = delete;
    CdlInstance& operator=(const CdlInstance&) = delete;
    ~CdlInstance() { releaseProgram(); }

    // Releases the kernel before the program and empties the cache.
    void releaseProgram();

    OfxImageClipHandle sourceClip = nullptr;
    OfxImageClipHandle outputClip = nullptr;
    std::array<OfxParamHandle, kParamCount> params{};
    cl_program program = nullptr;
    cl_kernel kernel = nullptr;
    cl_context programContext = nullptr; // cache key only: compared, never retained
    const OpenClFunctions* openCl;       // releases program and kernel
    // A failed build, or images that are not OpenCL images, are reported once per context (hosts show
    // errors as dialogs); renders still retry.
    bool failureReported = false;
    cl_context failureContext = nullptr;
};

// Posts `text` as an error unless this instance has already reported a failure for this context.
void reportFailure(const HostState& state, OfxImageEffectHandle instance, CdlInstance& record,
                   cl_context context, const std::string& text);

// The record hung on the instance's property set; null when none is attached.
CdlInstance* attachedRecord(const HostState& state, OfxImageEffectHandle instance);

// kOfxStatErrMissingHostFeature unless describe has succeeded; kOfxStatFailed when the host does not
// keep the record.
OfxStatus createInstance(const HostState& state, const OpenClFunctions& cl, OfxImageEffectHandle instance);
OfxStatus destroyInstance(const HostState& state, OfxImageEffectHandle instance);

} // namespace velmora::cdl
