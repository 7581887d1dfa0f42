// The method pattern of the implementation layer, written once.
//
// Every operation that talks to the module runs the same steps: trace line, initialised check,
// null-output check, cache pre-load, request, reply with the value-count rule, cache update and
// report to the error queue. `ImpMethod` carries one operation through those steps; the row
// helpers at the end (`PutValue`, `GetValue`, `RunAction`) run the whole pattern for an operation
// described by one table row, so a property accessor is a single line:
//
//     constexpr PropertyRow<ImpMultifunctionState, std::int32_t> kSource{
//         .Name = "Source", .PutCode = 0x90500, .GetCode = 0x90501, .Parameter = "value",
//         .Field = &ImpMultifunctionState::TriggerSource};
//     std::int32_t ImpMultifunctionTrigger::put_Source(std::int32_t value) {
//         return PutValue(*this, kTarget, kSource, value);
//     }
//
// Operations that depart from the pattern use `ImpMethod` directly, step by step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "implementation/ImpObject.h"
#include "implementation/ImpStatus.h"
#include "implementation/Property.h"
#include "implementation/State.h"
#include "library/CommonRequests.h"
#include "library/LibrarySession.h"
#include "library/LogFile.h"
#include "library/stack/network_stack.h"

namespace zelk {

// ---------------------------------------------------------------------------------------------
// Value counts and wire forms

// A boolean travels as one byte: 0xFF for true, 0 for false; any non-zero byte reads as true.
constexpr std::uint8_t ToWireBool(bool value) {
    return value ? 0xFF : 0x00;
}
constexpr bool FromWireBool(std::uint8_t value) {
    return value != 0;
}

// The wire representation and argument-format tokens of a property value type.
template <class T>
struct WireValue;

template <>
struct WireValue<bool> {
    using Type = std::uint8_t;
    static constexpr const char* kValue = "%1";            // put argument, module level
    static constexpr const char* kChannelValue = "%4 %1";  // put argument after a channel index
    static constexpr const char* kReply = "%4 %1";         // get reply: status, value
    static Type Encode(bool value) { return ToWireBool(value); }
    static bool Decode(Type value) { return FromWireBool(value); }
};

// 32-bit integers and enumeration values travel unchanged.
template <class T>
requires(std::is_integral_v<T> && sizeof(T) == 4) struct WireValue<T> {
    using Type = T;
    static constexpr const char* kValue = "%4";
    static constexpr const char* kChannelValue = "%4 %4";
    static constexpr const char* kReply = "%4 %4";
    static Type Encode(T value) { return value; }
    static T Decode(Type value) { return value; }
};

template <>
struct WireValue<double> {
    using Type = double;
    static constexpr const char* kValue = "%8";
    static constexpr const char* kChannelValue = "%4 %8";
    static constexpr const char* kReply = "%4 %8";
    static Type Encode(double value) { return value; }
    static double Decode(Type value) { return value; }
};

// A counted array that a reply allocated ("%a1", "%a4", "%a8"), released with the network stack's
// FreeReceivedArray when it goes out of scope. Pass `&array.Count, &array.Data` to Receive.
template <class Element>
class ReceivedArray {
public:
    ReceivedArray() = default;
    ~ReceivedArray() { stack::FreeReceivedArray(Data); }
    ReceivedArray(const ReceivedArray&) = delete;
    ReceivedArray& operator=(const ReceivedArray&) = delete;

    // Whether elements arrived (a simulated or failed exchange delivers none).
    bool Arrived() const { return Data != nullptr && Count > 0; }

    // The elements that arrived; never more than were received.
    std::span<const Element> Elements() const {
        if (!Arrived()) {
            return {};
        }
        return {Data, static_cast<std::size_t>(Count)};
    }

    // A received byte array as text: up to its first NUL byte, never beyond its length.
    std::string Text() const requires(sizeof(Element) == 1) {
        return Arrived() ? stack::ReceivedText(Data, Count) : std::string();
    }

