/*
 * Plays the host's part for an effect under test: it offers suites, hands out clip images and
 * compiles OpenCL programs. The plug-in starts from ofxHost_, whose fetchSuite leads back to the
 * owning Host through its property set. Images stay in images_ from getImage until releaseImage.
 * setRenderQueue must name a usable queue before compileProgram can succeed, because the build
 * takes its context and device from there.
 */
#include "host.h"

#include "suites.h"

#include <string_view>
#include <utility>

namespace velmora::ofxhost {

namespace {
// Kept per thread, so actions running on different threads do not see each other's host.
thread_local Host* t_inAction = nullptr;
} // namespace

Host* Host::inAction() {
    return t_inAction;
}

// Remembers the host that was current, so scopes can nest: with B opened inside A, closing B makes
// A current again. Scopes must therefore close in reverse order on the thread that opened them.
Host::ActionScope::ActionScope(Host& host) : previous_(t_inAction) {
    t_inAction = &host;
}

Host::ActionScope::~ActionScope() {
    t_inAction = previous_;
}

std::vector<Call> Host::callsTo(std::string_view prefix) const {
    std::vector<Call> out;
    for (const Call& c : calls) {
        // substr stops at the end of a shorter name, which then just fails to match. The prefix
        // "propSet" selects "propSetInt", and an empty prefix selects every call.
        if (std::string_view(c.function).substr(0, prefix.size()) == prefix) {
            out.push_back(c);
        }
    }
    return out;
}

Host::Host(HostConfig config) : config_(std::move(config)), props_(*this, "host") {
    ofxHost_.host = props_.handle();
    // A C function pointer cannot capture this, so the Host is recovered from the property set
    // handle passed in.
    ofxHost_.fetchSuite = [](OfxPropertySetHandle host, const char* name, int version) -> const void* {
        if (!host) {
            return nullptr;
        }
        return PropertySet::from(host)->host().fetchSuite(name, version);
    };
    props_.setString(kOfxPropName, "velmora.test-host");
    props_.setString(kOfxPropLabel, "Velmora test host");
    props_.setString(kOfxImageEffectPropOpenCLSupported, "true");
    props_.set(kOfxImageEffectPropSupportedPixelDepths,
               {std::string(kOfxBitDepthByte), std::string(kOfxBitDepthShort), std::string(kOfxBitDepthHalf),
                std::string(kOfxBitDepthFloat)});
}

Host::~Host() {
    // Drops the extra reference compileProgram retained; the plug-in's own share is not released
    // here.
    for (cl_program p : compiledPrograms) {
        clReleaseProgram(p);
    }
}

void Host::setRenderQueue(cl_command_queue queue) {
    // Cleared first, so a null queue leaves no earlier context for compileProgram to use. The
    // queries add no references, so the queue's context must stay alive while it is used here.
    renderContext_ = nullptr;
    renderDevice_ = nullptr;
    if (queue) {
        clGetCommandQueueInfo(queue, CL_QUEUE_CONTEXT, sizeof renderContext_, &renderContext_, nullptr);
        clGetCommandQueueInfo(queue, CL_QUEUE_DEVICE, sizeof renderDevice_, &renderDevice_, nullptr);
    }
}

const void* Host::fetchSuite(const char* name, int version) {
    // Recorded before the checks, so refused requests show up as well.
    record([&] { return Call{"fetchSuite", {}, name, version, {}}; });
    fetchedSuites.emplace_back(name);
    if (version != 1 || config_.missingSuites.count(name)) {
        return nullptr;
    }
    const std::pair<std::string_view, const void*> offered[] = {
        {kOfxPropertySuite, &suites::property()},           {kOfxImageEffectSuite, &suites::imageEffect()},
        {kOfxParameterSuite, &suites::parameter()},         {kOfxMemorySuite, &suites::memory()},
        {kOfxMultiThreadSuite, &suites::multiThread()},     {kOfxMessageSuite, &suites::message()},
        {kOfxOpenCLProgramSuite, &suites::openclProgram()},
    };
    for (const auto& [suiteName, suite] : offered) {
        if (suiteName == name) {
            return suite;
        }
    }
    return nullptr;
}

OfxStatus Host::getImage(Clip& clip, OfxTime time, OfxPropertySetHandle* out) {
    if (!clip.image.image) {
        return kOfxStatFailed;
    }
    // The serial runs across all clips of this host: the first image, from a clip named A, is
    // labelled "image A #1".
    auto image =
        std::make_unique<PropertySet>(*this, "image " + clip.name + " #" + std::to_string(++imageSerial_));
    const ClipImage& ci = clip.image;
    if (ci.withOpenCLImage) {
        image->setPointer(kOfxImageEffectPropOpenCLImage, ci.image);
    }
    image->set(kOfxImagePropBounds, {ci.bounds.x1, ci.bounds.y1, ci.bounds.x2, ci.bounds.y2});
    image->setString(kOfxImageEffectPropPixelDepth, ci.pixelDepth);
    image->setString(kOfxImageEffectPropComponents, kOfxImageComponentRGBA);
    image->setDouble(kOfxPropTime, time);
    *out = image->handle();
    // std::move is only a cast here; ownership passes inside the assignment, after image.get() has
    // supplied the key.
    images_[image.get()] = std::move(image);
    return kOfxStatOK;
}

OfxStatus Host::releaseImage(OfxPropertySetHandle image) {
    // The handle serves only as a lookup key and is not dereferenced, so an unknown or already
    // released one gets an error status.
    auto it = images_.find(PropertySet::from(image));
    // Must come before the erase, which destroys the property set whose label is read here.
    record([&] {
        return Call{
            "clipReleaseImage", it == images_.end() ? std::string("unknown") : it->first->label(), {}, 0, {}};
    });
    if (it == images_.end()) {
        return kOfxStatErrBadHandle;
    }
    images_.erase(it);
    return kOfxStatOK;
}

OfxStatus Host::compileProgram(const char* source, int optional, void* program) {
    record([&] { return Call{"compileProgram", {}, {}, optional, {}}; });
    // Counts attempts, including those that fail below.
    ++compileCount;
    if (!renderContext_ || !source || !program) {
        return kOfxStatFailed;
    }
    cl_int error = CL_SUCCESS;
    cl_program p = clCreateProgramWithSource(renderContext_, 1, &source, nullptr, &error);
    if (!p) {
        return kOfxStatFailed;
    }
    const cl_int built = clBuildProgram(p, 1, &renderDevice_, buildOptions.c_str(), nullptr, nullptr);
    // The host keeps a reference of its own, so that tests can watch the plug-in release its share.
    clRetainProgram(p);
    compiledPrograms.push_back(p);
    if (built != CL_SUCCESS) {
        // Two references exist by now, one from creation and one retained. The first goes to the
        // plug-in, which must release it, or is dropped here; the second waits for the destructor.
        if (config_.handBackFailedProgram) {
            *static_cast<cl_program*>(program) = p;
        } else {
            clReleaseProgram(p);
        }
        return kOfxStatFailed;
    }
    *static_cast<cl_program*>(program) = p;
    return kOfxStatOK;
}

} // namespace velmora::ofxhost
