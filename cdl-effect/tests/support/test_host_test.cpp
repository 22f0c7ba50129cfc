// The test host's contract, on which the effect tests rely: refusals, missing suites, the call record,
// and calls reaching the test host that owns their handle.
#include "test_host.h"

#include <gtest/gtest.h>

using namespace velmora::ofxhost;
using velmora::cdltest::Call;
using velmora::cdltest::TestHost;
using velmora::cdltest::TestHostConfig;

namespace {

const OfxPropertySuiteV1& propertySuite(Host& host) {
    return *static_cast<const OfxPropertySuiteV1*>(
        host.ofxHost()->fetchSuite(host.ofxHost()->host, "OfxPropertySuite", 1));
}

TEST(TestHostProperties, RefusedOnesAreUnknownBothWays) {
    TestHost host(TestHostConfig{{}, {"X"}});
    const OfxPropertySuiteV1& p = propertySuite(host);
    PropertySet set(host, "set");
    set.setInt("X", 5);
    host.calls.clear();
    int v = 0;
    EXPECT_EQ(p.propSetInt(set.handle(), "X", 0, 1), kOfxStatErrUnknown);
    EXPECT_EQ(p.propGetInt(set.handle(), "X", 0, &v), kOfxStatErrUnknown);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[0], (Call{"propSetInt", "set", "X", 0, 1}));
}

TEST(TestHostSuites, MissingOnesAndOtherVersionsAreNull) {
    TestHost host(TestHostConfig{{"OfxMessageSuite"}, {}});
    const OfxHost& h = *host.ofxHost();
    EXPECT_EQ(h.fetchSuite(h.host, "OfxMessageSuite", 1), nullptr);
    EXPECT_EQ(h.fetchSuite(h.host, "OfxPropertySuite", 2), nullptr);
    EXPECT_EQ(h.fetchSuite(h.host, "NoSuchSuite", 1), nullptr);
    EXPECT_NE(h.fetchSuite(h.host, "OfxOpenCLProgramSuite", 1), nullptr);
    EXPECT_EQ(host.fetchedSuites, (std::vector<std::string>{"OfxMessageSuite", "OfxPropertySuite",
                                                            "NoSuchSuite", "OfxOpenCLProgramSuite"}));
}

// Two live hosts: each call reaches the host of the handle it carries, whichever host was made last;
// a call without a handle reaches the host whose action is running.
TEST(TestHostRouting, CallsReachTheHostOfTheirHandle) {
    TestHost a;
    TestHost b;
    Effect instance(a, "instance");
    Clip& clip = instance.addClip(a, "Source");
    int pixels = 0;
    clip.image.image = reinterpret_cast<cl_mem>(&pixels); // never dereferenced by the host
    const auto& effects = *static_cast<const OfxImageEffectSuiteV1*>(a.fetchSuite("OfxImageEffectSuite", 1));
    const auto& messages = *static_cast<const OfxMessageSuiteV1*>(a.fetchSuite("OfxMessageSuite", 1));
    const auto& memory = *static_cast<const OfxMemorySuiteV1*>(a.fetchSuite("OfxMemorySuite", 1));

    OfxPropertySetHandle image = nullptr;
    ASSERT_EQ(effects.clipGetImage(clip.handle(), 1.0, nullptr, &image), kOfxStatOK);
    EXPECT_EQ(a.outstandingImages(), 1u);
    EXPECT_EQ(effects.clipReleaseImage(image), kOfxStatOK);
    EXPECT_EQ(a.outstandingImages(), 0u);
    EXPECT_EQ(messages.message(instance.handle(), kOfxMessageError, nullptr, "%s", "x"), kOfxStatOK);
    EXPECT_EQ(a.messages.size(), 1u);
    {
        const Host::ActionScope inAction(a);
        void* block = nullptr;
        ASSERT_EQ(memory.memoryAlloc(nullptr, 8, &block), kOfxStatOK);
        memory.memoryFree(block);
    }
    EXPECT_EQ(a.callsTo("memory").size(), 2u);
    EXPECT_EQ(a.callsTo("clipReleaseImage"),
              (std::vector<Call>{{"clipReleaseImage", "image Source #1", "", 0, {}}}));
    EXPECT_TRUE(b.calls.empty());
    EXPECT_TRUE(b.messages.empty());
}

// Images of a clip can be handed out without chosen properties, as hosts with CPU images or without
// bounds do; other clips keep theirs.
TEST(TestHostImages, WithheldPropertiesAreMissingFromThatClipsImages) {
    TestHost host;
    Effect instance(host, "instance");
    int pixels = 0;
    for (const char* name : {"Source", "Output"}) {
        instance.addClip(host, name).image.image = reinterpret_cast<cl_mem>(&pixels);
    }
    host.withheldImageProperties = {{"Source", kOfxImagePropBounds}};
    const auto& effects =
        *static_cast<const OfxImageEffectSuiteV1*>(host.fetchSuite("OfxImageEffectSuite", 1));
    OfxPropertySetHandle source = nullptr, output = nullptr;
    ASSERT_EQ(effects.clipGetImage(instance.clip("Source")->handle(), 0.0, nullptr, &source), kOfxStatOK);
    ASSERT_EQ(effects.clipGetImage(instance.clip("Output")->handle(), 0.0, nullptr, &output), kOfxStatOK);
    EXPECT_FALSE(PropertySet::from(source)->has(kOfxImagePropBounds));
    EXPECT_TRUE(PropertySet::from(source)->has(kOfxImageEffectPropOpenCLImage));
    EXPECT_TRUE(PropertySet::from(output)->has(kOfxImagePropBounds));
    effects.clipReleaseImage(source);
    effects.clipReleaseImage(output);
}

} // namespace
