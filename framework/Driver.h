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
// the coercion records and the trace file, and runs Initialize and Close (DriverInitialize.cpp)
// with configuration loading (ConfigStore.cpp, DriverOptions.cpp). It gives every IVI inherent
// operation a default body (DriverDefaults.cpp) and the repeated-capability collections
// (RepCapCollections.cpp, with the templates of _Driver<T>).
#pragma once

#include <windows.h>

#include <oaidl.h>

#include <atomic>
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
#include "framework/RepCap.h"
#include "framework/TraceFile.h"
#include "library/ZelkException.h"

namespace zelk::framework {

// One IVI operation flag, read and written atomically: channel calls read the flags through the
// root without the driver's lock. Copies copy the value.
class OperationFlag {
public:
    constexpr OperationFlag(bool value = false) noexcept : m_value(value) {}
    OperationFlag(const OperationFlag& other) noexcept : m_value(other.Get()) {}
    OperationFlag& operator=(const OperationFlag& other) noexcept {
        Set(other.Get());
        return *this;
    }
    OperationFlag& operator=(bool value) noexcept {
        Set(value);
        return *this;
    }
    operator bool() const noexcept { return Get(); }
    bool Get() const noexcept { return m_value.load(std::memory_order_relaxed); }
    void Set(bool value) noexcept { m_value.store(value, std::memory_order_relaxed); }

private:
    std::atomic<bool> m_value;
};

// The six IVI operation flags, with the defaults that configuration loading starts from.
struct OperationFlags {
    OperationFlag cache{true};
    OperationFlag interchangeCheck{false};
    OperationFlag queryInstrumentStatus{false};
    OperationFlag rangeCheck{true};
    OperationFlag recordCoercions{false};
    OperationFlag simulate{false};
};

// The flags by the names that the option string (without regard to case) and a driver session
// of the configuration store give them.
struct OperationFlagName {
    std::string_view name;
    OperationFlag OperationFlags::*flag;
};
inline constexpr OperationFlagName kOperationFlagNames[] = {
    {"Cache", &OperationFlags::cache},
    {"InterchangeCheck", &OperationFlags::interchangeCheck},
    {"QueryInstrStatus", &OperationFlags::queryInstrumentStatus},
    {"RangeCheck", &OperationFlags::rangeCheck},
    {"RecordCoercions", &OperationFlags::recordCoercions},
    {"Simulate", &OperationFlags::simulate},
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

    // ---- Initialize and Close (DriverInitialize.cpp) ---------------------------------------
    // The driver class's Initialize and Close bridges call these with their arguments unchanged
    // (qualified, CDriver::Initialize, where the driver class's COM method has the same name).
    // Initialize: the configuration (store, then option string), the method trace, the connect
    // hook, the status clear, the identity, the model check, the repeated-capability children,
    // OnInitialized, and the Reset through the driver's own IIviDriverUtility when asked; a
    // failure after the connect disconnects, asks the trace file to close and releases the
    // children made. Close: the trace file's close request, the disconnect hook (its result not
    // used), the node's cached values and the DriverSetup text emptied, not initialised, then
    // CloseChildren and OnClose; the children are released and detached even when one of those
    // fails, whose failure is then returned.
    virtual HRESULT Close();
    virtual HRESULT Initialize(BSTR resourceName, VARIANT_BOOL idQuery, VARIANT_BOOL reset,
                               BSTR optionString);
    // Initialize's start of the method trace: the trace file's Start with the driver's
    // Identifier and the trace settings (with Trace on, E_UNEXPECTED while the file is open).
    HRESULT StartTrace();

    // ---- IVI inherent defaults (DriverDefaults.cpp) -----------------------------------------
    // The default bodies of the IVI inherent operations. A missing output pointer is reported as
    // message 22 naming the method and the parameter; texts go out as BSTR in the calling
    // thread's code page. Defaults that talk to the instrument use the I/O session of GetIO
    // ("IO not available." without one) and answer without it while simulating.
    // The names are those of the IVI interfaces' methods: a driver class's COM method overrides
    // the default of the same name, and its bridge reaches the default qualified
    // (CDriver::get_Cache(val)). ResetWithDefaults calls Reset through the virtual table, so it
    // runs the driver class's Reset where there is one.
    virtual HRESULT get_Initialized(VARIANT_BOOL* val);
    virtual HRESULT Disable();
    virtual HRESULT ErrorQuery(long* ErrorCode, BSTR* ErrorMessage);
    virtual HRESULT LockObject();
    virtual HRESULT Reset();
    virtual HRESULT ResetWithDefaults();
    virtual HRESULT SelfTest(long* TestResult, BSTR* TestMessage);
    virtual HRESULT UnlockObject();
    virtual HRESULT get_Description(BSTR* val);  // with " [Compiled for 64-bit.]"
    virtual HRESULT get_Revision(BSTR* val);
    virtual HRESULT get_Vendor(BSTR* val);
    virtual HRESULT get_GroupCapabilities(BSTR* val);
    virtual HRESULT get_Identifier(BSTR* val);
    virtual HRESULT get_InstrumentFirmwareRevision(BSTR* val);
    virtual HRESULT get_InstrumentManufacturer(BSTR* val);
    virtual HRESULT get_InstrumentModel(BSTR* val);
    virtual HRESULT get_SpecificationMajorVersion(long* val);
    virtual HRESULT get_SpecificationMinorVersion(long* val);
    virtual HRESULT get_SupportedInstrumentModels(BSTR* val);
    virtual HRESULT get_LogicalName(BSTR* val);
    virtual HRESULT get_IoResourceDescriptor(BSTR* val);
    virtual HRESULT get_Cache(VARIANT_BOOL* val);
    virtual HRESULT put_Cache(VARIANT_BOOL val);  // false also invalidates every cached value
    virtual HRESULT get_InterchangeCheck(VARIANT_BOOL* val);
    virtual HRESULT put_InterchangeCheck(VARIANT_BOOL val);  // true refused unless supported
    virtual HRESULT get_QueryInstrumentStatus(VARIANT_BOOL* val);
    virtual HRESULT put_QueryInstrumentStatus(VARIANT_BOOL val);  // true clears the status
    virtual HRESULT get_RangeCheck(VARIANT_BOOL* val);
    virtual HRESULT put_RangeCheck(VARIANT_BOOL val);
    virtual HRESULT get_RecordCoercions(VARIANT_BOOL* val);
    virtual HRESULT put_RecordCoercions(VARIANT_BOOL val);
    virtual HRESULT get_Simulate(VARIANT_BOOL* val);
    virtual HRESULT put_Simulate(VARIANT_BOOL val);  // false refused in a session started simulated
    virtual HRESULT get_DriverSetup(BSTR* val);
    virtual HRESULT InvalidateAllAttributes();
    virtual HRESULT ClearInterchangeWarnings();
    virtual HRESULT GetNextInterchangeWarning(BSTR* pbstrWarning);
    virtual HRESULT ResetInterchangeCheck();
    virtual HRESULT GetNextCoercionRecord(BSTR* val);
    virtual HRESULT AttachToExistingCSession();
    virtual HRESULT get_NativeCHandle(long* val);

    // Instrument hooks of Initialize and Close; the defaults use the I/O session ("*IDN?" split
    // into manufacturer, model, serial number and revision; open; "*CLS"; close).
    virtual HRESULT ReadInstrumentIdentity();
    virtual HRESULT ConnectInstrument();
    virtual HRESULT ClearInstrumentStatus();
    virtual HRESULT DisconnectInstrument();
    // Puts the flags as configuration loading left them back through the driver's own
    // IIviDriverOperation setters (full COM calls), Cache first, Simulate last; the first
    // failure, else put_Simulate's result.
    virtual HRESULT ApplyInitialOperationFlags();

    // IInstrErrorPoller: with QueryInstrumentStatus on, "*ESR?" and message 3 when the reply
    // shows a query, device, execution or command error (or the exchange fails).
    HRESULT PollInstrumentErrors() override;
    // IEnumFormatter over the converters of the model table (enum type name -> converter).
    HRESULT ValueToString(std::string_view enumTypeName, std::int32_t value,
                          std::string& text) override;
    HRESULT StringToValue(std::string_view enumTypeName, std::string_view text,
                          std::int32_t& value) override;
    std::int32_t GetMaxStringLength(std::string_view enumTypeName) override;

    // ---- Configuration (ConfigStore.cpp, DriverOptions.cpp) ----------------------------------
    // Fixes descriptor, logical name, flags, DriverSetup, initial settings, name maps and model
    // from the IVI Configuration Store (when one can be opened) and then the option string.
    HRESULT LoadConfiguration(BSTR resourceName, BSTR optionString);
    // Applies a whole option string: its DriverSetup part first, then its pairs in the order of
    // the text (a name given twice keeps its later value), stopping at the first failure.
    HRESULT ProcessOptionString(std::string_view optionString);
    HRESULT ProcessDriverSetup(std::string_view driverSetup);
    HRESULT ProcessInitOption(std::string_view name, std::string_view value);
    HRESULT ProcessDriverSetupOption(std::string_view name, std::string_view value);

    // ---- Repeated-capability collections (RepCapCollections.cpp; templates in _Driver<T>) ----
    // The child of a kind whose physical name matches the (virtual) name, without regard to case
    // and with blanks around the name ignored; with exactly one child an empty name finds it.
    // E_UNEXPECTED without a report when the kind has no child array; message 36 for no match.
    HRESULT FindRepCapItem(const char* className, BSTR name, CRepCap*& item);
    // The qualified physical name of the child at a 1-based index; E_UNEXPECTED without a child
    // array; message 8 for parameter "Index" of the running method outside 1 .. count.
    HRESULT GetRepCapItemName(const char* className, const char* repCapName, long index,
                              BSTR* name);
    // The number of children of a kind; E_UNEXPECTED without a child array.
    HRESULT GetRepCapCount(const char* className, long* count);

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

    // report(reporter) through the driver's error reporter; the message's HRESULT without one.
    template <class Report>
    HRESULT ReportThrough(MessageId id, Report&& report) {
        IErrorReporter* reporter = GetErrorReporter();
        return reporter != nullptr ? report(*reporter) : MessageResult(id);
    }

    // ICallContextProvider: the newest running call of this driver on the calling thread.
    HRESULT GetCallContext(const CCallContext** context) override;

protected:
    // A virtual range of the configuration store maps at most this many indexes; a longer one
    // fails the loading with E_INVALIDARG.
    static constexpr std::int64_t kMaxVirtualRangeSpan = 65536;

    // Steps of LoadConfiguration over store objects (read through IDispatch by member name); a
    // failing store call returns its status without a report.
    HRESULT LoadDriverConfiguration(IDispatch* session);
    HRESULT LoadVirtualNames(IDispatch* session);
    // From a driver session or a software module: its "Configurable Initial Settings".
    HRESULT LoadConfigurableInitialSettings(IDispatch* sessionOrModule);
    // From that structure: its String, Integer, Real and Boolean components, then the model.
    HRESULT LoadInitialSettingsStructure(IDispatch* structure);
    // The initial setting "model", when it is a text, becomes the instrument model. S_OK.
    HRESULT ApplyModelSetting();
    HRESULT LoadPhysicalNames(IDispatch* module);

    // Initialize's undo after a failure from the status clear on: disconnect, not initialised,
    // the trace file's close request, the children released when they were being made. Returns
    // the failure.
    HRESULT UndoInitialize(HRESULT failure, bool releaseChildren);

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
    // The trace keys as the DriverSetup texts left them; kept from one Initialize to the next
    // and handed to the trace file when Initialize starts the trace.
    TraceSettings m_traceSettings;
};

// The root-driver layer of a driver class T: CDriver with the COM object root. T is created as
// com::CComObject<T>.
template <class T>
class _Driver : public CDriver, public com::CComObjectRootEx<com::CComMultiThreadModel> {
public:
    // The object root's creation hooks run the framework's.
    HRESULT FinalConstruct() { return OnFinalConstruct(); }
    void FinalRelease() { OnFinalRelease(); }

