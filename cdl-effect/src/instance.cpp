/*
 * Creates, finds and destroys the record that hangs on an effect instance. createInstance fills it
 * with clip and parameter handles and stores its address in the instance's property set, where
 * attachedRecord finds it again. destroyInstance deletes it, and the destructor then releases the
 * cached kernel and program.
 */
#include "instance.h"

#include <memory>

namespace velmora::cdl {

// Clearing each handle after its release lets this run again on an empty cache, as the destructor
// may do.
void CdlInstance::releaseProgram() {
    if (kernel) {
        openCl->releaseKernel(kernel);
        kernel = nullptr;
    }
    if (program) {
        openCl->releaseProgram(program);
        program = nullptr;
    }
    programContext = nullptr;
}

void reportFailure(const HostState& state, OfxImageEffectHandle instance, CdlInstance& record,
                   cl_context context, const std::string& text) {
    // The flag is needed because a null context would match the initial failureContext. Only the
    // latest context is remembered: failures in contexts A, B, A post three messages.
    if (record.failureReported && record.failureContext == context) {
        return;
    }
    record.failureReported = true;
    record.failureContext = context;
    if (state.message) {
        state.message->message(instance, kOfxMessageError, nullptr, "%s", text.c_str());
    }
}

CdlInstance* attachedRecord(const HostState& state, OfxImageEffectHandle instance) {
    OfxPropertySetHandle props = nullptr;
    state.imageEffect->getPropertySet(instance, &props);
    void* record = nullptr;
    state.property->propGetPointer(props, kOfxPropInstanceData, 0, &record);
    return static_cast<CdlInstance*>(record);
}

OfxStatus createInstance(const HostState& state, const OpenClFunctions& cl, OfxImageEffectHandle instance) {
    if (!state.described) {
        return kOfxStatErrMissingHostFeature;
    }
    OfxPropertySetHandle props = nullptr;
    OfxParamSetHandle paramSet = nullptr;
    state.imageEffect->getPropertySet(instance, &props);
    state.imageEffect->getParamSet(instance, &paramSet);

    auto record = std::make_unique<CdlInstance>(cl);
    state.imageEffect->clipGetHandle(instance, kOfxImageEffectSimpleSourceClipName, &record->sourceClip,
                                     nullptr);
    state.imageEffect->clipGetHandle(instance, kOfxImageEffectOutputClipName, &record->outputClip, nullptr);
    for (std::size_t n = 0; n < kParamCount; ++n) {
        // Handle n belongs to kParams[n], so the two arrays share one order.
        state.parameter->paramGetHandle(paramSet, kParams[n].name, &record->params[n], nullptr);
    }
    // Without the record attached no render could find it; it would only leak.
    if (state.property->propSetPointer(props, kOfxPropInstanceData, 0, record.get()) != kOfxStatOK) {
        // The unique_ptr still owns the record here and frees it on return.
        return kOfxStatFailed;
    }
    // From here the property set holds the only pointer, and destroyInstance must delete it.
    record.release();
    return kOfxStatOK;
}

OfxStatus destroyInstance(const HostState& state, OfxImageEffectHandle instance) {
    // Without these suites createInstance cannot have attached a record, and attachedRecord would
    // dereference null.
    if (!state.imageEffect || !state.property) {
        return kOfxStatOK;
    }
    delete attachedRecord(state, instance);
    return kOfxStatOK;
}

} // namespace velmora::cdl
