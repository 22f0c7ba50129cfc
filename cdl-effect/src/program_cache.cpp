/*
 * Builds an instance's OpenCL program through the host's program suite and keeps it, with its
 * kernel, for as long as renders stay on the same context. ensureProgram decides whether the
 * cached pair still fits and calls build when it does not. The record carries the state between
 * renders, and it is filled in completely only once both program and kernel exist.
 */
#include "program_cache.h"

#include "program_source.h"

#include <string>
#include <vector>

namespace velmora::cdl {

namespace {

std::string buildLog(const OpenClFunctions& cl, cl_program program, cl_command_queue queue) {
    cl_device_id device = nullptr;
    if (cl.getCommandQueueInfo(queue, CL_QUEUE_DEVICE, sizeof device, &device, nullptr) != CL_SUCCESS) {
        return {};
    }
    std::size_t size = 0;
    // The first call asks only for the log's size, the second fills a buffer of that size.
    if (cl.getProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) != CL_SUCCESS ||
        size == 0) {
        return {};
    }
    std::vector<char> log(size);
    if (cl.getProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr) !=
        CL_SUCCESS) {
        return {};
    }
    // OpenCL ends the log with a null character, so the string stops there instead of including
    // it.
    return std::string(log.data());
}

void build(const HostState& state, OfxImageEffectHandle instance, CdlInstance& record, cl_context context,
           cl_command_queue queue) {
    const OpenClFunctions& cl = *record.openCl;
    // Released before anything can fail, so no early return leaves a program from another context
    // in the cache.
    record.releaseProgram();
    const std::string source = buildProgramSource();
    const auto* suite = static_cast<const OfxOpenCLProgramSuiteV1*>(
        state.host->fetchSuite(state.host->host, kOfxOpenCLProgramSuite, 1));
    if (!suite || !suite->compileProgram) {
        reportFailure(state, instance, record, context,
                      "ASC-CDL: the host offers no OpenCL program suite; nothing is rendered.");
        return;
    }
    cl_program program = nullptr;
    const OfxStatus status = suite->compileProgram(source.c_str(), 0, &program);
    if (status != kOfxStatOK) {
        std::string text = "ASC-CDL: the host could not compile the OpenCL program (status " +
                           std::to_string(status) + "); nothing is rendered.";
        // A failed compile may still hand over a program; its log must be read before the
        // reference is released.
        if (program) {
            const std::string log = buildLog(cl, program, queue);
            if (!log.empty()) {
                text += "\nBuild log:\n" + log;
            }
            cl.releaseProgram(program);
        }
        reportFailure(state, instance, record, context, text);
        return;
    }
    // Stored before the kernel is created, so that releaseProgram can also clean up when that
    // fails.
    record.program = program;
    cl_int error = CL_SUCCESS;
    record.kernel = cl.createKernel(program, kKernelName, &error);
    if (!record.kernel) {
        record.releaseProgram();
        reportFailure(state, instance, record, context,
                      "ASC-CDL: the compiled program has no usable kernel ASCCDL (OpenCL error " +
                          std::to_string(error) + "); nothing is rendered.");
        return;
    }
    record.programContext = context;
    record.failureReported = false;
}

} // namespace

bool ensureProgram(const HostState& state, OfxImageEffectHandle instance, CdlInstance& record,
                   cl_context context, cl_command_queue queue) {
    // A failed build leaves no program behind, so the first test makes the next render try again
    // even on an unchanged context.
    if (!record.program || context != record.programContext) {
        build(state, instance, record, context, queue);
    }
    return record.kernel != nullptr;
}

} // namespace velmora::cdl
