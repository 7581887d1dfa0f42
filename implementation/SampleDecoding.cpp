// Sample decoding without a branch per sample: every sample goes through the same arithmetic, and
// what its function code and flags decide is picked by index (portable kernel) or by lane masks
// (AVX2 kernel). The rules stand in one table: the portable kernel reads a row per sample, the
// AVX2 kernel looks up bytes and outcomes derived from the rows. Both give the values of the
// rules tried in order, bit for bit, with each formula evaluated in its own order (this file is
// compiled without floating-point contraction: no fused multiply-add).
#include "implementation/SampleDecoding.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ZELK_DECODING_AVX2 1
#define ZELK_AVX2 __attribute__((target("avx2,popcnt")))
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

// The value of one sample whose function is taken from `rule`.
inline double Decode(const FunctionRule& rule, std::uint32_t word, std::uint32_t countA,
                     std::uint32_t countB) {
    return WithSpecialValues(rule, word, countA, countB, Convert(rule, word, countA, countB));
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

// ---- AVX2 kernel ----
//
// A chunk of up to 256 samples at a time, in three steps:
// 1. Every sample, eight at a time, as if no special value applied: the value of a function with
//    at most one quotient, or the operand of the second quotient for a function with two.
//    Meanwhile the positions of the samples that may take a special value, and of those whose
//    function has a second quotient, are listed (without a branch).
// 2. The listed samples of a function with two quotients, four at a time, one list per kind of
//    second quotient: the second quotient and the value.
// 3. The listed samples that may take a special value, one at a time: the outcome of the rules.
// Step 1 does one division per sample and picks what a function does per lane: on 32-bit lanes
// (eight samples an instruction) for the counts and constants of the arithmetic, which are then
// widened to doubles. Only the samples that need it take a second division or a special value.
#ifdef ZELK_DECODING_AVX2

// Step 1 for a function, for counts A and B and the sample's clock:
//   value = (n / (x × y)) × s − o
// with n = A (count and inverting functions) or B; x = 1 (count), B (inverting) or A;
// y = clock (inverting) or 1; s = clock, 100, 360 or 1; o = the offset, else −0.0. Multiplying by
// 1 changes no value, nor does subtracting −0.0 (no value here is −0.0: n, x and y are not
// negative), A / 1 is A, and every product and quotient is taken in the order of the function's
// formula:
//   count functions   (A / (1 × 1)) × 1 − (−0)   = A
//   B / A × s − o     (B / (A × 1)) × s − o
//   A / (B × clock)   (A / (B × clock)) × 1 − (−0)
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
// the teeth is ((60 / n) × clock) × q1 (step 1 leaves q1), one that does not is 1 / (q1 × clock)
// (step 1 leaves q1 × clock). No other function multiplies by q1 last.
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

// Step 1 looks a function's steps up as one byte of bits, by code (a byte shuffle over codes 0
// to 15, by the word's top byte: a flag or a code from 16 up gives the byte of another code or
// none, and such a sample is listed for step 3). Step bit k is bit 7 − k of the byte: k doublings
// move it to the top.
enum StepBit : int {
    kBitNumeratorA,
    kBitInverts,
    kBitCountA,
    kBitClock,
    kBitHundred,
    kBitThreeSixty,
    kBitOffset,
    kBitSecond,
    kStepBitCount
};
static_assert(kStepBitCount == 8);
constexpr int BitOf(StepBit bit) {
    return 7 - bit;
}
static_assert(kFunctionCount <= 16);

constexpr std::array<std::uint8_t, 16> kStepBytes = [] {
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t code = 0; code < bytes.size(); ++code) {
        const FirstStep step = FirstStepOf(kRules[code]);
        const auto set = [&](StepBit bit, bool on) {
            bytes[code] = static_cast<std::uint8_t>(bytes[code] | (on ? 1u << BitOf(bit) : 0u));
        };
        set(kBitNumeratorA, step.numeratorA);
        set(kBitInverts, step.inverts);
        set(kBitCountA, step.countA);
        set(kBitClock, step.scale == Scale::Clock);
        set(kBitHundred, step.scale == Scale::Hundred);
        set(kBitThreeSixty, step.scale == Scale::ThreeSixty);
        set(kBitOffset, step.offset);
        set(kBitSecond, step.second);
    }
    return bytes;
}();

