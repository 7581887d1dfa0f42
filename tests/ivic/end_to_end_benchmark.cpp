// The driver end to end against a raw Winsock client: IVI-C and COM set and get of a counter
// channel's aperture time and FIFO reads of 1, 10 and 100 full blocks (1169 scans each), each
// timed in batches alternately with a raw client that sends the same requests to an identical
// peer and reads the same replies; prints the median ratio driver / raw with its quartiles and
// range. Then the cost of one simulated get and set (no I/O) through IVI-C and through COM, in
// ns. A plain Windows program, run under Wine by hand (see the README); it never fails on a
// number.
//
// The two peers (the benchmark module of benchmark_module.h) run as a process of their own, as a
// mainframe is a machine of its own: the program benchmark_peers, which this benchmark starts
// and which ends with it however it ends. The requests a call sends are learnt from the same call
// on a session to a recording fake mainframe in this process that answers as the peers do.
//
//   ivic_end_to_end_benchmark [--samples N] [--calls N] [--peer PROGRAM]
//
// --calls: set and get calls per sample; the FIFO reads scale from it. --peer: the peers'
// program: `native`, the native build's benchmark_peers, a program of the host system (Wine
// starts it); `windows`, the Windows build's benchmark_peers.exe, under Wine like this
// benchmark; or the path of a program. Default: `native` when it has been built, else `windows`.
#include <algorithm>
#include <cstdint>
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

// The FIFO reads timed: their blocks, and how many of them a sample takes (--calls divided by
// `divisor`, at least one).
struct FifoRead {
    std::int32_t blocks;
    int divisor;
};
constexpr FifoRead kFifoReads[] = {{1, 20}, {10, 100}, {100, 1000}};

// One driver call of a kind; false when it failed.
using Call = std::function<bool(int)>;

bool IviCSet(ViSession vi, int i) {
    return ZelkMultifunction_SetAttributeViReal64(vi, "CH1", kAperture, 0.001 + 1e-6 * i) == 0;
}
bool IviCGet(ViSession vi, int) {
    ViReal64 value = 0.0;
    return ZelkMultifunction_GetAttributeViReal64(vi, "CH1", kAperture, &value) == 0;
}
bool ComSet(const ComDriver& driver, int i) {
    return driver.Channel()->put_ApertureTime(0.001 + 1e-6 * i) == S_OK;
}
bool ComGet(const ComDriver& driver, int) {
    double value = 0.0;
    return driver.Channel()->get_ApertureTime(&value) == S_OK;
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
bool ComReadFifo(const ComDriver& driver, ViInt32 scans) {
    CComSafeArray<double> data;
    CComSafeArray<double> times;
    CComSafeArray<double> fractions;
    return driver.Measurement()->ReadFifo(kFifoTimeoutMs, scans, data.put(), times.put(),
                                          fractions.put()) == S_OK;
}

// The peers' program (benchmark_peers) run as a process of its own, serving on `first` and
// `second`. It connects back to `control` once both peers listen and serves while that connection
// lasts: it ends when this object does, and when the benchmark ends in any other way (the system
// closes the connection). Ready() is false when it could not be started or did not connect back
// within 10 s.
class PeerProcess {
public:
    PeerProcess(const std::string& program, const std::string& first, const std::string& second,
                const std::string& control) {
        const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        const sockaddr_in address = AddressOf(control);
        if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener, 1) != 0) {
            std::fprintf(stderr, "cannot listen on %s port %d\n", control.c_str(),
                         zelk::stack::kDefaultPort);
            closesocket(listener);
            return;
        }
        std::string commandLine =
            "\"" + program + "\" --host " + first + " --host " + second + " --control " + control;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &startup, &process)) {
            std::fprintf(stderr, "cannot start %s: error %lu\n", program.c_str(), GetLastError());
            closesocket(listener);
            return;
        }
        // Wine starts a program of the host system without a process handle: such peers are
        // ended through the control connection alone.
        process_ = process.hProcess;
        if (process.hThread != nullptr) {
            CloseHandle(process.hThread);
        }
        const ULONGLONG deadline = GetTickCount64() + 10000;
        while (control_ == INVALID_SOCKET && GetTickCount64() < deadline && !Ended()) {
            fd_set ready;
            FD_ZERO(&ready);
            FD_SET(listener, &ready);
            timeval slice{0, 100000};
            if (select(0, &ready, nullptr, nullptr, &slice) > 0) {
                control_ = accept(listener, nullptr, nullptr);
            }
        }
        closesocket(listener);
        if (control_ == INVALID_SOCKET) {
            std::fprintf(stderr, "the peers (%s) did not start\n", program.c_str());
        }
    }
    ~PeerProcess() {
        if (control_ != INVALID_SOCKET) {
            closesocket(control_);
        }
        if (process_ != nullptr) {
            if (WaitForSingleObject(process_, 5000) != WAIT_OBJECT_0) {
                TerminateProcess(process_, 1);
            }
            CloseHandle(process_);
        }
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool Ready() const { return control_ != INVALID_SOCKET; }

private:
    bool Ended() const {
        return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_OBJECT_0;
    }

    HANDLE process_ = nullptr;
    SOCKET control_ = INVALID_SOCKET;
};

