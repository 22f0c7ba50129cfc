// The OpenCL program suite. Its one call names no handle: the program is built by the host whose
// render is running, for the context of that render's queue.
#include "suites.h"

namespace velmora::ofxhost::suites {

namespace {

const OfxOpenCLProgramSuiteV1 kSuite = {
    [](const char* source, int, void* program) -> OfxStatus {
        Host* host = Host::inAction();
        return host ? host->compileProgram(source, program) : kOfxStatFailed;
    },
};

} // namespace

const OfxOpenCLProgramSuiteV1& openclProgram() {
    return kSuite;
}

} // namespace velmora::ofxhost::suites
