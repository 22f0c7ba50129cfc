/*
 * Takes title data apart in stages and stops at the first check that fails, leaving a message in
 * the result's error. The data goes from base64 to a header and a zlib stream, then to inflated
 * bytes and last to UTF-16 code units. Fields filled before a failure stay filled, so a caller has
 * to ask ok() before using the text.
 */
#include "title_data_reader.h"

#include <QRegularExpression>
#include <QtEndian>

#include <zlib.h>

namespace cutbridge {

namespace {

// Empties a 64 KiB window after each inflate call until the status is no longer Z_OK. A truncated
// stream ends the loop too, since inflate reports Z_BUF_ERROR once it can make no progress. The
// bytes inflated so far are returned even when error is set.
QByteArray inflateAll(const QByteArray& stream, QString& error) {
    z_stream inflater{};
    if (inflateInit(&inflater) != Z_OK) {
        error = QStringLiteral("inflateInit failed");
        return {};
    }
    QByteArray out;
    char window[65536];
    inflater.next_in = reinterpret_cast<const Bytef*>(stream.constData());
    inflater.avail_in = static_cast<uInt>(stream.size());
    int status = Z_OK;
    do {
        inflater.next_out = reinterpret_cast<Bytef*>(window);
        inflater.avail_out = sizeof window;
        status = inflate(&inflater, Z_NO_FLUSH);
        out.append(window, int(sizeof window - inflater.avail_out));
    } while (status == Z_OK);
    // Input that inflate left unread; after Z_STREAM_END it lies behind the end of the stream.
    const uInt unused = inflater.avail_in;
    inflateEnd(&inflater);
    if (status != Z_STREAM_END) {
        error = QStringLiteral("zlib stream is incomplete or corrupt (inflate returned %1)").arg(status);
    } else if (unused != 0) {
        error = QStringLiteral("%1 bytes follow the zlib stream").arg(unused);
    }
    return out;
}

} // namespace

DecodedTitle decodeTitleData(const QString& titleData) {
    DecodedTitle title;
    // The closing \z, unlike $, also refuses a line feed at the end. The size test adds what the
    // pattern cannot see: "QUI" matches but is not a multiple of four.
    static const QRegularExpression base64(QStringLiteral("\\A[A-Za-z0-9+/]*={0,2}\\z"));
    if (!base64.match(titleData).hasMatch() || titleData.size() % 4 != 0) {
        title.error = QStringLiteral("not one line of padded base64");
        return title;
    }
    const QByteArray data = QByteArray::fromBase64(titleData.toLatin1());
    if (data.size() < 32) {
        title.error = QStringLiteral("shorter than the 32-byte header");
        return title;
    }
    title.leadingField = qFromLittleEndian<qint64>(data.constData());
    title.uncompressedLength = qFromLittleEndian<qint64>(data.constData() + 8);
    title.marker = data.mid(16, 16);
    title.compressed = data.mid(32);
    if (title.leadingField != 1) {
        title.error = QStringLiteral("leading field is %1, not 1").arg(title.leadingField);
        return title;
    }
    // The length is given because the marker is 15 letters and a zero byte, which a plain C string
    // would drop.
    if (title.marker != QByteArray("CompressedTitle\0", 16)) {
        title.error = QStringLiteral("marker is not CompressedTitle");
        return title;
    }
    title.utf16 = inflateAll(title.compressed, title.error);
    if (!title.ok()) {
        return title;
    }
    if (title.utf16.size() != title.uncompressedLength) {
        title.error = QStringLiteral("inflated %1 bytes, header says %2")
                          .arg(title.utf16.size())
                          .arg(title.uncompressedLength);
        return title;
    }
    if (title.utf16.size() < 2 || title.utf16.size() % 2 != 0 || quint8(title.utf16[0]) != 0xFF ||
        quint8(title.utf16[1]) != 0xFE) {
        title.error = QStringLiteral("UTF-16 form does not start with FF FE or has an odd size");
        return title;
    }
    // The byte-order mark takes one unit: 6 bytes give 6 / 2 - 1 = 2 units of text, and 2 bytes
    // give an empty text.
    const int units = title.utf16.size() / 2 - 1;
    title.text.resize(units);
    for (int i = 0; i < units; ++i) {
        title.text[i] = QChar(qFromLittleEndian<quint16>(title.utf16.constData() + 2 + 2 * i));
    }
    return title;
}

} // namespace cutbridge
