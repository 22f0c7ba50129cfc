// A small OpenFX image-effect host: typed, indexed property sets, effects with clips and animated
// parameters, the suites an image effect fetches (one file each, including the OpenCL program suite on
// a real OpenCL context), and a record of every call the plug-in makes. It can be told to lack any
// suite or property. Every call reaches the host that owns the handle it is given; calls that carry no
// handle reach the host whose action is running on the calling thread.
#pragma once

#include "ofx_api.h"

#include <CL/cl.h>

#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::ofxhost {

class Host;

using PropValue = std::variant<void*, std::string, double, int>;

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

class PropertySet {
public:
    PropertySet(Host& host, std::string label) : host_(&host), label_(std::move(label)) {}

    Host& host() const { return *host_; }
    const std::string& label() const { return label_; }
    OfxPropertySetHandle handle() { return reinterpret_cast<OfxPropertySetHandle>(this); }
    static PropertySet* from(OfxPropertySetHandle h) { return reinterpret_cast<PropertySet*>(h); }

    // Host-side access (not recorded, refusals do not apply).
    void set(const std::string& name, std::vector<PropValue> values) { props_[name] = std::move(values); }
    void setPointer(const std::string& name, void* v) { set(name, {v}); }
    void setString(const std::string& name, const std::string& v) { set(name, {v}); }
    void setDouble(const std::string& name, double v) { set(name, {v}); }
    void setInt(const std::string& name, int v) { set(name, {v}); }
    void erase(const std::string& name) { props_.erase(name); }
    bool has(const std::string& name) const { return props_.count(name) != 0; }
    int dimension(const std::string& name) const;
    // Values for tests; a missing property or index yields the type's default.
    void* pointer(const std::string& name, int index = 0) const;
    std::string string(const std::string& name, int index = 0) const;
    double dbl(const std::string& name, int index = 0) const;
    int integer(const std::string& name, int index = 0) const;
    std::vector<std::string> strings(const std::string& name) const;
    const std::map<std::string, std::vector<PropValue>, std::less<>>& all() const { return props_; }

    // The plug-in's access through the property suite.
    template <typename T> OfxStatus suiteSet(const char* name, int index, T value);
    template <typename T> OfxStatus suiteGet(const char* name, int index, T* value);
    // The stored text itself, valid until the property changes; null when absent or not a string.
    char* stringData(const std::string& name, int index);

private:
    Host* host_;
    std::string label_;
    std::map<std::string, std::vector<PropValue>, std::less<>> props_;
};

class Param {
public:
    Param(Host& host, std::string paramType, std::string paramName)
        : type(std::move(paramType)), name(std::move(paramName)), props(host, "param " + name) {}
    OfxParamHandle handle() { return reinterpret_cast<OfxParamHandle>(this); }
    static Param* from(OfxParamHandle h) { return reinterpret_cast<Param*>(h); }

    // Linear between keys, constant before the first and after the last; the default without keys.
    double valueAt(OfxTime time) const;

    std::string type;
    std::string name;
    PropertySet props;
    std::map<OfxTime, double> keys;
};

class ParamSet {
public:
    ParamSet(Host& host, const std::string& owner) : props(host, owner + " params") {}
    OfxParamSetHandle handle() { return reinterpret_cast<OfxParamSetHandle>(this); }
    static ParamSet* from(OfxParamSetHandle h) { return reinterpret_cast<ParamSet*>(h); }
    Param* find(const std::string& name);

    PropertySet props;
    std::vector<std::unique_ptr<Param>> params; // in definition order
};

// What a clip hands out for a render: an OpenCL image and its pixel layout. A null image makes
// clipGetImage fail, as at a time outside the clip.
struct ClipImage {
    cl_mem image = nullptr;
    OfxRectI bounds{0, 0, 0, 0};
    std::string pixelDepth = kOfxBitDepthFloat;
    bool withOpenCLImage = true; // false: the image's property set lacks "OfxImageEffectPropOpenCLImage"
};