    std::int32_t Count = 0;
    Element* Data = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Trace parameters (step 1). Each makes one "name = value" text of the call line.

struct TraceArg {
    enum class Kind { Int, Double, Bool, Text, Name, Hex };
    Kind kind;
    const char* name;
    std::int64_t integer = 0;
    double real = 0.0;
    std::string_view text = {};
};

// "%s = %i"
constexpr TraceArg TraceInt(const char* name, std::int32_t value) {
    return {TraceArg::Kind::Int, name, value};
}
// "%s = %lf"
constexpr TraceArg TraceDouble(const char* name, double value) {
    return {TraceArg::Kind::Double, name, 0, value};
}
// "%s = true" / "%s = false"
constexpr TraceArg TraceBool(const char* name, bool value) {
    return {TraceArg::Kind::Bool, name, value ? 1 : 0};
}
// "%s = %s"
constexpr TraceArg TraceText(const char* name, std::string_view value) {
    return {TraceArg::Kind::Text, name, 0, 0.0, value};
}
// "%s": the name of an output, alone.
constexpr TraceArg TraceName(const char* name) {
    return {TraceArg::Kind::Name, name};
}
// "%s = 0x%X"
constexpr TraceArg TraceHex(const char* name, std::uint32_t value) {
    return {TraceArg::Kind::Hex, name, value};
}

// The formatter that the value's type calls for.
inline TraceArg TraceValue(const char* name, bool value) {
    return TraceBool(name, value);
}
inline TraceArg TraceValue(const char* name, std::int32_t value) {
    return TraceInt(name, value);
}
inline TraceArg TraceValue(const char* name, double value) {
    return TraceDouble(name, value);
}
inline TraceArg TraceValue(const char* name, std::string_view value) {
    return TraceText(name, value);
}

// The log text of one trace parameter (no text while the log is closed).
LogText FormatTraceArg(LogFile& log, const TraceArg& argument);

// ---------------------------------------------------------------------------------------------
// One operation carried through the method pattern.
//
// The status starts at 0. Each step runs only while the status is not negative and returns
// whether the operation may go on; the first failure stays the status. Report() hands the status
// to the error queue (which throws ZelkException for an error) and returns its result.
class ImpMethod {
public:
    // The operation is `operation` followed by `name`: a method's name, or an accessor's prefix
    // ("put_", "get_") and its property's name.
    ImpMethod(LibrarySession& session, State& state, std::string_view className,
              std::string_view operation, std::string_view name = {});

    ImpMethod(const ImpMethod&) = delete;
    ImpMethod& operator=(const ImpMethod&) = delete;

    // "ImpMultifunctionTrigger::put_Source".
    std::string_view QualifiedName() const { return qualifiedName_; }

    // Step 1: the "Function call:" line with the parameter texts, only while the log is open.
    template <class... Args>
    void Trace(const Args&... arguments) {
        LogFile& log = session_.GetLogFile();
        if (!log.IsOpen()) {
            return;
        }
        log.TraceFunctionCall(QualifiedName(), {FormatTraceArg(log, arguments)...});
    }

    // Step 2: 0x8004701D unless the session is initialised.
    bool CheckInitialized();

    // Step 3: a null output records 0x80047058 naming this operation and the parameter.
    bool CheckOutput(const void* output, const char* parameter);

    // Step 5: sends request `code` with the argument values to `node` through client 0. The send
    // must report 0 (simulated) or the format's value count; any other count becomes 0xBAAD002C,
    // a negative result is the status. Nothing is sent once the status is an error.
    template <class... Values>
    bool Send(std::int32_t node, std::uint32_t code, const char* format, Values*... values) {
        return Ok() && Fail(TrySend(node, code, format, values...));
    }

    // Step 6: receives the reply to `requestCode` (its complement) from `node`. `format` begins
    // with the reply status "%4", which this method receives itself; `values` are the pointers
    // for the rest. The receive must report 0 or the format's value count, else 0xBAAD002C; a
    // negative result is the status; otherwise the reply status is. The status variable is 0
    // before the reply is read, so a simulated exchange succeeds.
    template <class... Values>
    bool Receive(std::int32_t node, std::uint32_t requestCode, const char* format,
                 Values*... values) {
        if (!Ok()) {
            return false;
        }
        std::int32_t replyStatus = 0;
        const std::int32_t result = TryReceive(node, requestCode, format, &replyStatus, values...);
        return Fail(result < 0 ? result : replyStatus);
    }

