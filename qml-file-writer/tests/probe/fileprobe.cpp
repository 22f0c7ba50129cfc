/*
 * Wraps Qt's file classes for QML tests and reports failures through return values. The folders
 * from tempDir() are the only state a probe keeps; the other calls work on the paths given, and
 * relative ones depend on the process-wide folder that setCurrentDir() changes.
 */
#include "fileprobe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtQml>

FileProbe::FileProbe(QObject* parent) : QObject(parent) {}

FileProbe::~FileProbe() = default;

QString FileProbe::tempDir() {
    auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/scrivet-test-XXXXXX");
    if (!dir->isValid())
        return {};
    // QTemporaryDir deletes its folder when destroyed, so it must be stored here to outlive this
    // call.
    dirs_.push_back(std::move(dir));
    return dirs_.back()->path();
}

QString FileProbe::hexOf(const QString& path) const {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<unreadable>");
    return QString::fromLatin1(file.readAll().toHex());
}

bool FileProbe::putHex(const QString& path, const QString& hex) const {
    QFile file(path);
    // fromHex() skips invalid characters, so a mistyped digit changes the bytes written instead of
    // failing.
    const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
    // Flushing brings out a buffered write error while it can still affect the result.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() &&
           file.flush();
}

bool FileProbe::makeDir(const QString& path) const {
    // Creates missing parents too, and succeeds if the folder already exists.
    return QDir().mkpath(path);
}

bool FileProbe::exists(const QString& path) const {
    // exists() follows links, so a link whose target is missing counts only through isSymLink().
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

bool FileProbe::isDir(const QString& path) const {
    return QFileInfo(path).isDir();
}

bool FileProbe::isSymLink(const QString& path) const {
    return QFileInfo(path).isSymLink();
}

bool FileProbe::makeSymLink(const QString& target, const QString& link) const {
    return QFile::link(target, link);
}

QStringList FileProbe::entries(const QString& dir) const {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                               QDir::Name);
}

qint64 FileProbe::sizeOf(const QString& path) const {
    // A missing file gives 0, the same as an empty one.
    return QFileInfo(path).size();
}

QString FileProbe::currentDir() const {
    return QDir::currentPath();
}

bool FileProbe::setCurrentDir(const QString& dir) const {
    return QDir::setCurrent(dir);
}

QString FileProbe::env(const QString& name) const {
    return qEnvironmentVariable(name.toUtf8().constData());
}

void ScrivetTestingPlugin::registerTypes(const char* uri) {
    qmlRegisterType<FileProbe>(uri, 1, 0, "FileProbe");
}
