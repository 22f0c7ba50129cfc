#pragma once

#include <QByteArray>
#include <QString>

namespace cutbridge {

// Title data taken apart again: the header fields, the inflated UTF-16 form and the text it holds.
struct DecodedTitle {
    QString error; // empty when the title data was well-formed
    qint64 leadingField = 0;
    qint64 uncompressedLength = 0;
    QByteArray marker;     // the 16 bytes at offset 16
    QByteArray compressed; // the zlib stream from offset 32
    QByteArray utf16;      // the inflated form, byte-order mark included
    QString text;          // the code units after the byte-order mark, read little-endian

    bool ok() const { return error.isEmpty(); }
};

// Reads title data independently of the encoder: only base64 characters, a 32-byte header with the
// leading field 1 and the "CompressedTitle" marker, a complete zlib stream of exactly the stated length,
// and a little-endian byte-order mark.
DecodedTitle decodeTitleData(const QString& titleData);

} // namespace cutbridge
