/*
 * Pins down how inputs, an output and range text such as 1-9x4 become a list of frame jobs. The
 * pattern and range tables work on text alone, while the plan fixtures make real files in a
 * scratch folder, since planning reads the disk to find frames and to tell a file from a pattern.
 * The jobs of a plan then feed the steps that drop existing outputs, refuse outputs that are
 * inputs and list the folders to make. Errors are matched by their text, so a reworded message
 * means changed rows here.
 */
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
    // Not compared when isPattern is false, so those rows leave it empty.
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

// Apart from the lone '#', each '#' or '@' is one digit, and the count is a minimum: "@@" still
// writes 1001 in full, while "@@@@@" pads it to 01001. "%4d" is refused; printf would pad it with
// spaces, not zeros.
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

TEST(FramePattern, WritesNegativeFramesAsPrintfDoes) {
    // The sign counts in the width, as "%04d" writes -7.
    for (const char* pattern : {"f.####.exr", "f.%04d.exr", "f.#.exr"}) {
        // A width of 4 leaves three digits after the sign, so -7 becomes -007. The lone '#' must
        // agree, as it stands for four digits.
        EXPECT_EQ(framePath(*findFramePattern(pattern), -7), "f.-007.exr") << pattern;
    }
    // -1234 is already five characters, over the width of 4, so it is neither padded nor cut.
    EXPECT_EQ(framePath(*findFramePattern("f.%04d.exr"), -1234), "f.-1234.exr");
    EXPECT_EQ(framePath(*findFramePattern("f.%d.exr"), -3), "f.-3.exr");
}

// An empty list doubles as the mark for a refusal, so a row cannot describe text that is accepted
// but yields no frames.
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
        // The refusal has to quote the text as it was given, so a user can find it on the command
        // line.
        EXPECT_NE(error.find(row.text), std::string::npos) << error;
    } else {
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(frames, row.frames);
    }
}

// xN takes each Nth frame and yN the ones xN would skip: 1-10y3 leaves out 1, 4, 7 and 10. The ':'
// rows refine: 1-10:5 lists 1, 6, then every second frame from 2 without the 6 already listed (2,
// 4, 8, 10), then the rest (3, 5, 7, 9). A step must run the way the range does, and a single
// frame takes none. The limit holds for the whole list: 1-60000,100000-140000 has parts of 60000
// and 40001 frames, one too many together.
INSTANTIATE_TEST_SUITE_P(Ranges, FrameRangeTable,
                         ::testing::Values(RangeRow{"1001-1004", {1001, 1002, 1003, 1004}},
                                           RangeRow{"7", {7}},
                                           RangeRow{"1-9x4", {1, 5, 9}},
                                           RangeRow{"1-8x4", {1, 5}},
                                           RangeRow{"3-1", {3, 2, 1}},
                                           RangeRow{"-2-1", {-2, -1, 0, 1}},
                                           RangeRow{"-5--3", {-5, -4, -3}},
                                           RangeRow{"1,5,10-11", {1, 5, 10, 11}},
                                           RangeRow{"1-10y3", {2, 3, 5, 6, 8, 9}},
                                           RangeRow{"10-1x-3", {10, 7, 4, 1}},
                                           RangeRow{"10-1y-3", {9, 8, 6, 5, 3, 2}},
                                           RangeRow{"1-10:5", {1, 6, 2, 4, 8, 10, 3, 5, 7, 9}},
                                           RangeRow{"10-1:-4", {10, 6, 2, 9, 7, 5, 3, 1, 8, 4}},
                                           RangeRow{"-10--8,-1-1x2", {-10, -9, -8, -1, 1}},
                                           RangeRow{"1-10x", {}}, RangeRow{"1-10:0", {}}, RangeRow{"5y2", {}},
                                           RangeRow{"1-10x2y2", {}}, RangeRow{"1-10z2", {}},
                                           RangeRow{"", {}}, RangeRow{"1-", {}}, RangeRow{"a-b", {}},
                                           RangeRow{"1-5x0", {}}, RangeRow{"1-5x-1", {}}, RangeRow{"1,,2", {}},
                                           RangeRow{"7x2", {}}, RangeRow{"1-99999999999", {}},
                                           RangeRow{"1-3,2", {}}, RangeRow{"5,5", {}},
                                           RangeRow{"1-100001", {}}, RangeRow{"1-9999999", {}},
                                           RangeRow{"1-60000,100000-140000", {}}));

