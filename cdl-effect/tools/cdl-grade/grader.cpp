/*
 * Takes one OpenFX effect through its life and has it grade images held in OpenCL memory. Opening
 * loads the bundle, takes its first plug-in, runs load and the two describe steps, then creates
 * the one instance that later renders share. A render binds the caller's images to the clips, sets
 * the parameters, runs the effect and waits for the queue.
 */
#include "grader.h"

#include <stdexcept>

namespace velmora::cdlgrade {

using namespace ofxhost;

void setGrade(Effect& instance, const cdl::ParamValues& values) {
    for (std::size_t n = 0; n < cdl::kParamCount; ++n) {
        // A parameter the plug-in does not define is skipped. Assigning the key list drops what an
        // earlier grade left.
        if (Param* p = instance.params.find(cdl::kParams[n].name)) {
            p->keys = {{0.0, values[n]}};
        }
    }
}

std::unique_ptr<Grader> Grader::open(const std::string& bundlePath, std::string* error) {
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
    g->host_ = std::make_unique<Host>();
    g->runner_ = std::make_unique<EffectRunner>(*g->host_, *plugin);
    g->runner_->setHost();
    OfxStatus status = g->runner_->load();
    // A step runs only when the one before returned kOfxStatOK, so the status in the message below
    // belongs to the first step that failed.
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
    // The runner was built on the host and on a plug-in inside the binary, so it goes before both.
    runner_.reset();
    host_.reset();
    binary_.reset();
}

RenderResult Grader::renderImages(const ClContext& context, cl_mem source, cl_mem output, int width,
                                  int height, PixelDepth depth, const GradeParams& params) {
    for (auto [name, image] : {std::pair{kOfxImageEffectSimpleSourceClipName, source},
                               std::pair{kOfxImageEffectOutputClipName, output}}) {
        Clip* clip = instance_->clip(name);
        if (!clip) {
            throw std::runtime_error(std::string("the effect has no clip ") + name);
        }
        clip->image = {image, {0, 0, width, height}, ofxDepthName(depth)};
    }
    setGrade(*instance_, params.values());
    RenderRequest request;
    request.window = {0, 0, width, height};
    request.queue = context.queue();
    RenderResult result = runner_->render(*instance_, request);
    // Completing the queue is the host's business: the effect only enqueues.
    clFinish(context.queue());
    // The caller owns the images, so the clips let go of them here.
    for (const char* name : {kOfxImageEffectSimpleSourceClipName, kOfxImageEffectOutputClipName}) {
        instance_->clip(name)->image = {};
    }
    return result;
}

} // namespace velmora::cdlgrade
