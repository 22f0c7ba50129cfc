/*
 * Grades small image files from end to end and reads the results back: the header, the channels
 * that are not colour and the parts of a multipart file must come through, and a failed or
 * abandoned write must leave the earlier output as it was. Most tests go through gradeHalf, after
 * which graded colour is expected at half its value. One test drives openFrame, FrameWriter::open,
 * readBand and writeBand by hand, in that order, to stop halfway. The tests for a full disk write
 * to a small file system and are skipped where it cannot be mounted.
 */
#include "frame_writer.h"

#include "image_files.h"
#include "small_filesystem.h"

#include <OpenImageIO/imagebuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace velmora::cdlgrade {
namespace {

namespace fs = std::filesystem;
using testing::gradeHalf;
using testing::headerOf;
using testing::sample;
using testing::writeTestImage;

class FrameWriterTest : public testing::ScratchTest {};

// One input file to make and grade; the extension of its name picks the format.
struct HeaderRow {
    const char* name;
    const char* file;
    std::vector<std::string> channels;
    // Index into channels, or -1 for none, as in OpenImageIO's ImageSpec.
    int alpha;
    OIIO::TypeDesc format;
    bool halves; // the colour was graded (float working depth)
    // Tile width and height; 0 writes scanlines.
    int tile = 0;
};

class HeaderTable : public testing::ScratchTest, public ::testing::WithParamInterface<HeaderRow> {};

TEST_P(HeaderTable, OutputKeepsTheInputsHeaderAndOtherChannels) {
    const HeaderRow& row = GetParam();
    OIIO::ImageSpec header(37, 21, static_cast<int>(row.channels.size()), row.format);
    header.channelnames = row.channels;
    header.alpha_channel = row.alpha;
    // The pixel window starts at 5, -3 and differs from the 64 by 32 display window, so a writer
    // that mixes up the two or drops the negative origin is caught.
    header.x = 5;
    header.y = -3;
    header.full_x = 0;
    header.full_y = 0;
    header.full_width = 64;
    header.full_height = 32;
    header.tile_width = header.tile_height = row.tile;
    // piz is an OpenEXR compression, so the TIFF rows ask for lzw.
    header.attribute("compression", std::string(row.file).find(".exr") != std::string::npos ? "piz" : "lzw");
    header.attribute("ImageDescription", "plate 12, take 3");
    header.attribute("Copyright", "Velmora test");
    const std::string in = p(std::string("in_") + row.file), out = p(std::string("out_") + row.file);
    writeTestImage(in, header);
    // Read back from the file, since a format may not store everything asked for. The output is
    // held against what the input really contains.
    const OIIO::ImageSpec written = headerOf(in);

    std::string error;
    ASSERT_TRUE(gradeHalf(in, out, std::nullopt, &error)) << error;

    auto back = OIIO::ImageInput::open(out);
    ASSERT_TRUE(back) << OIIO::geterror();
    const OIIO::ImageSpec& got = headerOf(*back);
    EXPECT_EQ(got.channelnames, written.channelnames);
    EXPECT_EQ(got.alpha_channel, written.alpha_channel);
    EXPECT_EQ(got.format, written.format);
    EXPECT_EQ(got.channelformats, written.channelformats);
    EXPECT_EQ(got.tile_width, written.tile_width);
    // Packs position and size of both windows into one value, so a single comparison covers all
    // eight numbers.
    const auto windows = [](const OIIO::ImageSpec& h) {
        return std::array<int, 8>{h.x,      h.y,      h.width,      h.height,
                                  h.full_x, h.full_y, h.full_width, h.full_height};
    };
    EXPECT_EQ(windows(got), windows(written));
    EXPECT_EQ(got.get_string_attribute("compression"), written.get_string_attribute("compression"));
    EXPECT_EQ(got.get_string_attribute("ImageDescription"), "plate 12, take 3");
    EXPECT_EQ(got.get_string_attribute("Copyright"), "Velmora test");

    const int n = got.nchannels;
    std::vector<float> a(static_cast<std::size_t>(got.width) * got.height * n), b(a.size());
    ASSERT_TRUE(OIIO::ImageInput::open(in)->read_image(0, 0, 0, n, OIIO::TypeDesc::FLOAT, a.data()));
    ASSERT_TRUE(back->read_image(0, 0, 0, n, OIIO::TypeDesc::FLOAT, b.data()));
    // Each row has one set of colour channels, so the single group taken below covers all the
    // colour.
    ASSERT_EQ(mapChannels(written).groups.size(), 1u);
    const ColourGroup m = mapChannels(written).groups[0];
    for (std::size_t i = 0; i < a.size() / n; ++i) {
        for (int c = 0; c < n; ++c) {
            // Channels outside the group, such as A, Z or N.x, must keep their values in every
            // row.
            const bool colour = c == m.r || c == m.g || c == m.b;
            const float want = colour && row.halves ? a[i * n + c] * 0.5f : a[i * n + c];
            // Half floats round more coarsely, hence the wider tolerance.
            ASSERT_NEAR(b[i * n + c], want, row.format == OIIO::TypeDesc::HALF ? 1e-3 : 1e-6)
                << "pixel " << i << " channel " << written.channelnames[c];
        }
    }
}

// At 37 by 21 pixels, tiles of 16 do not fit evenly: three across and two down, with the last
// column and row only 5 pixels wide and high. The tiled rows therefore cover partial tiles too.
INSTANTIATE_TEST_SUITE_P(
    Files, HeaderTable,
    ::testing::Values(
        HeaderRow{
            "ExtraChannels", "extra.exr", {"R", "G", "B", "A", "Z", "N.x"}, 3, OIIO::TypeDesc::FLOAT, true},
        HeaderRow{"RgbWithoutAlpha", "rgb.exr", {"R", "G", "B"}, -1, OIIO::TypeDesc::FLOAT, true},
        HeaderRow{"HalfRgba", "half.exr", {"R", "G", "B", "A"}, 3, OIIO::TypeDesc::HALF, false},
        HeaderRow{"GreyFloat", "grey.tif", {"Y"}, -1, OIIO::TypeDesc::FLOAT, true},
        HeaderRow{"TiffRgb16", "rgb16.tif", {"R", "G", "B"}, -1, OIIO::TypeDesc::UINT16, false},
        HeaderRow{
            "TiledExtraChannels", "tiled.exr", {"R", "G", "B", "A", "Z"}, 3, OIIO::TypeDesc::FLOAT, true, 16},
        HeaderRow{"TiledTiff", "tiled.tif", {"R", "G", "B"}, -1, OIIO::TypeDesc::FLOAT, true, 16}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(FrameWriterTest, AnAbandonedWriterLeavesNothing) {
    writeTestImage(p("in.exr"), OIIO::ImageSpec(16, 128, 3, OIIO::TypeDesc::FLOAT));
    std::ofstream(p("out.exr")) << "earlier";
    InputFrame frame;
    std::string error;
    ASSERT_TRUE(openFrame(p("in.exr"), p("out.exr"), std::nullopt, &frame, &error)) << error;
    // 16 pixels by 64 rows by 16 bytes, which is four floats a pixel even though the file has
    // three channels.
    PixelMemory band(16 * 64 * 16);
    {
        // The writer goes out of scope after 64 of the 128 rows, so its destructor has to clean
        // up.
        FrameWriter writer;
        ASSERT_TRUE(writer.open(frame, p("out.exr"), &error));
        ASSERT_TRUE(readBand(&frame, 0, 0, 64, band.data(), nullptr, &error));
        ASSERT_TRUE(writer.writeBand(frame, 0, 0, 64, band.data(), nullptr, &error));
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_)) {
        left.push_back(e.path().filename().string());
    }
    // Directory iteration has no set order.
    std::sort(left.begin(), left.end());
    // No temporary file may remain beside the input and the earlier output.
    EXPECT_EQ(left, (std::vector<std::string>{"in.exr", "out.exr"}));
    std::ifstream earlier(p("out.exr"));
    std::string text;
    earlier >> text;
    EXPECT_EQ(text, "earlier");
}

class FullFileSystem : public testing::ScratchTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FullFileSystem, FailedWriteKeepsTheEarlierOutputAndLeavesNothingElse) {
    // The big image is 256 x 256 x 4 floats, 1 MiB of pixels, against 192 bytes for the small one,
    // so the first write fits and the second runs out of space.
    testing::SmallFileSystem small(48 * 1024);
    if (!small.mounted()) {
        GTEST_SKIP() << small.reason();
    }
    const std::string ext = GetParam();
    writeTestImage(p("small" + ext), OIIO::ImageSpec(8, 8, 3, OIIO::TypeDesc::UINT8));
    writeTestImage(p("big" + ext), OIIO::ImageSpec(256, 256, 4, OIIO::TypeDesc::FLOAT), true);
    const std::string out = small.file("out" + ext);
    std::string error;
    ASSERT_TRUE(gradeHalf(p("small" + ext), out, std::nullopt, &error)) << error;
    const auto earlier = fs::file_size(out);

