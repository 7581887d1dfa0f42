/*
 * Runs the steps of a module operation against one running status, and turns trace parameters into
 * log text. Each step does nothing once the status is negative, so callers can chain steps without
 * testing their results and finish with Report(). The error queue and the network client both come
 * from the session.
 */
#include "implementation/ImpExchange.h"

#include <algorithm>
#include <utility>

#include "library/SlotManager.h"
#include "library/StatusCodes.h"

namespace zelk {

LogText FormatTraceArg(LogFile& log, const TraceArg& argument) {
    switch (argument.kind) {
        case TraceArg::Kind::Int:
            // The integer field is 64 bits wide to hold signed, boolean and hexadecimal values
            // alike; each case narrows it back to its own type.
            return log.FormatInt(argument.name, static_cast<std::int32_t>(argument.integer));
        case TraceArg::Kind::Double:
            return log.FormatDouble(argument.name, argument.real);
        case TraceArg::Kind::Bool:
            return log.FormatBool(argument.name, static_cast<std::uint8_t>(argument.integer));
        case TraceArg::Kind::Text:
            return log.FormatString(argument.name, std::string(argument.text));
        case TraceArg::Kind::Name:
            return log.FormatName(argument.name, nullptr);
        case TraceArg::Kind::Hex:
            return log.FormatHex(argument.name, static_cast<std::uint32_t>(argument.integer));
    }
    return std::nullopt;
}

ImpMethod::ImpMethod(LibrarySession& session, State& state, std::string_view className,
                     std::string_view operation, std::string_view name)
    : session_(session), state_(state) {
    // The 2 is for "::". For example, "ImpMultifunctionReadFifo" and "ReadBlock" give 24 + 2 + 9 =
    // 35 characters, which fit inline. No NUL is written, so the name must be used with its
    // length.
    const std::size_t length = className.size() + 2 + operation.size() + name.size();
    if (length > kInlineName) {
        longName_.reserve(length);
        longName_.append(className).append("::").append(operation).append(name);
        qualifiedName_ = longName_;
        return;
    }
    char* end = std::copy(className.begin(), className.end(), inlineName_);
    end = std::copy_n("::", 2, end);
    end = std::copy(operation.begin(), operation.end(), end);
    std::copy(name.begin(), name.end(), end);
    qualifiedName_ = std::string_view(inlineName_, length);
}

bool ImpMethod::CheckInitialized() {
    if (!Ok()) {
        return false;
    }
    // Assigns directly instead of through Fail(), so a result of 0 also clears an earlier warning.
    status_ = state_.CheckInitialized();
    return Ok();
}

bool ImpMethod::CheckOutput(const void* output, const char* parameter) {
    if (!Ok()) {
        return false;
    }
    if (output == nullptr) {
        return Push(status::kNullPointerArgument, std::string(QualifiedName()), parameter);
    }
    return true;
}

bool ImpMethod::Fail(std::int32_t status) {
    // A warning can be replaced, an error cannot: from 0, the calls Fail(5), Fail(-3) and Fail(7)
    // leave 5, -3 and -3.
    if (Ok() && status != 0) {
        status_ = status;
    }
    return Ok();
}

bool ImpMethod::Push(std::int32_t code, std::string argument1, std::string argument2,
                     std::string argument3) {
    // The queue records the error even when an earlier one stays the status, because PushError()
    // runs before Fail() decides.
    return Fail(session_.GetErrorQueue().PushError(code, std::move(argument1), std::move(argument2),
                                                   std::move(argument3)));
}

std::int32_t ImpMethod::Report() {
    return session_.GetErrorQueue().ReportStatus(status_);
}

stack::NetworkClient* ImpMethod::Client() {
    return session_.GetSlotManager().GetClient(0);
}

std::int32_t RunAction(ImpObject& object, const ModuleTarget& target, std::string_view operation,
                       std::uint32_t code) {
    ImpMethod method(*object.Session, *object.State, target.ClassName, operation);
    method.Trace();
    method.CheckInitialized();
    method.Send(object.ModuleNode(), code, "");
    // Takes the request's own code, from which the expected reply code is derived.
    method.Receive(object.ModuleNode(), code, "%4");
    return method.Report();
}

std::int32_t NotBuilt(LibrarySession& session, State& state, std::string_view className,
                      std::string_view operation) {
    ImpMethod method(session, state, className, operation);
    method.Trace();
    // Follows no initialised check, so the outcome does not depend on the session's state.
    method.Fail(impstatus::kNotImplemented);
    return method.Report();
}

}  // namespace zelk
