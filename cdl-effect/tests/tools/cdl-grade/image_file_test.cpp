/*
 * Tests the way of an image through the tool: open and plan the output header, read into RGBA
 * working memory, change the colours, write. gradeHalf does this for a whole frame, and the band
 * tests do it with readRows and FrameWriter, whose finish puts the output in place. Around that
 * path, the tests hold the limits checked before pixel memory is allocated, the choice of working
 * depth, and the rule that a failed or abandoned write keeps the earlier output and leaves no
 * other file behind. Each test works in a scratch folder of its process.
 */
#include "image_file.h"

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

class ImageFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time apart. Removing the folder
        // first clears what a crashed run with the same id may have left, which matters to the
        // tests that list its contents.
        dir_ = fs::temp_directory_path() / ("image_file_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string p(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

// Channel c of pixel i: a value that differs per pixel and channel.
float sample(int i, int c) { return 0.05f + 0.9f * static_cast<float>((i * 7 + c * 13) % 97) / 96.0f; }

// With `noise`, values that no compression shrinks.
void writeTestImage(const std::string& path, OIIO::ImageSpec header, bool noise = false) {
    std::vector<float> px(static_cast<std::size_t>(header.width) * header.height * header.nchannels);
    // A fixed start makes the noise the same on every run, so file sizes do not vary by chance.
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < px.size() / header.nchannels; ++i) {
        for (int c = 0; c < header.nchannels; ++c) {
            state = state * 1664525u + 1013904223u;
            // The upper 24 bits divided by 2^24 give a value from 0 up to but not including 1, and
            // a float holds 24 bits exactly.
            px[i * header.nchannels + c] = noise ? static_cast<float>(state >> 8) / 16777216.0f : sample(static_cast<int>(i), c);
        }
    }
    auto out = OIIO::ImageOutput::create(path);
    // An ASSERT leaves only this helper, not the calling test, which goes on with the failure
    // recorded and perhaps without its file.
    ASSERT_TRUE(out && out->open(path, header)) << OIIO::geterror();
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, px.data()));
    ASSERT_TRUE(out->close());
}

// Reads, halves the colour in the working layout (float working depth only) and writes.
bool gradeHalf(const std::string& in, const std::string& outPath, std::optional<SampleDepth> depth,
               std::string* error, InputFrame* kept = nullptr) {
    InputFrame frame;
    // Opening comes first because it fills the frame, from which the size of the pixel memory is
    // taken.
    if (!openFrame(in, outPath, depth, &frame, error)) {
        return false;
    }
    PixelMemory rgba(frame.rgbaBytes());
    if (!readFrame(&frame, rgba.data(), error)) {
        return false;
    }
    // At the other depths the pixels pass through unchanged, which is why the table below has a
    // flag for whether its colours are halved.
    if (frame.depth == SampleDepth::Float) {
        auto* f = static_cast<float*>(rgba.data());
        // The memory's size is in bytes, so a quarter of it is the number of floats. Steps of 4 go
        // from pixel to pixel, and the fourth float, alpha, is left alone.
        for (std::size_t i = 0; i < rgba.size() / 4; i += 4) {
            f[i] *= 0.5f;
            f[i + 1] *= 0.5f;
            f[i + 2] *= 0.5f;
        }
    }
    const bool ok = writeFrame(frame, rgba.data(), outPath, error);
    // The frame is handed over after the write, as writeFrame still needs it. It is handed over
    // even when the write failed.
    if (kept) {
        *kept = std::move(frame);
    }
    return ok;
}

// The file name's extension picks the format, and alpha is the index of the alpha channel or -1
// for none.
struct HeaderRow {
    const char* name;
    const char* file;
    std::vector<std::string> channels;
    int alpha;
    OIIO::TypeDesc format;
    bool halves; // the colour was graded (float working depth)
};

class HeaderTable : public ImageFileTest, public ::testing::WithParamInterface<HeaderRow> {};

