#include "describe.h"

#include "cdl_parameters.h"

#include <cstring>

namespace velmora::cdl {

namespace {
// A host-specific flag that hides the effect from a host's effect browser; other hosts may refuse it.
constexpr const char* kPropHidden = "OfxQuillrunImageEffectHidden";

// The effect renders only on OpenCL images. A host that answers the property with anything but "true"
// cannot supply them; one that does not know the property (hosts that hand out OpenCL images from before
// the property was standardised) may, and hears at render when it does not.
bool hostDeclinesOpenClImages(const HostState& state) {
    char* value = nullptr;
    if (state.property->propGetString(state.host->host, kOfxImageEffectPropOpenCLSupported, 0, &value) !=
        kOfxStatOK) {
        return false;
    }
    return !value || std::strcmp(value, "true") != 0;
}

} // namespace

OfxStatus describe(HostState& state, OfxImageEffectHandle descriptor) {
    state.described = false;
    if (OfxStatus status = fetchSuites(state); status != kOfxStatOK) {
        return status;
    }
    if (hostDeclinesOpenClImages(state)) {
        return kOfxStatErrMissingHostFeature;
    }
    const OfxPropertySuiteV1& props = *state.property;
    OfxPropertySetHandle set = nullptr;
    state.imageEffect->getPropertySet(descriptor, &set);

    // Refused properties are ignored: the rest of the description goes on.
    props.propSetInt(set, kOfxImageEffectPluginPropFieldRenderTwiceAlways, 0, 0);
    props.propSetInt(set, kOfxImageEffectPropSupportsMultipleClipDepths, 0, 1);
    props.propSetInt(set, kPropHidden, 0, 1);
    props.propSetString(set, kOfxImageEffectPropSupportedPixelDepths, 0, kOfxBitDepthByte);
    props.propSetString(set, kOfxImageEffectPropSupportedPixelDepths, 1, kOfxBitDepthShort);
    props.propSetString(set, kOfxImageEffectPropSupportedPixelDepths, 2, kOfxBitDepthHalf);
    props.propSetString(set, kOfxImageEffectPropSupportedPixelDepths, 3, kOfxBitDepthFloat);
    props.propSetString(set, kOfxPropLabel, 0, "ASC-CDL (SOP)");
    props.propSetString(set, kOfxImageEffectPluginPropGrouping, 0, "Velmora\\Color");
    props.propSetString(set, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextGeneral);
    props.propSetString(set, kOfxImageEffectPropSupportedContexts, 1, kOfxImageEffectContextFilter);
    props.propSetString(set, kOfxImageEffectPropOpenCLSupported, 0, "true");
    // The render needs whole images rooted at the render window: no tiles, full resolution only.
    props.propSetInt(set, kOfxImageEffectPropSupportsTiles, 0, 0);
    props.propSetInt(set, kOfxImageEffectPropSupportsMultiResolution, 0, 0);
    state.described = true;
    return kOfxStatOK;
}

OfxStatus describeInContext(const HostState& state, OfxImageEffectHandle descriptor) {
    // A host that goes on after a failed describe gets a status instead of a crash or a half-made effect.
    if (!state.described) {
        return kOfxStatErrMissingHostFeature;
    }
    const OfxPropertySuiteV1& props = *state.property;
    for (const char* clip : {kOfxImageEffectSimpleSourceClipName, kOfxImageEffectOutputClipName}) {
        OfxPropertySetHandle clipProps = nullptr;
        state.imageEffect->clipDefine(descriptor, clip, &clipProps);
        props.propSetString(clipProps, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);
    }

    OfxParamSetHandle params = nullptr;
    state.imageEffect->getParamSet(descriptor, &params);
    for (const ParamInfo& p : kParams) {
        OfxPropertySetHandle paramProps = nullptr;
        state.parameter->paramDefine(params, kOfxParamTypeDouble, p.name, &paramProps);
        props.propSetString(paramProps, kOfxPropLabel, 0, p.name);
        props.propSetDouble(paramProps, kOfxParamPropMin, 0, p.min);
        props.propSetDouble(paramProps, kOfxParamPropDisplayMin, 0, p.min);
        props.propSetDouble(paramProps, kOfxParamPropMax, 0, p.max);
        props.propSetDouble(paramProps, kOfxParamPropDisplayMax, 0, p.max);
        props.propSetDouble(paramProps, kOfxParamPropDefault, 0, p.defaultValue);
    }
    return kOfxStatOK;
}

} // namespace velmora::cdl
