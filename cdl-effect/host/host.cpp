/*
 * Implements the host that a plug-in reaches through OfxHost: it hands out suites, creates image
 * property sets for clips, builds OpenCL programs and passes messages on. ActionScope ties it
 * together by recording which host is active on the thread and which log collects the effect's
 * messages. setRenderQueue must have been given a queue before compileProgram can succeed, as that
 * supplies the context and device.
 */
#include "host.h"

#include "suites.h"

#include <string_view>
#include <utility>

namespace velmora::ofxhost {

namespace {
// One per thread, so hosts running actions on different threads do not see each other here.
thread_local Host* t_inAction = nullptr;
} // namespace

Host* Host::inAction() {
    return t_inAction;
}

// Saves both the thread's previous host and this host's outer scope, so actions can nest. Scopes
// must end in reverse order of creation, as the destructor puts the saved values back.
Host::ActionScope::ActionScope(Host& host) : host_(host), previous_(t_inAction), outer_(host.action_) {
    t_inAction = &host;
    host.action_ = this;
}

Host::ActionScope::~ActionScope() {
    host_.action_ = outer_;
    t_inAction = previous_;
}

Host::Host() : props_(*this, "host") {
    ofxHost_.host = props_.handle();
    // A lambda without captures, as the C interface needs a plain function pointer; the host is
    // found through the property set handle instead.
    ofxHost_.fetchSuite = [](OfxPropertySetHandle host, const char* name, int version) -> const void* {
        if (!host) {
            return nullptr;
        }
        return PropertySet::from(host)->host().fetchSuite(name, version);
    };
    props_.setString(kOfxPropName, "velmora.ofx-host");
    props_.setString(kOfxPropLabel, "Velmora OpenFX host");
    props_.setString(kOfxImageEffectPropOpenCLSupported, "true");
    props_.set(kOfxImageEffectPropSupportedPixelDepths,
               {std::string(kOfxBitDepthByte), std::string(kOfxBitDepthShort), std::string(kOfxBitDepthHalf),
                std::string(kOfxBitDepthFloat)});
}

Host::~Host() = default;

// Clears both first, so a null queue or a failed query leaves null. The queries do not retain what
// they return, so the queue has to outlive its use here.
void Host::setRenderQueue(cl_command_queue queue) {
    renderContext_ = nullptr;
    renderDevice_ = nullptr;
    if (queue) {
        clGetCommandQueueInfo(queue, CL_QUEUE_CONTEXT, sizeof renderContext_, &renderContext_, nullptr);
        clGetCommandQueueInfo(queue, CL_QUEUE_DEVICE, sizeof renderDevice_, &renderDevice_, nullptr);
    }
}

const void* Host::fetchSuite(const char* name, int version) {
    const void* found = nullptr;
    const OfxStatus status =
        suiteCall(SuiteCall{"fetchSuite", nullptr, {}, name ? name : "", version, {}, &found}, [&] {
            if (version != 1 || !name) {
                return kOfxStatErrUnsupported;
            }
            const std::pair<std::string_view, const void*> offered[] = {
                {kOfxPropertySuite, &suites::property()},
                {kOfxImageEffectSuite, &suites::imageEffect()},
                {kOfxParameterSuite, &suites::parameter()},
                {kOfxMemorySuite, &suites::memory()},
                {kOfxMultiThreadSuite, &suites::multiThread()},
                {kOfxMessageSuite, &suites::message()},
                {kOfxOpenCLProgramSuite, &suites::openclProgram()},
            };
            for (const auto& [suiteName, suite] : offered) {
                if (suiteName == name) {
                    found = suite;
                    return kOfxStatOK;
                }
            }
            return kOfxStatErrUnsupported;
        });
    // An observer's refusal yields null too, even if it ran the body and a suite was found.
    return status == kOfxStatOK ? found : nullptr;
}

OfxStatus Host::getImage(Clip& clip, OfxTime time, OfxPropertySetHandle* out) {
    if (!clip.image.image) {
        return kOfxStatFailed;
    }
    auto image =
        std::make_unique<PropertySet>(*this, "image " + clip.name + " #" + std::to_string(++imageSerial_));
    const ClipImage& ci = clip.image;
    image->setPointer(kOfxImageEffectPropOpenCLImage, ci.image);
    image->set(kOfxImagePropBounds, {ci.bounds.x1, ci.bounds.y1, ci.bounds.x2, ci.bounds.y2});
    image->setString(kOfxImageEffectPropPixelDepth, ci.pixelDepth);
    image->setString(kOfxImageEffectPropComponents, kOfxImageComponentRGBA);
    image->setDouble(kOfxPropTime, time);
    *out = image->handle();
    // std::move is only a cast, so image.get() still gives the key. The set is on the heap, so the
    // handle already written to out stays valid until releaseImage.
    images_[image.get()] = std::move(image);
    return kOfxStatOK;
}

OfxStatus Host::releaseImage(OfxPropertySetHandle image) {
    auto it = images_.find(PropertySet::from(image));
    if (it == images_.end()) {
        return kOfxStatErrBadHandle;
    }
    // Frees the property set only; the cl_mem it pointed to stays with its owner.
    images_.erase(it);
    return kOfxStatOK;
}

OfxStatus Host::compileProgram(const char* source, void* program) {
    OfxStatus status = kOfxStatFailed;
    // Without a render context, source or output pointer this fails and writes nothing. Once a
    // program object exists it is written out before the build result is judged.
    if (renderContext_ && source && program) {
        cl_int error = CL_SUCCESS;
        if (cl_program p = clCreateProgramWithSource(renderContext_, 1, &source, nullptr, &error)) {
            const cl_int built = clBuildProgram(p, 1, &renderDevice_, "", nullptr, nullptr);
            *static_cast<cl_program*>(program) = p;
            status = built == CL_SUCCESS ? kOfxStatOK : kOfxStatFailed;
        }
    }
    return status;
}

void Host::postMessage(Message message) {
    // The observer comes first, because the log then takes the message by move. Outside an action
    // nothing is logged.
    if (observer_) {
        observer_->message(message);
    }
    if (ActionLog* log = actionLog()) {
        log->messages.push_back(std::move(message));
    }
}

} // namespace velmora::ofxhost
