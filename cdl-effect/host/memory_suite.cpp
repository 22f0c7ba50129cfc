// The memory suite: plain malloc and free.
#include "suites.h"

#include <cstdlib>

namespace velmora::ofxhost::suites {

namespace {

const OfxMemorySuiteV1 kSuite = {
    [](void*, size_t n, void** out) -> OfxStatus {
        *out = std::malloc(n);
        return *out ? kOfxStatOK : kOfxStatErrMemory;
    },
    [](void* p) -> OfxStatus {
        std::free(p);
        return kOfxStatOK;
    },
};

} // namespace

const OfxMemorySuiteV1& memory() {
    return kSuite;
}

} // namespace velmora::ofxhost::suites
