// The image-effect suite: property and parameter sets of effects, clips, and images handed out for a
// render. Image memory, regions of definition and abort are recorded but not implemented.
#include "suites.h"

namespace velmora::ofxhost::suites {

namespace {

Effect* fx(OfxImageEffectHandle h) {
    return Effect::from(h);
}

// A null clip cannot name its host, so the call is charged to the host whose action is running.
// That can be null as well, which unsupported accepts.
Host* hostOfClip(OfxImageClipHandle clip) {
    return clip ? &Clip::from(clip)->props.host() : Host::inAction();
}

// The entries are bound to the suite's functions by position alone. Inserting, dropping or
// swapping a lambda moves every later one to another slot, and the compiler objects only where the
// signatures differ.
const OfxImageEffectSuiteV1 kSuite = {
    [](OfxImageEffectHandle h, OfxPropertySetHandle* out) -> OfxStatus {
        if (!h) {
            return kOfxStatErrBadHandle;
        }
        fx(h)->props.host().record([&] { return Call{"getPropertySet", fx(h)->props.label(), {}, 0, {}}; });
        *out = fx(h)->props.handle();
        return kOfxStatOK;
    },
    [](OfxImageEffectHandle h, OfxParamSetHandle* out) -> OfxStatus {
        if (!h) {
            return kOfxStatErrBadHandle;
        }
        fx(h)->props.host().record([&] { return Call{"getParamSet", fx(h)->props.label(), {}, 0, {}}; });
        *out = fx(h)->params.handle();
        return kOfxStatOK;
    },
    [](OfxImageEffectHandle h, const char* name, OfxPropertySetHandle* out) -> OfxStatus {
        if (!h) {
            return kOfxStatErrBadHandle;
        }
        Host& host = fx(h)->props.host();
        host.record([&] { return Call{"clipDefine", fx(h)->props.label(), name, 0, {}}; });
        // Looking the name up first makes a second clipDefine of the same name hand back the
        // existing clip's properties rather than add a duplicate. Both calls are recorded.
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
            // The recorded value tells whether the caller also asked for the clip's properties: 1
            // if it passed a pointer, 0 if it passed null.
            return Call{"clipGetHandle", fx(h)->props.label(), name, 0, props ? 1 : 0};
        });
        Clip* c = fx(h)->clip(name);
        // An unknown name leaves both out-pointers untouched.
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
        Clip& c = *Clip::from(clip);
        c.props.host().record([&] { return Call{"clipGetPropertySet", c.name, {}, 0, {}}; });
        *out = c.props.handle();
        return kOfxStatOK;
    },
    [](OfxImageClipHandle clip, OfxTime time, const OfxRectD* region,
       OfxPropertySetHandle* out) -> OfxStatus {
        if (!clip) {
            return kOfxStatErrBadHandle;
        }
        Clip& c = *Clip::from(clip);
        // Of the region only its presence is logged, and getImage is not given it, so the same
        // image comes back with or without one.
        c.props.host().record([&] { return Call{"clipGetImage", c.name, region ? "region" : "", 0, time}; });
        return c.props.host().getImage(c, time, out);
    },
    [](OfxPropertySetHandle image) -> OfxStatus {
        if (!image) {
            return kOfxStatErrBadHandle;
        }
        // A release carries nothing but the image's property set, so the owning host is found
        // through that set.
        return PropertySet::from(image)->host().releaseImage(image);
    },
    [](OfxImageClipHandle clip, OfxTime, OfxRectD*) {
        return unsupported(hostOfClip(clip), "clipGetRegionOfDefinition");
    },
    [](OfxImageEffectHandle h) -> int {
        if (Host* host = hostOfEffect(h)) {
            host->record([&] { return Call{"abort", {}, {}, 0, {}}; });
        }
        // Zero means "carry on", so a render that polls this is never told to stop.
        return 0;
    },
    [](OfxImageEffectHandle h, size_t, OfxImageMemoryHandle*) {
        return unsupported(hostOfEffect(h), "imageMemoryAlloc");
    },
    [](OfxImageMemoryHandle) { return unsupported(Host::inAction(), "imageMemoryFree"); },
    [](OfxImageMemoryHandle, void**) { return unsupported(Host::inAction(), "imageMemoryLock"); },
    [](OfxImageMemoryHandle) { return unsupported(Host::inAction(), "imageMemoryUnlock"); },
};

} // namespace

const OfxImageEffectSuiteV1& imageEffect() {
    return kSuite;
}

// With a null host the call goes unrecorded but gets the same answer, so callers may pass on
// whatever the host lookups return.
OfxStatus unsupported(Host* host, const char* function) {
    if (host) {
        host->record([&] { return Call{function, {}, {}, 0, {}}; });
    }
    return kOfxStatErrUnsupported;
}

// Takes an untyped pointer because the memory suite's allocation receives its handle as void*. The
// const is cast away only to satisfy Effect::from.
Host* hostOfEffect(const void* effect) {
    return effect ? &Effect::from(static_cast<OfxImageEffectHandle>(const_cast<void*>(effect)))->props.host()
                  : Host::inAction();
}

} // namespace velmora::ofxhost::suites
