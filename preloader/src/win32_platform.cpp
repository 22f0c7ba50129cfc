#include "win32_platform.h"

#include <random>
#include <vector>

#include <sddl.h>
#include <shlwapi.h>
#include <winternl.h>

namespace hatchway {
namespace {

class Win32File final : public File {
public:
    explicit Win32File(HANDLE handle) : handle_(handle) {}
    ~Win32File() override { CloseHandle(handle_); }
    Win32File(const Win32File&) = delete;
    Win32File& operator=(const Win32File&) = delete;

    bool Write(const void* data, std::uint32_t size, std::uint32_t& written) override {
        DWORD count = 0;
        const BOOL ok = WriteFile(handle_, data, size, &count, nullptr);
        written = count;
        return ok != FALSE;
    }

private:
    HANDLE handle_;
};

// Made before the process is created, so that nothing can fail between the creation and the
// handles having their owner.
class Win32Process final : public Process {
public:
    Win32Process() = default;
    ~Win32Process() override {
        if (info_.hProcess != nullptr) {
            CloseHandle(info_.hProcess);
        }
        if (info_.hThread != nullptr) {
            CloseHandle(info_.hThread);
        }
    }
    Win32Process(const Win32Process&) = delete;
    Win32Process& operator=(const Win32Process&) = delete;

    void Wait() override { WaitForSingleObject(info_.hProcess, INFINITE); }
    std::uint32_t ExitCode() override {
        DWORD code = 0;
        GetExitCodeProcess(info_.hProcess, &code);
        return code;
    }

    PROCESS_INFORMATION* info() { return &info_; }

private:
    PROCESS_INFORMATION info_ = {};
};

} // namespace

std::unique_ptr<Win32FolderSecurity> Win32FolderSecurity::Create() {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kFolderSecurityDescriptor, SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        return nullptr;
    }
    std::unique_ptr<Win32FolderSecurity> security;
    try {
        security.reset(new Win32FolderSecurity(descriptor));
    } catch (...) {
        LocalFree(descriptor);
        throw;
    }
    return security;
}

Win32FolderSecurity::~Win32FolderSecurity() {
    LocalFree(descriptor_);
}

std::uint32_t Win32Platform::QueryTempPath(std::uint32_t length, wchar_t* buffer) {
    return GetTempPathW(length, buffer);
}

bool Win32Platform::PathExists(const std::wstring& path) {
    return PathFileExistsW(path.c_str()) != FALSE;
}

std::uint32_t Win32Platform::RandomDeviceValue() {
    std::random_device device;
    return device();
}

std::wstring Win32Platform::LoadStringResource(unsigned id, int length) {
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length), L'\0');
    LoadStringW(module_, id, buffer.data(), length);
    return buffer.data();
}

void Win32Platform::ShowMessageBox(const std::wstring& text, const std::wstring& caption) {
    MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK);
}

PayloadBytes Win32Platform::LoadPayload(unsigned id) {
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

std::unique_ptr<FolderSecurity> Win32Platform::MakeFolderSecurity() {
    return Win32FolderSecurity::Create();
}

Win32Platform::~Win32Platform() {
    for (HANDLE folder : heldFolders_) {
        CloseHandle(folder);
    }
}

bool Win32Platform::MakeDirectory(const std::wstring& path, const FolderSecurity& security) {
    // CreateDirectoryW's own limit: MAX_PATH less room for an 8.3 file name.
    std::size_t length = path.size();
    while (length > 0 && path[length - 1] == L'\\') {
        --length;
    }
    if (length == 0 || length > MAX_PATH - 12) {
        return false;
    }
    heldFolders_.reserve(heldFolders_.size() + 1);

    // CreateDirectoryW gives no handle, and opening the folder afterwards would leave a moment in
    // which another folder could take its place; NtCreateFile creates and opens it at once.
    UNICODE_STRING ntPath = {};
    if (!RtlDosPathNameToNtPathName_U(path.c_str(), &ntPath, nullptr, nullptr)) {
        return false;
    }
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &ntPath, OBJ_CASE_INSENSITIVE, nullptr,
                               static_cast<const Win32FolderSecurity&>(security).descriptor());
    IO_STATUS_BLOCK io = {};
    HANDLE folder = nullptr;
    // No FILE_SHARE_DELETE: while this handle is open, nobody can rename or remove the folder.
    const NTSTATUS status =
        NtCreateFile(&folder, FILE_LIST_DIRECTORY | SYNCHRONIZE, &attributes, &io, nullptr,
                     FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE,
                     FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    RtlFreeUnicodeString(&ntPath);
    if (!NT_SUCCESS(status)) {
        return false;
    }
    heldFolders_.push_back(folder);
    return true;
}

std::unique_ptr<File> Win32Platform::CreatePayloadFile(const std::wstring& path) {
    // The folder is new, so the file cannot exist: CREATE_NEW behaves like CREATE_ALWAYS there, never
    // writes into a file someone else put in place, and spares Linux file systems under Wine the
    // flush that closing a truncated-and-rewritten file triggers (ext4's auto_da_alloc).
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    try {
        return std::make_unique<Win32File>(handle);
    } catch (...) {
        CloseHandle(handle);
        throw;
    }
}

std::unique_ptr<Process> Win32Platform::StartProcess(const std::wstring& applicationName,
                                                     std::wstring& commandLine,
                                                     const std::wstring& currentDirectory) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    auto process = std::make_unique<Win32Process>();
    if (!CreateProcessW(applicationName.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        currentDirectory.c_str(), &startup, process->info())) {
        return nullptr;
    }
    return process;
}

} // namespace hatchway
