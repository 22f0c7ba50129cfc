// A small OpenFX image-effect host: typed, indexed property sets, effects with clips and animated
// parameters, and the suites an image effect fetches (one file each, including the OpenCL program suite
// on a real OpenCL context). Every call reaches the host that owns the handle it is given; calls that
// carry no handle reach the host whose action is running on the calling thread. Each suite call, and each
// message the effect posts, reaches the host's observer; what the effect told the host during an action
// is kept in the action's log.
#pragma once

#include "ofx_api.h"

#include <CL/cl.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::ofxhost {

class Host;

using PropValue = std::variant<void*, std::string, double, int>;

class PropertySet {
public:
    PropertySet(Host& host, std::string label) : host_(&host), label_(std::move(label)) {}

    Host& host() const { return *host_; }
    const std::string& label() const { return label_; }
    OfxPropertySetHandle handle() { return reinterpret_cast<OfxPropertySetHandle>(this); }
    static PropertySet* from(OfxPropertySetHandle h) { return reinterpret_cast<PropertySet*>(h); }

    // Host-side access.
    void set(const std::string& name, std::vector<PropValue> values) { props_[name] = std::move(values); }
    void setPointer(const std::string& name, void* v) { set(name, {v}); }
    void setString(const std::string& name, const std::string& v) { set(name, {v}); }
    void setDouble(const std::string& name, double v) { set(name, {v}); }
    void setInt(const std::string& name, int v) { set(name, {v}); }
    void erase(const std::string& name) { props_.erase(name); }
    bool has(const std::string& name) const { return props_.count(name) != 0; }
    int dimension(const std::string& name) const;
    // Values as the host reads them; a missing property or index yields the type's default.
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

struct Message {
    std::string type; // "OfxMessageError", ...
    std::string id;
    std::string text; // formatted
};

// One call the effect makes into a suite (or fetchSuite), described for the host's observer. Nothing is
// copied: the texts and the value are those of the call and live as long as it.
using CallValue = std::variant<std::monostate, void*, std::string_view, double, int>;
struct SuiteCall {
    const char* function = "";    // "propSetInt", "clipGetImage", "compileProgram", "fetchSuite", ...
    const void* handle = nullptr; // the handle the call is made on, when it names one
    std::string_view object;      // the label of that property set, effect or parameter set; a clip's name
    std::string_view name;        // the property, clip, parameter, suite or message type the call names
    int index = 0;                // property index; suite version; compileProgram's optional flag
    CallValue value;              // the value set; clipGetImage: the time; compileProgram: the source; ...
    void* out = nullptr;          // where the call puts its result: clipGetImage's image handle,
                                  // compileProgram's program, propGet's value
};

// The suite's own work for a call, which an observer may run or not.
class CallBody {
public:
    template <typename F>
    explicit CallBody(const F& body)
        : body_(&body), run_([](const void* b) { return (*static_cast<const F*>(b))(); }) {}
    OfxStatus operator()() const { return run_(body_); }

private:
    const void* body_;
    OfxStatus (*run_)(const void*);
};

// Hears what the effect tells its host: the messages it posts and every suite call it makes.
class HostObserver {
public:
    virtual ~HostObserver() = default;
    // A message the effect posted through the message suite.
    virtual void message(const Message& message) = 0;
    // A call on this host, before the host carries it out: the observer runs `body` for the host's own
    // answer, or answers without it (a status other than kOfxStatOK refuses the call).
    virtual OfxStatus call(const SuiteCall&, const CallBody& body) { return body(); }
};

// What the effect told the host while one action ran.
struct ActionLog {
    std::vector<Message> messages;
    int programsBuilt = 0; // compileProgram calls that handed back a built program
};

class Host {
public:
    Host();
    virtual ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    OfxHost* ofxHost() { return &ofxHost_; }
    PropertySet& properties() { return props_; }
    // Null for none; the observer must outlive the host's actions.
    void setObserver(HostObserver* observer) { observer_ = observer; }

    // The OpenCL context and device compileProgram builds for: those of the current render's queue.
    void setRenderQueue(cl_command_queue queue);
    cl_context renderContext() const { return renderContext_; }
    cl_device_id renderDevice() const { return renderDevice_; }

    // The host whose action is running on this thread (set by EffectRunner), or null.
    static Host* inAction();
    // An action of this host on this thread, and what the effect tells the host meanwhile.
    class ActionScope {
    public:
        explicit ActionScope(Host& host);
        ~ActionScope();
        ActionScope(const ActionScope&) = delete;
        ActionScope& operator=(const ActionScope&) = delete;

        const ActionLog& log() const { return log_; }

    private:
        friend class Host;
        Host& host_;
        Host* previous_;
        ActionScope* outer_;
        ActionLog log_;
    };
    // The log of the innermost action running on this host, or null.
    ActionLog* actionLog() { return action_ ? &action_->log_ : nullptr; }

    // Suite plumbing. Every suite call goes through suiteCall, which lets the observer see it.
    template <typename Body> OfxStatus suiteCall(const SuiteCall& call, const Body& body) {
        return observer_ ? observer_->call(call, CallBody(body)) : body();
    }
    // Version 1 of the suites this host offers, null otherwise.
    const void* fetchSuite(const char* name, int version);
    OfxStatus getImage(Clip& clip, OfxTime time, OfxPropertySetHandle* out);
    OfxStatus releaseImage(OfxPropertySetHandle image);
    // Builds `source` for the render's context. A program that fails to build is handed back too, so
    // that the effect can read its build log, and is then the effect's.
    OfxStatus compileProgram(const char* source, void* program);
    void postMessage(Message message);

private:
    OfxHost ofxHost_;
    PropertySet props_;
    HostObserver* observer_ = nullptr;
    ActionScope* action_ = nullptr;
    cl_context renderContext_ = nullptr;
    cl_device_id renderDevice_ = nullptr;
    std::map<PropertySet*, std::unique_ptr<PropertySet>> images_;
    int imageSerial_ = 0;
};

} // namespace velmora::ofxhost
