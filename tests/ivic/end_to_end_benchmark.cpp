// The driver end to end against a raw Winsock client: IVI-C and COM set and get of a counter
// channel's aperture time and FIFO reads of 1 and 10 full blocks (1169 scans each), each timed
// in batches alternately with a raw client that sends the same requests to an identical fake
// mainframe and reads the same replies; prints the median ratio driver / raw with its quartiles
// and range. Then the cost of one simulated get and set (no I/O) through IVI-C and through COM, in
// ns. A plain Windows program, run under Wine by hand (see the README); it never fails on a
// number.
//
//   ivic_end_to_end_benchmark [--samples N] [--calls N]    (set and get calls per sample; the
//                                                           FIFO reads scale from it)
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "benchmark_support.h"
#include "com/safe_array.h"
#include "interleaved_ratio.h"
#include "loopback.h"

using namespace zelk::benchmarking;
using zelk::com::CComSafeArray;

namespace {

constexpr ViAttr kAperture = ZELKMULTIFUNCTION_ATTR_COUNTER_APERTURE_TIME;
constexpr ViInt32 kFifoTimeoutMs = 5000;

// One driver call of a kind; false when it failed.
using Call = std::function<bool(int)>;

bool IviCSet(ViSession vi, int i) {
    return ZelkMultifunction_SetAttributeViReal64(vi, "CH1", kAperture, 0.001 + 1e-6 * i) == 0;
}
bool IviCGet(ViSession vi) {
    ViReal64 value = 0.0;
    return ZelkMultifunction_GetAttributeViReal64(vi, "CH1", kAperture, &value) == 0;
}
bool ComSet(IZelkMultifunctionCounterChannel* channel, int i) {
    return channel->put_ApertureTime(0.001 + 1e-6 * i) == S_OK;
}
bool ComGet(IZelkMultifunctionCounterChannel* channel) {
    double value = 0.0;
    return channel->get_ApertureTime(&value) == S_OK;
}

bool IviCReadFifo(ViSession vi, ViInt32 scans) {
    static std::vector<ViReal64> data;
    static std::vector<ViReal64> times;
    static std::vector<ViReal64> fractions;
    data.resize(static_cast<std::size_t>(scans));
    times.resize(static_cast<std::size_t>(scans));
    fractions.resize(static_cast<std::size_t>(scans));
    ViInt32 dataCount = 0;
    ViInt32 timeCount = 0;
    ViInt32 fractionCount = 0;
    return ZelkMultifunction_ReadFifo(vi, kFifoTimeoutMs, scans, scans, data.data(), &dataCount,
                                      scans, times.data(), &timeCount, scans, fractions.data(),
                                      &fractionCount) == 0 &&
           timeCount == scans;
}
bool ComReadFifo(IZelkMultifunctionMeasurement* measurement, ViInt32 scans) {
    CComSafeArray<double> data;
    CComSafeArray<double> times;
    CComSafeArray<double> fractions;
    return measurement->ReadFifo(kFifoTimeoutMs, scans, data.put(), times.put(), fractions.put()) ==
           S_OK;
}

// Times `count` driver calls against the raw client's exchange of the requests that one call
// sent, `count` times, alternately; prints the ratio.
void CompareWithRaw(const char* what, zelk::test::FakeMainframe& fake, RawClient& raw,
                    const Call& call, int count, int samples) {
    if (!call(0)) {  // warm-up: whatever a first call does once is done
        std::printf("%s: the call failed\n", what);
        return;
    }
    const std::size_t before = fake.RequestCount();
    if (!call(1)) {
        std::printf("%s: the call failed\n", what);
        return;
    }
    const std::vector<zelk::test::Request> all = fake.Requests();
    const std::vector<zelk::test::Request> requests(all.begin() + static_cast<long>(before),
                                                    all.end());
    const InterleavedTimes times = TimeInterleaved(
        samples,
        [&] {
            for (int i = 0; i < count; ++i) {
                if (!call(i)) {
                    return false;
                }
            }
            return true;
        },
        [&] {
            for (int i = 0; i < count; ++i) {
                if (!raw.Exchange(requests)) {
                    return false;
                }
            }
            return true;
        });
    if (!times.complete) {
        std::printf("%s: a call failed\n", what);
        return;
    }
    const std::string label = std::string(what) + " / raw";
    std::printf("%s: %zu request(s) per call; per call %.1f us, raw %.1f us (medians)\n", what,
                requests.size(), SpreadOf(times.secondsA).median * 1e6 / count,
                SpreadOf(times.secondsB).median * 1e6 / count);
    PrintRatio(("  " + label).c_str(), times.ratios);
}

// Times `count` simulated calls through IVI-C and through COM alternately; prints the cost of one
// call of each in ns and the ratio.
void CompareSimulated(const char* what, const Call& ivic, const Call& com, int count, int samples) {
    auto batch = [count](const Call& call) {
        for (int i = 0; i < count; ++i) {
            if (!call(i)) {
                return false;
            }
        }
        return true;
    };
    if (!batch(ivic) || !batch(com)) {
        std::printf("simulated %s: a call failed\n", what);
        return;
    }
    const InterleavedTimes times = TimeInterleaved(
        samples, [&] { return batch(ivic); }, [&] { return batch(com); });
    if (!times.complete) {
        std::printf("simulated %s: a call failed\n", what);
        return;
    }
    const Spread ivicNs = SpreadOf(times.secondsA);
    const Spread comNs = SpreadOf(times.secondsB);
    const double scale = 1e9 / count;
    std::printf(
        "simulated %s: IVI-C %.0f ns (quartiles %.0f-%.0f), COM %.0f ns (quartiles "
        "%.0f-%.0f) per call\n",
        what, ivicNs.median * scale, ivicNs.lowerQuartile * scale, ivicNs.upperQuartile * scale,
        comNs.median * scale, comNs.lowerQuartile * scale, comNs.upperQuartile * scale);
    PrintRatio(("  simulated " + std::string(what) + " IVI-C / COM").c_str(), times.ratios);
}

}  // namespace