TEST(FrameRange, NamesThePartAtFault) {
    std::vector<int> frames;
    std::string error;
    EXPECT_FALSE(parseFrameRange("1-20,30-40x-1,50", &frames, &error));
    // rfind from position 0 compared with 0 is a test for a prefix. The message goes on with an
    // example whose wording is left open here.
    EXPECT_EQ(error.rfind("bad frame range '30-40x-1' in '1-20,30-40x-1,50': a negative step counts down, and 30 is "
                          "below 40 (for example",
                          0),
              0u)
        << error;
    // The second part also repeats frames 1 to 5 of the first, yet the zero step is what gets
    // reported.
    EXPECT_FALSE(parseFrameRange("1-9,1-5:0", &frames, &error));
    EXPECT_NE(error.find("'1-5:0' in '1-9,1-5:0': the step is 0"), std::string::npos) << error;
}

// The order has to survive as well as the set of frames, which is why a countdown and an
// interleaved list are among the cases.
TEST(FrameRange, TextReadsBackAsTheSameFrames) {
    const std::vector<std::vector<int>> lists = {
        {1001, 1002, 1003, 1004}, {1, 3, 5, 7}, {5, 7}, {10, 9, 8}, {-3, -2, -1, 0, 1}, {1, 6, 2, 4, 8, 10, 3, 5, 7, 9},
        {7}, {1, 2, 3, 10, 20, 30, 31}};
    for (const std::vector<int>& list : lists) {
        std::vector<int> back;
        std::string error;
        const std::string text = frameRangeText(list);
        ASSERT_TRUE(parseFrameRange(text, &back, &error)) << text << ": " << error;
        EXPECT_EQ(back, list) << text;
    }
    EXPECT_EQ(frameRangeText({1001, 1002, 1003, 1004}), "1001-1004");
    // The step-2 run takes 7 with it and leaves 8 alone; splitting as 1-5x2,7-8 would also read
    // back correctly but is not the text expected.
    EXPECT_EQ(frameRangeText({1, 3, 5, 7, 8}), "1-7x2,8");
}

TEST(FrameRange, HoldsUpToTheRunsLimit) {
    std::vector<int> frames;
    std::string error;
    // Exactly kMaxFrames frames still pass, so the limit is inclusive.
    ASSERT_TRUE(parseFrameRange("1-" + std::to_string(kMaxFrames), &frames, &error)) << error;
    EXPECT_EQ(frames.size(), static_cast<std::size_t>(kMaxFrames));
    EXPECT_FALSE(parseFrameRange("1-9999999", &frames, &error));
    // The number is spelled out in the message, so changing kMaxFrames means changing this text
    // and the range rows near 100000.
    EXPECT_EQ(error, "the frame list '1-9999999' holds more than 100000 frames, the most for one run");
    // A repeated frame is refused, not merged, even when it lies inside a range given earlier.
    EXPECT_FALSE(parseFrameRange("1001-1005,1003", &frames, &error));
    EXPECT_EQ(error, "frame 1003 is listed twice in '1001-1005,1003'");
}

TEST(FrameList, NamesSpansAndCountsTheRest) {
    // A span is first, last and step. The step is written only when it is not 1, and a span of one
    // frame is written as a single number.
    EXPECT_EQ(frameList({{1050, 1051, 1}, {1060, 1060, 1}, {1070, 1074, 2}}), "1050-1051, 1060, 1070-1074x2");
    std::vector<FrameSpan> many;
    // Makes twelve spans of one frame each, 0 to 22. Ten spans are named; the rest is counted in
    // frames, not spans: 20, 22 and the hundred from 100 to 199 make 102.
    for (int f = 0; f < 24; f += 2) {
        many.push_back({f, f, 1});
    }
    many.push_back({100, 199, 1});
    EXPECT_EQ(frameList(many), "0, 2, 4, 6, 8, 10, 12, 14, 16, 18 and 102 more");
}