class Clip {
public:
    Clip(Host& host, std::string clipName) : name(std::move(clipName)), props(host, "clip " + name) {}
    OfxImageClipHandle handle() { return reinterpret_cast<OfxImageClipHandle>(this); }
    static Clip* from(OfxImageClipHandle h) { return reinterpret_cast<Clip*>(h); }

    std::string name;
    PropertySet props;
    ClipImage image;
};

// An effect descriptor or instance.
class Effect {
public:
    Effect(Host& host, const std::string& label) : props(host, label), params(host, label), label_(label) {}
    OfxImageEffectHandle handle() { return reinterpret_cast<OfxImageEffectHandle>(this); }
    static Effect* from(OfxImageEffectHandle h) { return reinterpret_cast<Effect*>(h); }
    Clip* clip(const std::string& name);
    Clip& addClip(Host& host, const std::string& name);
    const std::vector<std::unique_ptr<Clip>>& clips() const { return clips_; }
    // A copy of the descriptor's clips and parameters, as a host makes when it instantiates an effect.
    static std::unique_ptr<Effect> instantiate(Host& host, const Effect& descriptor,
                                               const std::string& label);

    PropertySet props;
    ParamSet params;

private:
    std::string label_;
    std::vector<std::unique_ptr<Clip>> clips_;
};

struct HostConfig {
    std::set<std::string, std::less<>> missingSuites; // fetchSuite answers null for these names
    std::set<std::string, std::less<>>
        refusedProperties; // every property set refuses these (kOfxStatErrUnknown)
    // compileProgram hands a program that failed to build back to the plug-in (so that it can read
    // the build log) instead of releasing it.
    bool handBackFailedProgram = true;
};

struct Message {
    std::string type;
    std::string id;
    std::string text;
};

class Host {
public:
    explicit Host(HostConfig config = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    HostConfig& config() { return config_; }
    OfxHost* ofxHost() { return &ofxHost_; }
    PropertySet& properties() { return props_; }

    // The OpenCL context and device compileProgram builds for: those of the current render's queue.
    void setRenderQueue(cl_command_queue queue);
    // Compiler options the host adds to every build.
    std::string buildOptions;

    // Everything the plug-in called, in order.
    std::vector<Call> calls;
    // The calls whose function name starts with `prefix`.
    std::vector<Call> callsTo(std::string_view prefix) const;
    std::vector<Message> messages;
    std::vector<std::string> fetchedSuites;
    int compileCount = 0;
    std::vector<cl_program> compiledPrograms;

    bool refuses(const char* property) const { return config_.refusedProperties.count(property) != 0; }
    // Records the call that `make` returns, unless recording is off (then nothing is allocated).
    template <typename F> void record(F&& make) {
        if (recordCalls) {
            calls.push_back(make());
        }
    }
    bool recordCalls = true;
    std::size_t outstandingImages() const { return images_.size(); }

    // The host whose action is running on this thread (set by EffectRunner), or null.
    static Host* inAction();
    class ActionScope {
    public:
        explicit ActionScope(Host& host);
        ~ActionScope();
        ActionScope(const ActionScope&) = delete;
        ActionScope& operator=(const ActionScope&) = delete;

    private:
        Host* previous_;
    };

    // Suite plumbing.
    const void* fetchSuite(const char* name, int version);
    OfxStatus getImage(Clip& clip, OfxTime time, OfxPropertySetHandle* out);
    OfxStatus releaseImage(OfxPropertySetHandle image);
    OfxStatus compileProgram(const char* source, int optional, void* program);

private:
    HostConfig config_;
    OfxHost ofxHost_;
    PropertySet props_;
    cl_context renderContext_ = nullptr;
    cl_device_id renderDevice_ = nullptr;
    std::map<PropertySet*, std::unique_ptr<PropertySet>> images_;
    int imageSerial_ = 0;
};

} // namespace velmora::ofxhost
