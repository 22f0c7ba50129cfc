// A record of the OpenCL calls that the effect's own binary makes. The test executable defines the
// OpenCL functions the effect imports and exports them, so the effect's references bind to these; each
// forwards to the real OpenCL library and, when the call comes from the effect, records it.
#pragma once

#include <CL/cl.h>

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

std::vector<ClCall>& effectClCalls();
std::vector<std::string> effectClFunctions();
// When not negative, the effect's clSetKernelArg for this argument index fails with CL_INVALID_ARG_VALUE
// without reaching OpenCL (a real runtime here accepts every argument the effect sets).
int& failingKernelArg();

template <typename T> T argValue(const ClCall& call) {
    T v{};
    if (call.arg.size() == sizeof v) {
        std::memcpy(&v, call.arg.data(), sizeof v);
    }
    return v;
}

} // namespace velmora::cdltest
