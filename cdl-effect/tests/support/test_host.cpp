/*
 * Registers the test host as its own observer, so suite calls and messages come back to it, and
 * turns what was recorded into text and filtered lists for the tests.
 */
#include "test_host.h"

#include <ostream>
#include <sstream>

namespace velmora::cdltest {

// Pointers print only as ptr or null, since addresses change between runs. Strings are quoted, so
// "1" differs from the number 1.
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

TestHost::TestHost(TestHostConfig config) : config_(std::move(config)) {
    setObserver(this);
}

// Gives back the reference compile took on each program.
TestHost::~TestHost() {
    for (cl_program p : compiledPrograms) {
        clReleaseProgram(p);
    }
}

// Returns copies, which stay valid when calls is cleared.
std::vector<Call> TestHost::callsTo(std::string_view prefix) const {
    std::vector<Call> out;
    for (const Call& c : calls) {
        if (std::string_view(c.function).substr(0, prefix.size()) == prefix) {
            out.push_back(c);
        }
    }
    return out;
}

void TestHost::message(const ofxhost::Message& message) {
    messages.push_back(message);
}

} // namespace velmora::cdltest
