// A size-limited file system for tests of full disks: a tmpfs of a few KiB mounted on a fresh folder.
// Mounting needs root (or a mount namespace); where it is refused, `reason()` says why.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace velmora::cdlgrade::testing {

class SmallFileSystem {
public:
    explicit SmallFileSystem(std::size_t bytes) {
        path_ = std::filesystem::temp_directory_path() /
                ("cdl-grade-full-" + std::to_string(::getpid()) + "-" + std::to_string(serial()++));
        std::filesystem::create_directories(path_);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
        if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
            mounted_ = true;
        } else {
            reason_ = std::string("cannot mount a small tmpfs here: ") + std::strerror(errno);
        }
    }
    ~SmallFileSystem() {
        if (mounted_) {
            ::umount2(path_.c_str(), MNT_DETACH);
        }
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    static int& serial() {
        static int n = 0;
        return n;
    }
    std::filesystem::path path_;
    bool mounted_ = false;
    std::string reason_;
};

} // namespace velmora::cdlgrade::testing
