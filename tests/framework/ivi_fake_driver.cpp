/*
 * Implements a COM driver object for tests, where an interface method passes through RunComEntry
 * into the framework's default and the framework calls back into hooks defined here. The hooks
 * append a text to the shared FakeRecord list and return an HRESULT taken from a public field, so
 * a test can force a failure and read back the order of steps. One table of channel kinds feeds
 * both the type list and the physical names, which keeps the two in agreement. FinalConstruct has
 * to run before the object is used, because it fills the identity and creates the error reporter.
 */
#include "ivi_fake_driver.h"

#include <cstdio>

#include "framework/ComEntry.h"

namespace zelk::test {

using framework::CDriver;
using framework::EntryCheck;
using framework::In;
using framework::InOut;
using framework::Out;
using framework::RunComEntry;

// FinalConstruct hands this id to the error reporter. The extern matches the header's declaration
// and gives the const object external linkage.
extern "C" const CLSID CLSID_IviFakeDriver = {
    0x5d0c6a10, 0x4b1e, 0x4c52, {0x9a, 0x31, 0x2e, 0x70, 0x11, 0x8c, 0x40, 0x15}};

namespace {

// For entries that need an initialized driver: Close, the operation and utility interfaces, and
// the identity getters that concern the instrument.
constexpr EntryCheck kCheck = EntryCheck::Initialized;
// For entries a client must be able to call before Initialize has succeeded: Initialize itself,
// get_Initialized, the three interface getters and the identity values that describe the driver.
constexpr EntryCheck kSkip = EntryCheck::SkipInitialized;

// The list is shared rather than held per driver, so the texts of several drivers form one
// sequence and remain after a driver is gone.
void Record(std::string what) {
    FakeRecord::Hooks().push_back(std::move(what));
}

// The channel kinds: class name, physical-name format, the driver's count knob.
struct Kind {
    // Its className is the search key of GetRepCapPhysicalNames, and GetRepCapTypes gives out the
    // address of this member, so a Kind must stay where it is once built.
    framework::RepCapTypeEntry entry;
    // Needs exactly one %ld, because the caller passes one long.
    const char* format;
    // A pointer to member, not a number: the table is shared by the drivers while each object
    // keeps its own count, read at the moment the names are listed.
    long IviFakeDriver::*count;
};

// Takes the creator and the static names by address, so building an entry creates no channel.
template <class Channel>
framework::RepCapTypeEntry EntryOf() {
    return {Channel::ClassName(), &framework::_RepCap<Channel>::CreateRepCapInstance,
            &framework::_RepCap<Channel>::GetStaticNames};
}

// A local static is built on the first call and keeps its address afterwards, which the pointers
// stored by GetRepCapTypes depend on.
const Kind* Kinds() {
    static const Kind kinds[] = {
        {EntryOf<FakeDacChannel>(), "DAC%ld", &IviFakeDriver::dacCount},
        {EntryOf<FakeCounterChannel>(), "CH%ld", &IviFakeDriver::counterCount},
        {EntryOf<FakeDioChannel>(), "DIO%ld", &IviFakeDriver::dioCount},
    };
    return kinds;
}
// Must equal the number of rows in Kinds(), whose plain pointer result has lost the array length.
// GetRepCapTypes names the rows one by one, so a new kind also needs a line there.
constexpr std::size_t kKindCount = 3;

}  // namespace

IviFakeDriver::IviFakeDriver() {
    ++FakeRecord::liveDrivers;
}
IviFakeDriver::~IviFakeDriver() {
    --FakeRecord::liveDrivers;
}

// The identity interface is listed under two ids, its own and that of the component identity, so a
// query for either leads to the same base. The array is static because the span does not own its
// elements.
std::span<const com::InterfaceEntry> IviFakeDriver::GetInterfaceMap() {
    static const com::InterfaceEntry map[] = {
        com::InterfaceEntryOf<IviFakeDriver, IIviDriver>(IID_IIviDriver),
        com::InterfaceEntryOf<IviFakeDriver, IIviDriverOperation>(IID_IIviDriverOperation),
        com::InterfaceEntryOf<IviFakeDriver, IIviDriverUtility>(IID_IIviDriverUtility),
        com::InterfaceEntryOf<IviFakeDriver, IIviDriverIdentity>(IID_IIviDriverIdentity),
        com::InterfaceEntryOf<IviFakeDriver, IIviDriverIdentity>(IID_IIviComponentIdentity),
    };
    return map;
}

// The identity and the reporter are set before the base runs, so that base code asking
// GetErrorReporter gets an object and not null.
HRESULT IviFakeDriver::FinalConstruct() {
    m_identity.moduleName = kModuleName;
    m_identity.identifier = "IviFakeDriver";
    m_identity.vendor = "Test Vendor";
    m_identity.description = "IVI Driver for IviFakeDriver";
    m_identity.revision = "1.2.3.4";
    m_identity.supportedInstrumentModels = "qm4700-7316";
    m_identity.defaultModel = "qm4700-7316";
    // The reporter receives a plain pointer back to this driver, so it must not outlive it; the
    // driver owns it for that reason.
    m_reporter =
        std::make_unique<driver::CZelkMultifunctionErrorReporter>(CLSID_IviFakeDriver, this);
    return _Driver<IviFakeDriver>::FinalConstruct();
}

// Runs in the reverse order of FinalConstruct: the reporter stays reachable while the base tears
// down and is destroyed last.
void IviFakeDriver::FinalRelease() {
    _Driver<IviFakeDriver>::FinalRelease();
    m_reporter.reset();
}

// The text is recorded before the result is returned, so a forced failure still shows that the
// hook was reached. OnClose works the same way.
HRESULT IviFakeDriver::OnInitialized() {
    Record("init IviFakeDriver");
    return initializedResult;
}

HRESULT IviFakeDriver::OnClose() {
    Record("close IviFakeDriver");
    return closeResult;
}

// Matches the class name with case and appends to names without clearing it. With counterCount at
// 8 the counter class adds CH1 to CH8; a count of 0 adds nothing and still gives S_OK. An unknown
// class is reported as an error.
HRESULT IviFakeDriver::GetRepCapPhysicalNames(std::string_view className,
                                              std::vector<std::string>& names) {
    for (std::size_t i = 0; i < kKindCount; ++i) {
        const Kind& kind = Kinds()[i];
        if (className != kind.entry.className) {
            continue;
        }
        // Comparing the member pointer singles out the counter row without a second name test. The
        // forced failure returns before a name is added, so the caller's list is unchanged.
        if (kind.count == &IviFakeDriver::counterCount && FAILED(counterNamesResult)) {
            return counterNamesResult;
        }
        for (long n = 1; n <= this->*kind.count; ++n) {
            // With a 32-bit long the longest result is DIO2147483647, 13 characters plus the
            // terminator, which fits.
            char name[16];
            std::snprintf(name, sizeof name, kind.format, n);
            names.emplace_back(name);
        }
        return S_OK;
    }
    return ReportError(framework::MessageId::UnknownPhysicalIdentifier);
}

// The list ends with a null pointer, since the return type carries no length. Its entries are the
// same objects the name lookup reads.
const framework::RepCapTypeEntry* const* IviFakeDriver::GetRepCapTypes() {
    static const framework::RepCapTypeEntry* const types[] = {&Kinds()[0].entry, &Kinds()[1].entry,
                                                              &Kinds()[2].entry, nullptr};
    return types;
}

// The model is replaced only when the forced result is a success and identityModel holds text;
// otherwise the model set earlier stays. The framework's own read leaves no entry in the record.
HRESULT IviFakeDriver::ReadInstrumentIdentity() {
    if (defaultHooks) {
        return CDriver::ReadInstrumentIdentity();
    }
    Record("identity");
    if (SUCCEEDED(identityResult) && !identityModel.empty()) {
        m_instrumentModel = identityModel;
    }
    return identityResult;
}

HRESULT IviFakeDriver::ConnectInstrument() {
    if (defaultHooks) {
        return CDriver::ConnectInstrument();
    }
    // The descriptor is part of the text, so the record shows which resource was in force when the
    // connection was made.
    Record("connect " + m_ioResourceDescriptor);
    return connectResult;
}

HRESULT IviFakeDriver::DisconnectInstrument() {
    if (defaultHooks) {
        return CDriver::DisconnectInstrument();
    }
    Record("disconnect");
    return disconnectResult;
}

// ---- IIviDriver --------------------------------------------------------------------------------

HRESULT IviFakeDriver::get_DriverOperation(IIviDriverOperation** val) {
    return RunComEntry<IID_IIviDriver, "IIviDriver", "get_DriverOperation">(
        *this, kSkip, [&] { return com::CComPtr<IIviDriverOperation>(this).CopyTo(val); },
        Out("val", val));
}
HRESULT IviFakeDriver::get_Identity(IIviDriverIdentity** val) {
    // The driver implements the sub-interfaces itself, so the caller gets another interface of the
    // same object, not a child object.
    return RunComEntry<IID_IIviDriver, "IIviDriver", "get_Identity">(
        *this, kSkip, [&] { return com::CComPtr<IIviDriverIdentity>(this).CopyTo(val); },
        Out("val", val));
}
HRESULT IviFakeDriver::get_Utility(IIviDriverUtility** val) {
    return RunComEntry<IID_IIviDriver, "IIviDriver", "get_Utility">(
        *this, kSkip, [&] { return com::CComPtr<IIviDriverUtility>(this).CopyTo(val); },
        Out("val", val));
}
HRESULT IviFakeDriver::Initialize(BSTR ResourceName, VARIANT_BOOL IdQuery, VARIANT_BOOL Reset,
                                  BSTR OptionString) {
    return RunComEntry<IID_IIviDriver, "IIviDriver", "Initialize">(
        *this, kSkip,
        [&] { return CDriver::Initialize(ResourceName, IdQuery, Reset, OptionString); },
        In("ResourceName", ResourceName), In("IdQuery", IdQuery), In("Reset", Reset),
        In("OptionString", OptionString));
}
HRESULT IviFakeDriver::get_Initialized(VARIANT_BOOL* val) {
    return RunComEntry<IID_IIviDriver, "IIviDriver", "get_Initialized">(
        *this, kSkip, [&] { return CDriver::get_Initialized(val); }, Out("val", val));
}
HRESULT IviFakeDriver::Close() {
    return RunComEntry<IID_IIviDriver, "IIviDriver", "Close">(*this, kCheck,
                                                              [&] { return CDriver::Close(); });
}

// ---- IIviDriverOperation -----------------------------------------------------------------------

#define ZELK_OPERATION_GETTER(Method, Type)                                          \
    HRESULT IviFakeDriver::Method(Type* val) {                                       \
        return RunComEntry<IID_IIviDriverOperation, "IIviDriverOperation", #Method>( \
            *this, kCheck, [&] { return CDriver::Method(val); }, Out("val", val));   \
    }