// The constants are widened from their upper 32 bits: their lower 32 bits are 0.
constexpr std::uint32_t UpperWord(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    return static_cast<std::uint32_t>(bits >> 32);
}
constexpr bool UpperWordIsExact(double value) {
    return (std::bit_cast<std::uint64_t>(value) & 0xFFFFFFFFull) == 0;
}
static_assert(UpperWordIsExact(1.0) && UpperWordIsExact(kFastClockHz) &&
              UpperWordIsExact(kSlowClockHz) && UpperWordIsExact(CommonOffset()) &&
              UpperWordIsExact(-0.0) &&
              UpperWordIsExact(kScaleFactors[static_cast<std::size_t>(Scale::Hundred)]) &&
              UpperWordIsExact(kScaleFactors[static_cast<std::size_t>(Scale::ThreeSixty)]));

// 2^52 + x for an unsigned 32-bit x, less 2^52, is x exactly.
constexpr std::uint32_t kMagicUpperWord = 0x43300000u;
constexpr double kMagic = 4503599627370496.0;
static_assert(UpperWord(kMagic) == kMagicUpperWord && UpperWordIsExact(kMagic));

// Positions within a chunk of samples, a byte each.
using Position = std::uint8_t;
constexpr std::size_t kChunk = 256;

// The positions of the set bits of every byte value, a byte each, lowest first.
constexpr std::array<std::uint64_t, 256> kSetBitPositions = [] {
    std::array<std::uint64_t, 256> table{};
    for (unsigned bits = 0; bits < table.size(); ++bits) {
        int listed = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if ((bits & (1u << bit)) != 0) {
                table[bits] |= static_cast<std::uint64_t>(bit) << (8 * listed++);
            }
        }
    }
    return table;
}();

// A list of positions, appended eight candidates at a time (it has room for eight beyond the
// chunk), and padded to a multiple of four with its last position.
using PositionList = std::array<Position, kChunk + 8>;

ZELK_AVX2 inline std::size_t Append(PositionList& list, std::size_t size, unsigned bits,
                                    std::size_t first) {
    constexpr std::uint64_t kEveryByte = 0x0101010101010101ull;
    const std::uint64_t positions = kSetBitPositions[bits] + first * kEveryByte;
    std::memcpy(list.data() + size, &positions, sizeof positions);
    return size + static_cast<std::size_t>(_mm_popcnt_u32(bits));
}

inline void PadToFour(PositionList& list, std::size_t size) {
    if (size > 0) {
        std::fill_n(list.data() + size, 3, list[size - 1]);
    }
}

ZELK_AVX2 inline __m256i Load8(const std::uint32_t* values) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values));
}

ZELK_AVX2 inline __m256i Broadcast16(const std::array<std::uint8_t, 16>& bytes) {
    return _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data())));
}

// Each 32-bit lane: `yes` where the lane's sign bit is set, else `no`.
ZELK_AVX2 inline __m256i Pick32(__m256i mask, __m256i yes, __m256i no) {
    return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(no), _mm256_castsi256_ps(yes),
                                                _mm256_castsi256_ps(mask)));
}

ZELK_AVX2 inline __m256i Splat(std::uint32_t value) {
    return _mm256_set1_epi32(static_cast<int>(value));
}

// The step bits of each lane's code as lane masks: bits[k] holds step bit k in each lane's sign
// bit (the byte of step bits in all four bytes of the lane, doubled k times: additions, cheaper
// here than shifts).
struct StepMasks {
    __m256i bits[kStepBitCount];

