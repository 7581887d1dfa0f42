// The portable kernel of sample decoding, and the conversion of single samples: plain C++ for
// every processor, sample by sample, in the steps of SampleDecodingRules.h.
//
// Step 1 takes no branch: its operands are products of the counts with factors 1 or 0 from a row
// per function code and clock (a choice between operands becomes a branch, which function codes in
// random order mispredict; a multiplication stays one). Steps 2 and 3 are taken by a branch, only
// for the samples that need them: whether a function has a second quotient follows its code, which
// repeats from scan to scan, and a special value is rare. (Listing those samples for later passes,
// as the AVX2 kernel does, measured slower here.)
#include "implementation/SampleDecodingKernels.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "implementation/SampleDecoding.h"
#include "implementation/SampleDecodingRules.h"

namespace zelk {
namespace sample_decoding {
namespace {

// The clock rate by the TimeBase bit.
constexpr std::array<double, 2> kClocks = {kFastClockHz, kSlowClockHz};

constexpr std::uint32_t TimeBaseOf(std::uint32_t word) {
    return (word & SampleWord::kTimeBaseBit) != 0 ? 1 : 0;
}

// Step 1 of one function with one clock, as
//   numerator = A × numeratorTimesA + B × numeratorTimesB
//   divisor = (A × divisorTimesA + B × divisorTimesB) + divisorPlus
//   value = (numerator / (divisor × factor)) × scale − offset
// Each factor of a count is 1 or 0 and each sum has at most one term that is not +0.0, so the
// numerator and divisor are A, B or 1 exactly (a count is a finite double, not negative).
struct PortableStep {
    double numeratorTimesA = 0.0;
    double numeratorTimesB = 0.0;
    double divisorTimesA = 0.0;
    double divisorTimesB = 0.0;
    double divisorPlus = 0.0;
    double factor = 1.0;
    double scale = 1.0;
    double offset = -0.0;
    bool teeth = false;       // step 2 divides the teeth
    bool reciprocal = false;  // step 2 takes the reciprocal
};

constexpr PortableStep PortableStepOf(const FirstStep& step, double clock) {
    const double one = 1.0;
    const double none = 0.0;
    return {.numeratorTimesA = step.numeratorA ? one : none,
            .numeratorTimesB = step.numeratorA ? none : one,
            .divisorTimesA = !step.countA && !step.inverts ? one : none,
            .divisorTimesB = !step.countA && step.inverts ? one : none,
            .divisorPlus = step.countA ? one : none,
            .factor = step.inverts ? clock : one,
            .scale = step.scale == Scale::Clock
                         ? clock
                         : kScaleFactors[static_cast<std::size_t>(step.scale)],
            .offset = step.offset ? CommonOffset() : -0.0,
            // Step 2's two kinds, told apart by step 1's scale (SampleDecodingRules.h).
            .teeth = step.second && step.scale != Scale::Clock,
            .reciprocal = step.second && step.scale == Scale::Clock};
}

// One row per function code and TimeBase bit: row (code << 1) | TimeBase.
constexpr std::size_t StepIndex(std::uint32_t code, std::uint32_t word) {
    return (static_cast<std::size_t>(code) << 1) | TimeBaseOf(word);
}

constexpr std::array<PortableStep, kRules.size() * kClocks.size()> kPortableSteps = [] {
    std::array<PortableStep, kRules.size() * kClocks.size()> steps{};
    for (std::uint32_t code = 0; code < kRules.size(); ++code) {
        for (std::uint32_t timeBase = 0; timeBase < kClocks.size(); ++timeBase) {
            steps[(code << 1) | timeBase] =
                PortableStepOf(FirstStepOf(kRules[code]), kClocks[timeBase]);
        }
    }
    return steps;
}();

inline double FirstStepValue(const PortableStep& step, std::uint32_t countA, std::uint32_t countB) {
    const double a = static_cast<double>(countA);
    const double b = static_cast<double>(countB);
    const double numerator = a * step.numeratorTimesA + b * step.numeratorTimesB;
    const double divisor = (a * step.divisorTimesA + b * step.divisorTimesB) + step.divisorPlus;
    return (numerator / (divisor * step.factor)) * step.scale - step.offset;
}

// Step 2 of a function that divides the teeth: step 1 left the ratio q1.
inline double TeethStepValue(std::uint32_t word, double ratio) {
    const double teeth = static_cast<double>(word & SampleWord::kToothCountMask);
    return ((kRpmTeethFactor / teeth) * kClocks[TimeBaseOf(word)]) * ratio;
}

// Step 2 of a function that takes the reciprocal: step 1 left q1 × clock.
inline double ReciprocalStepValue(double divisor) {
    return 1.0 / divisor;
}

// Steps 1 and 2 for one sample, by the function code `code`: its formula's value.
inline double FormulaValue(std::uint32_t code, std::uint32_t word, std::uint32_t countA,
                           std::uint32_t countB) {
    const PortableStep& step = kPortableSteps[StepIndex(code, word)];
    const double first = FirstStepValue(step, countA, countB);
    if (step.teeth) {
        return TeethStepValue(word, first);
    }
    return step.reciprocal ? ReciprocalStepValue(first) : first;
}

}  // namespace

bool DecodePortable(const std::uint32_t* words, const std::uint32_t* countsA,
                    const std::uint32_t* countsB, std::size_t count, double* out) {
    std::uint32_t channels = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t word = words[i];
        double value = FormulaValue(FunctionCodeOf(word), word, countsA[i], countsB[i]);
        if (MayBeSpecial(word, countsA[i], countsB[i])) {
            value = SpecialStep(word, countsA[i], countsB[i], value);
        }
        out[i] = value;
        channels |= word - kChannelOne;
    }
    return (channels & kChannelsBeyondEight) == 0;
}

}  // namespace sample_decoding

double ConvertCounterValue(std::int32_t function, std::uint32_t word, std::uint32_t countA,
                           std::uint32_t countB) {
    const std::int64_t code =
        static_cast<std::int64_t>(function) - ZelkMultifunctionCounterFunctionTotalize;
    if (code < 0 || code >= static_cast<std::int64_t>(sample_decoding::kFunctionCount)) {
        return sample_decoding::kNaN;
    }
    return sample_decoding::FormulaValue(static_cast<std::uint32_t>(code), word, countA, countB);
}

double DecodeSample(std::uint32_t word, std::uint32_t countA, std::uint32_t countB) {
    const double formula =
        sample_decoding::FormulaValue(sample_decoding::FunctionCodeOf(word), word, countA, countB);
    return sample_decoding::SpecialStep(word, countA, countB, formula);
}

}  // namespace zelk
