/*
 * Exercises the preloader's argument cutting, error text, choice of start folder and whole run.
 * The helper functions are called directly with tables of inputs and expected results. The run
 * tests build a FakeSystem, set the values or failures they want on its parts, pass
 * system.platform() to RunPreloader and then read back what the fakes recorded, such as folders,
 * files, boxes and starts. The arranging has to come before that call, because the fakes answer
 * during the run.
 */
#include "preloader_flow.h"

#include "fake_platform.h"
#include "temp_payload_path.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace hatchway {
namespace {

using testing::FakeFile;
using testing::FakeLauncher;
using testing::FakeSystem;

struct ArgumentCase {
    const char* name;
    const wchar_t* commandLine;
    const wchar_t* arguments;
};
// GoogleTest finds this overload through the argument's namespace and prints the case name in a
// failure instead of the raw bytes of the struct.
void PrintTo(const ArgumentCase& c, std::ostream* os) {
    *os << c.name;
}

class ArgumentStringCases : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentStringCases, CutsTheProgramNameOnly) {
    // The comparison is by text and tells null from empty, so a command line without arguments
    // must still give a readable empty string.
    EXPECT_STREQ(ArgumentString(GetParam().commandLine), GetParam().arguments);
}

// A quote switches quoting on or off, and outside quotes a blank or control character ends the
// name. In QuotesInsideName the blanks around b are quoted, so the name runs on to c.exe and the
// result is "arg". Blanks before the first argument go; those between and after arguments stay, as
// in the trailing blanks of QuotedPathWithBlanks.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ArgumentStringCases,
    ::testing::Values(
        ArgumentCase{"Empty", L"", L""}, ArgumentCase{"NameOnly", L"Hatchway.exe", L""},
        ArgumentCase{"TrailingBlanksOnly", L"Hatchway.exe   ", L""},
        ArgumentCase{"QuotedPathWithBlanks", L"\"C:\\Program Files\\Hatch way.exe\"  /S  \"/D=C:\\a b\" x  ",
                     L"/S  \"/D=C:\\a b\" x  "},
        ArgumentCase{"QuotesInsideName", L"C:\\a\" b \"c.exe arg", L"arg"},
        ArgumentCase{"TabAndControlCharactersEndTheNameAndAreSkipped", L"Hatchway.exe\t\x01\x1f arg\t",
                     L"arg\t"},
        ArgumentCase{"UnclosedQuoteSwallowsEverything", L"\"C:\\a b.exe arg", L""},
        ArgumentCase{"NonAsciiIsKept", L"h.exe \u00e9t\u00e9 \U0001F600", L"\u00e9t\u00e9 \U0001F600"}),
    [](const ::testing::TestParamInfo<ArgumentCase>& param) { return std::string(param.param.name); });

TEST(ExtractionErrorMessage, FormatsTheCodeAsSignedDecimalAfterALineFeed) {
    EXPECT_EQ(ExtractionErrorMessage(-2),
              L"There was a problem extracting the temporary file.\nError Code: -2");
}

// The folder of a payload path: everything before the payload name.
std::wstring FolderOf(const std::wstring& payloadPath) {
    // Cuts 9 characters and keeps the backslash: C:\t\x7Yz0ab\Setup.exe gives C:\t\x7Yz0ab\. The
    // path must end in Setup.exe, which is not checked here.
    return payloadPath.substr(0, payloadPath.size() - std::wstring(L"Setup.exe").size());
}

class PreloaderRun : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture for each test, so no recorded call or injected failure
    // carries over.
    FakeSystem system;
};

