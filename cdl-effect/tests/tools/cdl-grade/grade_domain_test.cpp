// The ASC CDL's domain, checked alike for the command line and ASC CDL files.
#include "grade_domain.h"

#include <gtest/gtest.h>

namespace velmora::cdlgrade {
namespace {

// Takes slope, offset, power and saturation in that order, so a row can bend one value and leave
// the others neutral.
GradeParams sop(std::array<double, 3> s, std::array<double, 3> o, std::array<double, 3> p, double sat) {
    return GradeParams{s, o, p, sat};
}

struct DomainRow {
    const char* name;
    GradeParams values;
    const char* error; // null: a grade
};

class Domain : public ::testing::TestWithParam<DomainRow> {};

// A refusal is compared with the whole message, so a change to its wording or to how it prints a
// number fails here too.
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

// The edges row sits on the limits: slope 0 and saturation 0 pass, power needs 1e-30 as 0 is
// refused, and 3.4e38 is just under the largest float. The value -1e39 breaks two rules, negative
// and out of range, and the expected text shows that the range is tested first.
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
