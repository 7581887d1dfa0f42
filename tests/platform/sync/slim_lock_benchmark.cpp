// The longest wait of a Lock on the slim lock and on a Win32 critical section under the same load,
// side by side. Each of N threads takes the lock again and again and holds it, at random, for no
// time, for a few microseconds (spinning) or, one taking in ten, for 1 to 5 ms (sleeping, as a
// call that waits for a reply); a tenth of the takings first try (TryLock, TryEnterCriticalSection)
// and wait only when that fails, as the IVI session lock does. Between two takings a thread works
// outside the lock for up to 20 us. The two locks run alternately, for the same time each, and each
// run prints the longest wait, the 99.9th percentile, the takings, the longest hold seen and, for
// the slim lock, the bound its header gives: (waiting threads) x (slice + longest hold). A plain
// Windows program, run under Wine by hand (see the README); it never fails on a number.
//
//   slim_lock_benchmark [--threads N] [--seconds S] [--runs R]
//   (default: 16 then 64 threads, 3 s per run, 3 runs of each lock; pin it to fewer processors
//   with taskset on the wine command)
#include <windows.h>

#include <x86intrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sync/slim_lock.h"

namespace {

using zelk::sync::SlimLock;

// The Win32 critical section behind the slim lock's three calls.
class CriticalSectionLock {
public:
    CriticalSectionLock() { InitializeCriticalSection(&section_); }
    ~CriticalSectionLock() { DeleteCriticalSection(&section_); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

    void Lock() { EnterCriticalSection(&section_); }
    bool TryLock() { return TryEnterCriticalSection(&section_) != FALSE; }
    void Unlock() { LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_;
};

double Now() {
    static const double ticksPerSecond = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return static_cast<double>(frequency.QuadPart);
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / ticksPerSecond;
}

// Time-stamp counter ticks per second, measured against the performance counter.
double TimeStampTicksPerSecond() {
    const double start = Now();
    const std::uint64_t startTicks = __rdtsc();
    Sleep(200);
    return static_cast<double>(__rdtsc() - startTicks) / (Now() - start);
}

void SpinFor(double seconds) {
    const double until = Now() + seconds;
    while (Now() < until) {
        YieldProcessor();
    }
}

// xorshift64: each thread its own sequence.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull | 1) {}
    std::uint64_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    int Below(int bound) { return static_cast<int>(Next() % static_cast<std::uint64_t>(bound)); }

private:
    std::uint64_t state_;
};

// Waits, in microseconds, counted in buckets of growing width for the percentile.
class WaitHistogram {
public:
    void Add(double microseconds) {
        ++counts_[Bucket(microseconds)];
        ++total_;
    }
    void Merge(const WaitHistogram& other) {
        for (std::size_t i = 0; i < counts_.size(); ++i) {
            counts_[i] += other.counts_[i];
        }
        total_ += other.total_;
    }
    // The upper edge of the bucket that holds the given fraction of the waits.
    double Percentile(double fraction) const {
        const auto wanted = static_cast<std::uint64_t>(fraction * static_cast<double>(total_));
        std::uint64_t seen = 0;
        for (std::size_t i = 0; i < counts_.size(); ++i) {
            seen += counts_[i];
            if (seen > wanted) {
                return UpperEdge(i);
            }
        }
        return UpperEdge(counts_.size() - 1);
    }
    std::uint64_t Total() const { return total_; }

private:
    // Eight buckets per doubling from 1 us.
    static constexpr int kPerDoubling = 8;
    static std::size_t Bucket(double microseconds) {
        if (microseconds < 1) {
            return 0;
        }
        const auto bucket = static_cast<std::size_t>(1 + std::log2(microseconds) * kPerDoubling);
        return std::min(bucket, kBuckets - 1);
    }
    static double UpperEdge(std::size_t bucket) {
        return std::exp2(static_cast<double>(bucket) / kPerDoubling);
    }
    static constexpr std::size_t kBuckets = 1 + 24 * kPerDoubling;
    std::vector<std::uint64_t> counts_ = std::vector<std::uint64_t>(kBuckets);
    std::uint64_t total_ = 0;
};

struct ThreadResult {
    WaitHistogram waits;
    double longestWait = 0;  // seconds
    double longestHold = 0;
};

struct RunResult {
    WaitHistogram waits;
    double longestWait = 0;
    double longestHold = 0;
};

// Of every 20 takings, at random: 9 hold the lock for no time, 9 for 1 to 5 us, 2 for 1 to 5 ms.
constexpr int kHoldShares = 20;
constexpr int kMicrosecondHoldsFrom = 9;
constexpr int kMillisecondHoldsFrom = 18;

template <class Lock>
void Hammer(Lock& lock, int index, const std::atomic<bool>& stop, ThreadResult& result) {
    Random random(static_cast<std::uint64_t>(index) + 1);
    while (!stop.load(std::memory_order_relaxed)) {
        const bool tryFirst = random.Below(10) == 0;
        const int holdKind = random.Below(kHoldShares);
        const double start = Now();
        if (!tryFirst || !lock.TryLock()) {
            lock.Lock();
            const double waited = Now() - start;
            result.waits.Add(waited * 1e6);
            result.longestWait = std::max(result.longestWait, waited);
        }
        const double held = Now();
        if (holdKind >= kMillisecondHoldsFrom) {
            Sleep(static_cast<DWORD>(1 + random.Below(5)));
        } else if (holdKind >= kMicrosecondHoldsFrom) {
            SpinFor(1e-6 * (1 + random.Below(5)));
        }
        result.longestHold = std::max(result.longestHold, Now() - held);
        lock.Unlock();
        SpinFor(1e-6 * random.Below(21));
    }
}

template <class Lock>
RunResult Run(int threads, double seconds) {
    // A lock on a line of its own, as the slim lock always is.
    struct alignas(64) Aligned {
        Lock lock;
    };
    const auto aligned = std::make_unique<Aligned>();
    std::atomic<bool> stop{false};
    std::vector<ThreadResult> results(static_cast<std::size_t>(threads));
    std::vector<std::thread> team;
    for (int i = 0; i < threads; ++i) {
        team.emplace_back(
            [&, i] { Hammer(aligned->lock, i, stop, results[static_cast<std::size_t>(i)]); });
    }
    Sleep(static_cast<DWORD>(seconds * 1000));
    stop = true;
    for (std::thread& thread : team) {
        thread.join();
    }
    RunResult run;
    for (const ThreadResult& result : results) {
        run.waits.Merge(result.waits);
        run.longestWait = std::max(run.longestWait, result.longestWait);
        run.longestHold = std::max(run.longestHold, result.longestHold);
    }
    return run;
}

void Print(const char* what, const RunResult& run) {
    std::printf("  %-17s longest wait %8.1f ms, 99.9%% %7.1f ms, %8llu waits, longest hold %.1f ms",
                what, run.longestWait * 1e3, run.waits.Percentile(0.999) * 1e-3,
                static_cast<unsigned long long>(run.waits.Total()), run.longestHold * 1e3);
}

void Compare(int threads, double seconds, int runs, double sliceSeconds) {
    std::printf("%d threads, %d runs of %.1f s each, alternately:\n", threads, runs, seconds);
    std::vector<double> slim;
    std::vector<double> section;
    for (int r = 0; r < runs; ++r) {
        const RunResult slimRun = Run<SlimLock>(threads, seconds);
        Print("slim lock", slimRun);
        std::printf(", bound %.1f ms\n",
                    (threads - 1) * (sliceSeconds + slimRun.longestHold) * 1e3);
        const RunResult sectionRun = Run<CriticalSectionLock>(threads, seconds);
        Print("critical section", sectionRun);
        std::printf("\n");
        slim.push_back(slimRun.longestWait);
        section.push_back(sectionRun.longestWait);
    }
    std::printf("  longest wait over the runs: slim lock %.1f ms, critical section %.1f ms\n",
                *std::max_element(slim.begin(), slim.end()) * 1e3,
                *std::max_element(section.begin(), section.end()) * 1e3);
}

int IntegerOption(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == name) {
            return std::atoi(argv[i + 1]);
        }
    }
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = IntegerOption(argc, argv, "--seconds", 3);
    const int runs = IntegerOption(argc, argv, "--runs", 3);
    const int threads = IntegerOption(argc, argv, "--threads", 0);
    const double sliceSeconds =
        static_cast<double>(SlimLock::kSliceTicks) / TimeStampTicksPerSecond();
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &process, &system);
    std::printf("%d processors; the slim lock's slice %.3f ms\n",
                static_cast<int>(__builtin_popcountll(process)), sliceSeconds * 1e3);
    for (const int n : threads > 0 ? std::vector<int>{threads} : std::vector<int>{16, 64}) {
        Compare(n, seconds, runs, sliceSeconds);
    }
    return 0;
}
