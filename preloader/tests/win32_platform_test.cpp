/*
 * Runs the Win32 classes against the real system: the test program's own resources, the temporary
 * folder, security descriptors, folders, files and child processes. The folder tests share one
 * path: MakeFolderSecurity supplies a descriptor, MakeFolder creates the folder with it and
 * returns an object that keeps the folder held, and CreateNewFile puts files inside through that
 * object. Destroying the object releases the folder, so the scope of these objects is part of what
 * is tested. The start test runs RecordPayload.exe, steers it by environment variables and reads
 * back the record it wrote.
 */
#include "win32_platform.h"

#include "preloader_flow.h"
#include "windows_test_support.h"

#include <gtest/gtest.h>

#include <aclapi.h>

#include <vector>

namespace hatchway {
namespace {

using testing::ReadFileBytes;
using testing::ScratchFolder;

class Win32PlatformTest : public ::testing::Test {
protected:
    // Declared first so that it is removed last. Each test lets go of the folders it made before.
    ScratchFolder scratch{L"win32"};
    Win32TempDirectory temp;
    Win32RandomSource random;
    // The module of the running test program, so resources 110 and 111 have to be linked into it
    // and 4711 must stay unused.
    Win32Resources resources{GetModuleHandleW(nullptr)};
    Win32FolderMaker folders;
    Win32Launcher launcher;
};

TEST_F(Win32PlatformTest, PayloadComesFromTheOwnImageAndMissingOnesAreNull) {
    const PayloadBytes payload = resources.LoadPayload(110);
    ASSERT_NE(payload.data, nullptr);
    // Compared over the reported size, so padding or a terminating zero counted in it would fail
    // the test.
    EXPECT_EQ(std::string(static_cast<const char*>(payload.data), payload.size), "Hatchway test payload");

    EXPECT_EQ(resources.LoadPayload(4711).data, nullptr);
}

TEST_F(Win32PlatformTest, StringIsCutToTheBufferAndMissingOnesAreEmpty) {
    EXPECT_EQ(resources.LoadStringResource(111, 100), L"Setup.exe");
    // The size counts the terminating zero: a buffer of 4 holds three characters of "Setup.exe".
    EXPECT_EQ(resources.LoadStringResource(111, 4), L"Set");
    EXPECT_EQ(resources.LoadStringResource(4711, 100), L"");
}

TEST_F(Win32PlatformTest, TempPathReportsTheNeededSizeWhenTheBufferIsShort) {
    wchar_t buffer[260] = {};
    const std::uint32_t length = temp.QueryTempPath(260, buffer);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, 260u);
    EXPECT_EQ(buffer[length - 1], L'\\');
    wchar_t small[2] = {};
    // On success the length leaves out the terminating zero, but the size asked for includes it,
    // hence one more. Callers tell the cases apart by comparing the result with the buffer size.
    EXPECT_EQ(temp.QueryTempPath(2, small), length + 1);
}

// A device that replays a fixed sequence (as some C++ runtimes' fallback does) would give every run
// the same folder names.
TEST_F(Win32PlatformTest, RandomDeviceGivesFreshValues) {
    EXPECT_NE(random.RandomDeviceValue(), random.RandomDeviceValue());
}

TEST_F(Win32PlatformTest, PathExistsForFoldersAndFilesOnly) {
    // The last character, a backslash, is cut off because the path step looks up its candidates
    // without one.
    EXPECT_TRUE(temp.PathExists(scratch.path().substr(0, scratch.path().size() - 1)));
    EXPECT_FALSE(temp.PathExists(scratch.path() + L"absent"));
    auto security = folders.MakeFolderSecurity();
    ASSERT_TRUE(security);
    auto folder = folders.MakeFolder(scratch.path() + L"d\\", *security);
    ASSERT_TRUE(folder);
    // The returned file object is dropped at once; the lookup below shows that the file was
    // created and stays.
    folder->CreateNewFile(L"f");
    EXPECT_TRUE(temp.PathExists(scratch.path() + L"d\\f"));
}

// The descriptor itself: protected DACL, exactly SYSTEM and Administrators with full file access,
// inherited by files and folders inside.
TEST_F(Win32PlatformTest, FolderSecurityGrantsSystemAndAdministratorsOnly) {
    auto security = folders.MakeFolderSecurity();
    ASSERT_TRUE(security);
    PSECURITY_DESCRIPTOR descriptor = security->Descriptor();
    ASSERT_TRUE(IsValidSecurityDescriptor(descriptor));

    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PRESENT);
    // Without this flag, a folder created with the descriptor could also take over inheritable
    // entries from its parent, such as one for the user who owns the temporary folder.
    EXPECT_TRUE(control & SE_DACL_PROTECTED);

    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    // `dacl` points into the descriptor, so it is valid only while `security` lives and is not
    // freed here.
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    ASSERT_TRUE(present);
    ASSERT_NE(dacl, nullptr) << "a null DACL would grant everyone everything";
    ACL_SIZE_INFORMATION info = {};
    ASSERT_TRUE(GetAclInformation(dacl, &info, sizeof info, AclSizeInformation));
    ASSERT_EQ(info.AceCount, 2u);

