/*
 * Checks how a payload path is put together from the temporary folder, a seven-character random
 * name and a file name, and what code and string the caller gets back. It goes from the inside
 * out: names drawn from a scripted or known engine, then the per-thread generator that is seeded
 * from the random source, then the whole path step with its length limits and repeated draws. The
 * fakes take their behaviour from plain fields and record the calls made to them. Cases that
 * depend on the first seeding run on a new thread, because a generator once seeded stays so for
 * its thread.
 */
#include "temp_payload_path.h"

#include "fake_platform.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

namespace hatchway {
namespace {

using testing::FakeFileSystem;
using testing::FakeRandomSource;
using testing::FakeTempDirectory;

// What the path step uses: the temporary folder over an in-memory file system, and the random source.
struct PathStep {
    FakeFileSystem fs;
    // Built from `fs`, so `fs` has to be declared before it.
    FakeTempDirectory temp{fs};
    FakeRandomSource random;

    int Make(const wchar_t* fileName, std::wstring& payloadPath) {
        return MakeTempPayloadPath(temp, random, fileName, payloadPath);
    }
};

// Runs `body` on a thread of its own, so that it sees a generator that has not been seeded yet.
template <class Body> void OnFreshThread(Body body) {
    std::thread thread(body);
    // Joining here keeps whatever the body captured by reference alive while it runs, and lets two
    // calls in a row never overlap.
    thread.join();
}

bool IsFolderName(const std::wstring& name) {
    if (name.size() != static_cast<std::size_t>(kFolderNameLength)) {
        return false;
    }
    for (wchar_t c : name) {
        // Plain ASCII ranges: a locale-aware test such as iswalnum could also accept letters
        // outside the 62 allowed ones.
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'))) {
            return false;
        }
    }
    return true;
}

// A 32-bit "engine" that replays fixed outputs.
struct ScriptedEngine {
    std::vector<std::uint32_t> outputs;
    std::size_t next = 0;
    // at() throws once the script is used up, so a draw that takes more outputs than planned fails
    // the test instead of reading past the end.
    std::uint32_t operator()() { return outputs.at(next++); }
};

TEST(FolderNameDraw, PublishedSeedGivesKnownName) {
    // 5489 is the default seed of std::mt19937. Its first output is 3499211612, and 3499211612 %
    // 62 = 60, which is 'Y', the first letter of the name.
    std::mt19937 engine(5489u);
    EXPECT_EQ(DrawFolderName(engine), L"YKYd0r1");
}

TEST(FolderNameDraw, TopFourOutputsAreSkippedAndTheRestTakenModulo62) {
    // 62 * 69273666 = 4294967292 is the largest multiple of 62 within 32 bits. Taking the four
    // values from there up as well would make '0' to '3' slightly more likely than the rest.
    ScriptedEngine engine{{4294967292u, 4294967293u, 4294967294u, 4294967295u, 4294967291u, 0u, 61u, 62u,
                           4294967295u, 123u, 9u, 10u}};
    // 4294967291 % 62 = 61 ('Z'), 62 % 62 = 0, 123 % 62 = 61, 9 = '9', 10 = 'a'.
    EXPECT_EQ(DrawFolderName(engine), L"Z0Z0Z9a");
    // All twelve outputs are used up: five skipped and seven turned into characters. A skipped
    // value costs one draw and does not restart the name.
    EXPECT_EQ(engine.next, engine.outputs.size());
}

TEST(FolderNameDraw, AlphabetIndicesMapToDigitsThenLowerThenUpperCase) {
    // Both ends of each range: 0 and 9, 10 and 35, 36 and 61. The last output, 62036, leaves 36
    // again and so gives 'A'.
    ScriptedEngine engine{{0u, 9u, 10u, 35u, 36u, 61u, 62u * 1000u + 36u}};
    EXPECT_EQ(DrawFolderName(engine), L"09azAZA");
}

TEST(RandomFolderName, SeedsOncePerThreadFromTheDeviceAndContinuesTheSequence) {
    OnFreshThread([] {
        FakeRandomSource random;
        random.seed = 5489;
        // Runs in step with the generator under test. Seeding anew on the second call would give
        // the first name again instead of `second`.
        std::mt19937 reference(5489u);
        const std::wstring first = DrawFolderName(reference);
        const std::wstring second = DrawFolderName(reference);

        EXPECT_EQ(RandomFolderName(random), L"YKYd0r1");
        EXPECT_EQ(first, L"YKYd0r1");
        EXPECT_EQ(RandomFolderName(random), second);
        EXPECT_EQ(random.randomDeviceCalls, 1);
    });
}

TEST(RandomFolderName, EachThreadSeedsItsOwnGenerator) {
    FakeRandomSource random; // its counter is only touched by one thread at a time
    OnFreshThread([&] { EXPECT_EQ(RandomFolderName(random), L"YKYd0r1"); });
    OnFreshThread([&] { EXPECT_EQ(RandomFolderName(random), L"YKYd0r1"); });
    // One device call for each thread. A generator shared by both would need only one, and the
    // second thread would get the next name of the sequence.
    EXPECT_EQ(random.randomDeviceCalls, 2);
}

TEST(RandomFolderName, FailingDeviceThrowsAndLeavesTheGeneratorToBeSeededLater) {
    OnFreshThread([] {
        FakeRandomSource random;
        random.randomDeviceThrows = true;
        EXPECT_ANY_THROW(RandomFolderName(random));
        random.randomDeviceThrows = false;
        EXPECT_EQ(RandomFolderName(random), L"YKYd0r1");
        // The failed call counts too: the throw must not leave the generator marked as seeded, or
        // the retry would never ask the device again.
        EXPECT_EQ(random.randomDeviceCalls, 2);
    });
}

// A temporary path of `length` characters that ends with a backslash.
std::wstring TempPathOfLength(std::size_t length) {
    std::wstring path = L"C:\\";
    // `length` must be at least 4, or the unsigned subtraction wraps. For 32 it is 3 characters of
    // drive, 28 of filling and the final backslash.
    path.append(length - path.size() - 1, L't');
    path += L'\\';
    return path;
}

struct LengthCase {
    const char* name;
    std::size_t tempLength;
    int expectedCode;
    std::size_t expectedPathLength; // 0: the caller's string stays as it was
};
// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const LengthCase& c, std::ostream* os) {
    *os << c.name;
}

