// The effect's description: descriptor properties, clips and the ten grade parameters (cdl_parameters.h).
#pragma once

#include "host_state.h"

namespace velmora::cdl {

// Fetches the suites, then sets the descriptor properties.
OfxStatus describe(HostState& state, OfxImageEffectHandle descriptor);
// Defines the clips "Source" and "Output" and the ten parameters; the context named in inArgs is not read.
// kOfxStatErrMissingHostFeature when describe has not found the suites.
OfxStatus describeInContext(const HostState& state, OfxImageEffectHandle descriptor);

} // namespace velmora::cdl
