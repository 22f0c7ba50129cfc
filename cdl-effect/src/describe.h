// The effect's description: descriptor properties, clips and the ten grade parameters.
#pragma once

#include "host_state.h"

#include <array>

namespace velmora::cdl {

struct ParamSpec {
    const char* name;
    double min;
    double max;
    double defaultValue;
};

// In kernel-argument order: argument 2 + n carries kParams[n].
inline constexpr std::array<ParamSpec, 10> kParams = {{
    {"slope_R", 0.0, 100.0, 1.0},
    {"slope_G", 0.0, 100.0, 1.0},
    {"slope_B", 0.0, 100.0, 1.0},
    {"offset_R", -10.0, 10.0, 0.0},
    {"offset_G", -10.0, 10.0, 0.0},
    {"offset_B", -10.0, 10.0, 0.0},
    {"power_R", 0.0, 10.0, 1.0},
    {"power_G", 0.0, 10.0, 1.0},
    {"power_B", 0.0, 10.0, 1.0},
    {"saturation", 0.0, 100.0, 1.0},
}};

// Fetches the suites, then sets the descriptor properties.
OfxStatus describe(HostState& state, OfxImageEffectHandle descriptor);
// Defines the clips "Source" and "Output" and the ten parameters; the context named in inArgs is not read.
// kOfxStatErrMissingHostFeature when describe has not found the suites.
OfxStatus describeInContext(const HostState& state, OfxImageEffectHandle descriptor);

} // namespace velmora::cdl
