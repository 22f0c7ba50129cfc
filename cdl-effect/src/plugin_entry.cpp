// The OpenFX entry: the two exported functions, the plug-in record and the action dispatch.
#include "describe.h"
#include "host_state.h"
#include "instance.h"

#include <cstring>
#include <new>

#if defined(_WIN32)
#define VELMORA_OFX_EXPORT extern "C" __declspec(dllexport)
#else
// Default visibility keeps the symbol exported even in a hidden-visibility build, and extern "C"
// keeps its name unmangled for the host's lookup.
#define VELMORA_OFX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace velmora::cdl {
namespace {

void setHost(OfxHost* host) {
    hostState().host = host;
}

OfxStatus dispatch(const char* action, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
    HostState& state = hostState();
    // Actions are matched by their text, since the host's string need not share an address with
    // the constant.
    if (std::strcmp(action, kOfxActionDescribe) == 0) {
        return describe(state, effect);
    }
    if (std::strcmp(action, kOfxImageEffectActionDescribeInContext) == 0) {
        return describeInContext(state, effect);
    }
    // Nothing is set up or torn down here, so both actions are simply accepted.
    if (std::strcmp(action, kOfxActionLoad) == 0 || std::strcmp(action, kOfxActionUnload) == 0) {
        return kOfxStatOK;
    }
    if (std::strcmp(action, kOfxActionCreateInstance) == 0) {
        return createInstance(state, effect);
    }
    if (std::strcmp(action, kOfxActionDestroyInstance) == 0) {
        return destroyInstance(state, effect);
    }
    if (std::strcmp(action, kOfxImageEffectActionRender) == 0) {
        return render(state, effect, inArgs);
    }
    // Leaves an action not handled above to the host's default behaviour.
    return kOfxStatReplyDefault;
}

OfxStatus mainEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                    OfxPropertySetHandle /*outArgs*/) {
    if (!action) {
        return kOfxStatReplyDefault;
    }
    // No exception may cross into the host.
    try {
        return dispatch(action, static_cast<OfxImageEffectHandle>(const_cast<void*>(handle)), inArgs);
    } catch (const std::bad_alloc&) {
        return kOfxStatErrMemory;
    } catch (...) {
        return kOfxStatErrUnknown;
    }
}

const OfxPlugin kPlugin = {
    kOfxImageEffectPluginApi, 1, "com.tarnhollow:ASC-CDL", 1, 0, &setHost, &mainEntry,
};

} // namespace
} // namespace velmora::cdl

// Must agree with OfxGetPlugin: a count of 1 leaves 0 as the sole valid index.
VELMORA_OFX_EXPORT int OfxGetNumberOfPlugins(void) {
    return 1;
}

// Index 0 yields the record; another index, such as 1, yields null. The cast only fits the API's
// non-const return type: the record is const and must not be written through it.
VELMORA_OFX_EXPORT OfxPlugin* OfxGetPlugin(int nth) {
    return nth == 0 ? const_cast<OfxPlugin*>(&velmora::cdl::kPlugin) : nullptr;
}
