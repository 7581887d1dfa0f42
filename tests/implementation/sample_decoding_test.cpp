/*
 * Checks sample decoding against expected values written out by hand, so it does not depend on a
 * second decoder. It goes from the bit fields of a word to single samples, the bare conversion and
 * whole arrays, each step relying on the one before: the later tests build their words with
 * SampleWord::Make, which is itself checked against literal bit patterns. The last test reads
 * processor state right after an AVX2 decode and skips itself where that state cannot be read.
 */
#include "implementation/SampleDecoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
// Set only where both the cpuid.h helpers and GNU inline assembly for x86-64 can be used.
// Elsewhere RegisterStatesInUse returns nothing and the test that needs it is skipped.
#define ZELK_TEST_X86_STATES 1
#endif

namespace zelk {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Function codes as a sample word carries them.
constexpr std::uint32_t kTotalize = 0;
// A word carries the function number less 1000, so kFrequency here is 1001 where
// ConvertCounterValue takes a function argument.
constexpr std::uint32_t kFrequency = 1;
constexpr std::uint32_t kPulseWidth = 2;
constexpr std::uint32_t kTimeInterval = 3;
constexpr std::uint32_t kRpm = 4;
constexpr std::uint32_t kQuadrature = 5;
constexpr std::uint32_t kDutyCycle = 6;
constexpr std::uint32_t kPhase = 7;
constexpr std::uint32_t kEdgeCount = 8;
constexpr std::uint32_t kPeriod = 9;

// Equal values, NaN equal to NaN, and the sign of an infinity or zero counted.
::testing::AssertionResult SameDouble(double expected, double actual) {
    // NaN needs its own clause because it never equals itself, and signbit is needed because 0.0
    // == -0.0 is true. There is no tolerance, so an expected value has to be the very double that
    // the decoder's arithmetic yields.
    const bool same = (std::isnan(expected) && std::isnan(actual)) ||
                      (expected == actual && std::signbit(expected) == std::signbit(actual));
    if (same) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "expected " << expected << ", got " << actual << " (hex " << std::hexfloat << actual
           << std::defaultfloat << ")";
}

// The layout fixed here, from the lowest bit: tooth count in bits 0 to 14, time base in 15,
// channel in 16 to 23, function code in 24 to 29, overflow in 30 and invalid in 31.
TEST(SampleWordTest, FieldsReadTheirBits) {
    const SampleWord all{0xFFFFFFFFu};
    EXPECT_EQ(all.ToothCount(), 0x7FFFu);
    EXPECT_TRUE(all.TimeBase());
    EXPECT_EQ(all.Channel(), 0xFFu);
    EXPECT_EQ(all.FunctionCode(), 0x3Fu);
    EXPECT_TRUE(all.Overflow());
    EXPECT_TRUE(all.Invalid());
    // 1000 + 63, the highest function number a word can express.
    EXPECT_EQ(all.Function(), 1063);

    const SampleWord none{0u};
    EXPECT_EQ(none.ToothCount(), 0u);
    EXPECT_FALSE(none.TimeBase());
    EXPECT_EQ(none.Channel(), 0u);
    EXPECT_EQ(none.FunctionCode(), 0u);
    EXPECT_FALSE(none.Overflow());
    EXPECT_FALSE(none.Invalid());
    EXPECT_EQ(none.Function(), 1000);

    // One field at a time, written by hand, so that a shifted or widened mask shows.
    EXPECT_EQ(SampleWord{0x00004000u}.ToothCount(), 0x4000u);
    // Bit 14 is the top of the tooth count and bit 15 the time base; this pair and the next show
    // that neither reads the other's bit.
    EXPECT_FALSE(SampleWord{0x00004000u}.TimeBase());
    EXPECT_TRUE(SampleWord{0x00008000u}.TimeBase());
    EXPECT_EQ(SampleWord{0x00008000u}.ToothCount(), 0u);
    EXPECT_EQ(SampleWord{0x00030000u}.Channel(), 3u);
    // The top bit of the channel has to show in the channel and not in the function code just
    // above it.
    EXPECT_EQ(SampleWord{0x00800000u}.Channel(), 0x80u);
    EXPECT_EQ(SampleWord{0x00800000u}.FunctionCode(), 0u);
    EXPECT_EQ(SampleWord{0x09000000u}.FunctionCode(), 9u);
    // Bit 29 is the top of the function code, next to the overflow bit.
    EXPECT_EQ(SampleWord{0x20000000u}.FunctionCode(), 0x20u);
    EXPECT_FALSE(SampleWord{0x20000000u}.Overflow());
    EXPECT_TRUE(SampleWord{0x40000000u}.Overflow());
    EXPECT_EQ(SampleWord{0x40000000u}.FunctionCode(), 0u);
    EXPECT_TRUE(SampleWord{0x80000000u}.Invalid());
    EXPECT_FALSE(SampleWord{0x80000000u}.Overflow());
}

TEST(SampleWordTest, MakeComposesTheFields) {
    // Channel 1 in bit 16 and code 1 in bit 24; the fields left out default to zero.
    EXPECT_EQ(SampleWord::Make(1, kFrequency).bits, 0x01010000u);
    // The sum of 0x80000000 (invalid), 0x40000000 (overflow), 9 << 24, 8 << 16, 0x8000 (time base)
    // and 60 = 0x3C.
    EXPECT_EQ(SampleWord::Make(8, kPeriod, true, 60, true, true).bits, 0xC908803Cu);
    // A field too wide for its place is cut to its width and leaves its neighbours alone.
    EXPECT_EQ(SampleWord::Make(0x1FF, 0x7F, false, 0xFFFF).bits, 0x3FFF7FFFu);
}

TEST(SampleWordTest, OnlyChannelsOneToEightAreValid) {
    // Runs through all 256 values the 8-bit field can hold.
    for (std::uint32_t channel = 0; channel <= 0xFF; ++channel) {
        const bool expected = channel >= 1 && channel <= 8;
        EXPECT_EQ(SampleWord::Make(channel, kTotalize).HasValidChannel(), expected)
            << "channel " << channel;
    }
}

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// made of letters, digits or underscores.
struct DecodeCase {
    const char* name;
    SampleWord word;
    std::uint32_t countA;
    std::uint32_t countB;
    double expected;
};

class DecodeSampleTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeSampleTest, GivesTheValueOfItsFunction) {
    const DecodeCase& c = GetParam();
    EXPECT_TRUE(SameDouble(c.expected, DecodeSample(c.word.bits, c.countA, c.countB)))
        << "word 0x" << std::hex << c.word.bits << std::dec << " A " << c.countA << " B "
        << c.countB;
}

