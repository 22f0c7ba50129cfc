// One grade by channel, as ASC CDL files, the command line and the effect all hold it.
#pragma once

#include "cdl_parameters.h"

#include <array>
#include <cstddef>

namespace velmora::cdlgrade {

// The ten numbers of one correction; the defaults are the identity.
struct GradeParams {
    std::array<double, 3> slope{1.0, 1.0, 1.0};
    std::array<double, 3> offset{0.0, 0.0, 0.0};
    std::array<double, 3> power{1.0, 1.0, 1.0};
    double saturation = 1.0;

    // Laid out in the order of the effect's parameter table.
    cdl::ParamValues values() const {
        cdl::ParamValues v{};
        for (std::size_t c = 0; c < 3; ++c) {
            v[cdl::slopeParam(static_cast<int>(c))] = slope[c];
            v[cdl::offsetParam(static_cast<int>(c))] = offset[c];
            v[cdl::powerParam(static_cast<int>(c))] = power[c];
        }
        v[cdl::kSaturationParam] = saturation;
        return v;
    }
};

} // namespace velmora::cdlgrade
