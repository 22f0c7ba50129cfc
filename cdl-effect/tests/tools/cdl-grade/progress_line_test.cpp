/*
 * Checks the text of a progress line and how it reaches a stream. Two tables call progressText
 * directly with fixed counts and times, so no clock is involved. The ProgressLine tests draw into
 * a memory stream and compare the bytes, once redrawn in place and once as plain lines. The last
 * test checks which style a stream gets.
 */
#include "progress_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

namespace velmora::cdlgrade {
namespace {

// done includes the failed frames: 12 done with 1 failed still gives 24.0 fps and 36 frames to go.
struct Row {
    int done, failed, total;
    double seconds;
    const char* text;
};

class ProgressTextTable : public ::testing::TestWithParam<Row> {};

TEST_P(ProgressTextTable, ShowsCountRateAndTimeLeft) {
    const Row& r = GetParam();
    EXPECT_EQ(progressText(r.done, r.failed, r.total, r.seconds), r.text);
}

INSTANTIATE_TEST_SUITE_P(Lines, ProgressTextTable,
                         ::testing::Values(Row{0, 0, 48, 0.0, "0/48 frames, -- fps, --:-- left"},
                                           Row{12, 0, 48, 0.5, "12/48 frames, 24.0 fps, 0:02 left"},
                                           Row{12, 1, 48, 0.5, "12/48 frames (1 failed), 24.0 fps, 0:02 left"},
                                           Row{1, 0, 5000, 2.0, "1/5000 frames, 0.5 fps, 2:46:38 left"},
                                           Row{48, 0, 48, 2.0, "48/48 frames, 24.0 fps, 0:00 left"}));

// underWay is the sum of the shares of frames in progress, in frames, so it can exceed 1; nullopt
// leaves the percentage out. A width of 0 columns means no limit.
struct PartRow {
    int done, total;
    double seconds;
    std::optional<double> underWay;
    int columns;
    const char* text;
};

class ProgressWithinFramesTable : public ::testing::TestWithParam<PartRow> {};

TEST_P(ProgressWithinFramesTable, CountsThePartDoneAndFitsTheWidth) {
    const PartRow& r = GetParam();
    EXPECT_EQ(progressText(r.done, 0, r.total, r.seconds, r.underWay, r.columns), r.text);
}

// A quarter frame in 30 s is shown as 120 s a frame because its fps would round to 0.0. With 12
// done and 1.5 under way, 13.5 of 48 is 28%, the rate is 27.0 fps, and 34.5 / 27 = 1.28 s rounds
// to 0:01. The full text "12/48 frames, 24.0 fps, 0:02 left" has 33 characters and needs 34
// columns, as one stays free. In less room the time goes first, then the rate, and at last the
// count itself is cut.
INSTANTIATE_TEST_SUITE_P(
    Lines, ProgressWithinFramesTable,
    ::testing::Values(PartRow{0, 1, 2.0, 0.25, 0, "0/1 frames, 25%, 0.1 fps, 0:06 left"},
                      PartRow{0, 1, 30.0, 0.25, 0, "0/1 frames, 25%, 120 s a frame, 1:30 left"},
                      PartRow{0, 1, 0.0, 0.0, 0, "0/1 frames, 0%, -- fps, --:-- left"},
                      PartRow{12, 48, 0.5, 1.5, 0, "12/48 frames, 28%, 27.0 fps, 0:01 left"},
                      PartRow{48, 48, 2.0, 0.0, 0, "48/48 frames, 24.0 fps, 0:00 left"}, // no share at the end
                      PartRow{12, 48, 0.5, 40.0, 0, "12/48 frames, 100%, 96.0 fps, 0:00 left"}, // at most the rest
                      PartRow{12, 48, 0.5, std::nullopt, 34, "12/48 frames, 24.0 fps, 0:02 left"},
                      PartRow{12, 48, 0.5, std::nullopt, 33, "12/48 frames, 24.0 fps"},
                      PartRow{12, 48, 0.5, 0.5, 30, "12/48 frames, 26%, 25.0 fps"},
                      PartRow{12, 48, 0.5, std::nullopt, 14, "12/48 frames"},
                      PartRow{12, 48, 0.5, std::nullopt, 8, "12/48 f"}));

// Returns all that a ProgressLine writes for the given number of frames, of which the second one
// fails. The line must be destroyed before the stream is closed, because it may still write at its
// end; text and size are final only after fclose, and the buffer is then freed here.
std::string drawn(bool enabled, int frames) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* stream = ::open_memstream(&text, &size);
    {
        ProgressLine line(stream, enabled, frames);
        for (int i = 0; i < frames; ++i) {
            line.frameDone(i != 1);
        }
    }
    std::fclose(stream);
    std::string out(text, size);
    std::free(text);
    return out;
}

TEST(ProgressLine, RedrawsInPlaceAndEndsWithTheLastCount) {
    const std::string out = drawn(true, 3);
    // "\r\033[K" returns to the first column and erases the line, so a shorter text leaves nothing
    // of a longer one behind.
    EXPECT_EQ(out.rfind("\r\033[K", 0), 0u) << out;
    EXPECT_NE(out.find("\r\033[K3/3 frames (1 failed)"), std::string::npos) << out;
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line only";
}

TEST(ProgressLine, DrawsNothingWhenNotWanted) { EXPECT_EQ(drawn(false, 3), ""); }

TEST(ProgressLine, ShowsTheShareOfAFrameUnderWay) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* stream = ::open_memstream(&text, &size);
    {
        ProgressLine line(stream, true, 2);
        // Half a frame of two is 25% of the whole job.
        line.underWay(0.5);
        line.frameDone(true);
        line.frameDone(true);
    }
    std::fclose(stream);
    const std::string out(text, size);
    std::free(text);
    EXPECT_EQ(out.rfind("\r\033[K0/2 frames, 25%, ", 0), 0u) << out;
    EXPECT_NE(out.find("\r\033[K2/2 frames, "), std::string::npos) << out;
    // At 2/2 the percentage is dropped, so the finished line never shows 100%.
    EXPECT_EQ(out.find("100%"), std::string::npos) << out;
}