constexpr bool kSlow = true;   // TimeBase set: 1 MHz
constexpr bool kFast = false;  // TimeBase clear: 50 MHz

// The rows pin down both the formulas and the order of the rules. RpmThirtyTeethFastClock is (60 /
// 30 * 5e7) * (2 / 4) = 5e7 and Phase is 1 / 4 * 360 - 180 = -90. Invalid wins over overflow, and
// a zero count that is special for its function wins over overflow too, which is why
// OverflowPulseWidthCountAZero expects infinity and not 0.0. Duty cycle with count A 0 gives
// infinity when valid but 0.0 when invalid. Overflow also comes before the NaN of an unknown
// function.
const DecodeCase kDecodeCases[] = {
    // Conversions.
    {"FrequencyFastClock", SampleWord::Make(1, kFrequency, kFast), 1000, 2000, 1.0e8},
    {"FrequencySlowClock", SampleWord::Make(1, kFrequency, kSlow), 1000, 2000, 2.0e6},
    {"RpmSixtyTeeth", SampleWord::Make(2, kRpm, kSlow, 60), 1000, 3000, 3.0e6},
    {"RpmThirtyTeethFastClock", SampleWord::Make(2, kRpm, kFast, 30), 4, 2, 5.0e7},
    {"TotalizeIsCountA", SampleWord::Make(3, kTotalize), 12345, 0, 12345.0},
    {"TotalizeLargestCount", SampleWord::Make(3, kTotalize), 0xFFFFFFFFu, 7, 4294967295.0},
    {"QuadratureIsCountA", SampleWord::Make(3, kQuadrature), 77, 0, 77.0},
    {"EdgeCountIsCountA", SampleWord::Make(3, kEdgeCount), 0, 5, 0.0},
    {"PulseWidth", SampleWord::Make(4, kPulseWidth, kFast), 500, 1000, 500.0 / 5.0e10},
    {"TimeInterval", SampleWord::Make(4, kTimeInterval, kSlow), 3, 2, 3.0 / 2.0e6},
    {"TimeIntervalCountAZero", SampleWord::Make(4, kTimeInterval, kSlow), 0, 2, 0.0},
    {"DutyCycle", SampleWord::Make(5, kDutyCycle), 4, 1, 25.0},
    {"DutyCycleCountAZeroNotInvalid", SampleWord::Make(5, kDutyCycle), 0, 1, kInf},
    {"Phase", SampleWord::Make(6, kPhase), 4, 1, -90.0},
    {"PhaseFullTurn", SampleWord::Make(6, kPhase), 2, 2, 180.0},
    {"Period", SampleWord::Make(7, kPeriod, kSlow), 1000, 2000, 5.0e-7},
    // Zero counts.
    {"FrequencyCountBZero", SampleWord::Make(1, kFrequency), 1000, 0, 0.0},
    {"FrequencyCountAZero", SampleWord::Make(1, kFrequency), 0, 1000, 0.0},
    {"RpmCountBZero", SampleWord::Make(1, kRpm, kSlow, 60), 1000, 0, 0.0},
    {"PulseWidthCountAZero", SampleWord::Make(1, kPulseWidth), 0, 1000, kInf},
    {"PulseWidthCountBZero", SampleWord::Make(1, kPulseWidth), 1000, 0, kInf},
    {"PeriodCountAZero", SampleWord::Make(1, kPeriod), 0, 1000, kInf},
    {"TimeIntervalCountBZero", SampleWord::Make(1, kTimeInterval), 1000, 0, kInf},
    // Invalid samples.
    {"InvalidTotalize", SampleWord::Make(1, kTotalize, kFast, 0, false, true), 5, 5, kInf},
    {"InvalidFrequencyValidCounts", SampleWord::Make(1, kFrequency, kFast, 0, false, true), 5, 5,
     kInf},
    {"InvalidDutyCycleCountAZero", SampleWord::Make(1, kDutyCycle, kFast, 0, false, true), 0, 5,
     0.0},
    {"InvalidDutyCycleValidCounts", SampleWord::Make(1, kDutyCycle, kFast, 0, false, true), 5, 5,
     kInf},
    {"InvalidPhaseCountBZero", SampleWord::Make(1, kPhase, kFast, 0, false, true), 5, 0, kInf},
    {"InvalidAndOverflow", SampleWord::Make(1, kTotalize, kFast, 0, true, true), 5, 5, kInf},
    // Overflow.
    {"OverflowFrequencyValidCounts", SampleWord::Make(1, kFrequency, kFast, 0, true), 1000, 2000,
     0.0},
    {"OverflowPulseWidthCountAZero", SampleWord::Make(1, kPulseWidth, kFast, 0, true), 0, 2000,
     kInf},
    {"OverflowTimeIntervalCountBZero", SampleWord::Make(1, kTimeInterval, kFast, 0, true), 7, 0,
     kInf},
    {"OverflowUnknownFunction", SampleWord::Make(1, 10, kFast, 0, true), 1, 1, 0.0},
    // Function codes beyond Period.
    {"FunctionCodeTen", SampleWord::Make(1, 10), 1000, 2000, kNaN},
    {"FunctionCodeSixtyThree", SampleWord::Make(1, 63), 0, 0, kNaN},
};