    // In the order of the entries: the loop compares entry i with element i, so swapping them in
    // the descriptor fails the test.
    std::vector<WELL_KNOWN_SID_TYPE> expected = {WinLocalSystemSid, WinBuiltinAdministratorsSid};
    for (DWORD i = 0; i < info.AceCount; ++i) {
        void* raw = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &raw));
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
        EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        // Compared as a whole: an added INHERIT_ONLY_ACE would keep the entry from applying to the
        // folder itself.
        EXPECT_EQ(ace->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
        EXPECT_EQ(ace->Mask, static_cast<DWORD>(FILE_ALL_ACCESS));
        // SidStart is only the first part of the SID, which runs on past the struct, so its
        // address is the address of the SID.
        EXPECT_TRUE(IsWellKnownSid(reinterpret_cast<PSID>(&ace->SidStart), expected[i])) << "ACE " << i;
    }
}

TEST_F(Win32PlatformTest, MakeFolderCreatesOneNewFolderOnly) {
    auto security = folders.MakeFolderSecurity();
    ASSERT_TRUE(security);
    const std::wstring path = scratch.path() + L"abc1234\\";
    const auto folder = folders.MakeFolder(path, *security);
    EXPECT_TRUE(folder);
    EXPECT_FALSE(folders.MakeFolder(path, *security)) << "an existing folder is a failure";
    // Only the last level is created; a missing parent is not made on the way.
    EXPECT_FALSE(folders.MakeFolder(scratch.path() + L"missing\\child\\", *security));
    EXPECT_FALSE(folders.MakeFolder(L"", *security));
    // Beyond CreateDirectoryW's limit of MAX_PATH - 12 characters.
    const std::wstring longName(248 - scratch.path().size() + 1, L'x');
    // Without the closing backslash this path has 249 characters and the one below 248, whatever
    // the scratch folder's length: with 40 characters there, the name has 209 and then 208.
    EXPECT_FALSE(folders.MakeFolder(scratch.path() + longName + L"\\", *security));
    EXPECT_TRUE(folders.MakeFolder(scratch.path() + longName.substr(1) + L"\\", *security));
}

// The user owns the temporary folder, so without the held handle they could rename the new folder
// away and put a folder of their own in its place between the write and the start.
TEST_F(Win32PlatformTest, MadeFolderCannotBeRenamedOrRemovedUntilItIsReleased) {
    auto security = folders.MakeFolderSecurity();
    ASSERT_TRUE(security);
    const std::wstring folder = scratch.path() + L"held123";
    const std::wstring moved = scratch.path() + L"moved";
    {
        // Lives until the end of this block, which is what makes the same rename fail inside it
        // and succeed after it.
        const auto held = folders.MakeFolder(folder + L"\\", *security);
        ASSERT_TRUE(held);
        EXPECT_FALSE(MoveFileW(folder.c_str(), moved.c_str()));
        // The code tells the reason: a refusal by the folder's permissions would be
        // ERROR_ACCESS_DENIED, while this one comes from the open handle. It has to be read before
        // another system call can replace it.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        // Tried while the folder is still empty, so that its contents cannot be the reason for the
        // refusal.
        EXPECT_FALSE(RemoveDirectoryW(folder.c_str()));
        // The payload can still be written into it.
        EXPECT_TRUE(held->CreateNewFile(L"Setup.exe"));
        EXPECT_TRUE(temp.PathExists(folder + L"\\Setup.exe"));
    }
    EXPECT_TRUE(MoveFileW(folder.c_str(), moved.c_str())) << "the folder is released with its owner";
}

