// Sample decoding without a branch per sample: every sample goes through the same arithmetic, and
// what its function code and flags decide is picked by index (portable kernel) or by lane masks
// (AVX2 kernel). The rules stand in one table: the portable kernel reads a row per sample, the
// AVX2 kernel looks up property bits derived from the rows for four samples at once. Both give the
// values of the rules tried in order, bit for bit, with each formula evaluated in its own order
// (this file is compiled without floating-point contraction: no fused multiply-add).
#include "implementation/SampleDecoding.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <limits>
#include <type_traits>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ZELK_DECODING_AVX2 1
#define ZELK_AVX2 __attribute__((target("avx2")))
#endif

namespace zelk {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

constexpr double kFastClockHz = 50000000.0;
constexpr double kSlowClockHz = 1000000.0;
constexpr double kRpmTeethFactor = 60.0;

// Every value is written as  value = (term × scale) × (q1 or 1) − offset,  with two quotients:
//   q1 = B / A            (the count ratio; A / (B × clock) for the functions that invert it)
//   q2 = 1 / (q1 × clock) (60 / ToothCount for Rpm)
// so that the multiplications and divisions of each function happen in the order of its formula:
//   Totalize, Quadrature, EdgeCount   A                   (A × 1) × 1 − 0
//   Frequency                         r × c               (q1 × c) × 1 − 0
//   PulseWidth, TimeInterval          A / (B × c)         (q1 × 1) × 1 − 0
//   Rpm                               ((60 / n) × c) × r  (q2 × c) × q1 − 0
//   DutyCycle                         r × 100             (q1 × 100) × 1 − 0
//   Phase                             r × 360 − 180       (q1 × 360) × 1 − 180
//   Period                            1 / (r × c)         (q2 × 1) × 1 − 0
//   any other code                    NaN                 (NaN × 1) × 1 − 0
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
constexpr std::array<FunctionRule, 64> kRules = [] {
    using T = Term;
    using S = Scale;
    std::array<FunctionRule, 64> rules{};
    rules.fill(kOtherRule);
    rules[CodeOf(ZelkMultifunctionCounterFunctionTotalize)] = kCountRule;
    rules[CodeOf(ZelkMultifunctionCounterFunctionQuadrature)] = kCountRule;
    rules[CodeOf(ZelkMultifunctionCounterFunctionEdgeCount)] = kCountRule;
    rules[CodeOf(ZelkMultifunctionCounterFunctionFrequency)] = {.term = T::FirstQuotient,
                                                                .scale = S::Clock,
                                                                .needsBothCounts = true,
                                                                .zeroCountGivesZero = true};
    rules[CodeOf(ZelkMultifunctionCounterFunctionPulseWidth)] = {
        .term = T::FirstQuotient, .invertsCounts = true, .needsBothCounts = true};
    rules[CodeOf(ZelkMultifunctionCounterFunctionTimeInterval)] = {
        .term = T::FirstQuotient, .invertsCounts = true, .infiniteWithoutB = true};
    rules[CodeOf(ZelkMultifunctionCounterFunctionRpm)] = {.term = T::SecondQuotient,
                                                          .scale = S::Clock,
                                                          .timesFirstQuotient = true,
                                                          .usesTeeth = true,
                                                          .needsBothCounts = true,
                                                          .zeroCountGivesZero = true};
    rules[CodeOf(ZelkMultifunctionCounterFunctionDutyCycle)] = {
        .term = T::FirstQuotient, .scale = S::Hundred, .zeroCountGivesZero = true};
    rules[CodeOf(ZelkMultifunctionCounterFunctionPhase)] = {
        .term = T::FirstQuotient, .scale = S::ThreeSixty, .offset = kHalfTurn};
    rules[CodeOf(ZelkMultifunctionCounterFunctionPeriod)] = {.term = T::SecondQuotient,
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

// ---- portable kernel ----

// `no` or `yes` by an index into a pair, rather than by a branch.
inline double Either(bool condition, double no, double yes) {
    const double pair[2] = {no, yes};
    return pair[condition ? 1 : 0];
}

// The value of one sample whose function is taken from `rule`.
inline double Decode(const FunctionRule& rule, std::uint32_t word, std::uint32_t countA,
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
    const double converted = (term * scale) * last - rule.offset;

    // The rules tried in order give the converted value (0), 0.0 (1) or +infinity (2); the
    // outcome is worked out in 0/1 integers, without a branch.
    const unsigned zeroCount =
        static_cast<unsigned>(countA == 0) | static_cast<unsigned>(countB == 0);
    const unsigned first = static_cast<unsigned>((word & SampleWord::kInvalidBit) != 0) |
                           (static_cast<unsigned>(rule.needsBothCounts) & zeroCount);
    const unsigned second =
        static_cast<unsigned>(rule.infiniteWithoutB) & static_cast<unsigned>(countB == 0);
    const unsigned third = static_cast<unsigned>((word & SampleWord::kOverflowBit) != 0);
    const unsigned firstOutcome = 2 - (static_cast<unsigned>(rule.zeroCountGivesZero) & zeroCount);
    const unsigned laterOutcome = 2 * second + (1 - second) * third;
    const unsigned outcome = first * firstOutcome + (1 - first) * laterOutcome;
    const double outcomes[] = {converted, 0.0, kInfinity};
    return outcomes[outcome];
}

inline bool ChannelIsValid(std::uint32_t word) {
    return ((word >> SampleWord::kChannelShift) & SampleWord::kChannelMask) -
               SampleWord::kFirstChannel <=
           SampleWord::kLastChannel - SampleWord::kFirstChannel;
}

// Decodes count samples into out; false when any word names a channel outside 1 to 8.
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

// ---- AVX2 kernel: four samples at a time ----
#ifdef ZELK_DECODING_AVX2

// What the kernel reads of a function's rule, one bit each in a 16-bit property word.
enum Property : int {
    kInvertsCounts,
    kUsesTeeth,
    kTermSecondQuotient,
    kTermCountA,
    kTermNaN,
    kScaleClock,
    kScaleHundred,
    kScaleThreeSixty,
    kTimesFirstQuotient,
    kHasOffset,
    kNeedsBothCounts,
    kZeroCountGivesZero,
    kInfiniteWithoutB,
    kPropertyCount
};
static_assert(kPropertyCount <= 16);

constexpr bool HasProperty(const FunctionRule& rule, Property property) {
    switch (property) {
        case kInvertsCounts:
            return rule.invertsCounts;
        case kUsesTeeth:
            return rule.usesTeeth;
        case kTermSecondQuotient:
            return rule.term == Term::SecondQuotient;
        case kTermCountA:
            return rule.term == Term::CountA;
        case kTermNaN:
            return rule.term == Term::NotANumber;
        case kScaleClock:
            return rule.scale == Scale::Clock;
        case kScaleHundred:
            return rule.scale == Scale::Hundred;
        case kScaleThreeSixty:
            return rule.scale == Scale::ThreeSixty;
        case kTimesFirstQuotient:
            return rule.timesFirstQuotient;
        case kHasOffset:
            return rule.offset != 0.0;
        case kNeedsBothCounts:
            return rule.needsBothCounts;
        case kZeroCountGivesZero:
            return rule.zeroCountGivesZero;
        case kInfiniteWithoutB:
            return rule.infiniteWithoutB;
        case kPropertyCount:
            break;
    }
    return false;
}

// The kernel looks the properties up by min(code, 15), a byte shuffle over 16 entries: every
// code from 15 up must have the rule of code 15.
constexpr std::size_t kLookedUpCodes = 16;
static_assert([] {
    for (std::size_t code = kLookedUpCodes; code < kRules.size(); ++code) {
        for (int property = 0; property < kPropertyCount; ++property) {
            if (HasProperty(kRules[code], Property(property)) !=
                HasProperty(kRules[kLookedUpCodes - 1], Property(property))) {
                return false;
            }
        }
    }
    return true;
}());

// Byte `half` (0: properties 0 to 7, 1: 8 to 15) of the property word of codes 0 to 15.
constexpr std::array<std::uint8_t, kLookedUpCodes> PropertyBytes(int half) {
    std::array<std::uint8_t, kLookedUpCodes> bytes{};
    for (std::size_t code = 0; code < kLookedUpCodes; ++code) {
        for (int bit = 0; bit < 8; ++bit) {
            const int property = 8 * half + bit;
            if (property < kPropertyCount && HasProperty(kRules[code], Property(property))) {
                bytes[code] = static_cast<std::uint8_t>(bytes[code] | (1u << bit));
            }
        }
    }
    return bytes;
}
constexpr std::array<std::array<std::uint8_t, kLookedUpCodes>, 2> kPropertyBytes = {
    PropertyBytes(0), PropertyBytes(1)};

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

ZELK_AVX2 inline __m256i BroadcastTable(const std::array<std::uint8_t, kLookedUpCodes>& bytes) {
    return _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data())));
}

