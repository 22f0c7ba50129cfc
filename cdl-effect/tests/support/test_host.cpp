#include "test_host.h"

#include "recording_suites.h"

#include <ostream>
#include <sstream>

namespace velmora::cdltest {

std::string describeValue(const PropValue& value) {
    std::ostringstream out;
    if (const auto* p = std::get_if<void*>(&value)) {
        out << (*p ? "ptr" : "null");
    } else if (const auto* s = std::get_if<std::string>(&value)) {
        out << '"' << *s << '"';
    } else if (const auto* d = std::get_if<double>(&value)) {
        out << *d;
    } else {
        out << std::get<int>(value);
    }
    return out.str();
}

void PrintTo(const Call& call, std::ostream* os) {
    *os << call.function << "(" << call.object << ", " << call.name << ", " << call.index << ", "
        << describeValue(call.value) << ")";
}

namespace {

std::string text(const char* s) {
    return s ? s : "";
}

} // namespace

TestHost::TestHost(TestHostConfig config) : config_(std::move(config)) {
    setObserver(this);
}

TestHost::~TestHost() {
    for (cl_program p : compiledPrograms) {
        clReleaseProgram(p);
    }
}

std::vector<Call> TestHost::callsTo(std::string_view prefix) const {
    std::vector<Call> out;
    for (const Call& c : calls) {
        if (std::string_view(c.function).substr(0, prefix.size()) == prefix) {
            out.push_back(c);
        }
    }
    return out;
}

const void* TestHost::fetchSuite(const char* name, int version) {
    record([&] { return Call{"fetchSuite", {}, text(name), version, {}}; });
    fetchedSuites.push_back(text(name));
    if (!name || version != 1 || config_.missingSuites.count(name)) {
        return nullptr;
    }
    const std::pair<std::string_view, const void*> recorded[] = {
        {kOfxPropertySuite, &recording::property()},
        {kOfxImageEffectSuite, &recording::imageEffect()},
        {kOfxParameterSuite, &recording::parameter()},
        {kOfxMemorySuite, &recording::memory()},
        {kOfxOpenCLProgramSuite, &recording::openclProgram()},
    };
    for (const auto& [suiteName, suite] : recorded) {
        if (suiteName == name) {
            return suite;
        }
    }
    // The multi-thread and message suites as the product offers them: messages reach message().
    return Host::fetchSuite(name, version);
}

OfxStatus TestHost::compile(const char* source, int optional, void* program) {
    record([&] { return Call{"compileProgram", {}, {}, optional, {}}; });
    ++compileCount;
    auto* out = static_cast<cl_program*>(program);
    const cl_program before = out ? *out : nullptr;
    const OfxStatus status = compileProgram(source, program, buildOptions.c_str());
    if (out && *out && *out != before) {
        clRetainProgram(*out);
        compiledPrograms.push_back(*out);
        if (status != kOfxStatOK && !config_.handBackFailedProgram) {
            clReleaseProgram(*out);
            *out = before;
        }
    }
    return status;
}

void TestHost::message(const ofxhost::Message& message) {
    record([&] { return Call{"message", {}, message.type, 0, {}}; });
    messages.push_back(message);
}

} // namespace velmora::cdltest
