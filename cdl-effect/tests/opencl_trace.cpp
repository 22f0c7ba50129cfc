/*
 * Stands between the effect and the OpenCL library by defining OpenCL functions under their own
 * names. Each wrapper fills a ClCall, takes its own return address and passes both to record,
 * which keeps the entry only if that address lies in the effect's binary. It then calls the next
 * definition of the same function, looked up once, and returns its result. The call list and the
 * index of the argument to fail are process-wide, so a test has to reset them itself.
 */
#include "opencl_trace.h"

#include <dlfcn.h>

namespace velmora::cdltest {

std::vector<ClCall>& effectClCalls() {
    static std::vector<ClCall> calls;
    return calls;
}

// Starts at -1, which no argument index equals, so nothing fails until a test sets it.
int& failingKernelArg() {
    static int index = -1;
    return index;
}

std::vector<std::string> effectClFunctions() {
    std::vector<std::string> names;
    for (const ClCall& c : effectClCalls()) {
        names.push_back(c.function);
    }
    return names;
}

namespace {

bool fromEffect(void* returnAddress) {
    // dladdr finds the loaded module that contains the address. The file name it reports decides,
    // so renaming the effect's binary without changing this text would leave the record empty.
    Dl_info info{};
    return dladdr(returnAddress, &info) != 0 && info.dli_fname &&
           std::string(info.dli_fname).find("velmora.ASC-CDL.ofx") != std::string::npos;
}

template <typename F> F real(const char* name) {
    // RTLD_NEXT searches the modules after this one. An ordinary lookup could find the wrapper
    // itself, which would then call itself without end.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void record(void* returnAddress, ClCall call) {
    if (fromEffect(returnAddress)) {
        effectClCalls().push_back(std::move(call));
    }
}

} // namespace
} // namespace velmora::cdltest

using velmora::cdltest::ClCall;
using velmora::cdltest::fromEffect;
using velmora::cdltest::real;
using velmora::cdltest::record;

// extern "C" and default visibility let the dynamic linker bind the effect's imports to these by
// their plain names. Without noinline the return address could be that of a caller further out.
#define TRACED extern "C" __attribute__((visibility("default"), noinline))

TRACED cl_int clSetKernelArg(cl_kernel kernel, cl_uint index, size_t size, const void* value) {
    ClCall c;
    c.function = "clSetKernelArg";
    c.object = kernel;
    c.argIndex = index;
    c.argSize = size;
    // OpenCL allows a null value, for example for local memory. The size is still recorded then
    // and the bytes stay empty.
    if (value) {
        c.arg.assign(static_cast<const unsigned char*>(value),
                     static_cast<const unsigned char*>(value) + size);
    }
    // Has to be read in the wrapper itself: inside record it would give an address in this
    // executable, and no call would count as the effect's.
    void* caller = __builtin_return_address(0);
    record(caller, std::move(c));
    // Checked after recording, so the refused call is in the list too. Calls from elsewhere still
    // go through to OpenCL.
    if (velmora::cdltest::failingKernelArg() == static_cast<int>(index) && fromEffect(caller)) {
        return CL_INVALID_ARG_VALUE;
    }
    static auto f = real<decltype(&clSetKernelArg)>("clSetKernelArg");
    return f(kernel, index, size, value);
}

TRACED cl_int clEnqueueNDRangeKernel(cl_command_queue queue, cl_kernel kernel, cl_uint dim,
                                     const size_t* offset, const size_t* global, const size_t* local,
                                     cl_uint nEvents, const cl_event* events, cl_event* event) {
    ClCall c;
    c.function = "clEnqueueNDRangeKernel";
    c.object = queue;
    c.workDim = dim;
    c.globalOffset = offset != nullptr;
    c.localSize = local != nullptr;
    if (global) {
        c.globalSize.assign(global, global + dim);
    }
    record(__builtin_return_address(0), std::move(c));
    static auto f = real<decltype(&clEnqueueNDRangeKernel)>("clEnqueueNDRangeKernel");
    return f(queue, kernel, dim, offset, global, local, nEvents, events, event);
}

TRACED cl_kernel clCreateKernel(cl_program program, const char* name, cl_int* error) {
    ClCall c;
    // The kernel's name becomes part of the entry, so tests look for "clCreateKernel ASCCDL" as a
    // whole.
    c.function = std::string("clCreateKernel ") + name;
    c.object = program;
    record(__builtin_return_address(0), std::move(c));
    static auto f = real<decltype(&clCreateKernel)>("clCreateKernel");
    return f(program, name, error);
}

TRACED cl_int clReleaseKernel(cl_kernel kernel) {
    ClCall c;
    c.function = "clReleaseKernel";
    c.object = kernel;
    record(__builtin_return_address(0), std::move(c));
    static auto f = real<decltype(&clReleaseKernel)>("clReleaseKernel");
    return f(kernel);
}

TRACED cl_int clReleaseProgram(cl_program program) {
    ClCall c;
    c.function = "clReleaseProgram";
    c.object = program;
    record(__builtin_return_address(0), std::move(c));
    static auto f = real<decltype(&clReleaseProgram)>("clReleaseProgram");
    return f(program);
}

TRACED cl_int clGetCommandQueueInfo(cl_command_queue queue, cl_command_queue_info what, size_t size,
                                    void* value, size_t* sizeRet) {
    ClCall c;
    // Only the question for the queue's context gets a name of its own, so a test can tell that
    // the effect derived its context from the queue.
    c.function = what == CL_QUEUE_CONTEXT ? "clGetCommandQueueInfo CONTEXT" : "clGetCommandQueueInfo";
    c.object = queue;
    record(__builtin_return_address(0), std::move(c));
    static auto f = real<decltype(&clGetCommandQueueInfo)>("clGetCommandQueueInfo");
    return f(queue, what, size, value, sizeRet);
}

TRACED cl_int clGetProgramBuildInfo(cl_program program, cl_device_id device, cl_program_build_info what,
                                    size_t size, void* value, size_t* sizeRet) {
    ClCall c;
    c.function = "clGetProgramBuildInfo";
    c.object = program;
    record(__builtin_return_address(0), std::move(c));
    static auto f = real<decltype(&clGetProgramBuildInfo)>("clGetProgramBuildInfo");
    return f(program, device, what, size, value, sizeRet);
}
