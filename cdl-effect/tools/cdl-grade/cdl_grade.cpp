// cdl-grade: grades an image with the ASC CDL through the velmora.ASC-CDL OpenFX effect, rendered on
// OpenCL by the effect's kernel inside our OpenFX host. Images are read and written with OpenImageIO.
#include "grade_options.h"
#include "grader.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

using namespace velmora::ofxhost;
using namespace velmora::cdlgrade;
using velmora::cdlgrade::Options;

enum Exit { kOk = 0, kUsage = 2, kBundle = 3, kNoOpenCl = 4, kRead = 5, kWrite = 6, kRender = 7 };

int fail(int code, const std::string& message) {
    std::fprintf(stderr, "cdl-grade: %s\n", message.c_str());
    return code;
}

std::string firstLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    const auto nl = text.find('\n');
    return nl == std::string::npos ? text : text.substr(0, nl);
}

struct Image {
    int width = 0;
    int height = 0;
    int channels = 4;
    OIIO::TypeDesc format = OIIO::TypeDesc::FLOAT;
    std::vector<float> rgba; // always four channels
};

bool readImage(const std::string& path, Image* image, std::string* error) {
    auto in = OIIO::ImageInput::open(path);
    if (!in) {
        *error = "cannot read image " + path + ": " + firstLine(OIIO::geterror());
        return false;
    }
    const OIIO::ImageSpec& header = in->spec();
    if (header.width <= 0 || header.height <= 0 || header.nchannels <= 0) {
        *error = "cannot read image " + path + ": empty image";
        return false;
    }
    const int n = header.nchannels;
    std::vector<float> pixels(static_cast<std::size_t>(header.width) * header.height * n);
    if (!in->read_image(0, 0, 0, n, OIIO::TypeDesc::FLOAT, pixels.data())) {
        *error = "cannot read image " + path + ": " + firstLine(in->geterror());
        return false;
    }
    image->width = header.width;
    image->height = header.height;
    image->channels = n >= 4 ? 4 : (n >= 3 ? 3 : n);
    image->format = header.format;
    image->rgba.assign(static_cast<std::size_t>(header.width) * header.height * 4, 1.0f);
    for (std::size_t p = 0; p < static_cast<std::size_t>(header.width) * header.height; ++p) {
        const float* src = &pixels[p * n];
        float* dst = &image->rgba[p * 4];
        if (n < 3) { // grey, or grey and alpha
            dst[0] = dst[1] = dst[2] = src[0];
            dst[3] = n == 2 ? src[1] : 1.0f;
        } else {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            dst[3] = n >= 4 ? src[3] : 1.0f;
        }
    }
    return true;
}

bool writeImage(const std::string& path, const Image& image, std::string* error) {
    auto out = OIIO::ImageOutput::create(path);
    if (!out) {
        *error = "cannot write image " + path + ": " + firstLine(OIIO::geterror());
        return false;
    }
    OIIO::TypeDesc format = image.format;
    const std::string name = out->format_name();
    if (name == "png" || name == "jpeg") {
        format = image.format.size() >= 2 && name == "png" ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8;
    }
    const int channels = image.channels == 4 ? 4 : 3;
    OIIO::ImageSpec header(image.width, image.height, channels, format);
    if (!out->open(path, header)) {
        *error = "cannot write image " + path + ": " + firstLine(out->geterror());
        return false;
    }
    const OIIO::stride_t xstride = 4 * sizeof(float);
    if (!out->write_image(OIIO::TypeDesc::FLOAT, image.rgba.data(), xstride) || !out->close()) {
        *error = "cannot write image " + path + ": " + firstLine(out->geterror());
        return false;
    }
    return true;
}