// The property bytes of each lane's function code: the low byte of each 64-bit lane holds them
// (the other bytes hold what the sign-bit moves below shift out).
struct LaneProperties {
    __m256i low;
    __m256i high;
};

// A property of each lane in the lane's sign bit (blendv reads only the sign bit).
template <Property P>
ZELK_AVX2 inline __m256d Has(const LaneProperties& properties) {
    const __m256i& bits = P < 8 ? properties.low : properties.high;
    return _mm256_castsi256_pd(_mm256_slli_epi64(bits, 63 - (P % 8)));
}

// A flag bit of each lane's word moved to the lane's sign bit.
template <std::uint32_t Bit>
ZELK_AVX2 inline __m256d ToSign(__m256i words) {
    return _mm256_castsi256_pd(_mm256_slli_epi64(words, 63 - std::countr_zero(Bit)));
}

ZELK_AVX2 inline __m256d Pick(__m256d mask, __m256d yes, __m256d no) {
    return _mm256_blendv_pd(no, yes, mask);
}

// Exact doubles of unsigned 32-bit values held in 64-bit lanes: 2^52 + x, less 2^52.
ZELK_AVX2 inline __m256d ToDouble(__m256i values) {
    const __m256i magic = _mm256_set1_epi64x(0x4330000000000000LL);
    return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(values, magic)),
                         _mm256_castsi256_pd(magic));
}