// #Method makes the entry name from the same token that selects the CDriver method, so the two
// cannot drift apart.
#define ZELK_OPERATION_SETTER(Method)                                                \
    HRESULT IviFakeDriver::Method(VARIANT_BOOL val) {                                \
        return RunComEntry<IID_IIviDriverOperation, "IIviDriverOperation", #Method>( \
            *this, kCheck, [&] { return CDriver::Method(val); }, In("val", val));    \
    }
#define ZELK_OPERATION_ACTION(Method)                                                \
    HRESULT IviFakeDriver::Method() {                                                \
        return RunComEntry<IID_IIviDriverOperation, "IIviDriverOperation", #Method>( \
            *this, kCheck, [&] { return CDriver::Method(); });                       \
    }

// A name or type here must match the header's declaration, or the definition will not compile. The
// two GetNext methods use the getter form because they too return one BSTR through a pointer.
ZELK_OPERATION_GETTER(get_LogicalName, BSTR)
ZELK_OPERATION_GETTER(get_IoResourceDescriptor, BSTR)
ZELK_OPERATION_GETTER(get_Cache, VARIANT_BOOL)
ZELK_OPERATION_SETTER(put_Cache)
ZELK_OPERATION_GETTER(get_InterchangeCheck, VARIANT_BOOL)
ZELK_OPERATION_SETTER(put_InterchangeCheck)
ZELK_OPERATION_GETTER(get_QueryInstrumentStatus, VARIANT_BOOL)
ZELK_OPERATION_SETTER(put_QueryInstrumentStatus)
ZELK_OPERATION_GETTER(get_RangeCheck, VARIANT_BOOL)
ZELK_OPERATION_SETTER(put_RangeCheck)
ZELK_OPERATION_GETTER(get_RecordCoercions, VARIANT_BOOL)
ZELK_OPERATION_SETTER(put_RecordCoercions)
ZELK_OPERATION_GETTER(get_Simulate, VARIANT_BOOL)
ZELK_OPERATION_SETTER(put_Simulate)
ZELK_OPERATION_GETTER(get_DriverSetup, BSTR)
ZELK_OPERATION_ACTION(InvalidateAllAttributes)
ZELK_OPERATION_ACTION(ClearInterchangeWarnings)
ZELK_OPERATION_GETTER(GetNextInterchangeWarning, BSTR)
ZELK_OPERATION_ACTION(ResetInterchangeCheck)
ZELK_OPERATION_GETTER(GetNextCoercionRecord, BSTR)

