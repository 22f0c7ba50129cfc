// Instances and render as seen from the host and from OpenCL: the per-instance program cache keyed by
// context, the fourteen kernel arguments and the work size, and everything a render must not do when
// OpenCL is off, a suite, image or record is missing, or the program does not build. The effect is
// linked in with the recording OpenCL table, so this runs wherever the tests run, Wine included.
#include "test_support.h"

#include <gmock/gmock.h>

#include <climits>
#include <numeric>

using namespace velmora::ofxhost;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using velmora::cdl::kParams;
using velmora::cdltest::argValue;
using velmora::cdltest::Call;
using velmora::cdltest::ClCall;
using velmora::cdltest::effectClCalls;
using velmora::cdltest::effectClFunctions;
using velmora::cdltest::EffectFrom;
using velmora::cdltest::failingKernelArg;
using velmora::cdltest::LoadedEffect;
using velmora::cdltest::PixelBuffer;
using velmora::cdltest::PixelImage;
using velmora::cdltest::refusedCall;
using velmora::cdltest::TestHost;
using velmora::cdltest::TestHostConfig;

namespace {

// The calls that change something: without the queries of queues and images.
std::vector<std::string> withoutQueries(std::vector<std::string> names) {
    // rfind with position 0 can match only at the start, so this drops names beginning with
    // "clGet" and keeps the order of the rest.
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& n) { return n.rfind("clGet", 0) == 0; }),
                names.end());
    return names;
}

// Starts at 0, so a failed query cannot pass for the count of 1 the tests expect.
cl_uint referenceCount(cl_program program) {
    cl_uint count = 0;
    clGetProgramInfo(program, CL_PROGRAM_REFERENCE_COUNT, sizeof count, &count, nullptr);
    return count;
}

// A described effect with one instance and a pair of 64 x 32 float images per context.
class InstanceTest : public ::testing::Test {
protected:
    // Tests that need a different host call start again with their own configuration.
    void SetUp() override { start({}); }

    void start(TestHostConfig config) {
        device_ = velmora::cdltest::openClDevice();
        if (!device_) {
            // Leaves start with fx_ and instance_ still null. GoogleTest then skips the test body
            // but still runs TearDown, which is why that checks its pointers.
            GTEST_SKIP() << "no OpenCL device";
        }
        fx_ = std::make_unique<LoadedEffect>(std::move(config), EffectFrom::LinkedWithRecorder);
        ASSERT_TRUE(fx_->describe());
        instance_ = fx_->runner->createInstance();
        ASSERT_NE(instance_, nullptr);
        contextA_ = std::make_unique<ClContext>(*device_);
        // Both contexts are on the same device, so switching between them changes the context and
        // nothing else.
        contextB_ = std::make_unique<ClContext>(*device_);
        useContext(*contextA_);
        // Describing and creating the instance have already made calls. The logs are emptied so
        // that each test counts only its own.
        effectClCalls().clear();
        host().calls.clear();
    }

    void TearDown() override {
        // The two failure switches outlive the test, so they are reset first. Otherwise the
        // destroy below and the following tests would run with them on.
        failingKernelArg() = -1;
        refusedCall().clear();
        if (fx_ && fx_->runner && instance_) {
            // The instance goes while its host is still there, and the images go before fx_. The
            // contexts are members and live until the fixture itself is destroyed.
            fx_->runner->destroyInstance(*instance_);
        }
        source_.reset();
        output_.reset();
        fx_.reset();
    }

    TestHost& host() { return fx_->host; }

    // Replaces the fixture's images and attaches the new ones to instance_. Any other instance
    // still refers to the old, released images and needs attachImages of its own.
    void useContext(const ClContext& context) {
        PixelBuffer pixels(PixelDepth::Float, 64, 32);
        source_ = std::make_unique<PixelImage>(context, pixels);
        output_ = std::make_unique<PixelImage>(context, pixels);
        attachImages(*instance_);
        current_ = &context;
    }

    void attachImages(Effect& instance) {
        // The bounds equal the window that request asks for, as the effect requires. A test that
        // changes the window has to change these too.
        instance.clip("Source")->image = {source_->mem(), {0, 0, 64, 32}, kOfxBitDepthFloat};
        instance.clip("Output")->image = {output_->mem(), {0, 0, 64, 32}, kOfxBitDepthFloat};
    }

    // With `passContext`, the render's in-arguments carry "OfxImageEffectPropOpenCLContext" too, which
    // standard hosts do not pass.
    RenderRequest request(bool passContext = false) {
        // The list belongs to the host and outlasts a request, so it is emptied first. Otherwise a
        // context passed earlier would still be sent with a request that should go without one.
        host().addedProperties.clear();
        if (passContext) {
            host().addedProperties.push_back({"render inArgs", "OfxImageEffectPropOpenCLContext",
                                              static_cast<void*>(current_->context())});
        }
        RenderRequest r;
        r.window = {0, 0, 64, 32};
        r.queue = current_->queue();
        return r;
    }

