#include "implementation/MultifunctionCounter.h"

#include "implementation/ChannelNames.h"
#include "implementation/ImpStatus.h"
#include "library/LibrarySession.h"
#include "library/StatusCodes.h"

namespace zelk {

namespace {

// The two input types; ConfigureInput accepts each only with the input mode of the same value.
constexpr std::int32_t kDigital = ZelkMultifunctionCounterInputTypeDigital;
constexpr std::int32_t kAnalog = ZelkMultifunctionCounterInputTypeAnalog;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Channel names (the other property accessors are generated from
// implementation/ChannelProperties.txt)

// The name is resolved against the counter channel list as it stands (it is not filled here):
// the first exact match, case included, gives the index; no match sends nothing.
std::int32_t ImpMultifunctionCounterChannel::PutChannelName(
    const ChannelNameRow<CounterChannelCache>& row, const std::string& name) {
    ImpMethod method = Method(target_.ClassName, "put_", row.Name);
    method.Trace(TraceText(row.Parameter, name));
    method.CheckInitialized();
    CounterChannelCache* record = detail::Resolve(method, *this, target_);
    std::int32_t other = 0;
    if (method.Ok() && !(row.EmptyIsNone && name.empty())) {
        if (const ChannelList* list = State->CounterChannelList) {
            other = FindChannelIndex(method, *list, name);
        } else {
            method.Fail(status::kUnknownChannelName);
        }
    }
    std::int32_t own = GetIndex();
    method.Send(ModuleNode(), row.PutCode, "%4 %4", &own, &other);
    method.Receive(ModuleNode(), row.PutCode, "%4");
    if (method.Ok()) {
        record->*row.Field = name;
    }
    return method.Report();
}

// The module answers with an index, turned back into the channel's name. A simulated session
// has no index to read and answers "CH0", which names no channel.
std::int32_t ImpMultifunctionCounterChannel::GetChannelName(
    const ChannelNameRow<CounterChannelCache>& row, std::string* name) {
    ImpMethod method = Method(target_.ClassName, "get_", row.Name);
    method.Trace();
    method.CheckInitialized();
    method.CheckOutput(name, row.Parameter);
    CounterChannelCache* record = detail::Resolve(method, *this, target_);
    if (!method.Ok()) {
        return method.Report();
    }
    name->clear();
    if (method.Simulating()) {
        *name = "CH0";
    } else {
        std::int32_t own = GetIndex();
        std::int32_t other = 0;
        method.Send(ModuleNode(), row.GetCode, "%4", &own);
        method.Receive(ModuleNode(), row.GetCode, "%4 %4", &other);
        if (!method.Ok()) {
            return method.Report();
        }
        // Index 0 is "no channel" where the property allows none (the empty name).
        if (other != 0 || !row.EmptyIsNone) {
            if (const ChannelList* list =
                    RequireChannelList(method, *State, kCounterChannelSource)) {
                *name = ChannelNameOf(method, *list, other);
            }
        }
    }
    if (method.Ok()) {
        record->*row.Field = *name;
    }
    return method.Report();
}

// ---------------------------------------------------------------------------------------------
// Configuration: fixed sequences of the channel's own setters, called through its virtual slots.
// A setter's failure has been reported by the setter (which throws while the queue throws); when
// it returns instead, the sequence ends and reports that status once more.

void ImpMultifunctionCounterChannel::SendConfigureValue(ImpMethod& method, std::uint32_t code,
                                                        std::int32_t value) {
    if (!method.Ok()) {
        return;
    }
    std::int32_t own = GetIndex();
    std::int32_t result = method.TrySend(ModuleNode(), code, "%4 %4", &own, &value);
    std::int32_t replyStatus = 0;
    if (result >= 0) {
        result = method.TryReceive(ModuleNode(), code, "%4", &replyStatus);
    }
    if (result < 0) {
        method.Fail(result);
    } else if (replyStatus < 0) {
        method.Fail(replyStatus);
    }
}

std::int32_t ImpMultifunctionCounterChannel::ConfigureInput(bool enabled, std::int32_t inputType,
                                                            std::int32_t inputMode, double range,
                                                            std::int32_t coupling) {
    ImpMethod method = Method(target_.ClassName, "ConfigureInput");
    method.Trace(TraceBool("Enabled", enabled), TraceInt("InputType", inputType),
                 TraceInt("InputMode", inputMode), TraceInt("Coupling", coupling));
    if (!method.CheckInitialized()) {
        return method.Report();
    }
    if (!method.Fail(put_Enabled(enabled))) {
        return method.Report();
    }
    // Digital goes only with single-ended, analog only with differential.
    if ((inputType != kDigital && inputType != kAnalog) || inputMode != inputType) {
        method.Push(status::kInvalidValue, "Input Type or Input Mode", "ConfigureInput",
                    "Mismatch");
        return method.Report();
    }
    SendConfigureValue(method, RequestCode::CounterChannelPutInputType, inputType);
    SendConfigureValue(method, RequestCode::CounterChannelPutInputMode, inputMode);
    if (!method.Ok()) {
        return method.Report();
    }
    std::int32_t last = put_Range(range);
    if (last >= 0) {
        last = put_Coupling(coupling);
    }
    method.SetStatus(last);
    if (last >= 0) {
        // Only now, with every step done, does the cache take the type and the mode.
        if (CounterChannelCache* record = detail::Resolve(method, *this, target_)) {
            record->InputType = inputType;
            record->InputMode = inputMode;
        }
    }
    return method.Report();
}

std::int32_t ImpMultifunctionCounterChannel::ConfigureRPM(std::int32_t toothCount,
                                                          std::int32_t toothState) {
    ImpMethod method = Method(target_.ClassName, "ConfigureRPM");
    method.Trace(TraceInt("ToothCount", toothCount), TraceInt("ToothState", toothState));
    if (!method.CheckInitialized()) {
        return method.Report();
    }
    std::int32_t last = put_RpmToothCount(toothCount);
    if (last >= 0) {
        last = put_RpmToothState(toothState);
    }
    method.SetStatus(last);
    return method.Report();
}

std::int32_t ImpMultifunctionCounterChannel::ConfigureThreshold(double level, double hysteresis,
                                                                std::int32_t slope) {
    ImpMethod method = Method(target_.ClassName, "ConfigureThreshold");
    method.Trace(TraceDouble("Level", level), TraceDouble("Hysteresys", hysteresis),
                 TraceInt("Slope", slope));
    if (!method.CheckInitialized()) {
        return method.Report();
    }
    std::int32_t last = put_Level(level);
    if (last >= 0) {
        last = put_Hysteresis(hysteresis);
    }
    if (last >= 0) {
        last = put_Slope(slope);
    }
    method.SetStatus(last);
    return method.Report();
}

// ---------------------------------------------------------------------------------------------
// Capability

ImpMultifunctionCounter::ImpMultifunctionCounter(LibrarySession* session,
                                                 ImpMultifunctionState* state)
    : ImpObject(session, state),
      collection_(std::make_unique<ImpMultifunctionCounterChannels>(session, state)) {
    Channels = collection_.get();
    state->CounterChannelList = collection_.get();
}

ImpMultifunctionCounter::~ImpMultifunctionCounter() {
    if (State->CounterChannelList == collection_.get()) {
        State->CounterChannelList = nullptr;
    }
    Channels = nullptr;
}

}  // namespace zelk
