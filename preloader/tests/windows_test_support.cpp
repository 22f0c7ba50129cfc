/*
 * Builds a unique path under the temporary directory, creates that folder, and deletes its whole
 * tree on destruction.
 */
#include "windows_test_support.h"

#include <filesystem>
#include <system_error>

namespace hatchway::testing {

ScratchFolder::ScratchFolder(const std::wstring& tag) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    static unsigned counter = 0;
    // The counter keeps names distinct when one process makes two folders within the same tick.
    path_ = std::wstring(temp) + L"hatchway-" + tag + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++counter) + L"\\";
    CreateDirectoryW(path_.c_str(), nullptr);
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(path_), ignored);
}

} // namespace hatchway::testing