    OfxStatus render(const RenderRequest& r) { return render(*instance_, r); }
    OfxStatus render(Effect& instance, const RenderRequest& r) {
        const OfxStatus status = fx_->runner->render(instance, r).status;
        // Waits for the kernel to finish, so a test can replace or release images straight
        // afterwards. A request without a queue falls back to that of the current context.
        clFinish(r.queue ? r.queue : current_->queue());
        return status;
    }

    std::size_t count(const std::string& function) const {
        // Names are compared whole, so a kernel creation has to be asked for together with the
        // kernel's name.
        const auto names = effectClFunctions();
        return static_cast<std::size_t>(std::count(names.begin(), names.end(), function));
    }

    const ClDeviceInfo* device_ = nullptr;
    std::unique_ptr<LoadedEffect> fx_;
    Effect* instance_ = nullptr;
    std::unique_ptr<ClContext> contextA_, contextB_;
    const ClContext* current_ = nullptr;
    std::unique_ptr<PixelImage> source_, output_;
};

TEST_F(InstanceTest, DisabledOpenClFetchesNothingAndCallsNoOpenCl) {
    RenderRequest r = request();
    // The switch must be looked at before anything else: the render fails without fetching an
    // image or suite, reading a pointer property or compiling.
    r.openclEnabled = false;
    EXPECT_EQ(render(r), kOfxStatFailed);
    EXPECT_THAT(effectClCalls(), IsEmpty());
    EXPECT_THAT(host().callsTo("clipGetImage"), IsEmpty());
    EXPECT_THAT(host().callsTo("fetchSuite"), IsEmpty());
    EXPECT_THAT(host().callsTo("propGetPointer"), IsEmpty()) << "nothing read after the OpenCL switch";
    EXPECT_EQ(host().compileCount, 0);
}

TEST_F(InstanceTest, SecondRenderInTheSameContextOnlySetsArgumentsAndEnqueues) {
    // The first render fills the cache. Its calls are then cleared, so the second is measured
    // alone.
    ASSERT_EQ(render(request()), kOfxStatOK);
    EXPECT_EQ(host().compileCount, 1);
    EXPECT_THAT(host().callsTo("compileProgram"), ElementsAre(Call{"compileProgram", "", "", 0, {}}))
        << "not optional";
    EXPECT_EQ(count("clCreateKernel ASCCDL"), 1u);
    effectClCalls().clear();
    host().calls.clear();

    ASSERT_EQ(render(request()), kOfxStatOK);
    EXPECT_EQ(host().compileCount, 1) << "no second compile";
    EXPECT_THAT(host().callsTo("fetchSuite"), IsEmpty()) << "the program suite is fetched only to build";
    // Fourteen arguments and one enqueue, in that order. A kernel created or released in between
    // would break the match.
    std::vector<std::string> expected(14, "clSetKernelArg");
    expected.push_back("clEnqueueNDRangeKernel");
    EXPECT_EQ(withoutQueries(effectClFunctions()), expected);
    // Two images, each asked once for its kind and twice for its size, width and height: 2 and 2 *
    // 2 = 4.
    EXPECT_EQ(count("clGetMemObjectInfo"), 2u) << "each image is asked what it is";
    EXPECT_EQ(count("clGetImageInfo"), 4u) << "and how large";
    EXPECT_EQ(host().callsTo("paramGetValueAtTime").size(), 10u) << "each parameter read once";
}

// The cache key is the host's context: named by the context property, or else the queue's own.
class ContextSwitch : public InstanceTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ContextSwitch, ReleasesKernelThenProgramAndRebuildsForTheNewContext) {
    const bool passContext = GetParam();
    ASSERT_EQ(render(request(passContext)), kOfxStatOK);
    ASSERT_EQ(host().compileCount, 1);
    // Kept to recognise the old program later. The host holds a reference of its own, so the
    // handle stays valid after the effect lets go.
    cl_program first = host().compiledPrograms.at(0);
    effectClCalls().clear();

    // A second render in the first context shows that the key is stable for this way of naming it,
    // before the switch is tried.
    ASSERT_EQ(render(request(passContext)), kOfxStatOK);
    EXPECT_EQ(host().compileCount, 1);

