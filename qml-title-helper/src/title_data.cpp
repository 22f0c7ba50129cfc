#include "title_data.h"

#include "title_error.h"

#include <QTextCodec>
#include <QtEndian>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace cutbridge {

namespace {

constexpr int kHeaderSize = 32;
constexpr char kMarker[16] = "CompressedTitle"; // 15 letters and the terminating zero byte

// zlib's default level (6); method deflate; 15 window bits: a 32 KiB window with the zlib header and the
// Adler-32 trailer (RFC 1950); memory level 8, zlib's default; the default strategy.
constexpr int kLevel = Z_DEFAULT_COMPRESSION;
constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;

// Qt's strings and byte arrays are int-sized; base64 text beyond this many characters cannot be held
// as a QString, and QByteArray::toBase64's own size arithmetic overflows on the way there.
constexpr qint64 kMaxBase64Length = (qint64(INT_MAX) - 64) / 2;

// Owns an initialised deflate stream and ends it on every way out.
class DeflateStream {
public:
    explicit DeflateStream(const ZlibAllocator& allocator) {
        stream_.zalloc = allocator.zalloc;
        stream_.zfree = allocator.zfree;
        stream_.opaque = allocator.opaque;
        initialised_ =
            deflateInit2(&stream_, kLevel, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~DeflateStream() {
        if (initialised_) {
            deflateEnd(&stream_);
        }
    }
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;

    bool initialised() const { return initialised_; }
    z_stream& get() { return stream_; }

private:
    z_stream stream_{};
    bool initialised_ = false;
};

} // namespace

bool deflateTitle(const QByteArray& input, QByteArray& output, const ZlibAllocator& allocator) {
    if (input.isEmpty()) {
        return false;
    }
    DeflateStream deflater(allocator);
    if (!deflater.initialised()) {
        return false;
    }
    z_stream& stream = deflater.get();
    output.clear();

    // Pieces and window only bound the memory zlib works on; the stream equals a one-shot compression.
    Bytef window[kDeflatePieceSize];
    const char* position = input.constData();
    int remaining = input.size();
    int status = Z_OK;
    do {
        const int piece = std::min(remaining, kDeflatePieceSize);
        stream.next_in = reinterpret_cast<const Bytef*>(position);
        stream.avail_in = static_cast<uInt>(piece);
        position += piece;
        remaining -= piece;
        const int flush = remaining == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = window;
            stream.avail_out = kDeflatePieceSize;
            status = deflate(&stream, flush);
            if (status == Z_STREAM_ERROR) {
                return false;
            }
            const int produced = kDeflatePieceSize - static_cast<int>(stream.avail_out);
            if (produced > 0) {
                output.append(reinterpret_cast<const char*>(window), produced);
            }
        } while (stream.avail_out == 0);
    } while (remaining > 0);
    return status == Z_STREAM_END;
}

QString encodeTitleData(const QString& text, const ZlibAllocator& allocator) {
    // Qt's "UTF-16" codec writes the byte-order mark, then the code units in the machine's byte order
    // (low byte first here); surrogates and line ends pass unchanged.
    const QByteArray utf16 = QTextCodec::codecForName("UTF-16")->fromUnicode(text);

    QByteArray compressed;
    if (!deflateTitle(utf16, compressed, allocator)) {
        throw TitleError(kCompressionFailedError);
    }

    const qint64 dataSize = qint64(kHeaderSize) + compressed.size();
    if ((dataSize + 2) / 3 * 4 > kMaxBase64Length) {
        throw std::bad_alloc();
    }
    char header[kHeaderSize];
    qToLittleEndian<qint64>(1, header);
    qToLittleEndian<qint64>(utf16.size(), header + 8);
    std::memcpy(header + 16, kMarker, sizeof kMarker);
    QByteArray data;
    data.reserve(int(dataSize));
    data.append(header, kHeaderSize).append(compressed);
    return QString::fromLatin1(data.toBase64());
}

} // namespace cutbridge
