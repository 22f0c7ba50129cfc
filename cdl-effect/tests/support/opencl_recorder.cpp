/*
 * Stands between the effect and OpenCL: each wrapper appends a ClCall to one shared list, then
 * refuses the call or forwards it with its arguments unchanged. The list and the two fault
 * settings are function-local statics, so they carry over from one test to the next; nothing here
 * resets or locks them. Recording comes before refusal, so a refused call still shows in the list.
 */
#include "opencl_recorder.h"

namespace velmora::cdltest {

std::vector<ClCall>& effectClCalls() {
    static std::vector<ClCall> calls;
    return calls;
}

// The starting value of -1 matches no ordinary argument index, so no argument is refused until a
// test sets one.
int& failingKernelArg() {
    static int index = -1;
    return index;
}

std::string& refusedCall() {
    static std::string name;
    return name;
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

// A call recorded by its function and the object it was about.
void record(std::string function, void* object) {
    ClCall c;
    c.function = std::move(function);
    c.object = object;
    effectClCalls().push_back(std::move(c));
}

// The argument's bytes are copied because the caller's variable may be gone when a test reads the
// record. With a null value argSize keeps the size passed but arg stays empty, so argValue gives
// T{}.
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

// Of the offset and local size only their presence is kept; the global size is copied, one entry
// per dimension. The object is the queue, not the kernel.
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
    if (refusedCall() == "clEnqueueNDRangeKernel") {
        return CL_OUT_OF_RESOURCES;
    }
    return real().enqueueNDRangeKernel(queue, kernel, dim, offset, global, local, nEvents, events, event);
}

// The record has the kernel name after a space, while the refusal is keyed on the bare function
// name, so it hits every kernel.
cl_kernel createKernel(cl_program program, const char* name, cl_int* error) {
    record(std::string("clCreateKernel ") + name, program);
    if (refusedCall() == "clCreateKernel") {
        if (error) {
            *error = CL_OUT_OF_HOST_MEMORY;
        }
        return nullptr;
    }
    return real().createKernel(program, name, error);
}

// The handle is kept as a plain pointer value without a reference, so after the release it serves
// for comparison only.
cl_int releaseKernel(cl_kernel kernel) {
    record("clReleaseKernel", kernel);
    return real().releaseKernel(kernel);
}

cl_int releaseProgram(cl_program program) {
    record("clReleaseProgram", program);
    return real().releaseProgram(program);
}

cl_int getCommandQueueInfo(cl_command_queue queue, cl_command_queue_info what, size_t size, void* value,
                           size_t* sizeRet) {
    // The context query gets a name of its own so that it can be told from other queue queries.
    record(what == CL_QUEUE_CONTEXT ? "clGetCommandQueueInfo CONTEXT" : "clGetCommandQueueInfo", queue);
    return real().getCommandQueueInfo(queue, what, size, value, sizeRet);
}

cl_int getProgramBuildInfo(cl_program program, cl_device_id device, cl_program_build_info what, size_t size,
                           void* value, size_t* sizeRet) {
    record("clGetProgramBuildInfo", program);
    return real().getProgramBuildInfo(program, device, what, size, value, sizeRet);
}

cl_int getMemObjectInfo(cl_mem mem, cl_mem_info what, size_t size, void* value, size_t* sizeRet) {
    record("clGetMemObjectInfo", mem);
    return real().getMemObjectInfo(mem, what, size, value, sizeRet);
}

cl_int getImageInfo(cl_mem image, cl_image_info what, size_t size, void* value, size_t* sizeRet) {
    record("clGetImageInfo", image);
    return real().getImageInfo(image, what, size, value, sizeRet);
}

} // namespace

const cdl::OpenClFunctions& recordingOpenCl() {
    // Filled by position, so the entries must stay in the member order of OpenClFunctions.
    static const cdl::OpenClFunctions table = {
        &createKernel,        &setKernelArg,        &enqueueNDRangeKernel, &releaseKernel, &releaseProgram,
        &getCommandQueueInfo, &getProgramBuildInfo, &getMemObjectInfo,     &getImageInfo,
    };
    return table;
}

} // namespace velmora::cdltest
