/*
 * Fills one shared read-only table with imported OpenCL functions by position, so the entries must
 * keep the member order of OpenClFunctions.
 */
#include "opencl_functions.h"

namespace velmora::cdl {

const OpenClFunctions& importedOpenCl() {
    static const OpenClFunctions table = {
        &clCreateKernel,        &clSetKernelArg,     &clEnqueueNDRangeKernel,
        &clReleaseKernel,       &clReleaseProgram,   &clGetCommandQueueInfo,
        &clGetProgramBuildInfo, &clGetMemObjectInfo, &clGetImageInfo,
    };
    return table;
}

} // namespace velmora::cdl