TEST_F(PreloaderRun, WritesThePayloadWholeFromTheResourceAndStartsItInItsFolder) {
    system.processes.payloadExitCode = 0;
    int heldAtStart = 0;
    // The hold has to be sampled inside the start callback: after the run the count is back at 0,
    // and a folder released too early would look the same.
    system.launcher.onStart = [&] { heldAtStart = system.held.count; };
    EXPECT_EQ(RunPreloader(system.platform(), L"/S \"/D=C:\\x y\"  z "), 0);

    ASSERT_EQ(system.launcher.starts.size(), 1u);
    const FakeLauncher::Start& start = system.launcher.starts[0];
    ASSERT_EQ(system.fs.files.size(), 1u);
    const std::wstring payloadPath = system.fs.files.begin()->first;
    EXPECT_EQ(system.fs.files.begin()->second, system.resources.payload);
    EXPECT_EQ(system.files.writes, 1);
    // Compares addresses, not contents: a copy of the payload would pass the content check above
    // but fail here.
    EXPECT_EQ(system.files.writeSource, system.resources.payload.data()) << "written straight from the resource";
    EXPECT_EQ(system.resources.payloadLookups, std::vector<unsigned>{110});
    EXPECT_EQ(system.held.fileCalls, std::vector<std::wstring>{L"Setup.exe"})
        << "created by name inside the held folder";
    EXPECT_FALSE(system.files.writtenAfterClose);

    EXPECT_EQ(start.application, payloadPath);
    EXPECT_EQ(start.commandLine, L"Setup.exe /S \"/D=C:\\x y\"  z ");
    EXPECT_EQ(start.directory, FolderOf(payloadPath));
    EXPECT_EQ(start.directory.back(), L'\\');
    // The created folder and the start folder are the same text here, both ending in a backslash,
    // because the fake's final path leads back to the composed one.
    EXPECT_EQ(system.folders.createdDirectories, std::vector<std::wstring>{start.directory});
    EXPECT_EQ(system.folders.securityMade, 1);
    EXPECT_TRUE(system.folders.securityPassedWasOurs) << "the folder gets the protected descriptor";

    EXPECT_EQ(heldAtStart, 1) << "the folder is held while the payload runs";
    EXPECT_EQ(system.held.count, 0) << "and released when the run ends";
    EXPECT_TRUE(system.processes.waited);
    // On Windows, reading the code of a process that still runs gives STILL_ACTIVE (259) in place
    // of its real result, so the wait has to come first.
    EXPECT_FALSE(system.processes.exitCodeReadBeforeWait);
    EXPECT_EQ(system.files.open, 0) << "the file is closed before the start";
    EXPECT_EQ(system.processes.open, 0) << "process handles are released";
    EXPECT_TRUE(system.errors.boxes.empty());
}

TEST_F(PreloaderRun, NoArgumentsGiveTheNameAndOneBlank) {
    RunPreloader(system.platform(), L"");
    ASSERT_EQ(system.launcher.starts.size(), 1u);
    EXPECT_EQ(system.launcher.starts[0].commandLine, L"Setup.exe ");
}

TEST_F(PreloaderRun, PayloadNameIsCutTo99Characters) {
    system.resources.payloadName = std::wstring(120, L'n');
    RunPreloader(system.platform(), L"a");
    ASSERT_EQ(system.launcher.starts.size(), 1u);
    // Of 120 characters 99 remain, and the blank and the argument follow the shortened name; the
    // limit applies to the name, not to the whole command line.
    EXPECT_EQ(system.launcher.starts[0].commandLine, std::wstring(99, L'n') + L" a");
}

// The folder's final path differs from the composed one when a link on the way to the temporary
// folder was followed, or the temporary path holds short (8.3) names. The payload is started by the
// final path: by then a link may point elsewhere, and the composed path may name another folder.
struct FinalPathCase {
    const char* name;
    const wchar_t* tempPath;
    const wchar_t* finalFolderOf; // the final path of the folder, before its 7-character name
    const wchar_t* startFolderOf; // the folder the payload is started in, before that name
};
void PrintTo(const FinalPathCase& c, std::ostream* os) {
    *os << c.name;
}

class StartByFinalPath : public ::testing::TestWithParam<FinalPathCase> {};