int main(int argc, char** argv) {
    const int samples = IntegerOption(argc, argv, "--samples", 21);
    const int calls = IntegerOption(argc, argv, "--calls", 200);
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        return 1;
    }
    zelk::test::FakeMainframe driverPeer(zelk::test::LoopbackHost(0));
    zelk::test::FakeMainframe rawPeer(zelk::test::LoopbackHost(1));
    ScriptBenchmarkMainframe(driverPeer);
    ScriptBenchmarkMainframe(rawPeer);
    {
        // The session opens first: its call joins this thread to the multithreaded apartment,
        // which the COM driver then uses as well.
        const Session session(ResourceOf(driverPeer), kMainframeOptions);
        const ComDriver com(ResourceOf(driverPeer), kMainframeOptions);
        RawClient raw(rawPeer.Host());
        if (session.Get() == VI_NULL || !com.Open() || !raw.Connected() ||
            ZelkMultifunction_Initiate(session.Get()) != 0 ||
            com.Measurement()->Initiate() != S_OK) {
            std::fprintf(stderr, "set-up failed\n");
            return 1;
        }
        const ViSession vi = session.Get();
        IZelkMultifunctionCounterChannel* channel = com.Channel();
        IZelkMultifunctionMeasurement* measurement = com.Measurement();
        const int fifoCalls = calls / 20 > 0 ? calls / 20 : 1;
        const int fifo10Calls = calls / 100 > 0 ? calls / 100 : 1;
        std::printf("fake mainframe, %d samples\n", samples);
        CompareWithRaw(
            "IVI-C set", driverPeer, raw, [&](int i) { return IviCSet(vi, i); }, calls, samples);
        CompareWithRaw(
            "IVI-C get", driverPeer, raw, [&](int) { return IviCGet(vi); }, calls, samples);
        CompareWithRaw(
            "COM set", driverPeer, raw, [&](int i) { return ComSet(channel, i); }, calls, samples);
        CompareWithRaw(
            "COM get", driverPeer, raw, [&](int) { return ComGet(channel); }, calls, samples);
        CompareWithRaw(
            "IVI-C ReadFifo 1 block", driverPeer, raw,
            [&](int) { return IviCReadFifo(vi, kScansPerBlock); }, fifoCalls, samples);
        CompareWithRaw(
            "IVI-C ReadFifo 10 blocks", driverPeer, raw,
            [&](int) { return IviCReadFifo(vi, 10 * kScansPerBlock); }, fifo10Calls, samples);
        CompareWithRaw(
            "COM ReadFifo 1 block", driverPeer, raw,
            [&](int) { return ComReadFifo(measurement, kScansPerBlock); }, fifoCalls, samples);
        CompareWithRaw(
            "COM ReadFifo 10 blocks", driverPeer, raw,
            [&](int) { return ComReadFifo(measurement, 10 * kScansPerBlock); }, fifo10Calls,
            samples);
    }
    {
        const Session session("", kSimulatedOptions);
        const ComDriver com("", kSimulatedOptions);
        if (session.Get() == VI_NULL || !com.Open()) {
            std::fprintf(stderr, "set-up failed\n");
            return 1;
        }
        const ViSession vi = session.Get();
        IZelkMultifunctionCounterChannel* channel = com.Channel();
        const int simulatedCalls = 20 * calls;
        CompareSimulated(
            "get", [&](int) { return IviCGet(vi); }, [&](int) { return ComGet(channel); },
            simulatedCalls, samples);
        CompareSimulated(
            "set", [&](int i) { return IviCSet(vi, i); }, [&](int i) { return ComSet(channel, i); },
            simulatedCalls, samples);
    }
    WSACleanup();
    return 0;
}
