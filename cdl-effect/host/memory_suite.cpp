// The memory suite: plain malloc and free.
#include "suites.h"

#include <cstdlib>

namespace velmora::ofxhost::suites {

namespace {

// The entries fill OfxMemorySuiteV1 by position: allocation first, then free.
const OfxMemorySuiteV1 kSuite = {
    [](void* handle, size_t n, void** out) -> OfxStatus {
        // Kept as a closure so that the same allocation can run at once or be handed to suiteCall;
        // a null from malloc becomes kOfxStatErrMemory.
        const auto allocate = [&] {
            *out = std::malloc(n);
            return *out ? kOfxStatOK : kOfxStatErrMemory;
        };
        Host* host = hostOfEffect(handle);
        if (!host) {
            return allocate();
        }
        SuiteCall call;
        call.function = "memoryAlloc";
        call.handle = handle;
        // The value passed along is narrowed to int, while malloc receives the full size_t.
        call.value = static_cast<int>(n);
        call.out = out;
        return host->suiteCall(call, allocate);
    },
    [](void* p) -> OfxStatus {
        const auto release = [&] {
            std::free(p);
            return kOfxStatOK;
        };
        // Free gets a bare pointer and no effect handle, so the host in action is used.
        Host* host = Host::inAction();
        if (!host) {
            return release();
        }
        SuiteCall call;
        call.function = "memoryFree";
        call.handle = p;
        return host->suiteCall(call, release);
    },
};

} // namespace

const OfxMemorySuiteV1& memory() {
    return kSuite;
}

} // namespace velmora::ofxhost::suites
