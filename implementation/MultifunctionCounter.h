// Counter channels of the multifunction module: the capability, its channel collection CH1..CHn
// and the channel object with its 25 properties and three configuration operations. The property
// accessors and records are generated from the Counter rows of
// implementation/ChannelProperties.txt.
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

// One counter channel. Slots: destructor, the 48 accessors in table order (put_ before get_),
// ConfigureInput, ConfigureRPM, ConfigureThreshold.
class LibMultifunctionCounterChannel {
public:
    virtual ~LibMultifunctionCounterChannel() = default;

    // put_ (read-write properties only) and get_ of the 25 properties in table order, and the
    // property records in the same order.
#include "implementation/generated/LibMultifunctionCounterChannel.inc"

    // Enabled, then input type and mode (which must agree: 1000 with 1000 or 1001 with 1001),
    // range and coupling; stops at the first failure.
    virtual std::int32_t ConfigureInput(bool enabled, std::int32_t inputType,
                                        std::int32_t inputMode, double range,
                                        std::int32_t coupling) = 0;
    // RpmToothCount, then RpmToothState.
    virtual std::int32_t ConfigureRPM(std::int32_t toothCount, std::int32_t toothState) = 0;
    // Level, Hysteresis, then Slope.
    virtual std::int32_t ConfigureThreshold(double level, double hysteresis,
                                            std::int32_t slope) = 0;

protected:
    LibMultifunctionCounterChannel() = default;
    LibMultifunctionCounterChannel(const LibMultifunctionCounterChannel&) = delete;
    LibMultifunctionCounterChannel& operator=(const LibMultifunctionCounterChannel&) = delete;
};

class LibMultifunctionCounterChannels
    : public LibChannelCollection<LibMultifunctionCounterChannel> {};

// The counter capability: its channel collection.
class LibMultifunctionCounter {
public:
    virtual ~LibMultifunctionCounter() = default;

    LibMultifunctionCounterChannels* Channels = nullptr;  // owned by the implementation

protected:
    LibMultifunctionCounter() = default;
    LibMultifunctionCounter(const LibMultifunctionCounter&) = delete;
    LibMultifunctionCounter& operator=(const LibMultifunctionCounter&) = delete;
};

// One counter channel, "CH<index>". Every accessor is one exchange of the method pattern on the
// channel's CounterChannelCache record; the two channel-name properties turn names into indexes
// through the state's CounterChannelList and back.
class ImpMultifunctionCounterChannel final : public LibMultifunctionCounterChannel,
                                             public ImpChannelBase {
public:
    // Binds every property record to this object's accessors (generated with them).
    ImpMultifunctionCounterChannel(LibrarySession* session, ImpMultifunctionState* state,
                                   std::string name, std::int32_t index);
    ~ImpMultifunctionCounterChannel() override = default;

    // The property accessors, generated: one exchange of the method pattern each, on the
    // channel's CounterChannelCache record; IndexChannel and ReferenceChannel through
    // PutChannelName and GetChannelName.
#include "implementation/generated/ImpMultifunctionCounterChannel.inc"

    std::int32_t ConfigureInput(bool enabled, std::int32_t inputType, std::int32_t inputMode,
                                double range, std::int32_t coupling) override;
    std::int32_t ConfigureRPM(std::int32_t toothCount, std::int32_t toothState) override;
    std::int32_t ConfigureThreshold(double level, double hysteresis, std::int32_t slope) override;

private:
    // A property naming another counter channel: names become indexes through the state's
    // CounterChannelList and back.
    std::int32_t PutChannelName(const ChannelNameRow<CounterChannelCache>& row,
                                const std::string& name);
    std::int32_t GetChannelName(const ChannelNameRow<CounterChannelCache>& row, std::string* name);

    // One request of ConfigureInput's own (input type or mode): a positive reply status is
    // neither kept nor reported.
    void SendConfigureValue(ImpMethod& method, std::uint32_t code, std::int32_t value);

    // The cache record that the row helpers address.
    const ChannelTarget<CounterChannelCache> target_;
};

struct CounterChannelKind {
    using LibCollection = LibMultifunctionCounterChannels;
    using LibChannel = LibMultifunctionCounterChannel;
    using Channel = ImpMultifunctionCounterChannel;
    static constexpr std::string_view kClassName = "ImpMultifunctionCounterChannels";
    static constexpr std::string_view kNamePrefix = "CH";
    static constexpr const char* kItemTraceText = "Name";
    static constexpr const char* kCountNullParameter = "count";
    static constexpr std::int32_t ImpMultifunctionState::*kChannelCount =
        &ImpMultifunctionState::CounterChannelCount;
    static constexpr bool kCountCreatesFirst = false;
};

class ImpMultifunctionCounterChannels final : public ImpChannelCollection<CounterChannelKind> {
public:
    using ImpChannelCollection::ImpChannelCollection;
};

// Owns the collection and registers its channel list with the state as CounterChannelList, through
// which DAC channels and calibration resolve counter channel names.
class ImpMultifunctionCounter final : public LibMultifunctionCounter, public ImpObject {
public:
    ImpMultifunctionCounter(LibrarySession* session, ImpMultifunctionState* state);
    ~ImpMultifunctionCounter() override;

private:
    std::unique_ptr<ImpMultifunctionCounterChannels> collection_;
};

}  // namespace zelk
