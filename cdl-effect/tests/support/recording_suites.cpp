// The test host's hook over the product's suites: each call is recorded by field, and the configured
// faults are made around the product's own answer.
#include "test_host.h"

#include <string>

namespace velmora::cdltest {

using ofxhost::CallBody;
using ofxhost::CallValue;
using ofxhost::PropertySet;
using ofxhost::SuiteCall;

namespace {

// A string_view is copied into a string, since the record outlives the characters the plug-in
// passed.
PropValue recorded(const CallValue& value) {
    if (const auto* p = std::get_if<void*>(&value)) {
        return *p;
    } else if (const auto* s = std::get_if<std::string_view>(&value)) {
        return std::string(*s);
    } else if (const auto* d = std::get_if<double>(&value)) {
        return *d;
    } else if (const auto* i = std::get_if<int>(&value)) {
        return *i;
    }
    return {};
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

// Suite fetches and compilations have their own paths. Any other call is recorded, then possibly
// refused, then given the added properties, and only then answered by the host through body; image
// bookkeeping follows, as it depends on the host's status.
OfxStatus TestHost::call(const SuiteCall& call, const CallBody& body) {
    const std::string_view function = call.function;
    if (function == "fetchSuite") {
        return fetch(call, body);
    }
    if (function == "compileProgram") {
        return compile(call, body);
    }
    const bool release = function == "clipReleaseImage";
    record([&] {
        // A handle the host did not hand out as an image has no label that may be read.
        const std::string_view object = release && !isOutstandingImage(call.handle) ? "unknown" : call.object;
        return Call{std::string(function), std::string(object), std::string(call.name), call.index,
                    recorded(call.value)};
    });
    const bool property = startsWith(function, "prop");
    // A refused call returns without running body, so the caller's output variable keeps its
    // value. propReset is exempt and reaches the host even for a refused name.
    if (property && function != "propReset" && refuses(call.name)) {
        return kOfxStatErrUnknown;
    }
    if (property) {
        for (const AddedProperty& added : addedProperties) {
            auto& set = *PropertySet::from(static_cast<OfxPropertySetHandle>(const_cast<void*>(call.handle)));
            // Added just before the host answers, so even the first read finds the property. A set
            // that already has it is left alone, which keeps a value written earlier.
            if (added.set == call.object && !set.has(added.name)) {
                set.set(added.name, {added.value});
            }
        }
    }
    const OfxStatus status = body();
    if (function == "clipGetImage" && status == kOfxStatOK) {
        const OfxPropertySetHandle image = *static_cast<OfxPropertySetHandle*>(call.out);
        // Tracked only after success, when the handle in call.out is valid; a release that fails
        // likewise leaves the image outstanding.
        images_.insert(image);
        for (const auto& [clip, withheld] : withheldImageProperties) {
            if (clip == call.object) {
                PropertySet::from(image)->erase(withheld);
            }
        }
    } else if (release && status == kOfxStatOK) {
        images_.erase(call.handle);
    }
    return status;
}

// The name goes into fetchedSuites even when the suite is missing or recording is off.
OfxStatus TestHost::fetch(const SuiteCall& call, const CallBody& body) {
    record([&] { return Call{"fetchSuite", {}, std::string(call.name), call.index, {}}; });
    fetchedSuites.emplace_back(call.name);
    return config_.missingSuites.count(call.name) ? kOfxStatErrMissingHostFeature : body();
}

OfxStatus TestHost::compile(const SuiteCall& call, const CallBody& body) {
    record([&] { return Call{"compileProgram", {}, {}, call.index, {}}; });
    ++compileCount;
    auto* out = static_cast<cl_program*>(call.out);
    // Remembered to tell a newly made program from an output the build left untouched, and to
    // restore the output if the program is withheld.
    const cl_program before = out ? *out : nullptr;
    const OfxStatus status =
        buildOptions.empty() ? body() : buildWithOptions(std::get<std::string_view>(call.value), out);
    if (out && *out && *out != before) {
        // A new program has one reference, and this adds the test host's own, which the destructor
        // releases. If a failed program is withheld, the plug-in's reference is dropped below,
        // taking the count from 2 to 1, so compiledPrograms still holds a live program.
        clRetainProgram(*out);
        compiledPrograms.push_back(*out);
        if (status != kOfxStatOK && !config_.handBackFailedProgram) {
            clReleaseProgram(*out);
            *out = before;
        }
    }
    return status;
}

// As the product host builds, with the test's compiler options.
OfxStatus TestHost::buildWithOptions(std::string_view source, cl_program* program) {
    if (!renderContext() || !program) {
        return kOfxStatFailed;
    }
    // The view need not end in a null character, but clCreateProgramWithSource expects one when
    // given no lengths, hence the copy.
    const std::string text(source);
    const char* lines = text.c_str();
    cl_int error = CL_SUCCESS;
    const cl_program p = clCreateProgramWithSource(renderContext(), 1, &lines, nullptr, &error);
    if (!p) {
        return kOfxStatFailed;
    }
    const cl_device_id device = renderDevice();
    // The program is handed out even when the build fails; compile then decides whether the
    // plug-in gets it.
    const cl_int built = clBuildProgram(p, 1, &device, buildOptions.c_str(), nullptr, nullptr);
    *program = p;
    return built == CL_SUCCESS ? kOfxStatOK : kOfxStatFailed;
}

} // namespace velmora::cdltest
