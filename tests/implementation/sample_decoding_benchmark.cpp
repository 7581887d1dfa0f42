// Speed of sample decoding, in values per second, beside a plain copy of the same words into
// doubles in the same run; prints how many times slower decoding is than the copy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "implementation/SampleDecoding.h"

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

void BM_DecodeSamples(benchmark::State& state) {
    const SampleBlock& block = TestBlock();
    std::vector<double> values;
    values.reserve(kSamplesPerBlock);
    for (auto _ : state) {
        values.clear();
        const bool ok =
            zelk::AppendDecodedSamples(block.words, block.countsA, block.countsB, values);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSamplesPerBlock));
}
BENCHMARK(BM_DecodeSamples);

void BM_CopyWordsToDoubles(benchmark::State& state) {
    const SampleBlock& block = TestBlock();
    std::vector<double> values;
    values.reserve(kSamplesPerBlock);
    for (auto _ : state) {
        values.assign(block.words.begin(), block.words.end());
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSamplesPerBlock));
}
BENCHMARK(BM_CopyWordsToDoubles);

// The console report, keeping the real time per iteration of each benchmark for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred && run.iterations > 0) {
                timePerIteration[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> timePerIteration;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto decode = reporter.timePerIteration.find("BM_DecodeSamples");
    const auto copy = reporter.timePerIteration.find("BM_CopyWordsToDoubles");
    if (decode != reporter.timePerIteration.end() && copy != reporter.timePerIteration.end() &&
        copy->second > 0.0) {
        std::printf("decoding takes %.2f times as long as copying the same %zu words\n",
                    decode->second / copy->second, kSamplesPerBlock);
    }
    return 0;
}
