// The OpenCL grade step on the OpenCL device (PoCL here) through the built bundle: what it grades, and
// how it fails to start.
#include "gpu_grade.h"

#include "cdl_reference.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace velmora::cdlgrade {
namespace {

// The device's step, or null with the reason; the tests skip loudly without a device.
std::unique_ptr<GpuGrade> device(std::string* why) {
    return GpuGrade::findDevice(why);
}

TEST(GpuGrade, GradesBandsAsTheCpuReferenceDoes) {
    std::string error;
    auto gpu = device(&error);
    if (!gpu) {
        GTEST_SKIP() << error;
    }
    const GradeParams grade{{1.2, 0.9, 1.1}, {0.05, -0.02, 0.1}, {0.8, 1.2, 1.4}, 0.7};
    ASSERT_EQ(gpu->start(cdltest::bundlePath(), grade, &error), GpuGrade::Failure::None) << error;
    // Two bands of different heights through the one program.
    for (const int height : {5, 2}) {
        const int width = 7;
        const std::size_t count = static_cast<std::size_t>(width) * height * 4;
        PixelMemory source(count * sizeof(float)), output(count * sizeof(float));
        auto* in = static_cast<float*>(source.data());
        for (std::size_t i = 0; i < count; ++i) {
            in[i] = 0.05f + 0.9f * static_cast<float>((i * 7) % 31) / 30.0f;
        }
        ASSERT_TRUE(gpu->grade(source.data(), output.data(), width, height, PixelDepth::Float, &error))
            << error;
        const auto* out = static_cast<const float*>(output.data());
        for (std::size_t p = 0; p < count; p += 4) {
            double expected[4];
            cdltest::referencePixel(grade.values(), in + p, expected);
            for (int c = 0; c < 4; ++c) {
                EXPECT_NEAR(out[p + c], expected[c], 1e-5) << "pixel " << p / 4 << " channel " << c;
            }
        }
    }
}

TEST(GpuGrade, StartFailsOnAFolderThatIsNoBundle) {
    std::string error;
    auto gpu = device(&error);
    if (!gpu) {
        GTEST_SKIP() << error;
    }
    EXPECT_EQ(gpu->start("/nonexistent/velmora.ASC-CDL.ofx.bundle", {}, &error), GpuGrade::Failure::Bundle);
    EXPECT_EQ(error.rfind("cannot use the OpenFX bundle /nonexistent/velmora.ASC-CDL.ofx.bundle: ", 0), 0u)
        << error;
}

} // namespace
} // namespace velmora::cdlgrade
