// The layout a TIFF or DPX header declares, checked against the file's length before OpenImageIO reads
// the file. Its TIFF reader grades a strip that is missing or cut short as black without a word, and
// its DPX reader trusts the header's sizes: paddings and pixel counts that run past the end of the file
// read garbage, crash, or size buffers of gigabytes from a file of a few kilobytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velmora::cdlgrade {

// Reads `size` bytes at `offset` of the file being checked; false when it cannot.
using ReadAt = std::function<bool(std::uint64_t offset, void* data, std::size_t size)>;

// A TIFF (classic or BigTIFF) of `length` bytes: every image directory of the file's chain, the tables
// it points to and every strip or tile it lists lie within the file, and every strip or tile has been
// written (OpenImageIO's TIFF writer writes its directory first, the strips still to come at offset 0
// with 0 bytes). False with a one-line reason; true for a file that is not TIFF.
bool checkTiffLayout(const ReadAt& read, std::uint64_t length, std::string* error);

// A DPX file of `length` bytes whose first bytes (up to its 2048-byte header) are `header`: the user
// data and every image element, with the padding the header declares after each line and after the
// image, lie within the file, in sizes OpenImageIO's DPX reader handles. False with a one-line reason;
// true for a file that is not DPX.
bool checkDpxHeader(const std::string& header, std::uint64_t length, std::string* error);

// The checks above for the file at `path`, by its signature; true for other kinds of file (and for
// a file that cannot be opened, which the image library then reports).
bool checkImageLayout(const std::string& path, std::string* error);

// Whether the file at `path` is a DPX file stored big-endian; nullopt when it is no DPX file.
std::optional<bool> dpxBigEndian(const std::string& path);

} // namespace velmora::cdlgrade
