/*
 * Converts between floats and the four channel depths, and reads OpenCL images back into host
 * memory. PixelBuffer's get and set find a channel by the same offset formula and convert it by
 * depth, through toUnorm or the half functions where needed. Pixels are packed without row
 * padding, which the image read relies on too.
 */
#include "pixel_buffer.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace velmora::cdltest {

using ofxhost::bytesPerChannel;

namespace {

// Normalised integer conversion as OpenCL writes it: NaN to 0, saturate, round to nearest even.
template <typename T> T toUnorm(float value, float scale) {
    // NaN has to go first: both comparisons of the clamp are false for it, so it would reach the
    // integer cast, which is undefined for NaN.
    if (std::isnan(value)) {
        return 0;
    }
    const float clamped = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
    // In the default rounding mode ties go to even: 0.5 at scale 255 is 127.5 and is stored as
    // 128.
    return static_cast<T>(std::nearbyint(clamped * scale));
}

} // namespace

// Works on the bits: rebias the exponent from 127 to 15, cut the mantissa from 23 to 10 bits and
// round by what was cut off. The sign is set aside and put back in each return, so negative zero
// survives.
std::uint16_t floatToHalf(float value) {
    std::uint32_t f;
    std::memcpy(&f, &value, 4);
    const std::uint16_t sign = static_cast<std::uint16_t>((f >> 16) & 0x8000u);
    const std::uint32_t exponent = (f >> 23) & 0xffu;
    std::uint32_t mantissa = f & 0x7fffffu;
    if (exponent == 0xff) {
        return static_cast<std::uint16_t>(sign | 0x7c00u | (mantissa ? 0x200u : 0u));
    }
    const int e = static_cast<int>(exponent) - 127 + 15;
    if (e >= 31) {
        return static_cast<std::uint16_t>(sign | 0x7c00u);
    }
    if (e <= 0) {
        // Magnitudes below 2^-25, half the smallest subnormal, round to zero.
        if (e < -10) {
            return sign;
        }
        // A subnormal has no implicit leading one, so it is made explicit before the shift. For
        // 2^-24, e is -9 and the shift 23, which leaves 1, the smallest half. Rounding up from
        // 0x3ff gives 0x400, correctly the smallest normal.
        mantissa |= 0x800000u;
        const int shift = 14 - e;
        std::uint32_t half = mantissa >> shift;
        const std::uint32_t rest = mantissa & ((1u << shift) - 1);
        const std::uint32_t halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (half & 1u))) {
            ++half;
        }
        return static_cast<std::uint16_t>(sign | half);
    }
    std::uint32_t half = (static_cast<std::uint32_t>(e) << 10) | (mantissa >> 13);
    const std::uint32_t rest = mantissa & 0x1fffu;
    // For 65520 half is 0x7bff and rest exactly 0x1000; the tie goes to even, giving 0x7c00,
    // infinity.
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) {
        ++half; // may carry into the exponent, up to infinity, which is right
    }
    return static_cast<std::uint16_t>(sign | half);
}

// Every half fits a float exactly, so nothing is rounded. For 0x3c00 the exponent is 15 and the
// mantissa 0, giving 1024 * 2^-10 = 1.
float halfToFloat(std::uint16_t bits) {
    const std::uint32_t sign = (bits & 0x8000u) << 16;
    const std::uint32_t exponent = (bits >> 10) & 0x1fu;
    const std::uint32_t mantissa = bits & 0x3ffu;
    float magnitude;
    if (exponent == 0) {
        magnitude = std::ldexp(static_cast<float>(mantissa), -24);
    } else if (exponent == 31) {
        magnitude =
            mantissa ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    } else {
        magnitude = std::ldexp(static_cast<float>(mantissa | 0x400u), static_cast<int>(exponent) - 25);
    }
    return sign ? -magnitude : magnitude;
}

// The bytes start as zero. The cast to size_t comes first so that the product is not computed in
// int.
PixelBuffer::PixelBuffer(PixelDepth d, int w, int h)
    : depth(d), width(w), height(h), bytes(static_cast<std::size_t>(w) * h * 4 * bytesPerChannel(d)) {}

// Coordinates and channel are not checked. In a Half buffer 4 wide, channel 3 of pixel (1, 2) is
// channel number (2 * 4 + 1) * 4 + 3 = 39, at byte 78.
float PixelBuffer::get(int x, int y, int c) const {
    const std::size_t at = ((static_cast<std::size_t>(y) * width + x) * 4 + c) * bytesPerChannel(depth);
    const unsigned char* p = bytes.data() + at;
    switch (depth) {
    case PixelDepth::Byte:
        return *p / 255.0f;
    case PixelDepth::Short: {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return v / 65535.0f;
    }
    case PixelDepth::Half: {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return halfToFloat(v);
    }
    case PixelDepth::Float:
        break;
    }
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

void PixelBuffer::set(int x, int y, int c, float value) {
    const std::size_t at = ((static_cast<std::size_t>(y) * width + x) * 4 + c) * bytesPerChannel(depth);
    unsigned char* p = bytes.data() + at;
    switch (depth) {
    case PixelDepth::Byte:
        *p = toUnorm<unsigned char>(value, 255.0f);
        return;
    case PixelDepth::Short: {
        const std::uint16_t v = toUnorm<std::uint16_t>(value, 65535.0f);
        std::memcpy(p, &v, 2);
        return;
    }
    case PixelDepth::Half: {
        const std::uint16_t v = floatToHalf(value);
        std::memcpy(p, &v, 2);
        return;
    }
    case PixelDepth::Float:
        break;
    }
    std::memcpy(p, &value, 4);
}

PixelBuffer PixelImage::read(cl_command_queue queue) const {
    PixelBuffer out(depth(), width(), height());
    const std::size_t origin[3] = {0, 0, 0};
    const std::size_t region[3] = {static_cast<std::size_t>(width()), static_cast<std::size_t>(height()), 1};
    // The read must block because it fills the local buffer that is about to be returned. The zero
    // row pitch means packed rows, matching PixelBuffer.
    const cl_int error = clEnqueueReadImage(queue, mem(), CL_TRUE, origin, region, 0, 0, out.bytes.data(), 0,
                                            nullptr, nullptr);
    if (error != CL_SUCCESS) {
        throw std::runtime_error("clEnqueueReadImage failed with " + std::to_string(error));
    }
    return out;
}

} // namespace velmora::cdltest
