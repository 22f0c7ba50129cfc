#include "output_check.h"

#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <filesystem>

namespace velmora::cdlgrade {

bool checkOutputPath(const std::string& outputPath, std::string* error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path folderPath = fs::path(outputPath).parent_path();
    const std::string folder = folderPath.empty() ? "." : folderPath.string();
    if (!fs::is_directory(folder, ec)) {
        *error = "cannot write " + outputPath + ": the folder " + folder + " does not exist";
        return false;
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        *error = "cannot write " + outputPath + ": the folder " + folder + " does not take new files";
        return false;
    }
    if (fs::is_directory(outputPath, ec)) {
        *error = "cannot write " + outputPath + ": it is a folder";
        return false;
    }
    if (!OIIO::ImageOutput::create(outputPath)) {
        *error = "cannot write " + outputPath + ": no image writer for this file type";
        (void)OIIO::geterror();
        return false;
    }
    return true;
}

} // namespace velmora::cdlgrade
