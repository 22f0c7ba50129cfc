#include "script_call.h"

#include <QJSEngine>

namespace cutbridge {

void raiseScriptError(QObject* element, const QString& message) noexcept {
    try {
        if (QJSEngine* engine = qjsEngine(element)) {
            engine->throwError(message);
        }
    } catch (...) {
        // Memory is too short even for the error: the empty result is all the script gets.
    }
}

} // namespace cutbridge
