// Scripts of the multifunction module for a fake mainframe: the channel counts it reports when a
// session connects, and a FIFO that holds one scan.
#pragma once

#include <chrono>
#include <cstdint>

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

}  // namespace zelk::test
