// Drives a loaded OpenFX image effect through the protocol: setHost, load, describe, describe in a
// context, create instance, render, destroy instance, unload.
#pragma once

#include "host.h"

#include <memory>
#include <string>
#include <vector>

namespace velmora::ofxhost {

struct RenderRequest {
    OfxTime time = 0.0;
    OfxRectI window{0, 0, 0, 0};
    bool openclEnabled = true;
    cl_command_queue queue = nullptr;
};

// What a render action came to: the effect's status, and what it told the host meanwhile (its
// messages, the programs it had the host build).
struct RenderResult {
    OfxStatus status = kOfxStatOK;
    std::vector<Message> messages;
    int programsBuilt = 0;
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
    RenderResult render(Effect& instance, const RenderRequest& request);

private:
    Host& host_;
    const OfxPlugin& plugin_;
    std::unique_ptr<Effect> descriptor_;
    std::vector<std::unique_ptr<Effect>> instances_;
    int serial_ = 0;
};

} // namespace velmora::ofxhost
