// Counter channels of the multifunction module: the capability, its channel collection CH1..CHn
// and the channel object with its 25 properties and three configuration operations.
//
// The property accessors are generated from the table in CounterChannelProperties.h. For a
// read-write property X of value type T the channel has, in table order,
//     std::int32_t put_X(T value);         // texts by const reference
//     std::int32_t get_X(T* value);
//     Property<T> X;                       // record bound to the two accessors
// and for the read-only InputMode and InputType only get_X and a ReadOnlyProperty<std::int32_t>.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "implementation/ChannelCollection.h"
#include "implementation/CounterChannelCache.h"
#include "implementation/CounterChannelProperties.h"
#include "implementation/ImpExchange.h"
#include "implementation/Property.h"
#include "implementation/State.h"

namespace zelk {

class LibrarySession;

// RequestCode::CounterChannelPut<Property> and RequestCode::CounterChannelGet<Property>.
namespace RequestCode {
#define ZELK_COUNTER_CODES(Name, Type, PutCode, GetCode, ...)         \
    inline constexpr std::uint32_t CounterChannelPut##Name = PutCode; \
    inline constexpr std::uint32_t CounterChannelGet##Name = GetCode;
#define ZELK_COUNTER_NAME_CODES(Name, PutCode, GetCode, ...) \
    ZELK_COUNTER_CODES(Name, std::string, PutCode, GetCode)
ZELK_COUNTER_CHANNEL_PROPERTIES(ZELK_COUNTER_CODES, ZELK_COUNTER_CODES, ZELK_COUNTER_NAME_CODES)
#undef ZELK_COUNTER_CODES
#undef ZELK_COUNTER_NAME_CODES
}  // namespace RequestCode

// Accessor declarations of the table; `Virtual` and `Tail` make the Lib (pure) and Imp (override)
// forms.
#define ZELK_COUNTER_GETTER(Virtual, Name, Type, Tail) \
    Virtual std::int32_t get_##Name(Type* value) Tail;
#define ZELK_COUNTER_ACCESSORS(Virtual, Name, Type, Tail)            \
    Virtual std::int32_t put_##Name(PropertyInput<Type> value) Tail; \
    ZELK_COUNTER_GETTER(Virtual, Name, Type, Tail)

// One counter channel. Slots: destructor, the 48 accessors in table order (put_ before get_),
// ConfigureInput, ConfigureRPM, ConfigureThreshold.
class LibMultifunctionCounterChannel {
public:
    virtual ~LibMultifunctionCounterChannel() = default;

#define ZELK_LIB_VALUE(Name, Type, ...) ZELK_COUNTER_ACCESSORS(virtual, Name, Type, = 0)
#define ZELK_LIB_READ_ONLY(Name, Type, ...) ZELK_COUNTER_GETTER(virtual, Name, Type, = 0)
#define ZELK_LIB_NAME(Name, ...) ZELK_COUNTER_ACCESSORS(virtual, Name, std::string, = 0)
    ZELK_COUNTER_CHANNEL_PROPERTIES(ZELK_LIB_VALUE, ZELK_LIB_READ_ONLY, ZELK_LIB_NAME)
#undef ZELK_LIB_VALUE
#undef ZELK_LIB_READ_ONLY
#undef ZELK_LIB_NAME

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

    // The property records, in table order; the Imp constructor binds them.
#define ZELK_LIB_RECORD(Name, Type, ...) Property<Type> Name;
#define ZELK_LIB_READ_ONLY_RECORD(Name, Type, ...) ReadOnlyProperty<Type> Name;
#define ZELK_LIB_NAME_RECORD(Name, ...) Property<std::string> Name;
    ZELK_COUNTER_CHANNEL_PROPERTIES(ZELK_LIB_RECORD, ZELK_LIB_READ_ONLY_RECORD,
                                    ZELK_LIB_NAME_RECORD)
#undef ZELK_LIB_RECORD
#undef ZELK_LIB_READ_ONLY_RECORD
#undef ZELK_LIB_NAME_RECORD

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
    ImpMultifunctionCounterChannel(LibrarySession* session, ImpMultifunctionState* state,
                                   std::string name, std::int32_t index);
    ~ImpMultifunctionCounterChannel() override = default;

#define ZELK_IMP_VALUE(Name, Type, ...) ZELK_COUNTER_ACCESSORS(, Name, Type, override)
#define ZELK_IMP_READ_ONLY(Name, Type, ...) ZELK_COUNTER_GETTER(, Name, Type, override)
#define ZELK_IMP_NAME(Name, ...) ZELK_COUNTER_ACCESSORS(, Name, std::string, override)
    ZELK_COUNTER_CHANNEL_PROPERTIES(ZELK_IMP_VALUE, ZELK_IMP_READ_ONLY, ZELK_IMP_NAME)
#undef ZELK_IMP_VALUE
#undef ZELK_IMP_READ_ONLY
#undef ZELK_IMP_NAME

    std::int32_t ConfigureInput(bool enabled, std::int32_t inputType, std::int32_t inputMode,
                                double range, std::int32_t coupling) override;
    std::int32_t ConfigureRPM(std::int32_t toothCount, std::int32_t toothState) override;
    std::int32_t ConfigureThreshold(double level, double hysteresis, std::int32_t slope) override;

    // A property naming another counter channel (IndexChannel, ReferenceChannel).
    struct ChannelNameRow {
        std::string_view Name;
        std::uint32_t PutCode;
        std::uint32_t GetCode;
        const char* Parameter;
        std::string CounterChannelCache::*Field;
        bool EmptyIsNone;  // the empty name (index 0) means "no channel"
    };

private:
    std::int32_t PutChannelName(const ChannelNameRow& row, const std::string& name);
    std::int32_t GetChannelName(const ChannelNameRow& row, std::string* name);

    // One request of ConfigureInput's own (input type or mode): a positive reply status is
    // neither kept nor reported.
    void SendConfigureValue(ImpMethod& method, std::uint32_t code, std::int32_t value);

    const ChannelTarget<CounterChannelCache> target;
};

#undef ZELK_COUNTER_ACCESSORS
#undef ZELK_COUNTER_GETTER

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
    std::unique_ptr<ImpMultifunctionCounterChannels> collection;
};

}  // namespace zelk
