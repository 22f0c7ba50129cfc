// The image-effect suite: property and parameter sets of effects, clips, and images handed out for a
// render. Image memory and regions of definition are not offered; abort is never asked for.
#include "suites.h"

namespace velmora::ofxhost::suites {

namespace {

Effect* fx(OfxImageEffectHandle h) {
    return Effect::from(h);
}

const OfxImageEffectSuiteV1 kSuite = {
    [](OfxImageEffectHandle h, OfxPropertySetHandle* out) -> OfxStatus {
        if (!h) {
            return kOfxStatErrBadHandle;
        }
        *out = fx(h)->props.handle();
        return kOfxStatOK;
    },
    [](OfxImageEffectHandle h, OfxParamSetHandle* out) -> OfxStatus {
        if (!h) {
            return kOfxStatErrBadHandle;
        }
        *out = fx(h)->params.handle();
        return kOfxStatOK;
    },
    [](OfxImageEffectHandle h, const char* name, OfxPropertySetHandle* out) -> OfxStatus {
        if (!h) {
            return kOfxStatErrBadHandle;
        }
        Host& host = fx(h)->props.host();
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
        Clip& c = *Clip::from(clip);
        *out = c.props.handle();
        return kOfxStatOK;
    },
    [](OfxImageClipHandle clip, OfxTime time, const OfxRectD*, OfxPropertySetHandle* out) -> OfxStatus {
        if (!clip) {
            return kOfxStatErrBadHandle;
        }
        Clip& c = *Clip::from(clip);
        return c.props.host().getImage(c, time, out);
    },
    [](OfxPropertySetHandle image) -> OfxStatus {
        if (!image) {
            return kOfxStatErrBadHandle;
        }
        return PropertySet::from(image)->host().releaseImage(image);
    },
    [](OfxImageClipHandle, OfxTime, OfxRectD*) -> OfxStatus { return kOfxStatErrUnsupported; },
    [](OfxImageEffectHandle) -> int { return 0; },
    [](OfxImageEffectHandle, size_t, OfxImageMemoryHandle*) -> OfxStatus { return kOfxStatErrUnsupported; },
    [](OfxImageMemoryHandle) -> OfxStatus { return kOfxStatErrUnsupported; },
    [](OfxImageMemoryHandle, void**) -> OfxStatus { return kOfxStatErrUnsupported; },
    [](OfxImageMemoryHandle) -> OfxStatus { return kOfxStatErrUnsupported; },
};

} // namespace

const OfxImageEffectSuiteV1& imageEffect() {
    return kSuite;
}

Host* hostOfEffect(const void* effect) {
    return effect ? &Effect::from(static_cast<OfxImageEffectHandle>(const_cast<void*>(effect)))->props.host()
                  : Host::inAction();
}

} // namespace velmora::ofxhost::suites
