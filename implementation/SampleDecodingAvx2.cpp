// The AVX2 kernel of sample decoding: eight samples an instruction where the arithmetic allows,
// for x86-64 processors that have AVX2 (the caller checks, HasAvx2). Its functions carry the
// instruction set as an attribute, so the rest of the program keeps the baseline one.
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
#include "implementation/SampleDecodingKernels.h"

#ifdef ZELK_DECODING_AVX2

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "implementation/SampleDecodingRules.h"

#define ZELK_AVX2 __attribute__((target("avx2,popcnt")))

namespace zelk::sample_decoding {
namespace {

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

// What step 1 works with: counts and constants chosen per lane, 32 bits each (the constants as
// the upper words of their doubles).
struct FirstStepLanes {
    __m256i numerator;
    __m256i divisor;
    __m256i factor;
    __m256i scale;
    __m256i offset;
};

// (numerator / (divisor × factor)) × scale − offset for four of the lanes.
template <bool High>
ZELK_AVX2 inline __m256d FirstStepFour(const FirstStepLanes& lanes) {
    const __m256d numerator = Widen<High>(lanes.numerator);
    const __m256d divisor = Widen<High>(lanes.divisor);
    const __m256d quotient =
        _mm256_div_pd(numerator, _mm256_mul_pd(divisor, WidenUpper<High>(lanes.factor)));
    return _mm256_sub_pd(_mm256_mul_pd(quotient, WidenUpper<High>(lanes.scale)),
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

// Step 1 for the eight samples at `at`; ORs the words less kChannelOne into `channels`.
ZELK_AVX2 inline EightListed FirstStepEight(const std::uint32_t* words,
                                            const std::uint32_t* countsA,
                                            const std::uint32_t* countsB, std::size_t at,
                                            double* out, __m256i& channels) {
    const __m256i word = Load8(words + at);
    const __m256i countA = Load8(countsA + at);
    const __m256i countB = Load8(countsB + at);

    // MayBeSpecial: the smaller count is 0, or the word is kFirstSpecialWord or above.
    const __m256i zero = _mm256_setzero_si256();
    const __m256i firstSpecial = Splat(kFirstSpecialWord);
    const __m256i mayBeSpecial =
        _mm256_or_si256(_mm256_cmpeq_epi32(_mm256_min_epu32(countA, countB), zero),
                        _mm256_cmpeq_epi32(_mm256_max_epu32(word, firstSpecial), word));
    channels = _mm256_or_si256(channels, _mm256_sub_epi32(word, Splat(kChannelOne)));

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

}  // namespace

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
    const bool valid = _mm256_testz_si256(channels, Splat(kChannelsBeyondEight)) != 0;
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

}  // namespace zelk::sample_decoding

#endif  // ZELK_DECODING_AVX2
