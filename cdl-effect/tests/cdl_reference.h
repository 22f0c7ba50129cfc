// The ASC CDL grade computed on the CPU, the reference the OpenCL renders are compared with.
#pragma once

#include "effect_runner.h"

#include <cmath>

namespace velmora::cdltest {

// One pixel: v = in * slope + offset, raised to the power where v > 0 (passed unchanged otherwise),
// then saturation around the Rec. 709 luma. Alpha is copied; nothing is clamped.
inline void referencePixel(const ofxhost::GradeParams& g, const float in[4], double out[4]) {
    double v[3];
    for (int c = 0; c < 3; ++c) {
        const double slope = static_cast<float>(g.slope[c]);
        const double offset = static_cast<float>(g.offset[c]);
        const double power = static_cast<float>(g.power[c]);
        v[c] = in[c] * slope + offset;
        if (v[c] > 0.0 && power != 1.0) {
            v[c] = std::pow(v[c], power);
        }
    }
    const double sat = static_cast<float>(g.saturation);
    if (sat != 1.0) {
        const double luma = 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2];
        for (double& c : v) {
            c = luma + sat * (c - luma);
        }
    }
    out[0] = v[0];
    out[1] = v[1];
    out[2] = v[2];
    out[3] = in[3];
}

} // namespace velmora::cdltest
