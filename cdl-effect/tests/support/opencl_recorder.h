// An OpenCL function table for the effect that records every call and forwards it to the real OpenCL
// library, and can refuse one kernel argument on demand (a real runtime accepts every argument the
// effect sets).
#pragma once

#include "opencl_functions.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace velmora::cdltest {

struct ClCall {
    std::string function;
    cl_uint argIndex = 0;           // clSetKernelArg
    std::size_t argSize = 0;        // clSetKernelArg
    std::vector<unsigned char> arg; // clSetKernelArg: the bytes passed
    cl_uint workDim = 0;            // clEnqueueNDRangeKernel
    bool globalOffset = false;      // clEnqueueNDRangeKernel: an offset was given
    bool localSize = false;         // clEnqueueNDRangeKernel: a local size was given
    std::vector<std::size_t> globalSize;
    void* object = nullptr; // the kernel, program or queue the call was about
};

// The recording table; install it with cdl::useOpenClFunctions before the instance is created.
const cdl::OpenClFunctions& recordingOpenCl();

std::vector<ClCall>& effectClCalls();
std::vector<std::string> effectClFunctions();
// When not negative, clSetKernelArg for this argument index fails with CL_INVALID_ARG_VALUE without
// reaching OpenCL.
int& failingKernelArg();
// When "clCreateKernel" or "clEnqueueNDRangeKernel", that call fails without reaching OpenCL.
std::string& refusedCall();

template <typename T> T argValue(const ClCall& call) {
    T v{};
    if (call.arg.size() == sizeof v) {
        std::memcpy(&v, call.arg.data(), sizeof v);
    }
    return v;
}

} // namespace velmora::cdltest
