// The image-effect suite: property and parameter sets of effects, clips, and images handed out for a
// render. Image memory and regions of definition are not offered; abort is never asked for.
#include "suites.h"

namespace velmora::ofxhost::suites {

namespace {

// A call on an effect handle, for its host's observer.
SuiteCall onEffect(OfxImageEffectHandle h, const char* function, const char* name = nullptr) {
    // The handle must not be null, as its label is read here. object and name are views into the
    // effect's label and the caller's text, so the call must not outlive them. A null name becomes
    // empty because a string_view cannot be built from a null pointer.
    SuiteCall call;
    call.function = function;
    call.handle = h;
    call.object = Effect::from(h)->props.label();
    call.name = name ? name : "";
    return call;
}

SuiteCall onClip(Clip& clip, const char* function) {
    SuiteCall call;
    call.function = function;
    call.handle = clip.handle();
    call.object = clip.name;
    return call;
}

Host& hostOf(OfxImageEffectHandle h) {
    return Effect::from(h)->props.host();
}

// The entries are matched to the suite's function pointers by position, so their order must follow
// the struct. Handles that name an effect, clip or image lead to the host, which is why they are
// tested before suiteCall. If an observer answers without running the body, the output is left as
// the observer leaves it.
const OfxImageEffectSuiteV1 kSuite = {
    [](OfxImageEffectHandle h, OfxPropertySetHandle* out) -> OfxStatus {
        if (!h) {
            return kOfxStatErrBadHandle;
        }
        return hostOf(h).suiteCall(onEffect(h, "getPropertySet"), [&] {
            *out = Effect::from(h)->props.handle();
            return kOfxStatOK;
        });
    },
    [](OfxImageEffectHandle h, OfxParamSetHandle* out) -> OfxStatus {
        if (!h) {
            return kOfxStatErrBadHandle;
        }
        return hostOf(h).suiteCall(onEffect(h, "getParamSet"), [&] {
            *out = Effect::from(h)->params.handle();
            return kOfxStatOK;
        });
    },
    [](OfxImageEffectHandle h, const char* name, OfxPropertySetHandle* out) -> OfxStatus {
        if (!h) {
            return kOfxStatErrBadHandle;
        }
        return hostOf(h).suiteCall(onEffect(h, "clipDefine", name), [&] {
            Effect& effect = *Effect::from(h);
            // Defining a name twice returns the existing clip's properties and adds no second
            // clip.
            Clip* clip = effect.clip(name);
            if (!clip) {
                clip = &effect.addClip(effect.props.host(), name);
            }
            *out = clip->props.handle();
            return kOfxStatOK;
        });
    },
    [](OfxImageEffectHandle h, const char* name, OfxImageClipHandle* clip,
       OfxPropertySetHandle* props) -> OfxStatus {
        if (!h) {
            return kOfxStatErrBadHandle;
        }
        SuiteCall call = onEffect(h, "clipGetHandle", name);
        // Tells the observer whether the effect also asked for the property set: 1 if so, 0 if
        // not.
        call.value = props ? 1 : 0;
        return hostOf(h).suiteCall(call, [&] {
            Clip* c = Effect::from(h)->clip(name);
            // An unknown name leaves both outputs untouched.
            if (!c) {
                return kOfxStatErrUnknown;
            }
            *clip = c->handle();
            if (props) {
                *props = c->props.handle();
            }
            return kOfxStatOK;
        });
    },
    [](OfxImageClipHandle clip, OfxPropertySetHandle* out) -> OfxStatus {
        if (!clip) {
            return kOfxStatErrBadHandle;
        }
        Clip& c = *Clip::from(clip);
        return c.props.host().suiteCall(onClip(c, "clipGetPropertySet"), [&] {
            *out = c.props.handle();
            return kOfxStatOK;
        });
    },
    [](OfxImageClipHandle clip, OfxTime time, const OfxRectD* region,
       OfxPropertySetHandle* out) -> OfxStatus {
        if (!clip) {
            return kOfxStatErrBadHandle;
        }
        Clip& c = *Clip::from(clip);
        SuiteCall call = onClip(c, "clipGetImage");
        // The region is only reported to the observer. getImage does not receive it and hands out
        // the clip's whole image with its full bounds.
        call.name = region ? "region" : "";
        call.value = time;
        // Gives an observer that answers the call itself the place to put an image handle.
        call.out = out;
        return c.props.host().suiteCall(call, [&] { return c.props.host().getImage(c, time, out); });
    },
    [](OfxPropertySetHandle image) -> OfxStatus {
        if (!image) {
            return kOfxStatErrBadHandle;
        }
        PropertySet& set = *PropertySet::from(image);
        SuiteCall call;
        call.function = "clipReleaseImage";
        call.handle = image;
        call.object = set.label();
        return set.host().suiteCall(call, [&] { return set.host().releaseImage(image); });
    },
    [](OfxImageClipHandle clip, OfxTime, OfxRectD*) {
        // A null clip is not rejected here: the host of the running action, if there is one, hears
        // the call instead.
        return unsupported(clip ? &Clip::from(clip)->props.host() : Host::inAction(),
                           "clipGetRegionOfDefinition", clip);
    },
    // Never aborts; an observer that refuses the call asks the effect to.
    [](OfxImageEffectHandle h) -> int {
        Host* host = hostOfEffect(h);
        SuiteCall call;
        call.function = "abort";
        call.handle = h;
        // The return value is a flag, not a status: any answer other than kOfxStatOK becomes 1.
        // With no observer the body's kOfxStatOK gives 0, and so does having no host at all.
        return host && host->suiteCall(call, [] { return kOfxStatOK; }) != kOfxStatOK ? 1 : 0;
    },
    [](OfxImageEffectHandle h, size_t, OfxImageMemoryHandle*) {
        return unsupported(hostOfEffect(h), "imageMemoryAlloc", h);
    },
    [](OfxImageMemoryHandle m) { return unsupported(Host::inAction(), "imageMemoryFree", m); },
    [](OfxImageMemoryHandle m, void**) { return unsupported(Host::inAction(), "imageMemoryLock", m); },
    [](OfxImageMemoryHandle m) { return unsupported(Host::inAction(), "imageMemoryUnlock", m); },
};

} // namespace

// The suite has static storage, so the address that fetchSuite hands out stays valid for the life
// of the program.
const OfxImageEffectSuiteV1& imageEffect() {
    return kSuite;
}

// The const_cast is needed only because the handle type is not const; nothing is changed through
// it. Without an effect the result can be null, when no action is running on this thread.
Host* hostOfEffect(const void* effect) {
    return effect ? &Effect::from(static_cast<OfxImageEffectHandle>(const_cast<void*>(effect)))->props.host()
                  : Host::inAction();
}

// The refusal still goes through suiteCall, so an observer sees the attempt and may answer
// differently. Without a host it is returned directly.
OfxStatus unsupported(Host* host, const char* function, const void* handle) {
    SuiteCall call;
    call.function = function;
    call.handle = handle;
    const auto refuse = [] { return kOfxStatErrUnsupported; };
    return host ? host->suiteCall(call, refuse) : refuse();
}

} // namespace velmora::ofxhost::suites
