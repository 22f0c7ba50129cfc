// The operating-system operations Hatchway relies on, as a few narrow interfaces.
//
// The preloader's logic is written against these so that it runs on the real Win32 layer
// (win32_platform.h) and, in tests, on fakes that produce failures the real system will not produce
// on demand. Each step takes only the interfaces it uses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace hatchway {

// An open file. Close() reports whether the system accepted everything written; the destructor
// closes a file that is still open and ignores the outcome.
class File {
public:
    virtual ~File() = default;
    // One synchronous write of `size` bytes; `written` receives the count the system reports.
    virtual bool Write(const void* data, std::uint32_t size, std::uint32_t& written) = 0;
    // Some file systems (network shares, full disks with delayed allocation) report a failed write
    // only when the file is closed.
    virtual bool Close() = 0;
};

// A folder this run created, held open until the object is destroyed: while it is held, nobody can
// rename or remove it.
class Folder {
public:
    virtual ~Folder() = default;
    // Creates the new file `name` inside this folder, found through the held handle rather than by
    // path, with read and write access and no sharing. Null when anything is in the way.
    virtual std::unique_ptr<File> CreateNewFile(const std::wstring& name) = 0;
    // The path the system reports for the held folder (GetFinalPathNameByHandleW), with every link
    // on the way resolved, e.g. "\\?\C:\Users\a\AppData\Local\Temp\x7Yz0ab". Empty on failure.
    virtual std::wstring FinalPath() = 0;
};

// A security descriptor to create folders with, in the system's own form; released when the object
// is destroyed.
class FolderSecurity {
public:
    virtual ~FolderSecurity() = default;
    // What the system is handed when a folder is created with this descriptor (a self-relative
    // SECURITY_DESCRIPTOR on Win32); the logic never reads it.
    virtual void* Descriptor() const = 0;
};

// The user's temporary folder and what already exists in it.
class TempDirectory {
public:
    virtual ~TempDirectory() = default;
    // GetTempPathW: copies the temporary folder path (ending with a backslash) into `buffer` and
    // returns its length when it fits in `length` characters with its terminating zero; otherwise
    // returns the size needed. 0 when the query fails.
    virtual std::uint32_t QueryTempPath(std::uint32_t length, wchar_t* buffer) = 0;
    // PathFileExistsW: whether a file or a folder exists at `path`.
    virtual bool PathExists(const std::wstring& path) = 0;
};

// The system's non-deterministic random source.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    // One 32-bit value. May throw.
    virtual std::uint32_t RandomDeviceValue() = 0;
};

// The payload bytes inside the program's own loaded image; `data` is null when the resource
// cannot be found, loaded or locked.
struct PayloadBytes {
    const void* data = nullptr;
    std::uint32_t size = 0;
};

// The program's own resources.
class ProgramResources {
public:
    virtual ~ProgramResources() = default;
    // LoadStringW of string `id` into a buffer of `length` characters (cut to length - 1).
    virtual std::wstring LoadStringResource(unsigned id, int length) = 0;
    // FindResourceW, SizeofResource, LoadResource and LockResource of RT_RCDATA `id`.
    virtual PayloadBytes LoadPayload(unsigned id) = 0;
};

class ErrorBox {
public:
    virtual ~ErrorBox() = default;
    // MessageBoxW with no owner window and MB_OK.
    virtual void ShowMessageBox(const std::wstring& text, const std::wstring& caption) = 0;
};

class FolderMaker {
public:
    virtual ~FolderMaker() = default;
    // The descriptor that payload folders are created with: full control for SYSTEM and the
    // Administrators group only, protected from inheritance, inherited by everything inside.
    // Null when it cannot be built.
    virtual std::unique_ptr<FolderSecurity> MakeFolderSecurity() = 0;
    // Creates exactly one folder and holds it open; null when anything exists at the path, the parent
    // is missing, or the path is longer than CreateDirectoryW allows.
    virtual std::unique_ptr<Folder> MakeFolder(const std::wstring& path, const FolderSecurity& security) = 0;
};

// A started process; its handles are released on destruction.
class Process {
public:
    virtual ~Process() = default;
    // Blocks without time-out until the process has ended.
    virtual void Wait() = 0;
    // The ended process's exit code, or 0 when it cannot be queried.
    virtual std::uint32_t ExitCode() = 0;
};

class Launcher {
public:
    virtual ~Launcher() = default;
    // CreateProcessW of `applicationName` (no search), with the modifiable `commandLine`, no
    // inherited handles, the own environment, and `currentDirectory`. Null on failure.
    virtual std::unique_ptr<Process> StartProcess(const std::wstring& applicationName,
                                                  std::wstring& commandLine,
                                                  const std::wstring& currentDirectory) = 0;
};

// Everything one run of the preloader uses.
struct Platform {
    TempDirectory& temp;
    RandomSource& random;
    ProgramResources& resources;
    ErrorBox& errors;
    FolderMaker& folders;
    Launcher& launcher;
};

} // namespace hatchway