// A colour chart: four rows of six patches (the familiar colour-checker colours, sRGB-encoded), then a
// grey ramp from black to white and a band of fully saturated hues. Values lie in [0, 1].
Image makeChart() {
    static const float kPatches[24][3] = {
        {0.45f, 0.32f, 0.26f}, {0.76f, 0.59f, 0.51f}, {0.38f, 0.48f, 0.61f}, {0.35f, 0.42f, 0.26f},
        {0.51f, 0.50f, 0.69f}, {0.39f, 0.74f, 0.67f}, {0.85f, 0.48f, 0.18f}, {0.29f, 0.36f, 0.64f},
        {0.76f, 0.33f, 0.38f}, {0.36f, 0.24f, 0.42f}, {0.62f, 0.73f, 0.25f}, {0.89f, 0.63f, 0.18f},
        {0.17f, 0.24f, 0.58f}, {0.28f, 0.58f, 0.29f}, {0.69f, 0.19f, 0.22f}, {0.93f, 0.78f, 0.12f},
        {0.73f, 0.33f, 0.58f}, {0.00f, 0.52f, 0.63f}, {0.95f, 0.95f, 0.95f}, {0.78f, 0.78f, 0.78f},
        {0.63f, 0.63f, 0.63f}, {0.48f, 0.48f, 0.48f}, {0.33f, 0.33f, 0.33f}, {0.20f, 0.20f, 0.20f},
    };
    Image chart;
    chart.width = 970; // a gap on either side of six patches
    chart.height = 800;
    chart.channels = 4;
    chart.format = OIIO::TypeDesc::FLOAT;
    chart.rgba.assign(static_cast<std::size_t>(chart.width) * chart.height * 4, 0.0f);
    const int patch = 150, gap = 10, top = 20;
    for (int y = 0; y < chart.height; ++y) {
        for (int x = 0; x < chart.width; ++x) {
            float* px = &chart.rgba[(static_cast<std::size_t>(y) * chart.width + x) * 4];
            px[0] = px[1] = px[2] = 0.08f;
            px[3] = 1.0f;
            const int col = (x - gap) / (patch + gap), row = (y - top) / (patch + gap);
            const int inX = (x - gap) % (patch + gap), inY = (y - top) % (patch + gap);
            if (y >= top && row < 4 && col < 6 && x >= gap && inX < patch && inY < patch) {
                const float* c = kPatches[row * 6 + col];
                px[0] = c[0];
                px[1] = c[1];
                px[2] = c[2];
            } else if (y >= 670 && y < 725) {
                const float t = static_cast<float>(x) / (chart.width - 1);
                px[0] = px[1] = px[2] = t;
            } else if (y >= 735 && y < 790) {
                const float h = 6.0f * static_cast<float>(x) / chart.width;
                const float f = h - std::floor(h);
                const int sector = static_cast<int>(h) % 6;
                const float rgb[6][3] = {{1, f, 0},     {1 - f, 1, 0}, {0, 1, f},
                                         {0, 1 - f, 1}, {f, 0, 1},     {1, 0, 1 - f}};
                px[0] = rgb[sector][0];
                px[1] = rgb[sector][1];
                px[2] = rgb[sector][2];
            }
        }
    }
    return chart;
}

int run(const Options& options) {
    if (!options.chart.empty()) {
        std::string error;
        if (!writeImage(options.chart, makeChart(), &error)) {
            return fail(kWrite, error);
        }
        std::printf("cdl-grade: wrote colour chart %s\n", options.chart.c_str());
        return kOk;
    }

    std::string error;
    auto grader = Grader::open(options.bundle, &error);
    if (!grader) {
        return fail(kBundle, "cannot use the OpenFX bundle " + options.bundle + ": " + error);
    }
    ClDeviceInfo device;
    if (!findOpenClDevice(&device, &error)) {
        return fail(kNoOpenCl, "no OpenCL device: " + error);
    }
    Image image;
    if (!readImage(options.input, &image, &error)) {
        return fail(kRead, error);
    }
    std::printf("cdl-grade: %s, %d x %d, on OpenCL device \"%s\"\n", options.input.c_str(), image.width,
                image.height, device.name.c_str());

    PixelBuffer pixels(options.depth, image.width, image.height);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            for (int c = 0; c < 4; ++c) {
                pixels.set(x, y, c, image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4 + c]);
            }
        }
    }
    ClContext context(device);
    const auto start = std::chrono::steady_clock::now();
    const PixelBuffer graded = grader->grade(context, pixels, options.grade);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!grader->host().messages.empty()) {
        return fail(kRender,
                    "the effect rendered nothing: " + firstLine(grader->host().messages.front().text));
    }
    if (grader->host().compileCount == 0) {
        return fail(kRender, "the effect rendered nothing");
    }
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            for (int c = 0; c < 4; ++c) {
                image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4 + c] = graded.get(x, y, c);
            }
        }
    }
    const auto& g = options.grade;
    std::printf("cdl-grade: slope %g %g %g, offset %g %g %g, power %g %g %g, saturation %g at %s: %.1f ms\n",
                g.slope[0], g.slope[1], g.slope[2], g.offset[0], g.offset[1], g.offset[2], g.power[0],
                g.power[1], g.power[2], g.saturation, ofxDepthName(options.depth), ms);
    if (!writeImage(options.output, image, &error)) {
        return fail(kWrite, error);
    }
    std::printf("cdl-grade: wrote %s\n", options.output.c_str());
    return kOk;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    options.bundle = CDL_DEFAULT_BUNDLE;
    std::string error;
    if (!velmora::cdlgrade::parseOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
        std::fprintf(stderr, "cdl-grade: %s (see --help)\n", error.c_str());
        return kUsage;
    }
    if (options.help) {
        std::fputs(velmora::cdlgrade::usage(), stdout);
        return kOk;
    }
    try {
        return run(options);
    } catch (const std::exception& e) {
        return fail(kRender, e.what());
    }
}