// Names each test after its row, so that a failure points to the case and not to an index.
INSTANTIATE_TEST_SUITE_P(Table, DecodeSampleTest, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConvertCounterValueTest, UsesTheFunctionArgumentAndTheWordsClockAndTeeth) {
    // The word's own function code does not matter, its time base and tooth count do.
    const std::uint32_t slowTotalize = SampleWord::Make(1, kTotalize, kSlow, 60).bits;
    // The word says totalize, yet 1001 gives the frequency: 2000 / 1000 * 1e6 = 2e6.
    EXPECT_TRUE(SameDouble(2.0e6, ConvertCounterValue(1001, slowTotalize, 1000, 2000)));
    // The 60 teeth cancel the 60 seconds of a minute, so RPM equals the frequency here.
    EXPECT_TRUE(SameDouble(2.0e6, ConvertCounterValue(1004, slowTotalize, 1000, 2000)));
    EXPECT_TRUE(SameDouble(1000.0, ConvertCounterValue(1000, slowTotalize, 1000, 2000)));
    // Zero counts are not special here.
    EXPECT_TRUE(SameDouble(kInf, ConvertCounterValue(1001, slowTotalize, 0, 2000)));
    // 0 / 0 is NaN and stays NaN through the multiplication, whereas DecodeSample would give 0.0
    // for the same counts.
    EXPECT_TRUE(SameDouble(kNaN, ConvertCounterValue(1001, slowTotalize, 0, 0)));
    // A tooth count of 0 divides by zero in IEEE arithmetic.
    const std::uint32_t noTeeth = SampleWord::Make(1, kRpm, kSlow, 0).bits;
    // 60 / 0 is +infinity, and multiplying by the clock and a ratio of 1 leaves it so.
    EXPECT_TRUE(SameDouble(kInf, ConvertCounterValue(1004, noTeeth, 1, 1)));
    // Numbers on both sides of the known range 1000 to 1009, and the highest one a word can carry.
    for (const std::int32_t other : {0, 999, 1010, 1063, -1}) {
        EXPECT_TRUE(SameDouble(kNaN, ConvertCounterValue(other, slowTotalize, 1, 1)))
            << "function " << other;
    }
}

