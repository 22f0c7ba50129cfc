// What OpenImageIO's DPX writer needs to write a graded frame as the input's DPX had it. It takes
// samples of 10 and 12 bits in 16 and drops the low bits, so a value it converts itself is truncated
// at the stored depth; and it writes its native byte order (little-endian here) unless told otherwise.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::cdlgrade {

// The bits per sample a header stores when fewer than its pixel format holds (10 or 12 in 16-bit
// samples), else 0. Such an output is graded in float and rounded once, at its own depth.
int storedBits(const OIIO::ImageSpec& header);

// `pixels` pixels of `channels` channels (`format`, `xstride` bytes apart) rounded to `bits` bits, as
// the DPX writer takes them: the code in the top bits of 16.
void roundForDpx(const void* data, OIIO::TypeDesc format, OIIO::stride_t xstride, int channels,
                 std::size_t pixels, int bits, std::vector<std::uint16_t>* rounded);

// The DPX output headers keep the byte order of `input` when it is a DPX file.
void keepDpxByteOrder(const std::string& input, std::vector<OIIO::ImageSpec>* headers);

} // namespace velmora::cdlgrade
