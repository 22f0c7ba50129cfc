/*
 * Keeps the single host record and fills its suite pointers by asking the host for each suite by
 * name. With a host present, each fetch overwrites all six pointers, nulls included.
 */
#include "host_state.h"

namespace velmora::cdl {

HostState& hostState() {
    static HostState state;
    return state;
}

namespace {
// The cast is unchecked: Suite must be the struct that belongs to this name in version 1.
template <typename Suite> const Suite* fetch(const OfxHost& host, const char* name) {
    return static_cast<const Suite*>(host.fetchSuite(host.host, name, 1));
}
} // namespace

OfxStatus fetchSuites(HostState& state) {
    if (!state.host || !state.host->fetchSuite) {
        return kOfxStatErrMissingHostFeature;
    }
    const OfxHost& host = *state.host;
    state.imageEffect = fetch<OfxImageEffectSuiteV1>(host, kOfxImageEffectSuite);
    state.property = fetch<OfxPropertySuiteV1>(host, kOfxPropertySuite);
    state.parameter = fetch<OfxParameterSuiteV1>(host, kOfxParameterSuite);
    state.memory = fetch<OfxMemorySuiteV1>(host, kOfxMemorySuite);
    state.multiThread = fetch<OfxMultiThreadSuiteV1>(host, kOfxMultiThreadSuite);
    state.message = fetch<OfxMessageSuiteV1>(host, kOfxMessageSuite);
    // The message suite is left out because reportFailure tests it before use.
    if (!state.imageEffect || !state.property || !state.parameter || !state.memory || !state.multiThread) {
        return kOfxStatErrMissingHostFeature;
    }
    return kOfxStatOK;
}

} // namespace velmora::cdl
