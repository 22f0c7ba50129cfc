// The preloader's platform operations on Win32.
#pragma once

#include "platform.h"

#include <windows.h>

#include <vector>

namespace hatchway {

// The DACL that payload folders get, in security descriptor definition language: protected (P),
// full file access (FA) for SYSTEM (SY) and the Administrators group (BA), inherited by files (OI)
// and folders (CI) created inside.
inline constexpr wchar_t kFolderSecurityDescriptor[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// A self-relative security descriptor made from kFolderSecurityDescriptor, freed with LocalFree.
class Win32FolderSecurity final : public FolderSecurity {
public:
    // Null when the descriptor cannot be built.
    static std::unique_ptr<Win32FolderSecurity> Create();
    ~Win32FolderSecurity() override;
    Win32FolderSecurity(const Win32FolderSecurity&) = delete;
    Win32FolderSecurity& operator=(const Win32FolderSecurity&) = delete;

    PSECURITY_DESCRIPTOR descriptor() const { return descriptor_; }

private:
    explicit Win32FolderSecurity(PSECURITY_DESCRIPTOR descriptor) : descriptor_(descriptor) {}
    PSECURITY_DESCRIPTOR descriptor_;
};

class Win32Platform final : public Platform {
public:
    // `module` is the program's own module: it holds the string table and the payload resource.
    explicit Win32Platform(HMODULE module) : module_(module) {}
    // Releases the folders that MakeDirectory holds.
    ~Win32Platform() override;
    Win32Platform(const Win32Platform&) = delete;
    Win32Platform& operator=(const Win32Platform&) = delete;

    std::uint32_t QueryTempPath(std::uint32_t length, wchar_t* buffer) override;
    bool PathExists(const std::wstring& path) override;
    std::uint32_t RandomDeviceValue() override;
    std::wstring LoadStringResource(unsigned id, int length) override;
    void ShowMessageBox(const std::wstring& text, const std::wstring& caption) override;
    PayloadBytes LoadPayload(unsigned id) override;
    std::unique_ptr<FolderSecurity> MakeFolderSecurity() override;
    // Creates the folder and opens it in one step, and keeps it open without delete sharing until the
    // platform is destroyed: the user owns the temporary folder and could otherwise rename the new
    // folder away and put one of their own under its name before the payload is written or started.
    bool MakeDirectory(const std::wstring& path, const FolderSecurity& security) override;
    std::unique_ptr<File> CreatePayloadFile(const std::wstring& path) override;
    std::unique_ptr<Process> StartProcess(const std::wstring& applicationName, std::wstring& commandLine,
                                          const std::wstring& currentDirectory) override;

private:
    HMODULE module_;
    std::vector<HANDLE> heldFolders_;
};

} // namespace hatchway
