#include "pending_file.h"

#include "file_descriptor.h"
#include "file_kind.h"
#include "image_header.h"
#include "interrupt_cleanup.h"
#include "message_text.h"
#include "output_check.h"

#include <OpenImageIO/imageio.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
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

struct WriterKind {
    Writer writer = Writer::None;
    std::string format; // OpenImageIO's name of the format, empty for plain bytes
};

// How OpenImageIO writes a file of this type: not at all (plain bytes, written through writeAt), through
// an IOProxy, or by opening the name itself.
WriterKind imageWriter(const OutputType& type) {
    if (!type.writer) {
        return {};
    }
    return {type.ioproxy ? Writer::ThroughProxy : Writer::OpensTheName, type.format};
}

// OpenImageIO's FITS writer labels 8- and 16-bit and half data as float, and its JPEG 2000 writer
// writes only the container of an image smaller than OpenJPEG's default levels: both report success.
// Their files are read back whole before they are put in place.
bool readBackNeeded(const std::string& format) { return format == "fits" || format == "jpeg2000"; }

// The temporary name for `fileName`: ".<name>.<tag>.partial<ext>", hidden and ending in the output's
// extension. Where that is longer than the folder takes, the name is cut (at a character's start) to
// fit; an extension too long to keep is dropped, as no image writer has one.
std::string temporaryName(const std::string& fileName, const std::string& extension, const std::string& tag,
                          std::size_t longest) {
    const std::string fixed = "." + tag + ".partial";
    std::string ext = extension;
    if (1 + fixed.size() + ext.size() > longest) {
        ext.clear();
    }
    std::string name = fileName;
    const std::size_t room = longest - 1 - fixed.size() - ext.size();
    if (name.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80) {
            --cut;
        }
        name.resize(cut);
    }
    return "." + name + fixed + ext;
}

std::size_t longestName(const std::string& folder) {
    const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return longest > 0 ? static_cast<std::size_t>(longest) : NAME_MAX;
}

// Opens a FIFO or a character device for writing; a FIFO waits for its reader, as a shell's redirection
// does.
int openInPlace(const std::string& path) { return ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC); }

} // namespace

std::unique_ptr<PendingFile> PendingFile::create(const std::string& finalPath, std::string* error,
                                                 bool fromImageWriter) {
    return create(finalPath, outputType(finalPath), error, fromImageWriter);
}

std::unique_ptr<PendingFile> PendingFile::create(const std::string& finalPath, const OutputType& type,
                                                 std::string* error, bool fromImageWriter) {
    const std::filesystem::path final(finalPath);
    const std::string folder = folderOf(finalPath);
    if (!checkExistingOutput(finalPath, error)) {
        return nullptr;
    }
    const FileKind kind = fileKind(finalPath);
    // A FIFO or a device is written into, never replaced; what is written goes to memory first, as
    // writers seek back and neither takes a seek.
    const bool inPlace = kind == FileKind::Fifo || kind == FileKind::CharacterDevice;
    const WriterKind writer = imageWriter(type);
    const bool staged = writer.writer == Writer::OpensTheName || inPlace;
    Descriptor stage(staged ? ::memfd_create("cdl-grade output", MFD_CLOEXEC) : -1);
    if (staged && stage.get() < 0) {
        *error = reason("cannot write " + finalPath, errno);
        return nullptr;
    }
    const auto made = [&](std::string temp, int fd, int handle) {
        auto file = std::unique_ptr<PendingFile>(
            new PendingFile(finalPath, std::move(temp), fd, handle, staged, writer.writer != Writer::None));
        file->inPlace_ = inPlace;
        file->readBackFormat_ = fromImageWriter && readBackNeeded(writer.format) ? writer.format : std::string();
        return file;
    };
    // A writer through the proxy is given the final name: nothing of that name is opened.
    if (inPlace && writer.writer != Writer::OpensTheName) {
        return made(finalPath, stage.release(), -1);
    }
    const std::size_t longest = longestName(folder);
    static thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tag[17];
        std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(random()));
        const std::string temp =
            folder + "/" + temporaryName(final.filename().string(), final.extension().string(), std::string(tag, 8), longest);
        // Registered before it exists: an interrupt in between must not leave it behind.
        const int handle = rememberTemporaryFile(temp);
        const int fd =
            staged ? (::symlink(("/proc/self/fd/" + std::to_string(stage.get())).c_str(), temp.c_str()) == 0
                          ? stage.release()
                          : -1)
                   : createFile(temp, finalPath);
        if (fd >= 0) {
            return made(temp, fd, handle);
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
    if (!committed_ && tempPath_ != finalPath_) {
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
    if (tempPath_ != finalPath_) {
        ::unlink(tempPath_.c_str()); // the name that led to memory
    }
    fd_ = inPlace_ ? openInPlace(finalPath_) : createFile(tempPath_, finalPath_);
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
        if (inPlace_) {
            writeInOrder(chunk.data(), static_cast<std::size_t>(n));
        } else {
            writeAt(chunk.data(), static_cast<std::size_t>(n), at);
        }
        at += n;
    }
}

void PendingFile::writeInOrder(const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            fail(reason("cannot write " + finalPath_, n < 0 ? errno : ENOSPC));
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        size_ += n;
    }
}

void PendingFile::readBack() {
    // The file as it stands, through its descriptor: on disk, or in memory while staged.
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && st.st_size == 0) {
        return; // an empty image file fails in commit, with its own reason
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd_);
    const std::string& format = readBackFormat_;
    auto input = OIIO::ImageInput::create(format);
    OIIO::ImageSpec opened;
    bool ok = input && input->open(path, opened);
    for (int s = 0; ok && input->seek_subimage(s, 0); ++s) {
        const OIIO::ImageSpec& header = headerOf(*input);
        std::vector<unsigned char> pixels(header.image_bytes());
        ok = input->read_image(s, 0, 0, header.nchannels, header.format, pixels.data());
    }
    if (!ok) {
        const std::string why = input ? input->geterror() : OIIO::geterror();
        fail("cannot write " + finalPath_ + ": the " + format + " writer wrote a file that does not read back (" +
             firstLine(why) + ")" + (format == "fits" ? "; --depth float writes one that does" : ""));
    }
    (void)OIIO::geterror();
}

bool PendingFile::commit(std::string* error) {
    // Read back once on the disk (which may be full), and before a FIFO or a device takes the file.
    if (staged_ && !inPlace_ && !failed()) {
        copyStageToDisk();
    }
    if (!readBackFormat_.empty() && !failed() && fd_ >= 0) {
        readBack();
    }
    if (staged_ && !failed()) {
        copyStageToDisk();
    }
    // No image file is empty: a writer that wrote nothing failed (or wrote somewhere else).
    if (image_ && size_ == 0) {
        fail("cannot write " + finalPath_ + ": the image writer wrote nothing");
    }
    // A FIFO or a device takes no sync, and is not renamed: what was written has reached it.
    if (!failed() && !inPlace_ && ::fdatasync(fd_) != 0) {
        fail(reason("cannot write " + finalPath_, errno));
    }
    if (fd_ >= 0) {
        if (::close(fd_) != 0 && !failed()) {
            fail(reason("cannot write " + finalPath_, errno));
        }
        fd_ = -1;
    }
    if (!failed() && !inPlace_ && ::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) {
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
    if (inPlace_) {
        return true;
    }
    // The rename itself reaches the disk with its folder.
    const int dir = ::open(folderOf(finalPath_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool writeFileCompletely(const std::string& path, const std::string& bytes, std::string* error) {
    auto file = PendingFile::create(path, error, false);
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