    // The send and the receive alone, for operations that combine their outcomes themselves:
    // each returns 0 or the failure of the value-count rule, and leaves the status as it is.
    template <class... Values>
    std::int32_t TrySend(std::int32_t node, std::uint32_t code, const char* format,
                         Values*... values) {
        return CountResult(stack::SendOperation(Client(), node, code, format, values...), format);
    }
    template <class... Values>
    std::int32_t TryReceive(std::int32_t node, std::uint32_t requestCode, const char* format,
                            std::int32_t* replyStatus, Values*... values) {
        std::int32_t replyNode = node;
        return CountResult(stack::ReceiveOperationResponse(Client(), &replyNode, ~requestCode,
                                                           format, replyStatus, values...),
                           format);
    }

    // Takes `status` (an error or a warning) unless an earlier error is already the status; 0
    // changes nothing. Returns Ok().
    bool Fail(std::int32_t status);
    // Records `code` with argument texts (ErrorQueue::PushError) as the status.
    bool Push(std::int32_t code, std::string argument1 = {}, std::string argument2 = {},
              std::string argument3 = {});

    bool Ok() const { return status_ >= 0; }
    std::int32_t Status() const { return status_; }
    void SetStatus(std::int32_t status) { status_ = status; }

    // Step 8.
    std::int32_t Report();

    LibrarySession& Session() { return session_; }
    bool Simulating() const { return session_.GetSimulate(); }

private:
    stack::NetworkClient* Client();
    // The value-count rule (CheckValueCount) against the format's value count.
    static std::int32_t CountResult(std::int32_t result, const char* format) {
        return CheckValueCount(result, FormatValueCount(format == nullptr ? "" : format));
    }

    // The qualified name is composed in the object itself when it fits (every name of this
    // layer does), so an operation allocates nothing for a name it uses only to log or to report
    // a failure. The object is never copied or moved, so the view stays on its own buffer.
    static constexpr std::size_t kInlineName = 96;

