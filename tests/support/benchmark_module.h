// The module that the benchmarks of FIFO reads and driver calls time against, as the replies of a
// BenchmarkPeer by request code (any slot): eight counter channels, two DACs and sixteen digital
// I/O channels; FIFO format 2; every block read answered with a full block of frequency samples of
// channel 1; a channel property get answered with status 0 and one value. Every other request
// gets status 0 alone. Header-only, for plain benchmark programs on both targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "benchmark_peer.h"
#include "implementation/RequestCodes.h"
#include "implementation/SampleDecoding.h"

namespace zelk::benchmarking {

// The slot the module sits in, and its counter channels.
inline constexpr int kModuleSlot = 3;
inline constexpr std::int32_t kCounterChannels = 8;
// A full FIFO block: the most scans one reply carries (a 32,756-byte argument payload).
inline constexpr std::int32_t kScansPerBlock = 1169;
// What a get of a counter channel's aperture time answers.
inline constexpr double kApertureTime = 0.001;

inline BenchmarkPeer::Replies BenchmarkModuleReplies() {
    std::int32_t status = 0, counters = kCounterChannels, reserved = 0, dacs = 2, dios = 16,
                 version = 2;
    const std::vector<std::uint32_t> words(kScansPerBlock, SampleWord::Make(1, 1).bits);
    const std::vector<std::uint32_t> countsA(kScansPerBlock, 1000);
    const std::vector<std::uint32_t> countsB(kScansPerBlock, 10);
    std::vector<double> times(kScansPerBlock);
    const std::vector<double> fractions(kScansPerBlock, 0.125);
    for (std::size_t i = 0; i < times.size(); ++i) {
        times[i] = 0.001 * static_cast<double>(i);
    }
    std::int32_t n = kScansPerBlock;
    const std::uint32_t* w = words.data();
    const std::uint32_t* a = countsA.data();
    const std::uint32_t* b = countsB.data();
    const double* t = times.data();
    const double* f = fractions.data();
    double aperture = kApertureTime;
    return {
        {RequestCode::ModuleGetConfiguration,
         EncodedArguments("%4 %4 %4 %4 %4", &status, &counters, &reserved, &dacs, &dios)},
        {RequestCode::MeasurementGetFifoVersion, EncodedArguments("%4 %4", &status, &version)},
        {RequestCode::MeasurementReadFifoBlock,
         EncodedArguments("%4 %a4 %a4 %a4 %a8 %a8", &status, &n, &w, &n, &a, &n, &b, &n, &t, &n,
                          &f)},
        {RequestCode::CounterChannelGetApertureTime, EncodedArguments("%4 %8", &status, &aperture)},
    };
}

}  // namespace zelk::benchmarking
