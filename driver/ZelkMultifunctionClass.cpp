#include "driver/ZelkMultifunctionClass.h"

#include <cstdio>
#include <utility>

#include "driver/ImplementationHeaders.h"
#include "framework/LibraryErrors.h"
#include "library/LibrarySession.h"

namespace zelk::driver {

using framework::MessageId;

namespace {

// The texts of the framework's identity block.
constexpr const char* kDriverName = "ZelkMultifunction";
constexpr const char* kVendor = "Ostrel Daravezador Corporation";
constexpr const char* kDescription = "IVI Driver for ZelkMultifunction";
constexpr const char* kRevision = "3.13.0.0";
constexpr const char* kSupportedModels = "qm4700-7316";

// The implementation's channel collection of each channel class, by the class's name.
template <class Collection>
void AppendCollectionNames(Collection& collection, std::vector<std::string>& names) {
    // Count is read again on every round, as the collection may create its channels late.
    for (std::int32_t index = 1; index <= collection.Count.Get(); ++index) {
        names.push_back(collection.Name.Get(index));
    }
}

struct ChannelKind {
    const char* className;
    void (*appendNames)(LibMultifunction& imp, std::vector<std::string>& names);
};

const ChannelKind kChannelKinds[] = {
    {"ZelkMultifunctionDacChannel",
     [](LibMultifunction& imp, std::vector<std::string>& names) {
         AppendCollectionNames(*imp.Dac->Channels, names);
     }},
    {"ZelkMultifunctionCounterChannel",
     [](LibMultifunction& imp, std::vector<std::string>& names) {
         AppendCollectionNames(*imp.Counter->Channels, names);
     }},
    {"ZelkMultifunctionDioChannel",
     [](LibMultifunction& imp, std::vector<std::string>& names) {
         AppendCollectionNames(*imp.Dio->Channels, names);
     }},
};

}  // namespace

GUID* GetZelkMultifunctionClsid(GUID* clsid) noexcept {
    *clsid = CLSID_ZelkMultifunction;
    return clsid;
}

HRESULT ZelkMultifunction::FinalConstruct() {
    m_identity.moduleName = kDriverName;
    m_identity.identifier = kDriverName;
    m_identity.vendor = kVendor;
    m_identity.description = kDescription;
    m_identity.revision = kRevision;
    m_identity.groupCapabilities.clear();
    m_identity.supportedInstrumentModels = kSupportedModels;
    m_identity.defaultModel = kSupportedModels;
    m_interchangeCheckSupported = false;
    m_specificationMajorVersion = 0;
    m_specificationMinorVersion = 0;
    m_coercionRecordLimit = framework::CDriver::kDefaultCoercionRecordLimit;
    m_errorReporter =
        std::make_unique<CZelkMultifunctionErrorReporter>(CLSID_ZelkMultifunction, this);
    return _Driver<ZelkMultifunction>::FinalConstruct();
}

void ZelkMultifunction::FinalRelease() {
    _Driver<ZelkMultifunction>::FinalRelease();
    m_errorReporter.reset();
}

HRESULT ZelkMultifunction::OnDriverFinalConstruct() {
    m_selfTestTimeout = kDefaultTimeoutMs;
    m_disableTimeout = kDefaultTimeoutMs;
    m_resetTimeout = kDefaultTimeoutMs;
    // No call runs yet, so a failure is only its HRESULT, without error information.
    try {
        std::unique_ptr<LibMultifunction> root = CreateImpMultifunction();
        m_impRoot.reset(static_cast<ImpMultifunction*>(root.release()));
    } catch (...) {
        return framework::MessageResult(MessageId::OutOfMemory);
    }
    return S_OK;
}

void ZelkMultifunction::OnDriverFinalRelease() {
    // The root's destructor closes a session that is still open, reporting nothing.
    const com::CComCritSecLock<com::CComAutoCriticalSection> lock(m_sessionLock);
    m_impRoot.reset();
}

const framework::RepCapTypeEntry* const* ZelkMultifunction::GetRepCapTypes() {
    // The channel classes join as they are built; until then the driver has no children.
    static const framework::RepCapTypeEntry* const types[] = {nullptr};
    return types;
}

HRESULT ZelkMultifunction::GetRepCapPhysicalNames(std::string_view className,
                                                  std::vector<std::string>& names) {
    for (const ChannelKind& kind : kChannelKinds) {
        if (className != kind.className) {
            continue;
        }
        bool grown = true;
        const ZelkException record =
            CallImplementation(BridgeStatus::Ignored, [&](ImpMultifunction& imp) {
                try {
                    kind.appendNames(imp, names);
                } catch (const std::bad_alloc&) {
                    grown = false;
                }
                return 0;
            });
        return grown ? ReportLibraryStatus(record) : E_OUTOFMEMORY;
    }
    return ReportError(MessageId::UnknownPhysicalIdentifier);
}

HRESULT ZelkMultifunction::ReadInstrumentIdentity() {
    const ZelkException record =
        CallImplementation(BridgeStatus::Ignored, [&](ImpMultifunction& imp) {
            std::string manufacturer = imp.Identity->InstrumentManufacturer.Get();
            std::string model = imp.Identity->InstrumentModel.Get();
            std::string firmwareRevision = imp.Identity->InstrumentFirmwareRevision.Get();
            std::string serialNumber = imp.Platform->SerialNumber.Get();
            std::string identity =
                manufacturer + ";" + serialNumber + ";" + firmwareRevision + ";" + model;
            m_instrumentIdentity = std::move(identity);
            m_instrumentManufacturer = std::move(manufacturer);
            m_instrumentModel = std::move(model);
            m_instrumentSerialNumber = std::move(serialNumber);
            m_instrumentFirmwareRevision = std::move(firmwareRevision);
            return 0;
        });
    return ReportLibraryStatus(record);
}

HRESULT ZelkMultifunction::ConnectInstrument() {
    std::string descriptor;
    HRESULT hr = GetIoResourceDescriptor(descriptor);
    if (FAILED(hr)) {
        return hr;
    }
    const framework::OperationFlags configured = m_flags;
    const ZelkException record = CallImplementation(BridgeStatus::Kept, [&](ImpMultifunction& imp) {
        std::string options = configured.simulate ? "Simulate=True" : "Simulate=False";
        options +=
            configured.queryInstrumentStatus ? ",QueryInstrStatus=True" : ",QueryInstrStatus=False";
        if (!m_driverSetup.empty()) {
            options += ", DriverSetup = ";
            options += m_driverSetup;
        }
        const std::int32_t status = imp.Initialize(descriptor, m_idQuery, m_reset, options);
        // The library's set-up leaves these four at its own defaults; the session follows the
        // values the option string or the configuration store asked for.
        SessionOptions& session = imp.Session->GetOptions();
        session.cache = configured.cache;
        session.interchangeCheck = configured.interchangeCheck;
        session.rangeCheck = configured.rangeCheck;
        session.recordCoercions = configured.recordCoercions;
        return status;
    });
    return ReportLibraryStatus(record);
}

HRESULT ZelkMultifunction::DisconnectInstrument() {
    // A warning of the close stays in the library's error queue and log.
    return ReportLibraryStatus(CallImplementation(
        BridgeStatus::Ignored, [](ImpMultifunction& imp) { return imp.Close(); }));
}

HRESULT ZelkMultifunction::ReportLibraryStatus(const ZelkException& record) {
    if (record.code == 0) {
        return S_OK;
    }
    bool handled = false;
    HRESULT hr = ReportLibraryError(record, framework::IviLibraryErrorMap, handled);
    if (handled) {
        return hr;
    }
    hr = ReportLibraryError(record, framework::DriverLibraryErrorMap, handled);
    if (handled) {
        return hr;
    }
    return ReportError(MessageId::SpecificDriverException, {record.message});
}

}  // namespace zelk::driver
