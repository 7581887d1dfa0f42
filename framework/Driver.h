// CDriver: the root of the node tree and the framework's root-driver class; _Driver<T>: the
// template layer between CDriver and a driver class T, adding the COM object root (reference
// count, recursive object lock).
//
// A driver class derives from _Driver<T> and the COM bases of its interfaces, is created as
// com::CComObject<T>, and in its FinalConstruct fills m_identity and the other settings, makes its
// error reporter and then calls _Driver<T>::FinalConstruct (OnFinalConstruct); its FinalRelease
// calls _Driver<T>::FinalRelease (OnFinalRelease) before deleting its reporter. It overrides the
// hooks the framework cannot answer: OnDriverFinalConstruct/-Release, GetIO, GetErrorReporter,
// GetClassName, GetRepCapTypes, GetRepCapPhysicalNames, the instrument hooks, OnInitialized,
// OnClose.
//
// CDriver keeps the session's flags, texts and configuration maps, the identity, the time-outs,
// the coercion records and the trace file. Initialize and Close, the IVI inherent defaults, the
// default instrument hooks, the error poller, the enum formatter, configuration loading and the
// repeated-capability collections are added by the work that builds them, over these fields.
#pragma once

#include <windows.h>

#include <oaidl.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "com/com_object.h"
#include "com/variant.h"
#include "framework/LibraryErrors.h"
#include "framework/Node.h"
#include "framework/TraceFile.h"
#include "library/ZelkException.h"

namespace zelk::framework {

// The six IVI operation flags.
struct OperationFlags {
    bool cache = true;
    bool interchangeCheck = false;
    bool queryInstrumentStatus = false;
    bool rangeCheck = true;
    bool recordCoercions = false;
    bool simulate = false;
};

// The driver's identity texts, set by the driver class at construction.
struct DriverIdentity {
    std::string moduleName;  // looked up in the configuration store
    std::string identifier;  // also the trace file's base name
    std::string vendor;
    std::string description;
    std::string revision;
    std::string groupCapabilities;
    std::string supportedInstrumentModels;
    std::string defaultModel;  // the model of a simulated session that names none
};

// Coercion records, oldest first, at most `limit` of them.
class CoercionRecordQueue {
public:
    explicit CoercionRecordQueue(std::size_t limit) noexcept : m_limit(limit) {}

    // False when the queue is full. Throws std::bad_alloc.
    bool Push(std::string record);
    // Takes the oldest record; false when there is none.
    bool PopOldest(std::string& record);
    std::size_t Size() const noexcept { return m_records.size(); }
    std::size_t Limit() const noexcept { return m_limit; }

private:
    std::size_t m_limit;
    std::deque<std::string> m_records;
};

// Turns enumeration values into instrument texts and back for the formatted I/O.
class IEnumFormatter {
public:
    virtual HRESULT ValueToString(std::string_view enumTypeName, std::int32_t value,
                                  std::string& text) = 0;
    virtual HRESULT StringToValue(std::string_view enumTypeName, std::string_view text,
                                  std::int32_t& value) = 0;
    virtual std::int32_t GetMaxStringLength(std::string_view enumTypeName) = 0;

protected:
    ~IEnumFormatter() = default;
};

// The key form of option, DriverSetup, initial-setting and virtual names: lower case by the
// current locale's multibyte-aware conversion. Throws std::bad_alloc.
std::string LowerCaseName(std::string_view name);

class CDriver : public CNode, public IEnumFormatter {
public:
    static constexpr std::int32_t kDefaultTimeoutMs = 30000;
    static constexpr std::size_t kDefaultCoercionRecordLimit = 1000;

    // Empty texts and maps, time-outs 30000 ms, not initialised, the trace file with its
    // defaults. Throws std::bad_alloc (the COM creation turns it into E_OUTOFMEMORY).
    CDriver();
    ~CDriver() override;

    // OnDriverFinalConstruct, then the empty coercion-record queue; the hook's result.
    HRESULT OnFinalConstruct() override;
    // OnDriverFinalRelease, then as CNode (the driver has no root or parent to release).
    void OnFinalRelease() override;
    virtual HRESULT OnDriverFinalConstruct() = 0;
    virtual void OnDriverFinalRelease() = 0;

    // Instrument hooks of Initialize and Close.
    virtual HRESULT ReadInstrumentIdentity() = 0;
    virtual HRESULT ConnectInstrument() = 0;
    virtual HRESULT ClearInstrumentStatus() = 0;
    virtual HRESULT DisconnectInstrument() = 0;

    // Library-error report: code 0 is handled as S_OK without a report; else the first row of
    // the table (ended by code -1) with the record's code reports its message with that many of
    // the record's first three argument texts (more than three: message 8 for method
    // "ReportLibraryError", parameter "library arguments count") and is handled; no row: S_OK,
    // not handled.
    HRESULT ReportLibraryError(const ZelkException& record, const LibraryErrorMapEntry* table,
                               bool& handled);

