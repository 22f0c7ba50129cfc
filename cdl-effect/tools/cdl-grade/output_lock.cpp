/*
 * Marks the outputs of a run as taken through lock files held with flock(), and clears what killed
 * runs left behind. Jobs are first grouped by folder, and both public functions work from that
 * grouping. Taking the lock makes two passes over the folders: the first puts this run's own files
 * in place, the second reads the files of other runs and compares output names. The descriptors
 * and interrupt handles stay in the lock object, whose destructor removes the files, also when
 * taking fails halfway. Stale temporaries may be removed only after the lock is taken.
 */
#include "output_lock.h"

#include "interrupt_cleanup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

namespace velmora::cdlgrade {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLockStart = ".cdl-grade.";
constexpr const char* kLockEnd = ".lock";

// The buffer starts zeroed and gethostname() gets one byte less than its size, so the name ends in
// a null even if it was cut.
std::string hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "unknown";
    }
    return name;
}

// The outputs of each folder, by file name.
std::map<std::string, std::set<std::string>> outputsByFolder(const std::vector<FrameJob>& jobs) {
    std::map<std::string, std::set<std::string>> folders;
    for (const FrameJob& job : jobs) {
        const fs::path out(job.output);
        // An output without a folder part is filed under ".", so that folder + "/" + name stays
        // relative instead of pointing at the root.
        folders[out.parent_path().empty() ? "." : out.parent_path().string()].insert(out.filename().string());
    }
    return folders;
}

// A file name on a line of its own: the few characters that would end the line or the name are escaped.
std::string escaped(const std::string& name) {
    // The backslash is escaped too, or a name holding a real backslash followed by "n" would come
    // back as a line break.
    std::string text;
    for (const char c : name) {
        text += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : std::string(1, c);
    }
    return text;
}

std::string unescaped(const std::string& line) {
    std::string name;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            // Steps past the backslash and takes the character after it: "n" gives a line break,
            // anything else stands for itself. A backslash that ends the line is kept as it is.
            name += line[++i] == 'n' ? '\n' : line[i];
        } else {
            name += line[i];
        }
    }
    return name;
}

// Goes on after short writes and interrupts. On false, errno is what write() left, which take()
// reports.
bool writeAll(int fd, const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        at += static_cast<std::size_t>(n);
    }
    return true;
}

std::string readAll(int fd) {
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// The first line of a lock file is "<pid> <host>"; each line after it names an output.
struct LockRecord {
    std::string owner; // "process 123 on host a"
    std::vector<std::string> outputs;
};

// "123 a\nshot.0001.exr\n" gives the owner "process 123 on host a" and one output,
// "shot.0001.exr".
LockRecord parseRecord(const std::string& text) {
    LockRecord record;
    std::size_t start = 0;
    for (bool first = true; start < text.size(); first = false) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        const std::string line = text.substr(start, end - start);
        if (first) {
            const std::size_t space = line.find(' ');
            record.owner = "process " + line.substr(0, space) + " on host " +
                           (space == std::string::npos ? std::string("unknown") : line.substr(space + 1));
        } else {
            record.outputs.push_back(unescaped(line));
        }
        start = end + 1;
    }
    return record;
}

} // namespace

