#pragma once

#include <QByteArray>
#include <QString>

#include <zlib.h>

namespace cutbridge {

// Allocation functions handed to zlib for a stream. All null (the default) makes zlib use its own
// allocator, as the shipped element does; tests hand in functions that fail.
struct ZlibAllocator {
    alloc_func zalloc = Z_NULL;
    free_func zfree = Z_NULL;
    voidpf opaque = Z_NULL;
};

// Text of the error raised when the title cannot be compressed.
inline constexpr const char* kCompressionFailedError = "Compression failed.";

// Size of the pieces fed to zlib and of the output window it writes through.
inline constexpr int kDeflatePieceSize = 16384;

// The title data of text: base64 of a 32-byte header (the 64-bit integer 1, the byte count of the
// UTF-16 form, "CompressedTitle" and a zero byte; integers little-endian) followed by the zlib stream
// of the UTF-16 form (byte-order mark, then the code units). Throws TitleError when compression fails
// and std::bad_alloc when the result would not fit in a Qt string.
QString encodeTitleData(const QString& text, const ZlibAllocator& allocator = {});

// Replaces output with the zlib stream of input, fed in pieces of kDeflatePieceSize bytes. Returns
// false, leaving output as it was, for empty input or when zlib cannot start; false too when deflate
// reports a stream error or the stream does not reach its end.
bool deflateTitle(const QByteArray& input, QByteArray& output, const ZlibAllocator& allocator = {});

} // namespace cutbridge