TEST_P(HeaderTable, OutputKeepsTheInputsHeaderAndOtherChannels) {
    const HeaderRow& row = GetParam();
    OIIO::ImageSpec header(37, 21, static_cast<int>(row.channels.size()), row.format);
    header.channelnames = row.channels;
    header.alpha_channel = row.alpha;
    // The data window is moved off the origin, one way negative, and differs from the 64 x 32 full
    // window, so a writer that fell back to a plain window at 0, 0 would be noticed.
    header.x = 5;
    header.y = -3;
    header.full_x = 0;
    header.full_y = 0;
    header.full_width = 64;
    header.full_height = 32;
    header.attribute("compression", std::string(row.file).find(".exr") != std::string::npos ? "piz" : "lzw");
    header.attribute("ImageDescription", "plate 12, take 3");
    header.attribute("Copyright", "Velmora test");
    const std::string in = p(std::string("in_") + row.file), out = p(std::string("out_") + row.file);
    writeTestImage(in, header);
    // The output is compared with the input as it reads back, not with the header requested, so
    // whatever the format itself changes on writing is the same on both sides.
    const OIIO::ImageSpec written = OIIO::ImageInput::open(in)->spec();

    std::string error;
    ASSERT_TRUE(gradeHalf(in, out, std::nullopt, &error)) << error;

    auto back = OIIO::ImageInput::open(out);
    ASSERT_TRUE(back) << OIIO::geterror();
    const OIIO::ImageSpec& got = back->spec();
    EXPECT_EQ(got.channelnames, written.channelnames);
    EXPECT_EQ(got.alpha_channel, written.alpha_channel);
    EXPECT_EQ(got.format, written.format);
    EXPECT_EQ(got.channelformats, written.channelformats);
    const auto windows = [](const OIIO::ImageSpec& h) {
        return std::array<int, 8>{h.x, h.y, h.width, h.height, h.full_x, h.full_y, h.full_width, h.full_height};
    };
    EXPECT_EQ(windows(got), windows(written));
    EXPECT_EQ(got.get_string_attribute("compression"), written.get_string_attribute("compression"));
    EXPECT_EQ(got.get_string_attribute("ImageDescription"), "plate 12, take 3");
    EXPECT_EQ(got.get_string_attribute("Copyright"), "Velmora test");

    const int n = got.nchannels;
    std::vector<float> a(static_cast<std::size_t>(got.width) * got.height * n), b(a.size());
    ASSERT_TRUE(OIIO::ImageInput::open(in)->read_image(0, 0, 0, n, OIIO::TypeDesc::FLOAT, a.data()));
    ASSERT_TRUE(back->read_image(0, 0, 0, n, OIIO::TypeDesc::FLOAT, b.data()));
    // Tells which file channels are colour. The others, such as alpha, Z or N.x, must come through
    // unchanged even when the colours are halved.
    const ChannelMap m = mapChannels(written);
    for (std::size_t i = 0; i < a.size() / n; ++i) {
        for (int c = 0; c < n; ++c) {
            const bool colour = c == m.r || c == m.g || c == m.b;
            // For grey the expected value is also half, since halving all three equal copies
            // halves their luma.
            const float want = colour && row.halves ? a[i * n + c] * 0.5f : a[i * n + c];
            // Near 1 a half float has steps of about 0.0005, so it needs the wider tolerance.
            ASSERT_NEAR(b[i * n + c], want, row.format == OIIO::TypeDesc::HALF ? 1e-3 : 1e-6)
                << "pixel " << i << " channel " << written.channelnames[c];
        }
    }
}