ZELK_AVX2 inline __m256i Load4(const std::uint32_t* values) {
    return _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values)));
}

// A sample is plain when its word has neither flag, both counts are above 0 and its function
// code names a function: then no special value applies and the value is the formula's.
enum class Samples { Plain, Any };

// What the formulas of four samples start from.
struct FourInputs {
    __m128i word32;
    __m256i word;
    __m256d a;
    __m256d b;
    LaneProperties properties;
    __m256d clock;
};

template <Samples Kind>
ZELK_AVX2 inline FourInputs LoadFour(const std::uint32_t* words, const std::uint32_t* countsA,
                                     const std::uint32_t* countsB, std::size_t at) {
    FourInputs in;
    in.word32 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + at));
    in.word = _mm256_cvtepu32_epi64(in.word32);
    in.a = ToDouble(Load4(countsA + at));
    in.b = ToDouble(Load4(countsB + at));
    // min(code, 15) in the low byte of each lane. A plain word has no flag above its code; any
    // other word clamps to an entry that names no function, and is decoded again.
    __m256i code = _mm256_srli_epi64(in.word, SampleWord::kFunctionCodeShift);
    if constexpr (Kind == Samples::Any) {
        code = _mm256_and_si256(code, _mm256_set1_epi64x(SampleWord::kFunctionCodeMask));
    }
    code = _mm256_min_epu8(code, _mm256_set1_epi8(kLookedUpCodes - 1));
    in.properties = {_mm256_shuffle_epi8(BroadcastTable(kPropertyBytes[0]), code),
                     _mm256_shuffle_epi8(BroadcastTable(kPropertyBytes[1]), code)};
    in.clock = Pick(ToSign<SampleWord::kTimeBaseBit>(in.word), _mm256_set1_pd(kSlowClockHz),
                    _mm256_set1_pd(kFastClockHz));
    return in;
}

struct Quotients {
    __m256d first;
    __m256d second;
};

ZELK_AVX2 inline Quotients QuotientsOf(const FourInputs& in) {
    const __m256d teeth =
        _mm256_cvtepi32_pd(_mm_and_si128(in.word32, _mm_set1_epi32(SampleWord::kToothCountMask)));
    const __m256d inverts = Has<kInvertsCounts>(in.properties);
    const __m256d q1 = _mm256_div_pd(Pick(inverts, in.a, in.b),
                                     Pick(inverts, _mm256_mul_pd(in.b, in.clock), in.a));
    const __m256d usesTeeth = Has<kUsesTeeth>(in.properties);
    const __m256d q2 =
        _mm256_div_pd(Pick(usesTeeth, _mm256_set1_pd(kRpmTeethFactor), _mm256_set1_pd(1.0)),
                      Pick(usesTeeth, teeth, _mm256_mul_pd(q1, in.clock)));
    return {q1, q2};
}

