/*
 * Tests an output path in a fixed order: its folder, what already stands at the path, then the
 * writer for its type. The first failure fills `error` and ends the check; success leaves `error`
 * alone.
 */
#include "output_check.h"

#include "file_kind.h"
#include "output_type.h"

#include <unistd.h>

#include <filesystem>

namespace velmora::cdlgrade {

bool checkExistingOutput(const std::string& outputPath, std::string* error) {
    const FileKind kind = fileKind(outputPath);
    if (kind == FileKind::Folder) {
        *error = "cannot write " + outputPath + ": it is a folder";
        return false;
    }
    if (kind == FileKind::BlockDevice || kind == FileKind::Socket) {
        *error = "cannot write " + outputPath + ": it is " + describeKind(kind) +
                 "; an output that exists is a regular file, a FIFO or a character device";
        return false;
    }
    // Kinds not refused above pass, a missing file among them.
    return true;
}

bool checkOutputPath(const std::string& outputPath, std::string* error) {
    namespace fs = std::filesystem;
    // With `ec` given, is_directory returns false on a failed lookup instead of throwing.
    std::error_code ec;
    const fs::path folderPath = fs::path(outputPath).parent_path();
    // A bare "out.exr" has an empty parent path, which names no directory, so "." stands in;
    // "shots/out.exr" gives "shots".
    const std::string folder = folderPath.empty() ? "." : folderPath.string();
    if (!fs::is_directory(folder, ec)) {
        *error = "cannot write " + outputPath + ": the folder " + folder + " does not exist";
        return false;
    }
    // Creating a file in a folder takes both write and search permission on it.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        *error = "cannot write " + outputPath + ": the folder " + folder + " does not take new files";
        return false;
    }
    if (!checkExistingOutput(outputPath, error)) {
        return false;
    }
    const OutputType& writer = outputType(outputPath);
    if (!writer.writer) {
        *error = "cannot write " + outputPath + ": no image writer for this file type";
        return false;
    }
    // OpenImageIO's "null" writer discards the pixels; "term" draws them on the terminal. Neither
    // leaves a file.
    const std::string& type = writer.format;
    if (type == "null" || type == "term") {
        *error = "cannot write " + outputPath + ": the " + type + " image writer writes no file";
        return false;
    }
    return true;
}

} // namespace velmora::cdlgrade