class PayloadPathLimits : public ::testing::TestWithParam<LengthCase> {};

TEST_P(PayloadPathLimits, CodeAndCallerStringFollowTheLengths) {
    const LengthCase& c = GetParam();
    PathStep step;
    step.temp.tempPath = TempPathOfLength(c.tempLength);
    std::wstring path = L"untouched";

    EXPECT_EQ(step.Make(L"Setup.exe", path), c.expectedCode);

    if (c.expectedPathLength == 0) {
        EXPECT_EQ(path, L"untouched");
        return;
    }
    // Must stop the test on a mismatch, since substr below throws when its start lies past the end
    // of the string.
    ASSERT_EQ(path.size(), c.expectedPathLength);
    const std::size_t nameAt = step.temp.tempPath.size();
    EXPECT_EQ(path.substr(0, nameAt), step.temp.tempPath);
    EXPECT_TRUE(IsFolderName(path.substr(nameAt, kFolderNameLength))) << path.substr(nameAt);
    EXPECT_EQ(path.substr(nameAt + kFolderNameLength), L"\\Setup.exe");
}

// The name adds 7 characters and "\Setup.exe" 10. The candidate may have up to 260, so 253 + 7
// passes and 254 + 7 does not; the payload path may have up to 260 as well, so 243 + 17 passes and
// 244 + 17 does not.
INSTANTIATE_TEST_SUITE_P(
    TempPath, PayloadPathLimits,
    ::testing::Values(LengthCase{"Short", 32, kPayloadPathOk, 32 + 7 + 10},
                      // Candidate of 250: the payload path has exactly 260 characters and passes.
                      LengthCase{"CandidateOf250", 243, kPayloadPathOk, 260},
                      // Candidate of 251: the 261-character payload path is reported and left in the string.
                      LengthCase{"CandidateOf251", 244, kPayloadPathTooLong, 261},
                      // Candidate of exactly 260 passes its own limit; the payload path then has 270.
                      LengthCase{"TempPathOf253", 253, kPayloadPathTooLong, 270},
                      LengthCase{"TempPathOf254", 254, kFolderPathTooLong, 0},
                      // The longest temporary path the 260-character buffer holds with its terminating zero.
                      LengthCase{"TempPathOf259", 259, kFolderPathTooLong, 0},
                      // From 260 characters on the query reports the size it needs (261 and more).
                      LengthCase{"TempPathOf260", 260, kTempPathDoesNotFit, 0},
                      LengthCase{"TempPathOf400", 400, kTempPathDoesNotFit, 0}),
    [](const ::testing::TestParamInfo<LengthCase>& param) { return std::string(param.param.name); });

