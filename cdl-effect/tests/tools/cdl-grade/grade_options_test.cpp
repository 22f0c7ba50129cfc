// The command line of cdl-grade: numbers, grades and the one-line errors.
#include "grade_options.h"

#include <gtest/gtest.h>

using velmora::cdlgrade::Options;
using velmora::cdlgrade::parseNumber;
using velmora::cdlgrade::parseOptions;

namespace {

struct NumberCase {
    const char* text;
    bool valid;
    double value;
};

class Number : public ::testing::TestWithParam<NumberCase> {};

TEST_P(Number, IsAFiniteDecimalOrNothing) {
    const auto v = parseNumber(GetParam().text);
    ASSERT_EQ(v.has_value(), GetParam().valid) << GetParam().text;
    if (v) {
        EXPECT_DOUBLE_EQ(*v, GetParam().value);
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, Number,
                         ::testing::Values(NumberCase{"1", true, 1}, NumberCase{"-0.25", true, -0.25},
                                           NumberCase{"+2.5e1", true, 25}, NumberCase{".5", true, 0.5},
                                           NumberCase{"", false, 0}, NumberCase{"abc", false, 0},
                                           NumberCase{"1.2.3", false, 0}, NumberCase{"1,5", false, 0},
                                           NumberCase{"0x10", false, 0}, NumberCase{"nan", false, 0},
                                           NumberCase{"inf", false, 0}, NumberCase{"1e999", false, 0},
                                           NumberCase{" 1", false, 0}, NumberCase{"2x", false, 0}));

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

struct BadLine {
    std::vector<std::string> args;
    const char* message;
};

class BadCommandLine : public ::testing::TestWithParam<BadLine> {};

TEST_P(BadCommandLine, IsRefusedWithOneLine) {
    Options o;
    std::string error;
    EXPECT_FALSE(parseOptions(GetParam().args, &o, &error));
    EXPECT_EQ(error, GetParam().message);
    EXPECT_EQ(error.find('\n'), std::string::npos);
}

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
                      BadLine{{"--frames"}, "--frames needs a value"}));

} // namespace
