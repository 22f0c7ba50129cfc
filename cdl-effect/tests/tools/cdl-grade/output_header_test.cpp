#include "output_header.h"

#include "image_files.h"

#include <gtest/gtest.h>

namespace velmora::cdlgrade {
namespace {

using testing::gradeHalf;
using testing::headerOf;
using testing::writeTestImage;

class OutputHeaderTest : public testing::ScratchTest {};

TEST_F(OutputHeaderTest, RequestedDepthAndTheOutputTypeDecideThePixelFormat) {
    writeTestImage(p("f.exr"), OIIO::ImageSpec(16, 8, 4, OIIO::TypeDesc::FLOAT));
    std::string error;
    ASSERT_TRUE(gradeHalf(p("f.exr"), p("h.exr"), PixelDepth::Half, &error)) << error;
    EXPECT_EQ(headerOf(p("h.exr")).format, OIIO::TypeDesc::HALF);
    InputFrame frame;
    ASSERT_TRUE(gradeHalf(p("f.exr"), p("f.png"), std::nullopt, &error, &frame)) << error;
    const OIIO::TypeDesc png = headerOf(p("f.png")).format;
    EXPECT_TRUE(png == OIIO::TypeDesc::UINT8 || png == OIIO::TypeDesc::UINT16) << png;
    EXPECT_EQ(frame.images[0].out.format, png) << "the header planned is the one written";
    EXPECT_EQ(frame.images[0].depth, PixelDepth::Float)
        << "a float input keeps its range until it is written";
}

// The input type's own settings go to an output of the same type only: another type's writer would read
// "zip" as its own codec's name (HEIF: HEVC) or use settings it was never meant to get.
TEST(OutputHeader, SettingsOfTheInputsFileTypeStayWithThatType) {
    OIIO::ImageSpec exr(16, 8, 3, OIIO::TypeDesc::HALF);
    exr.attribute("compression", "zip");
    exr.attribute("openexr:lineOrder", "decreasingY");
    exr.attribute("Copyright", "shot 42");
    const OIIO::ImageSpec same = outputHeader(exr, "openexr", "out.exr", std::nullopt);
    EXPECT_EQ(same.get_string_attribute("compression"), "zip");
    EXPECT_EQ(same.get_string_attribute("openexr:lineOrder"), "decreasingY");
    for (const char* other : {"out.avif", "out.tif"}) {
        const OIIO::ImageSpec got = outputHeader(exr, "openexr", other, std::nullopt);
        EXPECT_EQ(got.find_attribute("compression"), nullptr) << other;
        EXPECT_EQ(got.find_attribute("openexr:lineOrder"), nullptr) << other;
        EXPECT_EQ(got.get_string_attribute("Copyright"), "shot 42") << other;
    }
}

// Per-channel formats go only to a writer that takes them.
TEST(OutputHeader, OneFormatForAWriterWithoutPerChannelFormats) {
    OIIO::ImageSpec mixed(16, 8, 2, OIIO::TypeDesc::HALF);
    mixed.channelformats = {OIIO::TypeDesc::HALF, OIIO::TypeDesc::UINT32};
    EXPECT_EQ(outputHeader(mixed, "openexr", "out.exr", std::nullopt).channelformats, mixed.channelformats);
    EXPECT_TRUE(outputHeader(mixed, "openexr", "out.tif", std::nullopt).channelformats.empty());
}

// A further MIP level keeps its own size and takes the first level's format and tiles.
TEST(OutputHeader, LevelsFollowTheFirstLevelsFormatAndTiles) {
    OIIO::ImageSpec first(64, 48, 3, OIIO::TypeDesc::FLOAT), out = first;
    first.tile_width = first.tile_height = 64;
    out.set_format(OIIO::TypeDesc::HALF);
    out.tile_width = out.tile_height = 64;
    OIIO::ImageSpec level(16, 12, 3, OIIO::TypeDesc::FLOAT);
    const OIIO::ImageSpec got = levelHeader(level, first, out);
    EXPECT_EQ(got.width, 16);
    EXPECT_EQ(got.format, OIIO::TypeDesc::HALF);
    EXPECT_EQ(got.tile_width, 64);
}

TEST(OutputHeader, FileTypesThatHoldOneImageRefuseParts) {
    std::string error;
    EXPECT_TRUE(outputHolds("out.exr", 6, 9, &error)) << error;
    EXPECT_TRUE(outputHolds("out.dpx", 2, 1, &error)) << error;
    EXPECT_FALSE(outputHolds("out.tif", 2, 1, &error)) << "its writer keeps only the last image";
    EXPECT_EQ(error, "it has 2 parts, and the TIFF writer would keep only the last in out.tif");
    EXPECT_FALSE(outputHolds("out.png", 6, 1, &error));
    EXPECT_EQ(error, "it has 6 parts, and out.png (png) holds one image");
    EXPECT_FALSE(outputHolds("out.jpg", 1, 7, &error));
    EXPECT_EQ(error, "it has 7 MIP levels, and out.jpg (jpeg) holds one level");
}

// OpenImageIO's DPX writer ends the program on an assertion for other channel counts, and its WebP
// writer frees a picture it never set up; both are refused before anything is read.
TEST(OutputHeader, ChannelCountsTheWritersTake) {
    struct Row {
        const char* output;
        int channels;
        const char* refusal; // empty: taken
    };
    const Row rows[] = {
        {"out.dpx", 1, ""},
        {"out.dpx", 3, ""},
        {"out.dpx", 4, ""},
        {"out.dpx", 2, "it has 2 channels, and out.dpx (dpx) takes 1, 3 or 4"},
        {"out.webp", 3, ""},
        {"out.webp", 4, ""},
        {"out.webp", 1, "it has 1 channel, and out.webp (webp) takes 3 or 4"},
        {"out.webp", 5, "it has 5 channels, and out.webp (webp) takes 3 or 4"},
        {"out.exr", 2, ""},
    };
    for (const Row& row : rows) {
        std::string error;
        EXPECT_EQ(outputTakesChannels(row.output, row.channels, &error), !*row.refusal)
            << row.output << row.channels;
        EXPECT_EQ(error, row.refusal);
    }
}

// The probe of the output's writer leaves such a count alone, and a DPX input's padding, which
// describes its own layout, is not handed to the writer.
TEST(OutputHeader, DpxPaddingAndRefusedCountsStayOutOfTheProbe) {
    OIIO::ImageSpec grey(8, 4, 1, OIIO::TypeDesc::UINT8);
    EXPECT_EQ(outputHeader(grey, "png", "out.webp", std::nullopt).nchannels, 1);
    OIIO::ImageSpec plate(8, 4, 3, OIIO::TypeDesc::UINT16);
    plate.attribute("oiio:BitsPerSample", 10);
    plate.attribute("dpx:EndOfLinePadding", 100);
    plate.attribute("dpx:EndOfImagePadding", 4096);
    const OIIO::ImageSpec out = outputHeader(plate, "dpx", "out.dpx", std::nullopt);
    EXPECT_EQ(out.get_int_attribute("oiio:BitsPerSample"), 10);
    EXPECT_EQ(out.find_attribute("dpx:EndOfLinePadding"), nullptr);
    EXPECT_EQ(out.find_attribute("dpx:EndOfImagePadding"), nullptr);
}

} // namespace
} // namespace velmora::cdlgrade
