#include "script_call.h"

#include <QJSEngine>
#include <QJSValue>

namespace cutbridge {

namespace {

// True when a script of engine is running, so that the call came from it (directly, or through C++
// that a script called). The engine exposes its call stack only to scripts: a fresh Error's stack
// trace lists one frame for the evaluation made here, and the frames of the running scripts below it.
bool scriptIsRunning(QJSEngine& engine) {
    const QJSValue stack = engine.evaluate(QStringLiteral("new Error().stack"));
    return !stack.isError() && stack.toString().contains(QLatin1Char('\n'));
}

} // namespace

void raiseScriptError(QObject* element, const QString& message) noexcept {
    try {
        QJSEngine* engine = qjsEngine(element);
        // Thrown with no script running, the error would stay pending in the engine and strike the
        // next script that the application runs, whatever it is.
        if (engine != nullptr && scriptIsRunning(*engine)) {
            engine->throwError(message);
        }
    } catch (...) {
        // Memory is too short even for the error: the empty result is all the script gets.
    }
}

} // namespace cutbridge
