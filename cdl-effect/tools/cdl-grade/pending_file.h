// A file written under a temporary name beside its final path and put in place by one rename, only once
// every write, the sync to the file system and the close have succeeded. Until then the final path
// keeps what it had (an earlier output, or the input itself when a file is graded onto itself).
//
// The temporary name ends in the final path's extension (".out.jp2.1a2b3c4d.partial.jp2"), since image
// writers choose their codec by the name they are opened with; where that is longer than the folder
// takes, the output's name in it is cut short. An interrupted run removes it.
//
// A final path that is a FIFO or a character device (/dev/stdout) is written into, never replaced: the
// file is made in memory and written to it in order at commit. Other special files are refused.
//
// Every byte reaches the disk through a checked write. Image writers that write through an IOProxy use
// PendingFileProxy. Those that can only open a name and do not check their own writes (OpenImageIO's
// SGI, RLA, HEIF, FITS, ICO and zfile writers) get a name that leads to memory: at commit their file is
// copied to the disk with checked writes, so a full disk fails the file instead of truncating it.
#pragma once

#include "output_type.h"

#include <OpenImageIO/filesystem.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::cdlgrade {

class PendingFile {
public:
    // Creates the temporary file in the final path's folder; null with a one-line reason. The files of
    // image writers that claim more than they write are read back at commit, unless `fromImageWriter` is
    // false (the bytes come from elsewhere).
    static std::unique_ptr<PendingFile> create(const std::string& finalPath, std::string* error,
                                               bool fromImageWriter = true);
    // The same, for a file of the type `type`, which a frame's plan already knows (see outputType).
    static std::unique_ptr<PendingFile> create(const std::string& finalPath, const OutputType& type,
                                               std::string* error, bool fromImageWriter = true);
    ~PendingFile(); // removes the temporary file unless committed
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::string& finalPath() const { return finalPath_; }
    // The name to open the file's writer with (an image writer that opens names writes here too).
    const std::string& tempPath() const { return tempPath_; }
    // The writer opens tempPath() itself, which leads to memory until commit.
    bool stagedInMemory() const { return staged_; }

    // Each writes the whole count or records the failure; after a failure nothing more is written.
    bool writeAt(const void* data, std::size_t size, std::int64_t offset);
    // Records a failure found elsewhere (the image library's own report); the first one is kept.
    void fail(const std::string& reason);
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    std::int64_t size() const { return size_; }

    // Syncs, closes and renames over the final path; false (with the reason in *error) leaves the
    // final path as it was and removes the temporary file. Called once the writer has closed the file.
    // An image file (one with an image writer for its name) that is still empty fails here.
    bool commit(std::string* error);

private:
    PendingFile(std::string finalPath, std::string tempPath, int fd, int interruptHandle, bool staged, bool image)
        : finalPath_(std::move(finalPath)), tempPath_(std::move(tempPath)), fd_(fd),
          interruptHandle_(interruptHandle), staged_(staged), image_(image) {}
    void discard();
    void copyStageToDisk();
    void writeInOrder(const unsigned char* data, std::size_t size);
    void readBack();

    std::string finalPath_;
    std::string tempPath_;
    int fd_ = -1; // the temporary file, or the memory its writer writes to while staged_
    int interruptHandle_ = -1;
    bool staged_ = false;
    bool image_ = false; // an image file, which is never empty
    std::int64_t size_ = 0;
    std::int64_t flushedTo_ = 0; // writeback has been started up to here
    std::string error_;
    bool committed_ = false;
    bool inPlace_ = false;       // the final path is a FIFO or a device, written into at commit
    std::string readBackFormat_; // the format of a writer whose files are read back before commit
};

// Writes `bytes` to `path` through a PendingFile.
bool writeFileCompletely(const std::string& path, const std::string& bytes, std::string* error);

// OpenImageIO's writers write through this: sequential writes are gathered into large ones, and every
// write is checked by the PendingFile, whatever the format's library does with the result.
class PendingFileProxy final : public OIIO::Filesystem::IOProxy {
public:
    explicit PendingFileProxy(PendingFile& file);
    ~PendingFileProxy() override;
    const char* proxytype() const override { return "cdl-grade pending file"; }
    void close() override;
    bool seek(int64_t offset) override;
    size_t read(void* buf, size_t size) override;
    size_t write(const void* buf, size_t size) override;
    size_t pread(void* buf, size_t size, int64_t offset) override;
    size_t pwrite(const void* buf, size_t size, int64_t offset) override;
    size_t size() const override;
    void flush() const override;

private:
    bool flushBuffer() const;

    PendingFile& file_;
    mutable std::mutex mutex_;
    mutable std::vector<unsigned char> buffer_;
    mutable std::int64_t bufferStart_ = 0;
};

} // namespace velmora::cdlgrade