TEST_P(StartByFinalPath, PayloadIsStartedInTheFolderTheSystemReportsForTheHeldHandle) {
    const FinalPathCase& c = GetParam();
    FakeSystem system;
    system.temp.tempPath = c.tempPath;
    const std::wstring finalPrefix = c.finalFolderOf;
    // The real folder holds the same file as the composed path did when it was made.
    system.held.finalPathOf = [&](const std::wstring& created) {
        // The folder name is chosen during the run, so it is taken from the end of the created
        // path; that path has no trailing backslash here.
        const std::wstring name = created.substr(created.size() - kFolderNameLength);
        const std::wstring real = std::wstring(c.startFolderOf) + name;
        system.fs.files[real + L"\\Setup.exe"] = system.fs.files[created + L"\\Setup.exe"];
        return finalPrefix + name;
    };
    EXPECT_EQ(RunPreloader(system.platform(), L"/S"), 0);

    ASSERT_EQ(system.folders.createdDirectories.size(), 1u);
    const std::wstring& created = system.folders.createdDirectories[0];
    EXPECT_EQ(created.substr(0, system.temp.tempPath.size()), system.temp.tempPath);
    // Cut by position and length, because the recorded folder path does end in a backslash.
    const std::wstring name = created.substr(system.temp.tempPath.size(), kFolderNameLength);
    ASSERT_EQ(system.launcher.starts.size(), 1u);
    // The application and the working folder must both come from the final path; a mix of the two
    // paths could run the payload from one folder and start it in another.
    EXPECT_EQ(system.launcher.starts[0].application, c.startFolderOf + name + L"\\Setup.exe");
    EXPECT_EQ(system.launcher.starts[0].directory, c.startFolderOf + name + L"\\");
    EXPECT_EQ(system.launcher.starts[0].commandLine, L"Setup.exe /S");
}

INSTANTIATE_TEST_SUITE_P(
    TempPaths, StartByFinalPath,
    ::testing::Values(
        FinalPathCase{"Ordinary", L"C:\\Users\\a\\Temp\\", L"\\\\?\\C:\\Users\\a\\Temp\\", L"C:\\Users\\a\\Temp\\"},
        FinalPathCase{"ThroughALink", L"C:\\Users\\a\\link\\", L"\\\\?\\D:\\real1\\", L"D:\\real1\\"},
        FinalPathCase{"ShortNames", L"C:\\Users\\LONGUS~1\\AppData\\Local\\Temp\\",
                      L"\\\\?\\C:\\Users\\longusername\\AppData\\Local\\Temp\\",
                      L"C:\\Users\\longusername\\AppData\\Local\\Temp\\"},
        FinalPathCase{"OnAShare", L"T:\\", L"\\\\?\\UNC\\server\\share\\tmp\\", L"\\\\server\\share\\tmp\\"}),
    [](const ::testing::TestParamInfo<FinalPathCase>& param) { return std::string(param.param.name); });

struct StartFolderCase {
    const char* name;
    // Strings rather than pointers, because some cases are built by DriveFolder and a pointer into
    // its temporary result would dangle.
    std::wstring finalPath;
    std::wstring startFolder;
};
void PrintTo(const StartFolderCase& c, std::ostream* os) {
    *os << c.name;
}

class StartFolderPaths : public ::testing::TestWithParam<StartFolderCase> {};

TEST_P(StartFolderPaths, TakeTheOrdinaryFormWhenThePayloadPathFits) {
    EXPECT_EQ(StartFolderPath(GetParam().finalPath, L"Setup.exe"), GetParam().startFolder);
}

// A folder path of `length` characters in drive-letter form.
std::wstring DriveFolder(std::size_t length) {
    // The drive part takes 3 characters, so 250 gives 247 letters. The length must be at least 3,
    // or the unsigned subtraction wraps around.
    return L"C:\\" + std::wstring(length - 3, L'f');
}

INSTANTIATE_TEST_SUITE_P(
    FinalPaths, StartFolderPaths,
    ::testing::Values(
        StartFolderCase{"DriveLetter", L"\\\\?\\C:\\Users\\a\\Temp\\x7Yz0ab", L"C:\\Users\\a\\Temp\\x7Yz0ab"},
        StartFolderCase{"LowerCaseDrive", L"\\\\?\\z:\\tmp\\x7Yz0ab", L"z:\\tmp\\x7Yz0ab"},
        StartFolderCase{"Unc", L"\\\\?\\UNC\\server\\share\\x7Yz0ab", L"\\\\server\\share\\x7Yz0ab"},
        // 250 + 1 + 9 = 260 characters of payload path: fits.
        StartFolderCase{"PayloadPathOf260", L"\\\\?\\" + DriveFolder(250), DriveFolder(250)},
        // 261 would not: the final path stays in its long form.
        StartFolderCase{"PayloadPathOf261", L"\\\\?\\" + DriveFolder(251), L"\\\\?\\" + DriveFolder(251)},
        StartFolderCase{"UncTooLong", L"\\\\?\\UNC\\s\\" + std::wstring(250, L'u'),
                        L"\\\\?\\UNC\\s\\" + std::wstring(250, L'u')},
        // Forms that have no drive-letter equivalent, or none to strip, stay as they are.
        StartFolderCase{"VolumeGuid", L"\\\\?\\Volume{0b1c2d3e}\\x7Yz0ab", L"\\\\?\\Volume{0b1c2d3e}\\x7Yz0ab"},
        StartFolderCase{"AlreadyOrdinary", L"C:\\t\\x7Yz0ab", L"C:\\t\\x7Yz0ab"},
        StartFolderCase{"PrefixOnly", L"\\\\?\\C:", L"\\\\?\\C:"},
        StartFolderCase{"Empty", L"", L""}),
    [](const ::testing::TestParamInfo<StartFolderCase>& param) { return std::string(param.param.name); });

