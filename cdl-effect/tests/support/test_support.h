// Shared set-up of the effect tests: where the bundle is, one OpenCL device for the process, and the
// effect driven through the test host, either as the built bundle or linked into the test with the
// recording OpenCL table.
#pragma once

#include "cdl_parameters.h"
#include "effect_runner.h"
#include "opencl_env.h"
#include "opencl_recorder.h"
#include "pixel_buffer.h"
#include "plugin.h"
#include "plugin_binary.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace velmora::cdltest {

inline const std::string& bundlePath() {
    static const std::string path = CDL_BUNDLE_PATH;
    return path;
}

// The OpenCL device the tests render on (PoCL here); the test is skipped loudly when there is none.
inline const ofxhost::ClDeviceInfo* openClDevice() {
    static ofxhost::ClDeviceInfo info;
    static const bool found = [] {
        std::string error;
        return ofxhost::findOpenClDevice(&info, &error);
    }();
    return found ? &info : nullptr;
}

enum class EffectFrom {
    Bundle,             // the plug-in binary loaded from its bundle, as a host loads it
    LinkedWithRecorder, // the effect linked into the test, calling OpenCL through the recording table
};

// The effect with a host of the given configuration, ready to be driven up to a described effect.
struct LoadedEffect {
    explicit LoadedEffect(TestHostConfig config = {}, EffectFrom from = EffectFrom::Bundle)
        : host(std::move(config)) {
        if (from == EffectFrom::LinkedWithRecorder) {
            cdl::useOpenClFunctions(recordingOpenCl());
            runner = std::make_unique<ofxhost::EffectRunner>(host, cdl::plugin());
            return;
        }
        std::string error;
        binary = ofxhost::PluginBinary::open(bundlePath(), &error);
        if (!binary) {
            ADD_FAILURE() << error;
            return;
        }
        runner = std::make_unique<ofxhost::EffectRunner>(host, *binary->plugin(0));
    }

    // setHost, load, describe and describe in the Filter context; true when all succeed.
    bool describe() {
        if (!runner) {
            return false;
        }
        runner->setHost();
        return runner->load() == kOfxStatOK && runner->describe() == kOfxStatOK &&
               runner->describeInContext(kOfxImageEffectContextFilter) == kOfxStatOK;
    }

    TestHost host;
    std::unique_ptr<ofxhost::PluginBinary> binary;
    std::unique_ptr<ofxhost::EffectRunner> runner;
};

// Gives each of the instance's ten parameters one constant value.
inline void setParams(ofxhost::Effect& instance, const cdl::ParamValues& values) {
    for (std::size_t n = 0; n < cdl::kParamCount; ++n) {
        if (ofxhost::Param* p = instance.params.find(cdl::kParams[n].name)) {
            p->keys = {{0.0, values[n]}};
        }
    }
}

} // namespace velmora::cdltest
