#include "implementation/MultifunctionDio.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace zelk {

namespace {

constexpr std::string_view kDioClass = "ImpMultifunctionDio";
constexpr std::string_view kChannelClass = "ImpMultifunctionDioChannel";

// The channel properties: request codes, parameter word, cache field. Every getter copies the
// cached value into the caller's variable before the reply, whose value then replaces it.
constexpr PropertyRow<DioChannelCache, bool> kData{.Name = "Data",
                                                   .PutCode = RequestCode::DioChannelPutData,
                                                   .GetCode = RequestCode::DioChannelGetData,
                                                   .Parameter = "ch_data",
                                                   .Field = &DioChannelCache::Data,
                                                   .Output = GetterOutput::Preload};
constexpr PropertyRow<DioChannelCache, std::int32_t> kDirection{
    .Name = "Direction",
    .PutCode = RequestCode::DioChannelPutDirection,
    .GetCode = RequestCode::DioChannelGetDirection,
    .Parameter = "ch_direction",
    .Field = &DioChannelCache::Direction,
    .Output = GetterOutput::Preload};
constexpr PropertyRow<DioChannelCache, std::int32_t> kPolarity{
    .Name = "Polarity",
    .PutCode = RequestCode::DioChannelPutPolarity,
    .GetCode = RequestCode::DioChannelGetPolarity,
    .Parameter = "ch_polarity",
    .Field = &DioChannelCache::Polarity,
    .Output = GetterOutput::Preload};
constexpr PropertyRow<DioChannelCache, double> kRange{.Name = "Range",
                                                      .PutCode = RequestCode::DioChannelPutRange,
                                                      .GetCode = RequestCode::DioChannelGetRange,
                                                      .Parameter = "ch_range",
                                                      .Field = &DioChannelCache::Range,
                                                      .Output = GetterOutput::Preload};

// The cache entries that the port word covers: the first 16, or fewer when the module has fewer
// channels. Lines beyond the sixteenth are not part of the word.
std::size_t PortLines(const std::vector<DioChannelCache>& caches) {
    return std::min(caches.size(), static_cast<std::size_t>(kDioPortWidth));
}

std::uint32_t WordFromCache(const std::vector<DioChannelCache>& caches) {
    std::uint32_t word = 0;
    for (std::size_t bit = 0; bit < PortLines(caches); ++bit) {
        if (caches[bit].Data) {
            word |= 1u << bit;
        }
    }
    return word;
}

void CacheFromWord(std::vector<DioChannelCache>& caches, std::uint32_t word) {
    for (std::size_t bit = 0; bit < PortLines(caches); ++bit) {
        caches[bit].Data = ((word >> bit) & 1u) != 0;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Channel

ImpMultifunctionDioChannel::ImpMultifunctionDioChannel(LibrarySession* session,
                                                       ImpMultifunctionState* state,
                                                       std::string name, std::int32_t index)
    : ImpChannelBase(session, state, std::move(name), index),
      target{kChannelClass, GetIndex(), &ImpMultifunctionState::DioChannelCaches} {
    Data.Bind(this, &LibMultifunctionDioChannel::get_Data, &LibMultifunctionDioChannel::put_Data);
    Direction.Bind(this, &LibMultifunctionDioChannel::get_Direction,
                   &LibMultifunctionDioChannel::put_Direction);
    Polarity.Bind(this, &LibMultifunctionDioChannel::get_Polarity,
                  &LibMultifunctionDioChannel::put_Polarity);
    Range.Bind(this, &LibMultifunctionDioChannel::get_Range,
               &LibMultifunctionDioChannel::put_Range);
}

std::int32_t ImpMultifunctionDioChannel::put_Data(bool value) {
    return PutValue(*this, target, kData, value);
}

std::int32_t ImpMultifunctionDioChannel::get_Data(bool* value) {
    return GetValue(*this, target, kData, value);
}

std::int32_t ImpMultifunctionDioChannel::put_Direction(std::int32_t value) {
    return PutValue(*this, target, kDirection, value);
}

std::int32_t ImpMultifunctionDioChannel::get_Direction(std::int32_t* value) {
    return GetValue(*this, target, kDirection, value);
}

std::int32_t ImpMultifunctionDioChannel::put_Polarity(std::int32_t value) {
    return PutValue(*this, target, kPolarity, value);
}

std::int32_t ImpMultifunctionDioChannel::get_Polarity(std::int32_t* value) {
    return GetValue(*this, target, kPolarity, value);
}

std::int32_t ImpMultifunctionDioChannel::put_Range(double value) {
    return PutValue(*this, target, kRange, value);
}

std::int32_t ImpMultifunctionDioChannel::get_Range(double* value) {
    return GetValue(*this, target, kRange, value);
}

std::int32_t ImpMultifunctionDioChannel::Configure(std::int32_t direction, std::int32_t polarity,
                                                   double range) {
    ImpMethod method(*Session, *State, kChannelClass, "Configure");
    method.Trace(TraceInt("direction", direction), TraceInt("polarity", polarity),
                 TraceDouble("range", range));
    if (method.CheckInitialized()) {
        // Through the virtual setters, stopping at the first failure; the last status is
        // reported once more.
        std::int32_t status = put_Direction(direction);
        if (status >= 0) {
            status = put_Polarity(polarity);
        }
        if (status >= 0) {
            status = put_Range(range);
        }
        method.SetStatus(status);
    }
    return method.Report();
}

// ---------------------------------------------------------------------------------------------
// Port

ImpMultifunctionDio::ImpMultifunctionDio(LibrarySession* session, ImpMultifunctionState* state)
    : ImpObject(session, state),
      collection(std::make_unique<ImpMultifunctionDioChannels>(session, state)) {
    Channels = collection.get();
}

ImpMultifunctionDio::~ImpMultifunctionDio() {
    Channels = nullptr;
}

std::int32_t ImpMultifunctionDio::Read(std::uint32_t* data) {
    ImpMethod method(*Session, *State, kDioClass, "Read");
    method.Trace();
    method.CheckInitialized();
    if (method.CheckOutput(data, "data")) {
        // A simulated exchange delivers no word: the cached bits are the answer.
        std::uint32_t word = WordFromCache(State->DioChannelCaches);
        method.Send(ModuleNode(), RequestCode::DioRead, "");
        method.Receive(ModuleNode(), RequestCode::DioRead, "%4 %4", &word);
        *data = word;
        if (method.Ok()) {
            CacheFromWord(State->DioChannelCaches, word);
        }
    }
    return method.Report();
}

std::int32_t ImpMultifunctionDio::Write(std::uint32_t data) {
    ImpMethod method(*Session, *State, kDioClass, "Write");
    method.Trace(TraceHex("data", data));
    method.CheckInitialized();
    method.Send(ModuleNode(), RequestCode::DioWrite, "%4", &data);
    method.Receive(ModuleNode(), RequestCode::DioWrite, "%4");
    if (method.Ok()) {
        CacheFromWord(State->DioChannelCaches, data);
    }
    return method.Report();
}

}  // namespace zelk
