// The first sample decoder, kept as the reference of the differential test and the decoding
// benchmark (see implementation/SampleDecoding.h for the contract of each function).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "implementation/SampleDecoding.h"

namespace zelk::reference {

double ReferenceConvertCounterValue(std::int32_t function, std::uint32_t word, std::uint32_t countA,
                                    std::uint32_t countB);
double ReferenceDecodeSample(std::uint32_t word, std::uint32_t countA, std::uint32_t countB);
bool ReferenceAppendDecodedSamples(std::span<const std::uint32_t> words,
                                   std::span<const std::uint32_t> countsA,
                                   std::span<const std::uint32_t> countsB,
                                   std::vector<double>& values);

}  // namespace zelk::reference
