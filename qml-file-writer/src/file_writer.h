#pragma once

#include <QObject>
#include <QString>

// The QML element: a stateless object whose one operation replaces a file's content with text.
class FileWriter : public QObject {
    Q_OBJECT
public:
    explicit FileWriter(QObject* parent = nullptr);
    ~FileWriter() override;

    // Writes `content` as UTF-8 over the whole of `fileName`; true only when all of it was stored.
    Q_INVOKABLE bool writeToFile(const QString& fileName, const QString& content);
};
