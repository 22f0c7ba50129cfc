// The OpenCL functions the effect calls, reached through one table. The shipped table points at the
// imported functions, so the plug-in binary imports exactly these; tests put a table of their own in
// its place to watch or refuse calls.
#pragma once

#include <CL/cl.h>

namespace velmora::cdl {

struct OpenClFunctions {
    decltype(&clCreateKernel) createKernel;
    decltype(&clSetKernelArg) setKernelArg;
    decltype(&clEnqueueNDRangeKernel) enqueueNDRangeKernel;
    decltype(&clReleaseKernel) releaseKernel;
    decltype(&clReleaseProgram) releaseProgram;
    decltype(&clGetCommandQueueInfo) getCommandQueueInfo;
    decltype(&clGetProgramBuildInfo) getProgramBuildInfo;
    decltype(&clGetMemObjectInfo) getMemObjectInfo;
    decltype(&clGetImageInfo) getImageInfo;
};

// The table of the functions imported from the OpenCL library.
const OpenClFunctions& importedOpenCl();

} // namespace velmora::cdl
