// The test host's own contract, on which the effect tests rely: typed, indexed properties, refusals,
// parameter animation, the call record, and calls reaching the host that owns their handle.
#include "host.h"

#include <gtest/gtest.h>

using namespace velmora::ofxhost;

namespace {

// Goes through fetchSuite, the C entry point that a plug-in uses, so the tests exercise the
// function table and not PropertySet's own methods. The result is dereferenced without a null
// check, so the host passed in must not be configured to withhold this suite.
const OfxPropertySuiteV1& propertySuite(Host& host) {
    return *static_cast<const OfxPropertySuiteV1*>(
        host.ofxHost()->fetchSuite(host.ofxHost()->host, "OfxPropertySuite", 1));
}

TEST(HostProperties, AreTypedAndIndexed) {
    Host host;
    const OfxPropertySuiteV1& p = propertySuite(host);
    PropertySet set(host, "set");
    // Writing index 1 of a property that does not exist yet creates it with two values and fixes
    // its type as string. The integer write and read that follow are therefore refused with a
    // value error, even though index 0 is in range.
    EXPECT_EQ(p.propSetString(set.handle(), "S", 1, "b"), kOfxStatOK);
    EXPECT_EQ(set.dimension("S"), 2);
    EXPECT_EQ(p.propSetInt(set.handle(), "S", 0, 3), kOfxStatErrValue);
    int i = 7;
    EXPECT_EQ(p.propGetInt(set.handle(), "S", 0, &i), kOfxStatErrValue);
    char* s = nullptr;
    EXPECT_EQ(p.propGetString(set.handle(), "S", 1, &s), kOfxStatOK);
    EXPECT_STREQ(s, "b");
    // With two values the valid indexes are 0 and 1, so 2 is the first one out of range.
    EXPECT_EQ(p.propGetString(set.handle(), "S", 2, &s), kOfxStatErrBadIndex);
    EXPECT_EQ(p.propGetInt(set.handle(), "Missing", 0, &i), kOfxStatErrUnknown);
    EXPECT_EQ(i, 7) << "a refused read leaves the value alone";
    const int window[4] = {1, 2, 3, 4};
    EXPECT_EQ(p.propSetIntN(set.handle(), "W", 4, window), kOfxStatOK);
    int back[4] = {};
    EXPECT_EQ(p.propGetIntN(set.handle(), "W", 4, back), kOfxStatOK);
    EXPECT_EQ(back[3], 4);
    // Asking for five of four values is refused as a whole, not shortened. The array back has room
    // for only four, so the host has to check the count before it copies.
    EXPECT_EQ(p.propGetIntN(set.handle(), "W", 5, back), kOfxStatErrBadIndex);
}

TEST(HostProperties, RefusedOnesAreUnknownBothWays) {
    Host host(HostConfig{{}, {"X"}});
    const OfxPropertySuiteV1& p = propertySuite(host);
    PropertySet set(host, "set");
    set.setInt("X", 5);
    // Emptied so that the count of two below covers just the two suite calls, whatever the set-up
    // recorded. Refused calls are recorded as well, with the arguments they carried.
    host.calls.clear();
    int v = 0;
    EXPECT_EQ(p.propSetInt(set.handle(), "X", 0, 1), kOfxStatErrUnknown);
    EXPECT_EQ(p.propGetInt(set.handle(), "X", 0, &v), kOfxStatErrUnknown);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[0], (Call{"propSetInt", "set", "X", 0, 1}));
}

TEST(HostSuites, MissingOnesAndOtherVersionsAreNull) {
    Host host(HostConfig{{"OfxMessageSuite"}, {}});
    const OfxHost& h = *host.ofxHost();
    EXPECT_EQ(h.fetchSuite(h.host, "OfxMessageSuite", 1), nullptr);
    EXPECT_EQ(h.fetchSuite(h.host, "OfxPropertySuite", 2), nullptr);
    EXPECT_EQ(h.fetchSuite(h.host, "NoSuchSuite", 1), nullptr);
    EXPECT_NE(h.fetchSuite(h.host, "OfxOpenCLProgramSuite", 1), nullptr);
}

TEST(HostParams, InterpolateBetweenKeysAndHoldOutside) {
    Host host;
    Param p(host, kOfxParamTypeDouble, "p");
    p.props.setDouble(kOfxParamPropDefault, 0.5);
    // Without keys the parameter takes its default at any time asked for.
    EXPECT_EQ(p.valueAt(3.0), 0.5);
    p.keys = {{0.0, 1.0}, {10.0, 2.0}};
    EXPECT_EQ(p.valueAt(-1.0), 1.0);
    // Halfway between the keys: 1.0 + (5 - 0) / (10 - 0) * (2.0 - 1.0) = 1.5, which is exact in
    // binary, so plain equality holds.
    EXPECT_EQ(p.valueAt(5.0), 1.5);
    EXPECT_EQ(p.valueAt(10.0), 2.0);
    EXPECT_EQ(p.valueAt(11.0), 2.0);
}

// Two live hosts: each call reaches the host of the handle it carries, whichever host was made last;
// a call without a handle reaches the host whose action is running.
TEST(HostRouting, CallsReachTheHostOfTheirHandle) {
    Host a;
    Host b;
    Effect instance(a, "instance");
    Clip& clip = instance.addClip(a, "Source");
    int pixels = 0;
    clip.image.image = reinterpret_cast<cl_mem>(&pixels); // never dereferenced by the host
    // The suites are fetched from a although b was made last, so a host that sent calls to the
    // newest instance would leave its traces in b and fail the checks at the end.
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
        // The allocation passes a null handle and the release only a raw block, so the scope is
        // what ties both to a. It has to stay open until the block is freed.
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

} // namespace