    EXPECT_FALSE(gradeHalf(p("big" + ext), out, std::nullopt, &error));
    EXPECT_NE(error.find("cannot write " + out), std::string::npos) << error;
    // The message has to stay on one line, even if a library's error text has several.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_EQ(fs::file_size(out), earlier);
    // The big image is 256 wide, so 8 shows that the earlier picture is still the one in place.
    EXPECT_EQ(headerOf(out).width, 8);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(small.path())) {
        left.push_back(e.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"out" + ext});
}

// Skips the dot, which is not allowed in a test name.
INSTANTIATE_TEST_SUITE_P(Formats, FullFileSystem, ::testing::Values(".png", ".exr", ".tif"),
                         [](const auto& p) { return std::string(p.param + 1); });

// A colour part named "beauty" and a depth part named "depth", both scanline.
void writeTwoParts(const std::string& path, int width, int height, bool noise = false) {
    OIIO::ImageSpec colour(width, height, 4, OIIO::TypeDesc::HALF);
    colour.attribute("oiio:subimagename", "beauty");
    colour.attribute("compression", "piz");
    OIIO::ImageSpec depth(width, height, 1, OIIO::TypeDesc::FLOAT);
    depth.channelnames = {"Z"};
    depth.attribute("oiio:subimagename", "depth");
    const std::vector<OIIO::ImageSpec> specs{colour, depth};
    auto out = OIIO::ImageOutput::create(path);
    // All parts are declared up front, as a multipart file needs. A failed ASSERT leaves only this
    // helper, and the calling test goes on.
    ASSERT_TRUE(out->open(path, 2, specs.data())) << out->geterror();
    std::vector<float> px(static_cast<std::size_t>(width) * height * 4);
    std::uint32_t state = 7;
    for (std::size_t i = 0; i < px.size(); ++i) {
        // A fixed seed gives the same noise in each run. The shift keeps 24 bits, and dividing by
        // 2 to the 24th gives values from 0 to just under 1, which compress poorly and keep the
        // file large.
        state = state * 1664525u + 1013904223u;
        px[i] = noise ? static_cast<float>(state >> 8) / 16777216.0f
                      : sample(static_cast<int>(i / 4), static_cast<int>(i % 4));
    }
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, px.data()));
    // Moves on to the second part. It has one channel, so it reads just the first quarter of the
    // buffer.
    ASSERT_TRUE(out->open(path, depth, OIIO::ImageOutput::AppendSubimage));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, px.data()));
    ASSERT_TRUE(out->close());
}

