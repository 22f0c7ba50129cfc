// The render action: the grade applied on the host's OpenCL images. kOfxStatOK when the kernel was
// enqueued or the window is empty, kOfxStatFailed when a window was left unrendered.
#pragma once

#include "host_state.h"
#include "opencl_functions.h"

namespace velmora::cdl {

// Not defined by the OpenFX standard: a host may name its cl_context with it. When it yields null the
// context of the host's command queue keys the program cache instead.
inline constexpr const char* kPropOpenCLContext = "OfxImageEffectPropOpenCLContext";

OfxStatus render(const HostState& state, const OpenClFunctions& cl, OfxImageEffectHandle instance,
                 OfxPropertySetHandle inArgs);

} // namespace velmora::cdl
