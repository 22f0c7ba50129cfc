/*
 * Routes the actions a host sends to the functions that carry them out, and turns exceptions into
 * status codes at that boundary. The host takes the record from plugin(), hands its OfxHost to
 * setHost and then calls mainEntry, which leaves the choice to dispatch. The host pointer in
 * hostState() and the OpenCL function table outlast a single call and are shared by later actions.
 */
#include "plugin.h"

#include "describe.h"
#include "host_state.h"
#include "instance.h"
#include "render.h"

#include <cstring>
#include <new>

namespace velmora::cdl {
namespace {

// Holds an address, not a copy, so a table given to useOpenClFunctions must outlive its use here.
const OpenClFunctions* g_openCl = &importedOpenCl();

void setHost(OfxHost* host) {
    hostState().host = host;
}

OfxStatus dispatch(const char* action, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
    HostState& state = hostState();
    if (std::strcmp(action, kOfxActionDescribe) == 0) {
        return describe(state, effect);
    }
    if (std::strcmp(action, kOfxImageEffectActionDescribeInContext) == 0) {
        return describeInContext(state, effect);
    }
    if (std::strcmp(action, kOfxActionLoad) == 0 || std::strcmp(action, kOfxActionUnload) == 0) {
        return kOfxStatOK;
    }
    if (std::strcmp(action, kOfxActionCreateInstance) == 0) {
        return createInstance(state, *g_openCl, effect);
    }
    if (std::strcmp(action, kOfxActionDestroyInstance) == 0) {
        return destroyInstance(state, effect);
    }
    if (std::strcmp(action, kOfxImageEffectActionRender) == 0) {
        // The table passed here serves render's own query of the queue's context; program building
        // and argument binding go through record.openCl.
        return render(state, *g_openCl, effect, inArgs);
    }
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

const OfxPlugin& plugin() {
    return kPlugin;
}

void useOpenClFunctions(const OpenClFunctions& functions) {
    g_openCl = &functions;
}

} // namespace velmora::cdl
