// The operating-system operations Hatchway relies on, as one narrow interface.
//
// The preloader's logic is written against this interface so that it runs on the real Win32 layer
// (win32_platform.h) and, in tests, on a fake that produces failures the real system will not
// produce on demand.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace hatchway {

// An open file, closed when the object is destroyed.
class File {
public:
    virtual ~File() = default;
    // One synchronous write of `size` bytes; `written` receives the count the system reports.
    virtual bool Write(const void* data, std::uint32_t size, std::uint32_t& written) = 0;
};

// A started process; its process and thread handles are closed (in that order) on destruction.
class Process {
public:
    virtual ~Process() = default;
    // Blocks without time-out until the process has ended.
    virtual void Wait() = 0;
    // The ended process's exit code, or 0 when it cannot be queried.
    virtual std::uint32_t ExitCode() = 0;
};

// A security descriptor to create folders with; released when the object is destroyed.
class FolderSecurity {
public:
    virtual ~FolderSecurity() = default;
};

// The payload bytes inside the program's own loaded image; `data` is null when the resource
// cannot be found, loaded or locked.
struct PayloadBytes {
    const void* data = nullptr;
    std::uint32_t size = 0;
};

class Platform {
public:
    virtual ~Platform() = default;

    // GetTempPathW: copies the temporary folder path (ending with a backslash) into `buffer` and
    // returns its length when it fits in `length` characters with its terminating zero; otherwise
    // returns the size needed. 0 when the query fails.
    virtual std::uint32_t QueryTempPath(std::uint32_t length, wchar_t* buffer) = 0;
    // PathFileExistsW: whether a file or a folder exists at `path`.
    virtual bool PathExists(const std::wstring& path) = 0;
    // One 32-bit value from the system's non-deterministic random source. May throw.
    virtual std::uint32_t RandomDeviceValue() = 0;

    // LoadStringW of string `id` into a buffer of `length` characters (cut to length - 1).
    virtual std::wstring LoadStringResource(unsigned id, int length) = 0;
    // MessageBoxW with no owner window and MB_OK.
    virtual void ShowMessageBox(const std::wstring& text, const std::wstring& caption) = 0;
    // FindResourceW, SizeofResource, LoadResource and LockResource of RT_RCDATA `id` in the own module.
    virtual PayloadBytes LoadPayload(unsigned id) = 0;

    // The descriptor that payload folders are created with: full control for SYSTEM and the
    // Administrators group only, protected from inheritance, inherited by everything inside.
    // Null when it cannot be built.
    virtual std::unique_ptr<FolderSecurity> MakeFolderSecurity() = 0;
    // CreateDirectoryW: creates exactly one folder; fails when anything exists at the path. The folder
    // cannot be renamed or removed while the platform lives.
    virtual bool MakeDirectory(const std::wstring& path, const FolderSecurity& security) = 0;
    // CreateFileW with read and write access, no sharing, normal attributes, as a new file: fails
    // when anything exists at the path. Null on failure.
    virtual std::unique_ptr<File> CreatePayloadFile(const std::wstring& path) = 0;
    // CreateProcessW of `applicationName` (no search), with the modifiable `commandLine`, no
    // inherited handles, the own environment, and `currentDirectory`. Null on failure.
    virtual std::unique_ptr<Process> StartProcess(const std::wstring& applicationName,
                                                  std::wstring& commandLine,
                                                  const std::wstring& currentDirectory) = 0;
};

} // namespace hatchway
