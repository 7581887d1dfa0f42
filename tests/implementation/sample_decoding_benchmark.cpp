// Speed of sample decoding, in values per second, beside a plain copy of the same words into
// doubles: the decoder (and each of its kernels), the first decoder it replaced, and the copy.
// Then each decoder and the copy timed alternately: prints the median ratio over repetitions
// with its spread; and the same for the zero-filling resize that every decoder's append does
// first (part of each decoder's time).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "implementation/SampleDecoding.h"
#include "interleaved_ratio.h"
#include "reference_sample_decoding.h"

namespace {

constexpr std::size_t kSamplesPerBlock = 4096;

struct SampleBlock {
    std::vector<std::uint32_t> words;
    std::vector<std::uint32_t> countsA;
    std::vector<std::uint32_t> countsB;
};

// Words of every channel and function, both clocks, a few zero counts, invalid and overflowed
// samples, from a fixed seed so that every run decodes the same block.
const SampleBlock& TestBlock() {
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

bool DecodeWithAvx2(std::span<const std::uint32_t> words, std::span<const std::uint32_t> countsA,
                    std::span<const std::uint32_t> countsB, std::vector<double>& values) {
    return zelk::AppendDecodedSamplesWith(zelk::DecodingKernel::Avx2, words, countsA, countsB,
                                          values);
}

bool DecodeWithPortable(std::span<const std::uint32_t> words,
                        std::span<const std::uint32_t> countsA,
                        std::span<const std::uint32_t> countsB, std::vector<double>& values) {
    return zelk::AppendDecodedSamplesWith(zelk::DecodingKernel::Portable, words, countsA, countsB,
                                          values);
}

struct NamedDecoder {
    const char* name;
    Decoder decode;
    bool available;
};

const std::vector<NamedDecoder>& Decoders() {
    static const std::vector<NamedDecoder> decoders = {
        {"decoder", zelk::AppendDecodedSamples, true},
        {"AVX2 kernel", DecodeWithAvx2, zelk::DecodingKernelAvailable(zelk::DecodingKernel::Avx2)},
        {"portable kernel", DecodeWithPortable, true},
        {"first decoder", zelk::reference::ReferenceAppendDecodedSamples, true},
    };
    return decoders;
}

void Decode(Decoder decode, std::vector<double>& values) {
    const SampleBlock& block = TestBlock();
    values.clear();
    const bool ok = decode(block.words, block.countsA, block.countsB, values);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
}

void Copy(std::vector<double>& values) {
    const SampleBlock& block = TestBlock();
    values.assign(block.words.begin(), block.words.end());
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
}

void BM_DecodeSamples(benchmark::State& state) {
    const NamedDecoder& decoder = Decoders()[static_cast<std::size_t>(state.range(0))];
    if (!decoder.available) {
        state.SkipWithError("not available on this processor");
        return;
    }
    state.SetLabel(decoder.name);
    std::vector<double> values;
    values.reserve(kSamplesPerBlock);
    for (auto _ : state) {
        Decode(decoder.decode, values);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSamplesPerBlock));
}
BENCHMARK(BM_DecodeSamples)->DenseRange(0, 3);

void BM_CopyWordsToDoubles(benchmark::State& state) {
    std::vector<double> values;
    values.reserve(kSamplesPerBlock);
    for (auto _ : state) {
        Copy(values);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSamplesPerBlock));
}
BENCHMARK(BM_CopyWordsToDoubles);

// Each decoder against the copy, timed alternately: the median ratio over repetitions.
void PrintInterleavedRatios() {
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
                benchmark::DoNotOptimize(decoded.data());
                benchmark::ClobberMemory();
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

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintInterleavedRatios();
    return 0;
}
