// Our OpenFX declarations against the layout the published standard fixes: sizes, offsets and slot
// positions, on Linux x86-64 and Win64 alike.
#include "ofx_api.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

// Holds for structs made of function pointers alone: size divided by pointer size is the number of
// slots. A slot lost or added anywhere in a suite changes it, even where no offset below is
// checked.
template <typename Suite> constexpr std::size_t slots() {
    return sizeof(Suite) / sizeof(void (*)());
}

// The 48 bytes are an 8-byte pointer, a 4-byte int with 4 bytes of padding, a pointer, two 4-byte
// version numbers and two function pointers: 8 + 4 + 4 + 8 + 4 + 4 + 8 + 8.
static_assert(sizeof(OfxPlugin) == 48);
static_assert(offsetof(OfxPlugin, pluginApi) == 0);
static_assert(offsetof(OfxPlugin, apiVersion) == 8);
// This offset is 16 rather than 12 because the pointer must be aligned to 8 bytes after the int at
// 8.
static_assert(offsetof(OfxPlugin, pluginIdentifier) == 16);
static_assert(offsetof(OfxPlugin, pluginVersionMajor) == 24);
static_assert(offsetof(OfxPlugin, pluginVersionMinor) == 28);
static_assert(offsetof(OfxPlugin, setHost) == 32);
static_assert(offsetof(OfxPlugin, mainEntry) == 40);
static_assert(sizeof(OfxHost) == 16 && offsetof(OfxHost, fetchSuite) == 8);
// Four 4-byte ints and four 8-byte doubles.
static_assert(sizeof(OfxRectI) == 16 && sizeof(OfxRectD) == 32);

static_assert(slots<OfxPropertySuiteV1>() == 18);
static_assert(slots<OfxImageEffectSuiteV1>() == 13);
static_assert(slots<OfxParameterSuiteV1>() == 18);
static_assert(slots<OfxMemorySuiteV1>() == 2);
static_assert(slots<OfxMultiThreadSuiteV1>() == 9);
static_assert(slots<OfxMessageSuiteV1>() == 1);
static_assert(slots<OfxOpenCLProgramSuiteV1>() == 1);

// Slot positions of the functions the effect calls (index = offset / 8).
static_assert(offsetof(OfxPropertySuiteV1, propSetPointer) == 0 * 8);
static_assert(offsetof(OfxPropertySuiteV1, propSetString) == 1 * 8);
static_assert(offsetof(OfxPropertySuiteV1, propSetDouble) == 2 * 8);
static_assert(offsetof(OfxPropertySuiteV1, propSetInt) == 3 * 8);
// Offsets catch what the counts cannot: two functions swapped within a suite leave its size
// unchanged, but a call would then land in the wrong one.
static_assert(offsetof(OfxPropertySuiteV1, propGetPointer) == 8 * 8);
static_assert(offsetof(OfxPropertySuiteV1, propGetDouble) == 10 * 8);
static_assert(offsetof(OfxPropertySuiteV1, propGetInt) == 11 * 8);
static_assert(offsetof(OfxPropertySuiteV1, propGetIntN) == 15 * 8);
static_assert(offsetof(OfxPropertySuiteV1, propGetDimension) == 17 * 8);
static_assert(offsetof(OfxImageEffectSuiteV1, getPropertySet) == 0 * 8);
static_assert(offsetof(OfxImageEffectSuiteV1, getParamSet) == 1 * 8);
static_assert(offsetof(OfxImageEffectSuiteV1, clipDefine) == 2 * 8);
static_assert(offsetof(OfxImageEffectSuiteV1, clipGetHandle) == 3 * 8);
static_assert(offsetof(OfxImageEffectSuiteV1, clipGetImage) == 5 * 8);
static_assert(offsetof(OfxImageEffectSuiteV1, clipReleaseImage) == 6 * 8);
static_assert(offsetof(OfxImageEffectSuiteV1, abort) == 8 * 8);
// Slot 12 of 13, so this pins the end of the table. paramEditEnd at 17 of 18 does the same for the
// parameters.
static_assert(offsetof(OfxImageEffectSuiteV1, imageMemoryUnlock) == 12 * 8);
static_assert(offsetof(OfxParameterSuiteV1, paramDefine) == 0 * 8);
static_assert(offsetof(OfxParameterSuiteV1, paramGetHandle) == 1 * 8);
static_assert(offsetof(OfxParameterSuiteV1, paramGetValueAtTime) == 5 * 8);
static_assert(offsetof(OfxParameterSuiteV1, paramEditEnd) == 17 * 8);
static_assert(offsetof(OfxMultiThreadSuiteV1, mutexUnLock) == 7 * 8);

TEST(OfxApi, StatusCodesAndNamesAreThePublishedOnes) {
    EXPECT_EQ(kOfxStatOK, 0);
    EXPECT_EQ(kOfxStatErrMissingHostFeature, 4);
    EXPECT_EQ(kOfxStatErrMemory, 8);
    EXPECT_EQ(kOfxStatReplyDefault, 14);
    // The constant's name has "Supports" in it and the string does not, so the string cannot be
    // derived from the name. Hosts match the text, which is why the strings are compared character
    // by character.
    EXPECT_STREQ(kOfxImageEffectPropSupportsMultipleClipDepths, "OfxImageEffectPropMultipleClipDepths");
    EXPECT_STREQ(kOfxImageEffectActionDescribeInContext, "OfxImageEffectActionDescribeInContext");
    EXPECT_STREQ(kOfxOpenCLProgramSuite, "OfxOpenCLProgramSuite");
}

} // namespace