// Gives each test a fresh scratch folder with a few frames and an empty "out" folder.
class PlanTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time apart. The folder is
        // cleared first, because an earlier process with the same id may have left files behind.
        dir_ = fs::temp_directory_path() / ("frame_plan_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "out");
        // The odd names test the matching of "in.####.exr": 10003 is wider than the padding and
        // still belongs, 01001 is not how four digits write 1001, and "abcd" is no number.
        for (const char* name : {"in.1001.exr", "in.1002.exr", "in.1004.exr", "in.10003.exr", "in.01001.exr", "in.abcd.exr", "x.exr"}) {
            std::ofstream(dir_ / name) << "x";
        }
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Joins without normalising, so "out/../x.exr", "." and a trailing slash reach the planner as
    // written.
    std::string p(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

TEST_F(PlanTest, PatternWithRangeIntoAnOutputPattern) {
    FramePlan plan;
    // A reference, so it shows the jobs that the call below puts into the plan.
    const std::vector<FrameJob>& jobs = plan.jobs;
    std::string error;
    ASSERT_TRUE(planFrames({p("in.####.exr")}, p("out/g.%04d.exr"), "1001-1002", &plan, &error)) << error;
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[1].input, p("in.1002.exr"));
    EXPECT_EQ(jobs[1].output, p("out/g.1002.exr"));
}

TEST_F(PlanTest, PatternWithoutRangeTakesTheFramesOnDisk) {
    FramePlan plan;
    const std::vector<FrameJob>& jobs = plan.jobs;
    std::string error;
    ASSERT_TRUE(planFrames({p("in.####.exr")}, p("out"), "", &plan, &error)) << error;
    // 1001, 1002, 1004 and 10003 (padding is a minimum), not "abcd"; in frame order.
    ASSERT_EQ(jobs.size(), 4u);
    // Index 2 is 1004 because 1003 is not on disk and is passed over.
    EXPECT_EQ(jobs[2].input, p("in.1004.exr"));
    EXPECT_EQ(jobs[2].output, p("out/in.1004.exr"));
    // The order is by number: sorted as text, in.10003.exr would come before in.1001.exr.
    EXPECT_EQ(jobs[3].input, p("in.10003.exr"));
}

TEST_F(PlanTest, NegativeFramesOnDiskAsPrintfNamesThem) {
    for (const char* name : {"s.-003.exr", "s.-002.exr", "s.0000.exr", "s.0002.exr", "s.-0001.exr"}) {
        std::ofstream(dir_ / name) << "x";
    }
    FramePlan plan;
    std::string error;
    ASSERT_TRUE(planFrames({p("s.%04d.exr")}, p("out/"), "", &plan, &error)) << error;
    // "-0001" is not how "%04d" writes -1.
    std::vector<int> frames;
    for (const FrameJob& job : plan.jobs) {
        // 99 stands for a job without a frame number; it is not in the expected list, so such a
        // job fails the comparison.
        frames.push_back(job.frame.value_or(99));
    }
    EXPECT_EQ(frames, (std::vector<int>{-3, -2, 0, 2}));
    EXPECT_EQ(plan.jobs[0].input, p("s.-003.exr"));
    // The range reads as -3 to -2. The plan is used a second time, and index 1 is right only if
    // the call replaces the earlier jobs.
    ASSERT_TRUE(planFrames({p("s.####.exr")}, p("out/g.####.exr"), "-3--2", &plan, &error)) << error;
    EXPECT_EQ(plan.jobs[1].output, p("out/g.-002.exr"));
}

TEST_F(PlanTest, FramesPaddedOtherwiseAreNamedWithThePatternThatMatches) {
    // The hint depends on the digits found: 1, 2 and 100 have no leading zeros, so %d is offered,
    // while 001 and 002 share three digits and give %03d. With no candidates at all, the message
    // points to --frames.
    const struct {
        std::vector<std::string> names;
        const char* pattern;
        std::string error; // after "no frames of <pattern> found"
    } rows[] = {
        {{"u.1.exr", "u.2.exr", "u.100.exr"}, "u.#.exr",
         ", which pads frame numbers to 4 digits; the 3 frames on disk (" + p("u.1.exr") + " to " + p("u.100.exr") +
             ") are not padded: " + p("u.%d.exr") + " matches them"},
        {{"w.001.exr", "w.002.exr"}, "w.%05d.exr",
         ", which pads frame numbers to 5 digits; the 2 frames on disk (" + p("w.001.exr") + " to " + p("w.002.exr") +
             ") are padded to 3 digits: " + p("w.%03d.exr") + " matches them"},
        {{}, "none.####.exr", "; name them with --frames"},
    };
    // Files of earlier rows stay in the folder; the prefixes u, w and none keep the rows from
    // seeing each other's frames.
    for (const auto& row : rows) {
        for (const std::string& name : row.names) {
            std::ofstream(dir_ / name) << "x";
        }
        FramePlan plan;
        std::string error;
        EXPECT_FALSE(planFrames({p(row.pattern)}, p("out/"), "", &plan, &error));
        EXPECT_EQ(error, "no frames of " + p(row.pattern) + " found" + row.error);
    }
}

TEST_F(PlanTest, ExistingOutputsAreDropped) {
    FramePlan plan;
    std::string error;
    // Frame 1003 gets a job though in.1003.exr does not exist: frames that are asked for are not
    // looked up on disk.
    ASSERT_TRUE(planFrames({p("in.####.exr")}, p("out/"), "1001-1004", &plan, &error)) << error;
    // Made after the plan, so the drop has to look at the disk when it is called.
    std::ofstream(dir_ / "out/in.1002.exr") << "x";
    fs::create_directories(dir_ / "out/in.1003.exr"); // a folder is no output
    EXPECT_EQ(dropExistingOutputs(&plan.jobs), 1u);
    ASSERT_EQ(plan.jobs.size(), 3u);
    // With 1002 gone, 1003 moves up to index 1 and the order of the others is kept.
    EXPECT_EQ(plan.jobs[1].output, p("out/in.1003.exr"));
}

TEST_F(PlanTest, SeveralInputsIntoAFolder) {
    FramePlan plan;
    const std::vector<FrameJob>& jobs = plan.jobs;
    std::string error;
    // The folder "new" does not exist; the trailing slash is what marks it as a folder.
    ASSERT_TRUE(planFrames({p("x.exr"), p("in.1001.exr")}, p("new/"), "", &plan, &error)) << error;
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].output, p("new/x.exr"));
}

