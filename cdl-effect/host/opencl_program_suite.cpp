// The OpenCL program suite. Its one call names no handle: the program is built by the host whose
// render is running, for the context of that render's queue.
#include "suites.h"

namespace velmora::ofxhost::suites {

namespace {

const OfxOpenCLProgramSuiteV1 kSuite = {
    [](const char* source, int optional, void* program) -> OfxStatus {
        Host* host = Host::inAction();
        if (!host) {
            return kOfxStatFailed;
        }
        SuiteCall call;
        call.function = "compileProgram";
        call.index = optional;
        call.value = std::string_view(source ? source : "");
        call.out = program;
        const OfxStatus status = host->suiteCall(call, [&] { return host->compileProgram(source, program); });
        if (ActionLog* log = host->actionLog(); log && status == kOfxStatOK) {
            ++log->programsBuilt;
        }
        return status;
    },
};

} // namespace

const OfxOpenCLProgramSuiteV1& openclProgram() {
    return kSuite;
}

} // namespace velmora::ofxhost::suites