// Both parts kept with their names, the depth as it was. (Parts of mixed kinds and levels, which
// OpenImageIO cannot write, are made with OpenEXR's API in the tool's tests.)
TEST_F(FrameWriterTest, MultipartFileKeepsEveryPart) {
    writeTwoParts(p("in.exr"), 40, 30);
    std::string error;
    InputFrame frame;
    ASSERT_TRUE(gradeHalf(p("in.exr"), p("out.exr"), std::nullopt, &error, &frame)) << error;
    EXPECT_TRUE(frame.exrOutput);
    auto a = OIIO::ImageInput::open(p("in.exr")), b = OIIO::ImageInput::open(p("out.exr"));
    ASSERT_TRUE(b) << OIIO::geterror();
    ASSERT_TRUE(b->seek_subimage(1, 0));
    EXPECT_EQ(headerOf(*b).get_string_attribute("oiio:subimagename"), "depth");
    std::vector<float> za(40 * 30), zb(za.size());
    ASSERT_TRUE(a->read_image(1, 0, 0, 1, OIIO::TypeDesc::FLOAT, za.data()));
    ASSERT_TRUE(b->read_image(1, 0, 0, 1, OIIO::TypeDesc::FLOAT, zb.data()));
    // Compared exactly, without a tolerance: this part must not pass through the grade.
    EXPECT_EQ(za, zb) << "a part without colour is carried as it is";
    std::vector<float> ca(40 * 30 * 4), cb(ca.size());
    ASSERT_TRUE(a->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, ca.data()));
    ASSERT_TRUE(b->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, cb.data()));
    // The tolerance allows for the rounding of half floats.
    EXPECT_NEAR(cb[0], ca[0] * 0.5f, 1e-3);
    EXPECT_EQ(cb[3], ca[3]) << "alpha stays";
}

// The multipart writer writes through the checked file as the library's writers do.
TEST_F(FrameWriterTest, MultipartFileOnAFullFileSystemKeepsTheEarlierOutput) {
    testing::SmallFileSystem small(48 * 1024);
    if (!small.mounted()) {
        GTEST_SKIP() << small.reason();
    }
    writeTwoParts(p("small.exr"), 8, 8);
    // Noise keeps piz from shrinking the file enough to fit. Both inputs lie in the scratch
    // folder, so only the output uses the small file system.
    writeTwoParts(p("big.exr"), 256, 256, true);
    const std::string out = small.file("out.exr");
    std::string error;
    ASSERT_TRUE(gradeHalf(p("small.exr"), out, std::nullopt, &error)) << error;
    const auto earlier = fs::file_size(out);
    EXPECT_FALSE(gradeHalf(p("big.exr"), out, std::nullopt, &error));
    EXPECT_NE(error.find("cannot write " + out), std::string::npos) << error;
    // The size shows that the earlier file was not cut short, and the listing below that no
    // partial file stays next to it.
    EXPECT_EQ(fs::file_size(out), earlier);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(small.path())) {
        left.push_back(e.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"out.exr"});
}

} // namespace
} // namespace velmora::cdlgrade
