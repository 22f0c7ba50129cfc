// The demonstration payload: reports what it received from the preloader, in "received.txt" in its
// working folder (UTF-8) and in a message box, and exits with the code given by an argument
// "--exit-code=N" (0 without one).
#include <windows.h>

#include <cwchar>
#include <string>

#include <shellapi.h>

namespace {

// Converts in two calls: the first only measures, the second fills a string of exactly that size.
// Passing the length explicitly keeps a terminating zero out of the count.
std::string Utf8(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

// When the argument is repeated, the last one wins. Base 0 lets wcstoul accept prefixes, so
// "--exit-code=0x10" gives 16; text that is not a number gives 0.
DWORD RequestedExitCode() {
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    DWORD code = 0;
    const wchar_t prefix[] = L"--exit-code=";
    // Starts at 1 to skip the program name; a failed split leaves args null and the code at 0.
    for (int i = 1; args != nullptr && i < count; ++i) {
        if (std::wcsncmp(args[i], prefix, std::wcslen(prefix)) == 0) {
            code = static_cast<DWORD>(std::wcstoul(args[i] + std::wcslen(prefix), nullptr, 0));
        }
    }
    // CommandLineToArgvW returns one block holding the array and its strings, so a single
    // LocalFree releases both.
    LocalFree(args);
    return code;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    wchar_t program[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    wchar_t folder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, folder);
    const DWORD exitCode = RequestedExitCode();

    // The brackets make leading or trailing spaces in the command line visible.
    const std::wstring report = std::wstring(L"command line:   [") + GetCommandLineW() + L"]\r\n" +
                                L"program path:   " + program + L"\r\n" + L"working folder: " + folder +
                                L"\r\n" + L"exit code:      " + std::to_wstring(exitCode) + L"\r\n";

    // The relative name puts the file in the current directory, replacing an earlier report. If it
    // cannot be created, the message box still appears and the exit code is unchanged.
    HANDLE file = CreateFileW(L"received.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        const std::string bytes = Utf8(report);
        DWORD written = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(file);
    }
    // Blocks until the box is dismissed, so the process stays alive and its exit code arrives only
    // after that.
    MessageBoxW(nullptr, report.c_str(), L"Velmora setup (demonstration payload)",
                MB_OK | MB_ICONINFORMATION);
    return static_cast<int>(exitCode);
}