TEST_F(PlanTest, OneFileOntoItself) {
    FramePlan plan;
    const std::vector<FrameJob>& jobs = plan.jobs;
    std::string error;
    // Planning accepts this. Refusing it is left to checkOutputsAreNotInputs, so that grading in
    // place stays possible.
    ASSERT_TRUE(planFrames({p("x.exr")}, p("x.exr"), "", &plan, &error)) << error;
    EXPECT_EQ(jobs[0].output, p("x.exr"));
}

// The names are relative to the scratch folder, and the error is a piece of the message, not all
// of it.
struct PlanErrorRow {
    std::vector<const char*> inputs;
    const char* output;
    const char* frames;
    const char* error;
};

// Takes the files from PlanTest and the rows from WithParamInterface. TestWithParam would bring in
// a second Test base.
class PlanErrors : public PlanTest, public ::testing::WithParamInterface<PlanErrorRow> {};

TEST_P(PlanErrors, AreRefusedWithAReason) {
    const auto& row = GetParam();
    std::vector<std::string> inputs;
    for (const char* in : row.inputs) {
        inputs.push_back(p(in));
    }
    FramePlan plan;
    std::string error;
    EXPECT_FALSE(planFrames(inputs, p(row.output), row.frames, &plan, &error));
    EXPECT_NE(error.find(row.error), std::string::npos) << error;
}

// "x.exr" and "out/../x.exr" clash because both would become out/x.exr. Padding stops at 10
// digits, the length of the largest int, and a width too large for an int is reported as
// 2147483647. The bad ranges show that the parser's own messages come through planFrames.
INSTANTIATE_TEST_SUITE_P(
    Plans, PlanErrors,
    ::testing::Values(PlanErrorRow{{"in.####.exr"}, "one.exr", "1-2", "the output must be a folder or a frame pattern"},
                      PlanErrorRow{{"x.exr"}, "g.####.exr", "", "is a frame pattern, but the input"},
                      PlanErrorRow{{"x.exr", "in.1001.exr"}, "one.exr", "", "several inputs need an output folder"},
                      PlanErrorRow{{"x.exr"}, "out", "1-2", "--frames needs an input frame pattern"},
                      PlanErrorRow{{"none.####.exr"}, "out", "", "no frames of"},
                      PlanErrorRow{{"in.####.exr"}, "out", "1-", "bad frame range"},
                      PlanErrorRow{{"x.exr", "out/../x.exr"}, "out", "", "would both be written to"},
                      PlanErrorRow{{"in.####.exr"}, "g.#.exr", "1,1", "frame 1 is listed twice in '1,1'"},
                      PlanErrorRow{{"in.####.exr"}, "g.%0999999999d.exr", "1",
                                   "pads to 999999999 digits; a frame number has at most 10"},
                      PlanErrorRow{{"in.%099999999999d.exr"}, "out", "1", "pads to 2147483647 digits"},
                      PlanErrorRow{{"in.@@@@@@@@@@@.exr"}, "out", "", "pads to 11 digits"},
                      PlanErrorRow{{"in.####.exr"}, "out", "1-9999999", "holds more than 100000 frames"}));

