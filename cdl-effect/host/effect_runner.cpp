#include "effect_runner.h"

#include <stdexcept>

namespace velmora::ofxhost {

EffectRunner::~EffectRunner() = default;

OfxStatus EffectRunner::action(const char* name, const void* handle, PropertySet* inArgs,
                               PropertySet* outArgs) {
    return plugin_.mainEntry(name, handle, inArgs ? inArgs->handle() : nullptr,
                             outArgs ? outArgs->handle() : nullptr);
}

OfxStatus EffectRunner::describe() {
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
    if (s != kOfxStatOK) {
        return nullptr;
    }
    instances_.push_back(std::move(instance));
    return instances_.back().get();
}

OfxStatus EffectRunner::destroyInstance(Effect& instance) {
    return action(kOfxActionDestroyInstance, instance.handle());
}

OfxStatus EffectRunner::render(Effect& instance, const RenderRequest& request) {
    PropertySet inArgs(host_, "render inArgs");
    inArgs.setDouble(kOfxPropTime, request.time);
    inArgs.set(kOfxImageEffectPropRenderWindow,
               {request.window.x1, request.window.y1, request.window.x2, request.window.y2});
    inArgs.set("OfxImageEffectPropRenderScale", {1.0, 1.0});
    inArgs.setString("OfxImageEffectPropFieldToRender", "OfxImageFieldNone");
    inArgs.setInt(kOfxImageEffectPropOpenCLEnabled, request.openclEnabled ? 1 : 0);
    if (request.openclEnabled) {
        inArgs.setPointer(kOfxImageEffectPropOpenCLCommandQueue, request.queue);
        if (request.contextProperty) {
            inArgs.setPointer("OfxImageEffectPropOpenCLContext", request.contextProperty);
        }
    }
    host_.setRenderQueue(request.openclEnabled ? request.queue : nullptr);
    PropertySet outArgs(host_, "render outArgs");
    return action(kOfxImageEffectActionRender, instance.handle(), &inArgs, &outArgs);
}

std::array<double, 10> GradeParams::values() const {
    return {slope[0],  slope[1], slope[2], offset[0], offset[1],
            offset[2], power[0], power[1], power[2],  saturation};
}

void setGrade(Effect& instance, const GradeParams& grade) {
    const auto values = grade.values();
    for (std::size_t n = 0; n < values.size(); ++n) {
        if (Param* p = instance.params.find(kCdlParamNames[n])) {
            p->keys = {{0.0, values[n]}};
        }
    }
}

std::unique_ptr<Grader> Grader::open(const std::string& bundlePath, std::string* error, HostConfig config) {
    std::unique_ptr<Grader> g(new Grader);
    g->binary_ = PluginBinary::open(bundlePath, error);
    if (!g->binary_) {
        return nullptr;
    }
    const OfxPlugin* plugin = g->binary_->numberOfPlugins() > 0 ? g->binary_->plugin(0) : nullptr;
    if (!plugin) {
        *error = "the bundle holds no plug-in";
        return nullptr;
    }
    g->host_ = std::make_unique<Host>(std::move(config));
    g->runner_ = std::make_unique<EffectRunner>(*g->host_, *plugin);
    g->runner_->setHost();
    OfxStatus status = g->runner_->load();
    if (status == kOfxStatOK) {
        status = g->runner_->describe();
    }
    if (status == kOfxStatOK) {
        status = g->runner_->describeInContext(kOfxImageEffectContextFilter);
    }
    if (status == kOfxStatOK) {
        g->instance_ = g->runner_->createInstance(&status);
    }
    if (status != kOfxStatOK || !g->instance_) {
        *error = "the plug-in refused to start (OpenFX status " + std::to_string(status) + ")";
        return nullptr;
    }
    return g;
}

Grader::~Grader() {
    if (runner_) {
        if (instance_) {
            runner_->destroyInstance(*instance_);
        }
        runner_->unload();
    }
    runner_.reset();
    host_.reset();
    binary_.reset();
}

PixelBuffer Grader::grade(const ClContext& context, const PixelBuffer& pixels, const GradeParams& params) {
    ClImage source(context, pixels);
    ClImage output(context, PixelBuffer(pixels.depth, pixels.width, pixels.height));
    for (auto [name, image] : {std::pair{kOfxImageEffectSimpleSourceClipName, &source},
                               std::pair{kOfxImageEffectOutputClipName, &output}}) {
        Clip* clip = instance_->clip(name);
        if (!clip) {
            throw std::runtime_error(std::string("the effect has no clip ") + name);
        }
        clip->image = {image->mem(), {0, 0, pixels.width, pixels.height}, ofxDepthName(pixels.depth), true};
    }
    setGrade(*instance_, params);
    RenderRequest request;
    request.window = {0, 0, pixels.width, pixels.height};
    request.queue = context.queue();
    runner_->render(*instance_, request);
    // Completing the queue is the host's business: the effect only enqueues.
    clFinish(context.queue());
    PixelBuffer result = output.read(context.queue());
    for (const char* name : {kOfxImageEffectSimpleSourceClipName, kOfxImageEffectOutputClipName}) {
        instance_->clip(name)->image = {};
    }
    return result;
}

} // namespace velmora::ofxhost
