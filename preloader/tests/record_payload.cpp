// The payload of the end-to-end tests: records what it received from the preloader and exits
// with a chosen code. Driven by environment variables, which the preloader passes on:
//   HATCHWAY_RECORD       file to write: command line, program path, working folder (and, when it
//                         started one, the process id of its child), UTF-16, each ended by a zero
//   HATCHWAY_RECORD_EXIT  exit code (C syntax, e.g. 3010 or 0xC0000005); 0 when unset
//   HATCHWAY_RECORD_SPAWN when set, start a copy of itself that keeps running until the event
//                         named by HATCHWAY_RECORD_RELEASE is set (at most 60 s), and exit at once
//   HATCHWAY_RECORD_RENAME when set, try to rename the working folder and record the outcome as a
//                         last field: "renamed" or the error code
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

std::wstring Env(const wchar_t* name) {
    wchar_t buffer[1024] = {};
    const DWORD n = GetEnvironmentVariableW(name, buffer, 1024);
    return n > 0 && n < 1024 ? std::wstring(buffer, n) : std::wstring();
}

int Hold() {
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, Env(L"HATCHWAY_RECORD_RELEASE").c_str());
    if (release == nullptr) {
        return 2;
    }
    WaitForSingleObject(release, 60000);
    CloseHandle(release);
    return 0;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    if (Env(L"HATCHWAY_RECORD_ROLE") == L"hold") {
        return Hold();
    }
    wchar_t program[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH + 1);
    wchar_t folder[MAX_PATH + 1] = {};
    GetCurrentDirectoryW(MAX_PATH + 1, folder);

    std::wstring record = GetCommandLineW();
    record += L'\0';
    record += program;
    record += L'\0';
    record += folder;
    record += L'\0';

    if (!Env(L"HATCHWAY_RECORD_SPAWN").empty()) {
        SetEnvironmentVariableW(L"HATCHWAY_RECORD_ROLE", L"hold");
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION child = {};
        wchar_t commandLine[] = L"Setup.exe hold";
        if (CreateProcessW(program, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                           &child)) {
            record += std::to_wstring(child.dwProcessId);
            record += L'\0';
            CloseHandle(child.hThread);
            CloseHandle(child.hProcess);
        }
    }

    if (!Env(L"HATCHWAY_RECORD_RENAME").empty()) {
        const std::wstring moved = std::wstring(folder) + L"-moved";
        record +=
            MoveFileW(folder, moved.c_str()) ? std::wstring(L"renamed") : std::to_wstring(GetLastError());
        record += L'\0';
    }

    HANDLE file = CreateFileW(Env(L"HATCHWAY_RECORD").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, record.data(), static_cast<DWORD>(record.size() * sizeof(wchar_t)), &written,
                  nullptr);
        CloseHandle(file);
    }
    return static_cast<int>(std::wcstoul(Env(L"HATCHWAY_RECORD_EXIT").c_str(), nullptr, 0));
}