    ZELK_AVX2 explicit StepMasks(__m256i word) {
        // The code byte (with the flags above it) in all four bytes of its lane.
        const __m256i codeBytes = _mm256_shuffle_epi8(
            word, _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15, 3, 3, 3,
                                   3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15));
        bits[0] = _mm256_shuffle_epi8(Broadcast16(kStepBytes), codeBytes);
        for (int k = 1; k < kStepBitCount; ++k) {
            bits[k] = _mm256_add_epi32(bits[k - 1], bits[k - 1]);
        }
    }
    ZELK_AVX2 __m256i operator[](StepBit bit) const { return bits[bit]; }
};

// The unsigned 32-bit values of the lanes (0, 1, 4, 5), or (2, 3, 6, 7) when High, as doubles.
template <bool High>
ZELK_AVX2 inline __m256d Widen(__m256i counts) {
    const __m256i magic = Splat(kMagicUpperWord);
    const __m256i bits =
        High ? _mm256_unpackhi_epi32(counts, magic) : _mm256_unpacklo_epi32(counts, magic);
    return _mm256_sub_pd(_mm256_castsi256_pd(bits), _mm256_set1_pd(kMagic));
}
// The doubles whose upper words those lanes hold.
template <bool High>
ZELK_AVX2 inline __m256d WidenUpper(__m256i upperWords) {
    const __m256i zero = _mm256_setzero_si256();
    return _mm256_castsi256_pd(High ? _mm256_unpackhi_epi32(zero, upperWords)
                                    : _mm256_unpacklo_epi32(zero, upperWords));
}

// What step 1 works with: counts and constants chosen per lane, 32 bits each.
struct FirstStepLanes {
    __m256i numerator;  // n
    __m256i divisor;    // x
    __m256i factor;     // y, upper word
    __m256i scale;      // s, upper word
    __m256i offset;     // o, upper word
};

template <bool High>
ZELK_AVX2 inline __m256d FirstStepFour(const FirstStepLanes& lanes) {
    const __m256d n = Widen<High>(lanes.numerator);
    const __m256d x = Widen<High>(lanes.divisor);
    const __m256d q = _mm256_div_pd(n, _mm256_mul_pd(x, WidenUpper<High>(lanes.factor)));
    return _mm256_sub_pd(_mm256_mul_pd(q, WidenUpper<High>(lanes.scale)),
                         WidenUpper<High>(lanes.offset));
}

// Bit k set for each of the eight lanes whose sign bit is set.
ZELK_AVX2 inline unsigned SignBits(__m256i lanes) {
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(lanes)));
}

// Which of eight samples step 1 lists: bit k for the sample k.
struct EightListed {
    unsigned special;
    unsigned teeth;       // step 2 divides the teeth
    unsigned reciprocal;  // step 2 takes the reciprocal
};

