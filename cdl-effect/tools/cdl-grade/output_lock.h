// A run's hold on the outputs it writes, so that two runs writing the same outputs at once (a render
// farm's chunk started twice) do not end with a sequence mixed of both: an advisory lock beside them.
//
// In each output folder a run keeps ".cdl-grade.<host>.<pid>.lock", which names the run and lists the
// outputs it writes there, with an exclusive flock() held on it for the whole run. A run lists the
// others' lock files after its own is in place: one held by a live run that lists an output of its own
// refuses the run (two that start together may both refuse, never both write); one that nobody holds is
// left by a killed run and removed. flock() works across the hosts of an NFS file system, where Linux
// carries it as a byte-range lock.
#pragma once

#include "file_descriptor.h"
#include "frame_sequence.h"

#include <memory>
#include <string>
#include <vector>

namespace velmora::cdlgrade {

class OutputLock {
public:
    // Holds the outputs of `jobs`; null with a one-line reason that names an output another run holds,
    // with that run's process id and host, or a lock file that cannot be made.
    static std::unique_ptr<OutputLock> take(const std::vector<FrameJob>& jobs, std::string* error);
    ~OutputLock(); // removes the lock files, then lets go of them
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;

private:
    OutputLock() = default;
    struct Held {
        std::string path;
        Descriptor fd;
        int interruptHandle;
    };
    std::vector<std::unique_ptr<Held>> held_;
};

// Removes the temporary files (".<name>.<tag>.partial.<ext>") that an earlier run, killed while writing,
// left beside these outputs; those of other names stay. Only for outputs this run holds the lock on, so
// that no live run's file goes. How many it removed.
int removeStaleTemporaries(const std::vector<FrameJob>& jobs);

} // namespace velmora::cdlgrade
