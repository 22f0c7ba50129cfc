// The parameter suite: double parameters defined on a set, read at a time; keys are set by the host
// side only, so the plug-in's setters and key functions are recorded but not implemented.
#include "suites.h"

#include <cstdarg>

namespace velmora::ofxhost::suites {

namespace {

// As with clips, a null handle falls back to the host in action, so a refused call made during an
// action is still recorded.
Host* hostOfParam(OfxParamHandle h) {
    return h ? &Param::from(h)->props.host() : Host::inAction();
}
Host* hostOfSet(OfxParamSetHandle h) {
    return h ? &ParamSet::from(h)->props.host() : Host::inAction();
}

// The destination arrives as a C variadic argument, so the compiler cannot check that it is a
// double*. The type test below therefore has to come before va_arg: for another parameter type the
// caller would have passed a different pointer.
OfxStatus paramGetValueAtTime(OfxParamHandle h, OfxTime time, ...) {
    if (!h) {
        return kOfxStatErrBadHandle;
    }
    Param& p = *Param::from(h);
    p.props.host().record([&] { return Call{"paramGetValueAtTime", {}, p.name, 0, time}; });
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

// Without a time argument the value is taken at time 0.0. A parameter with keys {0, 1.0} and {10,
// 2.0} gives 1.0 here, and one without keys gives its default.
OfxStatus paramGetValue(OfxParamHandle h, ...) {
    if (!h) {
        return kOfxStatErrBadHandle;
    }
    Param& p = *Param::from(h);
    p.props.host().record([&] { return Call{"paramGetValue", {}, p.name, 0, {}}; });
    va_list args;
    va_start(args, h);
    double* out = va_arg(args, double*);
    va_end(args);
    *out = p.valueAt(0.0);
    return kOfxStatOK;
}

OfxStatus paramSetValue(OfxParamHandle h, ...) {
    return unsupported(hostOfParam(h), "paramSetValue");
}
// Fills two slots of the table, which share this signature. Both are recorded under the one name
// "paramAtTime", so the log does not tell which slot was called.
OfxStatus paramAtTime(OfxParamHandle h, OfxTime, ...) {
    return unsupported(hostOfParam(h), "paramAtTime");
}
OfxStatus paramGetIntegral(OfxParamHandle h, OfxTime, OfxTime, ...) {
    return unsupported(hostOfParam(h), "paramGetIntegral");
}

// Bound by position like the other suites. The named functions stand among the lambdas because
// they are variadic, which a captureless lambda could be too, but the order is what counts.
const OfxParameterSuiteV1 kSuite = {
    [](OfxParamSetHandle h, const char* type, const char* name, OfxPropertySetHandle* out) -> OfxStatus {
        if (!h) {
            return kOfxStatErrBadHandle;
        }
        ParamSet& set = *ParamSet::from(h);
        set.props.host().record([&] {
            return Call{"paramDefine", set.props.label(), name, 0, std::string(type)};
        });
        // A repeated name is answered with kOfxStatErrExists, unlike a repeated clip, yet the
        // caller still receives the existing parameter's properties. The type given the second
        // time has no effect.
        if (Param* existing = set.find(name)) {
            *out = existing->props.handle();
            return kOfxStatErrExists;
        }
        // Each Param is allocated on its own, so handles given out earlier stay valid when the
        // list of pointers grows.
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
            return Call{"paramGetHandle", set.props.label(), name, 0, props ? 1 : 0};
        });
        Param* p = set.find(name);
        // On an unknown name neither out-pointer is written.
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
        // The two property-set getters, this one and the next, are not recorded, so tests that
        // compare call lists will not see them.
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
    &paramAtTime,
    &paramGetIntegral,
    &paramSetValue,
    &paramAtTime,
    [](OfxParamHandle h, unsigned int*) { return unsupported(hostOfParam(h), "paramGetNumKeys"); },
    [](OfxParamHandle h, unsigned int, OfxTime*) { return unsupported(hostOfParam(h), "paramGetKeyTime"); },
    [](OfxParamHandle h, OfxTime, int, int*) { return unsupported(hostOfParam(h), "paramGetKeyIndex"); },
    [](OfxParamHandle h, OfxTime) { return unsupported(hostOfParam(h), "paramDeleteKey"); },
    [](OfxParamHandle h) { return unsupported(hostOfParam(h), "paramDeleteAllKeys"); },
    [](OfxParamHandle to, OfxParamHandle, OfxTime, const OfxRangeD*) {
        // Two handles come in, and the destination's host is the one that records the call.
        return unsupported(hostOfParam(to), "paramCopy");
    },
    [](OfxParamSetHandle h, const char*) { return unsupported(hostOfSet(h), "paramEditBegin"); },
    [](OfxParamSetHandle h) { return unsupported(hostOfSet(h), "paramEditEnd"); },
};

} // namespace

const OfxParameterSuiteV1& parameter() {
    return kSuite;
}

} // namespace velmora::ofxhost::suites
