// ZelkMultifunction: the driver's COM class. One object is one driver instance: the root of the
// framework's node tree, the owner of the error reporter and of the implementation root, and the
// object behind every interface of the driver object.
//
// The interfaces come from the method table (driver/methods) through the generator: the
// forwarding bases (ZelkMultifunctionInterfaces, whose overrides are the entry bodies), the
// interface map and the bridge declarations (ZelkMultifunctionMembers.inc, included below) and
// the bridges the table generates (ZelkMultifunctionBridges.cpp in the build tree). The bridges
// the table marks special are in ZelkMultifunctionSpecialBridges.cpp; the framework hooks and the
// status report in ZelkMultifunctionClass.cpp.
//
// Locks, outermost first: the object lock (held by every entry body for its call), then the
// session lock, which Forward and CallImplementation hold while the implementation layer runs and
// nothing else; no object lock is taken while it is held. The channel objects' bridges call the
// implementation through the same two functions of their root, so calls never interleave on the
// instrument session.
#pragma once

#include <windows.h>

#include <ocidl.h>

#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ComForwarding.h"
#include "ZelkMultifunction.h"
#include "com/class_info.h"
#include "com/com_object.h"
#include "driver/BridgeSupport.h"
#include "driver/ChannelTraits.h"
#include "driver/ZelkMultifunctionErrorReporter.h"
#include "framework/Driver.h"
#include "implementation/Multifunction.h"
#include "library/StatusCodes.h"
#include "library/ZelkException.h"
#include "sync/slim_lock.h"

namespace zelk::driver {

using zelk::ImpMultifunction;

class ZelkMultifunction
    : public framework::_Driver<ZelkMultifunction>,
      public com::CComCoClass<ZelkMultifunction, &CLSID_ZelkMultifunction>,
      public com::ISupportErrorInfoImpl<ZelkMultifunction>,
      public com::IProvideClassInfo2Impl<&CLSID_ZelkMultifunction, nullptr,
                                         &LIBID_ZelkMultifunctionLib, kTypeLibraryMajorVersion,
                                         kTypeLibraryMinorVersion>,
      public ZelkMultifunctionInterfaces<ZelkMultifunction> {
public:
    // The node class name the framework asks for (GetClassName).
    static constexpr const char* kClassName = "ZelkMultifunction";

    ZelkMultifunction() = default;
    ~ZelkMultifunction() override = default;

    // Object creation: the identity and settings, the error reporter, then the framework's
    // OnFinalConstruct (which runs OnDriverFinalConstruct: the implementation root). Safe on a
    // half-built object: FinalRelease also runs after a failed FinalConstruct.
    HRESULT FinalConstruct();
    void FinalRelease();

    // ---- Framework hooks ------------------------------------------------------------------
    HRESULT OnInitialized() override { return S_OK; }
    HRESULT OnClose() override { return S_OK; }
    void OnReset() override {}
    // No I/O session: the framework's formatted I/O reports "IO not available."
    framework::IIoSession* GetIO() override { return nullptr; }
    framework::IErrorReporter* GetErrorReporter() override { return m_errorReporter.get(); }
    const char* GetClassName() override { return kClassName; }
    bool IsModelSupported() override { return true; }
    // The names of the implementation's channels of a channel class: "CH1"..., "DAC1"...,
    // "DIO1"...; another class name reports message 36.
    HRESULT GetRepCapPhysicalNames(std::string_view className,
                                   std::vector<std::string>& names) override;
    const framework::RepCapTypeEntry* const* GetRepCapTypes() override;
    HRESULT OnDriverFinalConstruct() override;
    void OnDriverFinalRelease() override;
    // Manufacturer, model, firmware revision and serial number of the connected instrument.
    HRESULT ReadInstrumentIdentity() override;
    // Initialises the implementation root with the library's option string
    // "Simulate=<b>,QueryInstrStatus=<b>[, DriverSetup = <text>]", then gives the
    // implementation the configured Cache, InterchangeCheck, RangeCheck and RecordCoercions.
    HRESULT ConnectInstrument() override;
    HRESULT ClearInstrumentStatus() override { return S_OK; }
    HRESULT DisconnectInstrument() override;

    // ---- Bridges (one per method of the map's interfaces) and the interface map ------------
#include "ZelkMultifunctionMembers.inc"

    // The HRESULT and error information of a status record: S_OK for code 0; a code of the IVI
    // library map as its own HRESULT with the driver's text; anything else message 48 with the
    // record's text (0x80044001).
    virtual HRESULT ReportLibraryStatus(const ZelkException& record);

    // ---- Calls into the implementation layer ------------------------------------------------
    // Runs call(imp) under the session lock inside the handler for ZelkException and returns the
    // status record: the returned status (kept) or 0 (ignored), or the thrown record; an
    // allocation failure gives 0x80047056, anything else thrown 0x80047000. Never throws.
    template <class Call>
    ZelkException CallImplementation(BridgeStatus use, Call&& call) noexcept;
    // A bridge's call: call(imp, outputs) through CallImplementation, then the report of the
    // record; the texts stored in outputs are taken back when the result is a failure.
    template <class Call>
    HRESULT Forward(BridgeStatus use, Call&& call);

private:
    std::unique_ptr<CZelkMultifunctionErrorReporter> m_errorReporter;
    bool m_idQuery = false;
    bool m_reset = false;
    std::unique_ptr<ImpMultifunction> m_impRoot;
    sync::RecursiveSlimLock m_sessionLock;
    // ReadFifo's values, times and fractions: the storage that one read fills and the next one
    // reuses (ImpMultifunctionMeasurement::ReadFifo), so a stream of reads takes no fresh memory
    // for them. Used by the ReadFifo bridge alone, under the object lock.
    struct FifoValues {
        std::vector<double> data;
        std::vector<double> times;
        std::vector<double> fractions;
    } m_fifoValues;
};

// The CLSID of the driver class, for the IVI-C layer: written to *clsid, which is returned.
GUID* GetZelkMultifunctionClsid(GUID* clsid) noexcept;

// ---- Templates ---------------------------------------------------------------------------------

template <class Call>
ZelkException ZelkMultifunction::CallImplementation(BridgeStatus use, Call&& call) noexcept {
    constexpr std::int32_t kUnrecoverable = static_cast<std::int32_t>(0x80047000u);
    ZelkException record;
    try {
        const sync::ScopedLock<sync::RecursiveSlimLock> lock(m_sessionLock);
        if (m_impRoot == nullptr) {
            record.code = kUnrecoverable;
            return record;
        }
        const std::int32_t status = call(*m_impRoot);
        if (use == BridgeStatus::Kept) {
            record.code = status;
        }
    } catch (const ZelkException& thrown) {
        record.code = thrown.code;
        try {
            record.message = thrown.message;
            record.arguments = thrown.arguments;
        } catch (...) {
            // The code alone, when its texts cannot be copied.
        }
    } catch (const std::bad_alloc&) {
        record = ZelkException();
        record.code = status::kOutOfMemory;
    } catch (...) {
        record = ZelkException();
        record.code = kUnrecoverable;
    }
    return record;
}

template <class Call>
HRESULT ZelkMultifunction::Forward(BridgeStatus use, Call&& call) {
    BridgeOutputs outputs;
    const ZelkException record =
        CallImplementation(use, [&](ImpMultifunction& imp) { return call(imp, outputs); });
    const HRESULT hr = ReportLibraryStatus(record);
    if (FAILED(hr)) {
        outputs.DiscardTexts();
    }
    return hr;
}

}  // namespace zelk::driver
