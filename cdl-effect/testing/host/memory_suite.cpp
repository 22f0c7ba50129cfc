// The memory suite: plain malloc and free, recorded by the host of the instance handle given.
#include "suites.h"

#include <cstdlib>

namespace velmora::ofxhost::suites {

namespace {

const OfxMemorySuiteV1 kSuite = {
    [](void* handle, size_t n, void** out) -> OfxStatus {
        if (Host* host = hostOfEffect(handle)) {
            host->record([&] { return Call{"memoryAlloc", {}, {}, 0, static_cast<int>(n)}; });
        }
        *out = std::malloc(n);
        return *out ? kOfxStatOK : kOfxStatErrMemory;
    },
    [](void* p) -> OfxStatus {
        if (Host* host = Host::inAction()) {
            host->record([&] { return Call{"memoryFree", {}, {}, 0, {}}; });
        }
        std::free(p);
        return kOfxStatOK;
    },
};

} // namespace

const OfxMemorySuiteV1& memory() {
    return kSuite;
}

} // namespace velmora::ofxhost::suites