// Step 1 for the eight samples at `at`; gathers the words' channel fields (less 1) into
// `channels`.
ZELK_AVX2 inline EightListed FirstStepEight(const std::uint32_t* words,
                                            const std::uint32_t* countsA,
                                            const std::uint32_t* countsB, std::size_t at,
                                            double* out, __m256i& channels) {
    const __m256i word = Load8(words + at);
    const __m256i countA = Load8(countsA + at);
    const __m256i countB = Load8(countsB + at);

    // A special value may apply when a count is 0, a flag is set or the code names no function
    // (a flag makes the word exceed every function's code too).
    const __m256i zero = _mm256_setzero_si256();
    const __m256i beyond = Splat(kFunctionCount << SampleWord::kFunctionCodeShift);
    const __m256i mayBeSpecial =
        _mm256_or_si256(_mm256_cmpeq_epi32(_mm256_min_epu32(countA, countB), zero),
                        _mm256_cmpeq_epi32(_mm256_max_epu32(word, beyond), word));
    channels = _mm256_or_si256(
        channels,
        _mm256_sub_epi32(word, Splat(SampleWord::kFirstChannel << SampleWord::kChannelShift)));

    const StepMasks masks(word);

    const __m256i timeBase = Splat(SampleWord::kTimeBaseBit);
    const __m256i clock = Pick32(_mm256_cmpeq_epi32(_mm256_and_si256(word, timeBase), timeBase),
                                 Splat(UpperWord(kSlowClockHz)), Splat(UpperWord(kFastClockHz)));
    const __m256i one = Splat(UpperWord(1.0));
    const __m256i constantScale = Pick32(
        masks[kBitThreeSixty],
        Splat(UpperWord(kScaleFactors[static_cast<std::size_t>(Scale::ThreeSixty)])),
        Pick32(masks[kBitHundred],
               Splat(UpperWord(kScaleFactors[static_cast<std::size_t>(Scale::Hundred)])), one));
    const FirstStepLanes lanes{.numerator = Pick32(masks[kBitNumeratorA], countA, countB),
                               .divisor = Pick32(masks[kBitCountA], _mm256_set1_epi32(1),
                                                 Pick32(masks[kBitInverts], countB, countA)),
                               .factor = Pick32(masks[kBitInverts], clock, one),
                               .scale = Pick32(masks[kBitClock], clock, constantScale),
                               .offset = Pick32(masks[kBitOffset], Splat(UpperWord(CommonOffset())),
                                                Splat(UpperWord(-0.0)))};

    // The lanes (0, 1, 4, 5) and (2, 3, 6, 7), stored two values at a time.
    const __m256d low = FirstStepFour<false>(lanes);
    const __m256d high = FirstStepFour<true>(lanes);
    _mm_storeu_pd(out + at, _mm256_castpd256_pd128(low));
    _mm_storeu_pd(out + at + 2, _mm256_castpd256_pd128(high));
    _mm_storeu_pd(out + at + 4, _mm256_extractf128_pd(low, 1));
    _mm_storeu_pd(out + at + 6, _mm256_extractf128_pd(high, 1));
    // Step 1 scales the divisor of a reciprocal by the clock, and the ratio of the other kind
    // not at all.
    const unsigned second = SignBits(masks[kBitSecond]);
    const unsigned clockScaled = SignBits(masks[kBitClock]);
    return {SignBits(mayBeSpecial), second & ~clockScaled, second & clockScaled};
}

// out[at[k]] := value[k]; a position that repeats receives the same value.
ZELK_AVX2 inline void Scatter(__m256d value, const Position* at, double* out) {
    const __m128d low = _mm256_castpd256_pd128(value);
    const __m128d high = _mm256_extractf128_pd(value, 1);
    _mm_storel_pd(out + at[0], low);
    _mm_storeh_pd(out + at[1], low);
    _mm_storel_pd(out + at[2], high);
    _mm_storeh_pd(out + at[3], high);
}

// Step 2 for the four samples at out[at[0..3]] (positions may repeat), whose function divides
// the teeth: what step 1 left there is the ratio q1, and the value is ((60 / n) × clock) × q1.
ZELK_AVX2 inline void TeethStepFour(const std::uint32_t* words, const Position* at, double* out) {
    const __m256d ratio = _mm256_setr_pd(out[at[0]], out[at[1]], out[at[2]], out[at[3]]);
    const __m128i word =
        _mm_setr_epi32(static_cast<int>(words[at[0]]), static_cast<int>(words[at[1]]),
                       static_cast<int>(words[at[2]]), static_cast<int>(words[at[3]]));
    const __m256d teeth = _mm256_cvtepi32_pd(
        _mm_and_si128(word, _mm_set1_epi32(static_cast<int>(SampleWord::kToothCountMask))));
    // A sign-preserving conversion widens the 32-bit mask.
    const __m128i timeBase = _mm_set1_epi32(static_cast<int>(SampleWord::kTimeBaseBit));
    const __m256d slow =
        _mm256_cvtepi32_pd(_mm_cmpeq_epi32(_mm_and_si128(word, timeBase), timeBase));
    const __m256d clock =
        _mm256_blendv_pd(_mm256_set1_pd(kFastClockHz), _mm256_set1_pd(kSlowClockHz), slow);
    const __m256d value = _mm256_mul_pd(
        _mm256_mul_pd(_mm256_div_pd(_mm256_set1_pd(kRpmTeethFactor), teeth), clock), ratio);
    Scatter(value, at, out);
}

