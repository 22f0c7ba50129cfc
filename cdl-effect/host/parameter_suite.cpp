// The parameter suite: double parameters defined on a set, read at a time; keys are set by the host
// side only, so the plug-in's setters and key functions are not offered.
#include "suites.h"

#include <cstdarg>

namespace velmora::ofxhost::suites {

namespace {

OfxStatus paramGetValueAtTime(OfxParamHandle h, OfxTime time, ...) {
    if (!h) {
        return kOfxStatErrBadHandle;
    }
    Param& p = *Param::from(h);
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

OfxStatus paramGetValue(OfxParamHandle h, ...) {
    if (!h) {
        return kOfxStatErrBadHandle;
    }
    Param& p = *Param::from(h);
    va_list args;
    va_start(args, h);
    double* out = va_arg(args, double*);
    va_end(args);
    *out = p.valueAt(0.0);
    return kOfxStatOK;
}

OfxStatus paramSetValue(OfxParamHandle, ...) {
    return kOfxStatErrUnsupported;
}
OfxStatus paramAtTime(OfxParamHandle, OfxTime, ...) {
    return kOfxStatErrUnsupported;
}
OfxStatus paramGetIntegral(OfxParamHandle, OfxTime, OfxTime, ...) {
    return kOfxStatErrUnsupported;
}

const OfxParameterSuiteV1 kSuite = {
    [](OfxParamSetHandle h, const char* type, const char* name, OfxPropertySetHandle* out) -> OfxStatus {
        if (!h) {
            return kOfxStatErrBadHandle;
        }
        ParamSet& set = *ParamSet::from(h);
        if (Param* existing = set.find(name)) {
            *out = existing->props.handle();
            return kOfxStatErrExists;
        }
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
    [](OfxParamHandle, unsigned int*) -> OfxStatus { return kOfxStatErrUnsupported; },
    [](OfxParamHandle, unsigned int, OfxTime*) -> OfxStatus { return kOfxStatErrUnsupported; },
    [](OfxParamHandle, OfxTime, int, int*) -> OfxStatus { return kOfxStatErrUnsupported; },
    [](OfxParamHandle, OfxTime) -> OfxStatus { return kOfxStatErrUnsupported; },
    [](OfxParamHandle) -> OfxStatus { return kOfxStatErrUnsupported; },
    [](OfxParamHandle, OfxParamHandle, OfxTime, const OfxRangeD*) -> OfxStatus {
        return kOfxStatErrUnsupported;
    },
    [](OfxParamSetHandle, const char*) -> OfxStatus { return kOfxStatErrUnsupported; },
    [](OfxParamSetHandle) -> OfxStatus { return kOfxStatErrUnsupported; },
};

} // namespace

const OfxParameterSuiteV1& parameter() {
    return kSuite;
}

} // namespace velmora::ofxhost::suites
