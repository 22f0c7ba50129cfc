// The host's objects: property sets, parameters, clips and effects.
#include "host.h"

#include <iterator>
#include <type_traits>

namespace velmora::ofxhost {

namespace {

// Reads without failing: an unknown name, an index out of range or a value of another type gives
// T{}, that is null, an empty string or zero.
template <typename T>
T valueOr(const std::map<std::string, std::vector<PropValue>, std::less<>>& props, const std::string& name,
          int index) {
    auto it = props.find(name);
    if (it == props.end() || index < 0 || index >= static_cast<int>(it->second.size())) {
        return T{};
    }
    if (const T* v = std::get_if<T>(&it->second[static_cast<std::size_t>(index)])) {
        return *v;
    }
    return T{};
}

} // namespace

int PropertySet::dimension(const std::string& name) const {
    auto it = props_.find(name);
    return it == props_.end() ? 0 : static_cast<int>(it->second.size());
}
void* PropertySet::pointer(const std::string& name, int index) const {
    return valueOr<void*>(props_, name, index);
}
std::string PropertySet::string(const std::string& name, int index) const {
    return valueOr<std::string>(props_, name, index);
}
double PropertySet::dbl(const std::string& name, int index) const {
    return valueOr<double>(props_, name, index);
}
int PropertySet::integer(const std::string& name, int index) const {
    return valueOr<int>(props_, name, index);
}
std::vector<std::string> PropertySet::strings(const std::string& name) const {
    std::vector<std::string> out;
    for (int i = 0; i < dimension(name); ++i) {
        out.push_back(string(name, i));
    }
    return out;
}

// Stores one value for the plug-in. The first value of a property fixes its type, and later calls
// with another type get kOfxStatErrValue and change nothing.
template <typename T> OfxStatus PropertySet::suiteSet(const char* name, int index, T value) {
    PropValue v{std::move(value)};
    if (!name) {
        return kOfxStatErrUnknown;
    }
    if (index < 0) {
        return kOfxStatErrBadIndex;
    }
    // operator[] may add the name, so the null and index checks come first and a rejected call
    // leaves no empty property behind.
    auto& values = props_[name];
    if (!values.empty() && !std::holds_alternative<T>(values.front())) {
        return kOfxStatErrValue;
    }
    // Writing past the end fills the gap with T{}: index 2 on an empty int property gives 0, 0 and
    // then the new value.
    if (static_cast<std::size_t>(index) >= values.size()) {
        values.resize(static_cast<std::size_t>(index) + 1, PropValue{T{}});
    }
    values[static_cast<std::size_t>(index)] = std::move(v);
    return kOfxStatOK;
}

// Unlike the plain getters, this tells an unknown name, a bad index and a wrong type apart by
// status, and writes to value just on success.
template <typename T> OfxStatus PropertySet::suiteGet(const char* name, int index, T* value) {
    if (!name) {
        return kOfxStatErrUnknown;
    }
    auto it = props_.find(name);
    if (it == props_.end()) {
        return kOfxStatErrUnknown;
    }
    if (index < 0 || index >= static_cast<int>(it->second.size())) {
        return kOfxStatErrBadIndex;
    }
    const T* v = std::get_if<T>(&it->second[static_cast<std::size_t>(index)]);
    if (!v) {
        return kOfxStatErrValue;
    }
    *value = *v;
    return kOfxStatOK;
}

// The template bodies live in this source file, so the four value types are instantiated here for
// callers in other files to link against.
template OfxStatus PropertySet::suiteSet<void*>(const char*, int, void*);
template OfxStatus PropertySet::suiteSet<std::string>(const char*, int, std::string);
template OfxStatus PropertySet::suiteSet<double>(const char*, int, double);
template OfxStatus PropertySet::suiteSet<int>(const char*, int, int);
template OfxStatus PropertySet::suiteGet<void*>(const char*, int, void**);
template OfxStatus PropertySet::suiteGet<std::string>(const char*, int, std::string*);
template OfxStatus PropertySet::suiteGet<double>(const char*, int, double*);
template OfxStatus PropertySet::suiteGet<int>(const char*, int, int*);

// Points into the stored string rather than at a copy, so the pointer stays good until that value
// is changed or its property grows.
char* PropertySet::stringData(const std::string& name, int index) {
    auto it = props_.find(name);
    if (it == props_.end() || index < 0 || index >= static_cast<int>(it->second.size())) {
        return nullptr;
    }
    auto* s = std::get_if<std::string>(&it->second[static_cast<std::size_t>(index)]);
    return s ? s->data() : nullptr;
}

// Before the first key and after the last one the nearest key's value holds; without keys the
// default property is used, or 0 if that is missing.
double Param::valueAt(OfxTime time) const {
    if (keys.empty()) {
        return props.dbl(kOfxParamPropDefault);
    }
    auto after = keys.lower_bound(time);
    if (after == keys.end()) {
        return std::prev(after)->second;
    }
    if (after->first == time || after == keys.begin()) {
        return after->second;
    }
    // Here time lies strictly between two keys. With 10 at time 0 and 30 at time 4, time 1 gives t
    // = 0.25 and the result 15.
    auto before = std::prev(after);
    const double t = (time - before->first) / (after->first - before->first);
    return before->second + t * (after->second - before->second);
}

Param* ParamSet::find(const std::string& name) {
    for (auto& p : params) {
        if (p->name == name) {
            return p.get();
        }
    }
    return nullptr;
}

Clip* Effect::clip(const std::string& name) {
    for (auto& c : clips_) {
        if (c->name == name) {
            return c.get();
        }
    }
    return nullptr;
}

// Does not look for an existing clip of that name. The clip sits behind a unique_ptr, so the
// returned reference survives later additions.
Clip& Effect::addClip(Host& host, const std::string& name) {
    clips_.push_back(std::make_unique<Clip>(host, name));
    return *clips_.back();
}

// Builds an independent effect from a descriptor by copying property values into new objects, so
// changes to the instance leave the descriptor alone.
std::unique_ptr<Effect> Effect::instantiate(Host& host, const Effect& descriptor, const std::string& label) {
    auto instance = std::make_unique<Effect>(host, label);
    for (const auto& [name, values] : descriptor.props.all()) {
        instance->props.set(name, values);
    }
    for (const auto& c : descriptor.clips_) {
        Clip& clip = instance->addClip(host, c->name);
        for (const auto& [name, values] : c->props.all()) {
            clip.props.set(name, values);
        }
    }
    // Type, name and properties are carried over but keys are not, so the new parameter evaluates
    // from its copied default.
    for (const auto& p : descriptor.params.params) {
        auto param = std::make_unique<Param>(host, p->type, p->name);
        for (const auto& [name, values] : p->props.all()) {
            param->props.set(name, values);
        }
        instance->params.params.push_back(std::move(param));
    }
    return instance;
}

} // namespace velmora::ofxhost