TEST(AppendDecodedSamplesTest, AppendsInWordOrderAfterExistingValues) {
    const std::vector<std::uint32_t> words = {SampleWord::Make(1, kFrequency).bits,
                                              SampleWord::Make(8, kTotalize).bits,
                                              SampleWord::Make(2, kDutyCycle).bits};
    const std::vector<std::uint32_t> countsA = {1000, 42, 4};
    const std::vector<std::uint32_t> countsB = {2000, 0, 1};
    std::vector<double> values = {-1.0};

    // The channels run 1, 8, 2, so a result ordered by channel would differ from one in word
    // order.
    EXPECT_TRUE(AppendDecodedSamples(words, countsA, countsB, values));
    // Exact comparison works because each value is a whole number: 2000 / 1000 * 5e7, the plain
    // count 42 despite its zero count B, and 1 / 4 * 100.
    EXPECT_EQ(values, (std::vector<double>{-1.0, 1.0e8, 42.0, 25.0}));
}

TEST(AppendDecodedSamplesTest, StopsAtAWordOutsideChannelsOneToEight) {
    for (const std::uint32_t badChannel : {0u, 9u, 255u}) {
        const std::vector<std::uint32_t> words = {SampleWord::Make(1, kTotalize).bits,
                                                  SampleWord::Make(badChannel, kTotalize).bits,
                                                  SampleWord::Make(2, kTotalize).bits};
        const std::vector<std::uint32_t> counts = {1, 2, 3};
        std::vector<double> values;
        EXPECT_FALSE(AppendDecodedSamples(words, counts, counts, values))
            << "channel " << badChannel;
        // The value before the bad word stays, and the valid word after it is not decoded.
        EXPECT_EQ(values, std::vector<double>{1.0}) << "channel " << badChannel;
    }
}

TEST(AppendDecodedSamplesTest, ReadsNoFurtherThanTheShortestArray) {
    const std::vector<std::uint32_t> words(4, SampleWord::Make(1, kTotalize).bits);
    const std::vector<std::uint32_t> longCounts = {1, 2, 3, 4};
    const std::vector<std::uint32_t> shortCounts = {9, 8};

    std::vector<double> values;
    // Count B has two entries, so two samples are decoded. Totalize returns count A, which is why
    // 1 and 2 appear and not 9 and 8.
    EXPECT_TRUE(AppendDecodedSamples(words, longCounts, shortCounts, values));
    EXPECT_EQ(values, (std::vector<double>{1.0, 2.0}));

    // The decoder appends, so the vector must be emptied between the checks.
    values.clear();
    EXPECT_TRUE(AppendDecodedSamples(std::span(words).first(1), longCounts, longCounts, values));
    EXPECT_EQ(values, std::vector<double>{1.0});

    values.clear();
    // No words is a success with nothing appended, not an error.
    EXPECT_TRUE(AppendDecodedSamples({}, longCounts, longCounts, values));
    EXPECT_TRUE(values.empty());
}

