#include "file_writer.h"

#include "file_content.h"

FileWriter::FileWriter(QObject* parent) : QObject(parent) {}

FileWriter::~FileWriter() = default;

bool FileWriter::writeToFile(const QString& fileName, const QString& content) {
    // Called from the QML engine: nothing may unwind into it. The one thing that can throw is an
    // allocation (the UTF-8 copy of a huge text), which is a failed write.
    try {
        return scrivet::replaceFileContent(fileName, content);
    } catch (...) {
        return false;
    }
}
