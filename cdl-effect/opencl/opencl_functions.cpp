#include "opencl_functions.h"

namespace velmora::cdl {

const OpenClFunctions& importedOpenCl() {
    static const OpenClFunctions table = {
        &clCreateKernel,   &clSetKernelArg,        &clEnqueueNDRangeKernel, &clReleaseKernel,
        &clReleaseProgram, &clGetCommandQueueInfo, &clGetProgramBuildInfo,
    };
    return table;
}

} // namespace velmora::cdl
