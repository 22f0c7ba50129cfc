/*
 * Checks by table which pixel depth the grade works in for a given pair of stored input and output
 * types.
 */
#include "working_depth.h"

#include <gtest/gtest.h>

namespace velmora::cdlgrade {
namespace {

// The order of in and out does not matter in the rows that swap them.
struct DepthRow {
    OIIO::TypeDesc in, out;
    PixelDepth depth;
};
class WorkingDepthTable : public ::testing::TestWithParam<DepthRow> {};
TEST_P(WorkingDepthTable, HoldsTheInputAndTheOutput) {
    EXPECT_EQ(workingDepth(GetParam().in, GetParam().out), GetParam().depth);
}
using T = OIIO::TypeDesc;
// Equal types keep their own depth, and 8 with 16 bits takes the wider one. Half with 8-bit
// integers needs Float, as does UINT32 even with a 16-bit output.
INSTANTIATE_TEST_SUITE_P(Depths, WorkingDepthTable,
                         ::testing::Values(DepthRow{T::FLOAT, T::FLOAT, PixelDepth::Float},
                                           DepthRow{T::HALF, T::HALF, PixelDepth::Half},
                                           DepthRow{T::HALF, T::FLOAT, PixelDepth::Float},
                                           DepthRow{T::FLOAT, T::HALF, PixelDepth::Float},
                                           DepthRow{T::UINT8, T::UINT8, PixelDepth::Byte},
                                           DepthRow{T::UINT8, T::UINT16, PixelDepth::Short},
                                           DepthRow{T::UINT16, T::UINT8, PixelDepth::Short},
                                           DepthRow{T::UINT8, T::HALF, PixelDepth::Float},
                                           DepthRow{T::UINT32, T::UINT16, PixelDepth::Float}));

} // namespace
} // namespace velmora::cdlgrade