// HalfRgba and TiffRgb16 work at half and 16-bit depth, where gradeHalf changes nothing, so their
// pixels are expected as they were.
INSTANTIATE_TEST_SUITE_P(
    Files, HeaderTable,
    ::testing::Values(
        HeaderRow{"ExtraChannels", "extra.exr", {"R", "G", "B", "A", "Z", "N.x"}, 3, OIIO::TypeDesc::FLOAT, true},
        HeaderRow{"RgbWithoutAlpha", "rgb.exr", {"R", "G", "B"}, -1, OIIO::TypeDesc::FLOAT, true},
        HeaderRow{"HalfRgba", "half.exr", {"R", "G", "B", "A"}, 3, OIIO::TypeDesc::HALF, false},
        HeaderRow{"GreyFloat", "grey.tif", {"Y"}, -1, OIIO::TypeDesc::FLOAT, true},
        HeaderRow{"TiffRgb16", "rgb16.tif", {"R", "G", "B"}, -1, OIIO::TypeDesc::UINT16, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ImageFileTest, GreyImageStaysGreyWithTheGradedLuma) {
    OIIO::ImageSpec header(8, 4, 1, OIIO::TypeDesc::FLOAT);
    header.channelnames = {"Y"};
    writeTestImage(p("grey.exr"), header);
    InputFrame frame;
    std::string error;
    ASSERT_TRUE(openFrame(p("grey.exr"), p("g.exr"), std::nullopt, &frame, &error)) << error;
    EXPECT_TRUE(frame.channels.grey);
    PixelMemory rgba(frame.rgbaBytes());
    ASSERT_TRUE(readFrame(&frame, rgba.data(), &error)) << error;
    auto* f = static_cast<float*>(rgba.data());
    // Index 4 * 5 is the red of pixel 5. The one grey value is spread over the colour channels,
    // here sample(5, 0), about 0.378, and the absent alpha reads as 1.
    EXPECT_EQ(f[4 * 5 + 0], sample(5, 0));
    EXPECT_EQ(f[4 * 5 + 1], sample(5, 0));
    EXPECT_EQ(f[4 * 5 + 3], 1.0f);
    // Pure red must be written as its luma: 0.2126 is the Rec. 709 weight of red. Pixel 6 keeps
    // its equal channels and must keep its value, which holds as the weights add up to 1.
    f[4 * 5 + 0] = 1.0f; // a coloured result: red only
    f[4 * 5 + 1] = f[4 * 5 + 2] = 0.0f;
    ASSERT_TRUE(writeFrame(frame, rgba.data(), p("g.exr"), &error)) << error;
    auto back = OIIO::ImageInput::open(p("g.exr"));
    EXPECT_EQ(back->spec().nchannels, 1);
    std::vector<float> y(32);
    back->read_image(0, 0, 0, 1, OIIO::TypeDesc::FLOAT, y.data());
    EXPECT_FLOAT_EQ(y[5], 0.2126f);
    EXPECT_FLOAT_EQ(y[6], sample(6, 0));
}

TEST_F(ImageFileTest, RequestedDepthAndTheOutputTypeDecideThePixelFormat) {
    writeTestImage(p("f.exr"), OIIO::ImageSpec(16, 8, 4, OIIO::TypeDesc::FLOAT));
    std::string error;
    // Float input asked to become half must be stored as half, whatever the input's own type was.
    ASSERT_TRUE(gradeHalf(p("f.exr"), p("h.exr"), SampleDepth::Half, &error)) << error;
    EXPECT_EQ(OIIO::ImageInput::open(p("h.exr"))->spec().format, OIIO::TypeDesc::HALF);
    InputFrame frame;
    ASSERT_TRUE(gradeHalf(p("f.exr"), p("f.png"), std::nullopt, &error, &frame)) << error;
    const OIIO::TypeDesc png = OIIO::ImageInput::open(p("f.png"))->spec().format;
    // Either integer type will do, as PNG stores no floats. What matters is that the planned
    // header names the type that is really in the file.
    EXPECT_TRUE(png == OIIO::TypeDesc::UINT8 || png == OIIO::TypeDesc::UINT16) << png;
    EXPECT_EQ(frame.out.format, png) << "the header planned is the one written";
    EXPECT_EQ(frame.depth, SampleDepth::Float) << "a float input keeps its range until it is written";
}

TEST_F(ImageFileTest, BandsOfRowsGiveTheWholeFileWithItsWindows) {
    OIIO::ImageSpec header(50, 150, 4, OIIO::TypeDesc::HALF);
    header.x = -7;
    header.y = 11;
    header.full_width = 64;
    header.full_height = 200;
    header.attribute("compression", "piz");
    writeTestImage(p("in.exr"), header);
    InputFrame frame;
    std::string error;
    ASSERT_TRUE(openFrame(p("in.exr"), p("out.exr"), std::nullopt, &frame, &error)) << error;
    ASSERT_TRUE(inBands(frame));
    EXPECT_EQ(frame.depth, SampleDepth::Half);
    // Even the smallest argument gives 64 rows, two PIZ blocks of 32 lines, since a band that
    // ended inside a block would split it. A very large one is capped at the image's 150 rows.
    EXPECT_EQ(bandRows(frame, 1), 64) << "whole compression blocks";
    EXPECT_EQ(bandRows(frame, std::size_t(1) << 30), 150) << "never more than the image";
    const int rows = 64;
    // Four channels of 2 bytes, as the working depth is half: 50 x 64 x 4 x 2 is 25600 bytes.
    PixelMemory band(static_cast<std::size_t>(header.width) * rows * 4 * 2);
    FrameWriter writer;
    ASSERT_TRUE(writer.open(frame, p("out.exr"), &error)) << error;
    // Rows count from 0 at the top of the data window, not from its y of 11. The bands are 64, 64
    // and 22 rows, and the same memory serves them all.
    for (int first = 0; first < header.height; first += rows) {
        const int count = std::min(rows, header.height - first);
        ASSERT_TRUE(readRows(&frame, first, count, band.data(), &error)) << error;
        ASSERT_TRUE(writer.writeRows(frame, first, count, band.data(), &error)) << error;
        EXPECT_FALSE(fs::exists(p("out.exr"))) << "not in place before it is complete";
    }
    // The input is closed before the output is finished, so an error that shows only on closing
    // comes while nothing is in place yet.
    ASSERT_TRUE(closeInput(&frame, &error)) << error;
    ASSERT_TRUE(writer.finish(&error)) << error;

    auto a = OIIO::ImageInput::open(p("in.exr")), b = OIIO::ImageInput::open(p("out.exr"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->spec().y, 11);
    EXPECT_EQ(b->spec().x, -7);
    EXPECT_EQ(b->spec().full_height, 200);
    EXPECT_EQ(b->spec().format, OIIO::TypeDesc::HALF);
    EXPECT_EQ(b->spec().get_string_attribute("compression"), "piz");
    std::vector<float> pa(50 * 150 * 4), pb(pa.size());
    ASSERT_TRUE(a->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, pa.data()));
    ASSERT_TRUE(b->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, pb.data()));
    // Exact equality is right here: nothing was graded, PIZ loses nothing on half data, and half
    // converts to float without rounding.
    EXPECT_EQ(pa, pb);
}

TEST_F(ImageFileTest, AnAbandonedWriterLeavesNothing) {
    writeTestImage(p("in.exr"), OIIO::ImageSpec(16, 128, 3, OIIO::TypeDesc::FLOAT));
    std::ofstream(p("out.exr")) << "earlier";
    InputFrame frame;
    std::string error;
    ASSERT_TRUE(openFrame(p("in.exr"), p("out.exr"), std::nullopt, &frame, &error)) << error;
    // Room for 64 rows of 16 pixels, each RGBA in floats and so 16 bytes.
    PixelMemory band(16 * 64 * 16);
    {
        // The inner block ends the writer's life after 64 of 128 rows, without a call to finish.
        // Its destructor has to clear away the partial file, and must not touch the out.exr
        // already there.
        FrameWriter writer;
        ASSERT_TRUE(writer.open(frame, p("out.exr"), &error));
        ASSERT_TRUE(readRows(&frame, 0, 64, band.data(), &error));
        ASSERT_TRUE(writer.writeRows(frame, 0, 64, band.data(), &error));
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_)) {
        left.push_back(e.path().filename().string());
    }
    // A directory is listed in no fixed order, so the names are sorted before they are compared. A
    // leftover temporary file would show up as a third name.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"in.exr", "out.exr"}));
    std::ifstream earlier(p("out.exr"));
    std::string text;
    earlier >> text;
    EXPECT_EQ(text, "earlier");
}

