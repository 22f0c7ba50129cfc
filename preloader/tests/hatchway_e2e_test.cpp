// Hatchway.exe itself, built around RecordPayload.exe (as HatchwayTest.exe), started the way
// Windows starts it. This program is the Windows-side parent: it sets TMP and TEMP for the child,
// which Wine's GetTempPathW follows, and reads the full 32-bit exit code.
#include "windows_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <map>
#include <vector>

namespace hatchway {
namespace {

using testing::OwnFolder;
using testing::ReadFileBytes;
using testing::RunningUnderWine;
using testing::ScratchFolder;

constexpr DWORD kRunLimitMs = 30000; // a guard against hangs, not a time check

std::vector<std::wstring> SplitRecord(const std::string& bytes) {
    const std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    std::vector<std::wstring> fields;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(L'\0', start)) != std::wstring::npos; start = end + 1) {
        fields.push_back(text.substr(start, end - start));
    }
    return fields;
}

bool IsFolderName(const std::wstring& name) {
    return name.size() == 7 && std::all_of(name.begin(), name.end(), [](wchar_t c) {
               return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
           });
}

std::wstring Lower(std::wstring s) {
    for (wchar_t& c : s) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return s;
}

class HatchwayRun : public ::testing::Test {
protected:
    struct Outcome {
        bool ended = false;
        std::uint32_t exitCode = 0;
    };

    void SetUp() override {
        tmp_ = scratch_.path() + L"tmp";
        ASSERT_TRUE(CreateDirectoryW(tmp_.c_str(), nullptr));
        record_ = scratch_.path() + L"record.bin";
        env_[L"TMP"] = tmp_;
        env_[L"TEMP"] = tmp_;
        env_[L"HATCHWAY_RECORD"] = record_;
    }

    // Starts `program` with `commandLine` and the variables of env_, waits for it and returns its
    // exit code.
    Outcome Run(const std::wstring& program, std::wstring commandLine) {
        std::map<std::wstring, std::wstring> saved;
        for (const auto& [name, value] : env_) {
            wchar_t old[2048] = {};
            saved[name] = GetEnvironmentVariableW(name.c_str(), old, 2048) ? old : L"";
            SetEnvironmentVariableW(name.c_str(), value.c_str());
        }
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info = {};
        const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                                            nullptr, nullptr, &startup, &info);
        for (const auto& [name, value] : saved) {
            SetEnvironmentVariableW(name.c_str(), value.empty() ? nullptr : value.c_str());
        }
        Outcome outcome;
        if (!started) {
            ADD_FAILURE() << "cannot start the preloader, error " << GetLastError();
            return outcome;
        }
        if (WaitForSingleObject(info.hProcess, kRunLimitMs) == WAIT_OBJECT_0) {
            outcome.ended = true;
            DWORD code = 0;
            GetExitCodeProcess(info.hProcess, &code);
            outcome.exitCode = code;
        } else {
            TerminateProcess(info.hProcess, 1);
        }
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        return outcome;
    }

    std::wstring Hatchway() const { return OwnFolder() + L"HatchwayTest.exe"; }
    std::vector<std::wstring> Record() const { return SplitRecord(ReadFileBytes(record_)); }

    // The names of what the run left in the temporary folder.
    std::vector<std::wstring> TempEntries() const {
        std::vector<std::wstring> names;
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(tmp_))) {
            names.push_back(entry.path().filename().wstring());
        }
        return names;
    }

    ScratchFolder scratch_{L"e2e"};
    std::wstring tmp_;
    std::wstring record_;
    std::map<std::wstring, std::wstring> env_;
};

struct CommandLineCase {
    const char* name;
    const wchar_t* programFolder; // beside the test when empty, else a folder made in the scratch folder
    const wchar_t* programName;
    const wchar_t* afterProgram; // the command line after the quoted program path
    const wchar_t* payloadCommandLine;
};
void PrintTo(const CommandLineCase& c, std::ostream* os) {
    *os << c.name;
}

