// Inputs are regular files, checked before any is opened: a FIFO or a device given as an input would be
// read for ever.
#pragma once

#include "frame_sequence.h"

#include <string>
#include <vector>

namespace velmora::cdlgrade {

// False with the reason for the first input that exists and is not a regular file; a missing input is
// left to its reader, which names it.
bool checkInputsAreFiles(const std::vector<FrameJob>& jobs, std::string* error);

} // namespace velmora::cdlgrade
