#include "interrupt_cleanup.h"

#include "pending_file.h"
#include "scratch_test.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <vector>

namespace velmora::cdlgrade {
namespace {

namespace fs = std::filesystem;

class InterruptCleanupTest : public testing::ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        std::ofstream(dir_ / "done.exr") << "earlier";
    }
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
        EXPECT_EQ(testing::fileNames(dir_), (std::vector<std::string>{"done.exr", "kept"})) << "signal " << signal;
        EXPECT_EQ(testing::fileText(dir_ / "done.exr"), "graded");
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