// Compares without regard to case, as Windows does for file names, and independently of the
// locale. The spelling the system returns may differ in case from the one the test put together.
bool SameFileName(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

// The path the payload is started by comes from the held folder itself: short (8.3) names on the
// way come back in their long form, and the ordinary form names the same folder.
TEST_F(Win32PlatformTest, FinalPathIsTheLongPathOfTheHeldFolder) {
    // Longer than eight characters and with spaces, so it cannot be its own 8.3 name.
    const std::wstring parent = scratch.path() + L"temporary files of a user";
    ASSERT_TRUE(CreateDirectoryW(parent.c_str(), nullptr));
    wchar_t shortParent[MAX_PATH] = {};
    const DWORD shortLength = GetShortPathNameW(parent.c_str(), shortParent, MAX_PATH);
    ASSERT_GT(shortLength, 0u);
    // On a volume that makes no short names, the call gives back the long path, and the test could
    // not show any conversion.
    ASSERT_LT(shortLength, parent.size()) << "no short name to test with";

    auto security = folders.MakeFolderSecurity();
    ASSERT_TRUE(security);
    // Created by way of the short name, so a FinalPath that merely repeated its input would fail
    // below.
    const auto folder = folders.MakeFolder(std::wstring(shortParent) + L"\\x7Yz0ab\\", *security);
    ASSERT_TRUE(folder);
    const std::wstring finalPath = folder->FinalPath();
    EXPECT_TRUE(SameFileName(finalPath, L"\\\\?\\" + parent + L"\\x7Yz0ab")) << finalPath;

    const std::wstring start = StartFolderPath(finalPath, L"Setup.exe");
    EXPECT_TRUE(SameFileName(start, parent + L"\\x7Yz0ab")) << start;
    ASSERT_TRUE(folder->CreateNewFile(L"Setup.exe"));
    // The file was created through the held folder and is found here by the ordinary path, so both
    // lead to the same place.
    EXPECT_NE(GetFileAttributesW((start + L"\\Setup.exe").c_str()), INVALID_FILE_ATTRIBUTES);
}

// Reads the folder's and the payload file's DACL back from the file system. Wine does not keep the
// descriptor a folder is created with (it returns one derived from the Unix permissions), so there
// only the descriptor built above can be checked.
TEST_F(Win32PlatformTest, CreatedFolderAndItsFileCarryTheProtectedDacl) {
    if (testing::RunningUnderWine()) {
        GTEST_SKIP() << "Wine does not store security descriptors of folders";
    }
    auto security = folders.MakeFolderSecurity();
    ASSERT_TRUE(security);
    const std::wstring folder = scratch.path() + L"protect\\";
    const auto held = folders.MakeFolder(folder, *security);
    ASSERT_TRUE(held);
    ASSERT_TRUE(held->CreateNewFile(L"Setup.exe"));

    // The folder has its entries from the descriptor, the file gets its own by inheritance. Their
    // flags therefore differ, and only the count and the SIDs are compared for both.
    for (const std::wstring& path : {folder, folder + L"Setup.exe"}) {
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        // `dacl` points into the block returned as `descriptor`; that block alone is freed, after
        // the last use of the entries.
        ASSERT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                        nullptr, &dacl, nullptr, &descriptor),
                  static_cast<DWORD>(ERROR_SUCCESS));
        ACL_SIZE_INFORMATION info = {};
        GetAclInformation(dacl, &info, sizeof info, AclSizeInformation);
        EXPECT_EQ(info.AceCount, 2u) << "nothing inherited from the temporary folder";
        for (DWORD i = 0; i < info.AceCount; ++i) {
            void* raw = nullptr;
            GetAce(dacl, i, &raw);
            auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
            const PSID sid = reinterpret_cast<PSID>(&ace->SidStart);
            // Either SID will do at either position, unlike in the test of the descriptor itself.
            EXPECT_TRUE(IsWellKnownSid(sid, WinLocalSystemSid) ||
                        IsWellKnownSid(sid, WinBuiltinAdministratorsSid));
        }
        // Only the folder is checked for this flag: the file lives on inherited entries, which a
        // protected DACL would shut out.
        if (path == folder) {
            SECURITY_DESCRIPTOR_CONTROL control = 0;
            DWORD revision = 0;
            GetSecurityDescriptorControl(descriptor, &control, &revision);
            EXPECT_TRUE(control & SE_DACL_PROTECTED);
        }
        LocalFree(descriptor);
    }
}

