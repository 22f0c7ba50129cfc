// The multi-thread suite of a host without worker threads. Its calls name no effect: they reach the
// host whose action is running.
#include "suites.h"

#include <mutex>

namespace velmora::ofxhost::suites {

namespace {

// Threads: the function runs once on the calling thread, as thread 0 of 1.
struct HostMutex {
    // Recursive, so that one thread can take it several times, as mutexCreate does when lockCount
    // is above 1.
    std::recursive_mutex mutex;
};

// Runs body directly when no action is running; otherwise hands it to that host's suiteCall with
// the function name and the mutex handle, which is null for calls that have none.
template <typename Body> OfxStatus inAction(const char* function, const void* handle, const Body& body) {
    Host* host = Host::inAction();
    if (!host) {
        return body();
    }
    SuiteCall call;
    call.function = function;
    call.handle = handle;
    return host->suiteCall(call, body);
}

// Valid just for handles that came from mutexCreate and have not been destroyed.
HostMutex& mutexOf(OfxMutexHandle m) {
    return *reinterpret_cast<HostMutex*>(m);
}

const OfxMultiThreadSuiteV1 kSuite = {
    [](OfxThreadFunctionV1 func, unsigned int, void* arg) -> OfxStatus {
        return inAction("multiThread", nullptr, [&] {
            func(0, 1, arg);
            return kOfxStatOK;
        });
    },
    [](unsigned int* n) -> OfxStatus {
        return inAction("multiThreadNumCPUs", nullptr, [&] {
            *n = 1;
            return kOfxStatOK;
        });
    },
    [](unsigned int* i) -> OfxStatus {
        return inAction("multiThreadIndex", nullptr, [&] {
            *i = 0;
            return kOfxStatOK;
        });
    },
    []() -> int {
        // The status is dropped: the call is made to reach the host, and the answer stays 0
        // because the work runs on the calling thread.
        inAction("multiThreadIsSpawnedThread", nullptr, [] { return kOfxStatOK; });
        return 0;
    },
    [](OfxMutexHandle* out, int lockCount) -> OfxStatus {
        return inAction("mutexCreate", nullptr, [&] {
            auto* m = new HostMutex;
            // The creating thread ends up holding the mutex lockCount times: with 2, it takes two
            // mutexUnLock calls before another thread can lock it.
            for (int i = 0; i < lockCount; ++i) {
                m->mutex.lock();
            }
            *out = reinterpret_cast<OfxMutexHandle>(m);
            return kOfxStatOK;
        });
    },
    [](const OfxMutexHandle m) -> OfxStatus {
        return inAction("mutexDestroy", m, [&] {
            delete &mutexOf(m);
            return kOfxStatOK;
        });
    },
    [](const OfxMutexHandle m) -> OfxStatus {
        return inAction("mutexLock", m, [&] {
            mutexOf(m).mutex.lock();
            return kOfxStatOK;
        });
    },
    [](const OfxMutexHandle m) -> OfxStatus {
        return inAction("mutexUnLock", m, [&] {
            mutexOf(m).mutex.unlock();
            return kOfxStatOK;
        });
    },
    [](const OfxMutexHandle m) -> OfxStatus {
        // A thread that already holds the mutex can succeed again, because it is recursive.
        return inAction("mutexTryLock", m,
                        [&] { return mutexOf(m).mutex.try_lock() ? kOfxStatOK : kOfxStatFailed; });
    },
};

} // namespace

const OfxMultiThreadSuiteV1& multiThread() {
    return kSuite;
}

} // namespace velmora::ofxhost::suites
