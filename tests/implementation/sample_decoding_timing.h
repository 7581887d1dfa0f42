// The decoding benchmarks' common part: a block of 4096 samples, the decoders timed on it (the
// decoder, each of its kernels, the first decoder it replaced and, on processors with AVX2, the
// division floor: the resize and one division B / A per sample, eight at a time, the least any
// decoder with identical results must do), a plain copy of the same words into doubles, and the
// ratios of each decoder and of the zero-filling resize (part of every decoder's append) to the
// copy, timed alternately (interleaved_ratio.h). No Google Benchmark here: the plain program
// sample_decoding_ratios prints the ratios on both targets, sample_decoding_benchmark natively.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ZELK_BENCH_AVX2 1
#endif

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "implementation/SampleDecoding.h"
#include "interleaved_ratio.h"
#include "reference_sample_decoding.h"

namespace zelk::decoding_benchmark {

constexpr std::size_t kSamplesPerBlock = 4096;

struct SampleBlock {
    std::vector<std::uint32_t> words;
    std::vector<std::uint32_t> countsA;
    std::vector<std::uint32_t> countsB;
};

// Words of every channel and function, both clocks, a few zero counts, invalid and overflowed
// samples, from a fixed seed so that every run decodes the same block.
inline const SampleBlock& TestBlock() {
    static const SampleBlock block = [] {
        SampleBlock made;
        std::mt19937 random(4700);
        std::uniform_int_distribution<std::uint32_t> channel(1, 8);
        std::uniform_int_distribution<std::uint32_t> function(0, 9);
        std::uniform_int_distribution<std::uint32_t> teeth(1, 120);
        std::uniform_int_distribution<std::uint32_t> count(0, 5000000);
        std::uniform_int_distribution<int> percent(0, 99);
        for (std::size_t i = 0; i < kSamplesPerBlock; ++i) {
            const bool invalid = percent(random) < 2;
            const bool overflow = percent(random) < 2;
            made.words.push_back(zelk::SampleWord::Make(channel(random), function(random),
                                                        percent(random) < 50, teeth(random),
                                                        overflow, invalid)
                                     .bits);
            made.countsA.push_back(count(random));
            made.countsB.push_back(count(random));
        }
        return made;
    }();
    return block;
}

// Decodes the block into values (cleared first, capacity kept) with one of the decoders.
using Decoder = bool (*)(std::span<const std::uint32_t>, std::span<const std::uint32_t>,
                         std::span<const std::uint32_t>, std::vector<double>&);

inline bool DecodeWithAvx2(std::span<const std::uint32_t> words,
                           std::span<const std::uint32_t> countsA,
                           std::span<const std::uint32_t> countsB, std::vector<double>& values) {
    return zelk::AppendDecodedSamplesWith(zelk::DecodingKernel::Avx2, words, countsA, countsB,
                                          values);
}

inline bool DecodeWithPortable(std::span<const std::uint32_t> words,
                               std::span<const std::uint32_t> countsA,
                               std::span<const std::uint32_t> countsB,
                               std::vector<double>& values) {
    return zelk::AppendDecodedSamplesWith(zelk::DecodingKernel::Portable, words, countsA, countsB,
                                          values);
}

#ifdef ZELK_BENCH_AVX2
// The resize every decoder does, then B / A for every sample, eight at a time (a whole number
// of eights in the test block), each stored at its sample's place: no function, special value
// or channel is looked at.
__attribute__((target("avx2"))) inline bool DivideOnly(std::span<const std::uint32_t> words,
                                                       std::span<const std::uint32_t> countsA,
                                                       std::span<const std::uint32_t> countsB,
                                                       std::vector<double>& values) {
    const std::size_t start = values.size();
    values.resize(start + words.size());
    double* out = values.data() + start;
    // 2^52 + x for an unsigned 32-bit x, less 2^52, is x: the counts become doubles by pairing
    // each with the upper half of 2^52.
    const __m256i magicUpper = _mm256_set1_epi32(0x43300000);
    const __m256d magic = _mm256_set1_pd(4503599627370496.0);
    for (std::size_t at = 0; at + 8 <= words.size(); at += 8) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(countsA.data() + at));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(countsB.data() + at));
        const __m256d lowA =
            _mm256_sub_pd(_mm256_castsi256_pd(_mm256_unpacklo_epi32(a, magicUpper)), magic);
        const __m256d lowB =
            _mm256_sub_pd(_mm256_castsi256_pd(_mm256_unpacklo_epi32(b, magicUpper)), magic);
        const __m256d highA =
            _mm256_sub_pd(_mm256_castsi256_pd(_mm256_unpackhi_epi32(a, magicUpper)), magic);
        const __m256d highB =
            _mm256_sub_pd(_mm256_castsi256_pd(_mm256_unpackhi_epi32(b, magicUpper)), magic);
        const __m256d low = _mm256_div_pd(lowB, lowA);
        const __m256d high = _mm256_div_pd(highB, highA);
        // low holds the samples (0, 1, 4, 5), high (2, 3, 6, 7).
        _mm_storeu_pd(out + at, _mm256_castpd256_pd128(low));
        _mm_storeu_pd(out + at + 2, _mm256_castpd256_pd128(high));
        _mm_storeu_pd(out + at + 4, _mm256_extractf128_pd(low, 1));
        _mm_storeu_pd(out + at + 6, _mm256_extractf128_pd(high, 1));
    }
    return true;
}
#endif

