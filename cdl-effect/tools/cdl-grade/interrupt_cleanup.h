// Temporary files removed when the run is interrupted. On SIGINT, SIGTERM or SIGHUP every file still
// registered here is removed and the process ends with 128 plus the signal's number (130, 143, 129), the
// status a shell reports for it; finished outputs are already in place and stay. SIGKILL cannot be
// caught: what it leaves are the hidden temporary files, named ".<output>.<tag>.partial.<ext>" (the
// output's name cut short where the whole would be longer than its folder takes). SIGPIPE is ignored: an
// output that is a pipe whose reader has gone fails with EPIPE, and the run's files are cleaned up.
#pragma once

#include <string>

namespace velmora::cdlgrade {

// Installs the handlers. A signal that was ignored when the process started (as under nohup) stays
// ignored.
void removeTemporaryFilesOnInterrupt();

// Registers `path` for removal by the handlers; the handle is -1 when there is no room left (the file is
// then not removed on an interrupt) or the path is too long for any file name. Both are safe from any
// thread; a handler running meanwhile removes the file or finds it already forgotten.
int rememberTemporaryFile(const std::string& path);
void forgetTemporaryFile(int handle);

} // namespace velmora::cdlgrade
