// Drives a loaded OpenFX image effect through the protocol: setHost, load, describe, describe in a
// context, create instance, render, destroy instance, unload.
#pragma once

#include "ofx_host.h"
#include "opencl_env.h"
#include "plugin_binary.h"

#include <array>
#include <memory>
#include <string>

namespace velmora::ofxhost {

struct RenderRequest {
    OfxTime time = 0.0;
    OfxRectI window{0, 0, 0, 0};
    bool openclEnabled = true;
    cl_command_queue queue = nullptr;
    // Passed as "OfxImageEffectPropOpenCLContext" when set; standard hosts do not pass it.
    cl_context contextProperty = nullptr;
};

class EffectRunner {
public:
    EffectRunner(Host& host, const OfxPlugin& plugin) : host_(host), plugin_(plugin) {}
    ~EffectRunner();
    EffectRunner(const EffectRunner&) = delete;
    EffectRunner& operator=(const EffectRunner&) = delete;

    const OfxPlugin& plugin() const { return plugin_; }
    OfxStatus action(const char* name, const void* handle, PropertySet* inArgs = nullptr,
                     PropertySet* outArgs = nullptr);

    void setHost() { plugin_.setHost(host_.ofxHost()); }
    OfxStatus load() { return action(kOfxActionLoad, nullptr); }
    OfxStatus unload() { return action(kOfxActionUnload, nullptr); }
    OfxStatus describe();
    OfxStatus describeInContext(const std::string& context);
    Effect& descriptor() { return *descriptor_; }

    // A new instance of the described effect with the descriptor's clips and parameters; null when the
    // action fails (its status in *status).
    Effect* createInstance(OfxStatus* status = nullptr);
    OfxStatus destroyInstance(Effect& instance);
    OfxStatus render(Effect& instance, const RenderRequest& request);

private:
    Host& host_;
    const OfxPlugin& plugin_;
    std::unique_ptr<Effect> descriptor_;
    std::vector<std::unique_ptr<Effect>> instances_;
    int serial_ = 0;
};

// The grade as the effect's ten parameters, in their definition order.
struct GradeParams {
    std::array<double, 3> slope{1.0, 1.0, 1.0};
    std::array<double, 3> offset{0.0, 0.0, 0.0};
    std::array<double, 3> power{1.0, 1.0, 1.0};
    double saturation = 1.0;

    std::array<double, 10> values() const;
};

inline constexpr std::array<const char*, 10> kCdlParamNames = {"slope_R",  "slope_G",   "slope_B", "offset_R",
                                                               "offset_G", "offset_B",  "power_R", "power_G",
                                                               "power_B",  "saturation"};

// Gives each of the instance's ten parameters one constant value.
void setGrade(Effect& instance, const GradeParams& grade);

// The ASC CDL effect loaded from its bundle, described in the Filter context, with one instance.
class Grader {
public:
    static std::unique_ptr<Grader> open(const std::string& bundlePath, std::string* error,
                                        HostConfig config = {});
    ~Grader();

    Host& host() { return *host_; }
    EffectRunner& runner() { return *runner_; }
    Effect& instance() { return *instance_; }

    // Renders the whole of `pixels` through the effect on `context` and reads the result back.
    PixelBuffer grade(const ClContext& context, const PixelBuffer& pixels, const GradeParams& params);

private:
    Grader() = default;
    std::unique_ptr<Host> host_;
    std::unique_ptr<PluginBinary> binary_;
    std::unique_ptr<EffectRunner> runner_;
    Effect* instance_ = nullptr;
};

} // namespace velmora::ofxhost