// Percentages are rounded down here: 2 of 3 is 66%. The exact comparison also shows that underWay,
// clear and finish write nothing in this style.
TEST(ProgressLine, OffATerminalWritesAPlainLineAFrame) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* stream = ::open_memstream(&text, &size);
    {
        ProgressLine line(stream, ProgressStyle::Lines, 3);
        line.underWay(0.5); // a share within frames is for the redrawn line only
        line.frameDone(true);
        line.clear();
        line.frameDone(false);
        line.frameDone(true);
        line.finish();
    }
    std::fclose(stream);
    const std::string out(text, size);
    std::free(text);
    EXPECT_EQ(out, "Progress: 33% (1/3 frames)\nProgress: 66% (2/3 frames, 1 failed)\n"
                   "Progress: 100% (3/3 frames, 1 failed)\n");
}

TEST(ProgressLine, WantedOnlyOnATerminalWithoutQuiet) {
    std::FILE* file = std::tmpfile();
    EXPECT_FALSE(progressWanted(file, false));
    EXPECT_EQ(progressStyle(file, false), ProgressStyle::Lines);
    EXPECT_EQ(progressStyle(file, true), ProgressStyle::Off);
    std::fclose(file);
    // /dev/tty opens only for a process with a controlling terminal; without one, as on many build
    // machines, these checks are left out.
    if (std::FILE* tty = std::fopen("/dev/tty", "w")) {
        EXPECT_TRUE(progressWanted(tty, false));
        EXPECT_FALSE(progressWanted(tty, true));
        EXPECT_EQ(progressStyle(tty, false), ProgressStyle::Redrawn);
        std::fclose(tty);
    }
}

} // namespace
} // namespace velmora::cdlgrade