// The register states the processor holds as in use (XGETBV with ECX 1): bit 2 the upper halves of
// ymm0-15, bit 6 the upper halves of zmm0-15; nothing where the processor does not report them.
std::optional<std::uint64_t> RegisterStatesInUse() {
#ifdef ZELK_TEST_X86_STATES
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    constexpr unsigned kOsXsave = 1u << 27;
    // Bit 27 of ECX in CPUID leaf 1 tells that the operating system has enabled XGETBV. Executing
    // it without that raises an invalid opcode fault, so this test has to come first.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & kOsXsave) == 0) {
        return std::nullopt;
    }
    constexpr unsigned kXgetbvStatesInUse = 1u << 2;
    // Leaf 0xD, subleaf 1 reports in bit 2 of EAX whether XGETBV accepts ECX 1. On a processor
    // without it the instruction below would fault.
    if (__get_cpuid_count(0xD, 1, &eax, &ebx, &ecx, &edx) == 0 || (eax & kXgetbvStatesInUse) == 0) {
        return std::nullopt;
    }
    std::uint32_t low = 0, high = 0;
    // volatile keeps the compiler from merging two reads or dropping one: the operands look the
    // same each time, while the register state behind them changes.
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(1));
    // XGETBV returns its 64 bits in two halves, the high one in EDX and the low one in EAX.
    return (static_cast<std::uint64_t>(high) << 32) | low;
#else
    return std::nullopt;
#endif
}

// Upper halves of the vector registers left in use make every later SSE instruction of the thread
// slower on some processors (a plain conversion of words to doubles, run after a decode, took
// six times as long): the AVX2 kernel leaves none in use, on every way out.
TEST(AppendDecodedSamplesTest, Avx2KernelLeavesNoUpperVectorHalvesInUse) {
    if (!DecodingKernelAvailable(DecodingKernel::Avx2)) {
        GTEST_SKIP() << "no AVX2 on this processor";
    }
    if (!RegisterStatesInUse()) {
        GTEST_SKIP() << "the processor does not report the register states in use";
    }
    // Bits 2 and 6 make the mask 0x44.
    constexpr std::uint64_t kUpperHalves = (1u << 2) | (1u << 6);
    // Whole groups of eight with and without a tail, and a block that stops at a bad channel.
    for (const std::size_t length : {std::size_t{64}, std::size_t{69}}) {
        for (const bool badChannel : {false, true}) {
            std::vector<std::uint32_t> words;
            std::vector<std::uint32_t> counts;
            for (std::uint32_t i = 0; i < length; ++i) {
                // Sample 20 lies inside the third group (16 to 23), so the kernel has to leave in
                // the middle of its work.
                const std::uint32_t channel = badChannel && i == 20 ? 9 : 1 + i % 8;
                // The code steps through all ten known functions, so each group mixes several
                // formulas.
                words.push_back(SampleWord::Make(channel, i % 10, i % 3 == 0, 1 + i).bits);
                // Every seventh count is 0, and the same array serves as A and B, so the special
                // values for zero counts are exercised as well.
                counts.push_back(i % 7);
            }
            std::vector<double> values;
            values.reserve(length);
            const bool valid =
                AppendDecodedSamplesWith(DecodingKernel::Avx2, words, counts, counts, values);
            // Read straight after the decode and before the EXPECT macros, since other code run in
            // between could change the register state being measured.
            const std::uint64_t inUse = RegisterStatesInUse().value_or(0);
            EXPECT_EQ(valid, !badChannel);
            EXPECT_EQ(inUse & kUpperHalves, 0u)
                << std::hex << "states in use 0x" << inUse << std::dec << ", " << length
                << " samples" << (badChannel ? ", a bad channel" : "");
        }
    }
}

}  // namespace
}  // namespace zelk