class PayloadExitCodes : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(PayloadExitCodes, PassThroughUnaltered) {
    FakeSystem system;
    system.processes.payloadExitCode = GetParam();
    // RunPreloader returns a signed int, so codes from 0x80000000 up come back negative and are
    // cast back to compare. 0xFFFFFFFF comes back as -1, the value a failed run also returns, so
    // the exit code alone does not tell the two apart.
    EXPECT_EQ(static_cast<std::uint32_t>(RunPreloader(system.platform(), L"a")), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Codes, PayloadExitCodes,
                         ::testing::Values(0u, 1u, 3010u, 0xC0000005u, 0x7FFFFFFFu, 0x80000000u,
                                           0xFFFFFFFFu));

// A failure injected into the platform, and what the run must then look like.
struct FailureCase {
    const char* name;
    // Called on a new FakeSystem before the run starts.
    std::function<void(FakeSystem&)> arrange;
    // A failed path step or an exception shows a box; a failed extraction or start is silent.
    const wchar_t* boxText; // null: no box
    // Tells how far the run got: false means that it ended without making a folder.
    bool folderCreated;
};
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class RunFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RunFailures, EndWithMinusOneAndStartNothing) {
    const FailureCase& c = GetParam();
    FakeSystem system;
    c.arrange(system);

    // On a thread of its own, so that the random device is asked for a seed.
    int code = 0;
    // An exception that left RunPreloader would end the whole test program from this thread, so
    // the cases that throw also show that it is caught inside. The join makes the code and the
    // fakes' records ready to read.
    std::thread run([&] { code = RunPreloader(system.platform(), L"/S"); });
    run.join();
    EXPECT_EQ(code, -1);

    // The list has to be empty even for PayloadCannotStart, so a start that fails does not count
    // as one. The loop names whatever was started by mistake.
    for (const FakeLauncher::Start& start : system.launcher.starts) {
        ADD_FAILURE() << "started " << ::testing::PrintToString(start.application);
    }
    if (c.boxText == nullptr) {
        EXPECT_TRUE(system.errors.boxes.empty());
    } else {
        ASSERT_EQ(system.errors.boxes.size(), 1u) << "exactly one box";
        EXPECT_EQ(system.errors.boxes[0].text, c.boxText);
        EXPECT_EQ(system.errors.boxes[0].caption, L"Error Extracting");
        // Some runs end before the payload is looked up, and then there is no order to check. A
        // box does not itself rule out extraction: the permissive-platform case expects both a box
        // and a created folder.
        if (!system.resources.payloadLookups.empty()) {
            EXPECT_EQ(system.boxesBeforeExtraction, 1u) << "the box comes before the extraction";
        }
    }
    EXPECT_EQ(!system.folders.createdDirectories.empty(), c.folderCreated);
    // Whatever step failed, the file and the hold on the folder must have been released by the
    // time the run returns.
    EXPECT_EQ(system.files.open, 0);
    EXPECT_EQ(system.held.count, 0);
}

// Written out in full rather than built with ExtractionErrorMessage, so that a mistake in that
// function cannot hide in the expected text.
const wchar_t kBoxMinus1[] = L"There was a problem extracting the temporary file.\nError Code: -1";
const wchar_t kBoxMinus2[] = L"There was a problem extracting the temporary file.\nError Code: -2";
const wchar_t kBoxMinus3[] = L"There was a problem extracting the temporary file.\nError Code: -3";

