/*
 * Goes through the jobs in order and stops at the first input that is neither regular nor missing,
 * so `error` names one file and stays untouched on success.
 */
#include "input_check.h"

#include "file_kind.h"

namespace velmora::cdlgrade {

bool checkInputsAreFiles(const std::vector<FrameJob>& jobs, std::string* error) {
    for (const FrameJob& job : jobs) {
        const FileKind kind = fileKind(job.input);
        if (kind != FileKind::Regular && kind != FileKind::Missing) {
            *error = "cannot read image " + job.input + ": it is " + describeKind(kind) +
                     ", not a regular file; an input is an image file";
            return false;
        }
    }
    return true;
}

} // namespace velmora::cdlgrade