    LibrarySession& session_;
    State& state_;
    char inlineName_[kInlineName];
    std::string longName_;
    std::string_view qualifiedName_;
    std::int32_t status_ = 0;
};

// A getter that answers without an exchange (session settings, fixed texts): the initialised
// check when asked, the null-output check, the value, the report. The caller has traced.
template <class T, class Compute>
std::int32_t Answer(ImpMethod& method, bool checkInitialized, T* output, const char* parameter,
                    Compute compute) {
    if (checkInitialized) {
        method.CheckInitialized();
    }
    method.CheckOutput(output, parameter);
    if (method.Ok()) {
        *output = compute();
    }
    return method.Report();
}

// ---------------------------------------------------------------------------------------------
// Imp objects and the row helpers

inline ImpMethod ImpObject::Method(std::string_view className, std::string_view operation,
                                   std::string_view name) {
    return ImpMethod(*Session, *State, className, operation, name);
}

// How a getter fills the caller's variable.
enum class GetterOutput {
    OnSuccess,  // the received value is written after a reply that is not an error (default)
    Preload,    // the cached value is written first, then the reply is received straight into it
};

// One property of a table: its request codes, its parameter word and its cache field.
template <class Record, class T>
struct PropertyRow {
    std::string_view Name;  // "Source": the operations are put_Source and get_Source
    std::uint32_t PutCode;  // 0 for a read-only property
    std::uint32_t GetCode;
    const char* Parameter;  // traced by the setter; named by the getter's null-output error
    T Record::*Field;       // the cache field
    bool TracePut = true;   // false: the setter traces no parameter
    GetterOutput Output = GetterOutput::OnSuccess;
};

// Module-level operations: the cache record is the state itself, requests carry no channel index.
struct ModuleTarget {
    std::string_view ClassName;
};

// Module-level operations whose cache record is a member of the state (the calibration flags).
template <class Record>
struct ModuleRecordTarget {
    std::string_view ClassName;
    Record ImpMultifunctionState::*Member;  // &ImpMultifunctionState::CalibrationMode
};

// Channel operations: requests carry the 1-based index first, the cache record is the channel's
// entry of one of the state's vectors.
template <class Record>
struct ChannelTarget {
    std::string_view ClassName;
    std::int32_t Index;
    std::vector<Record> ImpMultifunctionState::*Caches;
};

namespace detail {

inline ImpMultifunctionState* Resolve(ImpMethod&, ImpObject& object, const ModuleTarget&) {
    return object.State;
}

template <class Record>
Record* Resolve(ImpMethod&, ImpObject& object, const ModuleRecordTarget<Record>& target) {
    return &(object.State->*target.Member);
}

// A channel whose index lies outside the cache vector (its counts changed since it was made)
// fails before any request; the vector is never indexed outside its length.
template <class Record>
Record* Resolve(ImpMethod& method, ImpObject& object, const ChannelTarget<Record>& target) {
    if (!method.Ok()) {
        return nullptr;
    }
    Record* record =
        ImpMultifunctionState::ChannelRecord(object.State->*target.Caches, target.Index);
    if (record == nullptr) {
        method.Fail(impstatus::kChannelNameUnknown);
    }
    return record;
}

template <class Target>
constexpr bool kIsChannel = false;
template <class Record>
constexpr bool kIsChannel<ChannelTarget<Record>> = true;

}  // namespace detail

// put_<Name>: trace, check, send the value (after the channel index), receive the status, cache
// the value after a reply that is not an error, report.
template <class Target, class Record, class T>
std::int32_t PutValue(ImpObject& object, const Target& target, const PropertyRow<Record, T>& row,
                      T value) {
    using Wire = WireValue<T>;
    ImpMethod method(*object.Session, *object.State, target.ClassName, "put_", row.Name);
    if (row.TracePut) {
        method.Trace(TraceValue(row.Parameter, value));
    } else {
        method.Trace();
    }
    method.CheckInitialized();
    Record* record = detail::Resolve(method, object, target);
    typename Wire::Type wire = Wire::Encode(value);
    if constexpr (detail::kIsChannel<Target>) {
        std::int32_t index = target.Index;
        method.Send(object.ModuleNode(), row.PutCode, Wire::kChannelValue, &index, &wire);
    } else {
        method.Send(object.ModuleNode(), row.PutCode, Wire::kValue, &wire);
    }
    method.Receive(object.ModuleNode(), row.PutCode, "%4");
    if (method.Ok()) {
        record->*row.Field = value;
    }
    return method.Report();
}

// get_<Name>: trace, check, null check, pre-load from the cache, send (the channel index), receive
// the status and the value, store it in the output and the cache after a reply that is not an
// error, report.
template <class Target, class Record, class T>
std::int32_t GetValue(ImpObject& object, const Target& target, const PropertyRow<Record, T>& row,
                      T* output) {
    using Wire = WireValue<T>;
    ImpMethod method(*object.Session, *object.State, target.ClassName, "get_", row.Name);
    method.Trace();
    method.CheckInitialized();
    method.CheckOutput(output, row.Parameter);
    Record* record = detail::Resolve(method, object, target);
    if (!method.Ok()) {
        return method.Report();
    }
    typename Wire::Type wire = Wire::Encode(record->*row.Field);
    if (row.Output == GetterOutput::Preload) {
        *output = Wire::Decode(wire);
    }
    if constexpr (detail::kIsChannel<Target>) {
        std::int32_t index = target.Index;
        method.Send(object.ModuleNode(), row.GetCode, "%4", &index);
    } else {
        method.Send(object.ModuleNode(), row.GetCode, "");
    }
    method.Receive(object.ModuleNode(), row.GetCode, Wire::kReply, &wire);
    if (row.Output == GetterOutput::Preload) {
        *output = Wire::Decode(wire);
    }
    if (method.Ok()) {
        *output = Wire::Decode(wire);
        record->*row.Field = Wire::Decode(wire);
    }
    return method.Report();
}

// An action without arguments or reply values: trace, check, send "", receive "%4", report.
std::int32_t RunAction(ImpObject& object, const ModuleTarget& target, std::string_view operation,
                       std::uint32_t code);

// An operation that is not built yet: trace, then report 0xFFFF400F ("Function not
// implemented."), which throws ZelkException while the queue throws.
std::int32_t NotBuilt(LibrarySession& session, State& state, std::string_view className,
                      std::string_view operation);

}  // namespace zelk
