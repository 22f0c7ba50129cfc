#pragma once

#include "title_error.h"

#include <QObject>
#include <QString>

#include <exception>
#include <new>

namespace cutbridge {

// Texts of the script errors for failures other than the title operations' own.
inline constexpr const char* kOutOfMemoryError = "Out of memory.";
inline constexpr const char* kUnexpectedError = "The title could not be made.";

// Raises a catchable script error with message in the engine that owns element, when the call comes
// from a script that the engine is running. For a C++ caller (no engine, or none of its scripts
// running) only the empty result reports the failure, and the engine is left as it was.
void raiseScriptError(QObject* element, const QString& message) noexcept;

// Runs a title operation and returns its result. No exception leaves: a TitleError or an exhausted
// memory becomes a script error carrying its text (see raiseScriptError), and the result is empty.
template <typename Operation> QString runForScript(QObject* element, Operation&& operation) noexcept {
    try {
        return operation();
    } catch (const TitleError& error) {
        raiseScriptError(element, QString::fromUtf8(error.what()));
    } catch (const std::bad_alloc&) {
        raiseScriptError(element, QString::fromUtf8(kOutOfMemoryError));
    } catch (...) {
        raiseScriptError(element, QString::fromUtf8(kUnexpectedError));
    }
    return QString();
}

} // namespace cutbridge
