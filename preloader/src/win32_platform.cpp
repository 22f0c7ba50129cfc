#include "win32_platform.h"

#include <random>
#include <vector>

#include <sddl.h>
#include <shlwapi.h>
#include <winternl.h>

namespace hatchway {
namespace {

// The one owner of a kernel handle: closes it when destroyed, unless it was released first.
class UniqueHandle {
public:
    UniqueHandle() = default;
    ~UniqueHandle() { Reset(nullptr); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE Get() const { return handle_; }
    void Reset(HANDLE handle) {
        if (handle_ != nullptr) {
            CloseHandle(handle_);
        }
        handle_ = handle;
    }
    // Closes the handle now and reports whether the system accepted the close.
    bool Close() {
        HANDLE handle = handle_;
        handle_ = nullptr;
        return handle != nullptr && CloseHandle(handle) != FALSE;
    }

private:
    HANDLE handle_ = nullptr;
};

// The one owner of memory the system allocated for the caller with LocalAlloc: frees it with
// LocalFree when destroyed.
class UniqueLocalMemory {
public:
    UniqueLocalMemory() = default;
    ~UniqueLocalMemory() { Reset(nullptr); }
    UniqueLocalMemory(const UniqueLocalMemory&) = delete;
    UniqueLocalMemory& operator=(const UniqueLocalMemory&) = delete;

    void* Get() const { return memory_; }
    void Reset(void* memory) {
        if (memory_ != nullptr) {
            LocalFree(memory_);
        }
        memory_ = memory;
    }

private:
    void* memory_ = nullptr;
};

// The one owner of the NT form of a DOS path ("\??\C:\..."), which RtlDosPathNameToNtPathName_U
// allocates: frees it with RtlFreeUnicodeString when destroyed.
class NtPathName {
public:
    NtPathName() = default;
    ~NtPathName() { Free(); }
    NtPathName(const NtPathName&) = delete;
    NtPathName& operator=(const NtPathName&) = delete;

    // False when `path` has no NT form.
    bool Convert(const std::wstring& path) {
        Free();
        return RtlDosPathNameToNtPathName_U(path.c_str(), &name_, nullptr, nullptr) != FALSE;
    }
    UNICODE_STRING& Get() { return name_; }

private:
    void Free() {
        if (name_.Buffer != nullptr) {
            RtlFreeUnicodeString(&name_);
        }
        name_ = {};
    }
    UNICODE_STRING name_ = {};
};

class Win32File final : public File {
public:
    // Made before the file is created, so that nothing can fail between the creation and the handle
    // having its owner.
    void Adopt(HANDLE handle) { handle_.Reset(handle); }

    bool Write(const void* data, std::uint32_t size, std::uint32_t& written) override {
        DWORD count = 0;
        const BOOL ok = WriteFile(handle_.Get(), data, size, &count, nullptr);
        written = count;
        return ok != FALSE;
    }

    bool Close() override { return handle_.Close(); }

private:
    UniqueHandle handle_;
};

// NtCreateFile of a new file or folder: `name` relative to the folder `root`, or a full NT path when
// `root` is null. On success `*handle` receives the new object's handle.
NTSTATUS CreateNew(HANDLE root, UNICODE_STRING& name, PSECURITY_DESCRIPTOR descriptor, ACCESS_MASK access,
                   ULONG share, ULONG options, HANDLE* handle) {
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, root, descriptor);
    IO_STATUS_BLOCK io = {};
    return NtCreateFile(handle, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share, FILE_CREATE,
                        options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
}

class Win32Folder final : public Folder {
public:
    // Made before the folder is created, so that nothing can fail between the creation and the
    // handle having its owner.
    void Adopt(HANDLE handle) { handle_.Reset(handle); }

    std::unique_ptr<File> CreateNewFile(const std::wstring& name) override {
        // One name directly inside the folder; an empty name would name the folder itself.
        if (name.empty() || name.find_first_of(L"\\/") != std::wstring::npos) {
            return nullptr;
        }
        auto file = std::make_unique<Win32File>();
        UNICODE_STRING relative = {};
        RtlInitUnicodeString(&relative, name.c_str());
        HANDLE handle = nullptr;
        // No security descriptor: the file inherits the folder's. No sharing while it is open.
        if (!NT_SUCCESS(CreateNew(handle_.Get(), relative, nullptr, GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE, 0,
                                  FILE_NON_DIRECTORY_FILE, &handle))) {
            return nullptr;
        }
        file->Adopt(handle);
        return file;
    }

