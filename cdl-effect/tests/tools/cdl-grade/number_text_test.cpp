// Numbers as text: the one parser of what cdl-grade reads, and the writer of the grades it saves.
#include "number_text.h"

#include <gtest/gtest.h>

namespace velmora::cdlgrade {
namespace {

// One row of the table; value is compared only when valid is true, so the 0 in refused rows is a
// filler.
struct NumberCase {
    const char* text;
    bool valid;
    double value;
};

class Number : public ::testing::TestWithParam<NumberCase> {};

// Validity is asserted first, so a wrongly accepted or refused text stops the test before its
// value is compared.
TEST_P(Number, IsAFiniteDecimalOrNothing) {
    const auto v = parseNumber(GetParam().text);
    ASSERT_EQ(v.has_value(), GetParam().valid) << GetParam().text;
    if (v) {
        EXPECT_DOUBLE_EQ(*v, GetParam().value);
    }
}

// The whole text has to be one number: a leading space, a trailing letter or a second sign refuses
// it. One plus sign is accepted, so "+2.5e1" gives 25, while "1e999" is refused because it exceeds
// the range of a double.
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

// An empty value means the text must be refused, so no separate flag is needed.
struct IntegerCase {
    const char* text;
    std::optional<int> value;
};

class Integer : public ::testing::TestWithParam<IntegerCase> {};

// Comparing the optionals whole checks acceptance and value in one step.
TEST_P(Integer, IsAWholeNumberWithinItsTypeOrNothing) {
    EXPECT_EQ(parseInteger<int>(GetParam().text), GetParam().value) << GetParam().text;
}

// Stricter than parseNumber, which takes "+1" and "1.0". The limit is tested from both sides:
// 2147483647 is the largest 32-bit int, and 2147483648 must be refused rather than wrap.
INSTANTIATE_TEST_SUITE_P(Texts, Integer,
                         ::testing::Values(IntegerCase{"1001", 1001}, IntegerCase{"-7", -7}, IntegerCase{"0007", 7},
                                           IntegerCase{"2147483647", 2147483647}, IntegerCase{"", std::nullopt},
                                           IntegerCase{"+1", std::nullopt}, IntegerCase{" 1", std::nullopt},
                                           IntegerCase{"1.0", std::nullopt}, IntegerCase{"2147483648", std::nullopt},
                                           IntegerCase{"99999999999", std::nullopt}, IntegerCase{"1x", std::nullopt}));

TEST(Number, WrittenShortestAndReadBack) {
    // Equality is exact, not approximate: the text must carry enough digits to restore the same
    // double, even for 1/3, which has no finite decimal form.
    for (double v : {1.0 / 3, 0.1, -2.5e-7, 1e300}) {
        EXPECT_EQ(parseNumber(formatNumber(v)), v);
    }
    EXPECT_EQ(formatNumber(1.2), "1.2");
}

} // namespace
} // namespace velmora::cdlgrade
