#include "frame_run.h"

#include "image_files.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <stdexcept>

namespace velmora::cdlgrade {
namespace {

using testing::fileNames;

// Frame k's pixels are all frameValue(k), so that a grade step can tell which frame a band is of.
float frameValue(int frame) {
    return 0.1f * static_cast<float>(frame + 1);
}
int frameOf(const void* source) {
    return static_cast<int>(std::lround(*static_cast<const float*>(source) * 10.0f)) - 1;
}

// What a frame meets on its way through the run.
enum class Fault {
    StepFails,  // the grade step answers false
    StepThrows, // the grade step throws
    Unreadable, // the input is no image
    Unwritable, // the output's folder does not exist
};

struct RunCase {
    const char* name;
    int frames;
    std::map<int, Fault> faults;
    FrameRunConfig config;
    int code;                       // the run's exit code
    std::vector<std::string> lines; // what each reported line names, in order
    std::set<int> written;          // the frames whose output is in place, graded
    int done, failed;               // the progress line's counts
};

void PrintTo(const RunCase& row, std::ostream* os) {
    *os << row.name;
}

FrameRunConfig config(int slots, int writers, bool failFast = false) {
    FrameRunConfig c;
    c.slots = slots;
    c.writers = writers;
    c.failFast = failFast;
    return c;
}

class FrameRunTest : public testing::ScratchTest {
protected:
    // A width x height RGBA float EXR whose every channel holds `value`.
    void writeFrame(const std::string& path, float value, int width = 8, int height = 6) {
        OIIO::ImageSpec header(width, height, 4, OIIO::TypeDesc::FLOAT);
        const std::vector<float> pixels(static_cast<std::size_t>(width) * height * 4, value);
        auto out = OIIO::ImageOutput::create(path);
        ASSERT_TRUE(out && out->open(path, header)) << OIIO::geterror();
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
        ASSERT_TRUE(out->close());
    }

    // True when the output holds frame k inverted: 1 - v in colour, v in alpha.
    static void expectInverted(const std::string& path, int frame) {
        auto in = OIIO::ImageInput::open(path);
        ASSERT_TRUE(in) << path << ": " << OIIO::geterror();
        const OIIO::ImageSpec& h = headerOf(*in);
        std::vector<float> pixels(static_cast<std::size_t>(h.width) * h.height * h.nchannels);
        ASSERT_TRUE(in->read_image(0, 0, 0, h.nchannels, OIIO::TypeDesc::FLOAT, pixels.data()));
        const float v = frameValue(frame);
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            ASSERT_FLOAT_EQ(pixels[i], i % 4 == 3 ? v : 1.0f - v) << path << " sample " << i;
        }
    }

    struct Outcome {
        int code = -1;
        std::vector<std::string> lines;
        int done = 0, failed = 0;
    };

    Outcome run(std::vector<FrameJob> jobs, FrameRunConfig c, const GradeStep& step) {
        ProgressLine progress(stderr, false, static_cast<int>(jobs.size()));
        Outcome outcome;
        FrameRun frames(std::move(jobs), c, progress,
                        [&](const std::string& line) { outcome.lines.push_back(line); });
        frames.start();
        FrameLimits limits;
        limits.memoryBytes = availableMemory();
        frames.setLimits(limits);
        outcome.code = frames.grade(step);
        outcome.done = progress.done();
        outcome.failed = progress.failed();
        return outcome;
    }
};

// Inverts the colour of float bands, as a grade does; the faults of the case's frames are made here.
bool invert(void* source, void* output, int width, int height, PixelDepth depth, std::string* error) {
    if (depth != PixelDepth::Float) {
        *error = "not float";
        return false;
    }
    const auto* in = static_cast<const float*>(source);
    auto* out = static_cast<float*>(output);
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height * 4; ++i) {
        out[i] = i % 4 == 3 ? in[i] : 1.0f - in[i];
    }
    return true;
}

class FrameRunTable : public FrameRunTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(FrameRunTable, FailuresAreTheirFramesOwnAndReportedInFrameOrder) {
    const RunCase& k = GetParam();
    std::filesystem::create_directories(dir_ / "out");
    std::vector<FrameJob> jobs;
    for (int f = 0; f < k.frames; ++f) {
        const std::string name = "in" + std::to_string(f) + ".exr";
        const auto fault = k.faults.find(f);
        if (fault != k.faults.end() && fault->second == Fault::Unreadable) {
            std::ofstream(p(name)) << "no image";
        } else {
            writeFrame(p(name), frameValue(f));
        }
        const bool unwritable = fault != k.faults.end() && fault->second == Fault::Unwritable;
        jobs.push_back({p(name), p((unwritable ? "missing/" : "out/") + name)});
    }
    const Outcome o =
        run(jobs, k.config,
            [&](void* source, void* output, int width, int height, PixelDepth depth, std::string* error) {
                const auto fault = k.faults.find(frameOf(source));
                if (fault != k.faults.end() && fault->second == Fault::StepFails) {
                    *error = "scripted failure";
                    return false;
                }
                if (fault != k.faults.end() && fault->second == Fault::StepThrows) {
                    throw std::runtime_error("scripted exception");
                }
                return invert(source, output, width, height, depth, error);
            });

