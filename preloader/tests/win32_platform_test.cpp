#include "win32_platform.h"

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
    // Declared first so that it is removed last, after the platform has let go of its folders.
    ScratchFolder scratch{L"win32"};
    Win32Platform platform{GetModuleHandleW(nullptr)};
};

TEST_F(Win32PlatformTest, PayloadComesFromTheOwnImageAndMissingOnesAreNull) {
    const PayloadBytes payload = platform.LoadPayload(110);
    ASSERT_NE(payload.data, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(payload.data), payload.size), "Hatchway test payload");

    EXPECT_EQ(platform.LoadPayload(4711).data, nullptr);
}

TEST_F(Win32PlatformTest, StringIsCutToTheBufferAndMissingOnesAreEmpty) {
    EXPECT_EQ(platform.LoadStringResource(111, 100), L"Setup.exe");
    EXPECT_EQ(platform.LoadStringResource(111, 4), L"Set");
    EXPECT_EQ(platform.LoadStringResource(4711, 100), L"");
}

TEST_F(Win32PlatformTest, TempPathReportsTheNeededSizeWhenTheBufferIsShort) {
    wchar_t buffer[260] = {};
    const std::uint32_t length = platform.QueryTempPath(260, buffer);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, 260u);
    EXPECT_EQ(buffer[length - 1], L'\\');
    wchar_t small[2] = {};
    EXPECT_EQ(platform.QueryTempPath(2, small), length + 1);
}

// A device that replays a fixed sequence (as some C++ runtimes' fallback does) would give every run
// the same folder names.
TEST_F(Win32PlatformTest, RandomDeviceGivesFreshValues) {
    EXPECT_NE(platform.RandomDeviceValue(), platform.RandomDeviceValue());
}

TEST_F(Win32PlatformTest, PathExistsForFoldersAndFilesOnly) {
    EXPECT_TRUE(platform.PathExists(scratch.path().substr(0, scratch.path().size() - 1)));
    EXPECT_FALSE(platform.PathExists(scratch.path() + L"absent"));
    auto security = platform.MakeFolderSecurity();
    ASSERT_TRUE(security);
    ASSERT_TRUE(platform.MakeDirectory(scratch.path() + L"d\\", *security));
    platform.CreatePayloadFile(scratch.path() + L"d\\f");
    EXPECT_TRUE(platform.PathExists(scratch.path() + L"d\\f"));
}

// The descriptor itself: protected DACL, exactly SYSTEM and Administrators with full file access,
// inherited by files and folders inside.
TEST_F(Win32PlatformTest, FolderSecurityGrantsSystemAndAdministratorsOnly) {
    auto security = Win32FolderSecurity::Create();
    ASSERT_TRUE(security);
    PSECURITY_DESCRIPTOR descriptor = security->descriptor();
    ASSERT_TRUE(IsValidSecurityDescriptor(descriptor));

    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PRESENT);
    EXPECT_TRUE(control & SE_DACL_PROTECTED);

    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    ASSERT_TRUE(present);
    ASSERT_NE(dacl, nullptr) << "a null DACL would grant everyone everything";
    ACL_SIZE_INFORMATION info = {};
    ASSERT_TRUE(GetAclInformation(dacl, &info, sizeof info, AclSizeInformation));
    ASSERT_EQ(info.AceCount, 2u);

    std::vector<WELL_KNOWN_SID_TYPE> expected = {WinLocalSystemSid, WinBuiltinAdministratorsSid};
    for (DWORD i = 0; i < info.AceCount; ++i) {
        void* raw = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &raw));
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
        EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(ace->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
        EXPECT_EQ(ace->Mask, static_cast<DWORD>(FILE_ALL_ACCESS));
        EXPECT_TRUE(IsWellKnownSid(reinterpret_cast<PSID>(&ace->SidStart), expected[i])) << "ACE " << i;
    }
}

TEST_F(Win32PlatformTest, MakeDirectoryCreatesOneNewFolderOnly) {
    auto security = platform.MakeFolderSecurity();
    ASSERT_TRUE(security);
    const std::wstring folder = scratch.path() + L"abc1234\\";
    EXPECT_TRUE(platform.MakeDirectory(folder, *security));
    EXPECT_FALSE(platform.MakeDirectory(folder, *security)) << "an existing folder is a failure";
    EXPECT_FALSE(platform.MakeDirectory(scratch.path() + L"missing\\child\\", *security));
    EXPECT_FALSE(platform.MakeDirectory(L"", *security));
    // Beyond CreateDirectoryW's limit of MAX_PATH - 12 characters.
    const std::wstring longName(248 - scratch.path().size() + 1, L'x');
    EXPECT_FALSE(platform.MakeDirectory(scratch.path() + longName + L"\\", *security));
    EXPECT_TRUE(platform.MakeDirectory(scratch.path() + longName.substr(1) + L"\\", *security));
}