    // The collections of a repeated-capability kind, for the driver class's collection bridges.
    // Channel is the channel class: static ClassName() (the key of the child map) and
    // RepCapName() ("CounterChannel", ...); Interface is the channel interface handed out,
    // known to __uuidof (or its IID given). The name is only read (a null BSTR is the empty
    // name).
    //   Item:  out set to null first; E_POINTER for a null out, no report; the channel found by
    //          FindRepCapItem, asked for Interface (one reference for the caller).
    //   Name:  the qualified physical name at a 1-based index as a new BSTR (GetRepCapItemName).
    //   Count: the number of channels of the kind (GetRepCapCount).
    template <class Channel, class Interface>
    HRESULT GetRepCapItem(BSTR name, Interface** item, const IID& iid = __uuidof(Interface)) {
        if (item == nullptr) {
            return E_POINTER;
        }
        *item = nullptr;
        CRepCap* found = nullptr;
        const HRESULT hr = FindRepCapItem(Channel::ClassName(), name, found);
        if (FAILED(hr)) {
            return hr;
        }
        return found->QueryInterface(iid, reinterpret_cast<void**>(item));
    }
    template <class Channel>
    HRESULT GetRepCapItemName(long index, BSTR* name) {
        return CDriver::GetRepCapItemName(Channel::ClassName(), Channel::RepCapName(), index, name);
    }
    template <class Channel>
    HRESULT GetRepCapCount(long* count) {
        return CDriver::GetRepCapCount(Channel::ClassName(), count);
    }
};

template <class Value>
const Value* CDriver::FindByName(const TextMap<Value>& map, std::string_view name) {
    const auto found = map.find(LowerCaseName(name));
    return found != map.end() ? &found->second : nullptr;
}

}  // namespace zelk::framework