// The peers' program that --peer names; without the option the native build's when it is there
// (a mainframe's side of the wire pays nothing of Wine's), else the Windows build's.
std::string PeerProgram(int argc, char** argv) {
    const std::string option = TextOption(argc, argv, "--peer", "");
    if (option == "windows") {
        return ZELK_WINDOWS_BENCHMARK_PEERS;
    }
    if (option == "native") {
        return ZELK_NATIVE_BENCHMARK_PEERS;
    }
    if (!option.empty()) {
        return option;
    }
    if (GetFileAttributesA(ZELK_NATIVE_BENCHMARK_PEERS) != INVALID_FILE_ATTRIBUTES) {
        return ZELK_NATIVE_BENCHMARK_PEERS;
    }
    std::printf("(no native peers at %s: the Windows build's run instead, under Wine)\n",
                ZELK_NATIVE_BENCHMARK_PEERS);
    return ZELK_WINDOWS_BENCHMARK_PEERS;
}

// "1 block", "10 blocks".
std::string BlocksText(std::int32_t blocks) {
    return std::to_string(blocks) + (blocks == 1 ? " block" : " blocks");
}

// Times `count` driver calls against the raw client's exchange, `count` times, of the requests
// that one call sent; the requests are learnt from the same call made once through `record` on a
// session to `recorder`, which answers as the peers do. Prints the ratio.
void CompareWithRaw(const char* what, zelk::test::FakeMainframe& recorder, const Call& record,
                    const Call& call, RawClient& raw, int count, int samples) {
    if (!call(0)) {  // warm-up: whatever a first call does once is done
        std::printf("%s: the call failed\n", what);
        return;
    }
    const std::size_t before = recorder.RequestCount();
    if (!record(1)) {
        std::printf("%s: the recorded call failed\n", what);
        return;
    }
    const std::vector<zelk::test::Request> all = recorder.Requests();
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
    const std::string peerProgram = PeerProgram(argc, argv);
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        return 1;
    }
    // The thread's apartment for the COM driver objects, before any session.
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        return 1;
    }
    {
        const PeerProcess peers(peerProgram, zelk::test::LoopbackHost(0),
                                zelk::test::LoopbackHost(1), zelk::test::LoopbackHost(3));
        if (!peers.Ready()) {
            return 1;
        }
        zelk::test::FakeMainframe recorder(zelk::test::LoopbackHost(2));
        ScriptBenchmarkMainframe(recorder);
        RawClient raw(zelk::test::LoopbackHost(1));
        if (!raw.Connected()) {
            std::fprintf(stderr, "set-up failed\n");
            return 1;
        }
        const std::string resource = "TCPIP0::" + zelk::test::LoopbackHost(0) + "::INSTR";
        std::printf("peers: %s; %d samples\n", peerProgram.c_str(), samples);
        // A peer serves one connection at a time: the IVI-C session ends before the COM driver
        // connects.
        {
            const Session recording(ResourceOf(recorder), kMainframeOptions);
            const Session session(resource, kMainframeOptions);
            if (recording.Get() == VI_NULL || session.Get() == VI_NULL ||
                ZelkMultifunction_Initiate(session.Get()) != 0) {
                std::fprintf(stderr, "set-up failed\n");
                return 1;
            }
            auto compare = [&](const std::string& what, auto kind, int count) {
                CompareWithRaw(
                    what.c_str(), recorder, [&](int i) { return kind(recording.Get(), i); },
                    [&](int i) { return kind(session.Get(), i); }, raw, count, samples);
            };
            compare("IVI-C set", IviCSet, calls);
            compare("IVI-C get", IviCGet, calls);
            for (const FifoRead& read : kFifoReads) {
                compare(
                    "IVI-C ReadFifo " + BlocksText(read.blocks),
                    [&](ViSession vi, int) {
                        return IviCReadFifo(vi, read.blocks * kScansPerBlock);
                    },
                    std::max(calls / read.divisor, 1));
            }
        }
        {
            const ComDriver recording(ResourceOf(recorder), kMainframeOptions);
            const ComDriver com(resource, kMainframeOptions);
            if (!recording.Open() || !com.Open() || com.Measurement()->Initiate() != S_OK) {
                std::fprintf(stderr, "set-up failed\n");
                return 1;
            }
            auto compare = [&](const std::string& what, auto kind, int count) {
                CompareWithRaw(
                    what.c_str(), recorder, [&](int i) { return kind(recording, i); },
                    [&](int i) { return kind(com, i); }, raw, count, samples);
            };
            compare("COM set", ComSet, calls);
            compare("COM get", ComGet, calls);
            for (const FifoRead& read : kFifoReads) {
                compare(
                    "COM ReadFifo " + BlocksText(read.blocks),
                    [&](const ComDriver& driver, int) {
                        return ComReadFifo(driver, read.blocks * kScansPerBlock);
                    },
                    std::max(calls / read.divisor, 1));
            }
        }
    }
    {
        const Session session("", kSimulatedOptions);
        const ComDriver com("", kSimulatedOptions);
        if (session.Get() == VI_NULL || !com.Open()) {
            std::fprintf(stderr, "set-up failed\n");
            return 1;
        }
        const ViSession vi = session.Get();
        const int simulatedCalls = 20 * calls;
        CompareSimulated(
            "get", [&](int i) { return IviCGet(vi, i); }, [&](int i) { return ComGet(com, i); },
            simulatedCalls, samples);
        CompareSimulated(
            "set", [&](int i) { return IviCSet(vi, i); }, [&](int i) { return ComSet(com, i); },
            simulatedCalls, samples);
    }
    CoUninitialize();
    WSACleanup();
    return 0;
}
