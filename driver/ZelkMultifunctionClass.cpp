/*
 * Ties the COM driver object to the implementation layer: it creates and destroys the
 * implementation root, opens and closes the instrument session, and gives the framework the
 * channel kinds, channel names and instrument identity. Work on the root runs as a callback inside
 * CallImplementation, whose ZelkException record ReportLibraryStatus then turns into the HRESULT.
 * The root is made in OnDriverFinalConstruct, so it must exist before ConnectInstrument hands it a
 * descriptor and options, and it is destroyed in OnDriverFinalRelease.
 */
#include "driver/ZelkMultifunctionClass.h"

#include <cstdio>
#include <iterator>
#include <utility>

#include "driver/ImplementationHeaders.h"
#include "driver/ModelList.h"
#include "driver/ZelkMultifunctionCounterChannelClass.h"
#include "driver/ZelkMultifunctionDacChannelClass.h"
#include "driver/ZelkMultifunctionDioChannelClass.h"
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

// The implementation channels' names of a channel kind, from its collection.
template <class Channel>
void AppendChannelNames(LibMultifunction& imp, std::vector<std::string>& names) {
    auto& collection = ChannelTraits<Channel>::Collection(imp);
    // Count is read again on every round, as the collection may create its channels late.
    for (std::int32_t index = 1; index <= collection.Count.Get(); ++index) {
        // Positions are 1-based, and names are appended, so a throw partway leaves the earlier
        // ones in the list.
        names.push_back(collection.Name.Get(index));
    }
}

// A channel class as a repeated-capability kind of the driver, with its names' source.
struct ChannelKind {
    framework::RepCapTypeEntry type;
    void (*appendNames)(LibMultifunction& imp, std::vector<std::string>& names);
};

// Evaluated at compile time, so kChannelKinds is ready before any code runs and GetRepCapTypes can
// hand out addresses into it.
template <class Channel>
constexpr ChannelKind KindOf() {
    return {
        {ChannelTraits<Channel>::ClassName(), &framework::_RepCap<Channel>::CreateRepCapInstance,
         &framework::_RepCap<Channel>::GetStaticNames},
        &AppendChannelNames<Channel>};
}

// The channel classes in the order Initialize creates them (and Close closes and releases them).
constexpr ChannelKind kChannelKinds[] = {
    KindOf<ZelkMultifunctionDacChannel>(),
    KindOf<ZelkMultifunctionCounterChannel>(),
    KindOf<ZelkMultifunctionDioChannel>(),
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
    m_identity.supportedInstrumentModels = kSupportedModel;
    m_identity.defaultModel = kSupportedModel;
    m_interchangeCheckSupported = false;
    m_specificationMajorVersion = 0;
    m_specificationMinorVersion = 0;
    m_coercionRecordLimit = framework::CDriver::kDefaultCoercionRecordLimit;
    // The reporter and the identity are in place before the framework's own construction runs
    // below.
    m_errorReporter =
        std::make_unique<CZelkMultifunctionErrorReporter>(CLSID_ZelkMultifunction, this);
    return _Driver<ZelkMultifunction>::FinalConstruct();
}

void ZelkMultifunction::FinalRelease() {
    _Driver<ZelkMultifunction>::FinalRelease();
    // Dropped last, in the reverse order of FinalConstruct, so the reporter still exists while the
    // framework's release runs.
    m_errorReporter.reset();
}

HRESULT ZelkMultifunction::OnDriverFinalConstruct() {
    m_selfTestTimeout = kDefaultTimeoutMs;
    m_disableTimeout = kDefaultTimeoutMs;
    m_resetTimeout = kDefaultTimeoutMs;
    // No call runs yet, so a failure is only its HRESULT, without error information.
    try {
        std::unique_ptr<LibMultifunction> root = CreateImpMultifunction();
        // The cast is unchecked: the factory must return an ImpMultifunction, and a factory that
        // makes another type needs a change here too. Nothing between release() and reset() can
        // throw, so the object always has an owner.
        m_impRoot.reset(static_cast<ImpMultifunction*>(root.release()));
    } catch (...) {
        return framework::MessageResult(MessageId::OutOfMemory);
    }
    return S_OK;
}

