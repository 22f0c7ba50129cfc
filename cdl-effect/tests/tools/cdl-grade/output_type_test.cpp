#include "output_type.h"

#include "image_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace velmora::cdlgrade {
namespace {

using testing::gradeHalf;
using testing::writeTestImage;

// File types of the test's own, written by OpenImageIO's TIFF and OpenEXR writers: every writer that
// any part of the tool creates for their extensions is counted here, whoever asks for it.
std::atomic<int> tiffWriters{0};
std::atomic<int> exrWriters{0};

OIIO::ImageOutput* countedTiff() {
    ++tiffWriters;
    return OIIO::ImageOutput::create("tif").release();
}

OIIO::ImageOutput* countedExr() {
    ++exrWriters;
    return OIIO::ImageOutput::create("exr").release();
}

void declareCountedTypes() {
    static const bool declared = [] {
        // OpenImageIO's own writers are listed first, so that they take none of the names.
        (void)OIIO::ImageOutput::create("x.tif");
        static const char* tiffNames[] = {"cdltif", nullptr};
        static const char* exrNames[] = {"cdlexr", nullptr};
        OIIO::declare_imageio_format("cdltiffcounted", nullptr, nullptr, countedTiff, tiffNames, "test");
        OIIO::declare_imageio_format("cdlexrcounted", nullptr, nullptr, countedExr, exrNames, "test");
        return true;
    }();
    (void)declared;
}

class OutputTypeTest : public testing::ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        declareCountedTypes();
        writeTestImage(p("in.exr"), OIIO::ImageSpec(16, 8, 4, OIIO::TypeDesc::FLOAT));
    }
    std::string frame(const char* pattern, int number) const {
        char name[64];
        std::snprintf(name, sizeof name, pattern, number);
        return p(name);
    }
};

// After the first frame, each frame to the same extension creates one writer: the one that writes it.
TEST_F(OutputTypeTest, ManyFramesToOneExtensionAskItsTypeOnce) {
    std::string error;
    ASSERT_TRUE(gradeHalf(p("in.exr"), frame("shot.%04d.cdltif", 1), std::nullopt, &error)) << error;
    const int first = tiffWriters;
    for (int n = 2; n <= 12; ++n) {
        // The writer picks its type by the extension in any case: so does the cache.
        const char* pattern = n % 2 ? "shot.%04d.cdltif" : "SHOT.%04d.CDLTIF";
        ASSERT_TRUE(gradeHalf(p("in.exr"), frame(pattern, n), std::nullopt, &error)) << error;
        EXPECT_EQ(tiffWriters, first + n - 1) << "frame " << n;
    }
    auto back = OIIO::ImageInput::open(frame("SHOT.%04d.CDLTIF", 12));
    ASSERT_TRUE(back) << OIIO::geterror();
    EXPECT_STREQ(back->format_name(), "tiff");
}

// Frames of one folder graded into files of several types, in turn: each frame is planned and written
// with its own extension's type, and only the first frame of each asks for it.
TEST_F(OutputTypeTest, EachExtensionInOneFolderHasItsOwnType) {
    struct Row {
        const char* pattern;
        const char* format;
        OIIO::TypeDesc stored;
    };
    const Row rows[] = {
        {"a.%04d.cdlexr", "openexr", OIIO::TypeDesc::FLOAT},
        {"a.%04d.png", "png", OIIO::TypeDesc::UINT8},
        {"a.%04d.cdltif", "tiff", OIIO::TypeDesc::FLOAT},
        {"a.%04d.tga", "targa", OIIO::TypeDesc::UINT8},
    };
    std::string error;
    int tiffFirst = 0, exrFirst = 0;
    std::size_t probes = 0;
    for (int n = 1; n <= 3; ++n) {
        for (const Row& row : rows) {
            const std::string out = frame(row.pattern, n);
            InputFrame planned;
            ASSERT_TRUE(gradeHalf(p("in.exr"), out, std::nullopt, &error, &planned)) << error;
            EXPECT_EQ(planned.outputType.format, row.format) << out;
            EXPECT_EQ(planned.images[0].out.format, row.stored) << out;
            auto back = OIIO::ImageInput::open(out);
            ASSERT_TRUE(back) << OIIO::geterror();
            EXPECT_STREQ(back->format_name(), row.format) << out;
            EXPECT_EQ(headerOf(*back).format, row.stored) << out;
        }
        if (n == 1) {
            tiffFirst = tiffWriters;
            exrFirst = exrWriters;
            probes = outputTypeProbes();
        } else {
            // One writer for each TIFF file; none for an OpenEXR file from an OpenEXR file, which is
            // written through OpenEXR's core library.
            EXPECT_EQ(tiffWriters, tiffFirst + n - 1);
            EXPECT_EQ(exrWriters, exrFirst);
            EXPECT_EQ(outputTypeProbes(), probes) << "frame " << n;
        }
    }
}

// The writer the cache describes is the one OpenImageIO creates for the same name: by the extension in
// any case, by the whole name where there is none.
TEST(OutputType, TypeOfTheWriterOpenImageIOPicksForTheName) {
    for (const std::string name : {"out.exr", "OUT.EXR", "out.Tif", "exr", "tiff", "folder.exr/out", ".exr",
                                   "out.tar.gz", "out", "out.jpeg", "out.jpg", "dir/out.dpx", ""}) {
        const auto writer = OIIO::ImageOutput::create(name);
        (void)OIIO::geterror();
        const OutputType& type = outputType(name);
        EXPECT_EQ(type.writer, writer != nullptr) << "'" << name << "'";
        if (writer) {
            EXPECT_EQ(type.format, writer->format_name()) << name;
            EXPECT_EQ(type.ioproxy, writer->supports("ioproxy")) << name;
            EXPECT_EQ(type.multiimage, writer->supports("multiimage")) << name;
            EXPECT_EQ(type.tiles, writer->supports("tiles")) << name;
        }
    }
}

// Threads that ask the same question at once get one answer, asked of the writer once.
TEST(OutputType, ThreadsAskingAtOnceShareOneProbe) {
    const std::size_t before = outputTypeProbes();
    OIIO::ImageSpec rgba(1, 1, 4, OIIO::TypeDesc::FLOAT);
    rgba.alpha_channel = 3;
    std::vector<std::optional<OIIO::TypeDesc>> got(8);
    std::vector<std::thread> threads;
    for (auto& g : got) {
        // A type no other test asks about.
        threads.emplace_back([&g, &rgba] { g = storedFormat("threads.bmp", rgba, OIIO::TypeDesc::HALF); });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (const auto& g : got) {
        EXPECT_EQ(g, got[0]);
    }
    EXPECT_EQ(got[0], OIIO::TypeDesc::UINT8);
    // One writer for the type (asked by whichever thread comes first), one for the stored format.
    EXPECT_EQ(outputTypeProbes() - before, 2u);
}

} // namespace
} // namespace velmora::cdlgrade
