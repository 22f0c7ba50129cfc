// Image files for the reader and writer tests: a scratch folder, test images whose every pixel and
// channel differ, and a whole file graded through the frame reader and writer band by band.
#pragma once

#include "frame_reader.h"
#include "frame_writer.h"
#include "image_header.h"
#include "pixel_memory.h"
#include "scratch_test.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace velmora::cdlgrade::testing {

using cdlgrade::headerOf;

// The header of an image file's first part; an empty header when the file cannot be opened.
inline OIIO::ImageSpec headerOf(const std::string& path) {
    auto file = OIIO::ImageInput::open(path);
    return file ? headerOf(*file) : OIIO::ImageSpec();
}

// Channel c of pixel i: a value that differs per pixel and channel.
inline float sample(int i, int c) {
    return 0.05f + 0.9f * static_cast<float>((i * 7 + c * 13) % 97) / 96.0f;
}

// With `noise`, values that no compression shrinks.
inline void writeTestImage(const std::string& path, OIIO::ImageSpec header, bool noise = false) {
    std::vector<float> px(static_cast<std::size_t>(header.width) * header.height * header.nchannels);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < px.size() / header.nchannels; ++i) {
        for (int c = 0; c < header.nchannels; ++c) {
            state = state * 1664525u + 1013904223u;
            px[i * header.nchannels + c] =
                noise ? static_cast<float>(state >> 8) / 16777216.0f : sample(static_cast<int>(i), c);
        }
    }
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out && out->open(path, header)) << OIIO::geterror();
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, px.data()));
    ASSERT_TRUE(out->close());
}

// Grades a whole file band by band as a run does, `grade` changing each band's colour in place (float
// RGBA when the image's working depth is float); false with the reason.
inline bool gradeFile(const std::string& in, const std::string& outPath, std::optional<PixelDepth> depth,
                      const std::function<void(const FrameImage&, float* rgba, std::size_t pixels)>& grade,
                      std::string* error, InputFrame* kept = nullptr, std::size_t bandBytes = 8u << 20) {
    InputFrame frame;
    if (!openFrame(in, outPath, depth, &frame, error)) {
        return false;
    }
    FrameWriter writer;
    if (!writer.open(frame, outPath, error)) {
        return false;
    }
    for (std::size_t i = 0; i < frame.images.size(); ++i) {
        const FrameImage& image = frame.images[i];
        const int rows = bandRows(image, bandBytes);
        for (int first = 0; first < image.header.height; first += rows) {
            const int count = std::min(rows, image.header.height - first);
            PixelMemory rgba(image.rgbaBytes(count)), carried(image.carriedBytes(count));
            if (!readBand(&frame, static_cast<int>(i), first, count, rgba.data(), carried.data(), error)) {
                return false;
            }
            if (image.depth == PixelDepth::Float) {
                grade(image, static_cast<float*>(rgba.data()),
                      static_cast<std::size_t>(image.header.width) * count * image.colourSets());
            }
            if (!writer.writeBand(frame, static_cast<int>(i), first, count, rgba.data(), carried.data(),
                                  error)) {
                return false;
            }
        }
    }
    if (!closeInput(&frame, error) || !writer.finish(error)) {
        return false;
    }
    if (kept) {
        *kept = std::move(frame);
    }
    return true;
}

// Halves the colour.
inline bool gradeHalf(const std::string& in, const std::string& outPath, std::optional<PixelDepth> depth,
                      std::string* error, InputFrame* kept = nullptr) {
    return gradeFile(
        in, outPath, depth,
        [](const FrameImage&, float* f, std::size_t pixels) {
            for (std::size_t i = 0; i < pixels * 4; i += 4) {
                f[i] *= 0.5f;
                f[i + 1] *= 0.5f;
                f[i + 2] *= 0.5f;
            }
        },
        error, kept);
}

} // namespace velmora::cdlgrade::testing