class HatchwayCommandLines : public HatchwayRun, public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(HatchwayCommandLines, PayloadGetsItsNameABlankAndTheArgumentsInItsOwnFolder) {
    const CommandLineCase& c = GetParam();
    std::wstring program = Hatchway();
    if (*c.programFolder != L'\0') {
        const std::wstring folder = scratch_.path() + c.programFolder + L"\\";
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        program = folder + c.programName;
        ASSERT_TRUE(CopyFileW(Hatchway().c_str(), program.c_str(), TRUE));
    }
    const Outcome outcome = Run(program, L"\"" + program + L"\"" + c.afterProgram);
    ASSERT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.exitCode, 0u);

    const std::vector<std::wstring> record = Record();
    ASSERT_GE(record.size(), 3u) << "the payload ran and recorded";
    EXPECT_EQ(record[0], c.payloadCommandLine);

    // Left behind: one new folder with a 7-character name, holding the payload file whole.
    const std::vector<std::wstring> entries = TempEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(IsFolderName(entries[0])) << entries[0];
    const std::wstring folder = tmp_ + L"\\" + entries[0];
    EXPECT_EQ(Lower(record[1]), Lower(folder + L"\\Setup.exe"));
    EXPECT_EQ(Lower(record[2]), Lower(folder)) << "working folder";
    EXPECT_EQ(ReadFileBytes(folder + L"\\Setup.exe"), ReadFileBytes(OwnFolder() + L"RecordPayload.exe"));
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, HatchwayCommandLines,
    ::testing::Values(CommandLineCase{"NoArguments", L"", L"", L"", L"Setup.exe "},
                      CommandLineCase{"QuotedPathWithBlanksThenSeveralBlanksAndQuotedArguments",
                                      L"setup files", L"Hatch way.exe",
                                      L"    /S  \"/D=C:\\Program Files\\Velmora\"  last ",
                                      L"Setup.exe /S  \"/D=C:\\Program Files\\Velmora\"  last "},
                      CommandLineCase{"TabAfterTheName", L"", L"", L"\t\"\"  x", L"Setup.exe \"\"  x"}),
    [](const ::testing::TestParamInfo<CommandLineCase>& param) { return std::string(param.param.name); });

class HatchwayExitCodes : public HatchwayRun, public ::testing::WithParamInterface<const wchar_t*> {};
std::string CodeName(const ::testing::TestParamInfo<const wchar_t*>& param) {
    std::string name;
    for (const wchar_t* p = param.param; *p != L'\0'; ++p) {
        name += static_cast<char>(*p);
    }
    return name;
}

TEST_P(HatchwayExitCodes, ComeBackAsFull32BitValues) {
    env_[L"HATCHWAY_RECORD_EXIT"] = GetParam();
    const Outcome outcome = Run(Hatchway(), L"\"" + Hatchway() + L"\" /quiet");
    ASSERT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.exitCode, std::wcstoul(GetParam(), nullptr, 0));
    EXPECT_FALSE(Record().empty());
}

INSTANTIATE_TEST_SUITE_P(Codes, HatchwayExitCodes,
                         ::testing::Values(L"0", L"3010", L"0xC0000005", L"0xFFFFFFFF"), CodeName);

// The payload folder stays pinned while the payload runs: not even a process running from it can
// rename it, so nobody can swap in a folder of their own under the paths the payload was given.
TEST_F(HatchwayRun, PayloadFolderCannotBeRenamedWhileThePayloadRuns) {
    env_[L"HATCHWAY_RECORD_RENAME"] = L"1";
    const Outcome outcome = Run(Hatchway(), L"\"" + Hatchway() + L"\"");
    ASSERT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.exitCode, 0u);
    const std::vector<std::wstring> record = Record();
    ASSERT_EQ(record.size(), 4u);
    EXPECT_EQ(record[3], std::to_wstring(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(TempEntries().size(), 1u) << "the folder is still there under its own name";
}

// A temporary path given with short (8.3) names works; the payload is started by the long path of
// its folder, as the system reports it for the folder the preloader holds.
TEST_F(HatchwayRun, ShortTempPathStartsThePayloadByItsFoldersLongPath) {
    const std::wstring longTmp = scratch_.path() + L"temporary files";
    ASSERT_TRUE(CreateDirectoryW(longTmp.c_str(), nullptr));
    wchar_t shortTmp[MAX_PATH] = {};
    ASSERT_GT(GetShortPathNameW(longTmp.c_str(), shortTmp, MAX_PATH), 0u);
    ASSERT_NE(Lower(shortTmp), Lower(longTmp)) << "no short name to test with";
    env_[L"TMP"] = shortTmp;
    env_[L"TEMP"] = shortTmp;

    const Outcome outcome = Run(Hatchway(), L"\"" + Hatchway() + L"\"");
    ASSERT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.exitCode, 0u);
    std::vector<std::wstring> entries;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(longTmp))) {
        entries.push_back(entry.path().filename().wstring());
    }
    ASSERT_EQ(entries.size(), 1u);
    const std::vector<std::wstring> record = Record();
    ASSERT_GE(record.size(), 3u) << "the payload ran and recorded";
    EXPECT_EQ(Lower(record[1]), Lower(longTmp + L"\\" + entries[0] + L"\\Setup.exe"));
    EXPECT_EQ(Lower(record[2]), Lower(longTmp + L"\\" + entries[0])) << "working folder";
}

