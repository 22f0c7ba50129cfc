// The host the effect's tests drive it through: the product's OpenFX host with every call the plug-in
// makes recorded by field, and faults on demand: suites it lacks, properties that every property set
// refuses, image properties withheld for a clip or added to a set, compiler options that break the
// build, failed programs kept from the plug-in. Calls reach the test host that owns their handle, as in
// the product's host; handles of a plain host pass through unrecorded.
#pragma once

#include "host.h"

#include <CL/cl.h>

#include <iosfwd>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::cdltest {

using ofxhost::PropValue;

// One call the plug-in made, by field.
struct Call {
    std::string function; // "propSetInt", "clipGetImage", "fetchSuite", ...
    std::string object;   // label of the property set, effect, clip or parameter set it was made on
    std::string name;     // the property, clip, parameter, suite or message type it names
    int index = 0;        // property index; suite version; compileProgram's optional flag
    PropValue value{};    // value set; clipGetImage: the time; clipGetHandle, paramGetHandle: 1 when
                          // a property set was asked for as well

    bool operator==(const Call& other) const {
        return function == other.function && object == other.object && name == other.name &&
               index == other.index && value == other.value;
    }
    bool operator!=(const Call& other) const { return !(*this == other); }
};

// Text of a property value, for messages and comparisons of whole definitions.
std::string describeValue(const PropValue& value);
// For test failure messages.
void PrintTo(const Call& call, std::ostream* os);

struct TestHostConfig {
    std::set<std::string, std::less<>> missingSuites; // fetchSuite answers null for these names
    std::set<std::string, std::less<>>
        refusedProperties; // every property set refuses these (kOfxStatErrUnknown)
    // compileProgram hands a program that failed to build back to the plug-in (so that it can read
    // the build log) instead of releasing it.
    bool handBackFailedProgram = true;
};

// A property that the property sets of one label carry besides the host's own, as hosts that pass
// more than the standard asks do.
struct AddedProperty {
    std::string set; // the label: "render inArgs", ...
    std::string name;
    PropValue value;
};

// The product's host, observing itself: every suite call is recorded and the configured faults are
// made before (or instead of) the host's own answer.
class TestHost : public ofxhost::Host, private ofxhost::HostObserver {
public:
    explicit TestHost(TestHostConfig config = {});
    ~TestHost() override;

    TestHostConfig& config() { return config_; }
    bool refuses(std::string_view property) const { return config_.refusedProperties.count(property) != 0; }
    // Compiler options of every build; with none, the product host builds.
    std::string buildOptions;
    // {clip name, property}: the images of that clip come without that property.
    std::set<std::pair<std::string, std::string>> withheldImageProperties;
    std::vector<AddedProperty> addedProperties;

    // Everything the plug-in called, in order.
    std::vector<Call> calls;
    // The calls whose function name starts with `prefix`.
    std::vector<Call> callsTo(std::string_view prefix) const;
    std::vector<ofxhost::Message> messages;
    std::vector<std::string> fetchedSuites;
    int compileCount = 0;
    // Every program compileProgram made, with a reference of the test host's own, so that tests can
    // watch the plug-in release its share.
    std::vector<cl_program> compiledPrograms;

    // Images handed out by clipGetImage and not yet released.
    std::size_t outstandingImages() const { return images_.size(); }
    bool isOutstandingImage(const void* image) const { return images_.count(image) != 0; }

    // Records the call that `make` returns, unless recording is off (then nothing is allocated).
    template <typename F> void record(F&& make) {
        if (recordCalls) {
            calls.push_back(make());
        }
    }
    bool recordCalls = true;

private:
    void message(const ofxhost::Message& message) override;
    // The one hook over the product's suites (recording_suites.cpp).
    OfxStatus call(const ofxhost::SuiteCall& call, const ofxhost::CallBody& body) override;
    OfxStatus fetch(const ofxhost::SuiteCall& call, const ofxhost::CallBody& body);
    OfxStatus compile(const ofxhost::SuiteCall& call, const ofxhost::CallBody& body);
    OfxStatus buildWithOptions(std::string_view source, cl_program* program);

    TestHostConfig config_;
    std::set<const void*> images_;
};

} // namespace velmora::cdltest
