#include "file_content.h"

#include <QByteArray>
#include <QFile>

namespace scrivet {

bool replaceFileContent(const QString& fileName, const QString& content) {
    // The system ends a name at its first NUL: "settings.conf\0.backup" would write settings.conf,
    // past a caller that checked how the name ends.
    if (fileName.contains(QChar(0))) {
        return false;
    }

    // Encoded before the open: the file is empty only while the bytes go in, and a text that cannot
    // be encoded (no memory for the copy) leaves the file as it was.
    const QByteArray bytes = content.toUtf8();

    QFile file(fileName);
    // No QIODevice::Text: line ends are stored exactly as the text has them on every platform.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    if (file.write(bytes) != bytes.size())
        return false;

    // QFile buffers small writes, so a full disk may only show when close() flushes; close()
    // keeps the flush or close error in error().
    file.close();
    return file.error() == QFileDevice::NoError;
}

} // namespace scrivet