struct DepthRow {
    OIIO::TypeDesc in, out;
    SampleDepth depth;
};
// Checks that the depth worked in can hold what comes in as well as what goes out.
class WorkingDepthTable : public ::testing::TestWithParam<DepthRow> {};
TEST_P(WorkingDepthTable, HoldsTheInputAndTheOutput) {
    EXPECT_EQ(workingDepth(GetParam().in, GetParam().out), GetParam().depth);
}
using T = OIIO::TypeDesc;
// Equal types keep their own depth, and 8 with 16 bits works in 16 whichever side is wider. Half
// with float goes to float in both directions. Integer with half needs float too, and so does
// 32-bit integer input, as the 16-bit depth would cut it.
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

// The checksum that PNG puts after each chunk; a reader may refuse the file if it is wrong, before
// the claimed size is ever considered.
std::uint32_t crc32(const unsigned char* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) {
            // 0 minus the low bit is all ones or all zeros, so the constant is mixed in only when
            // the bit shifted out was 1.
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
    }
    return ~c;
}

// A PNG of a few bytes whose header claims width x height.
void writeClaimingPng(const std::string& path, std::uint32_t width, std::uint32_t height) {
    std::vector<unsigned char> f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto be32 = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) f.push_back(static_cast<unsigned char>(v >> s));
    };
    // PNG's checksum covers the type and the data but not the length, so the start is noted after
    // the length is written.
    auto chunk = [&](const char* type, std::vector<unsigned char> data) {
        be32(static_cast<std::uint32_t>(data.size()));
        const std::size_t start = f.size();
        f.insert(f.end(), type, type + 4);
        f.insert(f.end(), data.begin(), data.end());
        be32(crc32(&f[start], f.size() - start));
    };
    std::vector<unsigned char> ihdr;
    for (std::uint32_t v : {width, height}) {
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<unsigned char>(v >> s));
    }
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0}); // 8-bit RGB
    chunk("IHDR", ihdr);
    chunk("IDAT", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    chunk("IEND", {});
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), f.size());
}

