// The suites the host hands out, one file each. Every function finds its host through the handle it is
// given; those that get no handle use the host whose action is running on this thread.
#pragma once

#include "host.h"

namespace velmora::ofxhost::suites {

const OfxPropertySuiteV1& property();
const OfxImageEffectSuiteV1& imageEffect();
const OfxParameterSuiteV1& parameter();
const OfxMemorySuiteV1& memory();
const OfxMultiThreadSuiteV1& multiThread();
const OfxMessageSuiteV1& message();
const OfxOpenCLProgramSuiteV1& openclProgram();

// The host of an effect handle (descriptor or instance), or the host in action when it is null.
Host* hostOfEffect(const void* effect);

// A call of a function the host does not offer, on `host` (none when null): kOfxStatErrUnsupported.
OfxStatus unsupported(Host* host, const char* function, const void* handle = nullptr);

} // namespace velmora::ofxhost::suites
