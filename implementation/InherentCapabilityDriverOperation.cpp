/*
 * Answers the driver-operation calls from the options and the simulation state held in the library
 * session. A call builds an ImpMethod under its class and method name, traces its arguments, and
 * leaves through Answer or Report, which supply the returned status. The five plain flags share
 * one path: a constant descriptor names the two methods and the SessionOptions field, and GetFlag
 * or PutFlag does the work. Simulate stays off that path because it goes through the session's own
 * GetSimulate and SetSimulate and needs an initialised connection both to read and to write.
 */
#include "implementation/InherentCapabilityDriverOperation.h"

#include "implementation/ImpExchange.h"
#include "library/LibrarySession.h"

namespace zelk {

namespace {
// The base class's calls are traced under this name, even when the object is the module class. The
// exception is the module's put_Simulate, which uses kModuleClass.
constexpr std::string_view kGenericClass = "ImpInherentCapabilityDriverOperation";
constexpr std::string_view kModuleClass = "ImpMultifunctionInherentDriverOperation";
}  // namespace

// A boolean of SessionOptions. The getters that check the connection trace no parameter; the
// others trace the output's name.
struct DriverOperationFlag {
    // Both names view string literals, which live as long as the program, so the constant
    // descriptors below never hold a dangling view.
    std::string_view GetName;
    std::string_view PutName;
    // A pointer to member names the field without naming an object. The session's options are
    // supplied at each call, so one constant descriptor serves all sessions.
    bool SessionOptions::*Field;
    // Applies to the getter alone. PutFlag does not look at it, so a flag whose getter needs a
    // connection can still be written before Initialize.
    bool GetChecksInitialized;
};

namespace {
constexpr DriverOperationFlag kInterchangeCheck{"get_InterchangeCheck", "put_InterchangeCheck",
                                                &SessionOptions::interchangeCheck, false};
constexpr DriverOperationFlag kCache{"get_Cache", "put_Cache", &SessionOptions::cache, false};
// The one descriptor whose getter checks the connection. ImpInherent::ReportInitializeStatus
// switches the same option off for its first report and then restores it, so a value written here
// outlasts that report.
constexpr DriverOperationFlag kQueryInstrumentStatus{"get_QueryInstrumentStatus",
                                                     "put_QueryInstrumentStatus",
                                                     &SessionOptions::queryInstrStatus, true};
constexpr DriverOperationFlag kRangeCheck{"get_RangeCheck", "put_RangeCheck",
                                          &SessionOptions::rangeCheck, false};
constexpr DriverOperationFlag kRecordCoercions{"get_RecordCoercions", "put_RecordCoercions",
                                               &SessionOptions::recordCoercions, false};
}  // namespace

ImpInherentCapabilityDriverOperation::ImpInherentCapabilityDriverOperation(
    LibrarySession* session, ImpMultifunctionState* state)
    : ImpObject(session, state) {
    using Lib = LibInherentCapabilityDriverOperation;
    // A property declared in the Lib class has no accessors until it is bound here, so a new
    // property needs its own line. The pointers name virtual functions of the interface, so a call
    // through them reaches the override of the object's real class.
    DriverSetup.Bind(this, &Lib::get_DriverSetup);
    IoResourceDescriptor.Bind(this, &Lib::get_IoResourceDescriptor);
    LogicalName.Bind(this, &Lib::get_LogicalName);
    InterchangeCheck.Bind(this, &Lib::get_InterchangeCheck, &Lib::put_InterchangeCheck);
    Cache.Bind(this, &Lib::get_Cache, &Lib::put_Cache);
    QueryInstrumentStatus.Bind(this, &Lib::get_QueryInstrumentStatus,
                               &Lib::put_QueryInstrumentStatus);
    RangeCheck.Bind(this, &Lib::get_RangeCheck, &Lib::put_RangeCheck);
    RecordCoercions.Bind(this, &Lib::get_RecordCoercions, &Lib::put_RecordCoercions);
    // On a module object, setting this property runs the module's put_Simulate although the
    // binding is made in the base constructor.
    Simulate.Bind(this, &Lib::get_Simulate, &Lib::put_Simulate);
}

std::int32_t ImpInherentCapabilityDriverOperation::ClearInterchangeWarnings() {
    ImpMethod method(*Session, *State, kGenericClass, "ClearInterchangeWarnings");
    method.Trace();
    return method.Report();
}

std::int32_t ImpInherentCapabilityDriverOperation::GetNextCoercionRecord(std::string* record) {
    ImpMethod method(*Session, *State, kGenericClass, "GetNextCoercionRecord");
    method.Trace();
    return Answer(method, false, record, "val", [] { return std::string(); });
}

std::int32_t ImpInherentCapabilityDriverOperation::GetNextInterchangeWarning(std::string* warning) {
    ImpMethod method(*Session, *State, kGenericClass, "GetNextInterchangeWarning");
    method.Trace();
    return Answer(method, false, warning, "val", [] { return std::string(); });
}

std::int32_t ImpInherentCapabilityDriverOperation::InvalidateAllAttributes() {
    ImpMethod method(*Session, *State, kGenericClass, "InvalidateAllAttributes");
    method.Trace();
    return method.Report();
}

std::int32_t ImpInherentCapabilityDriverOperation::ResetInterchangeCheck() {
    ImpMethod method(*Session, *State, kGenericClass, "ResetInterchangeCheck");
    method.Trace();
    Session->GetOptions().interchangeCheck = false;
    return method.Report();
}

std::int32_t ImpInherentCapabilityDriverOperation::get_DriverSetup(std::string* val) {
    ImpMethod method(*Session, *State, kGenericClass, "get_DriverSetup");
    method.Trace();
    // The lambda returns the text by value, so the caller gets a copy that later changes to the
    // options cannot alter. Passing true asks Answer for the connection check.
    return Answer(method, true, val, "val", [this] { return Session->GetOptions().driverSetup; });
}

std::int32_t ImpInherentCapabilityDriverOperation::get_IoResourceDescriptor(std::string* val) {
    ImpMethod method(*Session, *State, kGenericClass, "get_IoResourceDescriptor");
    method.Trace();
    return Answer(method, true, val, "val", [this] { return Session->GetOptions().resourceName; });
}

std::int32_t ImpInherentCapabilityDriverOperation::get_LogicalName(std::string* val) {
    ImpMethod method(*Session, *State, kGenericClass, "get_LogicalName");
    method.Trace(TraceName("val"));
    return Answer(method, false, val, "val", [] { return std::string(); });
}

// Shared body of the flag getters; one descriptor field decides both the trace form and the
// connection check. For example, kRangeCheck has false there, so get_RangeCheck traces the
// output's name and reads the option without a check, while kQueryInstrumentStatus has true and
// traces nothing.
std::int32_t ImpInherentCapabilityDriverOperation::GetFlag(const DriverOperationFlag& flag,
                                                           bool* val) {
    ImpMethod method(*Session, *State, kGenericClass, flag.GetName);
    if (flag.GetChecksInitialized) {
        method.Trace();
    } else {
        method.Trace(TraceName("val"));
    }
    // The operator .* binds more loosely than the call and the member access, so this reads the
    // field flag.Field of the object GetOptions() returns. Capturing by reference is sound only if
    // Answer runs the lambda before it returns, as flag is a parameter here.
    return Answer(method, flag.GetChecksInitialized, val, "val",
                  [&] { return Session->GetOptions().*flag.Field; });
}

std::int32_t ImpInherentCapabilityDriverOperation::PutFlag(const DriverOperationFlag& flag,
                                                           bool val) {
    ImpMethod method(*Session, *State, kGenericClass, flag.PutName);
    method.Trace(TraceBool("val", val));
    // Written with no connection check and before Report, so anything that consults the options
    // while reporting already sees the new value.
    Session->GetOptions().*flag.Field = val;
    return method.Report();
}

std::int32_t ImpInherentCapabilityDriverOperation::get_InterchangeCheck(bool* val) {
    return GetFlag(kInterchangeCheck, val);
}
std::int32_t ImpInherentCapabilityDriverOperation::put_InterchangeCheck(bool val) {
    return PutFlag(kInterchangeCheck, val);
}
std::int32_t ImpInherentCapabilityDriverOperation::get_Cache(bool* val) {
    return GetFlag(kCache, val);
}
std::int32_t ImpInherentCapabilityDriverOperation::put_Cache(bool val) {
    return PutFlag(kCache, val);
}
std::int32_t ImpInherentCapabilityDriverOperation::get_QueryInstrumentStatus(bool* val) {
    return GetFlag(kQueryInstrumentStatus, val);
}
std::int32_t ImpInherentCapabilityDriverOperation::put_QueryInstrumentStatus(bool val) {
    return PutFlag(kQueryInstrumentStatus, val);
}
std::int32_t ImpInherentCapabilityDriverOperation::get_RangeCheck(bool* val) {
    return GetFlag(kRangeCheck, val);
}
std::int32_t ImpInherentCapabilityDriverOperation::put_RangeCheck(bool val) {
    return PutFlag(kRangeCheck, val);
}
std::int32_t ImpInherentCapabilityDriverOperation::get_RecordCoercions(bool* val) {
    return GetFlag(kRecordCoercions, val);
}
std::int32_t ImpInherentCapabilityDriverOperation::put_RecordCoercions(bool val) {
    return PutFlag(kRecordCoercions, val);
}

std::int32_t ImpInherentCapabilityDriverOperation::get_Simulate(bool* val) {
    ImpMethod method(*Session, *State, kGenericClass, "get_Simulate");
    method.Trace();
    return Answer(method, true, val, "val", [this] { return Session->GetSimulate(); });
}

std::int32_t ImpInherentCapabilityDriverOperation::put_Simulate(bool val) {
    return PutSimulate(kGenericClass, val);
}

// Shared by both classes so that they differ in nothing but the traced class name. Simulation
// switched on here lasts until Close if the session did not simulate at Initialize:
// ImpInherent::Close then calls SetSimulate(false). A session that simulated from the start is
// left as it is.
std::int32_t ImpInherentCapabilityDriverOperation::PutSimulate(std::string_view className,
                                                               bool val) {
    ImpMethod method(*Session, *State, className, "put_Simulate");
    method.Trace(TraceBool("val", val));
    // Without an initialised connection the session is not touched, and Report returns the outcome
    // of the check.
    if (method.CheckInitialized()) {
        // The session may refuse the change, so its status is handed to the method and not
        // dropped.
        method.Fail(Session->SetSimulate(val));
    }
    return method.Report();
}

ImpMultifunctionInherentDriverOperation::ImpMultifunctionInherentDriverOperation(
    LibrarySession* session, ImpMultifunctionState* state)
    : ImpInherentCapabilityDriverOperation(session, state) {}

std::int32_t ImpMultifunctionInherentDriverOperation::put_Simulate(bool val) {
    return PutSimulate(kModuleClass, val);
}

}  // namespace zelk
