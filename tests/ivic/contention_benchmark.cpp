// Sixteen threads on one session against one thread making the same calls: each sample times the
// same total of calls (per round a set and a get of a counter channel's aperture time, thread t
// on channel CH(1 + t mod 8)) once spread over 16 threads that share one session and once made by
// one thread, alternately, and prints the median ratio with its spread. Calls on one session are
// serialised, so the ideal ratio is 1. Through IVI-C (one session), through COM (one driver
// object, each call asking the channel collection for its channel as IVI-C does) and through COM
// on channel objects the client keeps, simulated and against the fake mainframe. A plain Windows
// program, run under Wine by hand (see the README); it never fails on a number.
//
// Last, against the fake mainframe, one slow caller among fast ones: one thread reads full FIFO
// blocks (each call holds the session for milliseconds) while 15 threads make the rounds above on
// the same session, and it prints the longest round of two fast calls beside the median and the
// longest slow call, through IVI-C and through COM.
//
//   ivic_contention_benchmark [--samples N] [--rounds N] [--slow-seconds S] [--simulated-only]
//   (rounds per thread and sample, enough that starting and ending the team of threads costs
//   little beside the calls; the fake mainframe's parts, whose calls are far slower, take an
//   eighth as many; seconds of the slow caller's part, each face)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "benchmark_support.h"
#include "com/safe_array.h"
#include "interleaved_ratio.h"
#include "loopback.h"

using namespace zelk::benchmarking;
using zelk::com::CComBSTR;
using zelk::com::CComPtr;
using zelk::com::CComSafeArray;

