// The interleaved ratios of sample_decoding_timing.h: each decoder, and the zero-filling resize,
// against a plain copy of the same words into doubles. A plain program for both targets (under
// Wine on Windows); it never fails on a number.
#include "sample_decoding_timing.h"

int main() {
    zelk::decoding_benchmark::PrintInterleavedRatios();
    return 0;
}
