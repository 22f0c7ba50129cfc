// The multi-thread suite of a host without worker threads.
#include "suites.h"

#include <mutex>

namespace velmora::ofxhost::suites {

namespace {

// Threads: the function runs once on the calling thread, as thread 0 of 1.
struct HostMutex {
    std::recursive_mutex mutex;
};

const OfxMultiThreadSuiteV1 kSuite = {
    [](OfxThreadFunctionV1 func, unsigned int, void* arg) -> OfxStatus {
        func(0, 1, arg);
        return kOfxStatOK;
    },
    [](unsigned int* n) -> OfxStatus {
        *n = 1;
        return kOfxStatOK;
    },
    [](unsigned int* i) -> OfxStatus {
        *i = 0;
        return kOfxStatOK;
    },
    []() -> int { return 0; },
    [](OfxMutexHandle* out, int lockCount) -> OfxStatus {
        auto* m = new HostMutex;
        for (int i = 0; i < lockCount; ++i) {
            m->mutex.lock();
        }
        *out = reinterpret_cast<OfxMutexHandle>(m);
        return kOfxStatOK;
    },
    [](const OfxMutexHandle m) -> OfxStatus {
        delete reinterpret_cast<HostMutex*>(m);
        return kOfxStatOK;
    },
    [](const OfxMutexHandle m) -> OfxStatus {
        reinterpret_cast<HostMutex*>(m)->mutex.lock();
        return kOfxStatOK;
    },
    [](const OfxMutexHandle m) -> OfxStatus {
        reinterpret_cast<HostMutex*>(m)->mutex.unlock();
        return kOfxStatOK;
    },
    [](const OfxMutexHandle m) -> OfxStatus {
        return reinterpret_cast<HostMutex*>(m)->mutex.try_lock() ? kOfxStatOK : kOfxStatFailed;
    },
};

} // namespace

const OfxMultiThreadSuiteV1& multiThread() {
    return kSuite;
}

} // namespace velmora::ofxhost::suites
