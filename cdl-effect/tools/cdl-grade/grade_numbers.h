// The numbers of a grade: how they are read and written as text, and which ones the ASC CDL allows.
// One parser serves the command line and the ASC CDL files, so both accept the same numbers.
#pragma once

#include "grade_params.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::cdlgrade {

// A finite decimal number in plain notation ("1", "-0.25", "+2.5e1", ".5") and nothing else: no
// blanks, hexadecimal, infinities or NaN, and nothing beyond the range of a double.
inline std::optional<double> parseNumber(std::string_view text) {
    const bool plus = !text.empty() && text.front() == '+'; // from_chars takes no '+'
    if (plus) {
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '+' || (text.front() == '-' && (plus || text.size() == 1)) ||
        text.find_first_not_of("0123456789+-.eE") != std::string_view::npos) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// The shortest text that reads back to the same double.
inline std::string formatNumber(double value) {
    char text[64];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc() ? std::string(text, end) : std::to_string(value);
}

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
