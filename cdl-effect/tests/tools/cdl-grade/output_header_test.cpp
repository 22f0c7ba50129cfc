#include "output_header.h"

#include "image_files.h"

#include <gtest/gtest.h>

namespace velmora::cdlgrade {
namespace {

using testing::gradeHalf;
using testing::writeTestImage;

class OutputHeaderTest : public testing::ScratchTest {};

TEST_F(OutputHeaderTest, RequestedDepthAndTheOutputTypeDecideThePixelFormat) {
    writeTestImage(p("f.exr"), OIIO::ImageSpec(16, 8, 4, OIIO::TypeDesc::FLOAT));
    std::string error;
    ASSERT_TRUE(gradeHalf(p("f.exr"), p("h.exr"), PixelDepth::Half, &error)) << error;
    EXPECT_EQ(OIIO::ImageInput::open(p("h.exr"))->spec().format, OIIO::TypeDesc::HALF);
    InputFrame frame;
    ASSERT_TRUE(gradeHalf(p("f.exr"), p("f.png"), std::nullopt, &error, &frame)) << error;
    const OIIO::TypeDesc png = OIIO::ImageInput::open(p("f.png"))->spec().format;
    EXPECT_TRUE(png == OIIO::TypeDesc::UINT8 || png == OIIO::TypeDesc::UINT16) << png;
    EXPECT_EQ(frame.images[0].out.format, png) << "the header planned is the one written";
    EXPECT_EQ(frame.images[0].depth, PixelDepth::Float)
        << "a float input keeps its range until it is written";
}

// A further MIP level keeps its own size and takes the first level's format and tiles.
TEST(OutputHeader, LevelsFollowTheFirstLevelsFormatAndTiles) {
    OIIO::ImageSpec first(64, 48, 3, OIIO::TypeDesc::FLOAT), out = first;
    first.tile_width = first.tile_height = 64;
    out.set_format(OIIO::TypeDesc::HALF);
    out.tile_width = out.tile_height = 64;
    OIIO::ImageSpec level(16, 12, 3, OIIO::TypeDesc::FLOAT);
    const OIIO::ImageSpec got = levelSpec(level, first, out);
    EXPECT_EQ(got.width, 16);
    EXPECT_EQ(got.format, OIIO::TypeDesc::HALF);
    EXPECT_EQ(got.tile_width, 64);
}

TEST(OutputHeader, FileTypesThatHoldOneImageRefuseParts) {
    std::string error;
    EXPECT_TRUE(outputHolds("out.exr", 6, 9, &error)) << error;
    EXPECT_FALSE(outputHolds("out.tif", 2, 1, &error)) << "its writer keeps only the last image";
    EXPECT_EQ(error, "it has 2 parts, and images of several parts are written to OpenEXR files only, not to "
                     "out.tif (tiff)");
    EXPECT_FALSE(outputHolds("out.png", 6, 1, &error));
    EXPECT_EQ(error, "it has 6 parts, and out.png (png) holds one image");
    EXPECT_FALSE(outputHolds("out.jpg", 1, 7, &error));
    EXPECT_EQ(error, "it has 7 MIP levels, and out.jpg (jpeg) holds one level");
}

} // namespace
} // namespace velmora::cdlgrade
