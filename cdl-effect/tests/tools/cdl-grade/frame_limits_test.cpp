/*
 * Checks that checkFrame refuses frames too large for the device or for memory, judging by the
 * header's size alone. A tiny PNG that claims 30000 x 30000 pixels passes openFrame, and its
 * header is then held against one limit at a time, with the other limits generous or 0. The last
 * test passes a band height, which replaces the image's height in the sums.
 */
#include "frame_limits.h"

#include "frame_reader.h"
#include "image_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace velmora::cdlgrade {
namespace {

namespace fs = std::filesystem;

class FrameLimitsTest : public testing::ScratchTest {};

// The CRC that PNG chunks carry, bit by bit: it starts from all ones and is complemented at the
// end. The mask is all ones when the low bit is set and 0 otherwise, so the polynomial is applied
// without a branch.
std::uint32_t crc32(const unsigned char* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) {
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
    }
    return ~c;
}

// A PNG of a few bytes whose header claims width x height.
void writeClaimingPng(const std::string& path, std::uint32_t width, std::uint32_t height) {
    std::vector<unsigned char> f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto be32 = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            f.push_back(static_cast<unsigned char>(v >> s));
    };
    // The length counts the data alone, while the CRC covers type and data; that is why start is
    // taken after the length is written.
    auto chunk = [&](const char* type, std::vector<unsigned char> data) {
        be32(static_cast<std::uint32_t>(data.size()));
        const std::size_t start = f.size();
        f.insert(f.end(), type, type + 4);
        f.insert(f.end(), data.begin(), data.end());
        be32(crc32(&f[start], f.size() - start));
    };
    std::vector<unsigned char> ihdr;
    for (std::uint32_t v : {width, height}) {
        for (int s = 24; s >= 0; s -= 8)
            ihdr.push_back(static_cast<unsigned char>(v >> s));
    }
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0}); // 8-bit RGB
    chunk("IHDR", ihdr);
    chunk("IDAT", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    chunk("IEND", {});
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), f.size());
}

TEST_F(FrameLimitsTest, HeaderClaimingTooMuchIsRefusedBeforeAllocation) {
    writeClaimingPng(p("huge.png"), 30000, 30000);
    // The whole file is 8 + 25 + 20 + 12 = 65 bytes: signature, IHDR, IDAT and IEND.
    ASSERT_LT(fs::file_size(p("huge.png")), 130u);
    InputFrame frame;
    std::string error;
    ASSERT_TRUE(openFrame(p("huge.png"), p("out.png"), std::nullopt, &frame, &error)) << error;
    const FrameImage& image = frame.images.at(0);
    EXPECT_EQ(image.header.width, 30000);

    FrameLimits device{std::uint64_t(64) << 30, 1, 16384, 16384, 0};
    EXPECT_FALSE(checkFrame(image.header, image.depth, device, &error));
    EXPECT_EQ(error,
              "the image (30000 x 30000) is larger than the OpenCL device's largest image (16384 x 16384)");

    // Zeros leave the device's limits out, so memory decides: 900 million pixels at 8 bytes each
    // are 6866 MiB.
    FrameLimits memory{std::uint64_t(1) << 30, 1, 0, 0, 0};
    EXPECT_FALSE(checkFrame(image.header, image.depth, memory, &error));
    EXPECT_NE(error.find("needs 6866 MiB, more than the 1024 MiB of memory available"), std::string::npos)
        << error;

    // Memory is ample here, but even at 4 bytes a pixel one image takes 3.6 GB, past the 1 GiB
    // allowed for a single allocation.
    FrameLimits allocation{std::uint64_t(64) << 30, 1, 0, 0, std::uint64_t(1) << 30};
    EXPECT_FALSE(checkFrame(image.header, image.depth, allocation, &error));
    EXPECT_NE(error.find("for one OpenCL image"), std::string::npos) << error;

    // 4096 x 4096 pixels of four floats are 256 MiB, so a source and an output together stay
    // within 1 GiB.
    OIIO::ImageSpec fits(4096, 4096, 4, OIIO::TypeDesc::FLOAT);
    EXPECT_TRUE(
        checkFrame(fits, PixelDepth::Float, FrameLimits{std::uint64_t(1) << 30, 1, 16384, 16384, 0}, &error))
        << error;
    EXPECT_GT(availableMemory(), 0u);
}

// In bands only the band counts, with every set of colour and the channels carried beside it.
TEST(FrameLimits, BandsCountTheirSetsOfColourAndCarriedChannels) {
    const OIIO::ImageSpec tall(8192, 100000, 4, OIIO::TypeDesc::FLOAT);
    const FrameLimits limits{std::uint64_t(1) << 30, 8, 16384, 16384, 0};
    std::string error;
    EXPECT_FALSE(checkFrame(tall, PixelDepth::Float, limits, &error))
        << "whole, it is too tall for the device";
    // A band of 64 rows has 524288 pixels, 8 MiB as RGBA floats; source and output for eight bands
    // come to 128 MiB.
    EXPECT_TRUE(checkFrame(tall, PixelDepth::Float, limits, &error, 64)) << error;
    // 4 KiB carried for each of a band's 524288 pixels is already 2 GiB, before the second view is
    // counted.
    EXPECT_FALSE(checkFrame(tall, PixelDepth::Float, limits, &error, 64, 2, 1 << 12))
        << "two views and 4 KiB of other channels a pixel do not fit eight bands in 1 GiB";
    EXPECT_NE(error.find("of memory available"), std::string::npos) << error;
}

} // namespace
} // namespace velmora::cdlgrade