// Builds a path of exactly this length, closing backslash included: for 260 it is 3 characters,
// 256 letters and 1 backslash. The length must be at least 4.
std::wstring LongTempPath(std::size_t length) {
    std::wstring path = L"C:\\";
    path.append(length - path.size() - 1, L'l');
    return path + L'\\';
}

// The flags show the order of the steps. A missing resource or a failed descriptor leaves no
// folder, so both come before its creation; writing, closing, the final path and the start come
// after. The payload name is loaded before the folder too, since an exception there leaves none,
// yet an empty name stops the run only once the folder is made.
INSTANTIATE_TEST_SUITE_P(
    Failures, RunFailures,
    ::testing::Values(
        FailureCase{"TempPathDoesNotFit", [](FakeSystem& s) { s.temp.tempPath = LongTempPath(260); }, kBoxMinus1,
                    false},
        FailureCase{"TempPathQueryReportsZero", [](FakeSystem& s) { s.temp.tempQueryFails = true; }, kBoxMinus1,
                    false},
        FailureCase{"CandidateTooLong", [](FakeSystem& s) { s.temp.tempPath = LongTempPath(254); }, kBoxMinus2,
                    false},
        // Even where the platform takes the over-long path, a reported failure starts nothing.
        FailureCase{"PayloadPathTooLongOnAPermissivePlatform",
                    [](FakeSystem& s) {
                        // 244 characters and a 7-character name make a 251-character folder, and
                        // \Setup.exe brings the payload path to 261, one too many. The folder
                        // itself can be made here, but the run must still end with -1.
                        s.temp.tempPath = LongTempPath(244);
                        s.folders.acceptLongPaths = true;
                    },
                    kBoxMinus3, true},
        FailureCase{"PayloadPathTooLong", [](FakeSystem& s) { s.temp.tempPath = LongTempPath(244); }, kBoxMinus3,
                    false},
        FailureCase{"ResourceMissing", [](FakeSystem& s) { s.resources.payloadMissing = true; }, nullptr, false},
        FailureCase{"SecurityDescriptorFails", [](FakeSystem& s) { s.folders.securityFails = true; }, nullptr,
                    false},
        // Another process made the folder between the existence check and the creation.
        FailureCase{"FolderAppearedMeanwhile", [](FakeSystem& s) { s.temp.candidateAppearsAfterCheck = true; },
                    nullptr, false},
        FailureCase{"HundredCandidatesExist", [](FakeSystem& s) { s.temp.existingCandidates = 100; }, nullptr,
                    false},
        FailureCase{"FileCreationFails", [](FakeSystem& s) { s.held.fileCreateFails = true; }, nullptr, true},
        FailureCase{"WriteFails", [](FakeSystem& s) { s.files.writeMode = FakeFile::WriteMode::Fails; },
                    nullptr, true},
        FailureCase{"ShortWrite", [](FakeSystem& s) { s.files.writeMode = FakeFile::WriteMode::Short; },
                    nullptr, true},
        // The system accepted every byte but reports a failure when the file is closed.
        FailureCase{"CloseFails", [](FakeSystem& s) { s.files.closeFails = true; }, nullptr, true},
        FailureCase{"FinalPathUnavailable",
                    [](FakeSystem& s) { s.held.finalPathOf = [](const std::wstring&) { return std::wstring(); }; },
                    nullptr, true},
        FailureCase{"PayloadCannotStart", [](FakeSystem& s) { s.launcher.startFails = true; }, nullptr, true},
        FailureCase{"StringMissing", [](FakeSystem& s) { s.resources.payloadName.clear(); }, nullptr, true},
        FailureCase{"RandomDeviceFails", [](FakeSystem& s) { s.random.randomDeviceThrows = true; }, kBoxMinus1,
                    false},
        FailureCase{"AllocationFails", [](FakeSystem& s) { s.resources.loadStringThrows = true; }, kBoxMinus1, false},
        // A box that itself fails is not shown a second time.
        FailureCase{"BoxFails",
                    [](FakeSystem& s) {
                        // 254 + 7 = 261 characters fail with -2, which brings up the box that then
                        // throws. Other exceptions lead to a box with -1, so a second entry in the
                        // list would mean that the box's own failure was reported the same way.
                        s.temp.tempPath = LongTempPath(254);
                        s.errors.messageBoxThrows = true;
                    },
                    kBoxMinus2, false}),
    [](const ::testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.name); });

} // namespace
} // namespace hatchway
