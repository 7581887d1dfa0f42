// DAC output channels of the multifunction module: the capability, the channel collection
// DAC1..DACn and the channel object with its seven properties.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "implementation/ChannelCollection.h"
#include "implementation/ImpExchange.h"
#include "implementation/Property.h"
#include "implementation/State.h"

namespace zelk {

class LibrarySession;

namespace RequestCode {
inline constexpr std::uint32_t DacChannelPutCounterChannel = 0x90200;
inline constexpr std::uint32_t DacChannelGetCounterChannel = 0x90201;
inline constexpr std::uint32_t DacChannelPutCurrent = 0x90206;
inline constexpr std::uint32_t DacChannelGetCurrent = 0x90207;
inline constexpr std::uint32_t DacChannelPutOutputMode = 0x90208;
inline constexpr std::uint32_t DacChannelGetOutputMode = 0x90209;
inline constexpr std::uint32_t DacChannelPutDriveMode = 0x9020A;
inline constexpr std::uint32_t DacChannelGetDriveMode = 0x9020B;
inline constexpr std::uint32_t DacChannelPutEnabled = 0x9020C;
inline constexpr std::uint32_t DacChannelGetEnabled = 0x9020D;
inline constexpr std::uint32_t DacChannelPutVoltage = 0x9020E;
inline constexpr std::uint32_t DacChannelGetVoltage = 0x9020F;
inline constexpr std::uint32_t DacChannelPutRefreshInterval = 0x90210;
inline constexpr std::uint32_t DacChannelGetRefreshInterval = 0x90211;
}  // namespace RequestCode

// One DAC channel. Slots: destructor, then put_ and get_ of CounterChannel, Current, OutputMode,
// DriveMode, Enabled, RefreshInterval and Voltage.
class LibMultifunctionDacChannel {
public:
    virtual ~LibMultifunctionDacChannel() = default;

    // The counter channel that drives a dynamic output, by name ("CH2"; empty for none).
    virtual std::int32_t put_CounterChannel(const std::string& value) = 0;
    virtual std::int32_t get_CounterChannel(std::string* value) = 0;
    virtual std::int32_t put_Current(double value) = 0;
    virtual std::int32_t get_Current(double* value) = 0;
    virtual std::int32_t put_OutputMode(std::int32_t value) = 0;
    virtual std::int32_t get_OutputMode(std::int32_t* value) = 0;
    virtual std::int32_t put_DriveMode(std::int32_t value) = 0;
    virtual std::int32_t get_DriveMode(std::int32_t* value) = 0;
    virtual std::int32_t put_Enabled(bool value) = 0;
    virtual std::int32_t get_Enabled(bool* value) = 0;
    virtual std::int32_t put_RefreshInterval(double value) = 0;
    virtual std::int32_t get_RefreshInterval(double* value) = 0;
    virtual std::int32_t put_Voltage(double value) = 0;
    virtual std::int32_t get_Voltage(double* value) = 0;

    Property<std::string> CounterChannel;
    Property<double> Current;
    Property<std::int32_t> OutputMode;
    Property<std::int32_t> DriveMode;
    Property<bool> Enabled;
    Property<double> RefreshInterval;
    Property<double> Voltage;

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
    ImpMultifunctionDacChannel(LibrarySession* session, ImpMultifunctionState* state,
                               std::string name, std::int32_t index);
    ~ImpMultifunctionDacChannel() override = default;

    std::int32_t put_CounterChannel(const std::string& value) override;
    std::int32_t get_CounterChannel(std::string* value) override;
    std::int32_t put_Current(double value) override;
    std::int32_t get_Current(double* value) override;
    std::int32_t put_OutputMode(std::int32_t value) override;
    std::int32_t get_OutputMode(std::int32_t* value) override;
    std::int32_t put_DriveMode(std::int32_t value) override;
    std::int32_t get_DriveMode(std::int32_t* value) override;
    std::int32_t put_Enabled(bool value) override;
    std::int32_t get_Enabled(bool* value) override;
    std::int32_t put_RefreshInterval(double value) override;
    std::int32_t get_RefreshInterval(double* value) override;
    std::int32_t put_Voltage(double value) override;
    std::int32_t get_Voltage(double* value) override;

private:
    // The cache record that the row helpers address.
    const ChannelTarget<DacChannelCache> target;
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
    std::unique_ptr<ImpMultifunctionDacChannels> collection;
};

}  // namespace zelk
