// A fake driver class with the IVI inherent interfaces (IIviDriver, IIviDriverOperation,
// IIviDriverUtility, IIviDriverIdentity), every method one generic entry body over the
// framework's default, and the fake channel kinds of fake_driver.h as its children (2 DAC, 8
// counter, 16 DIO). Initialize, Close, ApplyInitialOperationFlags and the Reset of Initialize
// thus run as real COM calls. Its instrument hooks record their calls and fail on request; with
// defaultHooks they are the framework's own (over the session `io`).
#pragma once

#include <windows.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "IviDriverTypeLib.h"
#include "com/com_object.h"
#include "driver/ZelkMultifunctionErrorReporter.h"
#include "fake_driver.h"
#include "framework/Driver.h"

namespace zelk::test {

extern "C" const CLSID CLSID_IviFakeDriver;

// One object carries the four interfaces next to the framework base, so the sub-interface getters
// can return the driver itself. The knobs are plain public fields that the hooks read when they
// are called; a change between two calls therefore affects the later one.
class IviFakeDriver : public framework::_Driver<IviFakeDriver>,
                      public IIviDriver,
                      public IIviDriverOperation,
                      public IIviDriverUtility,
                      public IIviDriverIdentity {
public:
    static constexpr const char* kModuleName = "IviFakeDriver";

    IviFakeDriver();
    ~IviFakeDriver() override;

    static std::span<const com::InterfaceEntry> GetInterfaceMap();

    // Neither this nor FinalRelease is marked override, and each calls the _Driver version itself;
    // without that call the framework's own part would be left out.
    HRESULT FinalConstruct();
    void FinalRelease();

    // ---- Framework hooks ------------------------------------------------------------------------
    HRESULT OnDriverFinalConstruct() override { return S_OK; }
    // Empty because the reporter, the one resource this class owns, is destroyed by FinalRelease
    // after the base has finished.
    void OnDriverFinalRelease() override {}
    HRESULT OnInitialized() override;
    HRESULT OnClose() override;
    // A borrowed pointer: this class does not delete the session, so the test must keep it alive
    // for as long as the driver may use it. Null is enough for the fake hooks, which do not touch
    // it.
    framework::IIoSession* GetIO() override { return io; }
    // Ownership stays with the driver. The result is null before FinalConstruct and after
    // FinalRelease.
    framework::IErrorReporter* GetErrorReporter() override { return m_reporter.get(); }
    const char* GetClassName() override { return "IviFakeDriver"; }
    // The framework's check is skipped while acceptEveryModel is true, because || stops at the
    // first true operand. Set the knob to false to test the real model check.
    bool IsModelSupported() override { return acceptEveryModel || CDriver::IsModelSupported(); }
    HRESULT GetRepCapPhysicalNames(std::string_view className,
                                   std::vector<std::string>& names) override;
    const framework::RepCapTypeEntry* const* GetRepCapTypes() override;
    // This hook and the two below switch together on defaultHooks, so one setting moves identity,
    // connect and disconnect from the fake results to the framework.
    HRESULT ReadInstrumentIdentity() override;
    HRESULT ConnectInstrument() override;
    HRESULT DisconnectInstrument() override;

    // ---- IIviDriver ----------------------------------------------------------------------------
    HRESULT STDMETHODCALLTYPE get_DriverOperation(IIviDriverOperation** val) override;
    HRESULT STDMETHODCALLTYPE get_Identity(IIviDriverIdentity** val) override;
    HRESULT STDMETHODCALLTYPE get_Utility(IIviDriverUtility** val) override;
    HRESULT STDMETHODCALLTYPE Initialize(BSTR ResourceName, VARIANT_BOOL IdQuery,
                                         VARIANT_BOOL Reset, BSTR OptionString) override;
    HRESULT STDMETHODCALLTYPE get_Initialized(VARIANT_BOOL* val) override;
    HRESULT STDMETHODCALLTYPE Close() override;

    // ---- IIviDriverOperation
    // ---------------------------------------------------------------------
    HRESULT STDMETHODCALLTYPE get_LogicalName(BSTR* val) override;
    HRESULT STDMETHODCALLTYPE get_IoResourceDescriptor(BSTR* val) override;
    HRESULT STDMETHODCALLTYPE get_Cache(VARIANT_BOOL* val) override;
    HRESULT STDMETHODCALLTYPE put_Cache(VARIANT_BOOL val) override;
    HRESULT STDMETHODCALLTYPE get_InterchangeCheck(VARIANT_BOOL* val) override;
    HRESULT STDMETHODCALLTYPE put_InterchangeCheck(VARIANT_BOOL val) override;
    HRESULT STDMETHODCALLTYPE get_QueryInstrumentStatus(VARIANT_BOOL* val) override;
    HRESULT STDMETHODCALLTYPE put_QueryInstrumentStatus(VARIANT_BOOL val) override;
    HRESULT STDMETHODCALLTYPE get_RangeCheck(VARIANT_BOOL* val) override;
    HRESULT STDMETHODCALLTYPE put_RangeCheck(VARIANT_BOOL val) override;
    HRESULT STDMETHODCALLTYPE get_RecordCoercions(VARIANT_BOOL* val) override;
    HRESULT STDMETHODCALLTYPE put_RecordCoercions(VARIANT_BOOL val) override;
    HRESULT STDMETHODCALLTYPE get_Simulate(VARIANT_BOOL* val) override;
    HRESULT STDMETHODCALLTYPE put_Simulate(VARIANT_BOOL val) override;
    HRESULT STDMETHODCALLTYPE get_DriverSetup(BSTR* val) override;
    HRESULT STDMETHODCALLTYPE InvalidateAllAttributes() override;
    HRESULT STDMETHODCALLTYPE ClearInterchangeWarnings() override;
    HRESULT STDMETHODCALLTYPE GetNextInterchangeWarning(BSTR* val) override;
    HRESULT STDMETHODCALLTYPE ResetInterchangeCheck() override;
    HRESULT STDMETHODCALLTYPE GetNextCoercionRecord(BSTR* val) override;

    // ---- IIviDriverUtility
    // -------------------------------------------------------------------------
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE ResetWithDefaults() override;
    HRESULT STDMETHODCALLTYPE Disable() override;
    HRESULT STDMETHODCALLTYPE SelfTest(long* TestResult, BSTR* TestMessage) override;
    HRESULT STDMETHODCALLTYPE ErrorQuery(long* ErrorCode, BSTR* ErrorMessage) override;
    HRESULT STDMETHODCALLTYPE LockObject() override;
    HRESULT STDMETHODCALLTYPE UnlockObject() override;

    // ---- IIviDriverIdentity
    // -------------------------------------------------------------------------
    HRESULT STDMETHODCALLTYPE get_Description(BSTR* val) override;
    HRESULT STDMETHODCALLTYPE get_Revision(BSTR* val) override;
    HRESULT STDMETHODCALLTYPE get_Vendor(BSTR* val) override;
    HRESULT STDMETHODCALLTYPE get_InstrumentManufacturer(BSTR* val) override;
    HRESULT STDMETHODCALLTYPE get_InstrumentModel(BSTR* val) override;
    HRESULT STDMETHODCALLTYPE get_InstrumentFirmwareRevision(BSTR* val) override;
    HRESULT STDMETHODCALLTYPE get_Identifier(BSTR* val) override;
    HRESULT STDMETHODCALLTYPE get_SupportedInstrumentModels(BSTR* val) override;
    HRESULT STDMETHODCALLTYPE get_SpecificationMajorVersion(long* val) override;
    HRESULT STDMETHODCALLTYPE get_SpecificationMinorVersion(long* val) override;
    HRESULT STDMETHODCALLTYPE get_GroupCapabilities(BSTR* val) override;

    // ---- Test access to the framework's fields --------------------------------------------------
    const framework::OperationFlags& Flags() const { return m_flags; }
    // Returns a reference into the live driver, as the accessors around it do: it shows later
    // changes and must not be used after the object is gone. The initial flags are a separate
    // object, so SetFlags leaves them alone.
    const framework::OperationFlags& InitialFlags() const { return m_initialFlags; }
    const std::string& OptionString() const { return m_optionString; }
    const std::string& LogicalName() const { return m_logicalName; }
    const std::string& ResourceDescriptor() const { return m_ioResourceDescriptor; }
    const std::string& DriverSetupText() const { return m_driverSetup; }
    const std::string& Model() const { return m_instrumentModel; }
    const framework::DriverIdentity& Identity() const { return m_identity; }
    // The method has the same name as its type, so within this class the type has to be written
    // with framework:: in front.
    const framework::TraceSettings& TraceSettings() const { return m_traceSettings; }
    std::size_t ChildKinds() const { return m_children.size(); }
    std::size_t CachedValueCount() const { return m_cachedValues.size(); }
    // The driver takes ownership. A key that is already present has its old value replaced, so the
    // count does not grow.
    void AddCachedValue(std::string key, std::unique_ptr<framework::CachedValue> value) {
        m_cachedValues[std::move(key)] = std::move(value);
    }
    // Passing a VARIANT by value copies just the structure, so a string inside still belongs to
    // the caller. Copy gives the map its own value, and the caller still has to clear the
    // argument.
    void SetInitialSetting(std::string name, VARIANT value) {
        m_initialSettings[std::move(name)].Copy(&value);
    }
    void SetInitialFlags(const framework::OperationFlags& flags) { m_initialFlags = flags; }
    // A setting of any type, stored without a copy.
    void SetRawInitialSetting(std::string name, VARTYPE type) {
        // Indexing creates an empty entry when the name is new, so the same steps serve for adding
        // and for replacing.
        com::CComVariant& value = m_initialSettings[std::move(name)];
        // Must come before the type is overwritten: the old type is what tells Clear how to free
        // the old contents.
        value.Clear();
        // Sets the type tag alone. The result is a setting whose type matters and whose value
        // carries no meaning.
        value.vt = type;
    }
    void SetFlags(const framework::OperationFlags& flags) { m_flags = flags; }
    // Puts a record straight into the framework's queue without a coercion having taken place.
    void PushCoercionRecord(std::string record) { m_coercionRecords->Push(std::move(record)); }
    void SetInterchangeCheckSupported(bool value) { m_interchangeCheckSupported = value; }
    // Writes the four fields directly instead of going through ReadInstrumentIdentity, and leaves
    // the text behind IdentityReply() as it was.
    void SetIdentityFields(std::string manufacturer, std::string model, std::string serial,
                           std::string revision) {
        m_instrumentManufacturer = std::move(manufacturer);
        m_instrumentModel = std::move(model);
        m_instrumentSerialNumber = std::move(serial);
        m_instrumentFirmwareRevision = std::move(revision);
    }
    const std::string& IdentityReply() const { return m_instrumentIdentity; }
    const std::string& SerialNumber() const { return m_instrumentSerialNumber; }
    const std::string& FirmwareRevision() const { return m_instrumentFirmwareRevision; }
    const std::string& Manufacturer() const { return m_instrumentManufacturer; }
    // Converts to the interface base without adding a reference, so the caller must not release
    // the result.
    IIviDriver* Driver() { return this; }

    // ---- Knobs
    // -----------------------------------------------------------------------------------
    framework::IIoSession* io = nullptr;
    // While this is true the connect, disconnect and identity results and identityModel have no
    // effect, and those three hooks record nothing.
    bool defaultHooks = false;     // connect, disconnect and identity: the framework's own
    HRESULT connectResult = S_OK;  // the fake hooks' results
    HRESULT disconnectResult = S_OK;
    HRESULT identityResult = S_OK;
    // Has no effect when identityResult is a failure code.
    std::string identityModel;         // a model the fake identity read reports (empty: none)
    HRESULT initializedResult = S_OK;  // OnInitialized and OnClose of the driver
    HRESULT closeResult = S_OK;
    // Only failure codes count: another success code such as S_FALSE lets the framework's reset
    // run, and its result is returned instead.
    HRESULT resetResult = S_OK;  // the Reset bridge fails with it instead of resetting
    // Stays empty until Reset first runs, and becomes "none" if that call had no context.
    std::string resetCall;       // the running call's display name as the Reset bridge saw it
    // True by default, so a test that is not about models can initialize with whatever model text
    // it has.
    bool acceptEveryModel = true;
    // A failure code stops the listing for the counter class alone; the DAC and DIO classes still
    // give their names.
    HRESULT counterNamesResult = S_OK;  // the counter channels' names cannot be listed
    // The three counts are upper bounds of a loop that starts at 1: a value of 2 gives DAC1 and
    // DAC2. They are read when names are listed, so set them before the framework asks.
    long dacCount = 2;
    long counterCount = 8;
    long dioCount = 16;

private:
    // Lives from FinalConstruct to FinalRelease, not from constructor to destructor, and holds a
    // pointer back to this driver.
    std::unique_ptr<driver::CZelkMultifunctionErrorReporter> m_reporter;
};

// A new IviFakeDriver through the COM layer, holding one reference.
com::CComPtr<IIviDriver> CreateIviFakeDriver(IviFakeDriver** object = nullptr);

}  // namespace zelk::test
