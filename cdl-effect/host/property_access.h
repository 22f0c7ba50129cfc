// The property suite as a table over an access policy that reads and writes one value at a time. The
// table's own rules (a null handle, array calls value by value, strings handed out as the stored text)
// hold for every policy; the host's own suite reads and writes the property sets directly, and a host
// built on this one can put its own policy in between.
//
// A policy provides, for T in void*, std::string, double and int:
//   static OfxStatus set<T>(PropertySet&, const char* name, int index, T value);
//   static OfxStatus get<T>(PropertySet&, const char* name, int index, T* value);
//   static OfxStatus reset(PropertySet&, const char* name);
//   static OfxStatus dimension(PropertySet&, const char* name, int* count);
#pragma once

#include "host.h"

#include <string>
#include <utility>

namespace velmora::ofxhost {

// The property sets themselves: unknown names answer kOfxStatErrUnknown.
struct DirectPropertyAccess {
    template <typename T> static OfxStatus set(PropertySet& set, const char* name, int index, T value) {
        return set.suiteSet<T>(name, index, std::move(value));
    }
    template <typename T> static OfxStatus get(PropertySet& set, const char* name, int index, T* value) {
        return set.suiteGet<T>(name, index, value);
    }
    static OfxStatus reset(PropertySet&, const char* name) { return name ? kOfxStatOK : kOfxStatErrUnknown; }
    static OfxStatus dimension(PropertySet& set, const char* name, int* count) {
        if (!name || !set.has(name)) {
            return kOfxStatErrUnknown;
        }
        *count = set.dimension(name);
        return kOfxStatOK;
    }
};

namespace property_table {

template <typename A, typename T> OfxStatus setOne(OfxPropertySetHandle h, const char* name, int index, T value) {
    return h ? A::template set<T>(*PropertySet::from(h), name, index, std::move(value)) : kOfxStatErrBadHandle;
}
template <typename A, typename T> OfxStatus getOne(OfxPropertySetHandle h, const char* name, int index, T* value) {
    return h ? A::template get<T>(*PropertySet::from(h), name, index, value) : kOfxStatErrBadHandle;
}
template <typename A> OfxStatus setString(OfxPropertySetHandle h, const char* name, int index, const char* value) {
    return setOne<A, std::string>(h, name, index, std::string(value ? value : ""));
}
template <typename A> OfxStatus getString(OfxPropertySetHandle h, const char* name, int index, char** value) {
    std::string v;
    const OfxStatus s = getOne<A, std::string>(h, name, index, &v);
    if (s == kOfxStatOK) {
        *value = PropertySet::from(h)->stringData(name, index);
    }
    return s;
}
template <typename A, typename T, typename In>
OfxStatus setN(OfxPropertySetHandle h, const char* name, int count, In values) {
    for (int i = 0; i < count; ++i) {
        if (OfxStatus s = setOne<A, T>(h, name, i, T(values[i])); s != kOfxStatOK) {
            return s;
        }
    }
    return kOfxStatOK;
}
template <typename A, typename T> OfxStatus getN(OfxPropertySetHandle h, const char* name, int count, T* out) {
    for (int i = 0; i < count; ++i) {
        T v{};
        if (OfxStatus s = getOne<A, T>(h, name, i, &v); s != kOfxStatOK) {
            return s;
        }
        out[i] = v;
    }
    return kOfxStatOK;
}
template <typename A> OfxStatus getStringN(OfxPropertySetHandle h, const char* name, int count, char** out) {
    for (int i = 0; i < count; ++i) {
        if (OfxStatus s = getString<A>(h, name, i, &out[i]); s != kOfxStatOK) {
            return s;
        }
    }
    return kOfxStatOK;
}
template <typename A> OfxStatus reset(OfxPropertySetHandle h, const char* name) {
    return h ? A::reset(*PropertySet::from(h), name) : kOfxStatErrBadHandle;
}
template <typename A> OfxStatus dimension(OfxPropertySetHandle h, const char* name, int* count) {
    return h ? A::dimension(*PropertySet::from(h), name, count) : kOfxStatErrBadHandle;
}

} // namespace property_table

template <typename Access> const OfxPropertySuiteV1& propertySuiteOver() {
    using namespace property_table;
    static const OfxPropertySuiteV1 suite = {
        &setOne<Access, void*>,
        &setString<Access>,
        &setOne<Access, double>,
        &setOne<Access, int>,
        &setN<Access, void*, void* const*>,
        &setN<Access, std::string, const char* const*>,
        &setN<Access, double, const double*>,
        &setN<Access, int, const int*>,
        &getOne<Access, void*>,
        &getString<Access>,
        &getOne<Access, double>,
        &getOne<Access, int>,
        &getN<Access, void*>,
        &getStringN<Access>,
        &getN<Access, double>,
        &getN<Access, int>,
        &reset<Access>,
        &dimension<Access>,
    };
    return suite;
}

} // namespace velmora::ofxhost
