// The sample decoder as first written: one sample at a time, the rules tried in order, the
// function picked by a switch. Kept unchanged as the reference that the decoder of
// implementation/SampleDecoding.cpp must equal bit for bit.
#include "reference_sample_decoding.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace zelk::reference {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The conversion picks between these by the word's time base bit: clear means 50 MHz, set means 1
// MHz.
constexpr double kFastClockHz = 50000000.0;
constexpr double kSlowClockHz = 1000000.0;

// Functions whose value needs both counts: a zero count makes the sample special.
constexpr bool NeedsBothCounts(std::int32_t function) {
    // Time interval is absent on purpose: only a zero count B is special for it, and
    // ReferenceDecodeSample tests that separately. A zero count A simply converts to 0.0.
    return function == ZelkMultifunctionCounterFunctionFrequency ||
           function == ZelkMultifunctionCounterFunctionPulseWidth ||
           function == ZelkMultifunctionCounterFunctionRpm ||
           function == ZelkMultifunctionCounterFunctionPeriod;
}

// Functions whose special value for a zero count is 0.0 rather than +infinity.
constexpr bool ZeroCountGivesZero(std::int32_t function) {
    // Duty cycle is listed here but not in NeedsBothCounts, so its 0.0 appears only for a sample
    // marked invalid. A valid duty cycle sample with count A 0 goes on to the conversion and gives
    // b / 0.
    return function == ZelkMultifunctionCounterFunctionFrequency ||
           function == ZelkMultifunctionCounterFunctionRpm ||
           function == ZelkMultifunctionCounterFunctionDutyCycle;
}

}  // namespace

// The function argument alone selects the formula; the word supplies just the clock and the tooth
// count, and its flags are ignored here.
double ReferenceConvertCounterValue(std::int32_t function, std::uint32_t word, std::uint32_t countA,
                                    std::uint32_t countB) {
    const SampleWord sample{word};
    const double a = static_cast<double>(countA);
    const double b = static_cast<double>(countB);
    const double clock = sample.TimeBase() ? kSlowClockHz : kFastClockHz;
    // Computed before the switch even where it goes unused. With count A 0 it is +infinity, or NaN
    // when count B is 0 too, and no exception is thrown.
    const double ratio = b / a;
    const double teeth = static_cast<double>(sample.ToothCount());

    switch (function) {
        case ZelkMultifunctionCounterFunctionTotalize:
        case ZelkMultifunctionCounterFunctionQuadrature:
        case ZelkMultifunctionCounterFunctionEdgeCount:
            return a;
        case ZelkMultifunctionCounterFunctionFrequency:
            return ratio * clock;
        case ZelkMultifunctionCounterFunctionPulseWidth:
        case ZelkMultifunctionCounterFunctionTimeInterval:
            return a / (b * clock);
        case ZelkMultifunctionCounterFunctionRpm:
            // The grouping is part of the result: another order of the same operations can round
            // differently and break the bit comparison. With 60 teeth, the slow clock and counts
            // 1000 and 3000 it gives (1 * 1e6) * 3 = 3e6.
            return ((60.0 / teeth) * clock) * ratio;
        case ZelkMultifunctionCounterFunctionDutyCycle:
            return ratio * 100.0;
        case ZelkMultifunctionCounterFunctionPhase:
            return ratio * 360.0 - 180.0;
        case ZelkMultifunctionCounterFunctionPeriod:
            return 1.0 / (ratio * clock);
        default:
            return std::numeric_limits<double>::quiet_NaN();
    }
}

double ReferenceDecodeSample(std::uint32_t word, std::uint32_t countA, std::uint32_t countB) {
    const SampleWord sample{word};
    const std::int32_t function = sample.Function();
    const bool zeroCount = countA == 0 || countB == 0;

    // This test comes before the overflow test, so a sample that is both invalid and overflowed
    // gives +infinity, not 0.0.
    if (sample.Invalid() || (NeedsBothCounts(function) && zeroCount)) {
        return ZeroCountGivesZero(function) && zeroCount ? 0.0 : kInfinity;
    }
    if (function == ZelkMultifunctionCounterFunctionTimeInterval && countB == 0) {
        return kInfinity;
    }
    if (sample.Overflow()) {
        return 0.0;
    }
    return ReferenceConvertCounterValue(function, word, countA, countB);
}

bool ReferenceAppendDecodedSamples(std::span<const std::uint32_t> words,
                                   std::span<const std::uint32_t> countsA,
                                   std::span<const std::uint32_t> countsB,
                                   std::vector<double>& values) {
    const std::size_t count = std::min({words.size(), countsA.size(), countsB.size()});
    values.reserve(values.size() + count);
    for (std::size_t i = 0; i < count; ++i) {
        // A channel outside 1 to 8 ends the call, but the values appended before it stay in the
        // vector.
        if (!SampleWord{words[i]}.HasValidChannel()) {
            return false;
        }
        values.push_back(ReferenceDecodeSample(words[i], countsA[i], countsB[i]));
    }
    return true;
}

}  // namespace zelk::reference
