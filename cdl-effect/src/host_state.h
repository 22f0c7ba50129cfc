// Process-wide host state: the host handed over by setHost and the suites fetched from it by describe.
#pragma once

#include "ofx_api.h"

namespace velmora::cdl {

struct HostState {
    OfxHost* host = nullptr;
    const OfxImageEffectSuiteV1* imageEffect = nullptr;
    const OfxPropertySuiteV1* property = nullptr;
    const OfxParameterSuiteV1* parameter = nullptr;
    const OfxMemorySuiteV1* memory = nullptr;
    const OfxMultiThreadSuiteV1* multiThread = nullptr;
    const OfxMessageSuiteV1* message = nullptr;
    // True once describe has succeeded: the later actions need every suite and an OpenCL-image host.
    bool described = false;
};

// The one copy per loaded library; written by setHost and describe only, read by every instance.
HostState& hostState();

// Fetches the six suites in version 1 into the host state, each result stored whether null or not.
// kOfxStatErrMissingHostFeature without a host or when any suite other than the message suite is missing.
OfxStatus fetchSuites(HostState& state);

} // namespace velmora::cdl
