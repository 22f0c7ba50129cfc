// Shared set-up of the effect tests: where the bundle is, and one OpenCL device for the process.
#pragma once

#include "effect_runner.h"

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

// The bundle loaded from disk with a host of the given configuration, driven up to a described effect.
struct LoadedEffect {
    explicit LoadedEffect(ofxhost::HostConfig config = {}) : host(std::move(config)) {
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

    ofxhost::Host host;
    std::unique_ptr<ofxhost::PluginBinary> binary;
    std::unique_ptr<ofxhost::EffectRunner> runner;
};

} // namespace velmora::cdltest
