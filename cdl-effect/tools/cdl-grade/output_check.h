// The checks on an output made before anything is read: the folder must exist and take files, and
// some writer must know the output's file type and write a file of it.
#pragma once

#include <string>

namespace velmora::cdlgrade {

bool checkOutputPath(const std::string& outputPath, std::string* error);

} // namespace velmora::cdlgrade
