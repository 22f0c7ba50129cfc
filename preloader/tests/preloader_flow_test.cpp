#include "preloader_flow.h"

#include "fake_platform.h"
#include "temp_payload_path.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace hatchway {
namespace {

using testing::FakePlatform;

struct ArgumentCase {
    const char* name;
    const wchar_t* commandLine;
    const wchar_t* arguments;
};
void PrintTo(const ArgumentCase& c, std::ostream* os) {
    *os << c.name;
}

class ArgumentStringCases : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentStringCases, CutsTheProgramNameOnly) {
    EXPECT_STREQ(ArgumentString(GetParam().commandLine), GetParam().arguments);
}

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
    return payloadPath.substr(0, payloadPath.size() - std::wstring(L"Setup.exe").size());
}

class PreloaderRun : public ::testing::Test {
protected:
    FakePlatform platform;
};

TEST_F(PreloaderRun, WritesThePayloadWholeFromTheResourceAndStartsItInItsFolder) {
    platform.payloadExitCode = 0;
    EXPECT_EQ(RunPreloader(platform, L"/S \"/D=C:\\x y\"  z "), 0);

    ASSERT_EQ(platform.starts.size(), 1u);
    const FakePlatform::Start& start = platform.starts[0];
    ASSERT_EQ(platform.files.size(), 1u);
    const std::wstring payloadPath = platform.files.begin()->first;
    EXPECT_EQ(platform.files.begin()->second, platform.payload);
    EXPECT_EQ(platform.writes, 1);
    EXPECT_EQ(platform.writeSource, platform.payload.data()) << "written straight from the resource";
    EXPECT_EQ(platform.payloadLookups, std::vector<unsigned>{110});

    EXPECT_EQ(start.application, payloadPath);
    EXPECT_EQ(start.commandLine, L"Setup.exe /S \"/D=C:\\x y\"  z ");
    EXPECT_EQ(start.directory, FolderOf(payloadPath));
    EXPECT_EQ(start.directory.back(), L'\\');
    EXPECT_EQ(platform.createdDirectories, std::vector<std::wstring>{start.directory});
    EXPECT_EQ(platform.securityMade, 1);
    EXPECT_TRUE(platform.securityPassedWasOurs) << "the folder gets the protected descriptor";

    EXPECT_TRUE(platform.waited);
    EXPECT_FALSE(platform.exitCodeReadBeforeWait);
    EXPECT_EQ(platform.openFiles, 0) << "the file is closed before the start";
    EXPECT_EQ(platform.openProcesses, 0) << "process handles are released";
    EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(PreloaderRun, NoArgumentsGiveTheNameAndOneBlank) {
    RunPreloader(platform, L"");
    ASSERT_EQ(platform.starts.size(), 1u);
    EXPECT_EQ(platform.starts[0].commandLine, L"Setup.exe ");
}

TEST_F(PreloaderRun, PayloadNameIsCutTo99Characters) {
    platform.payloadName = std::wstring(120, L'n');
    RunPreloader(platform, L"a");
    ASSERT_EQ(platform.starts.size(), 1u);
    EXPECT_EQ(platform.starts[0].commandLine, std::wstring(99, L'n') + L" a");
}

class PayloadExitCodes : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(PayloadExitCodes, PassThroughUnaltered) {
    FakePlatform platform;
    platform.payloadExitCode = GetParam();
    EXPECT_EQ(static_cast<std::uint32_t>(RunPreloader(platform, L"a")), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Codes, PayloadExitCodes,
                         ::testing::Values(0u, 1u, 3010u, 0xC0000005u, 0x7FFFFFFFu, 0x80000000u,
                                           0xFFFFFFFFu));

// A failure injected into the platform, and what the run must then look like.
struct FailureCase {
    const char* name;
    std::function<void(FakePlatform&)> arrange;
    const wchar_t* boxText; // null: no box
    bool folderCreated;
};
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class RunFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RunFailures, EndWithMinusOneAndStartNothing) {
    const FailureCase& c = GetParam();
    FakePlatform platform;
    c.arrange(platform);

    // On a thread of its own, so that the random device is asked for a seed.
    int code = 0;
    std::thread run([&] { code = RunPreloader(platform, L"/S"); });
    run.join();
    EXPECT_EQ(code, -1);

    for (const FakePlatform::Start& start : platform.starts) {
        ADD_FAILURE() << "started " << ::testing::PrintToString(start.application);
    }
    if (c.boxText == nullptr) {
        EXPECT_TRUE(platform.boxes.empty());
    } else {
        ASSERT_EQ(platform.boxes.size(), 1u) << "exactly one box";
        EXPECT_EQ(platform.boxes[0].text, c.boxText);
        EXPECT_EQ(platform.boxes[0].caption, L"Error Extracting");
        if (!platform.payloadLookups.empty()) {
            EXPECT_EQ(platform.boxesBeforeExtraction, 1u) << "the box comes before the extraction";
        }
    }
    EXPECT_EQ(!platform.createdDirectories.empty(), c.folderCreated);
    EXPECT_EQ(platform.openFiles, 0);
}

const wchar_t kBoxMinus1[] = L"There was a problem extracting the temporary file.\nError Code: -1";
const wchar_t kBoxMinus2[] = L"There was a problem extracting the temporary file.\nError Code: -2";
const wchar_t kBoxMinus3[] = L"There was a problem extracting the temporary file.\nError Code: -3";

std::wstring LongTempPath(std::size_t length) {
    std::wstring path = L"C:\\";
    path.append(length - path.size() - 1, L'l');
    return path + L'\\';
}

INSTANTIATE_TEST_SUITE_P(
    Failures, RunFailures,
    ::testing::Values(
        FailureCase{"TempPathDoesNotFit", [](FakePlatform& p) { p.tempPath = LongTempPath(260); }, kBoxMinus1,
                    false},
        FailureCase{"TempPathQueryReportsZero", [](FakePlatform& p) { p.tempQueryFails = true; }, kBoxMinus1,
                    false},
        FailureCase{"CandidateTooLong", [](FakePlatform& p) { p.tempPath = LongTempPath(254); }, kBoxMinus2,
                    false},
        // Even where the platform takes the over-long path, a reported failure starts nothing.
        FailureCase{"PayloadPathTooLongOnAPermissivePlatform",
                    [](FakePlatform& p) {
                        p.tempPath = LongTempPath(244);
                        p.acceptLongPaths = true;
                    },
                    kBoxMinus3, true},
        FailureCase{"PayloadPathTooLong", [](FakePlatform& p) { p.tempPath = LongTempPath(244); }, kBoxMinus3,
                    false},
        FailureCase{"ResourceMissing", [](FakePlatform& p) { p.payloadMissing = true; }, nullptr, false},
        FailureCase{"SecurityDescriptorFails", [](FakePlatform& p) { p.securityFails = true; }, nullptr,
                    false},
        // Another process made the folder between the existence check and the creation.
        FailureCase{"FolderAppearedMeanwhile", [](FakePlatform& p) { p.candidateAppearsAfterCheck = true; },
                    nullptr, false},
        FailureCase{"HundredCandidatesExist", [](FakePlatform& p) { p.existingCandidates = 100; }, nullptr,
                    false},
        FailureCase{"FileCreationFails", [](FakePlatform& p) { p.fileCreateFails = true; }, nullptr, true},
        FailureCase{"WriteFails", [](FakePlatform& p) { p.writeMode = FakePlatform::WriteMode::Fails; },
                    nullptr, true},
        FailureCase{"ShortWrite", [](FakePlatform& p) { p.writeMode = FakePlatform::WriteMode::Short; },
                    nullptr, true},
        FailureCase{"PayloadCannotStart", [](FakePlatform& p) { p.startFails = true; }, nullptr, true},
        FailureCase{"StringMissing", [](FakePlatform& p) { p.payloadName.clear(); }, nullptr, true},
        FailureCase{"RandomDeviceFails", [](FakePlatform& p) { p.randomDeviceThrows = true; }, kBoxMinus1,
                    false},
        FailureCase{"AllocationFails", [](FakePlatform& p) { p.loadStringThrows = true; }, kBoxMinus1, false},
        // A box that itself fails is not shown a second time.
        FailureCase{"BoxFails",
                    [](FakePlatform& p) {
                        p.tempPath = LongTempPath(254);
                        p.messageBoxThrows = true;
                    },
                    kBoxMinus2, false}),
    [](const ::testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.name); });

} // namespace
} // namespace hatchway