    useContext(*contextB_);
    // Drops the calls of the cached render, so that the list starts with the releases.
    effectClCalls().clear();
    ASSERT_EQ(render(request(passContext)), kOfxStatOK);
    EXPECT_EQ(host().compileCount, 2);
    const auto names = withoutQueries(effectClFunctions());
    ASSERT_GE(names.size(), 3u);
    // The old kernel and program go before the new kernel is created, the kernel first because it
    // was made from the program.
    EXPECT_EQ(names[0], "clReleaseKernel");
    EXPECT_EQ(names[1], "clReleaseProgram");
    for (const ClCall& c : effectClCalls()) {
        if (c.function == "clReleaseProgram") {
            EXPECT_EQ(c.object, static_cast<void*>(first));
        }
    }
    EXPECT_EQ(names[2], "clCreateKernel ASCCDL");
    EXPECT_EQ(names.back(), "clEnqueueNDRangeKernel");
    // The effect released its reference exactly once: a leak would leave 2.
    EXPECT_EQ(referenceCount(first), 1u) << "only the host's own reference is left";
    if (!passContext) {
        // Without the context property the effect has to ask the queue, and the trace gives that
        // question a name of its own.
        EXPECT_THAT(effectClFunctions(), Contains("clGetCommandQueueInfo CONTEXT"));
    }
    // The new kernel is given the images of the new context.
    const auto arg0 = std::find_if(effectClCalls().begin(), effectClCalls().end(), [](const ClCall& c) {
        return c.function == "clSetKernelArg" && c.argIndex == 0;
    });
    // Stops the test if argument 0 was never set, since the iterator is dereferenced next.
    ASSERT_NE(arg0, effectClCalls().end());
    EXPECT_EQ(argValue<cl_mem>(*arg0), source_->mem());
}

INSTANTIATE_TEST_SUITE_P(ContextKey, ContextSwitch, ::testing::Values(true, false),
                         [](const auto& p) { return p.param ? "FromContextProperty" : "FromQueue"; });

TEST_F(InstanceTest, TwoInstancesInOneContextEachCompileTheirOwnProgram) {
    Effect* second = fx_->runner->createInstance();
    ASSERT_NE(second, nullptr);
    attachImages(*second);
    // The renders alternate, so a cache shared by both instances would show: one entry for the
    // context would give a single compile, and one that the instances took from each other would
    // give more than two.
    ASSERT_EQ(render(request()), kOfxStatOK);
    ASSERT_EQ(render(*second, request()), kOfxStatOK);
    ASSERT_EQ(render(request()), kOfxStatOK);
    ASSERT_EQ(render(*second, request()), kOfxStatOK);
    EXPECT_EQ(host().compileCount, 2);
    ASSERT_EQ(host().compiledPrograms.size(), 2u);
    EXPECT_NE(host().compiledPrograms[0], host().compiledPrograms[1]);
    // TearDown destroys only instance_, so further instances are the test's to destroy.
    fx_->runner->destroyInstance(*second);
}