// The formula's value: (term × scale) × last − offset.
ZELK_AVX2 inline __m256d Formula(const FourInputs& in, Quotients q) {
    const __m256d one = _mm256_set1_pd(1.0);
    const LaneProperties& properties = in.properties;
    __m256d term = Pick(Has<kTermSecondQuotient>(properties), q.second, q.first);
    term = Pick(Has<kTermCountA>(properties), in.a, term);
    __m256d scale = Pick(Has<kScaleClock>(properties), in.clock, one);
    scale = Pick(Has<kScaleHundred>(properties),
                 _mm256_set1_pd(kScaleFactors[static_cast<std::size_t>(Scale::Hundred)]), scale);
    scale = Pick(Has<kScaleThreeSixty>(properties),
                 _mm256_set1_pd(kScaleFactors[static_cast<std::size_t>(Scale::ThreeSixty)]), scale);
    const __m256d last = Pick(Has<kTimesFirstQuotient>(properties), q.first, one);
    const __m256d offset =
        Pick(Has<kHasOffset>(properties), _mm256_set1_pd(CommonOffset()), _mm256_setzero_pd());
    return _mm256_sub_pd(_mm256_mul_pd(_mm256_mul_pd(term, scale), last), offset);
}

// The value with the special values tried first, for samples of any kind.
ZELK_AVX2 inline __m256d WithSpecialValues(const FourInputs& in, __m256d value) {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d infinity = _mm256_set1_pd(kInfinity);
    const LaneProperties& properties = in.properties;
    value = Pick(Has<kTermNaN>(properties), _mm256_set1_pd(kNaN), value);
    const __m256d zeroB = _mm256_cmp_pd(in.b, zero, _CMP_EQ_OQ);
    const __m256d zeroCount = _mm256_cmp_pd(_mm256_min_pd(in.a, in.b), zero, _CMP_EQ_OQ);
    const __m256d special =
        _mm256_or_pd(ToSign<SampleWord::kInvalidBit>(in.word),
                     _mm256_and_pd(Has<kNeedsBothCounts>(properties), zeroCount));
    const __m256d specialValue =
        Pick(_mm256_and_pd(Has<kZeroCountGivesZero>(properties), zeroCount), zero, infinity);
    value = Pick(ToSign<SampleWord::kOverflowBit>(in.word), zero, value);
    value = Pick(_mm256_and_pd(Has<kInfiniteWithoutB>(properties), zeroB), infinity, value);
    return Pick(special, specialValue, value);
}

// Decodes four samples of any kind into out[at..at + 3].
ZELK_AVX2 inline void DecodeFour(const std::uint32_t* words, const std::uint32_t* countsA,
                                 const std::uint32_t* countsB, std::size_t at, double* out) {
    const FourInputs in = LoadFour<Samples::Any>(words, countsA, countsB, at);
    _mm256_storeu_pd(out + at, WithSpecialValues(in, Formula(in, QuotientsOf(in))));
}

// The eight samples at `at`: bit k of notPlain is set when sample k is not plain, and
// channelInRange holds all ones in each lane whose word names a channel from 1 to 8.
struct EightChecks {
    int notPlain;
    __m256i channelInRange;
};

ZELK_AVX2 inline EightChecks CheckEight(const std::uint32_t* words, const std::uint32_t* countsA,
                                        const std::uint32_t* countsB, std::size_t at) {
    const __m256i word = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + at));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i minimum =
        _mm256_min_epu32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(countsA + at)),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(countsB + at)));
    // A flag, or a code above the last function, makes the top byte exceed that function's code.
    const __m256i topByte = _mm256_srli_epi32(word, SampleWord::kFunctionCodeShift);
    const __m256i notPlain =
        _mm256_or_si256(_mm256_cmpeq_epi32(minimum, zero),
                        _mm256_cmpgt_epi32(topByte, _mm256_set1_epi32(kFunctionCount - 1)));
    // Channel − 1 at most 7 (unsigned) is channel 1 to 8.
    const __m256i offsetChannel = _mm256_sub_epi32(
        _mm256_and_si256(word, _mm256_set1_epi32(static_cast<int>(SampleWord::kChannelMask
                                                                  << SampleWord::kChannelShift))),
        _mm256_set1_epi32(
            static_cast<int>(SampleWord::kFirstChannel << SampleWord::kChannelShift)));
    const __m256i lastOffset = _mm256_set1_epi32(static_cast<int>(
        (SampleWord::kLastChannel - SampleWord::kFirstChannel) << SampleWord::kChannelShift));
    return {_mm256_movemask_ps(_mm256_castsi256_ps(notPlain)),
            _mm256_cmpeq_epi32(_mm256_min_epu32(offsetChannel, lastOffset), offsetChannel)};
}

