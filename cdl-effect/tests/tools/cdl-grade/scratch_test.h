// A scratch folder for each test suite, and what tests read back from it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::cdlgrade::testing {

// A derived SetUp must call this one before it uses dir_ or p().
class ScratchTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The suite name and process id keep suites and parallel test processes apart. Tests of
        // one suite in one process share the path, so it is emptied before and after each test.
        dir_ = std::filesystem::temp_directory_path() /
               ("cdl_grade_" + std::string(info->test_suite_name()) + "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string p(const std::string& name) const { return (dir_ / name).string(); }
    std::filesystem::path dir_;
};

// The names in a folder, sorted.
inline std::vector<std::string> fileNames(const std::filesystem::path& dir) {
    std::vector<std::string> all;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        all.push_back(e.path().filename().string());
    }
    // directory_iterator gives no fixed order, so tests could not compare the list without sorting
    // it.
    std::sort(all.begin(), all.end());
    return all;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace velmora::cdlgrade::testing
