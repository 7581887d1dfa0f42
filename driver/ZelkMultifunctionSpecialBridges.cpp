// The bridges of ZelkMultifunction that the method table marks special: those that do more than
// forward one call to the implementation layer.
#include "driver/ZelkMultifunctionClass.h"

#include "com/bstr.h"
#include "driver/ImplementationHeaders.h"

namespace zelk::driver {

using framework::MessageId;

// ---- IIviDriver ------------------------------------------------------------------------------

HRESULT ZelkMultifunction::IIviDriver_Initialize_Impl(BSTR ResourceName, VARIANT_BOOL IdQuery,
                                                      VARIANT_BOOL Reset, BSTR OptionString) {
    // For the connect hook, which hands them to the implementation root.
    m_idQuery = IdQuery != VARIANT_FALSE;
    m_reset = Reset != VARIANT_FALSE;
    return CDriver::Initialize(ResourceName, IdQuery, Reset, OptionString);
}

HRESULT ZelkMultifunction::IIviDriver_Close_Impl() {
    return CDriver::Close();
}

// ---- IIviDriverOperation -----------------------------------------------------------------------

HRESULT ZelkMultifunction::IIviDriverOperation_put_Cache_Impl(VARIANT_BOOL val) {
    m_flags.cache = val != VARIANT_FALSE;
    if (val == VARIANT_FALSE) {
        static_cast<void>(CDriver::InvalidateAllAttributes());
    }
    return Forward(BridgeStatus::Kept, [&](ImpMultifunction& imp, BridgeOutputs&) {
        return imp.DriverOperation->put_Cache(val != VARIANT_FALSE);
    });
}

HRESULT ZelkMultifunction::IIviDriverOperation_put_Simulate_Impl(VARIANT_BOOL val) {
    // A session initialised simulated stays simulated.
    if (m_initialFlags.simulate && val == VARIANT_FALSE) {
        return m_errorReporter->CannotChangeSimulationState({});
    }
    m_flags.simulate = val != VARIANT_FALSE;
    return Forward(BridgeStatus::Kept, [&](ImpMultifunction& imp, BridgeOutputs&) {
        return imp.DriverOperation->put_Simulate(val != VARIANT_FALSE);
    });
}

// ---- IIviComponentIdentity ---------------------------------------------------------------------

HRESULT ZelkMultifunction::IIviComponentIdentity_get_Revision_Impl(BSTR* val) {
    if (val == nullptr) {
        return m_errorReporter->NullPointer("get_Revision", "val", {});
    }
    *val = nullptr;
    com::CComBSTR revision;
    if (FAILED(revision.AssignNarrow(m_identity.revision, CP_THREAD_ACP))) {
        return ReportError(MessageId::OutOfMemory);
    }
    *val = revision.Detach();
    return S_OK;
}

// ---- IIviDriverUtility -------------------------------------------------------------------------

HRESULT ZelkMultifunction::IIviDriverUtility_Reset_Impl() {
    const ZelkException record = CallImplementation(
        BridgeStatus::Ignored, [](ImpMultifunction& imp) { return imp.Utility->Reset(); });
    // The framework's node state and caches are reset whether or not the module was.
    NotifyReset();
    if (GetRoot() != nullptr) {
        GetRoot()->InvalidateAll();
    }
    return ReportLibraryStatus(record);
}

HRESULT ZelkMultifunction::IIviDriverUtility_ResetWithDefaults_Impl() {
    IIviDriverUtility* utility = this;
    HRESULT hr = utility->Reset();
    if (FAILED(hr)) {
        return hr;
    }
    static_cast<void>(ApplyInitialOperationFlags());
    // The six flags once more with their current values, through the setters' entry bodies; a
    // flag the setter does not support (0x80047012) is passed over.
    IIviDriverOperation* operation = this;
    const struct {
        HRESULT (STDMETHODCALLTYPE IIviDriverOperation::*put)(VARIANT_BOOL);
        bool value;
    } setters[] = {
        {&IIviDriverOperation::put_Cache, GetCacheFlag()},
        {&IIviDriverOperation::put_InterchangeCheck, GetInterchangeCheckFlag()},
        {&IIviDriverOperation::put_QueryInstrumentStatus, GetQueryInstrumentStatusFlag()},
        {&IIviDriverOperation::put_RangeCheck, GetRangeCheckFlag()},
        {&IIviDriverOperation::put_RecordCoercions, GetRecordCoercionsFlag()},
        {&IIviDriverOperation::put_Simulate, GetSimulateFlag()},
    };
    constexpr HRESULT kAttributeNotSupported = static_cast<HRESULT>(0x80047012u);
    for (const auto& setter : setters) {
        hr = (operation->*setter.put)(setter.value ? VARIANT_TRUE : VARIANT_FALSE);
        if (FAILED(hr) && hr != kAttributeNotSupported) {
            return hr;
        }
    }
    return hr;
}

HRESULT ZelkMultifunction::IIviDriverUtility_Disable_Impl() {
    IIviDriverUtility* utility = this;
    return utility->Reset();
}

}  // namespace zelk::driver
