// Holds a file open from a process of its own, as another program on the machine would, so that a test
// can see how a write behaves against the sharing mode that program chose.
//
//   file_holder <file> read|read-write
//
// Opens <file> for reading and writing, sharing it for reading only ("read") or for reading and writing
// ("read-write"), prints "held" on stdout and keeps it open until its standard input ends.
// Exit codes: 0 when done, 2 on a bad command line, 3 when the open fails.

#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3)
        return 2;
    DWORD share = 0;
    if (std::wcscmp(argv[2], L"read") == 0)
        share = FILE_SHARE_READ;
    else if (std::wcscmp(argv[2], L"read-write") == 0)
        share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    else
        return 2;

    HANDLE file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 3;
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    while (std::fgetc(stdin) != EOF) {
    }
    CloseHandle(file);
    return 0;
}
