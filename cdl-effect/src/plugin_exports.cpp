// The library's two exports, by which a host finds the plug-in record.
#include "plugin.h"

#if defined(_WIN32)
#define VELMORA_OFX_EXPORT extern "C" __declspec(dllexport)
#else
#define VELMORA_OFX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

VELMORA_OFX_EXPORT int OfxGetNumberOfPlugins(void) {
    return 1;
}

VELMORA_OFX_EXPORT OfxPlugin* OfxGetPlugin(int nth) {
    return nth == 0 ? const_cast<OfxPlugin*>(&velmora::cdl::plugin()) : nullptr;
}
