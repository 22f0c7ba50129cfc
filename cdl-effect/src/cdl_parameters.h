// The effect's ten parameters in one table: their names, ranges and defaults, and the kernel argument
// each one travels in. The description, the instance record, the render, the grading tool and the CPU
// reference all take the parameters from here.
#pragma once

#include <array>
#include <cstddef>

namespace velmora::cdl {

struct ParamInfo {
    const char* name; // also the label
    double min;       // also the display minimum
    double max;       // also the display maximum
    double defaultValue;
    unsigned kernelArg;
};

// Neutral defaults of the ASC CDL: slopes 1, offsets 0, powers 1, saturation 1.
inline constexpr std::array<ParamInfo, 10> kParams = {{
    {"slope_R", 0.0, 100.0, 1.0, 2},
    {"slope_G", 0.0, 100.0, 1.0, 3},
    {"slope_B", 0.0, 100.0, 1.0, 4},
    {"offset_R", -10.0, 10.0, 0.0, 5},
    {"offset_G", -10.0, 10.0, 0.0, 6},
    {"offset_B", -10.0, 10.0, 0.0, 7},
    {"power_R", 0.0, 10.0, 1.0, 8},
    {"power_G", 0.0, 10.0, 1.0, 9},
    {"power_B", 0.0, 10.0, 1.0, 10},
    {"saturation", 0.0, 100.0, 1.0, 11},
}};
inline constexpr std::size_t kParamCount = kParams.size();

// One value per parameter, in table order.
using ParamValues = std::array<double, kParamCount>;

// Positions in the table, by channel (0 red, 1 green, 2 blue).
constexpr std::size_t slopeParam(int channel) {
    return static_cast<std::size_t>(channel);
}
constexpr std::size_t offsetParam(int channel) {
    return 3 + static_cast<std::size_t>(channel);
}
constexpr std::size_t powerParam(int channel) {
    return 6 + static_cast<std::size_t>(channel);
}
inline constexpr std::size_t kSaturationParam = 9;

constexpr ParamValues defaultParamValues() {
    ParamValues values{};
    for (std::size_t n = 0; n < kParamCount; ++n) {
        values[n] = kParams[n].defaultValue;
    }
    return values;
}

// The kernel's other arguments: the two images before the parameters, the window size after them.
inline constexpr unsigned kSourceImageArg = 0;
inline constexpr unsigned kOutputImageArg = 1;
inline constexpr unsigned kWidthArg = kParams[kParamCount - 1].kernelArg + 1;
inline constexpr unsigned kHeightArg = kWidthArg + 1;
inline constexpr unsigned kKernelArgCount = kHeightArg + 1;

constexpr bool paramsFollowTheImagesInOrder() {
    for (std::size_t n = 0; n < kParamCount; ++n) {
        if (kParams[n].kernelArg != kOutputImageArg + 1 + n) {
            return false;
        }
    }
    return true;
}
static_assert(paramsFollowTheImagesInOrder(), "parameter n travels in kernel argument 2 + n");
static_assert(kKernelArgCount == 14, "the kernel ASCCDL takes fourteen arguments");

} // namespace velmora::cdl
