// The portable kernel of sample decoding, and the conversion of single samples: plain C++ for
// every processor.
#include "implementation/SampleDecodingKernels.h"

#include <cstddef>
#include <cstdint>

#include "implementation/SampleDecoding.h"
#include "implementation/SampleDecodingRules.h"

namespace zelk {
namespace sample_decoding {
namespace {

// `no` or `yes` by an index into a pair, rather than by a branch.
inline double Either(bool condition, double no, double yes) {
    const double pair[2] = {no, yes};
    return pair[condition ? 1 : 0];
}

// The formula of `rule` for the counts of one sample, without its special values.
inline double Convert(const FunctionRule& rule, std::uint32_t word, std::uint32_t countA,
                      std::uint32_t countB) {
    const double a = static_cast<double>(countA);
    const double b = static_cast<double>(countB);
    const double clock = Either((word & SampleWord::kTimeBaseBit) != 0, kFastClockHz, kSlowClockHz);
    const double teeth = static_cast<double>(word & SampleWord::kToothCountMask);

    const double q1 = Either(rule.invertsCounts, b, a) / Either(rule.invertsCounts, a, b * clock);
    const double q2 =
        Either(rule.usesTeeth, 1.0, kRpmTeethFactor) / Either(rule.usesTeeth, q1 * clock, teeth);
    const double terms[] = {a, q1, q2, kNaN};
    static_assert(static_cast<int>(Term::CountA) == 0 && static_cast<int>(Term::NotANumber) == 3);
    const double term = terms[static_cast<std::size_t>(rule.term)];
    const double scale = Either(rule.scale == Scale::Clock,
                                kScaleFactors[static_cast<std::size_t>(rule.scale)], clock);
    const double last = Either(rule.timesFirstQuotient, 1.0, q1);
    return (term * scale) * last - rule.offset;
}

// The value of one sample whose function is taken from `rule`.
inline double Decode(const FunctionRule& rule, std::uint32_t word, std::uint32_t countA,
                     std::uint32_t countB) {
    return WithSpecialValues(rule, word, countA, countB, Convert(rule, word, countA, countB));
}

}  // namespace

bool DecodePortable(const std::uint32_t* words, const std::uint32_t* countsA,
                    const std::uint32_t* countsB, std::size_t count, double* out) {
    bool valid = true;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t word = words[i];
        out[i] = Decode(kRules[FunctionCodeOf(word)], word, countsA[i], countsB[i]);
        valid &= ChannelIsValid(word);
    }
    return valid;
}

}  // namespace sample_decoding

double ConvertCounterValue(std::int32_t function, std::uint32_t word, std::uint32_t countA,
                           std::uint32_t countB) {
    using sample_decoding::kRules;
    const std::int64_t code =
        static_cast<std::int64_t>(function) - ZelkMultifunctionCounterFunctionTotalize;
    const sample_decoding::FunctionRule& rule =
        code >= 0 && code < static_cast<std::int64_t>(kRules.size())
            ? kRules[static_cast<std::size_t>(code)]
            : sample_decoding::kOtherRule;
    return sample_decoding::Convert(rule, word, countA, countB);
}

double DecodeSample(std::uint32_t word, std::uint32_t countA, std::uint32_t countB) {
    return sample_decoding::Decode(sample_decoding::kRules[sample_decoding::FunctionCodeOf(word)],
                                   word, countA, countB);
}

}  // namespace zelk
