// The root driver's Initialize and Close sequences.
#include <string>

#include "IviDriverTypeLib.h"
#include "com/bstr.h"
#include "framework/Driver.h"

namespace zelk::framework {

HRESULT CDriver::StartTrace() {
    com::CComBSTR identifier;
    HRESULT hr = CDriver::get_Identifier(identifier.put());
    std::string baseName;
    if (SUCCEEDED(hr)) {
        hr = identifier.ToNarrow(CP_THREAD_ACP, baseName);
    }
    return FAILED(hr) ? hr : m_traceFile->Start(baseName, m_traceSettings);
}

HRESULT CDriver::Initialize(BSTR resourceName, VARIANT_BOOL idQuery, VARIANT_BOOL reset,
                            BSTR optionString) {
    if (resourceName == nullptr) {
        return ReportInvalidValue("Initialize", "ResourceName", std::int32_t{0});
    }
    if (m_initialized) {
        return ReportThrough(MessageId::AlreadyInitialized, [](IErrorReporter& reporter) {
            return reporter.AlreadyInitialized({});
        });
    }
    m_idQueryOnInit = idQuery != VARIANT_FALSE;
    m_resetOnInit = reset != VARIANT_FALSE;

    // Nothing to undo before the connect: what the configuration loaded stays until the next
    // Initialize.
    HRESULT hr = LoadConfiguration(resourceName, optionString);
    if (FAILED(hr)) {
        return hr;
    }
    if (m_flags.interchangeCheck && !m_interchangeCheckSupported) {
        return ReportThrough(MessageId::BadOptionValue, [](IErrorReporter& reporter) {
            return reporter.BadOptionValue("True",
                                           "Interchange checking is not supported by the driver.");
        });
    }
    hr = StartTrace();
    if (FAILED(hr)) {
        return hr;
    }
    hr = ConnectInstrument();
    if (FAILED(hr)) {
        // A failed connect cleans up its own work; a file the trace opened closes again.
        m_traceFile->RequestClose();
        return hr;
    }
    m_initialized = true;

    if (GetQueryInstrumentStatusFlag()) {
        hr = ClearInstrumentStatus();
        if (FAILED(hr)) {
            return UndoInitialize(hr, false);
        }
    }
    hr = ReadInstrumentIdentity();
    if (FAILED(hr)) {
        return UndoInitialize(hr, false);
    }
    if (m_idQueryOnInit && !IsModelSupported()) {
        hr = ReportThrough(MessageId::IdQueryFailed, [&](IErrorReporter& reporter) {
            return GuardedStep([&] {
                return reporter.IdQueryFailed("Unrecognized model: " + m_instrumentModel + ".");
            });
        });
        return UndoInitialize(hr, false);
    }
    hr = InitializeNode(this, nullptr);  // the driver is its own root; its children are made
    if (SUCCEEDED(hr)) {
        hr = OnInitialized();
    }
    if (SUCCEEDED(hr)) {
        hr = InitializeChildren();
    }
    if (FAILED(hr)) {
        return UndoInitialize(hr, true);
    }
    if (m_resetOnInit) {
        // A full COM call of the driver's own Reset (lock, call context, trace, bridge).
        com::CComPtr<IIviDriverUtility> utility;
        hr = QueryInterface(IID_IIviDriverUtility, reinterpret_cast<void**>(utility.put()));
        if (SUCCEEDED(hr)) {
            hr = utility->Reset();
        }
        if (FAILED(hr)) {
            hr = ReportThrough(MessageId::ResetFailed,
                               [](IErrorReporter& reporter) { return reporter.ResetFailed({}); });
            return UndoInitialize(hr, true);
        }
    }
    return S_OK;
}

HRESULT CDriver::UndoInitialize(HRESULT failure, bool releaseChildren) {
    DisconnectInstrument();  // its result is not used
    m_initialized = false;
    m_traceFile->RequestClose();
    if (releaseChildren) {
        ReleaseChildren();
    }
    return failure;
}

HRESULT CDriver::Close() {
    if (!m_initialized) {
        return ReportThrough(MessageId::NotInitialized,
                             [](IErrorReporter& reporter) { return reporter.NotInitialized({}); });
    }
    m_traceFile->RequestClose();  // carried out when this call's trace record ends
    DisconnectInstrument();       // a failing disconnect does not fail Close
    m_cachedValues.clear();
    m_driverSetup.clear();
    m_initialized = false;
    HRESULT hr = CloseChildren();
    if (SUCCEEDED(hr)) {
        hr = OnClose();
    }
    // The children are released and detached even when a close hook failed.
    const HRESULT released = ReleaseChildren();
    return FAILED(hr) ? hr : released;
}

}  // namespace zelk::framework
