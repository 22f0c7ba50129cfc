// The effect as a host meets it: the exports and plug-in record, the action dispatch, the suite fetch
// and the description (descriptor, clips, parameters), through the bundle loaded from disk.
#include "test_support.h"

#include <gmock/gmock.h>

#include <cstring>
#include <ostream>

using namespace velmora::ofxhost;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using velmora::cdltest::Call;
using velmora::cdltest::describeValue;
using velmora::cdltest::LoadedEffect;
using velmora::cdltest::TestHostConfig;

namespace {

// Opens the bundle from disk and pins the record with literal texts and numbers. Hosts tell
// plug-ins apart by identifier and version, so changing these values can cut existing projects off
// from the effect.
TEST(PluginRecord, IsTheOneImageEffectOfTheBundle) {
    std::string error;
    auto binary = PluginBinary::open(velmora::cdltest::bundlePath(), &error);
    // The rest of the test dereferences the binary, so a failed open stops here and prints the
    // reason the loader gave.
    ASSERT_TRUE(binary) << error;
    EXPECT_EQ(binary->numberOfPlugins(), 1);
    const OfxPlugin* plugin = binary->plugin(0);
    ASSERT_NE(plugin, nullptr);
    EXPECT_STREQ(plugin->pluginApi, "OfxImageEffectPluginAPI");
    EXPECT_EQ(plugin->apiVersion, 1);
    EXPECT_STREQ(plugin->pluginIdentifier, "com.tarnhollow:ASC-CDL");
    EXPECT_EQ(plugin->pluginVersionMajor, 1u);
    EXPECT_EQ(plugin->pluginVersionMinor, 0u);
    EXPECT_NE(plugin->setHost, nullptr);
    EXPECT_NE(plugin->mainEntry, nullptr);
    // Indices outside the range give null: 1 is one past the single plug-in, -1 lies below the
    // range and 1000 far above it.
    EXPECT_EQ(binary->plugin(1), nullptr);
    EXPECT_EQ(binary->plugin(-1), nullptr);
    EXPECT_EQ(binary->plugin(1000), nullptr);
}

TEST(PluginRecord, BundleNameGivesTheBinaryPath) {
    // The binary's name is the bundle's name without ".bundle", and the trailing slash of the
    // bundle path does not end up doubled in the result.
    EXPECT_EQ(binaryPathInBundle("/x/velmora.ASC-CDL.ofx.bundle/"),
              std::string("/x/velmora.ASC-CDL.ofx.bundle/Contents/") + bundleArchitecture() +
                  "/velmora.ASC-CDL.ofx");
    // A name that does not end in ".ofx.bundle" gives an empty path.
    EXPECT_EQ(binaryPathInBundle("/x/velmora.ASC-CDL"), "");
    std::string error;
    // A missing bundle is reported through a null result and the error text, not by a crash or an
    // exception.
    EXPECT_FALSE(PluginBinary::open("/nonexistent/none.ofx.bundle", &error));
    EXPECT_NE(error.find("no plug-in binary"), std::string::npos) << error;
}

// Texts that are not an action the effect handles are answered with the default reply, untouched.
class UnhandledAction : public ::testing::TestWithParam<const char*> {};

// The effect is described first, so it already has its host and suites and could call them. The
// record of calls is then cleared, so whatever it holds at the end was caused by this one action.
TEST_P(UnhandledAction, RepliesDefaultAndTouchesNothing) {
    LoadedEffect fx;
    ASSERT_TRUE(fx.describe());
    fx.host.calls.clear();
    Effect& descriptor = fx.runner->descriptor();
    EXPECT_EQ(fx.runner->action(GetParam(), descriptor.handle()), kOfxStatReplyDefault);
    EXPECT_THAT(fx.host.calls, IsEmpty());
}

// The first four texts are near misses: empty, wrong case, a trailing space and a cut-off name.
// They pass only if the action name is compared whole and case-sensitively. The other four are
// real OFX actions that the effect leaves to the host's default behaviour.
INSTANTIATE_TEST_SUITE_P(Texts, UnhandledAction,
                         ::testing::Values("", "ofxactiondescribe", "OfxActionDescribe ", "OfxActionLoa",
                                           "OfxImageEffectActionIsIdentity",
                                           "OfxImageEffectActionGetRegionOfDefinition",
                                           "OfxImageEffectActionBeginSequenceRender",
                                           "OfxActionInstanceChanged"));

TEST(Dispatch, NullActionRepliesDefault) {
    LoadedEffect fx;
    ASSERT_TRUE(fx.describe());
    fx.host.calls.clear();
    // Goes straight to the entry point with all four arguments null, so the action must be tested
    // for null before it is compared as a string.
    EXPECT_EQ(fx.runner->plugin().mainEntry(nullptr, nullptr, nullptr, nullptr), kOfxStatReplyDefault);
    EXPECT_THAT(fx.host.calls, IsEmpty());
}

// Load and unload have to work before the effect knows a host, so neither may depend on one. The
// calls are not cleared along the way, so the empty list at the end also shows that setHost itself
// calls nothing.
TEST(Dispatch, LoadAndUnloadSucceedWithoutSideEffectsBeforeAndAfterSetHost) {
    LoadedEffect fx;
    ASSERT_TRUE(fx.runner);
    EXPECT_EQ(fx.runner->load(), kOfxStatOK);
    EXPECT_EQ(fx.runner->unload(), kOfxStatOK);
    fx.runner->setHost();
    EXPECT_EQ(fx.runner->load(), kOfxStatOK);
    EXPECT_EQ(fx.runner->unload(), kOfxStatOK);
    EXPECT_THAT(fx.host.calls, IsEmpty());
}

// Covers both ways of having no host: setHost never called, and setHost called with null. In
// either case describe fails before any host call and leaves the descriptor without properties.
TEST(Describe, NeedsAHost) {
    LoadedEffect fx;
    ASSERT_TRUE(fx.runner);
    EXPECT_EQ(fx.runner->describe(), kOfxStatErrMissingHostFeature);
    fx.runner->plugin().setHost(nullptr);
    EXPECT_EQ(fx.runner->describe(), kOfxStatErrMissingHostFeature);
    EXPECT_THAT(fx.host.calls, IsEmpty());
    EXPECT_THAT(fx.runner->descriptor().props.all(), IsEmpty());
}

// The order counts, because this list is compared element by element with the suites as they were
// fetched. The message suite is asked for like the others, although describe succeeds without it.
const std::vector<std::string> kSuites = {"OfxImageEffectSuite", "OfxPropertySuite",    "OfxParameterSuite",
                                          "OfxMemorySuite",      "OfxMultiThreadSuite", "OfxMessageSuite"};

// Describe is run twice to show that the suites are fetched afresh each time and not kept from the
// first call. The list is cleared in between so that the second comparison sees only the second
// round.
TEST(Describe, FetchesTheSixSuitesInVersionOneOnEveryCall) {
    LoadedEffect fx;
    fx.runner->setHost();
    ASSERT_EQ(fx.runner->describe(), kOfxStatOK);
    EXPECT_EQ(fx.host.fetchedSuites, kSuites);
    fx.host.fetchedSuites.clear();
    ASSERT_EQ(fx.runner->describe(), kOfxStatOK);
    EXPECT_EQ(fx.host.fetchedSuites, kSuites);
    // The very first host call is the fetch of the image effect suite, and the 1 is the version
    // asked for.
    EXPECT_EQ(fx.host.calls.front(), (Call{"fetchSuite", "", "OfxImageEffectSuite", 1, {}}));
}

// Hosts that describe must refuse: one lacking a suite the effect requires, and one that says it cannot
// supply OpenCL images (the effect's only way to render).
struct FailingHost {
    const char* name;
    TestHostConfig config;
    // The host's "OfxImageEffectPropOpenCLSupported": null removes it.
    const char* openclSupported;
};

void PrintTo(const FailingHost& h, std::ostream* os) {
    *os << h.name;
}

// Each case gets its own host, altered before setHost and describe run, so that the effect meets
// the lack on its first contact.
class FailedDescribe : public ::testing::TestWithParam<FailingHost> {
protected:
    FailedDescribe() : fx(GetParam().config) {
        if (GetParam().openclSupported) {
            fx.host.properties().setString(kOfxImageEffectPropOpenCLSupported, GetParam().openclSupported);
        } else {
            fx.host.properties().erase(kOfxImageEffectPropOpenCLSupported);
        }
        fx.runner->setHost();
    }
    LoadedEffect fx;
};

// The full suite list is expected even when the first suite is missing: the effect asks for all
// six before it gives up, and no property is written until the checks have passed.
TEST_P(FailedDescribe, FailsDescribeAndSetsNothing) {
    EXPECT_EQ(fx.runner->describe(), kOfxStatErrMissingHostFeature);
    EXPECT_EQ(fx.host.fetchedSuites, kSuites) << "every suite is still asked for";
    EXPECT_THAT(fx.runner->descriptor().props.all(), IsEmpty());
}

// A failed describe leaves nothing usable behind, whichever suite or feature was missing.
TEST_P(FailedDescribe, LaterActionsOfAHostThatGoesOnAnywayFailWithoutHarm) {
    // The failure comes first on purpose: the actions that follow run against whatever state it
    // left in the effect.
    ASSERT_EQ(fx.runner->describe(), kOfxStatErrMissingHostFeature);
    fx.host.calls.clear();
    Effect& d = fx.runner->descriptor();
    EXPECT_EQ(fx.runner->describeInContext(kOfxImageEffectContextFilter), kOfxStatErrMissingHostFeature);
    // No instance exists after a failed describe, so the descriptor's handle stands in for one
    // here and in the render and destroy actions below.
    EXPECT_EQ(fx.runner->action(kOfxActionCreateInstance, d.handle()), kOfxStatErrMissingHostFeature);
    PropertySet inArgs(fx.host, "render inArgs");
    // The render arguments are filled in with OpenCL enabled and a window of 8 by 8, so the
    // refusal comes from the missing host feature and not from an incomplete call.
    inArgs.setInt(kOfxImageEffectPropOpenCLEnabled, 1);
    inArgs.set(kOfxImageEffectPropRenderWindow, {0, 0, 8, 8});
    EXPECT_EQ(fx.runner->action(kOfxImageEffectActionRender, d.handle(), &inArgs),
              kOfxStatErrMissingHostFeature);
    // Destroy is the exception among these actions: with no record to free it has nothing to do,
    // and it reports success.
    EXPECT_EQ(fx.runner->action(kOfxActionDestroyInstance, d.handle()), kOfxStatOK);
    // The record was cleared after describe, so these checks cover the later actions alone: no
    // clip or parameter was touched and no property set.
    EXPECT_THAT(fx.host.callsTo("clip"), IsEmpty());
    EXPECT_THAT(fx.host.callsTo("param"), IsEmpty());
    EXPECT_THAT(fx.host.callsTo("propSet"), IsEmpty());
    EXPECT_TRUE(d.params.params.empty());
}

// Five cases each lack one required suite. The last has all the suites but answers "false" for
// OpenCL, so only the property check can refuse it. The message suite is not listed because its
// absence is not an error.
INSTANTIATE_TEST_SUITE_P(
    Hosts, FailedDescribe,
    ::testing::Values(FailingHost{"NoImageEffectSuite", {{"OfxImageEffectSuite"}, {}}, "true"},
                      FailingHost{"NoPropertySuite", {{"OfxPropertySuite"}, {}}, "true"},
                      FailingHost{"NoParameterSuite", {{"OfxParameterSuite"}, {}}, "true"},
                      FailingHost{"NoMemorySuite", {{"OfxMemorySuite"}, {}}, "true"},
                      FailingHost{"NoMultiThreadSuite", {{"OfxMultiThreadSuite"}, {}}, "true"},
                      FailingHost{"CpuOnlyHost", {}, "false"}),
    [](const auto& p) { return std::string(p.param.name); });

const std::vector<Call> kDescriptorCalls = {
    {"propSetInt", "descriptor", "OfxImageEffectPluginPropFieldRenderTwiceAlways", 0, 0},
    {"propSetInt", "descriptor", "OfxImageEffectPropMultipleClipDepths", 0, 1},
    {"propSetInt", "descriptor", "OfxQuillrunImageEffectHidden", 0, 1},
    {"propSetString", "descriptor", "OfxImageEffectPropSupportedPixelDepths", 0,
     std::string("OfxBitDepthByte")},
    {"propSetString", "descriptor", "OfxImageEffectPropSupportedPixelDepths", 1,
     std::string("OfxBitDepthShort")},
    {"propSetString", "descriptor", "OfxImageEffectPropSupportedPixelDepths", 2,
     std::string("OfxBitDepthHalf")},
    {"propSetString", "descriptor", "OfxImageEffectPropSupportedPixelDepths", 3,
     std::string("OfxBitDepthFloat")},
    {"propSetString", "descriptor", "OfxPropLabel", 0, std::string("ASC-CDL (SOP)")},
    {"propSetString", "descriptor", "OfxImageEffectPluginPropGrouping", 0, std::string("Velmora\\Color")},
    {"propSetString", "descriptor", "OfxImageEffectPropSupportedContexts", 0,
     std::string("OfxImageEffectContextGeneral")},
    {"propSetString", "descriptor", "OfxImageEffectPropSupportedContexts", 1,
     std::string("OfxImageEffectContextFilter")},
    {"propSetString", "descriptor", "OfxImageEffectPropOpenCLSupported", 0, std::string("true")},
    {"propSetInt", "descriptor", "OfxImageEffectPropSupportsTiles", 0, 0},
    {"propSetInt", "descriptor", "OfxImageEffectPropSupportsMultiResolution", 0, 0},
};

// Compares the whole sequence of setter calls and then the values that arrived. The 14 calls fill
// 10 properties, because the pixel depths take four calls (indices 0 to 3) and the contexts two (0
// and 1).
TEST(Describe, SetsTheDescriptorPropertiesInOrder) {
    LoadedEffect fx;
    fx.runner->setHost();
    ASSERT_EQ(fx.runner->describe(), kOfxStatOK);
    EXPECT_EQ(fx.host.callsTo("propSet"), kDescriptorCalls);
    const PropertySet& p = fx.runner->descriptor().props;
    EXPECT_THAT(p.strings(kOfxImageEffectPropSupportedPixelDepths),
                ElementsAre("OfxBitDepthByte", "OfxBitDepthShort", "OfxBitDepthHalf", "OfxBitDepthFloat"));
    EXPECT_THAT(p.strings(kOfxImageEffectPropSupportedContexts),
                ElementsAre("OfxImageEffectContextGeneral", "OfxImageEffectContextFilter"));
    EXPECT_EQ(p.string(kOfxImageEffectPluginPropGrouping), "Velmora\\Color");
    // The doubled backslash is a single character in the compiled text: 7 for "Velmora", 1 for the
    // separator and 5 for "Color" make 13. The backslash divides the grouping into nested menu
    // levels.
    EXPECT_EQ(std::strlen("Velmora\\Color"), 13u) << "one backslash";
    EXPECT_EQ(p.integer(kOfxImageEffectPropSupportsTiles, 0), 0);
    EXPECT_TRUE(p.has(kOfxImageEffectPropSupportsMultiResolution));
    EXPECT_EQ(p.all().size(), 10u) << "nothing else is set on the descriptor";
}

// The host's "OfxImageEffectPropOpenCLSupported": only an answer other than "true" fails describe; a
// host that does not know the property, as hosts from before OFX 1.5 that hand out OpenCL images do, gets
// the whole description.
struct OpenClAnswer {
    const char* name;
    const char* value; // null: the host does not have the property
    bool refused;      // the host's property suite refuses it
    OfxStatus status;
};

void PrintTo(const OpenClAnswer& a, std::ostream* os) {
    *os << a.name;
}

class HostOpenClAnswer : public ::testing::TestWithParam<OpenClAnswer> {};

// Sets up one of three situations, a given answer, an absent property or a refusing getter, and
// follows the effect through describe and, if accepted, describeInContext.
TEST_P(HostOpenClAnswer, DecidesWhetherTheEffectIsDescribed) {
    const OpenClAnswer& a = GetParam();
    TestHostConfig config;
    if (a.refused) {
        // With the getter refused, the stored value never reaches the effect. The case that stores
        // "true" and refuses it must therefore behave like the absent property.
        config.refusedProperties = {kOfxImageEffectPropOpenCLSupported};
    }
    LoadedEffect fx(config);
    if (a.value) {
        fx.host.properties().setString(kOfxImageEffectPropOpenCLSupported, a.value);
    } else {
        fx.host.properties().erase(kOfxImageEffectPropOpenCLSupported);
    }
    fx.runner->setHost();
    ASSERT_EQ(fx.runner->describe(), a.status);
    // The host is asked exactly once, whatever the outcome, and this is the only string the effect
    // reads during describe.
    EXPECT_EQ(fx.host.callsTo("propGetString"),
              (std::vector<Call>{{"propGetString", "host", kOfxImageEffectPropOpenCLSupported, 0, {}}}));
    // A refused host must find the descriptor untouched, so the question has to come before the
    // first property is set. The remaining checks apply only to an accepted host.
    if (a.status != kOfxStatOK) {
        EXPECT_THAT(fx.host.callsTo("propSet"), IsEmpty());
        EXPECT_THAT(fx.runner->descriptor().props.all(), IsEmpty());
        return;
    }
    EXPECT_EQ(fx.host.callsTo("propSet"), kDescriptorCalls) << "every property is set";
    EXPECT_EQ(fx.runner->describeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
    EXPECT_EQ(fx.runner->descriptor().params.params.size(), 10u);
    EXPECT_EQ(fx.runner->descriptor().props.string(kOfxPropLabel), "ASC-CDL (SOP)");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HostOpenClAnswer,
    ::testing::Values(OpenClAnswer{"AnsweredTrue", "true", false, kOfxStatOK},
                      OpenClAnswer{"AnsweredFalse", "false", false, kOfxStatErrMissingHostFeature},
                      OpenClAnswer{"AnsweredOtherText", "yes", false, kOfxStatErrMissingHostFeature},
                      OpenClAnswer{"Unknown", nullptr, false, kOfxStatOK},
                      OpenClAnswer{"GetterRefused", "true", true, kOfxStatOK}),
    [](const auto& p) { return std::string(p.param.name); });

// The message suite is the one suite the effect can do without, and its absence changes nothing in
// the description.
TEST(Describe, WithoutMessageSuiteStillDescribesFully) {
    LoadedEffect fx(TestHostConfig{{"OfxMessageSuite"}, {}});
    fx.runner->setHost();
    ASSERT_EQ(fx.runner->describe(), kOfxStatOK);
    EXPECT_EQ(fx.host.callsTo("propSet"), kDescriptorCalls);
}

// The first list in the configuration names missing suites, the second properties the host
// refuses. Here only the non-standard hidden property is refused, and describe must carry on past
// that error.
TEST(Describe, HostRefusingNonStandardPropertiesStillGetsTheRest) {
    LoadedEffect fx(TestHostConfig{{}, {"OfxQuillrunImageEffectHidden"}});
    fx.runner->setHost();
    ASSERT_EQ(fx.runner->describe(), kOfxStatOK);
    // A refused setter is still recorded as a call, so the list is the full one although the value
    // was not stored, as the check on the missing property shows.
    EXPECT_EQ(fx.host.callsTo("propSet"), kDescriptorCalls) << "every property is still set";
    const PropertySet& p = fx.runner->descriptor().props;
    EXPECT_FALSE(p.has("OfxQuillrunImageEffectHidden"));
    EXPECT_EQ(p.string(kOfxPropLabel), "ASC-CDL (SOP)");
}

// One expected parameter: its name, which is also its label, its limits, which serve for both the
// hard and the display range, and its default.
struct ParamRow {
    const char* name;
    double min, max, def;
};
// Rows are matched by position, so the order is part of what is tested. The values are written out
// here and not taken from velmora::cdl::kParams, so a change to a range or default has to be made
// in this table as well.
const ParamRow kParamTable[] = {
    {"slope_R", 0, 100, 1},   {"slope_G", 0, 100, 1},    {"slope_B", 0, 100, 1}, {"offset_R", -10, 10, 0},
    {"offset_G", -10, 10, 0}, {"offset_B", -10, 10, 0},  {"power_R", 0, 10, 1},  {"power_G", 0, 10, 1},
    {"power_B", 0, 10, 1},    {"saturation", 0, 100, 1},
};

// The clips and parameters, as a text for comparison between contexts.
std::string definitionOf(Effect& descriptor) {
    // Writes one line per clip and then one per parameter, in definition order, with the
    // properties and their values behind the name, such as "param OfxParamTypeDouble slope_R:"
    // followed by its settings. Two descriptors that differ in order, type, property or value give
    // different texts.
    std::string out;
    for (const auto& clip : descriptor.clips()) {
        out += "clip " + clip->name + ":";
        for (const auto& [name, values] : clip->props.all()) {
            out += " " + name;
            for (const auto& v : values) {
                out += " " + describeValue(v);
            }
        }
        out += "\n";
    }
    for (const auto& param : descriptor.params.params) {
        out += "param " + param->type + " " + param->name + ":";
        for (const auto& [name, values] : param->props.all()) {
            out += " " + name;
            for (const auto& v : values) {
                out += " " + describeValue(v);
            }
        }
        out += "\n";
    }
    return out;
}

TEST(DescribeInContext, DefinesRgbaClipsAndTheTenParameters) {
    LoadedEffect fx;
    ASSERT_TRUE(fx.describe());
    Effect& d = fx.runner->descriptor();
    ASSERT_EQ(d.clips().size(), 2u);
    EXPECT_EQ(d.clips()[0]->name, "Source");
    EXPECT_EQ(d.clips()[1]->name, "Output");
    for (const auto& clip : d.clips()) {
        EXPECT_THAT(clip->props.strings(kOfxImageEffectPropSupportedComponents),
                    ElementsAre("OfxImageComponentRGBA"));
        // The components are the only property set on a clip, so anything added later shows up
        // here.
        EXPECT_EQ(clip->props.all().size(), 1u);
    }
    // The sizes must agree before the loop, which uses one index for both the table and the
    // effect's parameters.
    ASSERT_EQ(d.params.params.size(), std::size(kParamTable));
    for (std::size_t n = 0; n < std::size(kParamTable); ++n) {
        const ParamRow& row = kParamTable[n];
        const Param& p = *d.params.params[n];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(p.name, row.name);
        EXPECT_EQ(p.type, "OfxParamTypeDouble");
        EXPECT_EQ(p.props.string(kOfxPropLabel), row.name);
        EXPECT_EQ(p.props.dbl(kOfxParamPropMin), row.min);
        EXPECT_EQ(p.props.dbl(kOfxParamPropDisplayMin), row.min);
        EXPECT_EQ(p.props.dbl(kOfxParamPropMax), row.max);
        EXPECT_EQ(p.props.dbl(kOfxParamPropDisplayMax), row.max);
        EXPECT_EQ(p.props.dbl(kOfxParamPropDefault), row.def);
        // The six are the label, the two minimums, the two maximums and the default, all checked
        // above, so nothing else was set.
        EXPECT_EQ(p.props.all().size(), 6u);
    }
    // Picks out the calls for one parameter to check their order, which the stored values cannot
    // show. The label is missing from the expected list because it is set as a string.
    std::vector<Call> setters;
    for (const Call& c : fx.host.callsTo("propSetDouble")) {
        if (c.object == "param slope_R") {
            setters.push_back(c);
        }
    }
    EXPECT_EQ(setters,
              (std::vector<Call>{{"propSetDouble", "param slope_R", "OfxParamPropMin", 0, 0.0},
                                 {"propSetDouble", "param slope_R", "OfxParamPropDisplayMin", 0, 0.0},
                                 {"propSetDouble", "param slope_R", "OfxParamPropMax", 0, 100.0},
                                 {"propSetDouble", "param slope_R", "OfxParamPropDisplayMax", 0, 100.0},
                                 {"propSetDouble", "param slope_R", "OfxParamPropDefault", 0, 1.0}}));
}

// The same effect is described on two separate hosts, one of them taken step by step into the
// general context, and the two definitions are compared as text.
TEST(DescribeInContext, FilterAndGeneralGetTheSameDefinition) {
    LoadedEffect filter;
    ASSERT_TRUE(filter.describe());
    LoadedEffect general;
    general.runner->setHost();
    ASSERT_EQ(general.runner->describe(), kOfxStatOK);
    ASSERT_EQ(general.runner->describeInContext(kOfxImageEffectContextGeneral), kOfxStatOK);
    EXPECT_EQ(definitionOf(filter.runner->descriptor()), definitionOf(general.runner->descriptor()));
    // Two empty definitions would also be equal, so the comparison means something only if there
    // is text in it.
    EXPECT_FALSE(definitionOf(general.runner->descriptor()).empty());
}

TEST(CreateInstance, FreshInstanceShowsNeutralGradeAndCarriesItsRecord) {
    LoadedEffect fx;
    ASSERT_TRUE(fx.describe());
    fx.host.calls.clear();
    // Starts from a failure value, so that a status the call never wrote could not pass for
    // success.
    OfxStatus status = kOfxStatFailed;
    Effect* instance = fx.runner->createInstance(&status);
    ASSERT_EQ(status, kOfxStatOK);
    ASSERT_NE(instance, nullptr);
    std::vector<double> values;
    // The values are read in the order of the effect's own parameter list: three slopes at 1,
    // three offsets at 0, three powers at 1 and the saturation at 1, the grade that leaves a
    // picture unchanged.
    for (const auto& param : velmora::cdl::kParams) {
        values.push_back(instance->params.find(param.name)->valueAt(0.0));
    }
    EXPECT_THAT(values, ElementsAreArray({1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.0, 1.0}));
    EXPECT_NE(instance->props.pointer(kOfxPropInstanceData), nullptr);
    // Both clip handles are fetched while the instance is created, source first. The 0 at the end
    // of each call shows that null was passed where the host could have returned a property set.
    EXPECT_EQ(fx.host.callsTo("clipGetHandle"),
              (std::vector<Call>{{"clipGetHandle", "instance 1", "Source", 0, 0},
                                 {"clipGetHandle", "instance 1", "Output", 0, 0}}))
        << "no clip property set asked for";
    const auto handles = fx.host.callsTo("paramGetHandle");
    ASSERT_EQ(handles.size(), 10u);
    EXPECT_EQ(handles.front().name, "slope_R");
    EXPECT_EQ(handles.front().value, PropValue{0}) << "no parameter property set asked for";
    EXPECT_EQ(fx.runner->destroyInstance(*instance), kOfxStatOK);
}

// A host that will not keep the record: the instance fails, and the record is freed (the leak checker
// of the sanitizer build watches this).
TEST(CreateInstance, FailsAndFreesTheRecordWhenTheHostRefusesIt) {
    LoadedEffect fx;
    ASSERT_TRUE(fx.describe());
    // Changed only after describe has succeeded, so the refusal hits nothing but the attempt to
    // attach the record to the new instance.
    fx.host.config().refusedProperties = {kOfxPropInstanceData};
    // Starts from the success value, the opposite of what is expected, so the failure must really
    // have been reported.
    OfxStatus status = kOfxStatOK;
    EXPECT_EQ(fx.runner->createInstance(&status), nullptr);
    EXPECT_EQ(status, kOfxStatFailed);
    // The effect tries to store its record once and does not repeat the attempt or write to the
    // property again after the refusal.
    EXPECT_EQ(fx.host.callsTo("propSetPointer").size(), 1u);
}

TEST(DestroyInstance, WithoutRecordSucceedsAndDoesNothing) {
    LoadedEffect fx;
    ASSERT_TRUE(fx.describe());
    Effect* instance = fx.runner->createInstance();
    ASSERT_NE(instance, nullptr);
    // The first destroy frees the record that creation attached. The instance object itself is
    // still there and is used again below.
    ASSERT_EQ(fx.runner->destroyInstance(*instance), kOfxStatOK);
    // Makes sure that the second destroy finds no record, whatever the first one left in the
    // property.
    instance->props.erase(kOfxPropInstanceData);
    fx.host.calls.clear();
    EXPECT_EQ(fx.runner->destroyInstance(*instance), kOfxStatOK);
    // With no record there is nothing to free and nothing to reset, so no property is written.
    EXPECT_THAT(fx.host.callsTo("propSet"), IsEmpty());
}

} // namespace
