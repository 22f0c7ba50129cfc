// Effect instances: the per-instance record with its OpenCL program cache, and the OpenCL render.
#pragma once

#include "host_state.h"

#include <CL/cl.h>

#include <array>

namespace velmora::cdl {

// Not defined by the OpenFX standard: a host may name its cl_context with it. When it yields null the
// context of the host's command queue keys the program cache instead.
inline constexpr const char* kPropOpenCLContext = "OfxImageEffectPropOpenCLContext";
inline constexpr const char* kKernelName = "ASCCDL";

struct CdlInstance {
    OfxImageClipHandle sourceClip = nullptr;
    OfxImageClipHandle outputClip = nullptr;
    std::array<OfxParamHandle, 10> params{};
    cl_program program = nullptr;
    cl_kernel kernel = nullptr;
    cl_context programContext = nullptr; // cache key only: compared, never retained

    CdlInstance() = default;
    CdlInstance(const CdlInstance&) = delete;
    CdlInstance& operator=(const CdlInstance&) = delete;
    ~CdlInstance() { releaseProgram(); }

    // Releases the kernel before the program and empties the cache.
    void releaseProgram();
};

// kOfxStatErrMissingHostFeature when describe has not found the suites.
OfxStatus createInstance(const HostState& state, OfxImageEffectHandle instance);
OfxStatus destroyInstance(const HostState& state, OfxImageEffectHandle instance);
OfxStatus render(const HostState& state, OfxImageEffectHandle instance, OfxPropertySetHandle inArgs);

} // namespace velmora::cdl
