#include "scrivet_plugin.h"

#include "file_writer.h"

#include <QtQml>

void Scrivet::registerTypes(const char* uri) {
    // Called by the QML engine: nothing may unwind into it, and registration has no failure to report.
    try {
        // The module identifier comes from the importing engine (the qmldir) and is used unchanged.
        qmlRegisterType<FileWriter>(uri, 1, 0, "FileWriter");
    } catch (...) {
    }
}
