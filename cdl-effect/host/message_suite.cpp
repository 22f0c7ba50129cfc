// The message suite: every message goes, formatted, to the host of the handle it names (the host in
// action when the handle is null): to its observer and the log of its action.
#include "suites.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

namespace velmora::ofxhost::suites {

namespace {

OfxStatus message(void* handle, const char* type, const char* id, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) {
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    va_end(args);
    Host* host = hostOfEffect(handle);
    if (!host) {
        return kOfxStatOK;
    }
    SuiteCall call;
    call.function = "message";
    call.handle = handle;
    call.name = type ? type : "";
    return host->suiteCall(call, [&] {
        host->postMessage({type ? type : "", id ? id : "", std::move(text)});
        return kOfxStatOK;
    });
}

const OfxMessageSuiteV1 kSuite = {&message};

} // namespace

const OfxMessageSuiteV1& message() {
    return kSuite;
}

} // namespace velmora::ofxhost::suites
