// Digital I/O of the multifunction module: the port (the first 16 lines read and written as one
// word), the channel collection DIO1..DIOn and the channel object with its four properties.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "implementation/ChannelCollection.h"
#include "implementation/ImpExchange.h"
#include "implementation/Property.h"
#include "implementation/RequestCodes.h"
#include "implementation/State.h"

namespace zelk {

class LibrarySession;

// Number of lines in the port word: bit i is the data bit of DIO(i + 1).
inline constexpr std::int32_t kDioPortWidth = 16;

// One digital-I/O channel. Slots: destructor, Configure, then put_ and get_ of Data, Direction,
// Polarity and Range.
class LibMultifunctionDioChannel {
public:
    virtual ~LibMultifunctionDioChannel() = default;

    // put_Direction, put_Polarity, then put_Range; stops at the first failure.
    virtual std::int32_t Configure(std::int32_t direction, std::int32_t polarity, double range) = 0;

    // put_ and get_ of Data, Direction, Polarity and Range, and their property records: the Dio
    // rows of implementation/ChannelProperties.txt.
#include "implementation/generated/LibMultifunctionDioChannel.inc"

protected:
    LibMultifunctionDioChannel() = default;
    LibMultifunctionDioChannel(const LibMultifunctionDioChannel&) = delete;
    LibMultifunctionDioChannel& operator=(const LibMultifunctionDioChannel&) = delete;
};

class LibMultifunctionDioChannels : public LibChannelCollection<LibMultifunctionDioChannel> {};

// The digital-I/O capability. Slots: destructor, Read, Write.
class LibMultifunctionDio {
public:
    virtual ~LibMultifunctionDio() = default;

    // The port word: bits 0 to 15 are DIO1 to DIO16; bits 16 to 31 belong to no channel.
    virtual std::int32_t Read(std::uint32_t* data) = 0;
    virtual std::int32_t Write(std::uint32_t data) = 0;

    LibMultifunctionDioChannels* Channels = nullptr;  // owned by the implementation

protected:
    LibMultifunctionDio() = default;
    LibMultifunctionDio(const LibMultifunctionDio&) = delete;
    LibMultifunctionDio& operator=(const LibMultifunctionDio&) = delete;
};

class ImpMultifunctionDioChannel final : public LibMultifunctionDioChannel, public ImpChannelBase {
public:
    // Binds every property record to this object's accessors (generated with them).
    ImpMultifunctionDioChannel(LibrarySession* session, ImpMultifunctionState* state,
                               std::string name, std::int32_t index);
    ~ImpMultifunctionDioChannel() override = default;

    std::int32_t Configure(std::int32_t direction, std::int32_t polarity, double range) override;

    // The property accessors, generated: one exchange of the method pattern each, on the
    // channel's DioChannelCache record.
#include "implementation/generated/ImpMultifunctionDioChannel.inc"

private:
    // The cache record that the row helpers address.
    const ChannelTarget<DioChannelCache> target_;
};

struct DioChannelKind {
    using LibCollection = LibMultifunctionDioChannels;
    using LibChannel = LibMultifunctionDioChannel;
    using Channel = ImpMultifunctionDioChannel;
    static constexpr std::string_view kClassName = "ImpMultifunctionDioChannels";
    static constexpr std::string_view kNamePrefix = "DIO";
    static constexpr const char* kItemTraceText = "DioChannelName";
    static constexpr const char* kCountNullParameter = "value";
    static constexpr std::int32_t ImpMultifunctionState::*kChannelCount =
        &ImpMultifunctionState::DioChannelCount;
    static constexpr bool kCountCreatesFirst = true;
};

class ImpMultifunctionDioChannels final : public ImpChannelCollection<DioChannelKind> {
public:
    using ImpChannelCollection::ImpChannelCollection;
};

class ImpMultifunctionDio final : public LibMultifunctionDio, public ImpObject {
public:
    ImpMultifunctionDio(LibrarySession* session, ImpMultifunctionState* state);
    ~ImpMultifunctionDio() override;

    std::int32_t Read(std::uint32_t* data) override;
    std::int32_t Write(std::uint32_t data) override;

private:
    std::unique_ptr<ImpMultifunctionDioChannels> collection_;
};

}  // namespace zelk
