// The suites a test host hands out in place of the product host's: the same behaviour, with every call
// recorded by field and refused properties refused. The multi-thread and message suites are the
// product's own; messages reach the test host as its host's observer.
#pragma once

#include "ofx_api.h"

namespace velmora::cdltest::recording {

const OfxPropertySuiteV1& property();
const OfxImageEffectSuiteV1& imageEffect();
const OfxParameterSuiteV1& parameter();
const OfxMemorySuiteV1& memory();
const OfxOpenCLProgramSuiteV1& openclProgram();

} // namespace velmora::cdltest::recording
