// The command line of cdl-grade: numbers, grades and the one-line errors.
#include "grade_options.h"

#include "exit_codes.h"

#include <gtest/gtest.h>

using velmora::cdlgrade::Options;
using velmora::cdlgrade::parseOptions;

namespace {

// The ten values come back as three slopes, three offsets, three powers and the saturation. The
// -0.1 after --offset must be read as a number although it starts like an option. Of the bare
// words, the last is the output and the one before it an input.
TEST(Options, ReadsTheGradeInChannelOrder) {
    Options o;
    std::string error;
    ASSERT_TRUE(parseOptions({"--slope", "1.1", "1.2", "1.3", "--offset", "-0.1", "0", "0.1", "--power", "2",
                              "1", "0.5", "--saturation", "0.8", "--depth", "half", "in.exr", "out.png"},
                             &o, &error))
        << error;
    EXPECT_EQ(o.grade.values(), (std::array<double, 10>{1.1, 1.2, 1.3, -0.1, 0, 0.1, 2, 1, 0.5, 0.8}));
    EXPECT_EQ(o.depth, velmora::ofxhost::PixelDepth::Half);
    EXPECT_EQ(o.inputs, std::vector<std::string>{"in.exr"});
    EXPECT_EQ(o.output, "out.png");
}

TEST(Options, DefaultsToTheNeutralGrade) {
    Options o;
    std::string error;
    ASSERT_TRUE(parseOptions({"a.tif", "b.tif"}, &o, &error));
    EXPECT_EQ(o.grade.values(), velmora::cdlgrade::GradeParams{}.values());
}

// The message is matched whole, so it holds the option's name and the value as the error prints
// it.
struct BadLine {
    std::vector<std::string> args;
    const char* message;
};

class BadCommandLine : public ::testing::TestWithParam<BadLine> {};

// The newline check is apart from the comparison, so a row whose expected text itself held two
// lines would still fail.
TEST_P(BadCommandLine, IsRefusedWithOneLine) {
    Options o;
    std::string error;
    EXPECT_FALSE(parseOptions(GetParam().args, &o, &error));
    EXPECT_EQ(error, GetParam().message);
    EXPECT_EQ(error.find('\n'), std::string::npos);
}

// The rows cover numbers that are bad or run out, options that need or exclude one another, and
// grades outside the domain. Domain errors are the text of checkGrade with two dashes in front, so
// they read as the option that was typed. The --save-cc row shows that the grade is checked even
// when no image is named, and --chunk 0 lies just below the accepted 1 to 100000.
INSTANTIATE_TEST_SUITE_P(
    Lines, BadCommandLine,
    ::testing::Values(BadLine{{"--slope", "1", "x", "1", "a", "b"}, "bad number for --slope: 'x'"},
                      BadLine{{"--saturation"}, "--saturation needs 1 number"},
                      BadLine{{"--power", "1", "2"}, "--power needs 3 numbers"},
                      BadLine{{"a"}, "expected an input and an output image"},
                      BadLine{{"--depth", "double", "a", "b"},
                              "bad depth 'double' (byte, short, half or float)"},
                      BadLine{{"--gain", "2", "a", "b"}, "unknown option --gain"},
                      BadLine{{"--chart", "c.png", "a"}, "--chart takes no input or output image"},
                      BadLine{{"--id", "x", "a", "b"}, "--id chooses a correction of a --cdl file"},
                      BadLine{{"--frames"}, "--frames needs a value"},
                      BadLine{{"--frames", "", "in.####.exr", "out/"}, "--frames needs a list of frames, such as 1001-1100"},
                      BadLine{{"--slope", "1", "-0.5", "1", "a", "b"},
                              "--slope -0.5 is below 0: the ASC CDL's slope is 0 or more"},
                      BadLine{{"--power", "1", "1", "0", "a", "b"},
                              "--power 0 is not above 0: the ASC CDL's power is above 0"},
                      BadLine{{"--saturation", "-1", "--save-cc", "s.cc"},
                              "--saturation -1 is below 0: the ASC CDL's saturation is 0 or more"},
                      BadLine{{"--farm", "pbs", "a", "b"}, "bad farm 'pbs' (slurm)"},
                      BadLine{{"--farm", "slurm", "--chunk", "0", "a", "b"},
                              "bad chunk size '0' (frames a task: 1 to 100000)"},
                      BadLine{{"--chunk", "5", "a", "b"}, "--chunk goes with --farm slurm"},
                      BadLine{{"--wait", "a", "b"}, "--wait goes with --farm slurm"},
                      BadLine{{"--farm", "slurm", "--save-cc", "s.cc"},
                              "--farm grades images: it needs an input and an output"},
                      BadLine{{"--offset", "1e39", "0", "0", "a", "b"},
                              "--offset 1e+39 is beyond the single-precision range the kernel computes in"}));

// Slope 0 and saturation 0 are allowed limits, while power has to stay above 0, hence 1e-30.
// Offset has no sign rule, so -5 passes. Options may come in an order other than slope, offset,
// power.
TEST(Options, TheEdgesOfTheDomainAreGrades) {
    Options o;
    std::string error;
    EXPECT_TRUE(parseOptions({"--slope", "0", "0", "0", "--saturation", "0", "--power", "1e-30", "1", "1",
                              "--offset", "-5", "0", "0", "a", "b"},
                             &o, &error))
        << error;
}

// The same path as input and output is accepted here together with --in-place.
TEST(Options, InPlaceAndTheNeutralGrade) {
    Options o;
    std::string error;
    ASSERT_TRUE(parseOptions({"--in-place", "a.exr", "a.exr"}, &o, &error)) << error;
    EXPECT_TRUE(o.inPlace);
    EXPECT_TRUE(o.neutral());
    // Neutral means that no grade was asked for, not that the values change nothing: a saturation
    // of 1 leaves colours as they are, yet giving it makes the line graded. The --cdl line has to
    // parse with just a file name, as this test writes no g.cc.
    for (const std::vector<std::string>& graded :
         {std::vector<std::string>{"--saturation", "1", "a", "b"}, {"--cdl", "g.cc", "a", "b"}}) {
        Options g;
        ASSERT_TRUE(parseOptions(graded, &g, &error)) << error;
        EXPECT_FALSE(g.neutral()) << graded[0];
    }
}

TEST(Options, UsageListsEveryExitCodeAndThePatternRules) {
    const std::string text = velmora::cdlgrade::usage();
    // The help is held to the table of exit codes: one space, the code, two spaces, the meaning
    // and a line end. A code added to the table without its line in the help fails here, and so
    // does a change of spacing.
    for (const auto& e : velmora::cdlgrade::kExitCodes) {
        EXPECT_NE(text.find(" " + std::to_string(e.code) + "  " + e.meaning + "\n"), std::string::npos) << e.code;
    }
    // One fragment spans a line break and the indent after it, so rewrapping the help text means
    // changing it here as well.
    for (const char* part : {"oiiotool reads each '#' as four", "--in-place", "at this index from 0",
                             "Missing\n  output folders are made"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part;
    }
}

} // namespace
