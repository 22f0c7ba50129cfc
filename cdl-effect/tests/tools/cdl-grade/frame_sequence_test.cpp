#include "frame_sequence.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace velmora::cdlgrade {
namespace {

namespace fs = std::filesystem;

struct PatternRow {
    const char* path;
    bool isPattern;
    const char* frame1001; // the path for frame 1001
};

class FramePatternTable : public ::testing::TestWithParam<PatternRow> {};

TEST_P(FramePatternTable, FillsTheFieldWithTheFrame) {
    const auto& row = GetParam();
    const auto pattern = findFramePattern(row.path);
    ASSERT_EQ(pattern.has_value(), row.isPattern) << row.path;
    if (pattern) {
        EXPECT_EQ(framePath(*pattern, 1001), row.frame1001);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, FramePatternTable,
    ::testing::Values(PatternRow{"in.####.exr", true, "in.1001.exr"},
                      PatternRow{"shots/a.######.exr", true, "shots/a.001001.exr"},
                      PatternRow{"in.#.exr", true, "in.1001.exr"}, // one '#' is four digits
                      PatternRow{"in.@@.exr", true, "in.1001.exr"},
                      PatternRow{"in.@@@@@.exr", true, "in.01001.exr"},
                      PatternRow{"in.%04d.exr", true, "in.1001.exr"},
                      PatternRow{"in.%06d.exr", true, "in.001001.exr"},
                      PatternRow{"in_%d.png", true, "in_1001.png"},
                      PatternRow{"v#2/in.exr", false, ""}, // folders are not searched
                      PatternRow{"in.%4d.exr", false, ""},
                      PatternRow{"in.1001.exr", false, ""}));

TEST(FramePattern, PadsNegativeFramesAfterTheSign) {
    EXPECT_EQ(framePath(*findFramePattern("f.####.exr"), -7), "f.-0007.exr");
}

struct RangeRow {
    const char* text;
    std::vector<int> frames; // empty: refused
};

class FrameRangeTable : public ::testing::TestWithParam<RangeRow> {};

TEST_P(FrameRangeTable, ListsTheFrames) {
    const auto& row = GetParam();
    std::vector<int> frames;
    std::string error;
    const bool ok = parseFrameRange(row.text, &frames, &error);
    if (row.frames.empty()) {
        EXPECT_FALSE(ok) << row.text;
        EXPECT_NE(error.find(row.text), std::string::npos) << error;
    } else {
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(frames, row.frames);
    }
}

INSTANTIATE_TEST_SUITE_P(Ranges, FrameRangeTable,
                         ::testing::Values(RangeRow{"1001-1004", {1001, 1002, 1003, 1004}},
                                           RangeRow{"7", {7}},
                                           RangeRow{"1-9x4", {1, 5, 9}},
                                           RangeRow{"1-8x4", {1, 5}},
                                           RangeRow{"3-1", {3, 2, 1}},
                                           RangeRow{"-2-1", {-2, -1, 0, 1}},
                                           RangeRow{"-5--3", {-5, -4, -3}},
                                           RangeRow{"1,5,10-11", {1, 5, 10, 11}},
                                           RangeRow{"", {}}, RangeRow{"1-", {}}, RangeRow{"a-b", {}},
                                           RangeRow{"1-5x0", {}}, RangeRow{"1-5x-1", {}}, RangeRow{"1,,2", {}},
                                           RangeRow{"7x2", {}}, RangeRow{"1-99999999999", {}}));

class PlanTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("frame_plan_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "out");
        for (const char* name : {"in.1001.exr", "in.1002.exr", "in.1004.exr", "in.10003.exr", "in.01001.exr", "in.abcd.exr", "x.exr"}) {
            std::ofstream(dir_ / name) << "x";
        }
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string p(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

TEST_F(PlanTest, PatternWithRangeIntoAnOutputPattern) {
    std::vector<FrameJob> jobs;
    std::string error;
    ASSERT_TRUE(planFrames({p("in.####.exr")}, p("out/g.%04d.exr"), "1001-1002", &jobs, &error)) << error;
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[1].input, p("in.1002.exr"));
    EXPECT_EQ(jobs[1].output, p("out/g.1002.exr"));
}

TEST_F(PlanTest, PatternWithoutRangeTakesTheFramesOnDisk) {
    std::vector<FrameJob> jobs;
    std::string error;
    ASSERT_TRUE(planFrames({p("in.####.exr")}, p("out"), "", &jobs, &error)) << error;
    // 1001, 1002, 1004 and 10003 (padding is a minimum), not "abcd"; in frame order.
    ASSERT_EQ(jobs.size(), 4u);
    EXPECT_EQ(jobs[2].input, p("in.1004.exr"));
    EXPECT_EQ(jobs[2].output, p("out/in.1004.exr"));
    EXPECT_EQ(jobs[3].input, p("in.10003.exr"));
}

TEST_F(PlanTest, SeveralInputsIntoAFolder) {
    std::vector<FrameJob> jobs;
    std::string error;
    ASSERT_TRUE(planFrames({p("x.exr"), p("in.1001.exr")}, p("new/"), "", &jobs, &error)) << error;
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].output, p("new/x.exr"));
}

TEST_F(PlanTest, OneFileOntoItself) {
    std::vector<FrameJob> jobs;
    std::string error;
    ASSERT_TRUE(planFrames({p("x.exr")}, p("x.exr"), "", &jobs, &error)) << error;
    EXPECT_EQ(jobs[0].output, p("x.exr"));
}

struct PlanErrorRow {
    std::vector<const char*> inputs;
    const char* output;
    const char* frames;
    const char* error;
};

class PlanErrors : public PlanTest, public ::testing::WithParamInterface<PlanErrorRow> {};

TEST_P(PlanErrors, AreRefusedWithAReason) {
    const auto& row = GetParam();
    std::vector<std::string> inputs;
    for (const char* in : row.inputs) {
        inputs.push_back(p(in));
    }
    std::vector<FrameJob> jobs;
    std::string error;
    EXPECT_FALSE(planFrames(inputs, p(row.output), row.frames, &jobs, &error));
    EXPECT_NE(error.find(row.error), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Plans, PlanErrors,
    ::testing::Values(PlanErrorRow{{"in.####.exr"}, "one.exr", "1-2", "the output must be a folder or a frame pattern"},
                      PlanErrorRow{{"x.exr"}, "g.####.exr", "", "is a frame pattern, but the input"},
                      PlanErrorRow{{"x.exr", "in.1001.exr"}, "one.exr", "", "several inputs need an output folder"},
                      PlanErrorRow{{"x.exr"}, "out", "1-2", "--frames needs an input frame pattern"},
                      PlanErrorRow{{"none.####.exr"}, "out", "", "no frames of"},
                      PlanErrorRow{{"in.####.exr"}, "out", "1-", "bad frame range"},
                      PlanErrorRow{{"x.exr", "out/../x.exr"}, "out", "", "would both be written to"},
                      PlanErrorRow{{"in.####.exr"}, "g.#.exr", "1,1", "would both be written to"}));

} // namespace
} // namespace velmora::cdlgrade