// ---- IIviDriverUtility -------------------------------------------------------------------------

#define ZELK_UTILITY_ACTION(Method, Bridge)                                      \
    HRESULT IviFakeDriver::Method() {                                            \
        return RunComEntry<IID_IIviDriverUtility, "IIviDriverUtility", #Method>( \
            *this, kCheck, [&] { return Bridge; });                              \
    }

ZELK_UTILITY_ACTION(ResetWithDefaults, CDriver::ResetWithDefaults())
ZELK_UTILITY_ACTION(Disable, CDriver::Disable())
ZELK_UTILITY_ACTION(LockObject, CDriver::LockObject())
ZELK_UTILITY_ACTION(UnlockObject, CDriver::UnlockObject())

HRESULT IviFakeDriver::Reset() {
    return RunComEntry<IID_IIviDriverUtility, "IIviDriverUtility", "Reset">(*this, kCheck, [&] {
        Record("Reset");
        const framework::CCallContext* context = nullptr;
        // Read inside the entry body, while the call is running. If no context can be had the text
        // becomes "none", which a test can tell from the empty initial value.
        resetCall = SUCCEEDED(GetCallContext(&context)) ? context->GetDisplayName() : "none";
        // A forced failure takes the place of the framework's reset, which then does not run,
        // though the record and resetCall are already written.
        return FAILED(resetResult) ? resetResult : CDriver::Reset();
    });
}
HRESULT IviFakeDriver::SelfTest(long* TestResult, BSTR* TestMessage) {
    return RunComEntry<IID_IIviDriverUtility, "IIviDriverUtility", "SelfTest">(
        *this, kCheck, [&] { return CDriver::SelfTest(TestResult, TestMessage); },
        InOut("TestResult", TestResult), InOut("TestMessage", TestMessage));
}
HRESULT IviFakeDriver::ErrorQuery(long* ErrorCode, BSTR* ErrorMessage) {
    return RunComEntry<IID_IIviDriverUtility, "IIviDriverUtility", "ErrorQuery">(
        *this, kCheck, [&] { return CDriver::ErrorQuery(ErrorCode, ErrorMessage); },
        InOut("ErrorCode", ErrorCode), InOut("ErrorMessage", ErrorMessage));
}