// Step 2 for the four samples at out[at[0..3]] whose function does not divide the teeth: what
// step 1 left there is q1 × clock, and the value is 1 / (q1 × clock).
ZELK_AVX2 inline void ReciprocalStepFour(const Position* at, double* out) {
    const __m256d divisor = _mm256_setr_pd(out[at[0]], out[at[1]], out[at[2]], out[at[3]]);
    Scatter(_mm256_div_pd(_mm256_set1_pd(1.0), divisor), at, out);
}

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

constexpr std::array<std::uint8_t, kRules.size() << 4> kOutcomes = [] {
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

// Step 3 for one listed sample whose value steps 1 and 2 left.
inline double SpecialStep(std::uint32_t word, std::uint32_t countA, std::uint32_t countB,
                          double value) {
    const std::uint64_t values[] = {std::bit_cast<std::uint64_t>(value), 0, kInfinityBits,
                                    kNaNBits};
    static_assert(kKeep == 0 && kZero == 1 && kInfinite == 2 && kNotANumber == 3);
    return std::bit_cast<double>(values[kOutcomes[OutcomeIndex(word, countA, countB)]]);
}

ZELK_AVX2 bool DecodeAvx2(const std::uint32_t* words, const std::uint32_t* countsA,
                          const std::uint32_t* countsB, std::size_t count, double* out) {
    const std::size_t eightsEnd = count - count % 8;
    __m256i channels = _mm256_setzero_si256();
    for (std::size_t start = 0; start < eightsEnd; start += kChunk) {
        const std::size_t length = std::min(kChunk, eightsEnd - start);
        const std::uint32_t* const chunkWords = words + start;
        const std::uint32_t* const chunkA = countsA + start;
        const std::uint32_t* const chunkB = countsB + start;
        double* const chunkOut = out + start;
        PositionList special;
        PositionList teeth;
        PositionList reciprocal;
        std::size_t specialCount = 0;
        std::size_t teethCount = 0;
        std::size_t reciprocalCount = 0;
        for (std::size_t at = 0; at < length; at += 8) {
            const EightListed listed =
                FirstStepEight(chunkWords, chunkA, chunkB, at, chunkOut, channels);
            specialCount = Append(special, specialCount, listed.special, at);
            teethCount = Append(teeth, teethCount, listed.teeth, at);
            reciprocalCount = Append(reciprocal, reciprocalCount, listed.reciprocal, at);
        }
        PadToFour(teeth, teethCount);
        for (std::size_t k = 0; k < teethCount; k += 4) {
            TeethStepFour(chunkWords, teeth.data() + k, chunkOut);
        }
        PadToFour(reciprocal, reciprocalCount);
        for (std::size_t k = 0; k < reciprocalCount; k += 4) {
            ReciprocalStepFour(reciprocal.data() + k, chunkOut);
        }
        for (std::size_t k = 0; k < specialCount; ++k) {
            const std::size_t at = special[k];
            chunkOut[at] = SpecialStep(chunkWords[at], chunkA[at], chunkB[at], chunkOut[at]);
        }
    }
    // Channel − 1 at most 7 in every word: no bit of the field above the lowest three.
    const __m256i channelHigh =
        Splat((SampleWord::kChannelMask & ~(SampleWord::kLastChannel - SampleWord::kFirstChannel))
              << SampleWord::kChannelShift);
    const bool valid = _mm256_testz_si256(channels, channelHigh) != 0;
    // The upper halves of the vector registers stay in use until cleared, and while they are, some
    // processors slow every SSE instruction that follows (here the tail's and the caller's). The
    // compiler does not always clear them on its own.
    _mm256_zeroupper();
    return DecodePortable(words + eightsEnd, countsA + eightsEnd, countsB + eightsEnd,
                          count - eightsEnd, out + eightsEnd) &&
           valid;
}

bool HasAvx2() {
    static const bool has =
        __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("popcnt") != 0;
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
    return Convert(rule, word, countA, countB);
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
