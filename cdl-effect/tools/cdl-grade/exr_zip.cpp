#include "exr_zip.h"

#include <libdeflate.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace velmora::cdlgrade {

namespace {

// OpenEXR's zlib level when a file's header does not set one (Z_DEFAULT_COMPRESSION).
constexpr int kDefaultLevel = 6;

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// One compressor per thread and level, kept for the thread's life: making one costs more than a block.
libdeflate_compressor* compressor(int level) {
    thread_local int kept = -1;
    thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> c;
    if (kept != level) {
        c.reset(libdeflate_alloc_compressor(level));
        kept = c ? level : -1;
    }
    return c.get();
}

libdeflate_decompressor* decompressor() {
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(libdeflate_alloc_decompressor());
    return d.get();
}

// Grows a pipeline buffer, which the core library frees with free() when the pipeline is destroyed.
bool ensure(void** buffer, std::size_t* allocated, std::size_t size) {
    if (*buffer && *allocated >= size) {
        return true;
    }
    std::free(*buffer);
    *buffer = std::malloc(size > 0 ? size : 1);
    *allocated = *buffer ? size : 0;
    return *buffer != nullptr;
}

} // namespace

void prepareZipBytes(const unsigned char* in, std::size_t size, unsigned char* out) {
    // Even bytes to the first half, odd bytes to the second, then differences.
    unsigned char* low = out;
    unsigned char* high = out + (size + 1) / 2;
    for (std::size_t i = 0; i < size; i += 2) {
        *low++ = in[i];
        if (i + 1 < size) {
            *high++ = in[i + 1];
        }
    }
    int previous = size > 0 ? out[0] : 0;
    for (std::size_t i = 1; i < size; ++i) {
        const int value = out[i];
        out[i] = static_cast<unsigned char>(value - previous + (128 + 256));
        previous = value;
    }
}

void restoreZipBytes(unsigned char* in, std::size_t size, unsigned char* out) {
    // The running sum undoes the differences in place; then the halves are interleaved again.
    for (std::size_t i = 1; i < size; ++i) {
        in[i] = static_cast<unsigned char>(in[i - 1] + in[i] - 128);
    }
    const unsigned char* low = in;
    const unsigned char* high = in + (size + 1) / 2;
    for (std::size_t i = 0; i < size; i += 2) {
        out[i] = *low++;
        if (i + 1 < size) {
            out[i + 1] = *high++;
        }
    }
}

exr_result_t compressZip(exr_encode_pipeline_t* encode) {
    const std::size_t size = encode->packed_bytes;
    int level = kDefaultLevel;
    if (exr_get_zip_compression_level(encode->context, encode->part_index, &level) != EXR_ERR_SUCCESS ||
        level < 0) {
        level = kDefaultLevel;
    }
    libdeflate_compressor* c = compressor(level > 12 ? 12 : level);
    if (!c || !ensure(&encode->scratch_buffer_1, &encode->scratch_alloc_size_1, size)) {
        return EXR_ERR_OUT_OF_MEMORY;
    }
    const std::size_t bound = libdeflate_zlib_compress_bound(c, size);
    if (!ensure(&encode->compressed_buffer, &encode->compressed_alloc_size, bound > size ? bound : size)) {
        return EXR_ERR_OUT_OF_MEMORY;
    }
    prepareZipBytes(static_cast<const unsigned char*>(encode->packed_buffer), size,
                    static_cast<unsigned char*>(encode->scratch_buffer_1));
    const std::size_t packed = libdeflate_zlib_compress(c, encode->scratch_buffer_1, size, encode->compressed_buffer,
                                                        encode->compressed_alloc_size);
    if (packed == 0 || packed >= size) {
        // A block that does not get smaller is stored as it is, which readers know by its size.
        std::memcpy(encode->compressed_buffer, encode->packed_buffer, size);
        encode->compressed_bytes = size;
    } else {
        encode->compressed_bytes = packed;
    }
    // Until the block is written only its compressed bytes are needed: a band's blocks all wait at once.
    std::free(encode->scratch_buffer_1);
    encode->scratch_buffer_1 = nullptr;
    encode->scratch_alloc_size_1 = 0;
    return EXR_ERR_SUCCESS;
}

exr_result_t decompressZip(exr_decode_pipeline_t* decode) {
    const std::size_t packed = decode->chunk.packed_size;
    const std::size_t size = decode->chunk.unpacked_size;
    // A block stored as it is may already be lent to the unpacking step; the library owns that buffer.
    if (decode->unpacked_buffer == decode->packed_buffer) {
        if (packed == size) {
            return EXR_ERR_SUCCESS;
        }
        decode->unpacked_buffer = nullptr;
        decode->unpacked_alloc_size = 0;
    }
    if (!ensure(&decode->unpacked_buffer, &decode->unpacked_alloc_size, size)) {
        return EXR_ERR_OUT_OF_MEMORY;
    }
    if (packed == size) {
        std::memcpy(decode->unpacked_buffer, decode->packed_buffer, size); // stored as it is
        return EXR_ERR_SUCCESS;
    }
    if (!ensure(&decode->scratch_buffer_1, &decode->scratch_alloc_size_1, size)) {
        return EXR_ERR_OUT_OF_MEMORY;
    }
    std::size_t actual = 0;
    const libdeflate_result r = libdeflate_zlib_decompress(decompressor(), decode->packed_buffer, packed,
                                                           decode->scratch_buffer_1, size, &actual);
    if (r != LIBDEFLATE_SUCCESS || actual != size) {
        return EXR_ERR_CORRUPT_CHUNK;
    }
    restoreZipBytes(static_cast<unsigned char*>(decode->scratch_buffer_1), size,
                    static_cast<unsigned char*>(decode->unpacked_buffer));
    return EXR_ERR_SUCCESS;
}

} // namespace velmora::cdlgrade