// The user owns the temporary folder, so without the held handle they could rename the new folder
// away and put a folder of their own in its place between the write and the start.
TEST_F(Win32PlatformTest, MadeFolderCannotBeRenamedOrRemovedUntilThePlatformEnds) {
    auto security = platform.MakeFolderSecurity();
    ASSERT_TRUE(security);
    const std::wstring folder = scratch.path() + L"held123";
    const std::wstring moved = scratch.path() + L"moved";
    {
        Win32Platform run(GetModuleHandleW(nullptr));
        ASSERT_TRUE(run.MakeDirectory(folder + L"\\", *security));
        EXPECT_FALSE(MoveFileW(folder.c_str(), moved.c_str()));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_FALSE(RemoveDirectoryW(folder.c_str()));
        // The payload can still be written into it.
        EXPECT_TRUE(run.CreatePayloadFile(folder + L"\\Setup.exe"));
        EXPECT_TRUE(run.PathExists(folder + L"\\Setup.exe"));
    }
    EXPECT_TRUE(MoveFileW(folder.c_str(), moved.c_str())) << "the folder is released with the platform";
}

// Reads the folder's and the payload file's DACL back from the file system. Wine does not keep the
// descriptor a folder is created with (it returns one derived from the Unix permissions), so there
// only the descriptor built above can be checked.
TEST_F(Win32PlatformTest, CreatedFolderAndItsFileCarryTheProtectedDacl) {
    if (testing::RunningUnderWine()) {
        GTEST_SKIP() << "Wine does not store security descriptors of folders";
    }
    auto security = platform.MakeFolderSecurity();
    ASSERT_TRUE(security);
    const std::wstring folder = scratch.path() + L"protect\\";
    ASSERT_TRUE(platform.MakeDirectory(folder, *security));
    platform.CreatePayloadFile(folder + L"Setup.exe");

    for (const std::wstring& path : {folder, folder + L"Setup.exe"}) {
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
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
            EXPECT_TRUE(IsWellKnownSid(sid, WinLocalSystemSid) ||
                        IsWellKnownSid(sid, WinBuiltinAdministratorsSid));
        }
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
    const std::wstring path = scratch.path() + L"Setup.exe";
    {
        auto file = platform.CreatePayloadFile(path);
        ASSERT_TRUE(file);
        std::uint32_t written = 0;
        ASSERT_TRUE(file->Write("0123456789", 10, written));
        EXPECT_EQ(written, 10u);
        HANDLE other = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(other, INVALID_HANDLE_VALUE) << "no sharing while open";
        if (other != INVALID_HANDLE_VALUE) {
            CloseHandle(other);
        }
    }
    EXPECT_EQ(ReadFileBytes(path), "0123456789");
    EXPECT_EQ(platform.CreatePayloadFile(path), nullptr) << "an existing file is never reused";
    EXPECT_EQ(ReadFileBytes(path), "0123456789");
    EXPECT_EQ(platform.CreatePayloadFile(scratch.path() + L"missing\\Setup.exe"), nullptr);
}

TEST_F(Win32PlatformTest, StartedProgramGetsTheCommandLineAsItStandsAndItsFullExitCode) {
    const std::wstring record = scratch.path() + L"record.bin";
    SetEnvironmentVariableW(L"HATCHWAY_RECORD", record.c_str());
    SetEnvironmentVariableW(L"HATCHWAY_RECORD_EXIT", L"0xC0000005");
    std::wstring commandLine = L"Setup.exe  a \"b  c\" ";
    const std::wstring folder = scratch.path();

    auto process = platform.StartProcess(testing::OwnFolder() + L"RecordPayload.exe", commandLine, folder);
    ASSERT_TRUE(process);
    process->Wait();
    EXPECT_EQ(process->ExitCode(), 0xC0000005u);

    const std::string bytes = ReadFileBytes(record);
    const std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    EXPECT_EQ(text.substr(0, text.find(L'\0')), L"Setup.exe  a \"b  c\" ");
    SetEnvironmentVariableW(L"HATCHWAY_RECORD", nullptr);
    SetEnvironmentVariableW(L"HATCHWAY_RECORD_EXIT", nullptr);
}

TEST_F(Win32PlatformTest, StartFailsForMissingOrEmptyProgramPaths) {
    std::wstring commandLine = L"Setup.exe ";
    EXPECT_EQ(platform.StartProcess(scratch.path() + L"Setup.exe", commandLine, scratch.path()), nullptr);
    EXPECT_EQ(platform.StartProcess(L"", commandLine, scratch.path()), nullptr);
}

} // namespace
} // namespace hatchway