// A tiling host: the images it hands over are the window, rooted at the window's origin.
TEST_F(InstanceTest, SetsTheFourteenArgumentsAndEnqueuesTheWindowSize) {
    // Matches the window below: 420 - 100 = 320 wide and 290 - 50 = 240 high.
    PixelBuffer pixels(PixelDepth::Float, 320, 240);
    source_ = std::make_unique<PixelImage>(*contextA_, pixels);
    output_ = std::make_unique<PixelImage>(*contextA_, pixels);
    instance_->clip("Source")->image = {source_->mem(), {100, 50, 420, 290}, kOfxBitDepthFloat};
    instance_->clip("Output")->image = {output_->mem(), {100, 50, 420, 290}, kOfxBitDepthFloat};
    // In the order of kParams. The values include a negative, zeros and numbers with no exact
    // single-precision form, such as 0.1 and 2.2.
    const double values[10] = {250.0, 0.1, 1.0, -0.5, 0.0, 10.0, 2.2, 1.0, 0.0, 3.0};
    for (std::size_t n = 0; n < 10; ++n) {
        // One key holds its value at every time, so the render's time does not matter here.
        instance_->params.find(kParams[n].name)->keys = {{0.0, values[n]}};
    }
    RenderRequest r = request();
    r.window = {100, 50, 420, 290};
    ASSERT_EQ(render(r), kOfxStatOK);

    std::vector<ClCall> args;
    const ClCall* enqueue = nullptr;
    for (const ClCall& c : effectClCalls()) {
        if (c.function == "clSetKernelArg") {
            args.push_back(c);
        } else if (c.function == "clEnqueueNDRangeKernel") {
            // Points into the recorded list, while the arguments are copied. It stays valid only
            // until another call is recorded or the list is cleared, so no render may come before
            // the checks.
            enqueue = &c;
        }
    }
    ASSERT_EQ(args.size(), 14u);
    for (cl_uint i = 0; i < 14; ++i) {
        EXPECT_EQ(args[i].argIndex, i);
        // The two images are passed as cl_mem handles. The ten floats and two ints that follow
        // take 4 bytes each.
        EXPECT_EQ(args[i].argSize, i < 2 ? sizeof(cl_mem) : 4u) << "argument " << i;
    }
    EXPECT_EQ(argValue<cl_mem>(args[0]), source_->mem());
    EXPECT_EQ(argValue<cl_mem>(args[1]), output_->mem());
    for (std::size_t n = 0; n < 10; ++n) {
        // Parameter n is kernel argument 2 + n, so the order of kParams has to match the kernel's.
        // The width and height follow as arguments 12 and 13.
        EXPECT_EQ(argValue<float>(args[2 + n]), static_cast<float>(values[n])) << kParams[n].name;
    }
    EXPECT_EQ(argValue<float>(args[2]), 250.0f) << "not clamped to the declared range";
    EXPECT_EQ(argValue<float>(args[3]), 0.1f) << "nearest single-precision value";
    EXPECT_EQ(argValue<cl_int>(args[12]), 320);
    EXPECT_EQ(argValue<cl_int>(args[13]), 240);
    ASSERT_NE(enqueue, nullptr);
    EXPECT_EQ(enqueue->object, static_cast<void*>(contextA_->queue()));
    EXPECT_EQ(enqueue->workDim, 2u);
    // The window starts at (100, 50), but the work items count from 0: the images are rooted at
    // that same corner, so pixel (0, 0) is already the window's first.
    EXPECT_FALSE(enqueue->globalOffset);
    EXPECT_FALSE(enqueue->localSize);
    EXPECT_THAT(enqueue->globalSize, ElementsAre(320u, 240u));
    EXPECT_EQ(host().outstandingImages(), 0u);
    EXPECT_THAT(host().callsTo("paramGetValueAtTime"),
                Contains(Call{"paramGetValueAtTime", "", "slope_R", 0, 0.0}));
}

class EmptyWindow : public InstanceTest, public ::testing::WithParamInterface<OfxRectI> {};

