// Sample decoding by blocks: the kernel the processor runs, and the values appended.
#include "implementation/SampleDecoding.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "implementation/SampleDecodingKernels.h"
#include "implementation/SampleDecodingRules.h"

namespace zelk {

using sample_decoding::ChannelIsValid;
using sample_decoding::DecodePortable;
#ifdef ZELK_DECODING_AVX2
using sample_decoding::DecodeAvx2;
using sample_decoding::HasAvx2;
#endif

// Avx2 counts as available when the build defines ZELK_DECODING_AVX2 and the processor passes
// HasAvx2; Portable is available in either build.
bool DecodingKernelAvailable(DecodingKernel kernel) {
#ifdef ZELK_DECODING_AVX2
    return kernel == DecodingKernel::Portable || HasAvx2();
#else
    return kernel == DecodingKernel::Portable;
#endif
}

// Grows `values` for the whole batch, lets the kernel write into the new tail, and cuts the tail
// back if a channel was bad. With 10 values held and 5 samples whose third names channel 9, the
// vector grows to 15, is cut to 12, and the result is false.
bool AppendDecodedSamplesWith(DecodingKernel kernel, std::span<const std::uint32_t> words,
                              std::span<const std::uint32_t> countsA,
                              std::span<const std::uint32_t> countsB, std::vector<double>& values) {
    const std::size_t count = std::min({words.size(), countsA.size(), countsB.size()});
    const std::size_t start = values.size();
    values.resize(start + count);
    // Taken after the resize, which may move the storage.
    double* out = values.data() + start;
#ifdef ZELK_DECODING_AVX2
    // HasAvx2 is asked here as well, so a caller that names Avx2 on a processor without it gets
    // the portable kernel instead of an illegal instruction.
    const bool valid =
        kernel == DecodingKernel::Avx2 && HasAvx2()
            ? DecodeAvx2(words.data(), countsA.data(), countsB.data(), count, out)
            : DecodePortable(words.data(), countsA.data(), countsB.data(), count, out);
#else
    static_cast<void>(kernel);
    const bool valid = DecodePortable(words.data(), countsA.data(), countsB.data(), count, out);
#endif
    // The kernel gives one verdict for the batch and no position, hence the search below.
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
