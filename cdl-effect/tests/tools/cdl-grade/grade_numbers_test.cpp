// The numbers of a grade: the one parser of the command line and the ASC CDL files, and the ASC CDL's
// domain.
#include "grade_numbers.h"

#include <gtest/gtest.h>

namespace velmora::cdlgrade {
namespace {

// For a refused text, value is a filler that the test does not read.
struct NumberCase {
    const char* text;
    bool valid;
    double value;
};

class Number : public ::testing::TestWithParam<NumberCase> {};

// The ASSERT ends the test when the verdict differs, so the dereference below is reached only with
// a number that was expected.
TEST_P(Number, IsAFiniteDecimalOrNothing) {
    const auto v = parseNumber(GetParam().text);
    ASSERT_EQ(v.has_value(), GetParam().valid) << GetParam().text;
    if (v) {
        EXPECT_DOUBLE_EQ(*v, GetParam().value);
    }
}

// The whole text has to be the number: a leading space, a trailing letter or a second sign refuses
// it. One leading plus is accepted, so "+2.5e1" gives 25. Hexadecimal, nan and inf are refused,
// and so is 1e999, which overflows a double and must not turn into infinity.
INSTANTIATE_TEST_SUITE_P(Texts, Number,
                         ::testing::Values(NumberCase{"1", true, 1}, NumberCase{"-0.25", true, -0.25},
                                           NumberCase{"+2.5e1", true, 25}, NumberCase{".5", true, 0.5},
                                           NumberCase{"1e0", true, 1}, NumberCase{"", false, 0},
                                           NumberCase{"abc", false, 0}, NumberCase{"1.2.3", false, 0},
                                           NumberCase{"1,5", false, 0}, NumberCase{"0x10", false, 0},
                                           NumberCase{"nan", false, 0}, NumberCase{"inf", false, 0},
                                           NumberCase{"1e999", false, 0}, NumberCase{" 1", false, 0},
                                           NumberCase{"2x", false, 0}, NumberCase{"++1", false, 0},
                                           NumberCase{"+-1", false, 0}, NumberCase{"-", false, 0},
                                           NumberCase{"+", false, 0}));

// The round trip is compared exactly, not within a tolerance, and a text that fails to parse gives
// an empty optional, which equals no number. 1.0 / 3 needs some sixteen digits to survive, while
// 1.2 must come out as two digits and not as the longer expansion of its binary value.
TEST(Number, WrittenShortestAndReadBack) {
    for (double v : {1.0 / 3, 0.1, -2.5e-7, 1e300}) {
        EXPECT_EQ(parseNumber(formatNumber(v)), v);
    }
    EXPECT_EQ(formatNumber(1.2), "1.2");
}

GradeParams sop(std::array<double, 3> s, std::array<double, 3> o, std::array<double, 3> p, double sat) {
    return GradeParams{s, o, p, sat};
}

struct DomainRow {
    const char* name;
    GradeParams values;
    const char* error; // null: a grade
};

// Both verdicts run through this one suite; the row's error pointer decides which is expected.
class Domain : public ::testing::TestWithParam<DomainRow> {};

TEST_P(Domain, IsTheAscCdlsAndTheKernels) {
    std::string error;
    const bool ok = checkGrade(GetParam().values, &error);
    if (!GetParam().error) {
        EXPECT_TRUE(ok) << error;
    } else {
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, GetParam().error);
    }
}

// Refused rows put the bad value in different channels, the second for slope, the third and the
// first for power, so a check of one channel alone would not pass. The message quotes the
// offending value, as in -0.01 from {1, -0.01, 1}.
INSTANTIATE_TEST_SUITE_P(
    Grades, Domain,
    ::testing::Values(
        DomainRow{"identity", GradeParams{}, nullptr},
        DomainRow{"edges", sop({0, 0, 0}, {-3.4e38, 3.4e38, 0}, {1e-30, 1, 3.4e38}, 0), nullptr},
        DomainRow{"negativeSlope", sop({1, -0.01, 1}, {0, 0, 0}, {1, 1, 1}, 1),
                  "slope -0.01 is below 0: the ASC CDL's slope is 0 or more"},
        DomainRow{"zeroPower", sop({1, 1, 1}, {0, 0, 0}, {1, 1, 0}, 1),
                  "power 0 is not above 0: the ASC CDL's power is above 0"},
        DomainRow{"negativePower", sop({1, 1, 1}, {0, 0, 0}, {-2, 1, 1}, 1),
                  "power -2 is not above 0: the ASC CDL's power is above 0"},
        DomainRow{"negativeSaturation", sop({1, 1, 1}, {0, 0, 0}, {1, 1, 1}, -0.5),
                  "saturation -0.5 is below 0: the ASC CDL's saturation is 0 or more"},
        DomainRow{"beyondFloat", sop({1, 1, 1}, {0, 0, 0}, {1, 1, 1}, -1e39),
                  "saturation -1e+39 is beyond the single-precision range the kernel computes in"}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
} // namespace velmora::cdlgrade
