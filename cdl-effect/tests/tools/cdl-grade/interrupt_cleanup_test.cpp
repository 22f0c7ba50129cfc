#include "interrupt_cleanup.h"

#include "pending_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace velmora::cdlgrade {
namespace {

namespace fs = std::filesystem;

class InterruptCleanupTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("interrupt_cleanup_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::ofstream(dir_ / "done.exr") << "earlier";
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::vector<std::string> left() const {
        std::vector<std::string> all;
        for (const auto& e : fs::directory_iterator(dir_)) {
            all.push_back(e.path().filename().string());
        }
        return all;
    }
    fs::path dir_;
};

// Files in flight (written to the disk, and staged in memory for a writer that opens the name), one
// put in place before the signal and one forgotten: each signal removes the ones in flight, and only
// those, and ends with its conventional status.
TEST_F(InterruptCleanupTest, SignalRemovesFilesInFlightAndExitsWithItsStatus) {
    const std::vector<std::pair<int, int>> rows = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
    for (const auto& [signal, status] : rows) {
        EXPECT_EXIT(
            {
                removeTemporaryFilesOnInterrupt();
                std::string error;
                auto done = PendingFile::create((dir_ / "done.exr").string(), &error);
                done->writeAt("graded", 6, 0);
                done->commit(&error);
                auto exr = PendingFile::create((dir_ / "a.exr").string(), &error);
                exr->writeAt("half a frame", 12, 0);
                auto sgi = PendingFile::create((dir_ / "b.sgi").string(), &error);
                std::ofstream(sgi->tempPath()) << "half a frame";
                const int other = rememberTemporaryFile((dir_ / "kept").string());
                std::ofstream(dir_ / "kept") << "not ours any more";
                forgetTemporaryFile(other);
                std::raise(signal);
                ::_exit(0);
            },
            ::testing::ExitedWithCode(status), "");
        std::vector<std::string> names = left();
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"done.exr", "kept"})) << "signal " << signal;
        std::ifstream in(dir_ / "done.exr");
        std::stringstream done;
        done << in.rdbuf();
        EXPECT_EQ(done.str(), "graded");
        std::ofstream(dir_ / "done.exr") << "earlier";
    }
}

TEST_F(InterruptCleanupTest, SignalIgnoredAtStartStaysIgnored) {
    EXPECT_EXIT(
        {
            std::signal(SIGHUP, SIG_IGN); // as nohup starts a program
            removeTemporaryFilesOnInterrupt();
            std::string error;
            auto file = PendingFile::create((dir_ / "a.exr").string(), &error);
            std::raise(SIGHUP);
            ::_exit(file && fs::exists(file->tempPath()) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace velmora::cdlgrade
