/*
 * Plays the host side of OFX for a plug-in under test. The Host constructor publishes a property
 * set and a fetchSuite callback, through which the plug-in obtains static tables of function
 * pointers. Those functions turn opaque handles back into property sets, parameters, clips or
 * effects, usually record the call in the owning Host, and then read or change the object.
 * Functions that are given no usable handle go through g_host instead, so they depend on which
 * Host was made last. The Host owns the image property sets it hands out and keeps a reference to
 * the programs it compiles.
 */
#include "ofx_host.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

namespace velmora::ofxhost {

namespace {

// Suites that receive no handle (memory, threads, messages without a handle) record into the host
// that was made last; the tests run one host at a time.
Host* g_host = nullptr;

// Supplies the type part of the recorded call, so suiteSet<double> is logged as propSetDouble. The
// last branch catches int, the remaining type the suites are instantiated with.
template <typename T> constexpr const char* typeName() {
    if constexpr (std::is_same_v<T, void*>) {
        return "Pointer";
    } else if constexpr (std::is_same_v<T, std::string>) {
        return "String";
    } else if constexpr (std::is_same_v<T, double>) {
        return "Double";
    } else {
        return "Int";
    }
}

// Backs the plain getters, which have no status to return: a missing name, an index out of range
// or a value of another type all read as T{}.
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

std::string describeValue(const PropValue& value) {
    std::ostringstream out;
    if (const auto* p = std::get_if<void*>(&value)) {
        out << (*p ? "ptr" : "null");
    } else if (const auto* s = std::get_if<std::string>(&value)) {
        out << '"' << *s << '"';
    } else if (const auto* d = std::get_if<double>(&value)) {
        out << *d;
    } else {
        // std::get throws on another alternative, so this relies on the three tests above having
        // ruled out pointer, string and double.
        out << std::get<int>(value);
    }
    return out.str();
}

// An unknown name counts as zero values; callers that must tell it from an empty property use
// has().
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
// Keeps the positions of the property: a value that is not a string comes back as an empty string
// at its index instead of being skipped.
std::vector<std::string> PropertySet::strings(const std::string& name) const {
    std::vector<std::string> out;
    for (int i = 0; i < dimension(name); ++i) {
        out.push_back(string(name, i));
    }
    return out;
}

// Handles a plug-in's write of one value. The value is wrapped in a PropValue first because
// describeValue needs one for the log, and recording precedes the checks so that refused and
// failed writes are logged as well.
template <typename T> OfxStatus PropertySet::suiteSet(const char* name, int index, T value) {
    PropValue v{std::move(value)};
    host_->record([&] {
        return std::string(std::string("propSet") + typeName<T>() + "(" + label_ + ", " + name + ", " +
                           std::to_string(index) + ", " + describeValue(v) + ")");
    });
    // A property the host refuses gets the same status as one it does not know, so the plug-in
    // cannot tell the two apart.
    if (host_->refuses(name)) {
        return kOfxStatErrUnknown;
    }
    if (index < 0) {
        return kOfxStatErrBadIndex;
    }
    // This lookup can create the property, so it has to follow the refusal and index checks;
    // otherwise a rejected call would make has() true.
    auto& values = props_[name];
    // The first stored value decides the type of the whole property. An empty one accepts
    // whichever type arrives first.
    if (!values.empty() && !std::holds_alternative<T>(values.front())) {
        return kOfxStatErrValue;
    }
    // Grows the property as needed, with T{} in the gap: writing index 3 to a property of two
    // doubles makes four values, the third being 0.0.
    if (static_cast<std::size_t>(index) >= values.size()) {
        values.resize(static_cast<std::size_t>(index) + 1, PropValue{T{}});
    }
    values[static_cast<std::size_t>(index)] = std::move(v);
    return kOfxStatOK;
}

// Handles a plug-in's read of one value. It is recorded before the checks, and the output is left
// untouched unless the status is kOfxStatOK.
template <typename T> OfxStatus PropertySet::suiteGet(const char* name, int index, T* value) {
    host_->record([&] {
        return std::string(std::string("propGet") + typeName<T>() + "(" + label_ + ", " + name + ", " +
                           std::to_string(index) + ")");
    });
    if (host_->refuses(name)) {
        return kOfxStatErrUnknown;
    }
    auto it = props_.find(name);
    if (it == props_.end()) {
        return kOfxStatErrUnknown;
    }
    if (index < 0 || index >= static_cast<int>(it->second.size())) {
        return kOfxStatErrBadIndex;
    }
    // No conversion takes place: asking for a double where an int is stored ends in
    // kOfxStatErrValue.
    const T* v = std::get_if<T>(&it->second[static_cast<std::size_t>(index)]);
    if (!v) {
        return kOfxStatErrValue;
    }
    *value = *v;
    return kOfxStatOK;
}

// Gives getStringOne a pointer into the stored string itself. Assigning the value again or growing
// the property can invalidate it.
char* PropertySet::stringData(const std::string& name, int index) {
    auto it = props_.find(name);
    if (it == props_.end() || index < 0 || index >= static_cast<int>(it->second.size())) {
        return nullptr;
    }
    auto* s = std::get_if<std::string>(&it->second[static_cast<std::size_t>(index)]);
    return s ? s->data() : nullptr;
}

// Evaluates the animation curve: linear between keys, constant outside them. With 2 at time 10 and
// 6 at time 20, time 5 gives 2, time 15 gives 4 and time 25 gives 6. Without keys the default
// property decides.
double Param::valueAt(OfxTime time) const {
    if (keys.empty()) {
        return props.dbl(kOfxParamPropDefault);
    }
    // lower_bound finds the first key at or after time. Reaching the end means time is past the
    // last key, and std::prev is valid there because keys is not empty.
    auto after = keys.lower_bound(time);
    if (after == keys.end()) {
        return std::prev(after)->second;
    }
    if (after->first == time || after == keys.begin()) {
        return after->second;
    }
    // after is not the first key, so a predecessor exists, and its time is strictly smaller, so
    // the division below has a non-zero divisor.
    auto before = std::prev(after);
    const double t = (time - before->first) / (after->first - before->first);
    return before->second + t * (after->second - before->second);
}

// Linear search in order of definition. The set keeps ownership of the result, and null tells
// paramDefine that the name is still free.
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

// Appends without checking for duplicates; clipDefine looks the name up first. The reference stays
// valid as more clips are added, since the container holds pointers.
Clip& Effect::addClip(Host& host, const std::string& name) {
    clips_.push_back(std::make_unique<Clip>(host, name));
    return *clips_.back();
}

// Turns a described effect into a separate instance under its own label. Clips and parameters are
// created anew for the given host and keep the descriptor's order, so a handle obtained from the
// descriptor does not refer to the instance's objects.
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
    // Keys stay behind: only the type, the name and the property values reach the new parameter,
    // whose value therefore comes from its copied default.
    for (const auto& p : descriptor.params.params) {
        auto param = std::make_unique<Param>(host, p->type, p->name);
        for (const auto& [name, values] : p->props.all()) {
            param->props.set(name, values);
        }
        instance->params.params.push_back(std::move(param));
    }
    return instance;
}

// ---------------------------------------------------------------------------------------------------
// Suites

namespace {

// Does not test for null; the functions below check the handle before they call it.
PropertySet* ps(OfxPropertySetHandle h) {
    return PropertySet::from(h);
}

// Turns a null handle into kOfxStatErrBadHandle before it can be dereferenced, then leaves logging
// and checks to suiteSet.
template <typename T> OfxStatus setOne(OfxPropertySetHandle h, const char* name, int index, T value) {
    return h ? ps(h)->suiteSet<T>(name, index, std::move(value)) : kOfxStatErrBadHandle;
}
template <typename T> OfxStatus getOne(OfxPropertySetHandle h, const char* name, int index, T* value) {
    return h ? ps(h)->suiteGet<T>(name, index, value) : kOfxStatErrBadHandle;
}
// Writes in index order through setOne, so three values appear in the log as three propSet calls.
// The first failure ends the loop and the values already written stay. A count of zero succeeds
// without looking at the handle.
template <typename T, typename In>
OfxStatus setN(OfxPropertySetHandle h, const char* name, int count, In values) {
    for (int i = 0; i < count; ++i) {
        // The explicit T(...) turns a const char* into an owned std::string; for the other types
        // it is a plain copy.
        if (OfxStatus s = setOne<T>(h, name, i, T(values[i])); s != kOfxStatOK) {
            return s;
        }
    }
    return kOfxStatOK;
}
// Reads into a local first, so out[i] is assigned just after a successful read. On failure the
// entries before the failing index have been filled and the rest are unchanged.
template <typename T, typename Out>
OfxStatus getN(OfxPropertySetHandle h, const char* name, int count, Out* out) {
    for (int i = 0; i < count; ++i) {
        T v{};
        if (OfxStatus s = getOne<T>(h, name, i, &v); s != kOfxStatOK) {
            return s;
        }
        out[i] = v;
    }
    return kOfxStatOK;
}

// Hands out a char* that must outlive this call. suiteGet does the recording, the refusal and the
// checks but delivers a copy that dies on return, so on success the pointer is taken from the
// property's own storage.
OfxStatus getStringOne(OfxPropertySetHandle h, const char* name, int index, char** value) {
    if (!h) {
        return kOfxStatErrBadHandle;
    }
    std::string v;
    OfxStatus s = ps(h)->suiteGet<std::string>(name, index, &v);
    if (s == kOfxStatOK) {
        *value = ps(h)->stringData(name, index);
    }
    return s;
}

// The entries are matched to the members of OfxPropertySuiteV1 by position, so their order has to
// follow the OFX header.
const OfxPropertySuiteV1 kPropertySuite = {
    [](OfxPropertySetHandle h, const char* n, int i, void* v) { return setOne<void*>(h, n, i, v); },
    [](OfxPropertySetHandle h, const char* n, int i, const char* v) {
        // A null string is stored as an empty one, because constructing std::string from null is
        // undefined.
        return setOne<std::string>(h, n, i, std::string(v ? v : ""));
    },
    [](OfxPropertySetHandle h, const char* n, int i, double v) { return setOne<double>(h, n, i, v); },
    [](OfxPropertySetHandle h, const char* n, int i, int v) { return setOne<int>(h, n, i, v); },
    [](OfxPropertySetHandle h, const char* n, int c, void* const* v) { return setN<void*>(h, n, c, v); },
    [](OfxPropertySetHandle h, const char* n, int c, const char* const* v) {
        return setN<std::string>(h, n, c, v);
    },
    [](OfxPropertySetHandle h, const char* n, int c, const double* v) { return setN<double>(h, n, c, v); },
    [](OfxPropertySetHandle h, const char* n, int c, const int* v) { return setN<int>(h, n, c, v); },
    [](OfxPropertySetHandle h, const char* n, int i, void** v) { return getOne<void*>(h, n, i, v); },
    &getStringOne,
    [](OfxPropertySetHandle h, const char* n, int i, double* v) { return getOne<double>(h, n, i, v); },
    [](OfxPropertySetHandle h, const char* n, int i, int* v) { return getOne<int>(h, n, i, v); },
    [](OfxPropertySetHandle h, const char* n, int c, void** v) { return getN<void*>(h, n, c, v); },
    [](OfxPropertySetHandle h, const char* n, int c, char** v) {
        // Cannot go through getN, whose local strings would be gone by the time the plug-in reads
        // them; getStringOne yields pointers into the property set.
        for (int i = 0; i < c; ++i) {
            if (OfxStatus s = getStringOne(h, n, i, &v[i]); s != kOfxStatOK) {
                return s;
            }
        }
        return kOfxStatOK;
    },
    [](OfxPropertySetHandle h, const char* n, int c, double* v) { return getN<double>(h, n, c, v); },
    [](OfxPropertySetHandle h, const char* n, int c, int* v) { return getN<int>(h, n, c, v); },
    [](OfxPropertySetHandle h, const char* n) -> OfxStatus {
        if (!h) {
            return kOfxStatErrBadHandle;
        }
        ps(h)->host().record(
            [&] { return std::string(std::string("propReset(") + ps(h)->label() + ", " + n + ")"); });
        return kOfxStatOK;
    },
    [](OfxPropertySetHandle h, const char* n, int* count) -> OfxStatus {
        if (!h) {
            return kOfxStatErrBadHandle;
        }
        ps(h)->host().record(
            [&] { return std::string(std::string("propGetDimension(") + ps(h)->label() + ", " + n + ")"); });
        // dimension() reports 0 for an unknown name, so the lookup is tested separately to return
        // an error status instead of a count.
        if (ps(h)->host().refuses(n) || !ps(h)->has(n)) {
            return kOfxStatErrUnknown;
        }
        *count = ps(h)->dimension(n);
        return kOfxStatOK;
    },
};

// Like ps, a conversion without a null test; the callers reject null first.
Effect* fx(OfxImageEffectHandle h) {
    return Effect::from(h);
}

// Shared ending for suite functions this host does not support: it logs the name, if a host
// exists, and lets the plug-in carry on with kOfxStatErrUnsupported.
OfxStatus notImplemented(Host* host, const char* what) {
    if (host) {
        host->record([&] { return std::string(std::string(what) + "()"); });
    }
    return kOfxStatErrUnsupported;
}

// The handles given out here point at objects owned by the effect or by the host, so they are good
// as long as their owner is. Entries follow the member order of OfxImageEffectSuiteV1.
const OfxImageEffectSuiteV1 kImageEffectSuite = {
    [](OfxImageEffectHandle h, OfxPropertySetHandle* out) -> OfxStatus {
        if (!h) {
            return kOfxStatErrBadHandle;
        }
        fx(h)->props.host().record(
            [&] { return std::string("getPropertySet(" + fx(h)->props.label() + ")"); });
        *out = fx(h)->props.handle();
        return kOfxStatOK;
    },
    [](OfxImageEffectHandle h, OfxParamSetHandle* out) -> OfxStatus {
        if (!h) {
            return kOfxStatErrBadHandle;
        }
        fx(h)->props.host().record([&] { return std::string("getParamSet(" + fx(h)->props.label() + ")"); });
        *out = fx(h)->params.handle();
        return kOfxStatOK;
    },
    [](OfxImageEffectHandle h, const char* name, OfxPropertySetHandle* out) -> OfxStatus {
        if (!h) {
            return kOfxStatErrBadHandle;
        }
        Host& host = fx(h)->props.host();
        host.record([&] { return std::string("clipDefine(" + fx(h)->props.label() + ", " + name + ")"); });
        // Defining the same name again yields the property set of the existing clip with
        // kOfxStatOK, whereas paramDefine reports kOfxStatErrExists for a repeated name.
        Clip* clip = fx(h)->clip(name);
        if (!clip) {
            clip = &fx(h)->addClip(host, name);
        }
        *out = clip->props.handle();
        return kOfxStatOK;
    },
    [](OfxImageEffectHandle h, const char* name, OfxImageClipHandle* clip,
       OfxPropertySetHandle* props) -> OfxStatus {
        if (!h) {
            return kOfxStatErrBadHandle;
        }
        fx(h)->props.host().record([&] {
            // The log notes whether the plug-in asked for the property set too, since that output
            // is optional and may be null.
            return std::string("clipGetHandle(" + fx(h)->props.label() + ", " + name + ", " +
                               (props ? "props" : "null") + ")");
        });
        Clip* c = fx(h)->clip(name);
        if (!c) {
            return kOfxStatErrUnknown;
        }
        *clip = c->handle();
        if (props) {
            *props = c->props.handle();
        }
        return kOfxStatOK;
    },
    [](OfxImageClipHandle clip, OfxPropertySetHandle* out) -> OfxStatus {
        if (!clip) {
            return kOfxStatErrBadHandle;
        }
        Clip::from(clip)->props.host().record(
            [&] { return std::string("clipGetPropertySet(" + Clip::from(clip)->name + ")"); });
        *out = Clip::from(clip)->props.handle();
        return kOfxStatOK;
    },
    [](OfxImageClipHandle clip, OfxTime time, const OfxRectD* region,
       OfxPropertySetHandle* out) -> OfxStatus {
        if (!clip) {
            return kOfxStatErrBadHandle;
        }
        Clip& c = *Clip::from(clip);
        c.props.host().record([&] {
            std::ostringstream call;
            call << "clipGetImage(" << c.name << ", " << time << ", " << (region ? "region" : "null") << ")";
            return call.str();
        });
        // The clip leads to its own host, which creates and owns the image. The requested region
        // shows up in the log but does not affect the result.
        return c.props.host().getImage(c, time, out);
    },
    [](OfxPropertySetHandle image) -> OfxStatus {
        // Only the image handle arrives here, so the release goes to g_host, which finds the image
        // just when it was obtained from one of that same host's clips.
        if (!g_host) {
            return kOfxStatErrBadHandle;
        }
        return g_host->releaseImage(image);
    },
    [](OfxImageClipHandle, OfxTime, OfxRectD*) {
        return notImplemented(g_host, "clipGetRegionOfDefinition");
    },
    [](OfxImageEffectHandle) -> int {
        if (g_host) {
            g_host->record([&] { return std::string("abort()"); });
        }
        // Zero tells the plug-in to keep rendering; this host does not ask for an abort.
        return 0;
    },
    [](OfxImageEffectHandle, size_t, OfxImageMemoryHandle*) {
        return notImplemented(g_host, "imageMemoryAlloc");
    },
    [](OfxImageMemoryHandle) { return notImplemented(g_host, "imageMemoryFree"); },
    [](OfxImageMemoryHandle, void**) { return notImplemented(g_host, "imageMemoryLock"); },
    [](OfxImageMemoryHandle) { return notImplemented(g_host, "imageMemoryUnlock"); },
};

// The variadic part carries the output pointers, whose number and type depend on the parameter's
// type. For a double that is one double*.
OfxStatus paramGetValueAtTime(OfxParamHandle h, OfxTime time, ...) {
    if (!h) {
        return kOfxStatErrBadHandle;
    }
    Param& p = *Param::from(h);
    p.props.host().record([&] {
        std::ostringstream call;
        call << "paramGetValueAtTime(" << p.name << ", " << time << ")";
        return call.str();
    });
    // Has to come before va_arg: for another type the caller passes other pointers, and reading
    // one as double* would be undefined.
    if (p.type != kOfxParamTypeDouble) {
        return kOfxStatErrUnsupported;
    }
    va_list args;
    va_start(args, time);
    double* out = va_arg(args, double*);
    va_end(args);
    *out = p.valueAt(time);
    return kOfxStatOK;
}

// Takes no time, so the curve is evaluated at 0.0. With 2 at time 10 and 6 at time 20 the result
// is 2, the value of the first key.
OfxStatus paramGetValue(OfxParamHandle h, ...) {
    if (!h) {
        return kOfxStatErrBadHandle;
    }
    Param& p = *Param::from(h);
    p.props.host().record([&] { return std::string("paramGetValue(" + p.name + ")"); });
    va_list args;
    va_start(args, h);
    double* out = va_arg(args, double*);
    va_end(args);
    *out = p.valueAt(0.0);
    return kOfxStatOK;
}

OfxStatus paramUnsupported(OfxParamHandle, ...) {
    return notImplemented(g_host, "paramSetValue");
}
// Fills two slots of the table below, both of which are therefore logged as paramAtTime().
OfxStatus paramUnsupportedAt(OfxParamHandle, OfxTime, ...) {
    return notImplemented(g_host, "paramAtTime");
}
OfxStatus paramUnsupportedIntegral(OfxParamHandle, OfxTime, OfxTime, ...) {
    return notImplemented(g_host, "paramGetIntegral");
}

// Parameters are defined and looked up by name within a set; the set owns them, and the handles
// refer to its objects. Entry order follows OfxParameterSuiteV1.
const OfxParameterSuiteV1 kParameterSuite = {
    [](OfxParamSetHandle h, const char* type, const char* name, OfxPropertySetHandle* out) -> OfxStatus {
        if (!h) {
            return kOfxStatErrBadHandle;
        }
        ParamSet& set = *ParamSet::from(h);
        set.props.host().record(
            [&] { return std::string(std::string("paramDefine(") + type + ", " + name + ")"); });
        // A repeated name keeps the first definition, including its type. The plug-in still
        // receives that parameter's property set along with kOfxStatErrExists.
        if (Param* existing = set.find(name)) {
            *out = existing->props.handle();
            return kOfxStatErrExists;
        }
        // The new parameter takes its host from the set's own properties, so its later calls are
        // recorded in the same place.
        set.params.push_back(std::make_unique<Param>(set.props.host(), type, name));
        *out = set.params.back()->props.handle();
        return kOfxStatOK;
    },
    [](OfxParamSetHandle h, const char* name, OfxParamHandle* param,
       OfxPropertySetHandle* props) -> OfxStatus {
        if (!h) {
            return kOfxStatErrBadHandle;
        }
        ParamSet& set = *ParamSet::from(h);
        set.props.host().record([&] {
            return std::string(std::string("paramGetHandle(") + name + ", " + (props ? "props" : "null") +
                               ")");
        });
        Param* p = set.find(name);
        if (!p) {
            return kOfxStatErrUnknown;
        }
        *param = p->handle();
        if (props) {
            *props = p->props.handle();
        }
        return kOfxStatOK;
    },
    [](OfxParamSetHandle h, OfxPropertySetHandle* out) -> OfxStatus {
        // This lookup and the next one, for a single parameter, leave no entry in the call log.
        if (!h) {
            return kOfxStatErrBadHandle;
        }
        *out = ParamSet::from(h)->props.handle();
        return kOfxStatOK;
    },
    [](OfxParamHandle h, OfxPropertySetHandle* out) -> OfxStatus {
        if (!h) {
            return kOfxStatErrBadHandle;
        }
        *out = Param::from(h)->props.handle();
        return kOfxStatOK;
    },
    &paramGetValue,
    &paramGetValueAtTime,
    &paramUnsupportedAt,
    &paramUnsupportedIntegral,
    &paramUnsupported,
    &paramUnsupportedAt,
    [](OfxParamHandle, unsigned int*) { return notImplemented(g_host, "paramGetNumKeys"); },
    [](OfxParamHandle, unsigned int, OfxTime*) { return notImplemented(g_host, "paramGetKeyTime"); },
    [](OfxParamHandle, OfxTime, int, int*) { return notImplemented(g_host, "paramGetKeyIndex"); },
    [](OfxParamHandle, OfxTime) { return notImplemented(g_host, "paramDeleteKey"); },
    [](OfxParamHandle) { return notImplemented(g_host, "paramDeleteAllKeys"); },
    [](OfxParamHandle, OfxParamHandle, OfxTime, const OfxRangeD*) {
        return notImplemented(g_host, "paramCopy");
    },
    [](OfxParamSetHandle, const char*) { return notImplemented(g_host, "paramEditBegin"); },
    [](OfxParamSetHandle) { return notImplemented(g_host, "paramEditEnd"); },
};

// Both functions work without a host as well; g_host is needed just for the log entry.
const OfxMemorySuiteV1 kMemorySuite = {
    [](void*, size_t n, void** out) -> OfxStatus {
        if (g_host) {
            g_host->record([&] { return std::string("memoryAlloc(" + std::to_string(n) + ")"); });
        }
        *out = std::malloc(n);
        return *out ? kOfxStatOK : kOfxStatErrMemory;
    },
    [](void* p) -> OfxStatus {
        if (g_host) {
            g_host->record([&] { return std::string("memoryFree()"); });
        }
        // free accepts null, so releasing a null pointer is a harmless no-op that is still logged.
        std::free(p);
        return kOfxStatOK;
    },
};

// Threads: the function runs once on the calling thread, as thread 0 of 1.
struct HostMutex {
    // Recursive because mutexCreate may lock it more than once on one thread; a plain mutex would
    // make the second lock undefined.
    std::recursive_mutex mutex;
};

// Its answers agree with each other: one CPU, index 0 and no spawned thread. None of these
// functions touch g_host, so they leave no trace in the log.
const OfxMultiThreadSuiteV1 kMultiThreadSuite = {
    [](OfxThreadFunctionV1 func, unsigned int, void* arg) -> OfxStatus {
        // Runs to completion before returning, so arg can live on the caller's stack. The
        // requested number of threads is ignored.
        func(0, 1, arg);
        return kOfxStatOK;
    },
    [](unsigned int* n) -> OfxStatus {
        *n = 1;
        return kOfxStatOK;
    },
    [](unsigned int* i) -> OfxStatus {
        *i = 0;
        return kOfxStatOK;
    },
    []() -> int { return 0; },
    [](OfxMutexHandle* out, int lockCount) -> OfxStatus {
        auto* m = new HostMutex;
        // With a lockCount of 2 the creating thread must unlock twice before another thread gets
        // in; 0 creates the mutex unlocked.
        for (int i = 0; i < lockCount; ++i) {
            m->mutex.lock();
        }
        *out = reinterpret_cast<OfxMutexHandle>(m);
        return kOfxStatOK;
    },
    [](const OfxMutexHandle m) -> OfxStatus {
        // The mutex must not be held at this point, since destroying a locked standard mutex is
        // undefined.
        delete reinterpret_cast<HostMutex*>(m);
        return kOfxStatOK;
    },
    [](const OfxMutexHandle m) -> OfxStatus {
        reinterpret_cast<HostMutex*>(m)->mutex.lock();
        return kOfxStatOK;
    },
    [](const OfxMutexHandle m) -> OfxStatus {
        reinterpret_cast<HostMutex*>(m)->mutex.unlock();
        return kOfxStatOK;
    },
    [](const OfxMutexHandle m) -> OfxStatus {
        // Does not block. The thread that already holds the lock can take it once more, and must
        // then unlock it once more.
        return reinterpret_cast<HostMutex*>(m)->mutex.try_lock() ? kOfxStatOK : kOfxStatFailed;
    },
};

// Formats in two passes: the first measures the text, the second writes it into a string of that
// size. For "frame %d" with 12, n is 8, and the second pass gets a limit of 9 to cover the
// terminator.
OfxStatus message(void*, const char* type, const char* id, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // vsnprintf uses up the va_list it is given, so the measuring pass works on a copy and args
    // stays fresh for the writing pass.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    // A negative n signals a formatting error; the message is then kept with empty text.
    if (n > 0) {
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    va_end(args);
    if (g_host) {
        g_host->record([&] { return std::string(std::string("message(") + type + ")"); });
        g_host->messages.push_back({type ? type : "", id ? id : "", text});
    }
    return kOfxStatOK;
}

const OfxMessageSuiteV1 kMessageSuite = {&message};

const OfxOpenCLProgramSuiteV1 kProgramSuite = {
    [](const char* source, int optional, void* program) -> OfxStatus {
        // Compiling needs the context and device held by a host, so without one the call fails.
        return g_host ? g_host->compileProgram(source, optional, program) : kOfxStatFailed;
    },
};

} // namespace

// Prepares the OfxHost structure given to the plug-in: the handle of the host's property set and
// the function that looks up suites.
Host::Host(HostConfig config) : config_(std::move(config)), props_(*this, "host") {
    ofxHost_.host = props_.handle();
    // A plain function pointer cannot capture this, so the Host is recovered from the property set
    // handle that the plug-in passes back.
    ofxHost_.fetchSuite = [](OfxPropertySetHandle host, const char* name, int version) -> const void* {
        if (!host) {
            return nullptr;
        }
        return PropertySet::from(host)->host().fetchSuite(name, version);
    };
    props_.setString(kOfxPropName, "velmora.test-host");
    props_.setString(kOfxPropLabel, "Velmora test host");
    props_.setString(kOfxImageEffectPropOpenCLSupported, "true");
    // All four depths are listed, so a plug-in finds its own among them whether it works in byte,
    // short, half or float.
    props_.set(kOfxImageEffectPropSupportedPixelDepths,
               {std::string(kOfxBitDepthByte), std::string(kOfxBitDepthShort), std::string(kOfxBitDepthHalf),
                std::string(kOfxBitDepthFloat)});
    // From here on, calls without a handle reach this Host, replacing one made earlier.
    g_host = this;
}

Host::~Host() {
    // Gives back the reference that compileProgram retained for the host. A program whose plug-in
    // still holds its share survives this.
    for (cl_program p : compiledPrograms) {
        clReleaseProgram(p);
    }
    // A Host made later may have taken the slot, and destroying this one must not clear it.
    if (g_host == this) {
        g_host = nullptr;
    }
}

// Derives the context and device for compileProgram from a command queue. Both are reset first, so
// a null queue switches compilation off. The query adds no reference, so the context must be kept
// alive elsewhere for as long as it is used.
void Host::setRenderQueue(cl_command_queue queue) {
    renderContext_ = nullptr;
    renderDevice_ = nullptr;
    if (queue) {
        clGetCommandQueueInfo(queue, CL_QUEUE_CONTEXT, sizeof renderContext_, &renderContext_, nullptr);
        clGetCommandQueueInfo(queue, CL_QUEUE_DEVICE, sizeof renderDevice_, &renderDevice_, nullptr);
    }
}

// Logs the request and lists the name before deciding, so fetchedSuites also shows suites that
// were asked for and denied.
const void* Host::fetchSuite(const char* name, int version) {
    record([&] {
        return std::string(std::string("fetchSuite(") + name + ", " + std::to_string(version) + ")");
    });
    fetchedSuites.emplace_back(name);
    // Just version 1 is offered, and the configuration can hide a suite to show how a plug-in
    // copes without it. Both cases look like an unknown suite: null.
    if (version != 1 || config_.missingSuites.count(name)) {
        return nullptr;
    }
    // As a std::string the name is compared by content; == on two char pointers would compare
    // addresses.
    const std::string n = name;
    if (n == kOfxPropertySuite) {
        return &kPropertySuite;
    }
    if (n == kOfxImageEffectSuite) {
        return &kImageEffectSuite;
    }
    if (n == kOfxParameterSuite) {
        return &kParameterSuite;
    }
    if (n == kOfxMemorySuite) {
        return &kMemorySuite;
    }
    if (n == kOfxMultiThreadSuite) {
        return &kMultiThreadSuite;
    }
    if (n == kOfxMessageSuite) {
        return &kMessageSuite;
    }
    if (n == kOfxOpenCLProgramSuite) {
        return &kProgramSuite;
    }
    return nullptr;
}

// Gives the plug-in a new property set for the clip's current image. Repeated calls return
// separate handles, each needing its own release.
OfxStatus Host::getImage(Clip& clip, OfxTime time, OfxPropertySetHandle* out) {
    if (!clip.image.image) {
        return kOfxStatFailed;
    }
    // The serial number keeps labels apart in the log: two fetches from a clip named Source could
    // read "image Source #1" and "image Source #2".
    auto image =
        std::make_unique<PropertySet>(*this, "image " + clip.name + " #" + std::to_string(++imageSerial_));
    const ClipImage& ci = clip.image;
    // Without this flag the set describes bounds and depth but carries no OpenCL image, so a
    // plug-in asking for it gets kOfxStatErrUnknown.
    if (ci.withOpenCLImage) {
        image->setPointer(kOfxImageEffectPropOpenCLImage, ci.image);
    }
    image->set(kOfxImagePropBounds, {ci.bounds.x1, ci.bounds.y1, ci.bounds.x2, ci.bounds.y2});
    image->setString(kOfxImageEffectPropPixelDepth, ci.pixelDepth);
    image->setString(kOfxImageEffectPropComponents, kOfxImageComponentRGBA);
    image->setDouble(kOfxPropTime, time);
    *out = image->handle();
    // std::move is merely a cast here: the pointer leaves image inside the assignment, after
    // image.get() has supplied the key.
    images_[image.get()] = std::move(image);
    return kOfxStatOK;
}

// Ends the life of a property set made by getImage. A second release of the same handle is not
// found and returns kOfxStatErrBadHandle. The clip's image itself is not freed.
OfxStatus Host::releaseImage(OfxPropertySetHandle image) {
    auto it = images_.find(PropertySet::from(image));
    // Logged before the erase, because the label belongs to the object that is about to be
    // destroyed.
    record([&] {
        return std::string("clipReleaseImage(" +
                           (it == images_.end() ? std::string("unknown") : it->first->label()) + ")");
    });
    if (it == images_.end()) {
        return kOfxStatErrBadHandle;
    }
    images_.erase(it);
    return kOfxStatOK;
}

// Builds the source for the device of the current render queue and tracks two references: the one
// from creation is the plug-in's share, the retained one is the host's.
OfxStatus Host::compileProgram(const char* source, int optional, void* program) {
    record([&] { return std::string("compileProgram(" + std::to_string(optional) + ")"); });
    // Counts attempts, including those that fail below.
    ++compileCount;
    // renderContext_ is null until setRenderQueue has been given a queue.
    if (!renderContext_ || !source || !program) {
        return kOfxStatFailed;
    }
    cl_int error = CL_SUCCESS;
    cl_program p = clCreateProgramWithSource(renderContext_, 1, &source, nullptr, &error);
    if (!p) {
        return kOfxStatFailed;
    }
    // The result is kept rather than acted on at once, so that a program that fails to build is
    // also retained and listed first.
    const cl_int built = clBuildProgram(p, 1, &renderDevice_, buildOptions.c_str(), nullptr, nullptr);
    // The host keeps a reference of its own, so that tests can watch the plug-in release its share.
    clRetainProgram(p);
    compiledPrograms.push_back(p);
    if (built != CL_SUCCESS) {
        // Chooses who gets the creation reference after a failed build. Handed back, it is the
        // plug-in's to release despite the error status; otherwise it is dropped here, leaving the
        // host's reference alone.
        if (config_.handBackFailedProgram) {
            *static_cast<cl_program*>(program) = p;
        } else {
            clReleaseProgram(p);
        }
        return kOfxStatFailed;
    }
    *static_cast<cl_program*>(program) = p;
    return kOfxStatOK;
}

} // namespace velmora::ofxhost
