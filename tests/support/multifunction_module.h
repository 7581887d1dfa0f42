// Scripts of the multifunction module for a fake mainframe: the channel counts it reports when a
// session connects, a FIFO that holds one scan, a module that answers with what it was sent, and
// the mainframe that the examples and the demo talk to.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fake_mainframe.h"
#include "implementation/RequestCodes.h"
#include "implementation/SampleDecoding.h"

namespace zelk::test {

// The module in `slot` reports these channel counts (its configuration reply).
inline void ScriptModuleConfiguration(FakeMainframe& fake, int slot, std::int32_t counters,
                                      std::int32_t dacs, std::int32_t dios) {
    std::int32_t reserved = 0;
    fake.OnRequest(slot, RequestCode::ModuleGetConfiguration,
                   Reply::Values(0, "%4 %4 %4 %4", &counters, &reserved, &dacs, &dios));
}

// The module's FIFO is of format version 2, and every block read answers one scan, after
// `delay`: a frequency sample of counter channel 1, taken at `time` with the fraction 0.125.
inline void ScriptOneScanFifo(FakeMainframe& fake, int slot, double time,
                              std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    std::int32_t version = 2;
    fake.OnRequest(slot, RequestCode::MeasurementGetFifoVersion, Reply::Values(0, "%4", &version));
    const std::uint32_t sample = SampleWord::Make(1, 1).bits;
    const std::uint32_t countA = 1000;
    const std::uint32_t countB = 10;
    const double fraction = 0.125;
    const std::uint32_t* samples = &sample;
    const std::uint32_t* countsA = &countA;
    const std::uint32_t* countsB = &countB;
    const double* times = &time;
    const double* fractions = &fraction;
    std::int32_t one = 1;
    Reply block = Reply::Values(0, "%a4 %a4 %a4 %a8 %a8", &one, &samples, &one, &countsA, &one,
                                &countsB, &one, &times, &one, &fractions);
    fake.OnRequest(slot, RequestCode::MeasurementReadFifoBlock, block.Delay(delay));
}

// The module in `slot` keeps what it is sent: a channel property's get answers the value of that
// channel's last put (status 0 alone before any put), and the port word read answers the last word
// written (0 before any write). The values live as long as the fake's handlers.
inline void ScriptRememberingModule(FakeMainframe& fake, int slot) {
    // Key: the put code and the channel index (-1 for the port word); value: the bytes that
    // followed the index.
    using Key = std::pair<std::uint32_t, std::int64_t>;
    struct Memory {
        std::mutex mutex;
        std::map<Key, std::vector<std::uint8_t>> values;
    };
    auto memory = std::make_shared<Memory>();

    // The key of a request: its put code and, for a channel, its leading index.
    auto keyOf = [](std::uint32_t put, bool indexed, const Request& request) {
        std::size_t indexBytes = 0;
        std::int32_t index = 0;
        if (indexed && stack::DecodeArgumentsV(request.arguments, "%4",
                                               stack::Values(&index).List(), &indexBytes) != 1) {
            indexBytes = 0;
        }
        const auto end = request.arguments.begin() + static_cast<std::ptrdiff_t>(indexBytes);
        return std::pair(Key(put, indexBytes == 0 ? -1 : std::int64_t{index}),
                         std::vector<std::uint8_t>(end, request.arguments.end()));
    };
    auto remember = [&fake, slot, memory, keyOf](std::uint32_t put, std::uint32_t get,
                                                 bool indexed) {
        fake.OnRequest(slot, put, [memory, keyOf, put, indexed](const Request& request) {
            auto [key, value] = keyOf(put, indexed, request);
            const std::lock_guard lock(memory->mutex);
            memory->values[std::move(key)] = std::move(value);
            return Reply::Status(0);
        });
        fake.OnRequest(slot, get, [memory, keyOf, put, indexed](const Request& request) {
            std::vector<std::uint8_t> payload = Reply::Status(0).PayloadBytes();
            const Key key = keyOf(put, indexed, request).first;
            const std::lock_guard lock(memory->mutex);
            const auto found = memory->values.find(key);
            if (found != memory->values.end()) {
                payload.insert(payload.end(), found->second.begin(), found->second.end());
            }
            return Reply::Payload(std::move(payload));
        });
    };
    for (const RequestCode::ChannelPropertyCodes& codes : RequestCode::kChannelPropertyCodes) {
        remember(codes.Put, codes.Get, true);
    }
    std::int32_t noWord = 0;
    std::vector<std::uint8_t> word;
    stack::EncodeArguments(word, "%4", &noWord);
    memory->values[Key(RequestCode::DioWrite, -1)] = std::move(word);
    remember(RequestCode::DioWrite, RequestCode::DioRead, false);
}

// What the mainframe of the examples answers: its firmware revision (asked in slot 0), its
// module's channel counts and the time of the one scan that each FIFO block read hands out.
inline constexpr const char* kExampleFirmwareRevision = "fake mainframe 1.0";
inline constexpr std::int32_t kExampleCounters = 4;
inline constexpr std::int32_t kExampleDacs = 2;
inline constexpr std::int32_t kExampleDios = 8;
inline constexpr double kExampleScanTime = 2.5;

// The mainframe of the examples and the demo, with a remembering module in `slot`.
inline void ScriptExampleMainframe(FakeMainframe& fake, int slot) {
    std::int32_t count =
        static_cast<std::int32_t>(std::string(kExampleFirmwareRevision).size() + 1);
    const char* text = kExampleFirmwareRevision;
    fake.OnRequest(0, RequestCode::GetFirmwareRevision, Reply::Values(0, "%a1", &count, &text));
    ScriptModuleConfiguration(fake, slot, kExampleCounters, kExampleDacs, kExampleDios);
    ScriptRememberingModule(fake, slot);
    ScriptOneScanFifo(fake, slot, kExampleScanTime);
}

}  // namespace zelk::test
