// The effect's description: descriptor properties, clips and the ten grade parameters (cdl_parameters.h).
#pragma once

#include "host_state.h"

namespace velmora::cdl {

// Fetches the suites and checks that the host supplies OpenCL images, then sets the descriptor
// properties; kOfxStatErrMissingHostFeature when a suite or that feature is missing.
OfxStatus describe(HostState& state, OfxImageEffectHandle descriptor);
// Defines the clips "Source" and "Output" and the ten parameters; the context named in inArgs is not read.
// kOfxStatErrMissingHostFeature unless describe has succeeded.
OfxStatus describeInContext(const HostState& state, OfxImageEffectHandle descriptor);

} // namespace velmora::cdl
