/*
 * Turns each step of an OpenFX effect's life into a call of the plug-in's main entry, made inside
 * a Host::ActionScope so that suite calls without a handle find this host. describe creates the
 * descriptor that describeInContext extends and createInstance copies, so they must run in that
 * order. The runner owns the descriptor and every instance it hands out.
 */
#include "effect_runner.h"

namespace velmora::ofxhost {

EffectRunner::~EffectRunner() = default;

OfxStatus EffectRunner::action(const char* name, const void* handle, PropertySet* inArgs,
                               PropertySet* outArgs) {
    const Host::ActionScope scope(host_);
    return plugin_.mainEntry(name, handle, inArgs ? inArgs->handle() : nullptr,
                             outArgs ? outArgs->handle() : nullptr);
}

OfxStatus EffectRunner::describe() {
    // Created once; describing again works on the same descriptor and keeps what it already holds.
    if (!descriptor_) {
        descriptor_ = std::make_unique<Effect>(host_, "descriptor");
    }
    return action(kOfxActionDescribe, descriptor_->handle());
}

OfxStatus EffectRunner::describeInContext(const std::string& context) {
    PropertySet inArgs(host_, "describeInContext inArgs");
    inArgs.setString(kOfxImageEffectPropContext, context);
    return action(kOfxImageEffectActionDescribeInContext, descriptor_->handle(), &inArgs);
}

Effect* EffectRunner::createInstance(OfxStatus* status) {
    auto instance = Effect::instantiate(host_, *descriptor_, "instance " + std::to_string(++serial_));
    instance->props.setString(kOfxImageEffectPropContext, kOfxImageEffectContextFilter);
    const OfxStatus s = action(kOfxActionCreateInstance, instance->handle());
    if (status) {
        *status = s;
    }
    // On failure the local unique_ptr frees the new effect on return, though its serial number
    // stays used.
    if (s != kOfxStatOK) {
        return nullptr;
    }
    instances_.push_back(std::move(instance));
    return instances_.back().get();
}

// Runs the action only. The Effect stays in instances_ until the runner is destroyed, so
// references to it remain valid.
OfxStatus EffectRunner::destroyInstance(Effect& instance) {
    return action(kOfxActionDestroyInstance, instance.handle());
}

RenderResult EffectRunner::render(Effect& instance, const RenderRequest& request) {
    PropertySet inArgs(host_, "render inArgs");
    inArgs.setDouble(kOfxPropTime, request.time);
    inArgs.set(kOfxImageEffectPropRenderWindow,
               {request.window.x1, request.window.y1, request.window.x2, request.window.y2});
    inArgs.set("OfxImageEffectPropRenderScale", {1.0, 1.0});
    inArgs.setString("OfxImageEffectPropFieldToRender", "OfxImageFieldNone");
    inArgs.setInt(kOfxImageEffectPropOpenCLEnabled, request.openclEnabled ? 1 : 0);
    if (request.openclEnabled) {
        inArgs.setPointer(kOfxImageEffectPropOpenCLCommandQueue, request.queue);
    }
    // Must precede the action, because compileProgram builds for this queue's context; null clears
    // the previous render's.
    host_.setRenderQueue(request.openclEnabled ? request.queue : nullptr);
    PropertySet outArgs(host_, "render outArgs");
    // Opened here instead of through action(), since the log has to be read before its scope ends.
    const Host::ActionScope scope(host_);
    RenderResult result;
    result.status =
        plugin_.mainEntry(kOfxImageEffectActionRender, instance.handle(), inArgs.handle(), outArgs.handle());
    result.messages = scope.log().messages;
    result.programsBuilt = scope.log().programsBuilt;
    return result;
}

} // namespace velmora::ofxhost