TEST_F(PlanTest, ANameThatExistsIsAFile) {
    for (const char* name : {"take#1.exr", "v%d.exr", "shot@2.exr", "old#1.exr"}) {
        std::ofstream(dir_ / name) << "x";
    }
    FramePlan plan;
    std::string error;
    // Each of these names also reads as a pattern; the file on disk decides, so each becomes one
    // job.
    ASSERT_TRUE(planFrames({p("take#1.exr"), p("v%d.exr"), p("shot@2.exr")}, p("out"), "", &plan, &error)) << error;
    ASSERT_EQ(plan.jobs.size(), 3u);
    EXPECT_EQ(plan.jobs[0].input, p("take#1.exr"));
    EXPECT_EQ(plan.jobs[0].output, p("out/take#1.exr"));
    // The same rule for the output. Read as a pattern, it would be refused, since x.exr is a
    // single file.
    ASSERT_TRUE(planFrames({p("x.exr")}, p("old#1.exr"), "", &plan, &error)) << error;
    EXPECT_EQ(plan.jobs[0].output, p("old#1.exr"));
}

TEST_F(PlanTest, GapsOnDiskAreKeptAtTheSequencesStep) {
    for (const char* name : {"a.0001.exr", "a.0002.exr", "a.0005.exr", "a.0007.exr", "b.0010.exr", "b.0012.exr",
                             "b.0016.exr", "c.0001.exr", "c.0002.exr"}) {
        std::ofstream(dir_ / name) << "x";
    }
    FramePlan plan;
    std::string error;
    ASSERT_TRUE(planFrames({p("a.####.exr"), p("b.####.exr"), p("c.####.exr")}, p("out"), "", &plan, &error))
        << error;
    // Four, three and two frames: a gap is noted in the plan but takes no job away.
    EXPECT_EQ(plan.jobs.size(), 9u);
    // The c frames have no hole and so get no entry.
    ASSERT_EQ(plan.gaps.size(), 2u);
    EXPECT_EQ(plan.gaps[0].pattern, p("a.####.exr"));
    // Frames 1, 2, 5 and 7 lack 3, 4 and 6.
    EXPECT_EQ(plan.gaps[0].count, 3);
    EXPECT_EQ(frameList(plan.gaps[0].missing), "3-4, 6");
    EXPECT_EQ(plan.gaps[1].count, 1); // every second frame: 14 is missing
    EXPECT_EQ(frameList(plan.gaps[1].missing), "14");
    // A gap as wide as the frame numbers go is two spans, not billions of frames.
    std::ofstream(dir_ / "d.0000000001.exr") << "x";
    std::ofstream(dir_ / "d.0000000002.exr") << "x";
    std::ofstream(dir_ / "d.2000000000.exr") << "x";
    ASSERT_TRUE(planFrames({p("d.##########.exr")}, p("out"), "", &plan, &error)) << error;
    ASSERT_EQ(plan.gaps.size(), 1u);
    // From 3 to 1999999999 inclusive is 1999999999 - 3 + 1 frames.
    EXPECT_EQ(plan.gaps[0].count, 1999999997);
    EXPECT_EQ(frameList(plan.gaps[0].missing), "3-1999999999");
    // Frames that are asked for are not gaps: those not on disk fail when they are read.
    ASSERT_TRUE(planFrames({p("a.####.exr")}, p("out"), "1-7", &plan, &error)) << error;
    EXPECT_TRUE(plan.gaps.empty());
}

