/*
 * Checks which output paths checkOutputPath accepts, and that each kind of refusal gives its own
 * reason, using names in a scratch folder.
 */
#include "output_check.h"

#include "image_files.h"

#include <gtest/gtest.h>

namespace velmora::cdlgrade {
namespace {

class OutputCheckTest : public testing::ScratchTest {};

TEST_F(OutputCheckTest, OutputPathIsCheckedBeforeAnyRead) {
    std::string error;
    EXPECT_TRUE(checkOutputPath(p("x.exr"), &error)) << error;
    EXPECT_FALSE(checkOutputPath(p("none/x.exr"), &error));
    EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
    EXPECT_FALSE(checkOutputPath(p("x.notanimagetype"), &error));
    EXPECT_NE(error.find("no image writer"), std::string::npos) << error;
    EXPECT_FALSE(checkOutputPath(dir_.string(), &error));
    // These types do have a writer, so the unknown-type refusal above does not cover them and the
    // message differs.
    for (const char* discarding : {"x.null", "x.term"}) {
        EXPECT_FALSE(checkOutputPath(p(discarding), &error)) << discarding;
        EXPECT_NE(error.find("image writer writes no file"), std::string::npos) << error;
    }
}

} // namespace
} // namespace velmora::cdlgrade