TEST_F(ImageFileTest, HeaderClaimingTooMuchIsRefusedBeforeAllocation) {
    writeClaimingPng(p("huge.png"), 30000, 30000);
    // The file is 65 bytes: 8 of signature, 25 for IHDR, 20 for IDAT and 12 for IEND. Its claim of
    // 900 million pixels must therefore be judged from the header alone.
    ASSERT_LT(fs::file_size(p("huge.png")), 130u);
    InputFrame frame;
    std::string error;
    // Opening has to succeed, as it plans from the header; refusing the size is left to
    // checkFrame.
    ASSERT_TRUE(openFrame(p("huge.png"), p("out.png"), std::nullopt, &frame, &error)) << error;
    EXPECT_EQ(frame.header.width, 30000);

    // Memory of 64 GiB is ample here, so the device's image size of 16384 x 16384 is the limit
    // that refuses. In the limits below, 0 stands for no such limit.
    FrameLimits device{std::uint64_t(64) << 30, 1, 16384, 16384, 0};
    EXPECT_FALSE(checkFrame(frame.header, frame.depth, device, &error));
    EXPECT_EQ(error, "the image (30000 x 30000) is larger than the OpenCL device's largest image (16384 x 16384)");

    // 900 million pixels at 8 bytes each come to 6866 MiB, rounded down, against 1 GiB.
    FrameLimits memory{std::uint64_t(1) << 30, 1, 0, 0, 0};
    EXPECT_FALSE(checkFrame(frame.header, frame.depth, memory, &error));
    EXPECT_NE(error.find("needs 6866 MiB, more than the 1024 MiB of memory available"), std::string::npos) << error;

    // Total memory is enough this time, but a single image would pass the 1 GiB allowed for one
    // allocation.
    FrameLimits allocation{std::uint64_t(64) << 30, 1, 0, 0, std::uint64_t(1) << 30};
    EXPECT_FALSE(checkFrame(frame.header, frame.depth, allocation, &error));
    EXPECT_NE(error.find("for one OpenCL image"), std::string::npos) << error;

    // A 4096 x 4096 RGBA float image takes 256 MiB, well inside the same 1 GiB, so the checks do
    // not refuse ordinary frames.
    OIIO::ImageSpec fits(4096, 4096, 4, OIIO::TypeDesc::FLOAT);
    EXPECT_TRUE(checkFrame(fits, SampleDepth::Float, FrameLimits{std::uint64_t(1) << 30, 1, 16384, 16384, 0}, &error))
        << error;
    EXPECT_GT(availableMemory(), 0u);
}

// No image exists in this test, so the verdict must come from the path alone: the folder has to
// exist, the extension needs a writer, and a folder is no output.
TEST_F(ImageFileTest, OutputPathIsCheckedBeforeAnyRead) {
    std::string error;
    EXPECT_TRUE(checkOutputPath(p("x.exr"), &error)) << error;
    EXPECT_FALSE(checkOutputPath(p("none/x.exr"), &error));
    EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
    EXPECT_FALSE(checkOutputPath(p("x.notanimagetype"), &error));
    EXPECT_NE(error.find("no image writer"), std::string::npos) << error;
    EXPECT_FALSE(checkOutputPath(dir_.string(), &error));
}

class FullFileSystem : public ImageFileTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FullFileSystem, FailedWriteKeepsTheEarlierOutputAndLeavesNothingElse) {
    // Room for the small image but not for the big one: 256 x 256 RGBA noise takes at least 256
    // KiB even at 8 bits, against 48 KiB. Where such a file system cannot be mounted, the test is
    // skipped and not failed.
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
    // Remembers the good output's size. After the failed write the file must still have it and
    // open as the 8-pixel-wide image.
    const auto earlier = fs::file_size(out);

    EXPECT_FALSE(gradeHalf(p("big" + ext), out, std::nullopt, &error));
    EXPECT_NE(error.find("cannot write " + out), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_EQ(fs::file_size(out), earlier);
    EXPECT_EQ(OIIO::ImageInput::open(out)->spec().width, 8);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(small.path())) {
        left.push_back(e.path().filename().string());
    }
    // With the disk full, a temporary file left behind would go on holding space, so the output
    // has to be the sole entry.
    EXPECT_EQ(left, std::vector<std::string>{"out" + ext});
}

// Skips the dot, as test names may hold only letters, digits and underscores: ".png" becomes
// "png".
INSTANTIATE_TEST_SUITE_P(Formats, FullFileSystem, ::testing::Values(".png", ".exr", ".tif"),
                         [](const auto& p) { return std::string(p.param + 1); });

} // namespace
} // namespace velmora::cdlgrade
