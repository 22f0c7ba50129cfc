// The resources and the image of the built Hatchway.exe (res/hatchway.rc.in), read back through
// the Win32 resource and version APIs; its exports and imports are the hatchway_interface tests'.
#include "windows_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hatchway {
namespace {

using testing::OwnFolder;
using testing::ReadFileBytes;

#pragma pack(push, 2)
// The pack of 2 makes this 14 bytes, as stored in the resource; default alignment would pad it to
// 16 and the size check in the icon test would fail.
struct GroupIconEntry {
    BYTE width, height, colorCount, reserved;
    WORD planes, bitCount;
    DWORD bytesInResource;
    WORD id;
};
// Six bytes, followed directly by one GroupIconEntry for each image that count announces.
struct GroupIconHeader {
    WORD reserved, type, count;
};
#pragma pack(pop)

// Each build of the program: the shipped one beside the tests' folder, and the test build here.
class HatchwayResources : public ::testing::TestWithParam<const wchar_t*> {
protected:
    void SetUp() override {
        // The parameter is a path relative to the tests' folder, so the shipped build is reached
        // through its parent folder.
        path_ = OwnFolder() + GetParam();
        // Loading as data maps the program for reading resources without running its code or
        // resolving its imports.
        module_ =
            LoadLibraryExW(path_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module_, nullptr) << "cannot load " << ::testing::PrintToString(path_);
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after the ASSERT in SetUp has failed, so the module may
        // be null here.
        if (module_ != nullptr) {
            FreeLibrary(module_);
        }
    }
    // Returns a copy of the resource's bytes, embedded zeros included, or an empty string when it
    // is not found. The tests therefore use emptiness as their sign of a missing resource.
    std::string Resource(LPCWSTR type, LPCWSTR name, WORD language) const {
        HRSRC found = FindResourceExW(module_, type, name, language);
        if (found == nullptr) {
            return {};
        }
        // The pointer leads into the loaded module and needs no freeing, but it ends with
        // FreeLibrary; the returned string does not depend on it.
        const void* data = LockResource(LoadResource(module_, found));
        return std::string(static_cast<const char*>(data), SizeofResource(module_, found));
    }

    std::wstring path_;
    HMODULE module_ = nullptr;
};

const WORD kUsEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
const WORD kNeutral = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);

TEST_P(HatchwayResources, PayloadNameIsString111) {
    wchar_t name[100] = {};
    // The result is not looked at: a missing string leaves the zeroed buffer empty, and the
    // comparison below fails.
    LoadStringW(module_, 111, name, 100);
    EXPECT_STREQ(name, L"Setup.exe");
    // The string table block of ids 96-111 is US English.
    EXPECT_FALSE(Resource(RT_STRING, MAKEINTRESOURCEW(111 / 16 + 1), kUsEnglish).empty());
}

TEST_P(HatchwayResources, PayloadIsLanguageNeutralRawData110) {
    const std::string payload = Resource(RT_RCDATA, MAKEINTRESOURCEW(110), kNeutral);
    ASSERT_FALSE(payload.empty());
    EXPECT_EQ(payload.substr(0, 2), "MZ") << "the demonstration and test payloads are programs";
    // The test build is known to carry RecordPayload.exe, so its payload can be compared byte for
    // byte; for the shipped build the test stops at the program signature.
    if (std::wstring(GetParam()) == L"HatchwayTest.exe") {
        EXPECT_EQ(payload, ReadFileBytes(OwnFolder() + L"RecordPayload.exe"));
    }
}

TEST_P(HatchwayResources, ManifestRequiresAdministratorWithoutUiAccess) {
    // Type 24 is RT_MANIFEST, and id 1 is where Windows looks for the manifest of a program it
    // starts.
    const std::string manifest = Resource(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1), kUsEnglish);
    EXPECT_NE(manifest.find("level=\"requireAdministrator\""), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("uiAccess=\"false\""), std::string::npos);
}

TEST_P(HatchwayResources, IconGroup5HoldsOne32x32ImageIn16Colours) {
    const std::string group = Resource(RT_GROUP_ICON, MAKEINTRESOURCEW(5), kUsEnglish);
    // 6 + 14 = 20 bytes, room for exactly one image. It must stop the test on failure, since the
    // casts below read that far.
    ASSERT_EQ(group.size(), sizeof(GroupIconHeader) + sizeof(GroupIconEntry));
    const auto* header = reinterpret_cast<const GroupIconHeader*>(group.data());
    const auto* entry = reinterpret_cast<const GroupIconEntry*>(group.data() + sizeof(GroupIconHeader));
    EXPECT_EQ(header->type, 1);
    EXPECT_EQ(header->count, 1);
    EXPECT_EQ(entry->width, 32);
    EXPECT_EQ(entry->height, 32);
    EXPECT_EQ(entry->colorCount, 16);
    EXPECT_EQ(entry->bitCount, 4);
    // The id leads from the group to the RT_ICON resource that holds the picture, read next.
    EXPECT_EQ(entry->id, 1);
    const std::string image = Resource(RT_ICON, MAKEINTRESOURCEW(1), kUsEnglish);
    EXPECT_EQ(image.size(), entry->bytesInResource);
    // TRUE asks for an icon, not a cursor, and 0x00030000 is the format version the function
    // expects. It takes a non-const pointer, hence the const_cast.
    HICON icon = CreateIconFromResourceEx(reinterpret_cast<PBYTE>(const_cast<char*>(image.data())),
                                          static_cast<DWORD>(image.size()), TRUE, 0x00030000, 32, 32, 0);
    EXPECT_NE(icon, nullptr) << "a well-formed icon image";
    if (icon != nullptr) {
        DestroyIcon(icon);
    }
}

TEST_P(HatchwayResources, VersionRecordIs1002WithTheProgramsNames) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path_.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path_.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // Each half packs two 16-bit numbers: 1 and 0 here, 0 and 2 in the low half, so the version
    // reads 1.0.0.2.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000002u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000002u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT));

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    // Four bytes are one language and code page pair, so there is a single translation.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0409);
    // 1200 is 0x04B0, the Unicode code page; with 0x0409 it forms the 040904B0 key used in the
    // queries below.
    EXPECT_EQ(translation[1], 1200);

    // Both names stay Hatchway.exe in the test build too, whatever its file is called.
    for (const wchar_t* field : {L"InternalName", L"OriginalFilename"}) {
        wchar_t* value = nullptr;
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + field;
        ASSERT_TRUE(VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length));
        EXPECT_STREQ(value, L"Hatchway.exe") << ::testing::PrintToString(std::wstring(field));
    }
}

// A GUI program (its imports are checked by the hatchway_interface tests).
TEST_P(HatchwayResources, ImageIsAGuiProgram) {
    const std::string image = ReadFileBytes(path_);
    ASSERT_GT(image.size(), sizeof(IMAGE_DOS_HEADER));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
    // e_lfanew is an offset from the start of the file, so it can be used on the raw bytes read
    // from disk.
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image.data() + dos->e_lfanew);
    EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

INSTANTIATE_TEST_SUITE_P(Builds, HatchwayResources,
                         ::testing::Values(L"..\\Hatchway.exe", L"HatchwayTest.exe"),
                         [](const ::testing::TestParamInfo<const wchar_t*>& param) {
                             // Test names may hold only letters, digits and underscores, so the
                             // paths cannot serve as names themselves.
                             return std::wstring(param.param) == L"HatchwayTest.exe"
                                        ? std::string("TestBuild")
                                        : std::string("Shipped");
                         });

} // namespace
} // namespace hatchway