TEST(MakeTempPayloadPath, QueryReportingZeroIsAFailureThatLeavesTheStringAlone) {
    PathStep step;
    step.temp.tempQueryFails = true;
    std::wstring path = L"untouched";
    EXPECT_EQ(step.Make(L"Setup.exe", path), kTempPathDoesNotFit);
    EXPECT_EQ(path, L"untouched");
    // The step ends before any candidate is looked up.
    EXPECT_TRUE(step.temp.existenceChecks.empty());
}

TEST(MakeTempPayloadPath, ChecksTheCandidateWithoutSeparatorOrTrailingBackslash) {
    PathStep step;
    std::wstring path;
    ASSERT_EQ(step.Make(L"Setup.exe", path), kPayloadPathOk);
    ASSERT_EQ(step.temp.existenceChecks.size(), 1u);
    const std::wstring& candidate = step.temp.existenceChecks[0];
    // The temporary path brings its own backslash, so the name follows it directly and only the
    // file name needs a separator.
    EXPECT_EQ(candidate.size(), step.temp.tempPath.size() + kFolderNameLength);
    EXPECT_EQ(path, candidate + L"\\Setup.exe");
    EXPECT_TRUE(step.fs.directories.empty()) << "choosing a path creates nothing";
    EXPECT_TRUE(step.fs.files.empty());
}

TEST(MakeTempPayloadPath, ExistingCandidateMakesItDrawAnotherName) {
    PathStep step;
    // The first lookup finds the name taken and the second finds it free, hence exactly two
    // checks.
    step.temp.existingCandidates = 1;
    std::wstring path;
    ASSERT_EQ(step.Make(L"Setup.exe", path), kPayloadPathOk);
    ASSERT_EQ(step.temp.existenceChecks.size(), 2u);
    EXPECT_NE(step.temp.existenceChecks[0], step.temp.existenceChecks[1]);
    // The new name replaces the old one after the temporary path; it is not added to the rejected
    // candidate.
    EXPECT_EQ(step.temp.existenceChecks[1].substr(0, step.temp.tempPath.size()), step.temp.tempPath);
    EXPECT_EQ(path, step.temp.existenceChecks[1] + L"\\Setup.exe");
}

TEST(MakeTempPayloadPath, AfterHundredExistingCandidatesTheLastOneIsUsedAllTheSame) {
    PathStep step;
    // More than the limit of 100 draws, so each lookup reports a clash and only the limit ends the
    // loop.
    step.temp.existingCandidates = 1000;
    std::wstring path;
    EXPECT_EQ(step.Make(L"Setup.exe", path), kPayloadPathOk);
    ASSERT_EQ(step.temp.existenceChecks.size(), 100u);
    for (const std::wstring& candidate : step.temp.existenceChecks) {
        ASSERT_EQ(candidate.size(), step.temp.tempPath.size() + kFolderNameLength) << "built afresh each time";
    }
    EXPECT_EQ(path, step.temp.existenceChecks.back() + L"\\Setup.exe");
}

} // namespace
} // namespace hatchway