std::unique_ptr<OutputLock> OutputLock::take(const std::vector<FrameJob>& jobs, std::string* error) {
    std::unique_ptr<OutputLock> lock(new OutputLock());
    const std::string host = hostName();
    // Live runs on one host differ in process id. A leftover file with the same host and id is
    // simply replaced by the rename.
    const std::string ownName = kLockStart + host + "." + std::to_string(::getpid()) + kLockEnd;
    const auto folders = outputsByFolder(jobs);
    // Every lock of this run is in place before any other run's is read.
    for (const auto& [folder, names] : folders) {
        std::string text = std::to_string(::getpid()) + " " + host + "\n";
        for (const std::string& name : names) {
            text += escaped(name) + "\n";
        }
        // Written under another name and renamed into place held: a lock file in place is always whole
        // and always held by a live run, or by none.
        const std::string path = folder + "/" + ownName;
        const std::string fresh = path + ".new";
        // Both names are registered before either file exists, so an interrupt at any point
        // between open and rename finds them listed.
        const int newHandle = rememberTemporaryFile(fresh);
        const int handle = rememberTemporaryFile(path);
        std::unique_ptr<Held> held(
            new Held{path, Descriptor(::open(fresh.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)), handle});
        // The order matters: lock, then write, then rename. The chain stops at the first failure,
        // so errno belongs to that step.
        const bool ok = held->fd.get() >= 0 && ::flock(held->fd.get(), LOCK_EX | LOCK_NB) == 0 &&
                        writeAll(held->fd.get(), text) && ::rename(fresh.c_str(), path.c_str()) == 0;
        // Saved at once, as the cleanup calls below may change errno.
        const int err = errno;
        forgetTemporaryFile(newHandle);
        if (!ok) {
            ::unlink(fresh.c_str());
            forgetTemporaryFile(held->interruptHandle);
            *error = "cannot make the lock file " + path + ": " + std::strerror(err);
            return nullptr;
        }
        lock->held_.push_back(std::move(held));
    }
    for (const auto& [folder, names] : folders) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            const std::string name = entry.path().filename().string();
            // The run's own file must be skipped: flock() treats a second open of it as a separate
            // holder, so the run would refuse itself. Files still ending in ".new" fail the suffix
            // test and are passed over.
            if (name == ownName || name.size() <= std::strlen(kLockStart) + std::strlen(kLockEnd) ||
                name.rfind(kLockStart, 0) != 0 ||
                name.compare(name.size() - std::strlen(kLockEnd), std::string::npos, kLockEnd) != 0) {
                continue;
            }
            const std::string path = folder + "/" + name;
            const Descriptor other(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            if (other.get() < 0) {
                continue; // gone meanwhile
            }
            // A shared lock is refused while a run holds its exclusive one, yet two runs testing
            // the same leftover do not block each other.
            if (::flock(other.get(), LOCK_SH | LOCK_NB) == 0) {
                // Its run was killed; unless the name is another file by now.
                struct stat opened {}, named {};
                if (::fstat(other.get(), &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
                    opened.st_ino == named.st_ino && opened.st_dev == named.st_dev) {
                    ::unlink(path.c_str());
                }
                continue;
            }
            // Read through the descriptor that was just tested, not by name, so the record belongs
            // to the file found locked.
            const LockRecord record = parseRecord(readAll(other.get()));
            for (const std::string& output : record.outputs) {
                if (names.count(output) > 0) {
                    *error = "another cdl-grade run is writing " + (fs::path(folder) / output).string() + " (" +
                             record.owner + ", its lock file " + path + "); two runs at once would mix their grades";
                    // Returning destroys the lock object, which takes this run's own files away
                    // again.
                    return nullptr;
                }
            }
        }
    }
    return lock;
}

OutputLock::~OutputLock() {
    for (const auto& held : held_) {
        ::unlink(held->path.c_str()); // before the lock goes, so no run finds it unheld
        forgetTemporaryFile(held->interruptHandle);
    }
}

int removeStaleTemporaries(const std::vector<FrameJob>& jobs) {
    int removed = 0;
    for (const auto& [folder, names] : outputsByFolder(jobs)) {
        std::error_code ec;
        std::vector<std::string> stale;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            // ".<name>.<eight hex digits>.partial<the name's extension>", as PendingFile names them.
            const std::string file = entry.path().filename().string();
            // The last ".partial" counts, since the output's own name may contain one.
            const std::size_t tagAt = file.rfind(".partial");
            if (file.size() < 2 || file[0] != '.' || tagAt == std::string::npos || tagAt < 10 ||
                file[tagAt - 9] != '.') {
                continue;
            }
            // In ".a.exr.0123abcd.partial.exr" tagAt is 15: the dot before the tag is at 6, the
            // output "a.exr" is the 5 characters from 1, and the tag is the 8 from 7.
            const std::string output = file.substr(1, tagAt - 10);
            const std::string tag = file.substr(tagAt - 8, 8);
            bool hex = true;
            for (const char c : tag) {
                // Upper-case digits are turned down because PendingFile prints its tags in lower
                // case.
                hex = hex && std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(static_cast<unsigned char>(c));
            }
            if (hex && names.count(output) > 0 && file.substr(tagAt + 8) == fs::path(output).extension().string()) {
                stale.push_back(folder + "/" + file);
            }
        }
        // Deleted only after the listing ends, so the folder does not change while it is being
        // iterated.
        for (const std::string& path : stale) {
            removed += ::unlink(path.c_str()) == 0 ? 1 : 0;
        }
    }
    return removed;
}

} // namespace velmora::cdlgrade