namespace {

constexpr int kThreads = 16;
constexpr ViAttr kAperture = ZELKMULTIFUNCTION_ATTR_COUNTER_APERTURE_TIME;
constexpr ViInt32 kFifoTimeoutMs = 5000;

// One round of thread `thread`: true when both calls succeeded.
using Round = std::function<bool(int thread, int round)>;

double ValueOf(int thread, int round) {
    return 0.001 * (thread + 1) + 1e-6 * round;
}

Round IviCRound(ViSession vi) {
    return [vi](int thread, int round) {
        const std::string channel = "CH" + std::to_string(1 + thread % kCounterChannels);
        ViReal64 value = 0.0;
        return ZelkMultifunction_SetAttributeViReal64(vi, channel.c_str(), kAperture,
                                                      ValueOf(thread, round)) == 0 &&
               ZelkMultifunction_GetAttributeViReal64(vi, channel.c_str(), kAperture, &value) == 0;
    };
}

// The names as BSTRs, made once: a COM client keeps its own.
Round ComRound(IZelkMultifunctionCounterChannels* channels, const std::vector<CComBSTR>& names) {
    return [channels, &names](int thread, int round) {
        const BSTR name = names[static_cast<std::size_t>(thread % kCounterChannels)].Get();
        CComPtr<IZelkMultifunctionCounterChannel> forPut;
        CComPtr<IZelkMultifunctionCounterChannel> forGet;
        double value = 0.0;
        return channels->get_Item(name, forPut.put()) == S_OK &&
               forPut->put_ApertureTime(ValueOf(thread, round)) == S_OK &&
               channels->get_Item(name, forGet.put()) == S_OK &&
               forGet->get_ApertureTime(&value) == S_OK;
    };
}

// The channel objects fetched once and kept, as a COM client that holds them makes its calls.
Round ComKeptRound(const std::vector<CComPtr<IZelkMultifunctionCounterChannel>>& kept) {
    return [&kept](int thread, int round) {
        IZelkMultifunctionCounterChannel* channel =
            kept[static_cast<std::size_t>(thread % kCounterChannels)].Get();
        double value = 0.0;
        return channel->put_ApertureTime(ValueOf(thread, round)) == S_OK &&
               channel->get_ApertureTime(&value) == S_OK;
    };
}

// How the team's threads come to COM: the IVI-C layer joins them to the multithreaded apartment
// on their first call, as it joined the main thread; a COM client joins them itself.
enum class Apartment { JoinedByIviC, JoinedByClient };

void Measure(const char* what, const Round& round, Apartment apartment, int samples, int rounds) {
    ThreadTeam team(kThreads, [&](int thread) {
        // Balanced for each round of a COM client. (A thread in the apartment by another's
        // doing costs IVI-C two more COM calls per call.)
        const HRESULT joined = apartment == Apartment::JoinedByClient
                                   ? CoInitializeEx(nullptr, COINIT_MULTITHREADED)
                                   : S_FALSE;
        bool ok = SUCCEEDED(joined);
        for (int r = 0; ok && r < rounds; ++r) {
            ok = round(thread, r);
        }
        if (apartment == Apartment::JoinedByClient && SUCCEEDED(joined)) {
            CoUninitialize();
        }
        return ok;
    });
    auto oneThread = [&] {
        for (int r = 0; r < rounds; ++r) {
            for (int thread = 0; thread < kThreads; ++thread) {
                if (!round(thread, r)) {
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
        "%s: %d samples of %.0f calls; per call %.2f us (16 threads), %.2f us (one "
        "thread)\n",
        what, samples, calls, SpreadOf(times.secondsA).median * 1e6 / calls,
        SpreadOf(times.secondsB).median * 1e6 / calls);
    PrintRatio("  16 threads on one session / one thread", times.ratios);
}

// One full FIFO block, the slow call.
using SlowCall = std::function<bool()>;

SlowCall IviCReadBlock(ViSession vi) {
    return [vi] {
        static std::vector<ViReal64> data(kScansPerBlock);
        static std::vector<ViReal64> times(kScansPerBlock);
        static std::vector<ViReal64> fractions(kScansPerBlock);
        ViInt32 dataCount = 0;
        ViInt32 timeCount = 0;
        ViInt32 fractionCount = 0;
        return ZelkMultifunction_ReadFifo(vi, kFifoTimeoutMs, kScansPerBlock, kScansPerBlock,
                                          data.data(), &dataCount, kScansPerBlock, times.data(),
                                          &timeCount, kScansPerBlock, fractions.data(),
                                          &fractionCount) == 0;
    };
}

SlowCall ComReadBlock(IZelkMultifunctionMeasurement* measurement) {
    return [measurement] {
        CComSafeArray<double> data;
        CComSafeArray<double> times;
        CComSafeArray<double> fractions;
        return measurement->ReadFifo(kFifoTimeoutMs, kScansPerBlock, data.put(), times.put(),
                                     fractions.put()) == S_OK;
    };
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Thread 0 makes slow calls and the others rounds, all on one session, for `seconds`; prints the
// longest and the median round (two fast calls) and the longest slow call.
void MeasureSlowCaller(const char* what, const SlowCall& slow, const Round& round,
                       Apartment apartment, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::vector<double>> fast(kThreads);
    double longestSlow = 0;
    std::atomic<bool> failed{false};
    std::vector<std::thread> team;
    for (int t = 0; t < kThreads; ++t) {
        team.emplace_back([&, t] {
            const HRESULT joined = apartment == Apartment::JoinedByClient
                                       ? CoInitializeEx(nullptr, COINIT_MULTITHREADED)
                                       : S_FALSE;
            for (int r = 0; !failed && std::chrono::steady_clock::now() < until; ++r) {
                const auto start = std::chrono::steady_clock::now();
                if (t == 0 ? !slow() : !round(t, r)) {
                    failed = true;
                }
                const double ms = MillisecondsSince(start);
                if (t == 0) {
                    longestSlow = std::max(longestSlow, ms);
                } else {
                    fast[static_cast<std::size_t>(t)].push_back(ms);
                }
            }
            if (apartment == Apartment::JoinedByClient && SUCCEEDED(joined)) {
                CoUninitialize();
            }
        });
    }
    for (std::thread& thread : team) {
        thread.join();
    }
    std::vector<double> all;
    for (const std::vector<double>& calls : fast) {
        all.insert(all.end(), calls.begin(), calls.end());
    }
    if (failed || all.empty()) {
        std::printf("%s: a call failed\n", what);
        return;
    }
    const Spread spread = SpreadOf(all);
    std::printf(
        "%s, one slow caller among %d fast ones: %zu rounds of two fast calls, longest %.1f "
        "ms, median %.2f ms; longest slow call %.1f ms\n",
        what, kThreads - 1, all.size(), spread.max, spread.median, longestSlow);
}

// Every face on a session opened with `resource` and `options`; false when it did not open.
bool MeasureFaces(const char* where, const std::string& resource, const char* options, int samples,
                  int rounds) {
    // The session opens first: the IVI-C layer joins this thread to the multithreaded apartment,
    // which the COM part uses as well.
    const Session session(resource, options);
    if (session.Get() == VI_NULL) {
        return false;
    }
    Measure((std::string(where) + ", IVI-C").c_str(), IviCRound(session.Get()),
            Apartment::JoinedByIviC, samples, rounds);
    const ComDriver driver(resource, options);
    std::vector<CComBSTR> names(kCounterChannels);
    for (int i = 0; i < kCounterChannels; ++i) {
        if (!driver.Open() ||
            FAILED(names[static_cast<std::size_t>(i)].Assign(L"CH" + std::to_wstring(i + 1)))) {
            return false;
        }
    }
    Measure((std::string(where) + ", COM").c_str(), ComRound(driver.Channels(), names),
            Apartment::JoinedByClient, samples, rounds);
    std::vector<CComPtr<IZelkMultifunctionCounterChannel>> kept(kCounterChannels);
    for (int i = 0; i < kCounterChannels; ++i) {
        if (driver.Channels()->get_Item(names[static_cast<std::size_t>(i)].Get(),
                                        kept[static_cast<std::size_t>(i)].put()) != S_OK) {
            return false;
        }
    }
    Measure((std::string(where) + ", COM, channels kept").c_str(), ComKeptRound(kept),
            Apartment::JoinedByClient, samples, rounds);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int samples = IntegerOption(argc, argv, "--samples", 21);
    const int rounds = IntegerOption(argc, argv, "--rounds", 400);
    if (!MeasureFaces("simulated", "", kSimulatedOptions, samples, rounds)) {
        return 1;
    }
    if (HasOption(argc, argv, "--simulated-only")) {
        return 0;
    }
    zelk::test::FakeMainframe fake(zelk::test::LoopbackHost(0));
    ScriptBenchmarkMainframe(fake);
    if (!MeasureFaces("fake mainframe", ResourceOf(fake), kMainframeOptions, samples,
                      rounds / 8 > 0 ? rounds / 8 : 1)) {
        return 1;
    }
    const int slowSeconds = IntegerOption(argc, argv, "--slow-seconds", 10);
    const Session session(ResourceOf(fake), kMainframeOptions);
    const ComDriver driver(ResourceOf(fake), kMainframeOptions);
    std::vector<CComBSTR> names(kCounterChannels);
    for (int i = 0; i < kCounterChannels; ++i) {
        if (session.Get() == VI_NULL || !driver.Open() ||
            FAILED(names[static_cast<std::size_t>(i)].Assign(L"CH" + std::to_wstring(i + 1)))) {
            return 1;
        }
    }
    MeasureSlowCaller("fake mainframe, IVI-C", IviCReadBlock(session.Get()),
                      IviCRound(session.Get()), Apartment::JoinedByIviC, slowSeconds);
    MeasureSlowCaller("fake mainframe, COM", ComReadBlock(driver.Measurement()),
                      ComRound(driver.Channels(), names), Apartment::JoinedByClient, slowSeconds);
    return 0;
}
