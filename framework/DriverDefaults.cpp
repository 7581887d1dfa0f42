// The default bodies of the IVI inherent operations of CDriver, the default instrument hooks over
// the framework I/O session, the error poller and the enum formatter.
#include "framework/Driver.h"

#include <oleauto.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <string_view>

#include "IviDriverTypeLib.h"
#include "com/bstr.h"
#include "framework/portable/EnumCommand.h"
#include "framework/portable/OptionString.h"

namespace zelk::framework {

namespace {

// Instrument commands of the defaults.
constexpr std::string_view kResetQuery = "*RST;*OPC?";
constexpr std::string_view kSelfTestQuery = "*TST?";
constexpr std::string_view kIdentityQuery = "*IDN?";
constexpr std::string_view kClearStatus = "*CLS";
// Reading the event status register also clears it, so an error bit seen by one poll does not turn
// up again in the next.
constexpr std::string_view kEventStatusQuery = "*ESR?";
constexpr std::string_view kErrorQuery = ":SYST:ERR?";
// The two conversions fill the outputs of ErrorQuery in order: the number before the comma, then
// the rest of the reply as text.
constexpr std::string_view kErrorReplyFormat = "%d,%$Ct";
// What the I/O session's open answers for a resource it does not know.
constexpr HRESULT kResourceUnknownStatus = static_cast<HRESULT>(0x80047060);
// Query, device-dependent, execution and command error of the standard event status register.
constexpr std::int32_t kEventStatusErrors = 0x3C;

// The error reporter's report, or the message's HRESULT when the node has no reporter.
HRESULT ReportNullPointer(CNode& node, std::string_view method, std::string_view parameter) {
    return node.ReportError(MessageId::NullPointer, {method, parameter});
}

HRESULT ReportNotSupported(CDriver& driver, std::string_view method) {
    return driver.ReportThrough(MessageId::FunctionNotSupported, [&](IErrorReporter& reporter) {
        return reporter.FunctionNotSupported(method, {});
    });
}

// A text handed out as a new BSTR in the calling thread's code page.
HRESULT TextOut(std::string_view text, BSTR* out) {
    // The local copy owns the new string until Detach hands it over, and the caller then has to
    // free it. When the conversion fails, *out keeps the value it had.
    com::CComBSTR copy;
    const HRESULT hr = copy.AssignNarrow(text, CP_THREAD_ACP);
    if (SUCCEEDED(hr)) {
        *out = copy.Detach();
    }
    return hr;
}

// VARIANT_TRUE is -1, not 1, so a plain cast from bool would give a value that fails a comparison
// with VARIANT_TRUE.
VARIANT_BOOL ToVariantBool(bool value) noexcept {
    return value ? VARIANT_TRUE : VARIANT_FALSE;
}

// Up to four fields of a reply split at commas, a run of commas counting as one.
std::array<std::string, 4> SplitIdentity(std::string_view reply) {
    // The fields start empty, so a reply with fewer than four parts leaves the remaining ones as
    // empty strings.
    std::array<std::string, 4> fields;
    std::size_t field = 0;
    std::size_t at = 0;
    while (field < fields.size() && at < reply.size()) {
        // Skipping all commas here means an empty part takes no slot: "A,,B" gives "A", "B", "",
        // "". A reply that ends in commas finds nothing more and leaves the loop.
        const std::size_t begin = reply.find_first_not_of(',', at);
        if (begin == std::string_view::npos) {
            break;
        }
        // Without a further comma find returns npos, the largest size_t, so min picks the end of
        // the reply and the last field runs up to it.
        const std::size_t end = std::min(reply.find(',', begin), reply.size());
        fields[field++] = TrimBlanks(reply.substr(begin, end - begin));
        // The position stays on the comma, which the next round skips. After the fourth field the
        // loop ends, so the "e" of "a,b,c,d,e" is dropped.
        at = end;
    }
    return fields;
}

}  // namespace

// ---- Getters of the driver's own texts, numbers and flags ---------------------------------------

namespace {

// A getter: the null report for a missing output, else the value.
template <class Text>
HRESULT TextGetter(CNode& node, std::string_view method, BSTR* val, Text&& text) {
    if (val == nullptr) {
        return ReportNullPointer(node, method, "val");
    }
    // The text is a callable rather than a string so that the copies and concatenations in the
    // getters run inside the guarded step, and only once the output pointer is known to be there.
    return GuardedStep([&] { return TextOut(text(), val); });
}

// T is deduced from both the pointer and the value, so the two must agree exactly. That is why
// callers pass ToVariantBool(...) or a cast to long.
template <class T>
HRESULT ValueGetter(CNode& node, std::string_view method, T* val, T value) {
    if (val == nullptr) {
        return ReportNullPointer(node, method, "val");
    }
    *val = value;
    return S_OK;
}

}  // namespace

HRESULT CDriver::get_Initialized(VARIANT_BOOL* val) {
    return ValueGetter(*this, "get_Initialized", val, ToVariantBool(m_initialized));
}
// The suffix is added to a temporary at each read; the stored description stays as it is.
HRESULT CDriver::get_Description(BSTR* val) {
    return TextGetter(*this, "get_Description", val,
                      [&] { return m_identity.description + " [Compiled for 64-bit.]"; });
}
HRESULT CDriver::get_Revision(BSTR* val) {
    return TextGetter(*this, "get_Revision", val, [&] { return m_identity.revision; });
}
HRESULT CDriver::get_Vendor(BSTR* val) {
    return TextGetter(*this, "get_Vendor", val, [&] { return m_identity.vendor; });
}
HRESULT CDriver::get_GroupCapabilities(BSTR* val) {
    return TextGetter(*this, "get_GroupCapabilities", val,
                      [&] { return m_identity.groupCapabilities; });
}
HRESULT CDriver::get_Identifier(BSTR* val) {
    return TextGetter(*this, "get_Identifier", val, [&] { return m_identity.identifier; });
}
// In simulation ReadInstrumentIdentity asks no instrument, so the driver's own revision stands in
// with a prefix: revision "1.2" reads as "Sim1.2".
HRESULT CDriver::get_InstrumentFirmwareRevision(BSTR* val) {
    return TextGetter(*this, "get_InstrumentFirmwareRevision", val, [&] {
        return m_flags.simulate ? "Sim" + m_identity.revision : m_instrumentFirmwareRevision;
    });
}
// The driver's vendor stands in for the manufacturer during simulation, as no identity reply is
// read then.
HRESULT CDriver::get_InstrumentManufacturer(BSTR* val) {
    return TextGetter(*this, "get_InstrumentManufacturer", val, [&] {
        return m_flags.simulate ? m_identity.vendor : m_instrumentManufacturer;
    });
}
// Unlike the firmware revision and the manufacturer, the model has no substitute for simulation
// here: the stored member is returned in both modes.
HRESULT CDriver::get_InstrumentModel(BSTR* val) {
    return TextGetter(*this, "get_InstrumentModel", val, [&] { return m_instrumentModel; });
}
HRESULT CDriver::get_SpecificationMajorVersion(long* val) {
    return ValueGetter(*this, "get_SpecificationMajorVersion", val,
                       static_cast<long>(m_specificationMajorVersion));
}
HRESULT CDriver::get_SpecificationMinorVersion(long* val) {
    return ValueGetter(*this, "get_SpecificationMinorVersion", val,
                       static_cast<long>(m_specificationMinorVersion));
}
HRESULT CDriver::get_SupportedInstrumentModels(BSTR* val) {
    return TextGetter(*this, "get_SupportedInstrumentModels", val,
                      [&] { return m_identity.supportedInstrumentModels; });
}
HRESULT CDriver::get_LogicalName(BSTR* val) {
    return TextGetter(*this, "get_LogicalName", val, [&] { return m_logicalName; });
}
HRESULT CDriver::get_IoResourceDescriptor(BSTR* val) {
    return TextGetter(*this, "get_IoResourceDescriptor", val,
                      [&] { return m_ioResourceDescriptor; });
}
HRESULT CDriver::get_DriverSetup(BSTR* val) {
    return TextGetter(*this, "get_DriverSetup", val, [&] { return m_driverSetup; });
}
HRESULT CDriver::get_Cache(VARIANT_BOOL* val) {
    return ValueGetter(*this, "get_Cache", val, ToVariantBool(m_flags.cache));
}
HRESULT CDriver::get_InterchangeCheck(VARIANT_BOOL* val) {
    return ValueGetter(*this, "get_InterchangeCheck", val, ToVariantBool(m_flags.interchangeCheck));
}
HRESULT CDriver::get_QueryInstrumentStatus(VARIANT_BOOL* val) {
    return ValueGetter(*this, "get_QueryInstrumentStatus", val,
                       ToVariantBool(m_flags.queryInstrumentStatus));
}
HRESULT CDriver::get_RangeCheck(VARIANT_BOOL* val) {
    return ValueGetter(*this, "get_RangeCheck", val, ToVariantBool(m_flags.rangeCheck));
}
HRESULT CDriver::get_RecordCoercions(VARIANT_BOOL* val) {
    return ValueGetter(*this, "get_RecordCoercions", val, ToVariantBool(m_flags.recordCoercions));
}
HRESULT CDriver::get_Simulate(VARIANT_BOOL* val) {
    return ValueGetter(*this, "get_Simulate", val, ToVariantBool(m_flags.simulate));
}

// ---- Flag setters -----------------------------------------------------------------------------

HRESULT CDriver::put_Cache(VARIANT_BOOL val) {
    // Comparing with VARIANT_FALSE lets any nonzero value count as true, also a 1 from a caller
    // that does not use VARIANT_TRUE. The other flag setters do the same.
    m_flags.cache = val != VARIANT_FALSE;
    // Switching the cache off also invalidates the whole node tree, so values held from before are
    // not taken as current later. Switching it on invalidates nothing.
    if (val == VARIANT_FALSE) {
        CDriver::InvalidateAllAttributes();  // the framework's, not a nested COM call
    }
    return S_OK;
}

HRESULT CDriver::put_InterchangeCheck(VARIANT_BOOL val) {
    // Only switching the check on can be refused. The refusal comes before the assignment, so the
    // flag keeps its former value.
    if (val != VARIANT_FALSE && !m_interchangeCheckSupported) {
        return ReportThrough(MessageId::ValueNotSupported, [](IErrorReporter& reporter) {
            return reporter.ValueNotSupported("VARIANT_TRUE", "val", "put_InterchangeCheck", {});
        });
    }
    m_flags.interchangeCheck = val != VARIANT_FALSE;
    return S_OK;
}

HRESULT CDriver::put_QueryInstrumentStatus(VARIANT_BOOL val) {
    // The flag is stored before the instrument is contacted, so it stays set even when clearing
    // the status fails and this call returns that failure.
    m_flags.queryInstrumentStatus = val != VARIANT_FALSE;
    // Clearing the status on enabling discards events from earlier, which the first poll would
    // otherwise report against an unrelated operation. Switching off, or simulating, sends
    // nothing.
    return val != VARIANT_FALSE && !m_flags.simulate ? ClearInstrumentStatus() : S_OK;
}

HRESULT CDriver::put_RangeCheck(VARIANT_BOOL val) {
    m_flags.rangeCheck = val != VARIANT_FALSE;
    return S_OK;
}

HRESULT CDriver::put_RecordCoercions(VARIANT_BOOL val) {
    m_flags.recordCoercions = val != VARIANT_FALSE;
    return S_OK;
}

HRESULT CDriver::put_Simulate(VARIANT_BOOL val) {
    // The test looks at the initial flags, not the current ones. A driver that started in
    // simulation opened no session in ConnectInstrument and cannot leave it; simulation switched
    // on later can be switched off again.
    if (val == VARIANT_FALSE && m_initialFlags.simulate) {
        return ReportThrough(MessageId::CannotChangeSimulationState, [](IErrorReporter& reporter) {
            return reporter.CannotChangeSimulationState({});
        });
    }
    m_flags.simulate = val != VARIANT_FALSE;
    return S_OK;
}

// Applies the initial flags through the COM interface rather than by assigning m_flags, so each
// setter's checks and side effects run, such as the status clear of put_QueryInstrumentStatus.
HRESULT CDriver::ApplyInitialOperationFlags() {
    com::CComPtr<IIviDriverOperation> operation;
    HRESULT hr = QueryInterface(IID_IIviDriverOperation, reinterpret_cast<void**>(operation.put()));
    if (FAILED(hr)) {
        return hr;
    }
    // The copy is taken before the first setter runs, so the values applied are those from the
    // start of the call.
    const OperationFlags initial = m_initialFlags;
    // The setters are paired with the values below by index alone, so both arrays must keep the
    // same order and length. Simulate comes last: the setters before it still run under the
    // simulation state in force.
    HRESULT(STDMETHODCALLTYPE IIviDriverOperation::*const setters[])
    (VARIANT_BOOL) = {
        &IIviDriverOperation::put_Cache,
        &IIviDriverOperation::put_InterchangeCheck,
        &IIviDriverOperation::put_QueryInstrumentStatus,
        &IIviDriverOperation::put_RangeCheck,
        &IIviDriverOperation::put_RecordCoercions,
        &IIviDriverOperation::put_Simulate,
    };
    const bool values[] = {
        initial.cache,      initial.interchangeCheck, initial.queryInstrumentStatus,
        initial.rangeCheck, initial.recordCoercions,  initial.simulate};
    // The first failure ends the loop and is returned. Flags already applied stay applied, and the
    // later ones keep their current values.
    for (std::size_t i = 0; i < std::size(setters) && SUCCEEDED(hr); ++i) {
        hr = (operation->*setters[i])(ToVariantBool(values[i]));
    }
    return hr;
}

// ---- Texts the driver does not keep ---------------------------------------------------------

HRESULT CDriver::GetNextCoercionRecord(BSTR* val) {
    if (val == nullptr) {
        return ReportNullPointer(*this, "GetNextCoercionRecord", "val");
    }
    return GuardedStep([&] {
        std::string record;
        // With recording off or no record store the record stays empty, and the caller gets an
        // empty text with success, not an error. Records already stored are left in place while
        // recording is off.
        if (m_flags.recordCoercions && m_coercionRecords != nullptr) {
            m_coercionRecords->PopOldest(record);
        }
        return TextOut(record, val);
    });
}

HRESULT CDriver::GetNextInterchangeWarning(BSTR* pbstrWarning) {
    if (pbstrWarning == nullptr) {
        return ReportNullPointer(*this, "GetNextInterchangeWarning", "pbstrWarning");
    }
    *pbstrWarning = nullptr;
    // The output was set to null first, so a caller that frees it after the failure does no harm.
    return ReportNotSupported(*this, "GetNextInterchangeWarning");
}

HRESULT CDriver::get_NativeCHandle(long* val) {
    if (val == nullptr) {
        return ReportNullPointer(*this, "get_NativeCHandle", "val");
    }
    *val = 0;
    // The handle is zeroed before the failure is reported, so the caller does not go on with an
    // old value.
    return ReportThrough(MessageId::AttributeNotSupported, [](IErrorReporter& reporter) {
        return reporter.AttributeNotSupported("get_NativeCHandle", {});
    });
}

// No lock is taken: this body and the four below only report the operation as not supported, each
// under its own method name.
HRESULT CDriver::LockObject() {
    return ReportNotSupported(*this, "LockObject");
}
HRESULT CDriver::UnlockObject() {
    return ReportNotSupported(*this, "UnlockObject");
}
HRESULT CDriver::ClearInterchangeWarnings() {
    return ReportNotSupported(*this, "ClearInterchangeWarnings");
}
HRESULT CDriver::ResetInterchangeCheck() {
    return ReportNotSupported(*this, "ResetInterchangeCheck");
}
HRESULT CDriver::AttachToExistingCSession() {
    return ReportNotSupported(*this, "AttachToExistingCSession");
}

HRESULT CDriver::InvalidateAllAttributes() {
    // A driver without a root node has nothing to invalidate, and the call still succeeds.
    if (CNode* root = GetRoot()) {
        root->InvalidateAll();
    }
    return S_OK;
}

// ---- Utility operations over the instrument ---------------------------------------------------

HRESULT CDriver::Disable() {
    if (m_flags.simulate) {
        return S_OK;
    }
    std::int32_t reply = 0;
    // *OPC? answers only once the reset before it has finished, so the query waits for completion
    // and needs its own timeout. The reply's value is not used.
    return IoQueryValue(kResetQuery, &reply, m_disableTimeout);
}

HRESULT CDriver::Reset() {
    HRESULT hr = S_OK;
    if (!m_flags.simulate) {
        std::int32_t reply = 0;
        // The failure is kept in hr and not returned at once, because the steps below must run in
        // that case too.
        hr = IoQueryValue(kResetQuery, &reply, m_resetTimeout);
    }
    // The notification and the invalidation also follow a failed or simulated reset: after a
    // failure the instrument may have been reset in part, so cached values can no longer be relied
    // on.
    NotifyReset();
    if (CNode* root = GetRoot()) {
        root->InvalidateAll();
    }
    return hr;
}

HRESULT CDriver::ResetWithDefaults() {
    const HRESULT hr = Reset();
    // The flags are applied only after a successful reset. With QueryInstrumentStatus among them
    // this can send one more command to the instrument.
    return FAILED(hr) ? hr : ApplyInitialOperationFlags();
}

namespace {

// The in-out pair of SelfTest and ErrorQuery: the text checked and emptied (its BSTR freed),
// then the number checked and zeroed; the null report of the first missing one.
HRESULT EmptyInOutPair(CNode& node, std::string_view method, std::string_view textName, BSTR* text,
                       std::string_view numberName, long* number) {
    if (text == nullptr) {
        return ReportNullPointer(node, method, textName);
    }
    // The old text is released, so the caller must pass either null, which SysFreeString accepts,
    // or a valid BSTR. An uninitialized variable would be freed as if it were one.
    SysFreeString(*text);
    *text = nullptr;
    // The number is checked second, so a missing number still leaves the caller's text freed and
    // set to null.
    if (number == nullptr) {
        return ReportNullPointer(node, method, numberName);
    }
    *number = 0;
    return S_OK;
}

}  // namespace

HRESULT CDriver::SelfTest(long* TestResult, BSTR* TestMessage) {
    const HRESULT emptied =
        EmptyInOutPair(*this, "SelfTest", "TestMessage", TestMessage, "TestResult", TestResult);
    if (FAILED(emptied)) {
        return emptied;
    }
    // TestResult is already zero from EmptyInOutPair, which together with this text makes a
    // simulated pass.
    if (m_flags.simulate) {
        return TextOut("Selftest passed", TestMessage);
    }
    std::int32_t result = 0;
    // The result goes through a local of the type the query fills, so TestResult stays zero when
    // the exchange fails.
    const HRESULT hr = IoQueryValue(kSelfTestQuery, &result, m_selfTestTimeout);
    if (FAILED(hr)) {
        return hr;
    }
    *TestResult = result;
    // A failed self-test is a result, not a failed call: a reply of 1 gives TestResult 1,
    // "Selftest failed" and a success HRESULT.
    const HRESULT text = TextOut(result != 0 ? "Selftest failed" : "Selftest passed", TestMessage);
    return FAILED(text) ? text : hr;
}

HRESULT CDriver::ErrorQuery(long* ErrorCode, BSTR* ErrorMessage) {
    const HRESULT emptied =
        EmptyInOutPair(*this, "ErrorQuery", "ErrorMessage", ErrorMessage, "ErrorCode", ErrorCode);
    if (FAILED(emptied)) {
        return emptied;
    }
    if (m_flags.simulate) {
        return TextOut("No error.", ErrorMessage);
    }
    // The exchange must not poll the status itself: QueryInstrumentStatus is off meanwhile.
    const bool queryStatus = m_flags.queryInstrumentStatus;
    // The former setting is saved in a local and put back after the step, so both values of the
    // flag survive the call.
    m_flags.queryInstrumentStatus = false;
    const HRESULT hr = GuardedStep([&]() -> HRESULT {
        std::int32_t code = 0;
        std::string message;
        // The order must match kErrorReplyFormat: the number first, then the text.
        const IoOutput outputs[] = {&code, &message};
        HRESULT result = WithIo([&](IIoSession& io) {
            return io.QueryFormatted(kErrorQuery, kErrorReplyFormat, outputs, kIoDefaultTimeout);
        });
        // Whatever the I/O failure was, the caller sees it as an unexpected response. ErrorCode is
        // still zero and ErrorMessage null at this point.
        if (FAILED(result)) {
            return ReportThrough(MessageId::UnexpectedResponse, [](IErrorReporter& reporter) {
                return reporter.UnexpectedResponse({});
            });
        }
        // Blanks go first so that the quotes stand at the ends. For the reply 0,"No error" the
        // message is "No error" in quotes; first is 1 and the last non-quote 8, so substr takes 8
        // characters without the quotes.
        std::string_view text = TrimBlanks(message);
        // A message that is empty or holds only quotes gives npos, and substr would throw for that
        // position, hence the empty view in this case.
        const std::size_t first = text.find_first_not_of('"');
        text = first == std::string_view::npos
                   ? std::string_view()
                   : text.substr(first, text.find_last_not_of('"') - first + 1);
        *ErrorCode = code;
        // The text is still a view into message, so it must be copied out before the lambda
        // returns. The second trim removes blanks that stood inside the quotes.
        return TextOut(TrimBlanks(text), ErrorMessage);
    });
    // Restoring outside the step covers each of its return paths, the reported failure as well as
    // the success.
    m_flags.queryInstrumentStatus = queryStatus;
    return hr;
}

// ---- Instrument hooks ---------------------------------------------------------------------------

HRESULT CDriver::ReadInstrumentIdentity() {
    // In simulation the identity members are left untouched; the getters for the manufacturer and
    // the firmware revision use the driver's own texts instead.
    if (m_flags.simulate) {
        return S_OK;
    }
    return GuardedStep([&]() -> HRESULT {
        std::string reply;
        const HRESULT hr = WithIo(
            [&](IIoSession& io) { return io.QueryText(kIdentityQuery, reply, kIoDefaultTimeout); });
        // Nothing has been assigned yet, so a failed query keeps the identity read before.
        if (FAILED(hr)) {
            return hr;
        }
        // The split must come before the reply is moved away. The fields are own copies, taken by
        // position: "Maker,Model,123,1.0" gives manufacturer, model, serial number and firmware
        // revision.
        std::array<std::string, 4> fields = SplitIdentity(reply);
        m_instrumentIdentity = std::move(reply);
        m_instrumentManufacturer = std::move(fields[0]);
        m_instrumentModel = std::move(fields[1]);
        m_instrumentSerialNumber = std::move(fields[2]);
        m_instrumentFirmwareRevision = std::move(fields[3]);
        return S_OK;
    });
}

HRESULT CDriver::ConnectInstrument() {
    if (m_flags.simulate) {
        return S_OK;
    }
    return WithIo([&](IIoSession& io) {
        const HRESULT hr = io.Open(m_ioResourceDescriptor, this, GetErrorReporter(), this);
        // Only the unknown resource gets its own message, with the descriptor in it. Success and
        // the other failures are passed on as the session returned them.
        if (hr != kResourceUnknownStatus) {
            return hr;
        }
        return ReportThrough(MessageId::ResourceUnknown, [&](IErrorReporter& reporter) {
            return reporter.ResourceUnknown("Resource descriptor = " + m_ioResourceDescriptor +
                                            ".");
        });
    });
}

HRESULT CDriver::ClearInstrumentStatus() {
    if (m_flags.simulate) {
        return S_OK;
    }
    // The command goes out without a reply to read, unlike the query in PollInstrumentErrors.
    return WithIo([](IIoSession& io) {
        return io.WriteText(IoWriteMode::Command, kClearStatus, true, kIoDefaultTimeout);
    });
}

HRESULT CDriver::DisconnectInstrument() {
    if (m_flags.simulate) {
        return S_OK;
    }
    return WithIo([](IIoSession& io) { return io.Close(); });
}

HRESULT CDriver::PollInstrumentErrors() {
    // This check is also what keeps ErrorQuery free of polling, since it switches the flag off
    // around its exchange.
    if (!m_flags.queryInstrumentStatus) {
        return S_OK;
    }
    // The poll writes and reads on the session directly, in two steps, so that either failure
    // reaches the same recovery.
    const HRESULT hr = WithIo([&](IIoSession& io) {
        std::string reply;
        HRESULT result =
            io.WriteText(IoWriteMode::Query, kEventStatusQuery, true, kIoDefaultTimeout);
        if (SUCCEEDED(result)) {
            result = io.ReadText(reply, true, kIoDefaultTimeout);
        }
        if (FAILED(result)) {
            // A failed write or read can leave a reply pending, so the session recovers before
            // anyone uses it again. The first failure is returned, not the outcome of the
            // recovery.
            io.Recover();
            return result;
        }
        // The mask keeps bits 2 to 5: a reply of "32" is 0x20, a command error, and gives E_FAIL,
        // while "1", operation complete, masks to 0 and passes.
        return (ParseOptionInteger(reply) & kEventStatusErrors) != 0 ? E_FAIL : S_OK;
    });
    if (SUCCEEDED(hr)) {
        return hr;
    }
    // Error bits and a failed exchange both end here, so the caller gets the instrument status
    // report in either case and not the E_FAIL or I/O status from above.
    return ReportThrough(MessageId::InstrumentStatus,
                         [](IErrorReporter& reporter) { return reporter.InstrumentStatus({}); });
}

// ---- Enum formatter -----------------------------------------------------------------------------

namespace {

// convert(converter, model) with the converter of the enum type for the driver's model; a type
// without converter is message 2, a failed conversion refuse(reporter) (message `refusal`).
template <class Convert, class Refuse>
HRESULT ConvertEnum(CDriver& driver, std::string_view enumTypeName, MessageId refusal,
                    Convert&& convert, Refuse&& refuse) {
    return GuardedStep([&]() -> HRESULT {
        // The type is looked up by its name at each call, and an unknown name is reported before
        // the model is asked for.
        const IEnumCommandConverter* converter = FindEnumCommandConverter(enumTypeName);
        if (converter == nullptr) {
            return driver.ReportThrough(MessageId::CannotRecover, [&](IErrorReporter& reporter) {
                return reporter.CannotRecover("Unrecognized enum name '" +
                                              std::string(enumTypeName) + "'.");
            });
        }
        std::string model;
        // The model is passed along because the command for an enum value can differ between
        // instrument models.
        driver.GetInstrumentModel(model);
        // The converter only answers yes or no; the report for a refusal comes from the caller's
        // refuse, so each direction can name its own cause.
        return convert(*converter, model) ? S_OK : driver.ReportThrough(refusal, refuse);
    });
}

}  // namespace

// Turns an enum value into the instrument's command text for the current model. A value the
// converter refuses is reported as invalid, with the number itself in the message.
HRESULT CDriver::ValueToString(std::string_view enumTypeName, std::int32_t value,
                               std::string& text) {
    return ConvertEnum(
        *this, enumTypeName, MessageId::InvalidValue,
        [&](const IEnumCommandConverter& converter, const std::string& model) {
            return converter.ValueToCommand(model, value, text);
        },
        [&](IErrorReporter& reporter) { return reporter.InvalidValue("nVal", value, "%d", {}); });
}

// The reverse of ValueToString: a reply text becomes the enum value. A text the converter does not
// know is reported as an unexpected response that quotes both the text and the enum name.
HRESULT CDriver::StringToValue(std::string_view enumTypeName, std::string_view text,
                               std::int32_t& value) {
    return ConvertEnum(
        *this, enumTypeName, MessageId::UnexpectedResponse,
        [&](const IEnumCommandConverter& converter, const std::string& model) {
            return converter.CommandToValue(model, text, value);
        },
        [&](IErrorReporter& reporter) {
            return reporter.UnexpectedResponse("Unexpected value '" + std::string(text) +
                                               "' for enum '" + std::string(enumTypeName) + "'.");
        });
}

// Gives 0 for an unknown enum type without reporting an error, unlike the two conversions, so a
// caller cannot tell that case from a converter without a length.
std::int32_t CDriver::GetMaxStringLength(std::string_view enumTypeName) {
    const IEnumCommandConverter* converter = FindEnumCommandConverter(enumTypeName);
    const std::int32_t length = converter != nullptr ? converter->GetMaxCommandLength() : 0;
    // A negative length from the converter is raised to 0, so the result can be used as a size.
    return length > 0 ? length : 0;
}

}  // namespace zelk::framework
