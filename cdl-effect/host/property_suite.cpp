// The property suite: typed, indexed values; unknown names answer kOfxStatErrUnknown. Array calls go
// value by value, each one a call the host's observer sees; strings are handed out as the stored text.
#include "suites.h"

#include <string>
#include <type_traits>
#include <utility>

namespace velmora::ofxhost::suites {

namespace {

// The names of the calls that set and get one value of type T.
template <typename T> constexpr std::pair<const char*, const char*> callNames() {
    // The setter's name comes first, the getter's second. Any type other than the three tested
    // falls through to the int names.
    if constexpr (std::is_same_v<T, void*>) {
        return {"propSetPointer", "propGetPointer"};
    } else if constexpr (std::is_same_v<T, std::string>) {
        return {"propSetString", "propGetString"};
    } else if constexpr (std::is_same_v<T, double>) {
        return {"propSetDouble", "propGetDouble"};
    } else {
        return {"propSetInt", "propGetInt"};
    }
}

// Turns a value into what the call record holds. A string is viewed rather than copied, so the
// argument must outlive every use of the result; the other types are returned by value.
template <typename T> CallValue callValue(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return std::string_view(value);
    } else {
        return value;
    }
}

// Starts the record that the functions below pass to suiteCall. Calls without an index, such as
// propReset, leave it at 0, and a null name is recorded as empty text.
SuiteCall on(PropertySet& set, const char* function, const char* name, int index = 0) {
    SuiteCall call;
    call.function = function;
    call.handle = set.handle();
    call.object = set.label();
    call.name = name ? name : "";
    call.index = index;
    return call;
}

// Every setter in the table ends up here, one value at a time. The handle is checked first because
// the host that takes the call is reached through the property set.
template <typename T> OfxStatus setOne(OfxPropertySetHandle h, const char* name, int index, T value) {
    if (!h) {
        return kOfxStatErrBadHandle;
    }
    PropertySet& set = *PropertySet::from(h);
    SuiteCall call = on(set, callNames<T>().first, name, index);
    call.value = callValue(value);
    return set.host().suiteCall(call, [&] { return set.suiteSet<T>(name, index, std::move(value)); });
}
template <typename T> OfxStatus getOne(OfxPropertySetHandle h, const char* name, int index, T* value) {
    if (!h) {
        return kOfxStatErrBadHandle;
    }
    PropertySet& set = *PropertySet::from(h);
    SuiteCall call = on(set, callNames<T>().second, name, index);
    // A getter has no value to report beforehand, so the record carries the address the result is
    // written to.
    call.out = value;
    return set.host().suiteCall(call, [&] { return set.suiteGet<T>(name, index, value); });
}
OfxStatus setString(OfxPropertySetHandle h, const char* name, int index, const char* value) {
    return setOne<std::string>(h, name, index, std::string(value ? value : ""));
}
OfxStatus getString(OfxPropertySetHandle h, const char* name, int index, char** value) {
    // This copy only carries the read through getOne and dies on return. The caller is given a
    // pointer into the property set's own text instead, and only when the read succeeded.
    std::string v;
    const OfxStatus s = getOne<std::string>(h, name, index, &v);
    if (s == kOfxStatOK) {
        *value = PropertySet::from(h)->stringData(name, index);
    }
    return s;
}
template <typename T, typename In>
OfxStatus setN(OfxPropertySetHandle h, const char* name, int count, In values) {
    // Stops at the first failure without undoing earlier elements: if index 2 of 4 fails, 0 and 1
    // stay set and 3 is never tried. A count of 0 or less makes no call and answers kOfxStatOK.
    for (int i = 0; i < count; ++i) {
        if (OfxStatus s = setOne<T>(h, name, i, T(values[i])); s != kOfxStatOK) {
            return s;
        }
    }
    return kOfxStatOK;
}
template <typename T> OfxStatus getN(OfxPropertySetHandle h, const char* name, int count, T* out) {
    for (int i = 0; i < count; ++i) {
        // Each element is read into a local first, so out[i] is written only after its read
        // succeeded.
        T v{};
        if (OfxStatus s = getOne<T>(h, name, i, &v); s != kOfxStatOK) {
            return s;
        }
        out[i] = v;
    }
    return kOfxStatOK;
}
OfxStatus getStringN(OfxPropertySetHandle h, const char* name, int count, char** out) {
    for (int i = 0; i < count; ++i) {
        // Goes through getString, so each pointer refers to text held by the property set, not to
        // a copy the caller would have to free.
        if (OfxStatus s = getString(h, name, i, &out[i]); s != kOfxStatOK) {
            return s;
        }
    }
    return kOfxStatOK;
}
OfxStatus reset(OfxPropertySetHandle h, const char* name) {
    if (!h) {
        return kOfxStatErrBadHandle;
    }
    PropertySet& set = *PropertySet::from(h);
    return set.host().suiteCall(on(set, "propReset", name),
                                [&] { return name ? kOfxStatOK : kOfxStatErrUnknown; });
}
OfxStatus dimension(OfxPropertySetHandle h, const char* name, int* count) {
    if (!h) {
        return kOfxStatErrBadHandle;
    }
    PropertySet& set = *PropertySet::from(h);
    SuiteCall call = on(set, "propGetDimension", name);
    call.out = count;
    return set.host().suiteCall(call, [&] {
        // The name is tested for null before has sees it. When the property is unknown, *count
        // keeps its old value.
        if (!name || !set.has(name)) {
            return kOfxStatErrUnknown;
        }
        *count = set.dimension(name);
        return kOfxStatOK;
    });
}

// Positional, in the member order of OfxPropertySuiteV1: single setters, array setters, single
// getters, array getters, then reset and dimension. Within each group of four the types run
// pointer, string, double, int.
const OfxPropertySuiteV1 kSuite = {
    &setOne<void*>,
    &setString,
    &setOne<double>,
    &setOne<int>,
    &setN<void*, void* const*>,
    &setN<std::string, const char* const*>,
    &setN<double, const double*>,
    &setN<int, const int*>,
    &getOne<void*>,
    &getString,
    &getOne<double>,
    &getOne<int>,
    &getN<void*>,
    &getStringN,
    &getN<double>,
    &getN<int>,
    &reset,
    &dimension,
};

} // namespace

// Returns a reference to the one constant table, so its address stays the same for the whole run.
const OfxPropertySuiteV1& property() {
    return kSuite;
}

} // namespace velmora::ofxhost::suites
