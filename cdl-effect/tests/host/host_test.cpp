// The OpenFX host's own contract: typed, indexed properties, the suites it offers, parameter
// animation, and calls reaching the host that owns their handle, whose observer hears the messages.
#include "host.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

using namespace velmora::ofxhost;

namespace {

// Fetches the suite through the host's C entry point, as a plug-in would. The result is
// dereferenced unchecked, so the host must offer version 1 of it.
const OfxPropertySuiteV1& propertySuite(Host& host) {
    return *static_cast<const OfxPropertySuiteV1*>(
        host.ofxHost()->fetchSuite(host.ofxHost()->host, "OfxPropertySuite", 1));
}

TEST(HostProperties, AreTypedAndIndexed) {
    Host host;
    const OfxPropertySuiteV1& p = propertySuite(host);
    PropertySet set(host, "set");
    // Writing index 1 of a property that does not exist yet creates it and stretches it to two
    // elements, hence dimension 2 after a single set.
    EXPECT_EQ(p.propSetString(set.handle(), "S", 1, "b"), kOfxStatOK);
    EXPECT_EQ(set.dimension("S"), 2);
    // The first write fixed "S" as a string. An int is refused for writing and for reading alike,
    // with kOfxStatErrValue rather than a conversion.
    EXPECT_EQ(p.propSetInt(set.handle(), "S", 0, 3), kOfxStatErrValue);
    // The 7 is a marker: it has to survive the wrong-type read here and the read of a missing name
    // further down.
    int i = 7;
    EXPECT_EQ(p.propGetInt(set.handle(), "S", 0, &i), kOfxStatErrValue);
    char* s = nullptr;
    EXPECT_EQ(p.propGetString(set.handle(), "S", 1, &s), kOfxStatOK);
    EXPECT_STREQ(s, "b");
    // With dimension 2 the valid indices are 0 and 1, so 2 is the first one out of range.
    EXPECT_EQ(p.propGetString(set.handle(), "S", 2, &s), kOfxStatErrBadIndex);
    EXPECT_EQ(p.propGetInt(set.handle(), "Missing", 0, &i), kOfxStatErrUnknown);
    EXPECT_EQ(i, 7) << "a refused read leaves the value alone";
    const int window[4] = {1, 2, 3, 4};
    EXPECT_EQ(p.propSetIntN(set.handle(), "W", 4, window), kOfxStatOK);
    int back[4] = {};
    EXPECT_EQ(p.propGetIntN(set.handle(), "W", 4, back), kOfxStatOK);
    EXPECT_EQ(back[3], 4);
    // Asking for five of four elements has to be refused before anything is copied, since back has
    // room for only four.
    EXPECT_EQ(p.propGetIntN(set.handle(), "W", 5, back), kOfxStatErrBadIndex);
}

TEST(HostSuites, OnlyVersionOneOfTheOfferedOnes) {
    Host host;
    const OfxHost& h = *host.ofxHost();
    for (const char* name : {"OfxImageEffectSuite", "OfxPropertySuite", "OfxParameterSuite", "OfxMemorySuite",
                             "OfxMultiThreadSuite", "OfxMessageSuite", "OfxOpenCLProgramSuite"}) {
        EXPECT_NE(h.fetchSuite(h.host, name, 1), nullptr) << name;
    }
    // The version must match exactly: a request for 2 is not answered with version 1.
    EXPECT_EQ(h.fetchSuite(h.host, "OfxPropertySuite", 2), nullptr);
    EXPECT_EQ(h.fetchSuite(h.host, "NoSuchSuite", 1), nullptr);
    // Even a known suite is withheld when the host handle is null.
    EXPECT_EQ(h.fetchSuite(nullptr, "OfxPropertySuite", 1), nullptr);
}

TEST(HostParams, InterpolateBetweenKeysAndHoldOutside) {
    Host host;
    Param p(host, kOfxParamTypeDouble, "p");
    // Without keys the default applies at whatever time is asked for.
    p.props.setDouble(kOfxParamPropDefault, 0.5);
    EXPECT_EQ(p.valueAt(3.0), 0.5);
    // Between the keys the value is linear: at 5.0 it is 1.0 + (5 - 0) / (10 - 0) * (2.0 - 1.0) =
    // 1.5. Before the first key it stays 1.0 and after the last 2.0. These numbers are exact in
    // binary, so EXPECT_EQ is enough.
    p.keys = {{0.0, 1.0}, {10.0, 2.0}};
    EXPECT_EQ(p.valueAt(-1.0), 1.0);
    EXPECT_EQ(p.valueAt(5.0), 1.5);
    EXPECT_EQ(p.valueAt(10.0), 2.0);
    EXPECT_EQ(p.valueAt(11.0), 2.0);
}

// Hears the messages, the compiles and the images handed out and not yet released.
struct Heard : HostObserver {
    void message(const Message& m) override { messages.push_back(m); }
    // Runs the host's own work first and looks at its status afterwards. Compiles are kept
    // whatever their outcome, while the image count moves only on success, so a refused fetch or
    // release does not unbalance it.
    OfxStatus call(const SuiteCall& call, const CallBody& body) override {
        const OfxStatus status = body();
        // The view makes the comparisons below compare text rather than pointers.
        const std::string_view function = call.function;
        if (function == "compileProgram") {
            compiles.push_back(status);
        } else if (function == "clipGetImage" && status == kOfxStatOK) {
            ++outstandingImages;
        } else if (function == "clipReleaseImage" && status == kOfxStatOK) {
            --outstandingImages;
        }
        return status;
    }
    std::vector<Message> messages;
    std::vector<OfxStatus> compiles;
    int outstandingImages = 0;
};

// Two live hosts: each call reaches the host of the handle it carries, whichever host was made last;
// a call without a handle reaches the host whose action is running.
TEST(HostRouting, CallsReachTheHostOfTheirHandleAndItsObserver) {
    Host a;
    // Made second, and the suites below are fetched from it, while the instance belongs to a. A
    // host that routed by "latest made" or "fetched from" would show up in heardB.
    Host b;
    Heard heardA, heardB;
    a.setObserver(&heardA);
    b.setObserver(&heardB);
    Effect instance(a, "instance");
    Clip& clip = instance.addClip(a, "Source");
    int pixels = 0;
    // A clip needs a non-null image to have something to hand out, and the address of a local
    // serves for that.
    clip.image.image = reinterpret_cast<cl_mem>(&pixels); // never dereferenced by the host
    const auto& effects = *static_cast<const OfxImageEffectSuiteV1*>(b.fetchSuite("OfxImageEffectSuite", 1));
    const auto& messages = *static_cast<const OfxMessageSuiteV1*>(b.fetchSuite("OfxMessageSuite", 1));
    const auto& programs =
        *static_cast<const OfxOpenCLProgramSuiteV1*>(b.fetchSuite("OfxOpenCLProgramSuite", 1));

    OfxPropertySetHandle image = nullptr;
    ASSERT_EQ(effects.clipGetImage(clip.handle(), 1.0, nullptr, &image), kOfxStatOK);
    EXPECT_EQ(heardA.outstandingImages, 1);
    EXPECT_EQ(heardB.outstandingImages, 0);
    EXPECT_EQ(effects.clipReleaseImage(image), kOfxStatOK);
    EXPECT_EQ(heardA.outstandingImages, 0);
    // The arguments are formatted before the observer hears them: "%s %d" with "x" and 1 becomes
    // "x 1".
    EXPECT_EQ(messages.message(instance.handle(), kOfxMessageError, "id", "%s %d", "x", 1), kOfxStatOK);
    ASSERT_EQ(heardA.messages.size(), 1u);
    EXPECT_EQ(heardA.messages[0].type, kOfxMessageError);
    EXPECT_EQ(heardA.messages[0].id, "id");
    EXPECT_EQ(heardA.messages[0].text, "x 1");
    {
        // The message and the compile below carry no effect handle. While this scope lives they
        // belong to a, although b is alive too.
        const Host::ActionScope inAction(a);
        EXPECT_EQ(messages.message(nullptr, kOfxMessageLog, nullptr, "y"), kOfxStatOK);
        cl_program program = nullptr;
        EXPECT_EQ(programs.compileProgram("kernel void k() {}", 0, &program), kOfxStatFailed)
            << "no render queue, so no context to build for";
        EXPECT_EQ(program, nullptr);
    }
    EXPECT_EQ(heardA.messages.size(), 2u);
    // The observer is told of the failed compile as well, with the status the host returned.
    EXPECT_EQ(heardA.compiles, std::vector<OfxStatus>{kOfxStatFailed});
    EXPECT_TRUE(heardB.messages.empty());
    EXPECT_TRUE(heardB.compiles.empty());
}

// An observer sees every call before the host carries it out and may answer in its place; what the
// effect tells the host during an action is kept in that action's log, and only there.
TEST(HostObserver, MayRefuseACallAndActionsKeepTheirOwnLog) {
    // Answers clipGetImage without running the body, so the host never does the work. Other calls
    // pass through to Heard and are carried out.
    struct Refusing : Heard {
        OfxStatus call(const SuiteCall& call, const CallBody& body) override {
            return std::string_view(call.function) == "clipGetImage" ? kOfxStatErrMemory
                                                                     : Heard::call(call, body);
        }
    } heard;
    Host host;
    host.setObserver(&heard);
    Effect instance(host, "instance");
    int pixels = 0;
    // The clip does have an image, so the refusal below can only come from the observer.
    instance.addClip(host, "Source").image.image = reinterpret_cast<cl_mem>(&pixels);
    const auto& effects =
        *static_cast<const OfxImageEffectSuiteV1*>(host.fetchSuite("OfxImageEffectSuite", 1));
    const auto& messages = *static_cast<const OfxMessageSuiteV1*>(host.fetchSuite("OfxMessageSuite", 1));
    OfxPropertySetHandle image = nullptr;
    EXPECT_EQ(effects.clipGetImage(instance.clip("Source")->handle(), 0.0, nullptr, &image),
              kOfxStatErrMemory);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(heard.outstandingImages, 0);

    // Outside an action there is no log, so the "before" message reaches the observer alone.
    EXPECT_EQ(host.actionLog(), nullptr);
    messages.message(instance.handle(), kOfxMessageLog, nullptr, "before");
    {
        const Host::ActionScope action(host);
        // One message has a null handle and the other the instance's. Both belong in the log,
        // since the log follows the running action and not the handle.
        messages.message(nullptr, kOfxMessageError, nullptr, "during %d", 1);
        messages.message(instance.handle(), kOfxMessageWarning, nullptr, "during %d", 2);
        ASSERT_EQ(action.log().messages.size(), 2u);
        EXPECT_EQ(action.log().messages[0].text, "during 1");
        EXPECT_EQ(action.log().messages[1].type, kOfxMessageWarning);
    }
    EXPECT_EQ(host.actionLog(), nullptr);
    // One message from before the action plus the two from within it.
    EXPECT_EQ(heard.messages.size(), 3u) << "the observer hears them all";
}

} // namespace
