#include "pending_file.h"

#include "file_descriptor.h"
#include "interrupt_cleanup.h"

#include <OpenImageIO/imageio.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

namespace velmora::cdlgrade {

namespace {

constexpr std::size_t kGatherSize = 4u << 20;
// Writeback of what is written is started every so often, so that the sync before the rename finds
// little left to do.
constexpr std::int64_t kWritebackStep = 8 << 20;

std::string reason(const std::string& what, int err) { return what + ": " + std::strerror(err); }

std::string folderOf(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    return folder.empty() ? std::string(".") : folder.string();
}

// A new file that replaces `finalPath` keeps that file's permissions; -1 with errno set.
int createFile(const std::string& path, const std::string& finalPath) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    struct stat old {};
    if (fd >= 0 && ::stat(finalPath.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        (void)::fchmod(fd, old.st_mode & 07777);
    }
    return fd;
}

enum class Writer { None, ThroughProxy, OpensTheName };

// How OpenImageIO writes a file of this name: not at all (plain bytes, written through writeAt), through
// an IOProxy, or by opening the name itself.
Writer imageWriter(const std::string& path) {
    const auto writer = OIIO::ImageOutput::create(path);
    (void)OIIO::geterror();
    if (!writer) {
        return Writer::None;
    }
    return writer->supports("ioproxy") ? Writer::ThroughProxy : Writer::OpensTheName;
}

} // namespace

std::unique_ptr<PendingFile> PendingFile::create(const std::string& finalPath, std::string* error) {
    const std::filesystem::path final(finalPath);
    const std::string folder = folderOf(finalPath);
    const Writer writer = imageWriter(finalPath);
    const bool staged = writer == Writer::OpensTheName;
    Descriptor stage(staged ? ::memfd_create("cdl-grade output", MFD_CLOEXEC) : -1);
    if (staged && stage.get() < 0) {
        *error = reason("cannot write " + finalPath, errno);
        return nullptr;
    }
    static thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tag[17];
        std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(random()));
        const std::string temp = folder + "/." + final.filename().string() + "." + std::string(tag, 8) + ".partial" +
                                 final.extension().string();
        // Registered before it exists: an interrupt in between must not leave it behind.
        const int handle = rememberTemporaryFile(temp);
        const int fd =
            staged ? (::symlink(("/proc/self/fd/" + std::to_string(stage.get())).c_str(), temp.c_str()) == 0
                          ? stage.release()
                          : -1)
                   : createFile(temp, finalPath);
        if (fd >= 0) {
            return std::unique_ptr<PendingFile>(
                new PendingFile(finalPath, temp, fd, handle, staged, writer != Writer::None));
        }
        const int err = errno;
        forgetTemporaryFile(handle);
        if (err != EEXIST) {
            *error = reason("cannot create a file in " + folder, err);
            return nullptr;
        }
    }
    *error = "cannot create a temporary file in " + folder;
    return nullptr;
}

PendingFile::~PendingFile() { discard(); }

void PendingFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!committed_) {
        ::unlink(tempPath_.c_str());
    }
    forgetTemporaryFile(interruptHandle_);
    interruptHandle_ = -1;
}

