// The property suite: typed, indexed values; unknown names answer kOfxStatErrUnknown.
#include "suites.h"

namespace velmora::ofxhost::suites {

namespace {

PropertySet* ps(OfxPropertySetHandle h) {
    return PropertySet::from(h);
}

template <typename T> OfxStatus setOne(OfxPropertySetHandle h, const char* name, int index, T value) {
    return h ? ps(h)->suiteSet<T>(name, index, std::move(value)) : kOfxStatErrBadHandle;
}
template <typename T> OfxStatus getOne(OfxPropertySetHandle h, const char* name, int index, T* value) {
    return h ? ps(h)->suiteGet<T>(name, index, value) : kOfxStatErrBadHandle;
}
template <typename T, typename In>
OfxStatus setN(OfxPropertySetHandle h, const char* name, int count, In values) {
    for (int i = 0; i < count; ++i) {
        if (OfxStatus s = setOne<T>(h, name, i, T(values[i])); s != kOfxStatOK) {
            return s;
        }
    }
    return kOfxStatOK;
}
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

const OfxPropertySuiteV1 kSuite = {
    [](OfxPropertySetHandle h, const char* n, int i, void* v) { return setOne<void*>(h, n, i, v); },
    [](OfxPropertySetHandle h, const char* n, int i, const char* v) {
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
        return n ? kOfxStatOK : kOfxStatErrUnknown;
    },
    [](OfxPropertySetHandle h, const char* n, int* count) -> OfxStatus {
        if (!h) {
            return kOfxStatErrBadHandle;
        }
        if (!n || !ps(h)->has(n)) {
            return kOfxStatErrUnknown;
        }
        *count = ps(h)->dimension(n);
        return kOfxStatOK;
    },
};

} // namespace

const OfxPropertySuiteV1& property() {
    return kSuite;
}

} // namespace velmora::ofxhost::suites