// A window without area is a success with nothing to do, whether a side is zero or the corners are
// swapped. Only a window too large for the kernel's ints is an error.
TEST_P(EmptyWindow, EnqueuesNothing) {
    RenderRequest r = request();
    r.window = GetParam();
    EXPECT_EQ(render(r), kOfxStatOK);
    EXPECT_EQ(count("clEnqueueNDRangeKernel"), 0u);
    EXPECT_EQ(host().outstandingImages(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Windows, EmptyWindow,
                         ::testing::Values(OfxRectI{0, 0, 0, 0}, OfxRectI{10, 0, 10, 32},
                                           OfxRectI{0, 5, 64, 5}, OfxRectI{20, 0, 10, 32},
                                           OfxRectI{0, 30, 64, 2}),
                         [](const auto& p) {
                             const OfxRectI& w = p.param;
                             // Test names may not contain a minus sign, so 100 is added to each
                             // side. A window from x 20 to 10 and y 0 to 32 becomes "W90H132".
                             return "W" + std::to_string(w.x2 - w.x1 + 100) + "H" +
                                    std::to_string(w.y2 - w.y1 + 100);
                         });

TEST_F(InstanceTest, MissingProgramSuiteRendersNothingTellsTheHostAndRetries) {
    host().config().missingSuites = {"OfxOpenCLProgramSuite"};
    EXPECT_EQ(render(request()), kOfxStatFailed);
    EXPECT_EQ(host().compileCount, 0);
    EXPECT_EQ(count("clEnqueueNDRangeKernel"), 0u);
    // The images are back with the host although the render failed.
    EXPECT_EQ(host().outstandingImages(), 0u);
    ASSERT_EQ(host().messages.size(), 1u);
    EXPECT_EQ(host().messages[0].type, "OfxMessageError");
    EXPECT_NE(host().messages[0].text.find("program suite"), std::string::npos);

    // Once the suite is there the same instance builds and renders, so the failure was not
    // remembered as final.
    host().config().missingSuites.clear();
    EXPECT_EQ(render(request()), kOfxStatOK);
    EXPECT_EQ(host().compileCount, 1);
    EXPECT_EQ(count("clEnqueueNDRangeKernel"), 1u);
}

TEST_F(InstanceTest, FailedBuildSendsTheBuildLogAndRendersNothing) {
    // Turns the name "saturation" into a plus sign throughout the kernel text, which then no
    // longer compiles.
    host().buildOptions = "-Dsaturation=+";
    EXPECT_EQ(render(request()), kOfxStatFailed);
    EXPECT_EQ(host().compileCount, 1);
    EXPECT_EQ(count("clEnqueueNDRangeKernel"), 0u);
    EXPECT_EQ(count("clReleaseProgram"), 1u) << "the failed program is released";
    ASSERT_EQ(host().messages.size(), 1u);
    EXPECT_EQ(host().messages[0].type, "OfxMessageError");
    // The message has to carry the compiler's own output, so it is checked for the heading and for
    // the word "error".
    EXPECT_NE(host().messages[0].text.find("Build log"), std::string::npos) << host().messages[0].text;
    EXPECT_NE(host().messages[0].text.find("error"), std::string::npos) << host().messages[0].text;
    EXPECT_EQ(host().outstandingImages(), 0u);

    host().buildOptions.clear();
    EXPECT_EQ(render(request()), kOfxStatOK);
    EXPECT_EQ(host().compileCount, 2) << "tried again";
    EXPECT_EQ(count("clEnqueueNDRangeKernel"), 1u);
}

// What a render came to is in its result: the status, the effect's messages of that render and the
// programs it had built.
TEST_F(InstanceTest, RenderResultCarriesTheMessagesAndBuildsOfThatRender) {
    host().buildOptions = "-Dsaturation=+";
    RenderResult failed = fx_->runner->render(*instance_, request());
    EXPECT_EQ(failed.status, kOfxStatFailed);
    ASSERT_EQ(failed.messages.size(), 1u);
    EXPECT_EQ(failed.messages[0].type, "OfxMessageError");
    EXPECT_NE(failed.messages[0].text.find("Build log"), std::string::npos) << failed.messages[0].text;
    // A compile that failed does not count as a program built.
    EXPECT_EQ(failed.programsBuilt, 0);

    host().buildOptions.clear();
    const RenderResult built = fx_->runner->render(*instance_, request());
    EXPECT_EQ(built.status, kOfxStatOK);
    EXPECT_THAT(built.messages, IsEmpty()) << "the earlier render's message is not repeated";
    EXPECT_EQ(built.programsBuilt, 1);
    // The third render finds the program in the cache, so it succeeds with none built.
    const RenderResult cached = fx_->runner->render(*instance_, request());
    EXPECT_EQ(cached.status, kOfxStatOK);
    EXPECT_EQ(cached.programsBuilt, 0);
    clFinish(current_->queue());
}

// However often the host retries a build that fails, or hands out images that are not OpenCL images
// (CPU images), each instance reports it once per context.
class RepeatedFailure : public InstanceTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RepeatedFailure, IsReportedOncePerInstanceAndContextAndRetried) {
    const std::string cause = GetParam();
    if (cause == "NoProgramSuite") {
        host().config().missingSuites = {"OfxOpenCLProgramSuite"};
    } else if (cause == "BuildFails") {
        host().buildOptions = "-Dsaturation=+";
    } else if (cause == "CpuImages") {
        host().withheldImageProperties = {{"Source", kOfxImageEffectPropOpenCLImage}};
    } else {
        // The remaining cause, "KernelRefused": the program builds, but creating the kernel from
        // it fails.
        refusedCall() = "clCreateKernel";
    }
    // Without the suite there is nothing to compile with, so three renders give 0 compiles. With
    // it each render tries again, giving 3.
    const int compilesPerRender = cause == "NoProgramSuite" ? 0 : 1;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(render(request()), kOfxStatFailed);
    }
    EXPECT_EQ(host().messages.size(), 1u);
    if (cause == "CpuImages") {
        // Building comes before the images are looked at, so the program is good and later renders
        // reuse it even though they fail.
        EXPECT_EQ(host().compileCount, 1) << "the program built, and stays cached";
        EXPECT_NE(host().messages[0].text.find("not an OpenCL image"), std::string::npos)
            << host().messages[0].text;
    } else {
        EXPECT_EQ(host().compileCount, 3 * compilesPerRender) << "every render tries again";
    }
    EXPECT_EQ(count("clEnqueueNDRangeKernel"), 0u);

    useContext(*contextB_);
    // Two renders in the new context add one message between them, taking the total from 1 to 2.
    EXPECT_EQ(render(request()), kOfxStatFailed);
    EXPECT_EQ(render(request()), kOfxStatFailed);
    EXPECT_EQ(host().messages.size(), 2u) << "a new context is reported once more";

    Effect* second = fx_->runner->createInstance();
    ASSERT_NE(second, nullptr);
    attachImages(*second);
    EXPECT_EQ(render(*second, request()), kOfxStatFailed);
    EXPECT_EQ(host().messages.size(), 3u) << "each instance reports its own";
    fx_->runner->destroyInstance(*second);

    // Clears all the causes without asking which one was set. The render then succeeds and adds no
    // message.
    host().config().missingSuites.clear();
    host().buildOptions.clear();
    host().withheldImageProperties.clear();
    refusedCall().clear();
    EXPECT_EQ(render(request()), kOfxStatOK);
    EXPECT_EQ(host().messages.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Causes, RepeatedFailure,
                         ::testing::Values("NoProgramSuite", "BuildFails", "KernelRefused", "CpuImages"),
                         [](const auto& p) { return std::string(p.param); });

TEST_F(InstanceTest, FailedBuildWithoutMessageSuiteIsQuiet) {
    // start replaces fx_, and the instance belongs to the old one. It is destroyed first and the
    // pointer cleared, so nothing refers to it if start stops early.
    fx_->runner->destroyInstance(*instance_);
    instance_ = nullptr;
    // The first list names the suites the host withholds, here the one that messages go through.
    // The render has to fail in the same way, only without a report.
    start(TestHostConfig{{"OfxMessageSuite"}, {}, false});
    host().buildOptions = "-Dsaturation=+";
    EXPECT_EQ(render(request()), kOfxStatFailed);
    EXPECT_EQ(count("clEnqueueNDRangeKernel"), 0u);
    EXPECT_THAT(host().messages, IsEmpty());
}

struct MissingImage {
    const char* name;
    // Two ways for an image to be missing: the clip hands out none at all, or it hands one out
    // without the OpenCL image property.
    bool sourceImage, sourceClImage, outputImage, outputClImage;
};

class MissingImageTest : public InstanceTest, public ::testing::WithParamInterface<MissingImage> {};

TEST_P(MissingImageTest, EnqueuesNothingAndReleasesWhatItFetched) {
    const MissingImage& m = GetParam();
    ClipImage& source = instance_->clip("Source")->image;
    ClipImage& output = instance_->clip("Output")->image;
    if (!m.sourceImage) {
        source.image = nullptr;
    }
    if (!m.sourceClImage) {
        // The image is still handed out and so must still be released. Only the property that
        // names the OpenCL image is left out.
        host().withheldImageProperties.insert({"Source", kOfxImageEffectPropOpenCLImage});
    }
    if (!m.outputImage) {
        output.image = nullptr;
    }
    if (!m.outputClImage) {
        host().withheldImageProperties.insert({"Output", kOfxImageEffectPropOpenCLImage});
    }
    EXPECT_EQ(render(request()), kOfxStatFailed);
    EXPECT_EQ(count("clEnqueueNDRangeKernel"), 0u);
    EXPECT_EQ(host().outstandingImages(), 0u);
    // The source is fetched and checked before the output is asked for. A missing source gives 0
    // releases, a source without its OpenCL image or a missing output gives 1, and an output
    // without its OpenCL image gives 2.
    EXPECT_EQ(host().callsTo("clipReleaseImage").size(),
              static_cast<std::size_t>(m.sourceImage) +
                  static_cast<std::size_t>(m.sourceImage && m.sourceClImage && m.outputImage));
}

INSTANTIATE_TEST_SUITE_P(Clips, MissingImageTest,
                         ::testing::Values(MissingImage{"NoSourceImage", false, true, true, true},
                                           MissingImage{"NoSourceClImage", true, false, true, true},
                                           MissingImage{"NoOutputImage", true, true, false, true},
                                           MissingImage{"NoOutputClImage", true, true, true, false}),
                         [](const auto& p) { return p.param.name; });

// A refused argument ends the render: no later argument is set, nothing is enqueued, and the images
// fetched so far (the output only once argument 0 is set) go back to the host.
class FailingArgument : public InstanceTest, public ::testing::WithParamInterface<int> {};

TEST_P(FailingArgument, StopsSettingArgumentsAndEnqueuesNothing) {
    // A good render first puts the program in the cache, so the failing one starts at the
    // arguments and the compile count stays at 1.
    ASSERT_EQ(render(request()), kOfxStatOK);
    effectClCalls().clear();
    host().calls.clear();
    failingKernelArg() = GetParam();
    EXPECT_EQ(render(request()), kOfxStatFailed);
    failingKernelArg() = -1;
    std::vector<cl_uint> indices;
    for (const ClCall& c : effectClCalls()) {
        if (c.function == "clSetKernelArg") {
            indices.push_back(c.argIndex);
        }
    }
    // The refused call is recorded as well, so failing at argument 2 gives 0, 1 and 2: one entry
    // more than the index.
    std::vector<cl_uint> expected(static_cast<std::size_t>(GetParam()) + 1);
    std::iota(expected.begin(), expected.end(), 0u);
    EXPECT_EQ(indices, expected);
    EXPECT_EQ(count("clEnqueueNDRangeKernel"), 0u);
    EXPECT_EQ(host().outstandingImages(), 0u);
    // At argument 0 only the source has been fetched, so one image goes back. From argument 1 on
    // it is both.
    EXPECT_EQ(host().callsTo("clipReleaseImage").size(), GetParam() == 0 ? 1u : 2u);
    EXPECT_EQ(host().compileCount, 1) << "the program stays cached";
}

// Covers both images, the first and last parameter, and the width and height.
INSTANTIATE_TEST_SUITE_P(Indices, FailingArgument, ::testing::Values(0, 1, 2, 11, 12, 13),
                         [](const auto& p) { return "Argument" + std::to_string(p.param); });

TEST_F(InstanceTest, RefusedEnqueueFailsTheRender) {
    refusedCall() = "clEnqueueNDRangeKernel";
    EXPECT_EQ(render(request()), kOfxStatFailed);
    // The refused call counts as well: the effect did try, once, and then passed the failure on.
    EXPECT_EQ(count("clEnqueueNDRangeKernel"), 1u);
    EXPECT_EQ(host().outstandingImages(), 0u);
}

// Windows whose size does not fit the kernel's int arguments, up to the standard's infinite window:
// computed without overflow (the sanitizer build checks), refused before any image is fetched.
class WindowTooWide : public InstanceTest, public ::testing::WithParamInterface<OfxRectI> {};

TEST_P(WindowTooWide, FailsBeforeFetchingAnything) {
    RenderRequest r = request();
    r.window = GetParam();
    EXPECT_EQ(render(r), kOfxStatFailed);
    EXPECT_THAT(host().callsTo("clipGetImage"), IsEmpty());
    EXPECT_EQ(host().compileCount, 0);
    EXPECT_EQ(count("clEnqueueNDRangeKernel"), 0u);
}

std::string tooWideName(const ::testing::TestParamInfo<OfxRectI>& p) {
    // Looked up by position, so the names must stay in the order of the windows listed below.
    const char* const names[] = {"Infinite", "InfiniteWidth", "InfiniteHeight", "OneTooWide"};
    return names[p.index];
}

// In the last window the width is INT_MAX + 1 = 2147483648, just one more than an int holds, so it
// has to be worked out in a wider type.
INSTANTIATE_TEST_SUITE_P(Windows, WindowTooWide,
                         ::testing::Values(OfxRectI{INT_MIN, INT_MIN, INT_MAX, INT_MAX},
                                           OfxRectI{INT_MIN, 0, INT_MAX, 32},
                                           OfxRectI{0, INT_MIN, 64, INT_MAX}, OfxRectI{-1, 0, INT_MAX, 32}),
                         tooWideName);

// What the host hands over cannot be bound for the window: a buffer instead of an image, an OpenCL
// image smaller than the window (whatever the bounds say), or bounds that do not start at the window's
// origin or do not cover it. Nothing is enqueued and the render fails.
struct Unbindable {
    const char* name;
    OfxRectI window;
    OfxRectI sourceBounds, outputBounds;
    bool sourceIsBuffer, outputIsBuffer;
    int outputWidth, outputHeight; // of the OpenCL output image
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name where it would
// otherwise dump the struct's bytes.
void PrintTo(const Unbindable& u, std::ostream* os) {
    *os << u.name;
}

class UnbindableImages : public InstanceTest, public ::testing::WithParamInterface<Unbindable> {};

TEST_P(UnbindableImages, FailTheRenderBeforeTheEnqueue) {
    const Unbindable& u = GetParam();
    cl_int error = CL_SUCCESS;
    // Room for 64 x 32 pixels of four floats, 16 bytes each. The buffer is thus large enough, and
    // only its kind is wrong.
    cl_mem buffer = clCreateBuffer(current_->context(), CL_MEM_READ_WRITE, 64 * 32 * 16, nullptr, &error);
    ASSERT_NE(buffer, nullptr);
    // Has to live until the render is over, because the clip is given only its handle.
    const PixelImage output(*current_, PixelBuffer(PixelDepth::Float, u.outputWidth, u.outputHeight));
    instance_->clip("Source")->image = {u.sourceIsBuffer ? buffer : source_->mem(), u.sourceBounds,
                                        kOfxBitDepthFloat};
    instance_->clip("Output")->image = {u.outputIsBuffer ? buffer : output.mem(), u.outputBounds,
                                        kOfxBitDepthFloat};
    RenderRequest r = request();
    r.window = u.window;
    // Each case must fail on the image checks. The effect may well have fetched the images by
    // then, so their return is checked too.
    EXPECT_EQ(render(r), kOfxStatFailed);
    EXPECT_EQ(count("clEnqueueNDRangeKernel"), 0u);
    EXPECT_EQ(host().outstandingImages(), 0u);
    clReleaseMemObject(buffer);
}

constexpr OfxRectI kWhole{0, 0, 64, 32};
// 1048576 fits an int easily, so this window passes the width check and is refused only because
// the real images are 64 x 32.
constexpr int kHuge = 1 << 20;

INSTANTIATE_TEST_SUITE_P(
    Images, UnbindableImages,
    ::testing::Values(
        Unbindable{"SourceIsABuffer", kWhole, kWhole, kWhole, true, false, 64, 32},
        Unbindable{"OutputIsABuffer", kWhole, kWhole, kWhole, false, true, 64, 32},
        Unbindable{"ImagesSmallerThanAHugeWindow",
                   {0, 0, kHuge, kHuge},
                   {0, 0, kHuge, kHuge},
                   {0, 0, kHuge, kHuge},
                   false,
                   false,
                   64,
                   32},
        Unbindable{"OutputImageSmallerThanItsBounds", kWhole, kWhole, kWhole, false, false, 32, 16},
        Unbindable{"TileInsideTheImages", {8, 4, 40, 20}, kWhole, kWhole, false, false, 64, 32},
        Unbindable{
            "BoundsOffsetFromTheWindow", kWhole, {10, 10, 74, 42}, {10, 10, 74, 42}, false, false, 64, 32},
        Unbindable{"OutputBoundsSmallerThanTheWindow", kWhole, kWhole, {0, 0, 32, 16}, false, false, 64, 32}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(InstanceTest, RenderWithoutRecordFailsAndDoesNothing) {
    // Set aside and put back at the end, so that TearDown can destroy the instance with its record
    // in place.
    void* record = instance_->props.pointer(kOfxPropInstanceData);
    instance_->props.erase(kOfxPropInstanceData);
    EXPECT_EQ(render(request()), kOfxStatFailed);
    EXPECT_THAT(host().callsTo("clipGetImage"), IsEmpty());
    EXPECT_EQ(host().compileCount, 0);
    EXPECT_EQ(count("clEnqueueNDRangeKernel"), 0u);
    instance_->props.setPointer(kOfxPropInstanceData, record);
}

TEST_F(InstanceTest, DestroyReleasesKernelBeforeProgram) {
    ASSERT_EQ(render(request()), kOfxStatOK);
    cl_program program = host().compiledPrograms.at(0);
    effectClCalls().clear();
    EXPECT_EQ(fx_->runner->destroyInstance(*instance_), kOfxStatOK);
    // Tells TearDown that the instance is already gone. Otherwise it would be destroyed twice.
    instance_ = nullptr;
    // The list must match exactly, so destroying makes no query and no other OpenCL call.
    EXPECT_THAT(effectClFunctions(), ElementsAre("clReleaseKernel", "clReleaseProgram"));
    EXPECT_EQ(referenceCount(program), 1u);
}

TEST_F(InstanceTest, DestroyOfAnInstanceThatNeverRenderedCallsNoOpenCl) {
    EXPECT_EQ(fx_->runner->destroyInstance(*instance_), kOfxStatOK);
    instance_ = nullptr;
    EXPECT_THAT(effectClCalls(), IsEmpty());
}

// Uses no fixture and no OpenCL device, because the effect has to give up before it needs one. The
// host is set, but describe is left out on purpose.
TEST(RenderBeforeDescribe, FailsAndDoesNothing) {
    LoadedEffect fx({}, EffectFrom::LinkedWithRecorder);
    ASSERT_TRUE(fx.runner);
    fx.runner->setHost();
    Effect effect(fx.host, "undescribed");
    PropertySet inArgs(fx.host, "render inArgs");
    // The request is otherwise valid, with OpenCL enabled and a window given, so the only reason
    // to fail is the missing describe.
    inArgs.setInt(kOfxImageEffectPropOpenCLEnabled, 1);
    inArgs.set(kOfxImageEffectPropRenderWindow, {0, 0, 8, 8});
    effectClCalls().clear();
    EXPECT_EQ(fx.runner->action(kOfxImageEffectActionRender, effect.handle(), &inArgs),
              kOfxStatErrMissingHostFeature);
    // Destroying is still answered with success, though this effect was never given an instance
    // record.
    EXPECT_EQ(fx.runner->action(kOfxActionDestroyInstance, effect.handle()), kOfxStatOK);
    // Not even a property read or a suite fetch may have reached the host.
    EXPECT_THAT(fx.host.calls, IsEmpty());
    EXPECT_THAT(effectClCalls(), IsEmpty());
}

} // namespace