TEST_F(PlanTest, OutputsThatAreInputsAreRefused) {
    // Three ways to reach x.exr by another path. The hard link has no target to resolve, so only
    // the identity of the file gives it away. The folder link points at its own parent; remove_all
    // does not follow links, so TearDown just deletes it.
    fs::create_symlink(dir_ / "x.exr", dir_ / "link.exr");
    fs::create_hard_link(dir_ / "x.exr", dir_ / "hard.exr");
    fs::create_directory_symlink(dir_, dir_ / "same");
    struct Row {
        std::vector<std::string> inputs;
        std::string output;
        const char* error; // null: allowed
    };
    // X stands for the scratch folder. A linked folder gets the plain message, while a linked file
    // is said to be the same file through a link. With a pattern, the first clashing frame is
    // named.
    const Row rows[] = {
        {{"x.exr"}, "x.exr", "the output X/x.exr is the input X/x.exr; grading into the inputs replaces them, which needs --in-place"},
        {{"x.exr"}, ".", "the output X/./x.exr is the input X/x.exr;"},
        {{"x.exr"}, "same/", "is the input X/x.exr;"},
        {{"in.####.exr"}, "in.%04d.exr", "the output X/in.1001.exr is the input X/in.1001.exr;"},
        {{"x.exr"}, "link.exr", "is the input X/x.exr, the same file through a link;"},
        {{"x.exr"}, "hard.exr", "is the input X/x.exr, the same file through a link;"},
        {{"x.exr"}, "out/", nullptr},
        {{"in.####.exr"}, "out/in.####.exr", nullptr},
    };
    // The folder name holds the process id, so it is replaced before comparing. The loop ends
    // because each pass removes one occurrence and "X" brings none back.
    const auto named = [&](std::string text) {
        for (std::size_t at; (at = text.find(dir_.string())) != std::string::npos;) {
            text.replace(at, dir_.string().size(), "X");
        }
        return text;
    };
    for (const Row& row : rows) {
        std::vector<std::string> inputs;
        for (const std::string& in : row.inputs) {
            inputs.push_back(p(in));
        }
        FramePlan plan;
        std::string error;
        // Planning has to succeed even for the refused rows; the clash is for the next call to
        // find.
        ASSERT_TRUE(planFrames(inputs, p(row.output), "", &plan, &error)) << error;
        const bool ok = checkOutputsAreNotInputs(plan.jobs, &error);
        if (!row.error) {
            EXPECT_TRUE(ok) << row.output << ": " << error;
        } else {
            EXPECT_FALSE(ok) << row.output;
            EXPECT_NE(named(error).find(row.error), std::string::npos) << named(error);
        }
    }
}

TEST_F(PlanTest, MissingFoldersAreMadeParentsFirstAndRemovedWhenEmpty) {
    // The first two jobs share new/deep, which must be listed once. "out" exists and "d.exr" names
    // no folder, so neither adds an entry.
    const std::vector<FrameJob> jobs = {{"a", p("new/deep/er/a.exr")}, {"b", p("new/deep/other/b.exr")},
                                        {"c", p("out/c.exr")}, {"d", "d.exr"}};
    std::vector<std::string> folders;
    std::string error;
    ASSERT_TRUE(missingFolders(jobs, &folders, &error)) << error;
    // Parents come first so that each folder can be made inside one that is already there.
    EXPECT_EQ(folders, (std::vector<std::string>{p("new"), p("new/deep"), p("new/deep/er"), p("new/deep/other")}));
    ASSERT_TRUE(makeFolders(folders, &error)) << error;
    EXPECT_TRUE(fs::is_directory(p("new/deep/other")));
    std::ofstream(p("new/deep/er/a.exr")) << "graded";
    // new/deep/er holds a file and stays, and with it both parents.
    removeFolders(folders); // those still empty
    EXPECT_TRUE(fs::exists(p("new/deep/er/a.exr")));
    EXPECT_FALSE(fs::exists(p("new/deep/other")));

    // A file in the middle of the path blocks the folder, and the message names both.
    EXPECT_FALSE(missingFolders({{"a", p("x.exr/sub/a.exr")}}, &folders, &error));
    EXPECT_EQ(error, "cannot make the folder " + p("x.exr/sub") + ": " + p("x.exr") + " is a file");
}

} // namespace
} // namespace velmora::cdlgrade
