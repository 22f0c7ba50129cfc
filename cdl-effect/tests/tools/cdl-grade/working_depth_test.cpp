#include "working_depth.h"

#include <gtest/gtest.h>

namespace velmora::cdlgrade {
namespace {

struct DepthRow {
    OIIO::TypeDesc in, out;
    SampleDepth depth;
};
class WorkingDepthTable : public ::testing::TestWithParam<DepthRow> {};
TEST_P(WorkingDepthTable, HoldsTheInputAndTheOutput) {
    EXPECT_EQ(workingDepth(GetParam().in, GetParam().out), GetParam().depth);
}
using T = OIIO::TypeDesc;
INSTANTIATE_TEST_SUITE_P(Depths, WorkingDepthTable,
                         ::testing::Values(DepthRow{T::FLOAT, T::FLOAT, SampleDepth::Float},
                                           DepthRow{T::HALF, T::HALF, SampleDepth::Half},
                                           DepthRow{T::HALF, T::FLOAT, SampleDepth::Float},
                                           DepthRow{T::FLOAT, T::HALF, SampleDepth::Float},
                                           DepthRow{T::UINT8, T::UINT8, SampleDepth::Byte},
                                           DepthRow{T::UINT8, T::UINT16, SampleDepth::Short},
                                           DepthRow{T::UINT16, T::UINT8, SampleDepth::Short},
                                           DepthRow{T::UINT8, T::HALF, SampleDepth::Float},
                                           DepthRow{T::UINT32, T::UINT16, SampleDepth::Float}));

} // namespace
} // namespace velmora::cdlgrade
