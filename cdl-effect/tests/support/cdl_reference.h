// The ASC CDL grade computed on the CPU, the reference the OpenCL renders are compared with.
#pragma once

#include "cdl_parameters.h"

#include <cmath>

namespace velmora::cdltest {

// One pixel with the parameter values in table order: v = in * slope + offset, raised to the power
// where v > 0, 1 where v = 0 and the power is 0, passed unchanged otherwise; then saturation around the Rec.
// 709 luma. Alpha is copied; nothing is clamped. The values reach the kernel as floats, so they are rounded
// to float here too.
inline void referencePixel(const cdl::ParamValues& values, const float in[4], double out[4]) {
    double v[3];
    for (int c = 0; c < 3; ++c) {
        const double slope = static_cast<float>(values[cdl::slopeParam(c)]);
        const double offset = static_cast<float>(values[cdl::offsetParam(c)]);
        const double power = static_cast<float>(values[cdl::powerParam(c)]);
        v[c] = in[c] * slope + offset;
        if (power == 0.0 && v[c] == 0.0) {
            v[c] = 1.0;
        } else if (v[c] > 0.0 && power != 1.0) {
            v[c] = std::pow(v[c], power);
        }
    }
    const double sat = static_cast<float>(values[cdl::kSaturationParam]);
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
