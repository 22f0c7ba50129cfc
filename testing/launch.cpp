// launch [--tmp DIR] [--quiet] PROGRAM [ARGUMENTS]
//
// Starts PROGRAM the way a Windows parent does, with the command line "\"PROGRAM\" ARGUMENTS"
// (ARGUMENTS is one argument of launch, passed on exactly as it stands), optionally with TMP and
// TEMP set to DIR; waits for it and prints its full 32-bit exit code and the time from the start
// to its end. Exits 0 when the program ran.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
    int next = 1;
    bool quiet = false;
    for (; next < argc; ++next) {
        if (std::wcscmp(argv[next], L"--tmp") == 0 && next + 1 < argc) {
            SetEnvironmentVariableW(L"TMP", argv[next + 1]);
            SetEnvironmentVariableW(L"TEMP", argv[next + 1]);
            ++next;
        } else if (std::wcscmp(argv[next], L"--quiet") == 0) {
            quiet = true;
        } else {
            break;
        }
    }
    if (next >= argc) {
        std::fwprintf(stderr, L"usage: launch [--tmp DIR] [--quiet] PROGRAM [ARGUMENTS]\n");
        return 2;
    }
    const std::wstring program = argv[next];
    std::wstring commandLine = L"\"" + program + L"\"";
    if (next + 1 < argc) {
        commandLine += L" ";
        commandLine += argv[next + 1];
    }

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    LARGE_INTEGER frequency, begin, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&begin);
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        std::fwprintf(stderr, L"launch: cannot start %ls (error %lu)\n", program.c_str(), GetLastError());
        return 1;
    }
    WaitForSingleObject(info.hProcess, INFINITE);
    QueryPerformanceCounter(&end);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);

    const double ms = 1000.0 * static_cast<double>(end.QuadPart - begin.QuadPart) / frequency.QuadPart;
    if (quiet) {
        std::wprintf(L"%lu %.1f\n", code, ms);
    } else {
        std::wprintf(L"exit code: %lu (0x%08lX, as signed %ld); ran %.1f ms\n", code, code,
                     static_cast<long>(static_cast<LONG>(code)), ms);
    }
    return 0;
}
