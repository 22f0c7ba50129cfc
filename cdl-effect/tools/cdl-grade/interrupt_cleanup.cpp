#include "interrupt_cleanup.h"

#include <climits>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace velmora::cdlgrade {

namespace {

// A fixed table the handlers can walk without taking locks or memory: each slot is claimed, filled and
// published with one atomic state, which the handler takes over before it reads the path.
enum SlotState : int { kFree, kFilling, kLive, kRemoving };

struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};

static_assert(std::atomic<int>::is_always_lock_free, "the handlers need lock-free atomics");

// Frames in flight, each with one temporary file, and the few files a run writes beside them.
constexpr int kSlots = 128;
Slot slots[kSlots];

extern "C" void removeAndExit(int signal) {
    for (Slot& slot : slots) {
        int live = kLive;
        if (slot.state.compare_exchange_strong(live, kRemoving)) {
            ::unlink(slot.path);
        }
    }
    ::_exit(128 + signal);
}

} // namespace

void removeTemporaryFilesOnInterrupt() {
    struct sigaction action {};
    action.sa_handler = removeAndExit;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&action.sa_mask, signal);
    }
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
            continue;
        }
        ::sigaction(signal, &action, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
}

int rememberTemporaryFile(const std::string& path) {
    if (path.size() >= PATH_MAX) {
        return -1;
    }
    for (int i = 0; i < kSlots; ++i) {
        int free = kFree;
        if (slots[i].state.compare_exchange_strong(free, kFilling)) {
            std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
            slots[i].state.store(kLive);
            return i;
        }
    }
    return -1;
}

void forgetTemporaryFile(int handle) {
    if (handle < 0 || handle >= kSlots) {
        return;
    }
    int live = kLive;
    if (!slots[handle].state.compare_exchange_strong(live, kFree)) {
        // A handler on another thread is removing the file and ends the process; the slot must not be
        // reused before it has read the path.
        for (;;) {
            ::pause();
        }
    }
}

} // namespace velmora::cdlgrade