TEST_F(Win32PlatformTest, PayloadFileIsNewAndExclusiveWhileOpen) {
    auto security = folders.MakeFolderSecurity();
    ASSERT_TRUE(security);
    const auto folder = folders.MakeFolder(scratch.path() + L"f\\", *security);
    ASSERT_TRUE(folder);
    const std::wstring path = scratch.path() + L"f\\Setup.exe";
    {
        auto file = folder->CreateNewFile(L"Setup.exe");
        ASSERT_TRUE(file);
        std::uint32_t written = 0;
        ASSERT_TRUE(file->Write("0123456789", 10, written));
        EXPECT_EQ(written, 10u);
        // This side allows others to read and write, so the refusal can only come from the first
        // handle, which shares nothing.
        HANDLE other = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(other, INVALID_HANDLE_VALUE) << "no sharing while open";
        if (other != INVALID_HANDLE_VALUE) {
            CloseHandle(other);
        }
        EXPECT_TRUE(file->Close());
        EXPECT_FALSE(file->Close()) << "a file is closed once";
    }
    // Readable now that the file is closed, although the folder is still held.
    EXPECT_EQ(ReadFileBytes(path), "0123456789");
    EXPECT_EQ(folder->CreateNewFile(L"Setup.exe"), nullptr) << "an existing file is never reused";
    // The refused second creation must not have emptied the file either.
    EXPECT_EQ(ReadFileBytes(path), "0123456789");
    // Only a name directly inside the folder; the empty name would be the folder itself.
    EXPECT_EQ(folder->CreateNewFile(L"missing\\Setup.exe"), nullptr);
    EXPECT_EQ(folder->CreateNewFile(L""), nullptr);
}

TEST_F(Win32PlatformTest, StartedProgramGetsTheCommandLineAsItStandsAndItsFullExitCode) {
    const std::wstring record = scratch.path() + L"record.bin";
    // Set in the test's own environment, from which the started program gets its settings.
    SetEnvironmentVariableW(L"HATCHWAY_RECORD", record.c_str());
    SetEnvironmentVariableW(L"HATCHWAY_RECORD_EXIT", L"0xC0000005");
    // Double spaces, quotes and a closing space would show any splitting, quoting or trimming on
    // the way. CreateProcessW may write to its command line buffer, so the expected text is
    // spelled out again below.
    std::wstring commandLine = L"Setup.exe  a \"b  c\" ";
    const std::wstring folder = scratch.path();

    auto process = launcher.StartProcess(testing::OwnFolder() + L"RecordPayload.exe", commandLine, folder);
    ASSERT_TRUE(process);
    // Has to come before both checks: the exit code is final and the record complete only once the
    // program has ended.
    process->Wait();
    // Above the range of a signed 32-bit integer; the program returns it as a negative int, and
    // the same 32 bits must come back unsigned.
    EXPECT_EQ(process->ExitCode(), 0xC0000005u);

    const std::string bytes = ReadFileBytes(record);
    const std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    // The record is a row of fields, each ended by a zero, and the command line is the first.
    EXPECT_EQ(text.substr(0, text.find(L'\0')), L"Setup.exe  a \"b  c\" ");
    // Removed again because the environment belongs to the whole test process and would reach
    // programs started by later tests.
    SetEnvironmentVariableW(L"HATCHWAY_RECORD", nullptr);
    SetEnvironmentVariableW(L"HATCHWAY_RECORD_EXIT", nullptr);
}

TEST_F(Win32PlatformTest, StartFailsForMissingOrEmptyProgramPaths) {
    std::wstring commandLine = L"Setup.exe ";
    EXPECT_EQ(launcher.StartProcess(scratch.path() + L"Setup.exe", commandLine, scratch.path()), nullptr);
    // An empty path must not become a null program name, for which CreateProcessW would search for
    // the first word of the command line.
    EXPECT_EQ(launcher.StartProcess(L"", commandLine, scratch.path()), nullptr);
}

} // namespace
} // namespace hatchway
