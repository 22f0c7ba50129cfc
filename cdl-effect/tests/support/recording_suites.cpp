// The recording suites: each call is recorded on the test host of its handle (or the one in action),
// refused properties are refused, and the rest is left to the product host's own suites.
#include "recording_suites.h"

#include "test_host.h"

#include "property_access.h"

#include <cstdarg>
#include <type_traits>

namespace velmora::cdltest::recording {

using ofxhost::Clip;
using ofxhost::DirectPropertyAccess;
using ofxhost::Effect;
using ofxhost::Host;
using ofxhost::Param;
using ofxhost::ParamSet;
using ofxhost::PropertySet;

namespace {

std::string text(const char* s) {
    return s ? s : "";
}

// The product's suite of that name; its tables are the same for every host.
template <typename Suite> const Suite& product(Host& host, const char* name) {
    return *static_cast<const Suite*>(host.Host::fetchSuite(name, 1));
}

TestHost* testHostOfEffect(const void* effect) {
    Host* host =
        effect ? &Effect::from(static_cast<OfxImageEffectHandle>(const_cast<void*>(effect)))->props.host()
               : Host::inAction();
    return TestHost::of(host);
}

// Records a call of a function the host does not offer and answers as the product's host does.
OfxStatus unsupported(TestHost* host, const char* function) {
    if (host) {
        host->record([&] { return Call{function, {}, {}, 0, {}}; });
    }
    return kOfxStatErrUnsupported;
}

// --- Properties ---------------------------------------------------------------------------------------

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

// Each value read or written is recorded on the test host of its property set, and a refused property
// is unknown; the rest is the product's own access.
struct RecordingPropertyAccess {
    template <typename T> static OfxStatus set(PropertySet& set, const char* name, int index, T value) {
        if (TestHost* host = TestHost::of(&set.host())) {
            host->record([&] {
                return Call{std::string("propSet") + typeName<T>(), set.label(), text(name), index,
                            PropValue{value}};
            });
            if (host->refuses(name)) {
                return kOfxStatErrUnknown;
            }
        }
        return DirectPropertyAccess::set<T>(set, name, index, std::move(value));
    }
    template <typename T> static OfxStatus get(PropertySet& set, const char* name, int index, T* value) {
        if (TestHost* host = TestHost::of(&set.host())) {
            host->record([&] {
                return Call{std::string("propGet") + typeName<T>(), set.label(), text(name), index, {}};
            });
            if (host->refuses(name)) {
                return kOfxStatErrUnknown;
            }
        }
        return DirectPropertyAccess::get<T>(set, name, index, value);
    }
    static OfxStatus reset(PropertySet& set, const char* name) {
        if (TestHost* host = TestHost::of(&set.host())) {
            host->record([&] { return Call{"propReset", set.label(), text(name), 0, {}}; });
        }
        return DirectPropertyAccess::reset(set, name);
    }
    static OfxStatus dimension(PropertySet& set, const char* name, int* count) {
        if (TestHost* host = TestHost::of(&set.host())) {
            host->record([&] { return Call{"propGetDimension", set.label(), text(name), 0, {}}; });
            if (host->refuses(name)) {
                return kOfxStatErrUnknown;
            }
        }
        return DirectPropertyAccess::dimension(set, name, count);
    }
};

// --- Image effects, clips and images ----------------------------------------------------------------

const OfxImageEffectSuiteV1& effects(Host& host) {
    return product<OfxImageEffectSuiteV1>(host, kOfxImageEffectSuite);
}

// Records `make()` on the test host of an effect handle; the handle's host, or null for a null handle.
template <typename F> Host* recordOnEffect(OfxImageEffectHandle h, F&& make) {
    if (!h) {
        return nullptr;
    }
    Host& host = Effect::from(h)->props.host();
    if (TestHost* t = TestHost::of(&host)) {
        t->record(make);
    }
    return &host;
}

const std::string& label(OfxImageEffectHandle h) {
    return Effect::from(h)->props.label();
}

const OfxImageEffectSuiteV1 kImageEffectSuite = {
    [](OfxImageEffectHandle h, OfxPropertySetHandle* out) -> OfxStatus {
        Host* host = recordOnEffect(h, [&] { return Call{"getPropertySet", label(h), {}, 0, {}}; });
        return host ? effects(*host).getPropertySet(h, out) : kOfxStatErrBadHandle;
    },
    [](OfxImageEffectHandle h, OfxParamSetHandle* out) -> OfxStatus {
        Host* host = recordOnEffect(h, [&] { return Call{"getParamSet", label(h), {}, 0, {}}; });
        return host ? effects(*host).getParamSet(h, out) : kOfxStatErrBadHandle;
    },
    [](OfxImageEffectHandle h, const char* name, OfxPropertySetHandle* out) -> OfxStatus {
        Host* host = recordOnEffect(h, [&] { return Call{"clipDefine", label(h), text(name), 0, {}}; });
        return host ? effects(*host).clipDefine(h, name, out) : kOfxStatErrBadHandle;
    },
    [](OfxImageEffectHandle h, const char* name, OfxImageClipHandle* clip,
       OfxPropertySetHandle* props) -> OfxStatus {
        Host* host = recordOnEffect(h, [&] {
            return Call{"clipGetHandle", label(h), text(name), 0, props ? 1 : 0};
        });
        return host ? effects(*host).clipGetHandle(h, name, clip, props) : kOfxStatErrBadHandle;
    },
    [](OfxImageClipHandle clip, OfxPropertySetHandle* out) -> OfxStatus {
        if (!clip) {
            return kOfxStatErrBadHandle;
        }
        Clip& c = *Clip::from(clip);
        if (TestHost* host = TestHost::of(&c.props.host())) {
            host->record([&] { return Call{"clipGetPropertySet", c.name, {}, 0, {}}; });
        }
        return effects(c.props.host()).clipGetPropertySet(clip, out);
    },
    [](OfxImageClipHandle clip, OfxTime time, const OfxRectD* region,
       OfxPropertySetHandle* out) -> OfxStatus {
        if (!clip) {
            return kOfxStatErrBadHandle;
        }
        Clip& c = *Clip::from(clip);
        TestHost* host = TestHost::of(&c.props.host());
        if (host) {
            host->record([&] { return Call{"clipGetImage", c.name, region ? "region" : "", 0, time}; });
        }
        const OfxStatus status = effects(c.props.host()).clipGetImage(clip, time, region, out);
        if (host && status == kOfxStatOK) {
            for (const auto& [clipName, property] : host->withheldImageProperties) {
                if (clipName == c.name) {
                    PropertySet::from(*out)->erase(property);
                }
            }
        }
        return status;
    },
    [](OfxPropertySetHandle image) -> OfxStatus {
        if (!image) {
            return kOfxStatErrBadHandle;
        }
        Host& owner = PropertySet::from(image)->host();
        if (TestHost* host = TestHost::of(&owner)) {
            host->record([&] {
                return Call{"clipReleaseImage",
                            host->isOutstandingImage(image) ? PropertySet::from(image)->label() : "unknown",
                            {},
                            0,
                            {}};
            });
        }
        return effects(owner).clipReleaseImage(image);
    },
    [](OfxImageClipHandle clip, OfxTime, OfxRectD*) {
        return unsupported(TestHost::of(clip ? &Clip::from(clip)->props.host() : Host::inAction()),
                           "clipGetRegionOfDefinition");
    },
    [](OfxImageEffectHandle h) -> int {
        if (TestHost* host = testHostOfEffect(h)) {
            host->record([&] { return Call{"abort", {}, {}, 0, {}}; });
        }
        return 0;
    },
    [](OfxImageEffectHandle h, size_t, OfxImageMemoryHandle*) {
        return unsupported(testHostOfEffect(h), "imageMemoryAlloc");
    },
    [](OfxImageMemoryHandle) { return unsupported(TestHost::of(Host::inAction()), "imageMemoryFree"); },
    [](OfxImageMemoryHandle, void**) {
        return unsupported(TestHost::of(Host::inAction()), "imageMemoryLock");
    },
    [](OfxImageMemoryHandle) { return unsupported(TestHost::of(Host::inAction()), "imageMemoryUnlock"); },
};

// --- Parameters --------------------------------------------------------------------------------------

TestHost* testHostOfParam(OfxParamHandle h) {
    return TestHost::of(h ? &Param::from(h)->props.host() : Host::inAction());
}
TestHost* testHostOfSet(OfxParamSetHandle h) {
    return TestHost::of(h ? &ParamSet::from(h)->props.host() : Host::inAction());
}

const OfxParameterSuiteV1& params(Host& host) {
    return product<OfxParameterSuiteV1>(host, kOfxParameterSuite);
}

// The product's suite reads doubles only: the one value argument is a double*.
OfxStatus paramGetValue(OfxParamHandle h, ...) {
    if (!h) {
        return kOfxStatErrBadHandle;
    }
    Param& p = *Param::from(h);
    if (TestHost* host = TestHost::of(&p.props.host())) {
        host->record([&] { return Call{"paramGetValue", {}, p.name, 0, {}}; });
    }
    va_list args;
    va_start(args, h);
    double* out = va_arg(args, double*);
    va_end(args);
    return params(p.props.host()).paramGetValue(h, out);
}

OfxStatus paramGetValueAtTime(OfxParamHandle h, OfxTime time, ...) {
    if (!h) {
        return kOfxStatErrBadHandle;
    }
    Param& p = *Param::from(h);
    if (TestHost* host = TestHost::of(&p.props.host())) {
        host->record([&] { return Call{"paramGetValueAtTime", {}, p.name, 0, time}; });
    }
    va_list args;
    va_start(args, time);
    double* out = va_arg(args, double*);
    va_end(args);
    return params(p.props.host()).paramGetValueAtTime(h, time, out);
}

OfxStatus paramSetValue(OfxParamHandle h, ...) {
    return unsupported(testHostOfParam(h), "paramSetValue");
}
OfxStatus paramAtTime(OfxParamHandle h, OfxTime, ...) {
    return unsupported(testHostOfParam(h), "paramAtTime");
}
OfxStatus paramGetIntegral(OfxParamHandle h, OfxTime, OfxTime, ...) {
    return unsupported(testHostOfParam(h), "paramGetIntegral");
}

const OfxParameterSuiteV1 kParameterSuite = {
    [](OfxParamSetHandle h, const char* type, const char* name, OfxPropertySetHandle* out) -> OfxStatus {
        if (!h) {
            return kOfxStatErrBadHandle;
        }
        ParamSet& set = *ParamSet::from(h);
        if (TestHost* host = TestHost::of(&set.props.host())) {
            host->record([&] { return Call{"paramDefine", set.props.label(), text(name), 0, text(type)}; });
        }
        return params(set.props.host()).paramDefine(h, type, name, out);
    },
    [](OfxParamSetHandle h, const char* name, OfxParamHandle* param,
       OfxPropertySetHandle* props) -> OfxStatus {
        if (!h) {
            return kOfxStatErrBadHandle;
        }
        ParamSet& set = *ParamSet::from(h);
        if (TestHost* host = TestHost::of(&set.props.host())) {
            host->record([&] {
                return Call{"paramGetHandle", set.props.label(), text(name), 0, props ? 1 : 0};
            });
        }
        return params(set.props.host()).paramGetHandle(h, name, param, props);
    },
    [](OfxParamSetHandle h, OfxPropertySetHandle* out) -> OfxStatus {
        return h ? params(ParamSet::from(h)->props.host()).paramSetGetPropertySet(h, out)
                 : kOfxStatErrBadHandle;
    },
    [](OfxParamHandle h, OfxPropertySetHandle* out) -> OfxStatus {
        return h ? params(Param::from(h)->props.host()).paramGetPropertySet(h, out) : kOfxStatErrBadHandle;
    },
    &paramGetValue,
    &paramGetValueAtTime,
    &paramAtTime,
    &paramGetIntegral,
    &paramSetValue,
    &paramAtTime,
    [](OfxParamHandle h, unsigned int*) { return unsupported(testHostOfParam(h), "paramGetNumKeys"); },
    [](OfxParamHandle h, unsigned int, OfxTime*) {
        return unsupported(testHostOfParam(h), "paramGetKeyTime");
    },
    [](OfxParamHandle h, OfxTime, int, int*) { return unsupported(testHostOfParam(h), "paramGetKeyIndex"); },
    [](OfxParamHandle h, OfxTime) { return unsupported(testHostOfParam(h), "paramDeleteKey"); },
    [](OfxParamHandle h) { return unsupported(testHostOfParam(h), "paramDeleteAllKeys"); },
    [](OfxParamHandle to, OfxParamHandle, OfxTime, const OfxRangeD*) {
        return unsupported(testHostOfParam(to), "paramCopy");
    },
    [](OfxParamSetHandle h, const char*) { return unsupported(testHostOfSet(h), "paramEditBegin"); },
    [](OfxParamSetHandle h) { return unsupported(testHostOfSet(h), "paramEditEnd"); },
};

// --- Memory and OpenCL programs ----------------------------------------------------------------------

const OfxMemorySuiteV1 kMemorySuite = {
    [](void* handle, size_t n, void** out) -> OfxStatus {
        TestHost* host = testHostOfEffect(handle);
        if (host) {
            host->record([&] { return Call{"memoryAlloc", {}, {}, 0, static_cast<int>(n)}; });
        }
        Host* owner = handle ? &Effect::from(static_cast<OfxImageEffectHandle>(handle))->props.host()
                             : Host::inAction();
        if (!owner) {
            return kOfxStatErrBadHandle;
        }
        return product<OfxMemorySuiteV1>(*owner, kOfxMemorySuite).memoryAlloc(handle, n, out);
    },
    [](void* p) -> OfxStatus {
        Host* owner = Host::inAction();
        if (TestHost* host = TestHost::of(owner)) {
            host->record([&] { return Call{"memoryFree", {}, {}, 0, {}}; });
        }
        if (!owner) {
            return kOfxStatErrBadHandle;
        }
        return product<OfxMemorySuiteV1>(*owner, kOfxMemorySuite).memoryFree(p);
    },
};

const OfxOpenCLProgramSuiteV1 kOpenClProgramSuite = {
    [](const char* source, int optional, void* program) -> OfxStatus {
        Host* owner = Host::inAction();
        if (TestHost* host = TestHost::of(owner)) {
            return host->compile(source, optional, program);
        }
        return owner ? owner->compileProgram(source, program) : kOfxStatFailed;
    },
};

} // namespace

const OfxPropertySuiteV1& property() {
    return ofxhost::propertySuiteOver<RecordingPropertyAccess>();
}
const OfxImageEffectSuiteV1& imageEffect() {
    return kImageEffectSuite;
}
const OfxParameterSuiteV1& parameter() {
    return kParameterSuite;
}
const OfxMemorySuiteV1& memory() {
    return kMemorySuite;
}
const OfxOpenCLProgramSuiteV1& openclProgram() {
    return kOpenClProgramSuite;
}

} // namespace velmora::cdltest::recording