// A chunk at a time: its samples are checked eight at a time, the groups of four that hold a
// sample that is not plain are listed (without a branch), every group is decoded as plain, and
// the listed groups again with the special values. A last group of four that has no partner of
// eight is listed and its channels checked one by one.
ZELK_AVX2 bool DecodeAvx2(const std::uint32_t* words, const std::uint32_t* countsA,
                          const std::uint32_t* countsB, std::size_t count, double* out) {
    constexpr std::size_t kChunk = 256;
    const std::size_t groupsEnd = count - count % 4;
    __m256i channelsInRange = _mm256_set1_epi32(-1);
    bool lastGroupValid = true;
    for (std::size_t start = 0; start < groupsEnd; start += kChunk) {
        const std::size_t end = std::min(start + kChunk, groupsEnd);
        std::size_t again[kChunk / 4];
        std::size_t listed = 0;
        std::size_t at = start;
        for (; at + 8 <= end; at += 8) {
            const EightChecks checks = CheckEight(words, countsA, countsB, at);
            channelsInRange = _mm256_and_si256(channelsInRange, checks.channelInRange);
            again[listed] = at;
            listed += (checks.notPlain & 0x0F) != 0 ? 1 : 0;
            again[listed] = at + 4;
            listed += (checks.notPlain & 0xF0) != 0 ? 1 : 0;
        }
        if (at < end) {
            again[listed++] = at;
            for (std::size_t k = at; k < end; ++k) {
                lastGroupValid &= ChannelIsValid(words[k]);
            }
        }
        for (at = start; at < end; at += 4) {
            const FourInputs in = LoadFour<Samples::Plain>(words, countsA, countsB, at);
            _mm256_storeu_pd(out + at, Formula(in, QuotientsOf(in)));
        }
        for (std::size_t k = 0; k < listed; ++k) {
            DecodeFour(words, countsA, countsB, again[k], out);
        }
    }
    const bool valid = lastGroupValid && _mm256_movemask_epi8(channelsInRange) == -1;
    return DecodePortable(words + groupsEnd, countsA + groupsEnd, countsB + groupsEnd,
                          count - groupsEnd, out + groupsEnd) &&
           valid;
}

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
}

#endif  // ZELK_DECODING_AVX2

}  // namespace

double ConvertCounterValue(std::int32_t function, std::uint32_t word, std::uint32_t countA,
                           std::uint32_t countB) {
    const std::int64_t code =
        static_cast<std::int64_t>(function) - ZelkMultifunctionCounterFunctionTotalize;
    const FunctionRule& rule = code >= 0 && code < static_cast<std::int64_t>(kRules.size())
                                   ? kRules[static_cast<std::size_t>(code)]
                                   : kOtherRule;
    // The conversion alone: a rule without its special values.
    FunctionRule conversion = rule;
    conversion.needsBothCounts = false;
    conversion.infiniteWithoutB = false;
    return Decode(conversion, word & ~(SampleWord::kInvalidBit | SampleWord::kOverflowBit), countA,
                  countB);
}

double DecodeSample(std::uint32_t word, std::uint32_t countA, std::uint32_t countB) {
    return Decode(kRules[FunctionCodeOf(word)], word, countA, countB);
}

bool DecodingKernelAvailable(DecodingKernel kernel) {
#ifdef ZELK_DECODING_AVX2
    return kernel == DecodingKernel::Portable || HasAvx2();
#else
    return kernel == DecodingKernel::Portable;
#endif
}

bool AppendDecodedSamplesWith(DecodingKernel kernel, std::span<const std::uint32_t> words,
                              std::span<const std::uint32_t> countsA,
                              std::span<const std::uint32_t> countsB, std::vector<double>& values) {
    const std::size_t count = std::min({words.size(), countsA.size(), countsB.size()});
    const std::size_t start = values.size();
    values.resize(start + count);
    double* out = values.data() + start;
#ifdef ZELK_DECODING_AVX2
    const bool valid =
        kernel == DecodingKernel::Avx2 && HasAvx2()
            ? DecodeAvx2(words.data(), countsA.data(), countsB.data(), count, out)
            : DecodePortable(words.data(), countsA.data(), countsB.data(), count, out);
#else
    static_cast<void>(kernel);
    const bool valid = DecodePortable(words.data(), countsA.data(), countsB.data(), count, out);
#endif
    if (valid) {
        return true;
    }
    // A word names no channel: it and the values after it go.
    const auto bad = std::find_if(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(count),
                                  [](std::uint32_t word) { return !ChannelIsValid(word); });
    values.resize(start + static_cast<std::size_t>(bad - words.begin()));
    return false;
}

bool AppendDecodedSamples(std::span<const std::uint32_t> words,
                          std::span<const std::uint32_t> countsA,
                          std::span<const std::uint32_t> countsB, std::vector<double>& values) {
    return AppendDecodedSamplesWith(DecodingKernelAvailable(DecodingKernel::Avx2)
                                        ? DecodingKernel::Avx2
                                        : DecodingKernel::Portable,
                                    words, countsA, countsB, values);
}

}  // namespace zelk
