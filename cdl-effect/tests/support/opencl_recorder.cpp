#include "opencl_recorder.h"

namespace velmora::cdltest {

std::vector<ClCall>& effectClCalls() {
    static std::vector<ClCall> calls;
    return calls;
}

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

const cdl::OpenClFunctions& real() {
    return cdl::importedOpenCl();
}

void record(ClCall call) {
    effectClCalls().push_back(std::move(call));
}

cl_int setKernelArg(cl_kernel kernel, cl_uint index, size_t size, const void* value) {
    ClCall c;
    c.function = "clSetKernelArg";
    c.object = kernel;
    c.argIndex = index;
    c.argSize = size;
    if (value) {
        c.arg.assign(static_cast<const unsigned char*>(value),
                     static_cast<const unsigned char*>(value) + size);
    }
    record(std::move(c));
    if (failingKernelArg() == static_cast<int>(index)) {
        return CL_INVALID_ARG_VALUE;
    }
    return real().setKernelArg(kernel, index, size, value);
}

cl_int enqueueNDRangeKernel(cl_command_queue queue, cl_kernel kernel, cl_uint dim, const size_t* offset,
                            const size_t* global, const size_t* local, cl_uint nEvents,
                            const cl_event* events, cl_event* event) {
    ClCall c;
    c.function = "clEnqueueNDRangeKernel";
    c.object = queue;
    c.workDim = dim;
    c.globalOffset = offset != nullptr;
    c.localSize = local != nullptr;
    if (global) {
        c.globalSize.assign(global, global + dim);
    }
    record(std::move(c));
    return real().enqueueNDRangeKernel(queue, kernel, dim, offset, global, local, nEvents, events, event);
}

cl_kernel createKernel(cl_program program, const char* name, cl_int* error) {
    ClCall c;
    c.function = std::string("clCreateKernel ") + name;
    c.object = program;
    record(std::move(c));
    return real().createKernel(program, name, error);
}

cl_int releaseKernel(cl_kernel kernel) {
    ClCall c;
    c.function = "clReleaseKernel";
    c.object = kernel;
    record(std::move(c));
    return real().releaseKernel(kernel);
}

cl_int releaseProgram(cl_program program) {
    ClCall c;
    c.function = "clReleaseProgram";
    c.object = program;
    record(std::move(c));
    return real().releaseProgram(program);
}

cl_int getCommandQueueInfo(cl_command_queue queue, cl_command_queue_info what, size_t size, void* value,
                           size_t* sizeRet) {
    ClCall c;
    c.function = what == CL_QUEUE_CONTEXT ? "clGetCommandQueueInfo CONTEXT" : "clGetCommandQueueInfo";
    c.object = queue;
    record(std::move(c));
    return real().getCommandQueueInfo(queue, what, size, value, sizeRet);
}

cl_int getProgramBuildInfo(cl_program program, cl_device_id device, cl_program_build_info what, size_t size,
                           void* value, size_t* sizeRet) {
    ClCall c;
    c.function = "clGetProgramBuildInfo";
    c.object = program;
    record(std::move(c));
    return real().getProgramBuildInfo(program, device, what, size, value, sizeRet);
}

} // namespace

const cdl::OpenClFunctions& recordingOpenCl() {
    static const cdl::OpenClFunctions table = {
        &createKernel,   &setKernelArg,        &enqueueNDRangeKernel, &releaseKernel,
        &releaseProgram, &getCommandQueueInfo, &getProgramBuildInfo,
    };
    return table;
}

} // namespace velmora::cdltest