// ---- IIviDriverIdentity ------------------------------------------------------------------------

#define ZELK_IDENTITY_GETTER(Method, Type, Check)                                  \
    HRESULT IviFakeDriver::Method(Type* val) {                                     \
        return RunComEntry<IID_IIviDriverIdentity, "IIviDriverIdentity", #Method>( \
            *this, Check, [&] { return CDriver::Method(val); }, Out("val", val));  \
    }

// The third argument depends on whose value it is: the driver's own texts exist since
// FinalConstruct, while manufacturer, model and firmware belong to an instrument and need an
// initialized driver.
ZELK_IDENTITY_GETTER(get_Description, BSTR, kSkip)
ZELK_IDENTITY_GETTER(get_Revision, BSTR, kSkip)
ZELK_IDENTITY_GETTER(get_Vendor, BSTR, kSkip)
ZELK_IDENTITY_GETTER(get_InstrumentManufacturer, BSTR, kCheck)
ZELK_IDENTITY_GETTER(get_InstrumentModel, BSTR, kCheck)
ZELK_IDENTITY_GETTER(get_InstrumentFirmwareRevision, BSTR, kCheck)
ZELK_IDENTITY_GETTER(get_Identifier, BSTR, kSkip)
ZELK_IDENTITY_GETTER(get_SupportedInstrumentModels, BSTR, kSkip)
ZELK_IDENTITY_GETTER(get_SpecificationMajorVersion, long, kSkip)
ZELK_IDENTITY_GETTER(get_SpecificationMinorVersion, long, kSkip)
ZELK_IDENTITY_GETTER(get_GroupCapabilities, BSTR, kCheck)

com::CComPtr<IIviDriver> CreateIviFakeDriver(IviFakeDriver** object) {
    com::CComObject<IviFakeDriver>* created = nullptr;
    com::CComPtr<IIviDriver> driver;
    // On failure the returned pointer is null and *object is not written, so a caller should test
    // the result before using object.
    if (SUCCEEDED(com::CComObject<IviFakeDriver>::CreateInstance(&created))) {
        driver.Attach(created);  // the creation's reference
        // The raw pointer carries no reference of its own and is valid only while a COM reference
        // keeps the driver alive. It gives a test access to the fields that are not part of
        // IIviDriver.
        if (object != nullptr) {
            *object = created;
        }
    }
    return driver;
}

}  // namespace zelk::test
