#include "implementation/MultifunctionDio.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace zelk {

namespace {

constexpr std::string_view kDioClass = "ImpMultifunctionDio";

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
// Channel (the property accessors are generated from implementation/ChannelProperties.txt)

std::int32_t ImpMultifunctionDioChannel::Configure(std::int32_t direction, std::int32_t polarity,
                                                   double range) {
    ImpMethod method = Method(target_.ClassName, "Configure");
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
      collection_(std::make_unique<ImpMultifunctionDioChannels>(session, state)) {
    Channels = collection_.get();
}

ImpMultifunctionDio::~ImpMultifunctionDio() {
    Channels = nullptr;
}

std::int32_t ImpMultifunctionDio::Read(std::uint32_t* data) {
    ImpMethod method = Method(kDioClass, "Read");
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
    ImpMethod method = Method(kDioClass, "Write");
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
