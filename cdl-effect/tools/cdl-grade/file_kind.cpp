/*
 * Maps the inode type that stat reports to a FileKind, and a FileKind to the words used for it in
 * messages.
 */
#include "file_kind.h"

#include <sys/stat.h>

namespace velmora::cdlgrade {

FileKind fileKind(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return FileKind::Missing;
    }
    switch (info.st_mode & S_IFMT) {
    case S_IFREG: return FileKind::Regular;
    case S_IFDIR: return FileKind::Folder;
    case S_IFIFO: return FileKind::Fifo;
    case S_IFCHR: return FileKind::CharacterDevice;
    case S_IFBLK: return FileKind::BlockDevice;
    // Since stat follows links, no link type arrives here and a socket is what remains.
    default: return FileKind::Socket;
    }
}

const char* describeKind(FileKind kind) {
    switch (kind) {
    case FileKind::Missing: return "missing";
    case FileKind::Regular: return "a regular file";
    case FileKind::Folder: return "a folder";
    case FileKind::Fifo: return "a FIFO";
    case FileKind::CharacterDevice: return "a character device";
    case FileKind::BlockDevice: return "a block device";
    case FileKind::Socket: return "a socket";
    }
    // Reached only with a value outside the enumeration; without a default above, compilers can
    // warn about a kind left out.
    return "not a regular file";
}

} // namespace velmora::cdlgrade
