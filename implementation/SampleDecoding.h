// Sample words of the measurement FIFO and their conversion into measured values.
//
// Every sample of a scan arrives as a 32-bit word with two 32-bit counts, CountA and CountB.
// Word layout:
//
//   bits   field          meaning
//   0-14   ToothCount     tooth count used by the Rpm conversion
//   15     TimeBase       clock of the conversions: set 1 MHz, clear 50 MHz
//   16-23  Channel        counter channel number, 1 to 8
//   24-29  FunctionCode   counter function value less 1000 (0 Totalize ... 9 Period)
//   30     Overflow       the sample overflowed
//   31     Invalid        the sample holds no valid measurement
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "implementation/MultifunctionEnums.h"

namespace zelk {

// The bit fields of one sample word.
struct SampleWord {
    std::uint32_t bits = 0;

    static constexpr std::uint32_t kToothCountMask = 0x7FFFu;
    static constexpr std::uint32_t kTimeBaseBit = 1u << 15;
    static constexpr int kChannelShift = 16;
    static constexpr std::uint32_t kChannelMask = 0xFFu;
    static constexpr int kFunctionCodeShift = 24;
    static constexpr std::uint32_t kFunctionCodeMask = 0x3Fu;
    static constexpr std::uint32_t kOverflowBit = 1u << 30;
    static constexpr std::uint32_t kInvalidBit = 1u << 31;

    static constexpr std::uint32_t kFirstChannel = 1;
    static constexpr std::uint32_t kLastChannel = 8;

    constexpr std::uint32_t ToothCount() const { return bits & kToothCountMask; }
    constexpr bool TimeBase() const { return (bits & kTimeBaseBit) != 0; }
    constexpr std::uint32_t Channel() const { return (bits >> kChannelShift) & kChannelMask; }
    constexpr std::uint32_t FunctionCode() const {
        return (bits >> kFunctionCodeShift) & kFunctionCodeMask;
    }
    constexpr bool Overflow() const { return (bits & kOverflowBit) != 0; }
    constexpr bool Invalid() const { return (bits & kInvalidBit) != 0; }

    // The counter function value the word names (FunctionCode + 1000).
    constexpr std::int32_t Function() const {
        return static_cast<std::int32_t>(FunctionCode()) + ZelkMultifunctionCounterFunctionTotalize;
    }
    constexpr bool HasValidChannel() const {
        return Channel() >= kFirstChannel && Channel() <= kLastChannel;
    }

    // Builds a word from its fields; every field is masked to its width.
    static constexpr SampleWord Make(std::uint32_t channel, std::uint32_t functionCode,
                                     bool timeBase = false, std::uint32_t toothCount = 0,
                                     bool overflow = false, bool invalid = false) {
        std::uint32_t bits = (toothCount & kToothCountMask) |
                             ((channel & kChannelMask) << kChannelShift) |
                             ((functionCode & kFunctionCodeMask) << kFunctionCodeShift);
        if (timeBase) {
            bits |= kTimeBaseBit;
        }
        if (overflow) {
            bits |= kOverflowBit;
        }
        if (invalid) {
            bits |= kInvalidBit;
        }
        return SampleWord{bits};
    }
};

// The value of counter function `function` for the counts of `word`, with the word's time base
// and tooth count; NaN for a value that names no counter function.
double ConvertCounterValue(std::int32_t function, std::uint32_t word, std::uint32_t countA,
                           std::uint32_t countB);

// The measured value of one sample: the special values of invalid, overflowed and zero-count
// samples first, else ConvertCounterValue with the function the word names. The channel is not
// looked at.
double DecodeSample(std::uint32_t word, std::uint32_t countA, std::uint32_t countB);

// Decodes the samples of one reply in word order and appends their values. Reads no element
// beyond the shortest of the three arrays. Stops at the first word whose channel is not 1 to 8
// and returns false; the values before it stay appended. Uses the fastest kernel the processor
// runs.
bool AppendDecodedSamples(std::span<const std::uint32_t> words,
                          std::span<const std::uint32_t> countsA,
                          std::span<const std::uint32_t> countsB, std::vector<double>& values);

// The kernels of AppendDecodedSamples, which give the same bits: portable C++, and AVX2 (x86-64
// processors that have it).
enum class DecodingKernel { Portable, Avx2 };
bool DecodingKernelAvailable(DecodingKernel kernel);
// AppendDecodedSamples with the given kernel, or the portable one where that is not available.
bool AppendDecodedSamplesWith(DecodingKernel kernel, std::span<const std::uint32_t> words,
                              std::span<const std::uint32_t> countsA,
                              std::span<const std::uint32_t> countsB, std::vector<double>& values);

}  // namespace zelk
