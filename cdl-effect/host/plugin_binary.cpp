/*
 * Turns a bundle folder into a loaded plug-in binary. PluginBinary::open derives the path, checks
 * that the file exists, loads it and looks up both entry points, stopping at the first step that
 * fails. The small platform helpers hide dlopen and LoadLibrary behind a void* module, which the
 * PluginBinary owns and unloads in its destructor.
 */
#include "plugin_binary.h"

#include <sys/stat.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace velmora::ofxhost {

namespace {

const std::string kBundleSuffix = ".ofx.bundle";

void* openModule(const std::string& path, std::string* error) {
#if defined(_WIN32)
    HMODULE m = LoadLibraryA(path.c_str());
    if (!m) {
        *error = "cannot load " + path + " (Windows error " + std::to_string(GetLastError()) + ")";
    }
    return reinterpret_cast<void*>(m);
#else
    // RTLD_LOCAL keeps the plug-in's symbols from resolving references in libraries loaded later.
    void* m = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!m) {
        *error = "cannot load " + path + ": " + dlerror();
    }
    return m;
#endif
}

void* symbol(void* module, const char* name) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
#else
    return dlsym(module, name);
#endif
}

void closeModule(void* module) {
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(module));
#else
    dlclose(module);
#endif
}

} // namespace

const char* bundleArchitecture() {
#if defined(_WIN32)
    return "Win64";
#else
    return "Linux-x86-64";
#endif
}

std::string binaryPathInBundle(const std::string& bundlePath) {
    std::string folder = bundlePath;
    // Trailing separators would leave an empty leaf, so they go first.
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) {
        folder.pop_back();
    }
    const std::size_t slash = folder.find_last_of("/\\");
    const std::string leaf = slash == std::string::npos ? folder : folder.substr(slash + 1);
    // The <= also rejects a folder called just ".ofx.bundle", which has no name before the suffix.
    // It also keeps the subtraction in compare from wrapping below zero.
    if (leaf.size() <= kBundleSuffix.size() ||
        leaf.compare(leaf.size() - kBundleSuffix.size(), kBundleSuffix.size(), kBundleSuffix) != 0) {
        return {};
    }
    // On Linux "/p/Grade.ofx.bundle/" gives the name "Grade" and the path
    // "/p/Grade.ofx.bundle/Contents/Linux-x86-64/Grade.ofx".
    const std::string name = leaf.substr(0, leaf.size() - kBundleSuffix.size());
    return folder + "/Contents/" + bundleArchitecture() + "/" + name + ".ofx";
}

std::unique_ptr<PluginBinary> PluginBinary::open(const std::string& bundlePath, std::string* error) {
    const std::string path = binaryPathInBundle(bundlePath);
    if (path.empty()) {
        *error = "not an OpenFX bundle (NAME.ofx.bundle): " + bundlePath;
        return nullptr;
    }
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        *error = "no plug-in binary at " + path;
        return nullptr;
    }
    // The constructor is private, so make_unique cannot reach it. From here on, each early return
    // destroys the object, which unloads a module already opened.
    std::unique_ptr<PluginBinary> binary(new PluginBinary);
    binary->path_ = path;
    binary->module_ = openModule(path, error);
    if (!binary->module_) {
        return nullptr;
    }
    // The symbols come back untyped; the casts must match the signatures the plug-in exports. The
    // pointers hold only while the module stays loaded.
    binary->getNumber_ = reinterpret_cast<int (*)()>(symbol(binary->module_, "OfxGetNumberOfPlugins"));
    binary->getPlugin_ = reinterpret_cast<OfxPlugin* (*)(int)>(symbol(binary->module_, "OfxGetPlugin"));
    if (!binary->getNumber_ || !binary->getPlugin_) {
        *error = path + " lacks OfxGetNumberOfPlugins or OfxGetPlugin";
        return nullptr;
    }
    return binary;
}

PluginBinary::~PluginBinary() {
    // Null when loading failed, in which case there is nothing to unload.
    if (module_) {
        closeModule(module_);
    }
}

} // namespace velmora::ofxhost
