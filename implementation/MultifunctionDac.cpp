#include "implementation/MultifunctionDac.h"

#include <utility>

#include "implementation/ChannelNames.h"

namespace zelk {

namespace {

constexpr std::string_view kChannelClass = "ImpMultifunctionDacChannel";

// The plain properties: request codes, parameter word, cache field. Every getter copies the cached
// value into the caller's variable before the reply.
constexpr PropertyRow<DacChannelCache, double> kCurrent{
    .Name = "Current",
    .PutCode = RequestCode::DacChannelPutCurrent,
    .GetCode = RequestCode::DacChannelGetCurrent,
    .Parameter = "current",
    .Field = &DacChannelCache::Current,
    .Output = GetterOutput::Preload};
constexpr PropertyRow<DacChannelCache, std::int32_t> kOutputMode{
    .Name = "OutputMode",
    .PutCode = RequestCode::DacChannelPutOutputMode,
    .GetCode = RequestCode::DacChannelGetOutputMode,
    .Parameter = "output_mode",
    .Field = &DacChannelCache::OutputMode,
    .Output = GetterOutput::Preload};
constexpr PropertyRow<DacChannelCache, std::int32_t> kDriveMode{
    .Name = "DriveMode",
    .PutCode = RequestCode::DacChannelPutDriveMode,
    .GetCode = RequestCode::DacChannelGetDriveMode,
    .Parameter = "drive_mode",
    .Field = &DacChannelCache::DriveMode,
    .Output = GetterOutput::Preload};
constexpr PropertyRow<DacChannelCache, bool> kEnabled{.Name = "Enabled",
                                                      .PutCode = RequestCode::DacChannelPutEnabled,
                                                      .GetCode = RequestCode::DacChannelGetEnabled,
                                                      .Parameter = "enable",
                                                      .Field = &DacChannelCache::Enabled,
                                                      .Output = GetterOutput::Preload};
constexpr PropertyRow<DacChannelCache, double> kRefreshInterval{
    .Name = "RefreshInterval",
    .PutCode = RequestCode::DacChannelPutRefreshInterval,
    .GetCode = RequestCode::DacChannelGetRefreshInterval,
    .Parameter = "refresh_interval",
    .Field = &DacChannelCache::RefreshInterval,
    .Output = GetterOutput::Preload};
constexpr PropertyRow<DacChannelCache, double> kVoltage{
    .Name = "Voltage",
    .PutCode = RequestCode::DacChannelPutVoltage,
    .GetCode = RequestCode::DacChannelGetVoltage,
    .Parameter = "voltage",
    .Field = &DacChannelCache::Voltage,
    .Output = GetterOutput::Preload};

constexpr const char* kCounterChannelParameter = "counter_channel";

}  // namespace

ImpMultifunctionDacChannel::ImpMultifunctionDacChannel(LibrarySession* session,
                                                       ImpMultifunctionState* state,
                                                       std::string name, std::int32_t index)
    : ImpChannelBase(session, state, std::move(name), index),
      target{kChannelClass, GetIndex(), &ImpMultifunctionState::DacChannelCaches} {
    CounterChannel.Bind(this, &LibMultifunctionDacChannel::get_CounterChannel,
                        &LibMultifunctionDacChannel::put_CounterChannel);
    Current.Bind(this, &LibMultifunctionDacChannel::get_Current,
                 &LibMultifunctionDacChannel::put_Current);
    OutputMode.Bind(this, &LibMultifunctionDacChannel::get_OutputMode,
                    &LibMultifunctionDacChannel::put_OutputMode);
    DriveMode.Bind(this, &LibMultifunctionDacChannel::get_DriveMode,
                   &LibMultifunctionDacChannel::put_DriveMode);
    Enabled.Bind(this, &LibMultifunctionDacChannel::get_Enabled,
                 &LibMultifunctionDacChannel::put_Enabled);
    RefreshInterval.Bind(this, &LibMultifunctionDacChannel::get_RefreshInterval,
                         &LibMultifunctionDacChannel::put_RefreshInterval);
    Voltage.Bind(this, &LibMultifunctionDacChannel::get_Voltage,
                 &LibMultifunctionDacChannel::put_Voltage);
}

// The counter channel travels as its 1-based index in the counter channel list (0 for none).
std::int32_t ImpMultifunctionDacChannel::put_CounterChannel(const std::string& value) {
    ImpMethod method(*Session, *State, kChannelClass, "put_CounterChannel");
    method.Trace(TraceText(kCounterChannelParameter, value));
    method.CheckInitialized();
    const ChannelList* counters = RequireChannelList(method, *State, kCounterChannelSource);
    std::int32_t counterIndex =
        counters == nullptr || value.empty() ? 0 : FindChannelIndex(method, *counters, value);
    DacChannelCache* record = detail::Resolve(method, *this, target);
    std::int32_t index = GetIndex();
    method.Send(ModuleNode(), RequestCode::DacChannelPutCounterChannel, "%4 %4", &index,
                &counterIndex);
    method.Receive(ModuleNode(), RequestCode::DacChannelPutCounterChannel, "%4");
    if (method.Ok()) {
        record->CounterChannel = value;
    }
    return method.Report();
}

std::int32_t ImpMultifunctionDacChannel::get_CounterChannel(std::string* value) {
    ImpMethod method(*Session, *State, kChannelClass, "get_CounterChannel");
    method.Trace();
    method.CheckInitialized();
    method.CheckOutput(value, kCounterChannelParameter);
    DacChannelCache* record = detail::Resolve(method, *this, target);
    if (!method.Ok()) {
        return method.Report();
    }
    value->clear();
    if (method.Simulating()) {
        // A simulated module names no counter channel: "CH0" is no channel's name.
        *value = "CH0";
    } else if (const ChannelList* counters =
                   RequireChannelList(method, *State, kCounterChannelSource)) {
        std::int32_t index = GetIndex();
        std::int32_t counterIndex = 0;
        method.Send(ModuleNode(), RequestCode::DacChannelGetCounterChannel, "%4", &index);
        method.Receive(ModuleNode(), RequestCode::DacChannelGetCounterChannel, "%4 %4",
                       &counterIndex);
        if (method.Ok() && counterIndex != 0) {
            *value = ChannelNameOf(method, *counters, counterIndex);
        }
    }
    if (method.Ok()) {
        record->CounterChannel = *value;
    }
    return method.Report();
}

std::int32_t ImpMultifunctionDacChannel::put_Current(double value) {
    return PutValue(*this, target, kCurrent, value);
}

std::int32_t ImpMultifunctionDacChannel::get_Current(double* value) {
    return GetValue(*this, target, kCurrent, value);
}

std::int32_t ImpMultifunctionDacChannel::put_OutputMode(std::int32_t value) {
    return PutValue(*this, target, kOutputMode, value);
}

std::int32_t ImpMultifunctionDacChannel::get_OutputMode(std::int32_t* value) {
    return GetValue(*this, target, kOutputMode, value);
}

std::int32_t ImpMultifunctionDacChannel::put_DriveMode(std::int32_t value) {
    return PutValue(*this, target, kDriveMode, value);
}

std::int32_t ImpMultifunctionDacChannel::get_DriveMode(std::int32_t* value) {
    return GetValue(*this, target, kDriveMode, value);
}

std::int32_t ImpMultifunctionDacChannel::put_Enabled(bool value) {
    return PutValue(*this, target, kEnabled, value);
}

std::int32_t ImpMultifunctionDacChannel::get_Enabled(bool* value) {
    return GetValue(*this, target, kEnabled, value);
}

std::int32_t ImpMultifunctionDacChannel::put_RefreshInterval(double value) {
    return PutValue(*this, target, kRefreshInterval, value);
}

std::int32_t ImpMultifunctionDacChannel::get_RefreshInterval(double* value) {
    return GetValue(*this, target, kRefreshInterval, value);
}

std::int32_t ImpMultifunctionDacChannel::put_Voltage(double value) {
    return PutValue(*this, target, kVoltage, value);
}

std::int32_t ImpMultifunctionDacChannel::get_Voltage(double* value) {
    return GetValue(*this, target, kVoltage, value);
}

// ---------------------------------------------------------------------------------------------
// Capability

ImpMultifunctionDac::ImpMultifunctionDac(LibrarySession* session, ImpMultifunctionState* state)
    : ImpObject(session, state),
      collection(std::make_unique<ImpMultifunctionDacChannels>(session, state)) {
    state->DacChannelList = collection.get();
    Channels = collection.get();
}

ImpMultifunctionDac::~ImpMultifunctionDac() {
    // The state outlives the collection: it must not keep a view of channels that are gone.
    if (State->DacChannelList == collection.get()) {
        State->DacChannelList = nullptr;
    }
    Channels = nullptr;
}

}  // namespace zelk
