// Which grades the ASC CDL allows, checked alike for the command line and ASC CDL files.
#pragma once

#include "grade_params.h"
#include "number_text.h"

#include <cmath>
#include <string>

namespace velmora::cdlgrade {

// True when every value is in the ASC CDL's domain (slope and saturation 0 or more, power above 0)
// and finite as a single-precision float, which is what the kernel computes in; otherwise false with
// the first offending value and the reason in *error ("power 0 is not above 0 ...").
inline bool checkGrade(const GradeParams& values, std::string* error) {
    struct Group {
        const char* name;
        const double* v;
        std::size_t n;
        double least;   // the smallest value allowed ...
        bool inclusive; // ... or only values above it
    };
    const Group groups[] = {{"slope", values.slope.data(), 3, 0.0, true},
                            {"offset", values.offset.data(), 3, -HUGE_VAL, true},
                            {"power", values.power.data(), 3, 0.0, false},
                            {"saturation", &values.saturation, 1, 0.0, true}};
    for (const Group& g : groups) {
        for (std::size_t k = 0; k < g.n; ++k) {
            const double v = g.v[k];
            const std::string value = std::string(g.name) + " " + formatNumber(v);
            if (!std::isfinite(static_cast<float>(v))) {
                *error = value + " is beyond the single-precision range the kernel computes in";
                return false;
            }
            if (g.inclusive ? v < g.least : v <= g.least) {
                *error = value + (g.inclusive ? " is below 0: the ASC CDL's " + std::string(g.name) + " is 0 or more"
                                              : " is not above 0: the ASC CDL's " + std::string(g.name) +
                                                    " is above 0");
                return false;
            }
        }
    }
    return true;
}

} // namespace velmora::cdlgrade
