// Renders through the effect on the real OpenCL runtime and compares every pixel with the CPU
// reference of the grade, at the four pixel depths the effect declares.
//
// Tolerances: 8- and 16-bit images within one code value (rounding of the last bit); float images
// within 5e-5 and half images within 2e-3 of the result's scale, where the scale is 1 + the largest
// graded channel times (1 + saturation), to cover exp2/log2 accuracy and the cancellation inside the
// saturation. Neutral parameters must reproduce every pixel bit for bit.
#include "cdl_reference.h"
#include "test_support.h"

#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>

using namespace velmora::ofxhost;
using velmora::cdl::ParamValues;
using velmora::cdltest::Call;
using velmora::cdltest::LoadedEffect;
using velmora::cdltest::PixelBuffer;
using velmora::cdltest::PixelImage;
using velmora::cdltest::referencePixel;
using velmora::cdltest::setParams;
using velmora::cdltest::TestHost;

namespace {

constexpr int kWidth = 64;
constexpr int kRows = 6;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

bool representsOutOfRange(PixelDepth d) {
    return d == PixelDepth::Half || d == PixelDepth::Float;
}

// Ramps in every channel, opposite directions, flat rows at the ends of the range, and (where the depth
// holds them) negatives, values above 1, NaN and infinity.
PixelBuffer testImage(PixelDepth depth) {
    PixelBuffer img(depth, kWidth, kRows);
    const bool wide = representsOutOfRange(depth);
    for (int x = 0; x < kWidth; ++x) {
        const float t = static_cast<float>(x) / (kWidth - 1);
        const float ramp = wide ? -1.0f + 4.0f * t : t;
        const float rows[kRows][4] = {
            {ramp, 1.0f - t, t * t, t},
            {t, ramp, 1.0f - t, 1.0f},
            {1.0f - t, t * 0.5f, ramp, 0.5f},
            {0.0f, 0.0f, 0.0f, 0.0f},
            {1.0f, 1.0f, 1.0f, 1.0f},
            {wide && x % 7 == 3 ? kNaN : ramp, wide && x % 5 == 1 ? -0.25f : t,
             wide ? (x % 11 == 6 ? kInf : 2.5f) : 0.75f, t},
        };
        for (int y = 0; y < kRows; ++y) {
            for (int c = 0; c < 4; ++c) {
                img.set(x, y, c, rows[y][c]);
            }
        }
    }
    return img;
}

// Parameter values in table order: slopes, offsets and powers of red, green and blue, then saturation.
struct GradeCase {
    const char* name;
    ParamValues values;
};

const GradeCase kCases[] = {
    {"typical", {1.2, 0.9, 1.1, 0.05, -0.02, 0.1, 0.8, 1.0, 1.4, 0.7}},
    {"powerOnly", {1, 1, 1, 0, 0, 0, 2.2, 0.4545, 1.0, 1.0}},
    {"negativeBase", {1, 1, 1, -0.5, -0.3, -1.0, 2.0, 3.0, 0.5, 1.0}},
    {"desaturate", {1, 1, 1, 0, 0, 0, 1, 1, 1, 0.0}},
    {"oversaturate", {0.8, 1.0, 1.3, 0.0, 0.1, -0.1, 1, 1, 1, 3.0}},
    {"extremeHigh", {100, 100, 100, 10, 10, 10, 10, 10, 10, 100}},
    {"extremeLow", {0, 0, 0, -10, -10, -10, 0, 0, 0, 0}},
    {"zeroPower", {2, 1, 0.5, 0.1, 0, 0.2, 0, 0, 0, 1.0}},
    {"zeroPowerOnBlack", {1, 1, 1, 0, 0, 0, 0, 0, 0, 1.0}}, // black becomes 1 like every v > 0
    {"mixedExtremes", {100, 0.01, 1, -10, 10, 0.5, 10, 0.1, 1, 100}},
    {"unclamped", {250, 1, 1, 0, 0, 0, 1, 20, 1, 1.0}},
};

void PrintTo(const GradeCase& c, std::ostream* os) {
    *os << c.name;
}

void expectMatchesReference(const PixelBuffer& input, const PixelBuffer& output, const ParamValues& values) {
    const PixelDepth depth = input.depth;
    int failures = 0;
    for (int y = 0; y < input.height; ++y) {
        for (int x = 0; x < input.width; ++x) {
            float in[4];
            for (int c = 0; c < 4; ++c) {
                in[c] = input.get(x, y, c);
            }
            double ref[4];
            referencePixel(values, in, ref);
            PixelBuffer expected(depth, 1, 1);
            double magnitude = 0.0;
            for (int c = 0; c < 3; ++c) {
                if (std::isfinite(ref[c])) {
                    magnitude = std::max(magnitude, std::fabs(ref[c]));
                }
            }
            for (int c = 0; c < 4; ++c) {
                expected.set(0, 0, c, static_cast<float>(ref[c]));
                const float want = expected.get(0, 0, c);
                const float got = output.get(x, y, c);
                bool ok;
                if (std::isnan(want) || std::isnan(got)) {
                    ok = std::isnan(want) && std::isnan(got);
                } else if (depth == PixelDepth::Byte) {
                    ok = std::fabs(got - want) * 255.0f <= 1.0f;
                } else if (depth == PixelDepth::Short) {
                    ok = std::fabs(got - want) * 65535.0f <= 1.0f;
                } else if (std::isinf(want) || std::isinf(got)) {
                    ok = want == got;
                } else {
                    const double rel = depth == PixelDepth::Half ? 2e-3 : 5e-5;
                    const double scale =
                        1.0 +
                        magnitude *
                            (1.0 + std::fabs(static_cast<float>(values[velmora::cdl::kSaturationParam])));
                    ok = std::fabs(static_cast<double>(got) - want) <= rel * scale;
                }
                if (!ok && ++failures <= 8) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c << ": input " << in[c]
                                  << " got " << got << " expected " << want;
                }
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

// The render tests run on a real OpenCL runtime (PoCL, also from Wine through its opencl.dll); without
// one they would only be skipped, so its absence is a failure of its own.
TEST(OpenClRuntime, OffersADeviceWithImages) {
    ClDeviceInfo info;
    std::string error;
    ASSERT_TRUE(findOpenClDevice(&info, &error)) << error;
    std::cout << "OpenCL device: " << info.name << "\n";
}

// The effect loaded from the bundle into the test host, described in the Filter context with one
// instance, and an OpenCL context on the test device. Without a device the test is skipped;
// OpenClRuntime above fails then.
template <class Base = ::testing::Test> class BundleTest : public Base {
protected:
    void SetUp() override {
        const ClDeviceInfo* device = velmora::cdltest::openClDevice();
        if (!device) {
            GTEST_SKIP() << "no OpenCL device";
        }
        fx = std::make_unique<LoadedEffect>();
        prepareHost(fx->host);
        ASSERT_TRUE(fx->describe());
        instance = fx->runner->createInstance();
        ASSERT_NE(instance, nullptr);
        context.emplace(*device);
    }

    void TearDown() override {
        if (fx && fx->runner && instance) {
            fx->runner->destroyInstance(*instance);
            fx->runner->unload();
        }
    }

    // What the host is like, set before the effect is described.
    virtual void prepareHost(TestHost&) {}

    TestHost& host() { return fx->host; }

    void attach(const PixelImage& source, const PixelImage& output, const OfxRectI& bounds) {
        instance->clip("Source")->image = {source.mem(), bounds, kOfxBitDepthFloat};
        instance->clip("Output")->image = {output.mem(), bounds, kOfxBitDepthFloat};
    }

    // Renders `window` and waits for the queue; the effect's status.
    OfxStatus render(const OfxRectI& window, OfxTime time = 0.0) {
        RenderRequest request;
        request.time = time;
        request.window = window;
        request.queue = context->queue();
        const OfxStatus status = fx->runner->render(*instance, request).status;
        // Completing the queue is the host's business: the effect only enqueues.
        clFinish(context->queue());
        return status;
    }

    // Renders the whole of `pixels` through the effect and reads the result back.
    PixelBuffer grade(const PixelBuffer& pixels, const ParamValues& values) {
        PixelImage source(*context, pixels);
        PixelImage output(*context, PixelBuffer(pixels.depth, pixels.width, pixels.height));
        for (auto [clip, image] : {std::pair{"Source", &source}, std::pair{"Output", &output}}) {
            instance->clip(clip)->image = {
                image->mem(), {0, 0, pixels.width, pixels.height}, ofxDepthName(pixels.depth)};
        }
        setParams(*instance, values);
        EXPECT_EQ(render({0, 0, pixels.width, pixels.height}), kOfxStatOK);
        PixelBuffer result = output.read(context->queue());
        instance->clip("Source")->image = {};
        instance->clip("Output")->image = {};
        return result;
    }

    std::unique_ptr<LoadedEffect> fx;
    Effect* instance = nullptr;
    std::optional<ClContext> context;
};

// An image of one value in every channel.
PixelBuffer uniformImage(PixelDepth depth, int width, int height, float value) {
    PixelBuffer img(depth, width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 4; ++c) {
                img.set(x, y, c, value);
            }
        }
    }
    return img;
}

// A 32x16 float image whose red follows x and green y, so that every pixel's place can be told apart.
PixelBuffer gradientImage() {
    PixelBuffer img(PixelDepth::Float, 32, 16);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 32; ++x) {
            img.set(x, y, 0, static_cast<float>(x) / 32.0f);
            img.set(x, y, 1, static_cast<float>(y) / 16.0f);
            img.set(x, y, 2, 0.25f);
            img.set(x, y, 3, 0.5f);
        }
    }
    return img;
}

