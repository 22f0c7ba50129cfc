// The preloader's platform operations on Win32.
#pragma once

#include "platform.h"

#include <windows.h>

namespace hatchway {

// The DACL that payload folders get, in security descriptor definition language: protected (P),
// full file access (FA) for SYSTEM (SY) and the Administrators group (BA), inherited by files (OI)
// and folders (CI) created inside.
inline constexpr wchar_t kFolderSecurityDescriptor[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

class Win32TempDirectory final : public TempDirectory {
public:
    std::uint32_t QueryTempPath(std::uint32_t length, wchar_t* buffer) override;
    bool PathExists(const std::wstring& path) override;
};

class Win32RandomSource final : public RandomSource {
public:
    std::uint32_t RandomDeviceValue() override;
};

class Win32Resources final : public ProgramResources {
public:
    // `module` holds the string table and the payload resource: the program's own module.
    explicit Win32Resources(HMODULE module) : module_(module) {}
    std::wstring LoadStringResource(unsigned id, int length) override;
    PayloadBytes LoadPayload(unsigned id) override;

private:
    HMODULE module_;
};

class Win32ErrorBox final : public ErrorBox {
public:
    void ShowMessageBox(const std::wstring& text, const std::wstring& caption) override;
};

class Win32FolderMaker final : public FolderMaker {
public:
    // A self-relative descriptor made from kFolderSecurityDescriptor.
    std::unique_ptr<FolderSecurity> MakeFolderSecurity() override;
    // Creates the folder and opens it in one step, without delete sharing: the user owns the
    // temporary folder and could otherwise rename the new folder away and put one of their own under
    // its name before the payload is written or started.
    std::unique_ptr<Folder> MakeFolder(const std::wstring& path, const FolderSecurity& security) override;
};

class Win32Launcher final : public Launcher {
public:
    std::unique_ptr<Process> StartProcess(const std::wstring& applicationName, std::wstring& commandLine,
                                          const std::wstring& currentDirectory) override;
};

// The whole Win32 platform of one run.
class Win32System {
public:
    explicit Win32System(HMODULE module) : resources_(module) {}
    Win32System(const Win32System&) = delete;
    Win32System& operator=(const Win32System&) = delete;
    Platform platform() { return {temp_, random_, resources_, errors_, folders_, launcher_}; }

private:
    Win32TempDirectory temp_;
    Win32RandomSource random_;
    Win32Resources resources_;
    Win32ErrorBox errors_;
    Win32FolderMaker folders_;
    Win32Launcher launcher_;
};

} // namespace hatchway
