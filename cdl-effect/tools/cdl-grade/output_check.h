// The checks on an output made before anything is read: the folder must exist and take files, and
// some writer must know the output's file type and write a file of it.
#pragma once

#include <string>

namespace velmora::cdlgrade {

bool checkOutputPath(const std::string& outputPath, std::string* error);

// An output that exists is replaced when it is a regular file and written into when it is a FIFO or a
// character device (so /dev/stdout works); a folder, a block device or a socket is refused.
bool checkExistingOutput(const std::string& outputPath, std::string* error);

} // namespace velmora::cdlgrade
