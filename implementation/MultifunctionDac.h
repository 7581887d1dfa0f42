// DAC output channels of the multifunction module: the capability, the channel collection
// DAC1..DACn and the channel object with its seven properties.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "implementation/ChannelCollection.h"
#include "implementation/ChannelNames.h"
#include "implementation/ImpExchange.h"
#include "implementation/Property.h"
#include "implementation/RequestCodes.h"
#include "implementation/State.h"

namespace zelk {

class LibrarySession;

// One DAC channel. Slots: destructor, then put_ and get_ of CounterChannel, Current, OutputMode,
// DriveMode, Enabled, RefreshInterval and Voltage.
class LibMultifunctionDacChannel {
public:
    virtual ~LibMultifunctionDacChannel() = default;

    // put_ and get_ of CounterChannel (the counter channel that drives a dynamic output, by name:
    // "CH2", empty for none), Current, OutputMode, DriveMode, Enabled, RefreshInterval and
    // Voltage, and their property records: the Dac rows of implementation/ChannelProperties.txt.
#include "implementation/generated/LibMultifunctionDacChannel.inc"

protected:
    LibMultifunctionDacChannel() = default;
    LibMultifunctionDacChannel(const LibMultifunctionDacChannel&) = delete;
    LibMultifunctionDacChannel& operator=(const LibMultifunctionDacChannel&) = delete;
};

class LibMultifunctionDacChannels : public LibChannelCollection<LibMultifunctionDacChannel> {};

// The DAC capability. Slots: destructor.
class LibMultifunctionDac {
public:
    virtual ~LibMultifunctionDac() = default;

    LibMultifunctionDacChannels* Channels = nullptr;  // owned by the implementation

protected:
    LibMultifunctionDac() = default;
    LibMultifunctionDac(const LibMultifunctionDac&) = delete;
    LibMultifunctionDac& operator=(const LibMultifunctionDac&) = delete;
};

class ImpMultifunctionDacChannel final : public LibMultifunctionDacChannel, public ImpChannelBase {
public:
    // Binds every property record to this object's accessors (generated with them).
    ImpMultifunctionDacChannel(LibrarySession* session, ImpMultifunctionState* state,
                               std::string name, std::int32_t index);
    ~ImpMultifunctionDacChannel() override = default;

    // The property accessors, generated: one exchange of the method pattern each, on the
    // channel's DacChannelCache record; CounterChannel through the two operations below.
#include "implementation/generated/ImpMultifunctionDacChannel.inc"

private:
    // CounterChannel: the name travels as its 1-based index in the state's CounterChannelList
    // (0 for none), which must exist before anything is sent.
    std::int32_t PutChannelName(const ChannelNameRow<DacChannelCache>& row,
                                const std::string& name);
    std::int32_t GetChannelName(const ChannelNameRow<DacChannelCache>& row, std::string* name);

    // The cache record that the row helpers address.
    const ChannelTarget<DacChannelCache> target_;
};

struct DacChannelKind {
    using LibCollection = LibMultifunctionDacChannels;
    using LibChannel = LibMultifunctionDacChannel;
    using Channel = ImpMultifunctionDacChannel;
    static constexpr std::string_view kClassName = "ImpMultifunctionDacChannels";
    static constexpr std::string_view kNamePrefix = "DAC";
    static constexpr const char* kItemTraceText = "DacChannelName";
    static constexpr const char* kCountNullParameter = "count";
    static constexpr std::int32_t ImpMultifunctionState::*kChannelCount =
        &ImpMultifunctionState::DacChannelCount;
    static constexpr bool kCountCreatesFirst = true;
};

class ImpMultifunctionDacChannels final : public ImpChannelCollection<DacChannelKind> {
public:
    using ImpChannelCollection::ImpChannelCollection;
};

// Registers its collection's channel list with the state as DacChannelList, through which
// calibration finds DAC channels by name.
class ImpMultifunctionDac final : public LibMultifunctionDac, public ImpObject {
public:
    ImpMultifunctionDac(LibrarySession* session, ImpMultifunctionState* state);
    ~ImpMultifunctionDac() override;

private:
    std::unique_ptr<ImpMultifunctionDacChannels> collection_;
};

}  // namespace zelk