bool PendingFile::writeAt(const void* data, std::size_t size, std::int64_t offset) {
    if (failed()) {
        return false;
    }
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t left = size;
    std::int64_t at = offset;
    while (left > 0) {
        const ssize_t n = ::pwrite(fd_, p, left, at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            fail(reason("cannot write " + finalPath_, n < 0 ? errno : ENOSPC));
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
        at += n;
    }
    size_ = std::max(size_, at);
    if (size_ - flushedTo_ >= kWritebackStep) {
        (void)::sync_file_range(fd_, flushedTo_, size_ - flushedTo_, SYNC_FILE_RANGE_WRITE);
        flushedTo_ = size_;
    }
    return true;
}

void PendingFile::fail(const std::string& why) {
    if (error_.empty()) {
        error_ = why.empty() ? "cannot write " + finalPath_ : why;
    }
}

void PendingFile::copyStageToDisk() {
    const Descriptor stage(std::exchange(fd_, -1));
    staged_ = false;
    struct stat st {};
    if (::fstat(stage.get(), &st) != 0) {
        fail(reason("cannot write " + finalPath_, errno));
        return;
    }
    ::unlink(tempPath_.c_str()); // the name that led to memory
    fd_ = createFile(tempPath_, finalPath_);
    size_ = flushedTo_ = 0;
    if (fd_ < 0) {
        fail(reason("cannot write " + finalPath_, errno));
        return;
    }
    std::vector<unsigned char> chunk(kGatherSize);
    for (std::int64_t at = 0; at < st.st_size && !failed();) {
        const ssize_t n =
            ::pread(stage.get(), chunk.data(), std::min<std::int64_t>(chunk.size(), st.st_size - at), at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            fail(reason("cannot write " + finalPath_, n < 0 ? errno : EIO));
            break;
        }
        writeAt(chunk.data(), static_cast<std::size_t>(n), at);
        at += n;
    }
}

bool PendingFile::commit(std::string* error) {
    if (staged_ && !failed()) {
        copyStageToDisk();
    }
    // No image file is empty: a writer that wrote nothing failed (or wrote somewhere else).
    if (image_ && size_ == 0) {
        fail("cannot write " + finalPath_ + ": the image writer wrote nothing");
    }
    if (!failed() && ::fdatasync(fd_) != 0) {
        fail(reason("cannot write " + finalPath_, errno));
    }
    if (fd_ >= 0) {
        if (::close(fd_) != 0 && !failed()) {
            fail(reason("cannot write " + finalPath_, errno));
        }
        fd_ = -1;
    }
    if (!failed() && ::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) {
        fail(reason("cannot put " + finalPath_ + " in place", errno));
    }
    if (failed()) {
        *error = error_;
        discard();
        return false;
    }
    committed_ = true;
    forgetTemporaryFile(interruptHandle_);
    interruptHandle_ = -1;
    // The rename itself reaches the disk with its folder.
    const int dir = ::open(folderOf(finalPath_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool writeFileCompletely(const std::string& path, const std::string& bytes, std::string* error) {
    auto file = PendingFile::create(path, error);
    if (!file) {
        return false;
    }
    file->writeAt(bytes.data(), bytes.size(), 0);
    return file->commit(error);
}

PendingFileProxy::PendingFileProxy(PendingFile& file)
    : IOProxy(file.tempPath(), IOProxy::Write), file_(file) {
    buffer_.reserve(kGatherSize);
}

PendingFileProxy::~PendingFileProxy() { flushBuffer(); }

bool PendingFileProxy::flushBuffer() const {
    if (buffer_.empty()) {
        return !file_.failed();
    }
    const bool ok = file_.writeAt(buffer_.data(), buffer_.size(), bufferStart_);
    buffer_.clear();
    return ok;
}

void PendingFileProxy::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    flushBuffer();
    m_mode = Closed;
}

bool PendingFileProxy::seek(int64_t offset) {
    m_pos = offset;
    return offset >= 0;
}

size_t PendingFileProxy::read(void*, size_t) { return 0; }
size_t PendingFileProxy::pread(void*, size_t, int64_t) { return 0; }

size_t PendingFileProxy::write(const void* buf, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_.failed()) {
        return 0;
    }
    const bool continues = m_pos == bufferStart_ + static_cast<int64_t>(buffer_.size());
    if (!continues || buffer_.size() + size > kGatherSize) {
        if (!flushBuffer()) {
            return 0;
        }
        bufferStart_ = m_pos;
    }
    if (size >= kGatherSize) {
        if (!file_.writeAt(buf, size, m_pos)) {
            return 0;
        }
        bufferStart_ = m_pos + static_cast<int64_t>(size);
    } else {
        const auto* p = static_cast<const unsigned char*>(buf);
        buffer_.insert(buffer_.end(), p, p + size);
    }
    m_pos += static_cast<int64_t>(size);
    return size;
}

size_t PendingFileProxy::pwrite(const void* buf, size_t size, int64_t offset) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!flushBuffer() || !file_.writeAt(buf, size, offset)) {
        return 0;
    }
    bufferStart_ = m_pos;
    return size;
}

size_t PendingFileProxy::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(
        std::max<int64_t>(file_.size(), bufferStart_ + static_cast<int64_t>(buffer_.size())));
}

void PendingFileProxy::flush() const {
    std::lock_guard<std::mutex> lock(mutex_);
    flushBuffer();
}

} // namespace velmora::cdlgrade
