/*
 * Finds the depth a header declares, rounds pixels to that depth in the top bits of 16-bit
 * samples, and copies the input's byte order to the output headers.
 */
#include "dpx_output.h"

#include "image_checks.h"

#include <algorithm>
#include <cmath>

namespace velmora::cdlgrade {

int storedBits(const OIIO::ImageSpec& header) {
    const int bits = header.get_int_attribute("oiio:BitsPerSample", 0);
    return bits > 0 && bits < static_cast<int>(header.format.size() * 8) ? bits : 0;
}

void roundForDpx(const void* data, OIIO::TypeDesc format, OIIO::stride_t xstride, int channels,
                 std::size_t pixels, int bits, std::vector<std::uint16_t>* rounded) {
    std::vector<float> values(pixels * channels);
    OIIO::convert_image(channels, static_cast<int>(pixels), 1, 1, data, format, xstride, OIIO::AutoStride,
                        OIIO::AutoStride, values.data(), OIIO::TypeDesc::FLOAT, OIIO::AutoStride,
                        OIIO::AutoStride, OIIO::AutoStride);
    // For 10 bits top is 1023: 0.5 becomes 511.5, rounds to 512 and is stored as 512 << 6 = 32768.
    const float top = static_cast<float>((1 << bits) - 1);
    rounded->resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // A NaN would pass through clamp, and lround has no defined result for it, so it becomes
        // 0.
        const float v = std::isnan(values[i]) ? 0.0f : std::clamp(values[i], 0.0f, 1.0f);
        (*rounded)[i] =
            static_cast<std::uint16_t>(static_cast<unsigned>(std::lround(v * top)) << (16 - bits));
    }
}

void keepDpxByteOrder(const std::string& input, std::vector<OIIO::ImageSpec>* headers) {
    const std::optional<bool> big = dpxBigEndian(input);
    if (!big) {
        return;
    }
    // Every header gets the attribute, so all subimages share one byte order.
    for (OIIO::ImageSpec& header : *headers) {
        header.attribute("oiio:Endian", *big ? "big" : "little");
    }
}

} // namespace velmora::cdlgrade
