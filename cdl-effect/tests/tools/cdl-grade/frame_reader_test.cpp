/*
 * Takes images through openFrame, readBand and FrameWriter and checks the pixels and headers that
 * come out. Colour reaches the caller as RGBA blocks, one for each set of colour, and other
 * channels go into a separate carried buffer. Bands are read and written in row order; then the
 * input is closed and the writer finished, which puts the output in place. The cases cover a grey
 * image, scan lines and two tile sizes, and a stereo file.
 */
#include "frame_reader.h"

#include "image_files.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace velmora::cdlgrade {
namespace {

namespace fs = std::filesystem;
using testing::headerOf;
using testing::sample;
using testing::writeTestImage;

class FrameReaderTest : public testing::ScratchTest {};

TEST_F(FrameReaderTest, GreyImageStaysGreyWithTheGradedLuma) {
    OIIO::ImageSpec header(8, 4, 1, OIIO::TypeDesc::FLOAT);
    header.channelnames = {"Y"};
    writeTestImage(p("grey.exr"), header);
    InputFrame frame;
    std::string error;
    ASSERT_TRUE(openFrame(p("grey.exr"), p("g.exr"), std::nullopt, &frame, &error)) << error;
    const FrameImage& image = frame.images.at(0);
    EXPECT_TRUE(image.channels.groups.at(0).grey);
    // Both buffers are sized for the image's four rows.
    PixelMemory rgba(image.rgbaBytes(4)), carried(image.carriedBytes(4));
    ASSERT_TRUE(readBand(&frame, 0, 0, 4, rgba.data(), carried.data(), &error)) << error;
    auto* f = static_cast<float*>(rgba.data());
    // Pixel 5 of the first row starts at float 4 * 5. The single grey channel is spread over the
    // colour channels, and the alpha the file lacks is filled with 1.
    EXPECT_EQ(f[4 * 5 + 0], sample(5, 0));
    EXPECT_EQ(f[4 * 5 + 1], sample(5, 0));
    EXPECT_EQ(f[4 * 5 + 3], 1.0f);
    f[4 * 5 + 0] = 1.0f; // a coloured result: red only
    f[4 * 5 + 1] = f[4 * 5 + 2] = 0.0f;
    FrameWriter writer;
    ASSERT_TRUE(writer.open(frame, p("g.exr"), &error)) << error;
    ASSERT_TRUE(writer.writeBand(frame, 0, 0, 4, rgba.data(), carried.data(), &error)) << error;
    // The input is closed first, and a failure there skips finish, so an output made from a bad
    // read is not put in place.
    ASSERT_TRUE(closeInput(&frame, &error) && writer.finish(&error)) << error;
    auto back = OIIO::ImageInput::open(p("g.exr"));
    EXPECT_EQ(headerOf(*back).nchannels, 1);
    std::vector<float> y(32);
    back->read_image(0, 0, 0, 1, OIIO::TypeDesc::FLOAT, y.data());
    // Writing turns RGB back into one channel by luma, and pure red leaves its weight, 0.2126.
    // Pixel 6, left with three equal values, keeps its own.
    EXPECT_FLOAT_EQ(y[5], 0.2126f);
    EXPECT_FLOAT_EQ(y[6], sample(6, 0));
}

// Scanline and tiled files alike go in bands of whole rows (rows of tiles), with their windows.
class Bands : public testing::ScratchTest, public ::testing::WithParamInterface<int> {};

TEST_P(Bands, BandsOfRowsGiveTheWholeFileWithItsWindows) {
    // 0 stands for scan lines. Tiles of 16 divide a band of 64 rows evenly and tiles of 48 do not,
    // which is what sets the last case apart.
    const int tile = GetParam();
    OIIO::ImageSpec header(50, 150, 4, OIIO::TypeDesc::HALF);
    header.x = -7;
    header.y = 11;
    header.full_width = 64;
    header.full_height = 200;
    header.tile_width = header.tile_height = tile;
    header.attribute("compression", "piz");
    writeTestImage(p("in.exr"), header);
    InputFrame frame;
    std::string error;
    ASSERT_TRUE(openFrame(p("in.exr"), p("out.exr"), std::nullopt, &frame, &error)) << error;
    ASSERT_EQ(frame.images.size(), 1u);
    const FrameImage& image = frame.images[0];
    ASSERT_TRUE(image.channels.direct);
    EXPECT_EQ(image.depth, PixelDepth::Half);
    // Asking for 1 byte gives the smallest band. With tiles of 48, the first multiple of both 64
    // and 48 is 192, more than the image has, which agrees with the 150 expected.
    EXPECT_EQ(bandRows(image, 1), tile == 48 ? 150 : 64) << "whole compression blocks and rows of tiles";
    EXPECT_EQ(bandRows(image, std::size_t(1) << 30), 150) << "never more than the image";
    const int rows = tile == 48 ? 48 : 64; // whole rows of tiles
    // Four half channels of 2 bytes each: 50 x 64 pixels take 25600 bytes. The channels are
    // direct, so nothing is carried and the calls below pass null for that buffer.
    PixelMemory band(static_cast<std::size_t>(header.width) * rows * 4 * 2);
    FrameWriter writer;
    ASSERT_TRUE(writer.open(frame, p("out.exr"), &error)) << error;
    // Rows count from 0 at the top of the data, not from the window's y of 11. The last band is
    // short: 64, 64, 22 or 48, 48, 48, 6.
    for (int first = 0; first < header.height; first += rows) {
        const int count = std::min(rows, header.height - first);
        ASSERT_TRUE(readBand(&frame, 0, first, count, band.data(), nullptr, &error)) << error;
        ASSERT_TRUE(writer.writeBand(frame, 0, first, count, band.data(), nullptr, &error)) << error;
        EXPECT_FALSE(fs::exists(p("out.exr"))) << "not in place before it is complete";
    }
    ASSERT_TRUE(closeInput(&frame, &error)) << error;
    ASSERT_TRUE(writer.finish(&error)) << error;

    auto a = OIIO::ImageInput::open(p("in.exr")), b = OIIO::ImageInput::open(p("out.exr"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(headerOf(*b).y, 11);
    EXPECT_EQ(headerOf(*b).x, -7);
    EXPECT_EQ(headerOf(*b).full_height, 200);
    EXPECT_EQ(headerOf(*b).tile_width, tile);
    EXPECT_EQ(headerOf(*b).format, OIIO::TypeDesc::HALF);
    EXPECT_EQ(headerOf(*b).get_string_attribute("compression"), "piz");
    // Exact equality is fair: piz is lossless, and every half converts to a float without
    // rounding.
    std::vector<float> pa(50 * 150 * 4), pb(pa.size());
    ASSERT_TRUE(a->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, pa.data()));
    ASSERT_TRUE(b->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, pb.data()));
    EXPECT_EQ(pa, pb);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Bands, ::testing::Values(0, 16, 48), [](const auto& p) {
    return p.param ? "Tiles" + std::to_string(p.param) : std::string("Scanlines");
});

// Every view of a stereo file is a set of colour; each set is read into a block of its own.
TEST_F(FrameReaderTest, EachViewIsReadAsASetOfColour) {
    OIIO::ImageSpec header(6, 4, 7, OIIO::TypeDesc::FLOAT);
    // The first view's channels have no prefix; the others carry their view's name. Z belongs to
    // no set of colour, so two sets are expected from seven channels.
    header.channelnames = {"R", "G", "B", "right.R", "right.G", "right.B", "Z"};
    const OIIO::ustring views[] = {OIIO::ustring("left"), OIIO::ustring("right")};
    header.attribute("multiView", OIIO::TypeDesc(OIIO::TypeDesc::STRING, 2), views);
    writeTestImage(p("stereo.exr"), header);
    InputFrame frame;
    std::string error;
    ASSERT_TRUE(openFrame(p("stereo.exr"), p("out.exr"), std::nullopt, &frame, &error)) << error;
    const FrameImage& image = frame.images.at(0);
    ASSERT_EQ(image.colourSets(), 2);
    PixelMemory rgba(image.rgbaBytes(4)), carried(image.carriedBytes(4));
    ASSERT_TRUE(readBand(&frame, 0, 0, 4, rgba.data(), carried.data(), &error)) << error;
    const auto* f = static_cast<const float*>(rgba.data());
    EXPECT_EQ(f[4 * 5 + 0], sample(5, 0));
    // A block is 6 pixels x 4 rows x 4 floats = 96 floats, so the second view starts at float 96.
    // Its red is channel 3 of the header and its blue channel 5.
    EXPECT_EQ(f[6 * 4 * 4 + 4 * 5 + 0], sample(5, 3)) << "the right eye's block follows the left eye's";
    EXPECT_EQ(f[6 * 4 * 4 + 4 * 5 + 2], sample(5, 5));
}

} // namespace
} // namespace velmora::cdlgrade
