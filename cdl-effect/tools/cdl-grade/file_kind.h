// What a path names, told by its inode (links followed) without opening it: opening a FIFO waits for
// its other end, and reading a device such as /dev/zero never ends.
#pragma once

#include <string>

namespace velmora::cdlgrade {

enum class FileKind { Missing, Regular, Folder, Fifo, CharacterDevice, BlockDevice, Socket };

// Missing also when the path cannot be looked at (a folder on the way that cannot be searched); the
// open that follows names the reason.
FileKind fileKind(const std::string& path);

// "a FIFO", "a character device", ... for messages.
const char* describeKind(FileKind kind);

} // namespace velmora::cdlgrade
