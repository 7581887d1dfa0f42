// Sixteen threads on one IVI-C session against one thread making the same calls: each sample
// times the same total of calls (a set and a get of a counter channel's aperture time per round,
// thread t on channel CH(1 + t mod 8)) once spread over 16 threads that share one session and once
// made by one thread, alternately, and prints the median ratio with its spread; simulated and
// against the fake mainframe. Calls on one session are serialised, so the ideal ratio is 1. A
// plain Windows program, run under Wine by hand (see the README); it never fails on a number.
//
//   ivic_contention_benchmark [--samples N] [--rounds N]    (rounds per thread and sample)
#include <cstdio>
#include <string>

#include "benchmark_support.h"
#include "interleaved_ratio.h"
#include "loopback.h"

using namespace zelk::benchmarking;

namespace {

constexpr int kThreads = 16;
constexpr ViAttr kAperture = ZELKMULTIFUNCTION_ATTR_COUNTER_APERTURE_TIME;

// One round of thread `thread`: a set and a get of its channel's aperture time.
bool Round(ViSession vi, int thread, int round) {
    const std::string channel = "CH" + std::to_string(1 + thread % kCounters);
    ViReal64 value = 0.0;
    return ZelkMultifunction_SetAttributeViReal64(vi, channel.c_str(), kAperture,
                                                  0.001 * (thread + 1) + 1e-6 * round) == 0 &&
           ZelkMultifunction_GetAttributeViReal64(vi, channel.c_str(), kAperture, &value) == 0;
}

void Measure(const char* what, ViSession vi, int samples, int rounds) {
    ThreadTeam team(kThreads, [&](int thread) {
        for (int round = 0; round < rounds; ++round) {
            if (!Round(vi, thread, round)) {
                return false;
            }
        }
        return true;
    });
    auto oneThread = [&] {
        for (int round = 0; round < rounds; ++round) {
            for (int thread = 0; thread < kThreads; ++thread) {
                if (!Round(vi, thread, round)) {
                    return false;
                }
            }
        }
        return true;
    };
    // Warm-up: every thread joined to COM, every channel object made.
    if (!team.Run() || !oneThread()) {
        std::printf("%s: a call failed\n", what);
        return;
    }
    const InterleavedTimes times = TimeInterleaved(
        samples, [&] { return team.Run(); }, oneThread);
    if (!times.complete) {
        std::printf("%s: a call failed\n", what);
        return;
    }
    const double calls = 2.0 * kThreads * rounds;
    std::printf(
        "%s: %d samples of %.0f calls; per call %.2f us (16 threads), %.2f us (one thread)\n", what,
        samples, calls, SpreadOf(times.secondsA).median * 1e6 / calls,
        SpreadOf(times.secondsB).median * 1e6 / calls);
    PrintRatio("  16 threads on one session / one thread", times.ratios);
}

}  // namespace

int main(int argc, char** argv) {
    const int samples = IntegerOption(argc, argv, "--samples", 21);
    const int rounds = IntegerOption(argc, argv, "--rounds", 100);
    {
        const Session simulated("", kSimulatedOptions);
        if (simulated.Get() == VI_NULL) {
            return 1;
        }
        Measure("simulated", simulated.Get(), samples, rounds);
    }
    zelk::test::FakeMainframe fake(zelk::test::LoopbackHost(0));
    ScriptBenchmarkMainframe(fake);
    const Session mainframe(ResourceOf(fake), kMainframeOptions);
    if (mainframe.Get() == VI_NULL) {
        return 1;
    }
    Measure("fake mainframe", mainframe.Get(), samples, rounds / 2 > 0 ? rounds / 2 : 1);
    return 0;
}