struct NamedDecoder {
    const char* name;
    Decoder decode;
    bool available;
};

inline const std::vector<NamedDecoder>& Decoders() {
    static const std::vector<NamedDecoder> decoders = {
        {"decoder", zelk::AppendDecodedSamples, true},
        {"AVX2 kernel", DecodeWithAvx2, zelk::DecodingKernelAvailable(zelk::DecodingKernel::Avx2)},
        {"portable kernel", DecodeWithPortable, true},
        {"first decoder", zelk::reference::ReferenceAppendDecodedSamples, true},
#ifdef ZELK_BENCH_AVX2
        {"division floor", DivideOnly, __builtin_cpu_supports("avx2") != 0},
#endif
    };
    return decoders;
}

// Makes the compiler take the result as used and any memory as written here (as Google Benchmark's
// DoNotOptimize and ClobberMemory do), so that timed work is neither dropped nor moved.
inline void KeepResult(bool result, const void* data) {
    __asm__ volatile("" : : "r"(result), "r"(data) : "memory");
}

inline void Decode(Decoder decode, std::vector<double>& values) {
    const SampleBlock& block = TestBlock();
    values.clear();
    KeepResult(decode(block.words, block.countsA, block.countsB, values), values.data());
}

inline void Copy(std::vector<double>& values) {
    const SampleBlock& block = TestBlock();
    values.assign(block.words.begin(), block.words.end());
    KeepResult(true, values.data());
}

// Each decoder against the copy, timed alternately: the median ratio over repetitions.
inline void PrintInterleavedRatios() {
    constexpr int kRepetitions = 51;
    constexpr int kBlocksPerSample = 100;
    std::vector<double> decoded, copied;
    decoded.reserve(kSamplesPerBlock);
    copied.reserve(kSamplesPerBlock);
    for (const NamedDecoder& decoder : Decoders()) {
        if (!decoder.available) {
            continue;
        }
        const auto times = zelk::benchmarking::TimeInterleaved(
            kRepetitions,
            [&] {
                for (int i = 0; i < kBlocksPerSample; ++i) {
                    Decode(decoder.decode, decoded);
                }
                return true;
            },
            [&] {
                for (int i = 0; i < kBlocksPerSample; ++i) {
                    Copy(copied);
                }
                return true;
            });
        const std::string what = std::string(decoder.name) + " / copy of the same " +
                                 std::to_string(kSamplesPerBlock) + " words";
        zelk::benchmarking::PrintRatio(what.c_str(), times.ratios);
    }
    const auto fills = zelk::benchmarking::TimeInterleaved(
        kRepetitions,
        [&] {
            for (int i = 0; i < kBlocksPerSample; ++i) {
                decoded.clear();
                decoded.resize(kSamplesPerBlock);
                KeepResult(true, decoded.data());
            }
            return true;
        },
        [&] {
            for (int i = 0; i < kBlocksPerSample; ++i) {
                Copy(copied);
            }
            return true;
        });
    const std::string what = "zero-filling resize to " + std::to_string(kSamplesPerBlock) +
                             " values / copy of the same " + std::to_string(kSamplesPerBlock) +
                             " words";
    zelk::benchmarking::PrintRatio(what.c_str(), fills.ratios);
}

}  // namespace zelk::decoding_benchmark
