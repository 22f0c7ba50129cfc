// The parameter suite: double parameters defined on a set, read at a time; keys are set by the host
// side only, so the plug-in's setters and key functions are not offered.
#include "suites.h"

#include <cstdarg>

namespace velmora::ofxhost::suites {

namespace {

// A null handle leads to no parameter and so to no host; the host whose action is running stands
// in, and that can be null too.
Host* hostOfParam(OfxParamHandle h) {
    return h ? &Param::from(h)->props.host() : Host::inAction();
}
Host* hostOfSet(OfxParamSetHandle h) {
    return h ? &ParamSet::from(h)->props.host() : Host::inAction();
}

// Starts the record of a call on a parameter set. A null name is recorded as empty text, while the
// callers' lambdas still use the pointer they were given.
SuiteCall onSet(ParamSet& set, const char* function, const char* name) {
    SuiteCall call;
    call.function = function;
    call.handle = set.handle();
    call.object = set.props.label();
    call.name = name ? name : "";
    return call;
}

// A read of the parameter into `out`, at `time` when given (then of double parameters only).
OfxStatus readValue(Param& p, const char* function, CallValue time, double* out) {
    // Whether a time was given is read from the variant itself, so time 0.0 still counts as a
    // time.
    const bool atTime = std::holds_alternative<double>(time);
    SuiteCall call;
    call.function = function;
    call.handle = p.handle();
    call.name = p.name;
    call.value = time;
    call.out = out;
    // The type check sits inside the lambda, so a refusal is returned through suiteCall like any
    // other status. With time 12.0 a double parameter is read by valueAt(12.0), and another type
    // gets kOfxStatErrUnsupported with *out untouched. Without a time the type is not checked and
    // valueAt(0.0) is read.
    return p.props.host().suiteCall(call, [&] {
        if (atTime && p.type != kOfxParamTypeDouble) {
            return kOfxStatErrUnsupported;
        }
        *out = p.valueAt(atTime ? std::get<double>(time) : 0.0);
        return kOfxStatOK;
    });
}

OfxStatus paramGetValueAtTime(OfxParamHandle h, OfxTime time, ...) {
    if (!h) {
        return kOfxStatErrBadHandle;
    }
    va_list args;
    va_start(args, time);
    // The output pointer comes through the variable arguments, where the compiler cannot check it:
    // the caller must pass exactly one double*, whatever the parameter's type.
    double* out = va_arg(args, double*);
    va_end(args);
    return readValue(*Param::from(h), "paramGetValueAtTime", time, out);
}

OfxStatus paramGetValue(OfxParamHandle h, ...) {
    if (!h) {
        return kOfxStatErrBadHandle;
    }
    va_list args;
    va_start(args, h);
    double* out = va_arg(args, double*);
    va_end(args);
    // The empty value stands for no time, which makes readValue skip its check for double
    // parameters.
    return readValue(*Param::from(h), "paramGetValue", {}, out);
}

OfxStatus paramSetValue(OfxParamHandle h, ...) {
    return unsupported(hostOfParam(h), "paramSetValue", h);
}
// Fills two slots of the table below, both taking a handle, a time and variable arguments. The
// arguments are never read, so one function can refuse both calls, and both are reported under
// this one name.
OfxStatus paramAtTime(OfxParamHandle h, OfxTime, ...) {
    return unsupported(hostOfParam(h), "paramAtTime", h);
}
OfxStatus paramGetIntegral(OfxParamHandle h, OfxTime, OfxTime, ...) {
    return unsupported(hostOfParam(h), "paramGetIntegral", h);
}

// The entries are positional and must keep the member order of OfxParameterSuiteV1. Calls that are
// not offered still get a function that answers through unsupported, so a plug-in never jumps
// through a null pointer.
const OfxParameterSuiteV1 kSuite = {
    [](OfxParamSetHandle h, const char* type, const char* name, OfxPropertySetHandle* out) -> OfxStatus {
        if (!h) {
            return kOfxStatErrBadHandle;
        }
        ParamSet& set = *ParamSet::from(h);
        SuiteCall call = onSet(set, "paramDefine", name);
        // The requested type travels as the call's value, with null recorded as empty text.
        call.value = std::string_view(type ? type : "");
        return set.props.host().suiteCall(call, [&] {
            // A name can be defined once per set. A second definition adds nothing, but still
            // hands out the property set of the existing parameter along with kOfxStatErrExists.
            if (Param* existing = set.find(name)) {
                *out = existing->props.handle();
                return kOfxStatErrExists;
            }
            // The set owns its parameters through unique_ptr, so growing the vector moves only the
            // pointers and handles given out earlier stay valid.
            set.params.push_back(std::make_unique<Param>(set.props.host(), type, name));
            *out = set.params.back()->props.handle();
            return kOfxStatOK;
        });
    },
    [](OfxParamSetHandle h, const char* name, OfxParamHandle* param,
       OfxPropertySetHandle* props) -> OfxStatus {
        if (!h) {
            return kOfxStatErrBadHandle;
        }
        ParamSet& set = *ParamSet::from(h);
        SuiteCall call = onSet(set, "paramGetHandle", name);
        // Records whether the caller also asked for the property set: 1 if so, 0 if not.
        call.value = props ? 1 : 0;
        return set.props.host().suiteCall(call, [&] {
            Param* p = set.find(name);
            // An unknown name returns before either output is written.
            if (!p) {
                return kOfxStatErrUnknown;
            }
            *param = p->handle();
            // The property set is optional here, so null means that the caller wants the parameter
            // handle alone.
            if (props) {
                *props = p->props.handle();
            }
            return kOfxStatOK;
        });
    },
    [](OfxParamSetHandle h, OfxPropertySetHandle* out) -> OfxStatus {
        if (!h) {
            return kOfxStatErrBadHandle;
        }
        ParamSet& set = *ParamSet::from(h);
        // This call has no name to report, so onSet gets null and records empty text.
        return set.props.host().suiteCall(onSet(set, "paramSetGetPropertySet", nullptr), [&] {
            *out = set.props.handle();
            return kOfxStatOK;
        });
    },
    [](OfxParamHandle h, OfxPropertySetHandle* out) -> OfxStatus {
        if (!h) {
            return kOfxStatErrBadHandle;
        }
        Param& p = *Param::from(h);
        SuiteCall call;
        call.function = "paramGetPropertySet";
        call.handle = h;
        call.name = p.name;
        return p.props.host().suiteCall(call, [&] {
            *out = p.props.handle();
            return kOfxStatOK;
        });
    },
    &paramGetValue,
    &paramGetValueAtTime,
    &paramAtTime,
    &paramGetIntegral,
    &paramSetValue,
    &paramAtTime,
    [](OfxParamHandle h, unsigned int*) { return unsupported(hostOfParam(h), "paramGetNumKeys", h); },
    [](OfxParamHandle h, unsigned int, OfxTime*) {
        return unsupported(hostOfParam(h), "paramGetKeyTime", h);
    },
    [](OfxParamHandle h, OfxTime, int, int*) { return unsupported(hostOfParam(h), "paramGetKeyIndex", h); },
    [](OfxParamHandle h, OfxTime) { return unsupported(hostOfParam(h), "paramDeleteKey", h); },
    [](OfxParamHandle h) { return unsupported(hostOfParam(h), "paramDeleteAllKeys", h); },
    [](OfxParamHandle to, OfxParamHandle, OfxTime, const OfxRangeD*) {
        return unsupported(hostOfParam(to), "paramCopy", to);
    },
    [](OfxParamSetHandle h, const char*) { return unsupported(hostOfSet(h), "paramEditBegin", h); },
    [](OfxParamSetHandle h) { return unsupported(hostOfSet(h), "paramEditEnd", h); },
};

} // namespace

const OfxParameterSuiteV1& parameter() {
    return kSuite;
}

} // namespace velmora::ofxhost::suites
