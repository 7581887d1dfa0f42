// Speed of sample decoding, in values per second, beside a plain copy of the same words into
// doubles (Google Benchmark, native): each decoder of sample_decoding_timing.h and the copy; then
// the interleaved ratios of each to the copy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "sample_decoding_timing.h"

namespace {

using namespace zelk::decoding_benchmark;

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
BENCHMARK(BM_DecodeSamples)->DenseRange(0, static_cast<int>(Decoders().size()) - 1);

void BM_CopyWordsToDoubles(benchmark::State& state) {
    std::vector<double> values;
    values.reserve(kSamplesPerBlock);
    for (auto _ : state) {
        Copy(values);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSamplesPerBlock));
}
BENCHMARK(BM_CopyWordsToDoubles);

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