    std::wstring FinalPath() override {
        std::vector<wchar_t> buffer(MAX_PATH + 1);
        for (;;) {
            const DWORD length = GetFinalPathNameByHandleW(handle_.Get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
            if (length == 0) {
                return {};
            }
            if (length < buffer.size()) {
                return std::wstring(buffer.data(), length);
            }
            buffer.resize(length); // the size needed, terminating zero included
        }
    }

private:
    UniqueHandle handle_;
};

// Made before the process is created, so that nothing can fail between the creation and the
// handles having their owner.
class Win32Process final : public Process {
public:
    // The process handle is closed before the thread handle.
    ~Win32Process() override {
        process_.Reset(nullptr);
        thread_.Reset(nullptr);
    }

    void Adopt(const PROCESS_INFORMATION& info) {
        process_.Reset(info.hProcess);
        thread_.Reset(info.hThread);
    }

    void Wait() override { WaitForSingleObject(process_.Get(), INFINITE); }
    std::uint32_t ExitCode() override {
        DWORD code = 0;
        GetExitCodeProcess(process_.Get(), &code);
        return code;
    }

private:
    UniqueHandle process_;
    UniqueHandle thread_;
};

// A self-relative security descriptor made from kFolderSecurityDescriptor.
class Win32FolderSecurity final : public FolderSecurity {
public:
    // Null when the descriptor cannot be built.
    static std::unique_ptr<FolderSecurity> Create() {
        // The owner comes first, so that nothing can fail between the conversion and the descriptor
        // having its owner.
        auto security = std::make_unique<Win32FolderSecurity>();
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kFolderSecurityDescriptor, SDDL_REVISION_1,
                                                                  &descriptor, nullptr)) {
            return nullptr;
        }
        security->descriptor_.Reset(descriptor);
        return security;
    }

    void* Descriptor() const override { return descriptor_.Get(); }

private:
    UniqueLocalMemory descriptor_;
};

} // namespace

std::uint32_t Win32TempDirectory::QueryTempPath(std::uint32_t length, wchar_t* buffer) {
    return GetTempPathW(length, buffer);
}

bool Win32TempDirectory::PathExists(const std::wstring& path) {
    return PathFileExistsW(path.c_str()) != FALSE;
}

std::uint32_t Win32RandomSource::RandomDeviceValue() {
    std::random_device device;
    return device();
}

std::wstring Win32Resources::LoadStringResource(unsigned id, int length) {
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length), L'\0');
    LoadStringW(module_, id, buffer.data(), length);
    return buffer.data();
}

PayloadBytes Win32Resources::LoadPayload(unsigned id) {
    HRSRC resource = FindResourceW(module_, MAKEINTRESOURCEW(id), RT_RCDATA);
    if (resource == nullptr) {
        return {};
    }
    const DWORD size = SizeofResource(module_, resource);
    HGLOBAL loaded = LoadResource(module_, resource);
    if (loaded == nullptr) {
        return {};
    }
    const void* data = LockResource(loaded);
    if (data == nullptr) {
        return {};
    }
    return {data, size};
}

void Win32ErrorBox::ShowMessageBox(const std::wstring& text, const std::wstring& caption) {
    MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK);
}

std::unique_ptr<FolderSecurity> Win32FolderMaker::MakeFolderSecurity() {
    return Win32FolderSecurity::Create();
}

std::unique_ptr<Folder> Win32FolderMaker::MakeFolder(const std::wstring& path, const FolderSecurity& security) {
    // CreateDirectoryW's own limit: MAX_PATH less room for an 8.3 file name.
    std::size_t length = path.size();
    while (length > 0 && path[length - 1] == L'\\') {
        --length;
    }
    if (length == 0 || length > MAX_PATH - 12) {
        return nullptr;
    }
    auto folder = std::make_unique<Win32Folder>();

    // CreateDirectoryW gives no handle, and opening the folder afterwards would leave a moment in
    // which another folder could take its place; NtCreateFile creates and opens it at once.
    NtPathName ntPath;
    if (!ntPath.Convert(path)) {
        return nullptr;
    }
    HANDLE handle = nullptr;
    // No FILE_SHARE_DELETE: while this handle is open, nobody can rename or remove the folder.
    // FILE_ADD_FILE and FILE_TRAVERSE: the payload is created through this handle.
    const NTSTATUS status =
        CreateNew(nullptr, ntPath.Get(), security.Descriptor(),
                  FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_DIRECTORY_FILE, &handle);
    if (!NT_SUCCESS(status)) {
        return nullptr;
    }
    folder->Adopt(handle);
    return folder;
}

std::unique_ptr<Process> Win32Launcher::StartProcess(const std::wstring& applicationName,
                                                     std::wstring& commandLine,
                                                     const std::wstring& currentDirectory) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    auto process = std::make_unique<Win32Process>();
    if (!CreateProcessW(applicationName.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        currentDirectory.c_str(), &startup, &info)) {
        return nullptr;
    }
    process->Adopt(info);
    return process;
}

} // namespace hatchway