    EXPECT_EQ(o.code, k.code);
    ASSERT_EQ(o.lines.size(), k.lines.size()) << ::testing::PrintToString(o.lines);
    for (std::size_t i = 0; i < k.lines.size(); ++i) {
        EXPECT_NE(o.lines[i].find(k.lines[i]), std::string::npos) << o.lines[i];
    }
    std::vector<std::string> expected;
    for (int f : k.written) {
        expected.push_back("in" + std::to_string(f) + ".exr");
        expectInverted(p("out/" + expected.back()), f);
    }
    EXPECT_EQ(fileNames(dir_ / "out"), expected) << "no other output, nothing left behind";
    EXPECT_EQ(o.done, k.done);
    EXPECT_EQ(o.failed, k.failed);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FrameRunTable,
    ::testing::Values(
        RunCase{"AllGraded", 4, {}, config(4, 1), kOk, {}, {0, 1, 2, 3}, 4, 0},
        RunCase{"AllGradedByThreeWriters", 7, {}, config(8, 3), kOk, {}, {0, 1, 2, 3, 4, 5, 6}, 7, 0},
        RunCase{"FailingStepFailsOnlyItsFrame",
                4,
                {{1, Fault::StepFails}},
                config(4, 1),
                kRenderFailed,
                {"in1.exr: scripted failure"},
                {0, 2, 3},
                4,
                1},
        RunCase{"ExceptionOfTheStepFailsOnlyItsFrame",
                4,
                {{2, Fault::StepThrows}},
                config(4, 1),
                kRenderFailed,
                {"in2.exr: scripted exception"},
                {0, 1, 3},
                4,
                1},
        // The read of frame 3 may fail before frame 1 is graded; the earlier frame is still reported first.
        RunCase{"EarlierFrameDecidesTheExitCode",
                5,
                {{1, Fault::StepFails}, {3, Fault::Unreadable}},
                config(4, 1),
                kRenderFailed,
                {"in1.exr", "in3.exr"},
                {0, 2, 4},
                5,
                2},
        RunCase{"EarlierFrameDecidesTheExitCodeWithThreeWriters",
                6,
                {{1, Fault::Unwritable}, {2, Fault::Unreadable}, {4, Fault::StepThrows}},
                config(8, 3),
                kWriteFailed,
                {"missing", "in2.exr", "in4.exr"}, // the write names the folder it cannot write in
                {0, 3, 5},
                6,
                3},
        RunCase{"UnreadableFirstFrame",
                3,
                {{0, Fault::Unreadable}, {2, Fault::StepFails}},
                config(4, 1),
                kReadFailed,
                {"in0.exr", "in2.exr"},
                {1},
                3,
                2},
        // One band in flight: the frame after the failed one waits for its slot and is never read.
        RunCase{"FailFastReadsNoFrameAfterTheFailure",
                5,
                {{1, Fault::StepFails}},
                config(1, 1, true),
                kRenderFailed,
                {"in1.exr"},
                {0},
                2,
                1},
        RunCase{"FailFastWithoutFailuresGradesAll", 3, {}, config(1, 1, true), kOk, {}, {0, 1, 2}, 3, 0}),
    [](const ::testing::TestParamInfo<RunCase>& row) { return std::string(row.param.name); });

// A frame taller than a band goes through band after band; a step that fails on one band fails its
// frame, whose output is neither put in place nor left behind, and the next frame is graded whole.
TEST_F(FrameRunTest, TallFramesGoBandByBand) {
    const int width = 4, height = 200;
    std::vector<FrameJob> jobs;
    for (int f = 0; f < 3; ++f) {
        const std::string name = "in" + std::to_string(f) + ".exr";
        writeFrame(p(name), frameValue(f), width, height);
        jobs.push_back({p(name), p("out_" + name)});
    }
    FrameRunConfig c = config(3, 1);
    c.bandBytes = 1;                        // the fewest rows a band has: 64
    std::vector<std::pair<int, int>> calls; // frame, rows
    const Outcome o =
        run(jobs, c, [&](void* source, void* output, int w, int h, PixelDepth depth, std::string* error) {
            calls.emplace_back(frameOf(source), h);
            if (calls.size() == 7) { // the third band of frame 1
                *error = "band refused";
                return false;
            }
            return invert(source, output, w, h, depth, error);
        });
    const std::vector<std::pair<int, int>> expected = {{0, 64}, {0, 64}, {0, 64}, {0, 8},  {1, 64}, {1, 64},
                                                       {1, 64}, {2, 64}, {2, 64}, {2, 64}, {2, 8}};
    EXPECT_EQ(calls, expected) << "a failed frame's later bands are not graded";
    EXPECT_EQ(o.code, kRenderFailed);
    ASSERT_EQ(o.lines.size(), 1u);
    EXPECT_EQ(o.lines[0], "cannot grade " + p("in1.exr") + ": band refused");
    expectInverted(p("out_in0.exr"), 0);
    expectInverted(p("out_in2.exr"), 2);
    EXPECT_EQ(fileNames(dir_),
              (std::vector<std::string>{"in0.exr", "in1.exr", "in2.exr", "out_in0.exr", "out_in2.exr"}));
    EXPECT_EQ(o.done, 3);
    EXPECT_EQ(o.failed, 1);
}

} // namespace
} // namespace velmora::cdlgrade