class RenderAtDepth : public BundleTest<::testing::TestWithParam<std::tuple<PixelDepth, GradeCase>>> {};

TEST_P(RenderAtDepth, MatchesTheCpuReference) {
    const auto& [depth, gradeCase] = GetParam();
    const PixelBuffer input = testImage(depth);
    const PixelBuffer output = grade(input, gradeCase.values);
    ASSERT_TRUE(host().messages.empty()) << host().messages.front().text;
    expectMatchesReference(input, output, gradeCase.values);
}

std::string caseName(const ::testing::TestParamInfo<RenderAtDepth::ParamType>& info) {
    return std::string(ofxDepthName(std::get<0>(info.param)) + 11) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Grades, RenderAtDepth,
                         ::testing::Combine(::testing::Values(PixelDepth::Byte, PixelDepth::Short,
                                                              PixelDepth::Half, PixelDepth::Float),
                                            ::testing::ValuesIn(kCases)),
                         caseName);

class NeutralAtDepth : public BundleTest<::testing::TestWithParam<PixelDepth>> {};

TEST_P(NeutralAtDepth, LeavesEveryPixelAsItWas) {
    const PixelBuffer input = testImage(GetParam());
    const PixelBuffer output = grade(input, velmora::cdl::defaultParamValues());
    for (int y = 0; y < input.height; ++y) {
        for (int x = 0; x < input.width; ++x) {
            for (int c = 0; c < 4; ++c) {
                const float a = input.get(x, y, c);
                const float b = output.get(x, y, c);
                ASSERT_TRUE(a == b || (std::isnan(a) && std::isnan(b)))
                    << "pixel (" << x << ", " << y << ") channel " << c << ": " << a << " became " << b;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, NeutralAtDepth,
                         ::testing::Values(PixelDepth::Byte, PixelDepth::Short, PixelDepth::Half,
                                           PixelDepth::Float),
                         [](const auto& p) { return std::string(ofxDepthName(p.param) + 11); });

// Tiled and offset hosts. Work-item (x, y) grades pixel (x, y) of the OpenCL images, whose first pixel
// is the origin of their bounds: a window that starts at the bounds origin of both images, within both,
// renders exactly the window; any other window renders nothing and fails, so that no pixel outside the
// window is written and none inside is wrong.
struct WindowCase {
    const char* name;
    OfxRectI window;
    OfxRectI bounds;               // of both images
    int outputWidth, outputHeight; // of the OpenCL output image; the source is 32 x 16
    OfxStatus status;
    int writtenWidth, writtenHeight; // from the images' first pixel
};

void PrintTo(const WindowCase& c, std::ostream* os) {
    *os << c.name;
}

class RenderWindow : public BundleTest<::testing::TestWithParam<WindowCase>> {};

TEST_P(RenderWindow, WritesExactlyTheWindowOrNothing) {
    const WindowCase& k = GetParam();
    const PixelBuffer input = gradientImage();
    const PixelBuffer sentinel = uniformImage(PixelDepth::Float, k.outputWidth, k.outputHeight, -7.0f);
    PixelImage source(*context, input);
    PixelImage output(*context, sentinel);
    attach(source, output, k.bounds);
    setParams(*instance, {2, 2, 2, 0, 0, 0, 1, 1, 1, 1});
    EXPECT_EQ(render(k.window), k.status);
    const PixelBuffer out = output.read(context->queue());
    for (int y = 0; y < k.outputHeight; ++y) {
        for (int x = 0; x < k.outputWidth; ++x) {
            const bool inside = x < k.writtenWidth && y < k.writtenHeight;
            for (int c = 0; c < 4; ++c) {
                const float want = !inside ? -7.0f : c == 3 ? 0.5f : 2.0f * input.get(x, y, c);
                ASSERT_EQ(out.get(x, y, c), want) << "pixel (" << x << ", " << y << ") channel " << c;
            }
        }
    }
    EXPECT_EQ(host().outstandingImages(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, RenderWindow,
    ::testing::Values(
        WindowCase{"FullFrame", {0, 0, 32, 16}, {0, 0, 32, 16}, 32, 16, kOfxStatOK, 32, 16},
        WindowCase{"FullFrameOffset", {100, 50, 132, 66}, {100, 50, 132, 66}, 32, 16, kOfxStatOK, 32, 16},
        WindowCase{"TileAtTheBoundsOrigin", {-5, 7, 11, 15}, {-5, 7, 27, 23}, 32, 16, kOfxStatOK, 16, 8},
        WindowCase{"TileInsideTheImages", {4, 2, 20, 10}, {0, 0, 32, 16}, 32, 16, kOfxStatFailed, 0, 0},
        WindowCase{
            "OffsetImagesWindowAtOrigin", {0, 0, 32, 16}, {10, 10, 42, 26}, 32, 16, kOfxStatFailed, 0, 0},
        WindowCase{
            "OutputSmallerThanTheWindow", {0, 0, 32, 16}, {0, 0, 32, 16}, 24, 12, kOfxStatFailed, 0, 0},
        WindowCase{"EmptyWindow", {3, 3, 3, 9}, {0, 0, 32, 16}, 32, 16, kOfxStatOK, 0, 0},
        WindowCase{"InvertedWindow", {5, 5, 9, 1}, {0, 0, 32, 16}, 32, 16, kOfxStatOK, 0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// Hosts that do not know "OfxImageEffectPropOpenCLSupported" (from before OFX 1.5) and hand out OpenCL
// images, with or without "OfxImagePropBounds", and one that hands out CPU images. Without bounds an
// image's first pixel is the window's origin; its OpenCL image must still cover the window.
struct UnadvertisedCase {
    const char* name;
    OfxRectI window;
    bool bounds;                   // the images' bounds are the window
    bool openClImages;             // false: CPU images, without "OfxImageEffectPropOpenCLImage"
    int outputWidth, outputHeight; // of the OpenCL output image; the source is 32 x 16
    OfxStatus status;
    bool written;
};

void PrintTo(const UnadvertisedCase& c, std::ostream* os) {
    *os << c.name;
}

class UnadvertisedOpenCl : public BundleTest<::testing::TestWithParam<UnadvertisedCase>> {
protected:
    void prepareHost(TestHost& h) override { h.properties().erase(kOfxImageEffectPropOpenCLSupported); }
};

TEST_P(UnadvertisedOpenCl, RendersEveryPixelRightOrFailsWritingNothing) {
    const UnadvertisedCase& k = GetParam();
    const PixelBuffer input = gradientImage();
    PixelImage source(*context, input);
    PixelImage output(*context, uniformImage(PixelDepth::Float, k.outputWidth, k.outputHeight, -7.0f));
    attach(source, output, k.window);
    for (const char* clip : {"Source", "Output"}) {
        if (!k.bounds) {
            host().withheldImageProperties.insert({clip, kOfxImagePropBounds});
        }
        if (!k.openClImages) {
            host().withheldImageProperties.insert({clip, kOfxImageEffectPropOpenCLImage});
        }
    }
    setParams(*instance, {2, 2, 2, 0, 0, 0, 1, 1, 1, 1});
    EXPECT_EQ(render(k.window), k.status);
    EXPECT_EQ(render(k.window), k.status) << "the same again";
    const PixelBuffer out = output.read(context->queue());
    for (int y = 0; y < k.outputHeight; ++y) {
        for (int x = 0; x < k.outputWidth; ++x) {
            for (int c = 0; c < 4; ++c) {
                const float want = !k.written ? -7.0f : c == 3 ? 0.5f : 2.0f * input.get(x, y, c);
                ASSERT_EQ(out.get(x, y, c), want) << "pixel (" << x << ", " << y << ") channel " << c;
            }
        }
    }
    EXPECT_EQ(host().outstandingImages(), 0u);
    EXPECT_EQ(host().messages.size(), k.openClImages ? 0u : 1u) << "CPU images are reported once";
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, UnadvertisedOpenCl,
    ::testing::Values(
        UnadvertisedCase{"WithBounds", {0, 0, 32, 16}, true, true, 32, 16, kOfxStatOK, true},
        UnadvertisedCase{"NoBounds", {0, 0, 32, 16}, false, true, 32, 16, kOfxStatOK, true},
        UnadvertisedCase{"NoBoundsOffsetWindow", {100, 50, 132, 66}, false, true, 32, 16, kOfxStatOK, true},
        UnadvertisedCase{
            "NoBoundsOutputSmallerThanTheWindow", {0, 0, 32, 16}, false, true, 24, 12, kOfxStatFailed, false},
        UnadvertisedCase{"CpuImages", {0, 0, 32, 16}, true, false, 32, 16, kOfxStatFailed, false}),
    [](const auto& p) { return std::string(p.param.name); });

// Parameter values are read at the render's time from the host's animation.
using RenderTime = BundleTest<>;

TEST_F(RenderTime, ReadsParametersAtTheRenderTime) {
    const PixelBuffer input = uniformImage(PixelDepth::Float, 4, 4, 0.5f);
    PixelImage source(*context, input);
    PixelImage output(*context, PixelBuffer(PixelDepth::Float, 4, 4));
    attach(source, output, {0, 0, 4, 4});
    instance->params.find("offset_G")->keys = {{0.0, 0.0}, {10.0, 1.0}};
    render({0, 0, 4, 4}, 2.5);
    // The images too are asked for at the render's time, whole (no region).
    EXPECT_EQ(host().callsTo("clipGetImage"), (std::vector<Call>{{"clipGetImage", "Source", "", 0, 2.5},
                                                                 {"clipGetImage", "Output", "", 0, 2.5}}));
    const PixelBuffer out = output.read(context->queue());
    EXPECT_FLOAT_EQ(out.get(1, 1, 1), 0.75f);
    EXPECT_FLOAT_EQ(out.get(1, 1, 0), 0.5f);
}

} // namespace
