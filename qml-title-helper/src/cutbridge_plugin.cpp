#include "cutbridge_plugin.h"

#include "premiere_helper.h"

#include <QtQml>

void Cutbridge::registerTypes(const char* uri) {
    // Called by the QML engine: nothing may unwind into it, and registration has no failure to report.
    try {
        // The module identifier comes from the importing engine (the qmldir) and is used unchanged.
        qmlRegisterType<PremiereHelper>(uri, 1, 0, "PremiereHelper");
    } catch (...) {
    }
}