// A payload that hands over to another process and exits: the preloader ends with the payload,
// while the process it started still runs (it runs until released).
TEST_F(HatchwayRun, EndsWhenThePayloadEndsNotWhenWhatItStartedEnds) {
    const std::wstring releaseName = L"Local\\hatchway-e2e-release-" + std::to_wstring(GetCurrentProcessId());
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, releaseName.c_str());
    ASSERT_NE(release, nullptr);
    env_[L"HATCHWAY_RECORD_SPAWN"] = L"1";
    env_[L"HATCHWAY_RECORD_RELEASE"] = releaseName;
    env_[L"HATCHWAY_RECORD_EXIT"] = L"7";

    const Outcome outcome = Run(Hatchway(), L"\"" + Hatchway() + L"\"");
    const std::vector<std::wstring> record = Record();
    HANDLE child = record.size() >= 4
                       ? OpenProcess(SYNCHRONIZE, FALSE,
                                     static_cast<DWORD>(std::wcstoul(record[3].c_str(), nullptr, 10)))
                       : nullptr;
    const bool childRunningAfterPreloaderEnded =
        child != nullptr && WaitForSingleObject(child, 0) == WAIT_TIMEOUT;
    SetEvent(release);

    EXPECT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.exitCode, 7u);
    ASSERT_NE(child, nullptr) << "the payload started its child";
    EXPECT_TRUE(childRunningAfterPreloaderEnded);
    EXPECT_EQ(WaitForSingleObject(child, kRunLimitMs), WAIT_OBJECT_0);
    CloseHandle(child);
    CloseHandle(release);
}

// A temporary path that makes the folder step fail: one box with the code, then -1 and nothing run.
struct FolderFailureCase {
    const char* name;
    std::size_t tmpLength; // length of TMP, to which GetTempPathW adds a backslash
    bool makeTmp;
    int code;
};
void PrintTo(const FolderFailureCase& c, std::ostream* os) {
    *os << c.name;
}

// The boxes are read from Wine's trace of MessageBoxW calls, which run-with-trace.sh turns on.
class HatchwayFolderFailures : public HatchwayRun, public ::testing::WithParamInterface<FolderFailureCase> {};

TEST_P(HatchwayFolderFailures, ShowOneBoxAndEndWithMinusOne) {
    const FolderFailureCase& c = GetParam();
    std::wstring tmp = scratch_.path();
    tmp.append(c.tmpLength - tmp.size(), L'p');
    if (c.makeTmp) {
        ASSERT_TRUE(CreateDirectoryW(tmp.c_str(), nullptr));
    }
    env_[L"TMP"] = tmp;
    env_[L"TEMP"] = tmp;

    wchar_t tracePath[MAX_PATH] = {};
    GetEnvironmentVariableW(L"HATCHWAY_TRACE_FILE", tracePath, MAX_PATH);
    const std::size_t traceBefore = ReadFileBytes(tracePath).size();

    const Outcome outcome = Run(Hatchway(), L"\"" + Hatchway() + L"\" /S");
    ASSERT_TRUE(outcome.ended) << "with no display the box returns at once";
    EXPECT_EQ(outcome.exitCode, 0xFFFFFFFFu);
    EXPECT_TRUE(Record().empty()) << "the payload must not run";

    if (!RunningUnderWine() || *tracePath == L'\0') {
        GTEST_SKIP() << "the box is observed through Wine's relay trace, under run-with-trace.sh";
    }
    const std::string trace = ReadFileBytes(tracePath).substr(traceBefore);
    std::vector<std::string> calls;
    for (std::size_t at = 0; (at = trace.find("Call user32.MessageBoxW(", at)) != std::string::npos; ++at) {
        calls.push_back(trace.substr(at, trace.find('\n', at) - at));
    }
    ASSERT_EQ(calls.size(), 1u);
    const std::string text =
        "L\"There was a problem extracting the temporary file.\\nError Code: " + std::to_string(c.code) +
        "\"";
    EXPECT_NE(calls[0].find("(00000000,"), std::string::npos) << "no owner window: " << calls[0];
    EXPECT_NE(calls[0].find(text), std::string::npos) << calls[0];
    EXPECT_NE(calls[0].find("L\"Error Extracting\",00000000)"), std::string::npos) << "MB_OK: " << calls[0];
}

INSTANTIATE_TEST_SUITE_P(
    TempPaths, HatchwayFolderFailures,
    ::testing::Values(
        // From 259 characters on Wine's GetTempPathW reports 0.
        FolderFailureCase{"TempPathQueryFails", 259, false, -1},
        // 254 characters with the backslash: the candidate has 261.
        FolderFailureCase{"CandidateTooLong", 253, false, -2},
        // 244 with the backslash: a 251-character candidate, a 261-character payload path.
        FolderFailureCase{"PayloadPathTooLong", 243, true, -3}),
    [](const ::testing::TestParamInfo<FolderFailureCase>& param) { return std::string(param.param.name); });

} // namespace
} // namespace hatchway
