// The effect's plug-in record and action dispatch, and the OpenCL functions its renders call.
#pragma once

#include "ofx_api.h"
#include "opencl_functions.h"

namespace velmora::cdl {

// The one plug-in record of this library.
const OfxPlugin& plugin();

// Instances created from now on call OpenCL through `functions`; the imported functions by default.
void useOpenClFunctions(const OpenClFunctions& functions);

} // namespace velmora::cdl
