#pragma once

#include <QObject>
#include <QQmlExtensionPlugin>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

// Test-only QML element: lets QML tests prepare files and look at their bytes, which QML itself
// cannot do. Folders made by tempDir() are removed with the probe.
class FileProbe : public QObject {
    Q_OBJECT
public:
    explicit FileProbe(QObject* parent = nullptr);
    ~FileProbe() override;

    // A fresh empty folder (absolute path, no trailing separator).
    Q_INVOKABLE QString tempDir();
    // The file's bytes as lower-case hex without separators; "" for an empty file, "<unreadable>"
    // when it cannot be read.
    Q_INVOKABLE QString hexOf(const QString& path) const;
    // Replaces the file's bytes with those spelled in hex.
    Q_INVOKABLE bool putHex(const QString& path, const QString& hex) const;
    Q_INVOKABLE bool makeDir(const QString& path) const;
    Q_INVOKABLE bool exists(const QString& path) const;
    Q_INVOKABLE bool isDir(const QString& path) const;
    Q_INVOKABLE bool isSymLink(const QString& path) const;
    Q_INVOKABLE bool makeSymLink(const QString& target, const QString& link) const;
    // Names in the folder, hidden ones included, sorted; "." and ".." left out.
    Q_INVOKABLE QStringList entries(const QString& dir) const;
    Q_INVOKABLE qint64 sizeOf(const QString& path) const;
    Q_INVOKABLE QString currentDir() const;
    Q_INVOKABLE bool setCurrentDir(const QString& dir) const;
    Q_INVOKABLE QString env(const QString& name) const;

private:
    std::vector<std::unique_ptr<QTemporaryDir>> dirs_;
};

class ScrivetTestingPlugin : public QQmlExtensionPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QQmlExtensionInterface")
public:
    void registerTypes(const char* uri) override;
};
