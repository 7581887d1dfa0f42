// The kernels behind AppendDecodedSamples: each decodes `count` samples into out[0] to
// out[count − 1] (every position written) and returns false when any word names a channel outside
// 1 to 8. Both give the same bits.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZELK_DECODING_AVX2 1
#endif

namespace zelk::sample_decoding {

// Portable C++ (SampleDecodingPortable.cpp).
bool DecodePortable(const std::uint32_t* words, const std::uint32_t* countsA,
                    const std::uint32_t* countsB, std::size_t count, double* out);

#ifdef ZELK_DECODING_AVX2
// AVX2 (SampleDecodingAvx2.cpp), for processors where HasAvx2 holds.
bool DecodeAvx2(const std::uint32_t* words, const std::uint32_t* countsA,
                const std::uint32_t* countsB, std::size_t count, double* out);
bool HasAvx2();
#endif

}  // namespace zelk::sample_decoding