    // Accessors.
    HRESULT GetInstrumentSerialNumber(std::string& serialNumber);
    void SetQueryInstrumentStatusFlag(bool value) noexcept {
        m_flags.queryInstrumentStatus = value;
    }
    bool GetResetFlag() const noexcept { return m_resetOnInit; }
    bool GetIdQueryFlag() const noexcept { return m_idQueryOnInit; }
    const DriverIdentity& GetIdentity() const noexcept { return m_identity; }

    // CNode, answered from the driver's fields.
    CDriver* GetDriver() override { return this; }
    com::CComPtr<CDriver> AcquireDriver() noexcept override { return com::CComPtr<CDriver>(this); }
    CTraceFile* GetTraceFile() override { return m_traceFile.get(); }
    HRESULT GetInstrumentModel(std::string& model) override;
    HRESULT GetIoResourceDescriptor(std::string& descriptor) override;
    HRESULT GetInitOption(std::string_view name, std::string& value) override;
    HRESULT GetDriverSetupOption(std::string_view name, std::string& value) override;
    bool GetInitialSettingBool(std::string_view name, bool& value) override;
    bool GetInitialSettingDouble(std::string_view name, double& value) override;
    bool GetInitialSettingInt(std::string_view name, std::int32_t& value) override;
    bool GetInitialSettingString(std::string_view name, std::string& value) override;
    HRESULT GetInitialSetting(std::string_view name, VARIANT* value, bool& found) override;
    // The mapped physical name (or the name itself), keeping only what follows a "!!".
    HRESULT VirtualToPhysicalName(std::string_view name, std::string& physical) override;
    HRESULT PhysicalToVirtualName(std::string_view name, std::string& virtualName) override;
    // "<repCapName>!!<physicalName>" when the qualified-names map holds it, else the physical
    // name.
    HRESULT QualifyPhysicalName(std::string_view repCapName, std::string_view physicalName,
                                std::string& qualified) override;
    bool IsInitialized() override { return m_initialized; }
    bool GetCacheFlag() override { return m_flags.cache; }
    bool GetInterchangeCheckFlag() override { return m_flags.interchangeCheck; }
    bool GetQueryInstrumentStatusFlag() override { return m_flags.queryInstrumentStatus; }
    bool GetRangeCheckFlag() override { return m_flags.rangeCheck; }
    bool GetRecordCoercionsFlag() override { return m_flags.recordCoercions; }
    bool GetSimulateFlag() override { return m_flags.simulate; }
    CoercionRecordQueue* GetCoercionRecords() override { return m_coercionRecords.get(); }

    // ICallContextProvider: the newest running call of this driver on the calling thread.
    HRESULT GetCallContext(const CCallContext** context) override;

protected:
    // Looks a lower-cased name up in a map; the value found, or null.
    template <class Value>
    static const Value* FindByName(const TextMap<Value>& map, std::string_view name);

    OperationFlags m_flags;
    OperationFlags m_initialFlags;  // the flags as configuration loading left them
    bool m_resetOnInit = false;
    bool m_idQueryOnInit = false;
    bool m_initialized = false;
    std::string m_optionString;
    std::string m_logicalName;
    std::string m_ioResourceDescriptor;
    std::string m_driverSetup;
    std::string m_instrumentManufacturer;
    std::string m_instrumentModel;
    std::string m_instrumentSerialNumber;
    std::string m_instrumentFirmwareRevision;
    std::string m_instrumentIdentity;
    TextMap<std::string> m_initOptions;             // lower-case name -> value
    TextMap<std::string> m_driverSetupOptions;      // lower-case name -> value
    TextMap<com::CComVariant> m_initialSettings;    // lower-case name -> value
    TextMap<std::string> m_virtualToPhysical;       // lower-case name -> physical name
    TextMap<std::string> m_physicalToVirtual;       // lower-case name -> virtual name
    TextMap<std::string> m_qualifiedPhysicalNames;  // exact text -> text
    DriverIdentity m_identity;
    std::int32_t m_specificationMinorVersion = 0;
    std::int32_t m_specificationMajorVersion = 0;
    bool m_interchangeCheckSupported = false;
    std::int32_t m_selfTestTimeout = kDefaultTimeoutMs;
    std::int32_t m_disableTimeout = kDefaultTimeoutMs;
    std::int32_t m_resetTimeout = kDefaultTimeoutMs;
    std::size_t m_coercionRecordLimit = kDefaultCoercionRecordLimit;
    std::unique_ptr<CoercionRecordQueue> m_coercionRecords;  // made by OnFinalConstruct
    std::unique_ptr<CTraceFile> m_traceFile;
};

// The root-driver layer of a driver class T: CDriver with the COM object root. T is created as
// com::CComObject<T>.
template <class T>
class _Driver : public CDriver, public com::CComObjectRootEx<com::CComMultiThreadModel> {
public:
    // The object root's creation hooks run the framework's.
    HRESULT FinalConstruct() { return OnFinalConstruct(); }
    void FinalRelease() { OnFinalRelease(); }
};

template <class Value>
const Value* CDriver::FindByName(const TextMap<Value>& map, std::string_view name) {
    const auto found = map.find(LowerCaseName(name));
    return found != map.end() ? &found->second : nullptr;
}

}  // namespace zelk::framework
