// OpenEXR's ZIP and ZIPS blocks through libdeflate, for the core library's encode and decode pipelines.
// A block is a zlib stream of the pixel bytes after OpenEXR's own preparation (bytes split into two
// interleaved halves, then each byte stored as its difference from the one before), so any OpenEXR
// reader reads what these write and the other way round; libdeflate is only faster than zlib at it.
#pragma once

#include <openexr.h>

#include <cstddef>

namespace velmora::cdlgrade {

// Installed as a pipeline's compress_fn or decompress_fn when its part is ZIP or ZIPS compressed. The
// level is the part's zip level (OpenEXR's default, 6, when the file sets none).
exr_result_t compressZip(exr_encode_pipeline_t* encode);
exr_result_t decompressZip(exr_decode_pipeline_t* decode);

// The preparation and its inverse over plain memory; restoring overwrites `in`.
void prepareZipBytes(const unsigned char* in, std::size_t size, unsigned char* out);
void restoreZipBytes(unsigned char* in, std::size_t size, unsigned char* out);

} // namespace velmora::cdlgrade
