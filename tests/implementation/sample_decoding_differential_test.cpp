// The decoder against the first decoder (reference_sample_decoding), bit for bit, with every
// kernel this processor runs: every function code with every flag combination, edge counts and
// tooth counts; a bad channel at every position of short blocks; random blocks.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "implementation/SampleDecoding.h"
#include "reference_sample_decoding.h"

namespace zelk {
namespace {

// Three parallel arrays, where index i of each belongs to sample i. Add keeps their lengths equal;
// a test that wants unequal lengths resizes one array itself.
struct Block {
    std::vector<std::uint32_t> words;
    std::vector<std::uint32_t> countsA;
    std::vector<std::uint32_t> countsB;

    void Add(std::uint32_t word, std::uint32_t a, std::uint32_t b) {
        words.push_back(word);
        countsA.push_back(a);
        countsB.push_back(b);
    }
};

// Besides zero and small counts, these sit on both sides of the signed 32-bit limit: a conversion
// that treats a count as signed would turn 0x80000000 and above negative.
constexpr std::array<std::uint32_t, 10> kEdgeCounts = {
    0u, 1u, 2u, 3u, 999u, 1000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
// Zero makes the RPM formula divide by zero, 60 makes its tooth factor exactly 1, and 0x7FFF fills
// the whole 15-bit field.
constexpr std::array<std::uint32_t, 5> kToothCounts = {0u, 1u, 2u, 60u, 0x7FFFu};

// A kernel the processor lacks is left out rather than failed, so on such a machine the tests
// cover the portable kernel alone.
std::vector<DecodingKernel> Kernels() {
    std::vector<DecodingKernel> kernels;
    for (DecodingKernel kernel : {DecodingKernel::Portable, DecodingKernel::Avx2}) {
        if (DecodingKernelAvailable(kernel)) {
            kernels.push_back(kernel);
        }
    }
    return kernels;
}

std::string KernelName(DecodingKernel kernel) {
    return kernel == DecodingKernel::Avx2 ? "AVX2" : "portable";
}

// Decodes the block with the reference and with the kernel, each appending to `before`, and
// compares the results, the lengths and every value's bits; reports the first few differences.
void ExpectSameDecoding(DecodingKernel kernel, const Block& block, const std::string& what,
                        std::vector<double> before = {}) {
    // Both decoders start from their own copy of the same held values, so the comparison also
    // shows a kernel that overwrites what was already in the vector.
    std::vector<double> expected = before;
    const bool expectedResult = reference::ReferenceAppendDecodedSamples(block.words, block.countsA,
                                                                         block.countsB, expected);
    std::vector<double> actual = before;
    const bool actualResult =
        AppendDecodedSamplesWith(kernel, block.words, block.countsA, block.countsB, actual);
    SCOPED_TRACE(what + ", " + KernelName(kernel) + " kernel");
    EXPECT_EQ(actualResult, expectedResult);
    // The loop below indexes both vectors by one counter, so unequal lengths have to end this
    // helper here. ASSERT returns from the helper only; the calling test goes on to its next
    // block.
    ASSERT_EQ(actual.size(), expected.size());
    int reported = 0;
    for (std::size_t i = 0; i < actual.size() && reported < 5; ++i) {
        // Comparing bits is stricter than ==: it tells -0.0 from 0.0 and lets two NaNs match only
        // if their sign and payload agree.
        const auto want = std::bit_cast<std::uint64_t>(expected[i]);
        const auto got = std::bit_cast<std::uint64_t>(actual[i]);
        if (want != got) {
            ++reported;
            // Each decoded sample appends one value, so the position after the held values is the
            // index of the sample in the block.
            const std::size_t sample = i - before.size();
            ADD_FAILURE() << "value " << i << ": expected " << std::hexfloat << expected[i]
                          << ", got " << actual[i] << std::defaultfloat << " for word 0x"
                          << std::hex << block.words[sample] << ", A 0x" << block.countsA[sample]
                          << ", B 0x" << block.countsB[sample] << std::dec;
        }
    }
}

// Builds one block of 64 codes * 8 flag sets * 5 tooth counts * 100 count pairs = 256000 samples
// and runs it through each kernel, then repeats with short extracts at shifted positions.
TEST(SampleDecodingDifferentialTest, EveryFunctionCodeFlagAndEdgeCountMatchesTheFirstDecoder) {
    Block block;
    for (std::uint32_t code = 0; code <= SampleWord::kFunctionCodeMask; ++code) {
        for (std::uint32_t flags = 0; flags < 8; ++flags) {
            for (std::uint32_t teeth : kToothCounts) {
                // Stays within 1 to 8, because a bad channel would end the decoding and leave the
                // rest of the block unchecked. Code 9 with flags 3 gives 1 + 12 % 8 = 5.
                const std::uint32_t channel = 1 + (code + flags) % 8;
                // Bit 0 of flags is the time base, bit 1 overflow and bit 2 invalid.
                const std::uint32_t word = SampleWord::Make(channel, code, (flags & 1) != 0, teeth,
                                                            (flags & 2) != 0, (flags & 4) != 0)
                                               .bits;
                for (std::uint32_t a : kEdgeCounts) {
                    for (std::uint32_t b : kEdgeCounts) {
                        block.Add(word, a, b);
                    }
                }
            }
        }
    }
    for (DecodingKernel kernel : Kernels()) {
        ExpectSameDecoding(kernel, block, "all codes, flags and edge counts");
        // Every start and length modulo the kernel's width, after values already held.
        for (std::size_t skip = 0; skip < 9; ++skip) {
            Block shifted;
            // Takes every seventh sample. As 7 shares no factor with the 100 count pairs, the
            // extract still meets all of them. The length 997 is 124 groups of eight and a tail of
            // five, and the largest index, 1004 * 7 = 7028, is well inside the block.
            for (std::size_t i = skip; i < 997 + skip; ++i) {
                shifted.Add(block.words[i * 7], block.countsA[i * 7], block.countsB[i * 7]);
            }
            // The skip held values move the place of the first new value by one double each round,
            // so the kernel writes to differently aligned positions.
            ExpectSameDecoding(kernel, shifted, "from sample " + std::to_string(skip),
                               std::vector<double>(skip, -1.5));
        }
    }
}

// Covers the two entry points that take one sample at a time, which the block tests do not call
// directly. No kernel is chosen here.
TEST(SampleDecodingDifferentialTest, SingleSamplesAndConversionsMatchTheFirstDecoder) {
    for (std::uint32_t code = 0; code <= SampleWord::kFunctionCodeMask; ++code) {
        for (std::uint32_t flags = 0; flags < 8; ++flags) {
            const std::uint32_t word =
                SampleWord::Make(3, code, (flags & 1) != 0, 60, (flags & 2) != 0, (flags & 4) != 0)
                    .bits;
            for (std::uint32_t a : kEdgeCounts) {
                for (std::uint32_t b : kEdgeCounts) {
                    EXPECT_EQ(
                        std::bit_cast<std::uint64_t>(DecodeSample(word, a, b)),
                        std::bit_cast<std::uint64_t>(reference::ReferenceDecodeSample(word, a, b)))
                        << std::hex << "word 0x" << word << " A 0x" << a << " B 0x" << b;
                }
            }
        }
    }
    // The function argument alone decides the conversion, also beyond the codes of a word.
    const std::uint32_t word = SampleWord::Make(2, 9, true, 7, true, true).bits;
    // Codes 1000 to 1009 have a formula and the others must give NaN. 1063 is the highest number a
    // word can carry, while 1064, the negative numbers and the integer limits can only come in as
    // an argument. The word has its overflow and invalid bits set to show that the conversion
    // ignores them.
    for (std::int32_t function : {-1, 0, 999, 1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008,
                                  1009, 1010, 1063, 1064, 2000, INT32_MIN, INT32_MAX}) {
        for (std::uint32_t a : kEdgeCounts) {
            for (std::uint32_t b : kEdgeCounts) {
                EXPECT_EQ(std::bit_cast<std::uint64_t>(ConvertCounterValue(function, word, a, b)),
                          std::bit_cast<std::uint64_t>(
                              reference::ReferenceConvertCounterValue(function, word, a, b)))
                    << "function " << function << std::hex << " A 0x" << a << " B 0x" << b;
            }
        }
    }
}

TEST(SampleDecodingDifferentialTest, BadChannelAtEveryPositionOfShortBlocks) {
    // A fixed seed makes the generator repeat its sequence in each run. It is not reset between
    // kernels, so each kernel is compared with the reference on blocks of its own.
    std::mt19937 random(2107);
    for (DecodingKernel kernel : Kernels()) {
        // Lengths 1 to 13 give blocks shorter than a group of eight, exactly one group, and one
        // group with a tail of one to five samples.
        for (std::size_t length = 1; length <= 13; ++length) {
            for (std::size_t bad = 0; bad < length; ++bad) {
                // 0 and 9 are the nearest values outside the valid range, and 0xFF sets the whole
                // channel field.
                for (std::uint32_t badChannel : {0u, 9u, 0xFFu}) {
                    Block block;
                    for (std::size_t i = 0; i < length; ++i) {
                        const std::uint32_t channel =
                            i == bad ? badChannel : 1 + static_cast<std::uint32_t>(i % 8);
                        block.Add(SampleWord::Make(channel, random() % 10, random() % 2 == 0,
                                                   random() % 100)
                                      .bits,
                                  random() % 5000, random() % 5000);
                    }
                    // Both decoders must return false and keep the samples before the bad one:
                    // with bad at 3 the vector ends with 2.5 and three decoded values. A kernel
                    // that works in groups must therefore not leave values from later samples of
                    // the same group.
                    ExpectSameDecoding(kernel, block,
                                       "length " + std::to_string(length) + ", channel " +
                                           std::to_string(badChannel) + " at " +
                                           std::to_string(bad),
                                       {2.5});
                }
            }
        }
    }
}

// The AVX2 kernel works through chunks of samples (256 at a time) and lists the samples that need
// a second quotient or may take a special value; a long block of one function code and flag
// combination fills these lists from end to end, in every chunk, with a tail beyond the last
// group of eight.
TEST(SampleDecodingDifferentialTest, LongBlocksOfOneFunctionMatchTheFirstDecoder) {
    // 2061 samples are eight chunks of 256, then one group of eight and a tail of five.
    constexpr std::size_t kLength = 2 * 1024 + 13;
    std::mt19937 random(1024);
    for (DecodingKernel kernel : Kernels()) {
        for (std::uint32_t code = 0; code <= SampleWord::kFunctionCodeMask; ++code) {
            // Only overflow and invalid are held constant through a block, since they decide
            // whether a sample is special. The time base and tooth count vary from sample to
            // sample.
            for (std::uint32_t flags = 0; flags < 4; ++flags) {
                Block block;
                for (std::size_t i = 0; i < kLength; ++i) {
                    const std::uint32_t word =
                        SampleWord::Make(1 + static_cast<std::uint32_t>(i % 8), code,
                                         random() % 2 == 0, random() % 200, (flags & 1) != 0,
                                         (flags & 2) != 0)
                            .bits;
                    // Mostly counts above 0, some 0 and some at the top of the range.
                    const auto count = [&] {
                        // About one count in eight is an edge count; the rest lie between 1 and
                        // 5000000, so ordinary and special samples are mixed within a group.
                        return random() % 8 == 0
                                   ? kEdgeCounts[random() % kEdgeCounts.size()]
                                   : 1 + static_cast<std::uint32_t>(random() % 5000000);
                    };
                    // The compiler may evaluate the two count() calls in either order, so blocks
                    // can differ between compilers. Both decoders still read the same finished
                    // block.
                    block.Add(word, count(), count());
                }
                ExpectSameDecoding(
                    kernel, block,
                    "code " + std::to_string(code) + ", flags " + std::to_string(flags));
            }
        }
    }
}

TEST(SampleDecodingDifferentialTest, BadChannelAtChunkEdgesOfLongBlocks) {
    constexpr std::size_t kLength = 2 * 1024 + 13;
    std::mt19937 random(8);
    for (DecodingKernel kernel : Kernels()) {
        // The positions are the first and last sample of a group (0, 7), the start of the next
        // (8), both sides of chunk borders (255 and 256, 1023 and 1024), the end of the last full
        // chunk (2047) and the last sample of the tail (2060).
        for (std::size_t bad :
             {std::size_t{0}, std::size_t{7}, std::size_t{8}, std::size_t{255}, std::size_t{256},
              std::size_t{1023}, std::size_t{1024}, std::size_t{2047}, kLength - 1}) {
            Block block;
            for (std::size_t i = 0; i < kLength; ++i) {
                const std::uint32_t channel = i == bad ? 9 : 1 + static_cast<std::uint32_t>(i % 8);
                block.Add(
                    SampleWord::Make(channel, random() % 10, random() % 2 == 0, random() % 100)
                        .bits,
                    random() % 5000, random() % 5000);
            }
            ExpectSameDecoding(kernel, block, "channel 9 at " + std::to_string(bad), {4.0});
        }
    }
}

TEST(SampleDecodingDifferentialTest, RandomBlocksMatchTheFirstDecoder) {
    std::mt19937 random(4700);
    // Counts often at an edge, else anywhere.
    auto count = [&] {
        return random() % 4 == 0 ? kEdgeCounts[random() % kEdgeCounts.size()]
                                 : static_cast<std::uint32_t>(random());
    };
    for (DecodingKernel kernel : Kernels()) {
        for (int round = 0; round < 40; ++round) {
            // Round 0 is 16 full chunks with no tail. Later rounds have 0 to 69 samples, so an
            // empty block can occur as well.
            const std::size_t length = round == 0 ? 4096 : random() % 70;
            // Most blocks keep their channels valid; some take whole random words.
            const bool anyWord = round % 5 == 4;
            Block block;
            for (std::size_t i = 0; i < length; ++i) {
                // A raw random word also varies the flags, the tooth count and the function code,
                // including codes that have no formula.
                std::uint32_t word = static_cast<std::uint32_t>(random());
                if (!anyWord) {
                    // Clears the channel field and writes 1 to 8 into it. Without this only 8 of
                    // 256 channel values would be valid, and most blocks would stop after a few
                    // samples, as the rounds with anyWord set tend to do.
                    word = (word & ~(SampleWord::kChannelMask << SampleWord::kChannelShift)) |
                           ((1 + random() % 8) << SampleWord::kChannelShift);
                }
                block.Add(word, count(), count());
            }
            ExpectSameDecoding(kernel, block, "random block " + std::to_string(round));
        }
    }
}

// The channels are all valid, so each call must return true after appending exactly cut values; a
// cut of 0 appends nothing and still succeeds.
TEST(SampleDecodingDifferentialTest, ArraysOfDifferentLengthsDecodeTheShortest) {
    Block block;
    for (std::uint32_t i = 0; i < 11; ++i) {
        block.Add(SampleWord::Make(1 + i % 8, i % 10, i % 2 == 0, 3).bits, 100 + i, 7 * i);
    }
    for (DecodingKernel kernel : Kernels()) {
        for (std::size_t cut = 0; cut < 11; ++cut) {
            Block shorter = block;
            // Resizing one array past Add makes the lengths unequal on purpose. A kernel that took
            // its count from the words alone would read beyond the end of countsB here.
            shorter.countsB.resize(cut);
            ExpectSameDecoding(kernel, shorter, "B cut to " + std::to_string(cut));
            shorter = block;
            shorter.words.resize(cut);
            ExpectSameDecoding(kernel, shorter, "words cut to " + std::to_string(cut));
        }
    }
}

}  // namespace
}  // namespace zelk
