// Opening an OpenFX bundle from disk as a host does: NAME.ofx.bundle/Contents/<arch>/NAME.ofx, loaded
// with dlopen or LoadLibrary, its plug-ins reached through OfxGetNumberOfPlugins and OfxGetPlugin.
#pragma once

#include "ofx_api.h"

#include <memory>
#include <string>

namespace velmora::ofxhost {

// "Linux-x86-64" or "Win64", the folder this host's architecture looks in.
const char* bundleArchitecture();

// The binary inside a bundle folder; empty when the folder name does not end in ".ofx.bundle".
std::string binaryPathInBundle(const std::string& bundlePath);

class PluginBinary {
public:
    // Null with a one-line reason in *error when the bundle or its entry points are missing.
    static std::unique_ptr<PluginBinary> open(const std::string& bundlePath, std::string* error);
    ~PluginBinary();
    PluginBinary(const PluginBinary&) = delete;
    PluginBinary& operator=(const PluginBinary&) = delete;

    int numberOfPlugins() const { return getNumber_(); }
    OfxPlugin* plugin(int nth) const { return getPlugin_(nth); }
    const std::string& path() const { return path_; }

private:
    PluginBinary() = default;
    void* module_ = nullptr;
    std::string path_;
    int (*getNumber_)() = nullptr;
    OfxPlugin* (*getPlugin_)(int) = nullptr;
};

} // namespace velmora::ofxhost
