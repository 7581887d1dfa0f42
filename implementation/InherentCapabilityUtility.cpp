/*
 * Carries out reset, self-test, error query, disable and the refusal of locking. The generic class
 * works on the session alone: it restores option defaults and reads the error queue, without any
 * exchange. The module class adds an initialised check to the operations it overrides and sends
 * reset and self-test to the slot in State->ModuleIndex, so ImpMultifunction::OnConnected has to
 * set that index first.
 */
#include "implementation/InherentCapabilityUtility.h"

#include "implementation/ImpExchange.h"
#include "library/CommonRequests.h"
#include "library/LibrarySession.h"
#include "library/StatusMessages.h"

namespace zelk {

namespace {
constexpr std::string_view kGenericClass = "ImpInherentCapabilityUtility";
// Names the module overrides, so that a trace shows whether the generic or the module version of
// an operation ran.
constexpr std::string_view kModuleClass = "ImpMultifunctionInherentCapabilityUtility";
}  // namespace

ImpInherentCapabilityUtility::ImpInherentCapabilityUtility(LibrarySession* session,
                                                           ImpMultifunctionState* state)
    : ImpObject(session, state) {}

// Writes these eight fields and no others, so an option added to SessionOptions keeps its value
// across a reset unless it gets a line here.
void ImpInherentCapabilityUtility::ApplyOptionDefaults() {
    SessionOptions& options = Session->GetOptions();
    options.cache = true;
    options.interchangeCheck = false;
    options.extraText.clear();
    options.queryInstrStatus = false;
    options.rangeCheck = true;
    options.recordCoercions = false;
    options.simulate = false;
    options.individualRelayMode = false;
}

std::int32_t ImpInherentCapabilityUtility::Disable() {
    ImpMethod method(*Session, *State, kGenericClass, "Disable");
    method.Trace();
    return method.Report();
}

std::int32_t ImpInherentCapabilityUtility::ErrorQuery(std::int32_t* errorCode,
                                                      std::string* message) {
    ImpMethod method(*Session, *State, kGenericClass, "ErrorQuery");
    method.Trace();
    method.CheckInitialized();
    method.CheckOutput(errorCode, "ErrorCode");
    if (method.Ok()) {
        std::int32_t code = 0;
        // The queue's return value becomes this method's status. `message` goes to the queue as
        // the caller gave it; only errorCode has been checked here.
        method.Fail(Session->GetErrorQueue().ErrorQuery(&code, message));
        *errorCode = code;
    }
    return method.Report();
}

// Shared by LockObject and UnlockObject. The qualified name goes along with the error, so the
// entry tells which of the two was refused.
std::int32_t ImpInherentCapabilityUtility::RefuseLocking(std::string_view operation) {
    ImpMethod method(*Session, *State, kGenericClass, operation);
    method.Trace();
    method.Push(status::kMethodNotSupported, std::string(method.QualifiedName()));
    return method.Report();
}

std::int32_t ImpInherentCapabilityUtility::LockObject() {
    return RefuseLocking("LockObject");
}
std::int32_t ImpInherentCapabilityUtility::UnlockObject() {
    return RefuseLocking("UnlockObject");
}

// Needs no initialised session and sends nothing. In the generic class this does the same as
// ResetWithDefaults; the two differ only in the module class.
std::int32_t ImpInherentCapabilityUtility::Reset() {
    ImpMethod method(*Session, *State, kGenericClass, "Reset");
    method.Trace();
    ApplyOptionDefaults();
    return method.Report();
}

std::int32_t ImpInherentCapabilityUtility::ResetWithDefaults() {
    ImpMethod method(*Session, *State, kGenericClass, "ResetWithDefaults");
    method.Trace();
    ApplyOptionDefaults();
    return method.Report();
}

// The generic self-test contacts no instrument: it gives 0 and leaves the message, an unnamed
// parameter, untouched.
std::int32_t ImpInherentCapabilityUtility::SelfTest(std::int32_t* testResult, std::string*) {
    ImpMethod method(*Session, *State, kGenericClass, "SelfTest");
    method.Trace();
    if (method.CheckOutput(testResult, "TestResult")) {
        *testResult = 0;
    }
    return method.Report();
}

ImpMultifunctionInherentCapabilityUtility::ImpMultifunctionInherentCapabilityUtility(
    LibrarySession* session, ImpMultifunctionState* state)
    : ImpInherentCapabilityUtility(session, state) {}

std::int32_t ImpMultifunctionInherentCapabilityUtility::Disable() {
    ImpMethod method(*Session, *State, kModuleClass, "Disable");
    method.Trace();
    method.CheckInitialized();
    return method.Report();
}

// The module reset. The error queue is cleared before the initialised check, so earlier errors
// can no longer be queried afterwards. The reply is read even when the send failed; the status is
// the receive's failure, else a reply status that is not 0, else the send's outcome.
std::int32_t ImpMultifunctionInherentCapabilityUtility::Reset() {
    ImpMethod method(*Session, *State, kModuleClass, "Reset");
    method.Trace();
    Session->GetErrorQueue().Clear();
    if (method.CheckInitialized()) {
        const std::int32_t node = State->ModuleIndex;
        // The Try calls hand their statuses back, so that the three outcomes can be weighed
        // together below.
        const std::int32_t sent = method.TrySend(node, RequestCode::ResetModule, "");
        std::int32_t replyStatus = 0;
        const std::int32_t received =
            method.TryReceive(node, RequestCode::ResetModule, "%4", &replyStatus);
        // With received 0, reply 0 and sent -5 the result is -5; with received 0, reply 7 and sent
        // -5 it is 7; with received -1 it is -1 whatever the others are. A positive receive status
        // is passed over.
        method.Fail(received < 0 ? received : replyStatus != 0 ? replyStatus : sent);
    }
    return method.Report();
}

std::int32_t ImpMultifunctionInherentCapabilityUtility::ResetWithDefaults() {
    ImpMethod method(*Session, *State, kModuleClass, "ResetWithDefaults");
    method.Trace();
    if (method.CheckInitialized()) {
        // The module is reset first, and the options go back to their defaults only if that
        // succeeded. Reset also clears the error queue, but here only once the initialised check
        // has passed.
        method.Fail(Reset());
        if (method.Ok()) {
            ApplyOptionDefaults();
        }
    }
    return method.Report();
}

std::int32_t ImpMultifunctionInherentCapabilityUtility::SelfTest(std::int32_t* testResult,
                                                                 std::string* message) {
    ImpMethod method(*Session, *State, kModuleClass, "SelfTest");
    method.Trace();
    method.CheckInitialized();
    if (method.CheckOutput(testResult, "TestResult")) {
        *testResult = 0;
        // Set before the exchange, so the caller has a message even when the module sends no text.
        // `message` is optional, unlike testResult.
        if (message != nullptr) {
            *message = GetErrorMessage(status::kSuccess);
        }
        const std::int32_t node = State->ModuleIndex;
        ReceivedArray<std::uint8_t> text;
        method.Send(node, RequestCode::SelfTestModule, "");
        // The test result is written straight into the caller's variable, replacing the 0 set
        // above; count and data then carry the text.
        method.Receive(node, RequestCode::SelfTestModule, "%4 %4 %a1", testResult, &text.Count,
                       &text.Data);
        if (text.Arrived() && message != nullptr) {
            *message = text.Text();
        }
    }
    return method.Report();
}

}  // namespace zelk
