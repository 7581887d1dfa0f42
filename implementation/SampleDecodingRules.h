// The rules of sample decoding, written once as a table with one row per function code, and what
// the decoding kernels derive from it: the first step of each function's arithmetic, and the
// outcome of the special values by code, flags and zero counts. Everything here is worked out at
// compile time; the kernels (SampleDecodingPortable.cpp, SampleDecodingAvx2.cpp) read it.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "implementation/SampleDecoding.h"

namespace zelk::sample_decoding {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

constexpr double kFastClockHz = 50000000.0;
constexpr double kSlowClockHz = 1000000.0;
constexpr double kRpmTeethFactor = 60.0;

// Every value is written as  value = (term × scale) × (q1 or 1) − offset,  with two quotients:
//   q1 = B / A            (the count ratio; A / (B × clock) for the functions that invert it)
//   q2 = 1 / (q1 × clock) (60 / ToothCount for Rpm)
// so that the multiplications and divisions of each function happen in the order of its formula
// (ratio = B / A, clock = the sample's clock rate, teeth = its ToothCount):
//   Totalize, Quadrature, EdgeCount   A                               (A × 1) × 1 − 0
//   Frequency                         ratio × clock                   (q1 × clock) × 1 − 0
//   PulseWidth, TimeInterval          A / (B × clock)                 (q1 × 1) × 1 − 0
//   Rpm                               ((60 / teeth) × clock) × ratio  (q2 × clock) × q1 − 0
//   DutyCycle                         ratio × 100                     (q1 × 100) × 1 − 0
//   Phase                             ratio × 360 − 180               (q1 × 360) × 1 − 180
//   Period                            1 / (ratio × clock)             (q2 × 1) × 1 − 0
//   any other code                    NaN                             (NaN × 1) × 1 − 0
// Multiplying by 1 and subtracting 0 change no double (a NaN keeps its bits).
enum class Term : std::uint8_t { CountA, FirstQuotient, SecondQuotient, NotANumber };
enum class Scale : std::uint8_t { One, Clock, Hundred, ThreeSixty };

// The factor of each scale; Clock's is the sample's clock rate instead.
constexpr std::array<double, 4> kScaleFactors = {1.0, 1.0, 100.0, 360.0};
constexpr double kHalfTurn = 180.0;

struct FunctionRule {
    Term term = Term::NotANumber;
    Scale scale = Scale::One;
    bool timesFirstQuotient = false;  // Rpm: the ratio comes last
    double offset = 0.0;              // Phase
    bool invertsCounts = false;       // q1 = A / (B × clock)
    bool usesTeeth = false;           // q2 = 60 / ToothCount
    // The special values, tried first: an invalid sample, or a zero count of a function that
    // needs both, is +infinity, or 0.0 when the function gives 0.0 for a zero count; a
    // TimeInterval without B is +infinity; an overflowed sample is 0.0.
    bool needsBothCounts = false;
    bool zeroCountGivesZero = false;
    bool infiniteWithoutB = false;
};

constexpr FunctionRule kCountRule{Term::CountA};
constexpr FunctionRule kOtherRule{};

constexpr std::size_t CodeOf(ZelkMultifunctionCounterFunctionEnum function) {
    return static_cast<std::size_t>(function - ZelkMultifunctionCounterFunctionTotalize);
}

// One row per function code (0 Totalize ... 9 Period); codes 10 to 63 name no function.
inline constexpr std::array<FunctionRule, 64> kRules = [] {
    std::array<FunctionRule, 64> rules{};
    rules.fill(kOtherRule);
    rules[CodeOf(ZelkMultifunctionCounterFunctionTotalize)] = kCountRule;
    rules[CodeOf(ZelkMultifunctionCounterFunctionQuadrature)] = kCountRule;
    rules[CodeOf(ZelkMultifunctionCounterFunctionEdgeCount)] = kCountRule;
    rules[CodeOf(ZelkMultifunctionCounterFunctionFrequency)] = {.term = Term::FirstQuotient,
                                                                .scale = Scale::Clock,
                                                                .needsBothCounts = true,
                                                                .zeroCountGivesZero = true};
    rules[CodeOf(ZelkMultifunctionCounterFunctionPulseWidth)] = {
        .term = Term::FirstQuotient, .invertsCounts = true, .needsBothCounts = true};
    rules[CodeOf(ZelkMultifunctionCounterFunctionTimeInterval)] = {
        .term = Term::FirstQuotient, .invertsCounts = true, .infiniteWithoutB = true};
    rules[CodeOf(ZelkMultifunctionCounterFunctionRpm)] = {.term = Term::SecondQuotient,
                                                          .scale = Scale::Clock,
                                                          .timesFirstQuotient = true,
                                                          .usesTeeth = true,
                                                          .needsBothCounts = true,
                                                          .zeroCountGivesZero = true};
    rules[CodeOf(ZelkMultifunctionCounterFunctionDutyCycle)] = {
        .term = Term::FirstQuotient, .scale = Scale::Hundred, .zeroCountGivesZero = true};
    rules[CodeOf(ZelkMultifunctionCounterFunctionPhase)] = {
        .term = Term::FirstQuotient, .scale = Scale::ThreeSixty, .offset = kHalfTurn};
    rules[CodeOf(ZelkMultifunctionCounterFunctionPeriod)] = {.term = Term::SecondQuotient,
                                                             .needsBothCounts = true};
    return rules;
}();

// Codes 0 to kFunctionCount − 1 name a function, every code above none.
constexpr std::uint32_t kFunctionCount = [] {
    std::uint32_t functions = 0;
    while (functions < kRules.size() && kRules[functions].term != Term::NotANumber) {
        ++functions;
    }
    return functions;
}();
static_assert([] {
    for (std::size_t code = kFunctionCount; code < kRules.size(); ++code) {
        if (kRules[code].term != Term::NotANumber) {
            return false;
        }
    }
    return true;
}());

constexpr std::uint32_t FunctionCodeOf(std::uint32_t word) {
    return (word >> SampleWord::kFunctionCodeShift) & SampleWord::kFunctionCodeMask;
}

// All ones when `condition` holds, else 0.
constexpr std::uint64_t MaskOf(bool condition) {
    return 0 - static_cast<std::uint64_t>(condition);
}

// The bits of `yes` where `mask` is set, else those of `no`.
constexpr std::uint64_t Select(std::uint64_t mask, std::uint64_t yes, std::uint64_t no) {
    return (yes & mask) | (no & ~mask);
}

constexpr std::uint64_t kInfinityBits = std::bit_cast<std::uint64_t>(kInfinity);
constexpr std::uint64_t kNaNBits = std::bit_cast<std::uint64_t>(kNaN);
static_assert(std::bit_cast<std::uint64_t>(0.0) == 0);

// The value of a sample by the rules tried in order, `converted` being its formula's value: the
// first rule gives 0.0 or +infinity, the second +infinity, the third 0.0, and where none applies
// the converted value. Worked out on bit patterns with masks, without a branch.
constexpr double WithSpecialValues(const FunctionRule& rule, std::uint32_t word,
                                   std::uint32_t countA, std::uint32_t countB, double converted) {
    const bool zeroCount = (countA == 0) | (countB == 0);
    const std::uint64_t first =
        MaskOf(((word & SampleWord::kInvalidBit) != 0) | (rule.needsBothCounts & zeroCount));
    const std::uint64_t second = MaskOf(rule.infiniteWithoutB & (countB == 0));
    const std::uint64_t third = MaskOf((word & SampleWord::kOverflowBit) != 0);
    const std::uint64_t special =
        Select(first, kInfinityBits & ~MaskOf(rule.zeroCountGivesZero & zeroCount),
               kInfinityBits & second);
    return std::bit_cast<double>(
        Select(first | second | third, special, std::bit_cast<std::uint64_t>(converted)));
}

// A word less kChannelOne has its channel field less 1 in place: 0 to 7 for the channels 1 to 8,
// no bit of kChannelsBeyondEight; a channel 0 borrows and sets every bit of the field. The words
// of a block, each so lessened and all ORed together, are checked at once.
constexpr std::uint32_t kChannelOne = SampleWord::kFirstChannel << SampleWord::kChannelShift;
constexpr std::uint32_t kChannelsBeyondEight =
    (SampleWord::kChannelMask & ~(SampleWord::kLastChannel - SampleWord::kFirstChannel))
    << SampleWord::kChannelShift;

constexpr bool ChannelIsValid(std::uint32_t word) {
    return ((word - kChannelOne) & kChannelsBeyondEight) == 0;
}
static_assert([] {
    for (std::uint32_t channel = 0; channel <= SampleWord::kChannelMask; ++channel) {
        const SampleWord word = SampleWord::Make(channel, 0);
        if (ChannelIsValid(word.bits) != word.HasValidChannel()) {
            return false;
        }
    }
    return true;
}());

// Both kernels decode in steps: step 1 gives every sample one division, step 2 a second quotient
// to the samples whose function has one, step 3 the special values to the samples that may take
// one.
//
// Step 1 for a function, for counts A and B and the sample's clock:
//   value = (numerator / (divisor × factor)) × scale − offset
// with numerator = A (count and inverting functions) or B; divisor = 1 (count), B (inverting) or
// A; factor = clock (inverting) or 1; scale = clock, 100, 360 or 1; offset = the function's, else
// −0.0. Multiplying by 1 changes no value, nor does subtracting −0.0 (no value here is −0.0:
// numerator, divisor and factor are not negative), A / 1 is A, and every product and quotient is
// taken in the order of the function's formula:
//   count functions          (A / (1 × 1)) × 1 − (−0)   = A
//   ratio × scale − offset   (B / (A × 1)) × scale − offset
//   A / (B × clock)          (A / (B × clock)) × 1 − (−0)
// For a function with two quotients step 1 leaves q1 where the second quotient divides the
// teeth (step 2 multiplies by it last), else q1 × clock, the divisor of the second quotient.
struct FirstStep {
    bool numeratorA = false;
    bool inverts = false;
    bool countA = false;
    Scale scale = Scale::One;
    bool offset = false;
    bool second = false;  // step 2 follows
};

constexpr FirstStep FirstStepOf(const FunctionRule& rule) {
    switch (rule.term) {
        case Term::CountA:
            return {.numeratorA = true, .countA = true};
        case Term::FirstQuotient:
            return {.numeratorA = rule.invertsCounts,
                    .inverts = rule.invertsCounts,
                    .scale = rule.scale,
                    .offset = rule.offset != 0.0};
        case Term::SecondQuotient:
            return {.numeratorA = rule.invertsCounts,
                    .inverts = rule.invertsCounts,
                    .scale = rule.usesTeeth ? Scale::One : Scale::Clock,
                    .second = true};
        case Term::NotANumber:
            break;
    }
    return {};
}

// Step 2 has two kinds of second quotient, told apart by step 1's scale: a function that divides
// the teeth is ((60 / teeth) × clock) × q1 (step 1 leaves q1), one that does not is 1 / (q1 ×
// clock) (step 1 leaves q1 × clock). No other function multiplies by q1 last.
static_assert([] {
    for (const FunctionRule& rule : kRules) {
        const bool second = rule.term == Term::SecondQuotient;
        if (!second && rule.timesFirstQuotient) {
            return false;
        }
        if (second && (rule.offset != 0.0 || rule.timesFirstQuotient != rule.usesTeeth ||
                       rule.scale != (rule.usesTeeth ? Scale::Clock : Scale::One) ||
                       (FirstStepOf(rule).scale == Scale::Clock) == rule.usesTeeth)) {
            return false;
        }
    }
    return true;
}());

// One offset for every function that has one.
constexpr double CommonOffset() {
    double offset = 0.0;
    for (const FunctionRule& rule : kRules) {
        offset = rule.offset != 0.0 ? rule.offset : offset;
    }
    return offset;
}
static_assert([] {
    for (const FunctionRule& rule : kRules) {
        if (rule.offset != 0.0 && rule.offset != CommonOffset()) {
            return false;
        }
    }
    return true;
}());

// Step 3 looks the outcome of the rules up by the code, the two flags and which counts are 0:
// the value steps 1 and 2 left, 0.0, +infinity or NaN (a code that names no function). The
// table is worked out from the rules themselves.
enum Outcome : std::uint8_t { kKeep, kZero, kInfinite, kNotANumber };

constexpr std::uint32_t OutcomeIndex(std::uint32_t word, std::uint32_t countA,
                                     std::uint32_t countB) {
    static_assert(SampleWord::kInvalidBit >> 28 == 8 && SampleWord::kOverflowBit >> 28 == 4);
    return (FunctionCodeOf(word) << 4) | ((word >> 28) & 0xCu) |
           (static_cast<std::uint32_t>(countA == 0) << 1) | static_cast<std::uint32_t>(countB == 0);
}

inline constexpr std::array<std::uint8_t, kRules.size() << 4> kOutcomes = [] {
    std::array<std::uint8_t, kRules.size() << 4> outcomes{};
    constexpr std::uint64_t kMarker = 0x7FF4000000000001ull;  // a NaN no rule gives
    for (std::uint32_t code = 0; code < kRules.size(); ++code) {
        for (std::uint32_t flags = 0; flags < 4; ++flags) {
            for (std::uint32_t zeros = 0; zeros < 4; ++zeros) {
                const std::uint32_t word = (code << SampleWord::kFunctionCodeShift) |
                                           ((flags & 2) != 0 ? SampleWord::kInvalidBit : 0) |
                                           ((flags & 1) != 0 ? SampleWord::kOverflowBit : 0);
                const std::uint32_t countA = (zeros & 2) != 0 ? 0 : 1;
                const std::uint32_t countB = (zeros & 1) != 0 ? 0 : 1;
                const auto value = std::bit_cast<std::uint64_t>(WithSpecialValues(
                    kRules[code], word, countA, countB, std::bit_cast<double>(kMarker)));
                const Outcome kept = kRules[code].term == Term::NotANumber ? kNotANumber : kKeep;
                outcomes[OutcomeIndex(word, countA, countB)] = value == kMarker ? kept
                                                               : value == 0     ? kZero
                                                                                : kInfinite;
            }
        }
    }
    return outcomes;
}();

// A special value may apply only when a count is 0, a flag is set or the code names no function
// (a flag makes the word exceed every function's code too); step 3 looks at those samples alone.
constexpr std::uint32_t kFirstSpecialWord = kFunctionCount << SampleWord::kFunctionCodeShift;
static_assert(SampleWord::kOverflowBit > kFirstSpecialWord &&
              SampleWord::kInvalidBit > kFirstSpecialWord);

constexpr bool MayBeSpecial(std::uint32_t word, std::uint32_t countA, std::uint32_t countB) {
    return (countA == 0) | (countB == 0) | (word >= kFirstSpecialWord);
}
// A sample step 3 does not look at keeps the value of steps 1 and 2.
static_assert([] {
    for (std::uint32_t code = 0; code < kFunctionCount; ++code) {
        const std::uint32_t word = code << SampleWord::kFunctionCodeShift;
        if (MayBeSpecial(word, 1, 1) || kOutcomes[OutcomeIndex(word, 1, 1)] != kKeep) {
            return false;
        }
    }
    return true;
}());

// Step 3 for one listed sample whose value steps 1 and 2 left.
inline double SpecialStep(std::uint32_t word, std::uint32_t countA, std::uint32_t countB,
                          double value) {
    const std::uint64_t values[] = {std::bit_cast<std::uint64_t>(value), 0, kInfinityBits,
                                    kNaNBits};
    static_assert(kKeep == 0 && kZero == 1 && kInfinite == 2 && kNotANumber == 3);
    return std::bit_cast<double>(values[kOutcomes[OutcomeIndex(word, countA, countB)]]);
}

}  // namespace zelk::sample_decoding
