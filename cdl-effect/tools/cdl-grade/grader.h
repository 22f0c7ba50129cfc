// The ASC CDL effect as cdl-grade uses it: loaded from its bundle into the OpenFX host, described in
// the Filter context, with one instance that grades whole images.
#pragma once

#include "cdl_parameters.h"
#include "effect_runner.h"
#include "grade_params.h"
#include "opencl_env.h"
#include "plugin_binary.h"

#include <memory>
#include <string>

namespace velmora::cdlgrade {

// Gives each of the instance's ten parameters one constant value.
void setGrade(ofxhost::Effect& instance, const cdl::ParamValues& values);

class Grader {
public:
    static std::unique_ptr<Grader> open(const std::string& bundlePath, std::string* error);
    ~Grader();

    ofxhost::Host& host() { return *host_; }
    ofxhost::EffectRunner& runner() { return *runner_; }
    ofxhost::Effect& instance() { return *instance_; }

    // Renders all of `source` into `output`, OpenCL images of `width` x `height` at `depth` that the
    // caller owns, and waits for the queue; what the render came to.
    ofxhost::RenderResult renderImages(const ofxhost::ClContext& context, cl_mem source, cl_mem output, int width,
                                       int height, ofxhost::PixelDepth depth, const GradeParams& params);

private:
    Grader() = default;

    std::unique_ptr<ofxhost::Host> host_;
    std::unique_ptr<ofxhost::PluginBinary> binary_;
    std::unique_ptr<ofxhost::EffectRunner> runner_;
    ofxhost::Effect* instance_ = nullptr;
};

} // namespace velmora::cdlgrade