void ZelkMultifunction::OnDriverFinalRelease() {
    // The root's destructor closes a session that is still open, reporting nothing.
    const sync::ScopedLock<sync::RecursiveSlimLock> lock(m_sessionLock);
    // The lock is declared first, so it is given up only after the root's destructor has finished.
    m_impRoot.reset();
}

const framework::RepCapTypeEntry* const* ZelkMultifunction::GetRepCapTypes() {
    // A null-terminated list of pointers into kChannelKinds: three kinds make four entries. The
    // assertion below stops the build when a kind is added to that table but not to this list.
    static constexpr const framework::RepCapTypeEntry* types[] = {
        &kChannelKinds[0].type, &kChannelKinds[1].type, &kChannelKinds[2].type, nullptr};
    static_assert(std::size(types) == std::size(kChannelKinds) + 1);
    return types;
}

HRESULT ZelkMultifunction::GetRepCapPhysicalNames(std::string_view className,
                                                  std::vector<std::string>& names) {
    // Finds the kind by the text of its class name, then collects its names from the
    // implementation; the error after the loop is reached only when no kind matched.
    for (const ChannelKind& kind : kChannelKinds) {
        if (className != kind.type.className) {
            continue;
        }
        bool grown = true;
        const ZelkException record =
            CallImplementation(BridgeStatus::Ignored, [&](ImpMultifunction& imp) {
                try {
                    kind.appendNames(imp, names);
                } catch (const std::bad_alloc&) {
                    // The callback goes on to return 0, so this flag carries the allocation
                    // failure past CallImplementation. The method then answers E_OUTOFMEMORY,
                    // whatever the record says.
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
            // Joined in a different order from the reads above: maker "M", serial "S", firmware
            // "F" and model "X" give "M;S;F;X".
            std::string identity =
                manufacturer + ";" + serialNumber + ";" + firmwareRevision + ";" + model;
            // The members change only now, by moves, so a getter or an allocation that throws
            // earlier leaves the previous identity complete.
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
    // A copy, so the option string and the session options set further down come from the same
    // values.
    const framework::OperationFlags configured = m_flags;
    const ZelkException record = CallImplementation(BridgeStatus::Kept, [&](ImpMultifunction& imp) {
        std::string options = configured.simulate ? "Simulate=True" : "Simulate=False";
        options +=
            configured.queryInstrumentStatus ? ",QueryInstrStatus=True" : ",QueryInstrStatus=False";
        // An empty set-up is left out altogether. With simulation off, status queries on and the
        // set-up "X", the string is "Simulate=False,QueryInstrStatus=True, DriverSetup = X".
        if (!m_driverSetup.empty()) {
            options += ", DriverSetup = ";
            options += m_driverSetup;
        }
        const std::int32_t status = imp.Initialize(descriptor, m_idQuery, m_reset, options);
        // The library's set-up leaves these four at its own defaults; the session follows the
        // values the option string or the configuration store asked for.
        SessionOptions& session = imp.Session->GetOptions();
        // Set after Initialize has returned, since its set-up would overwrite earlier values; when
        // Initialize throws, these lines are skipped.
        session.cache = configured.cache;
        session.interchangeCheck = configured.interchangeCheck;
        session.rangeCheck = configured.rangeCheck;
        session.recordCoercions = configured.recordCoercions;
        // Under BridgeStatus::Kept a warning from Initialize becomes the record's code, so it is
        // still reported once the options are set.
        return status;
    });
    return ReportLibraryStatus(record);
}

HRESULT ZelkMultifunction::DisconnectInstrument() {
    // A warning of the close stays in the library's error queue and log.
    return ReportLibraryStatus(CallImplementation(
        BridgeStatus::Ignored, [](ImpMultifunction& imp) { return imp.Close(); }));
}

// Code 0 is success. Any other code is looked up in the IVI map and then in the driver's map, so a
// code that both handle gets the IVI answer; `handled` tells whether a map knew it.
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
    // A code that neither map handles still reaches the client, as the general driver error
    // carrying the library's message text.
    return ReportError(MessageId::SpecificDriverException, {record.message});
}

}  // namespace zelk::driver
