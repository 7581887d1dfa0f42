// The slim lock and the recursive lock over it: exclusion among many threads, waiters of a long
// hold and of a lock taken again and again, the order and bound of waiting, waiters that stop in
// or before their turn, and TryLock.
#include <gtest/gtest.h>

#include <windows.h>

#include <x86intrin.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "../bounded_thread.h"
#include "sync/slim_lock.h"

namespace {

using namespace zelk::sync;
using zelk::test::BoundedThread;

// Many threads on one slim lock and on one recursive lock, holders giving up their processor now
// and then so that waiters sleep: every increment made under the lock is kept (exclusion), and
// every thread ends (no waiter sleeps through the last release).
TEST(SlimLockTest, ManyThreadsExcludeEachOtherAndNoneSleepsForever) {
    constexpr int kThreads = 12;
    constexpr int kRounds = 20000;
    SlimLock slim;
    RecursiveSlimLock recursive;
    long slimCount = 0;       // guarded by slim only
    long recursiveCount = 0;  // guarded by recursive only
    std::vector<std::unique_ptr<BoundedThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(std::make_unique<BoundedThread>([&] {
            for (int i = 0; i < kRounds; ++i) {
                // Now and then the holder gives up its processor, so waiters outlast their spin.
                const bool yield = i % 64 == 0;
                {
                    const ScopedLock<SlimLock> lock(slim);
                    slimCount = slimCount + 1;
                    if (yield) {
                        SwitchToThread();
                    }
                }
                const ScopedLock<RecursiveSlimLock> outer(recursive);
                const ScopedLock<RecursiveSlimLock> inner(recursive);
                recursiveCount = recursiveCount + 1;
                if (yield) {
                    SwitchToThread();
                }
            }
        }));
    }
    for (auto& thread : threads) {
        ASSERT_TRUE(thread->Join(60000));
    }
    EXPECT_EQ(kThreads * kRounds, slimCount);
    EXPECT_EQ(kThreads * kRounds, recursiveCount);
}

// A lock held far longer than a waiter watches it: the waiters go to sleep, and once it is given
// back every one of them takes it in turn.
TEST(SlimLockTest, WaitersOfALongHeldLockAllPassOnceItIsGivenBack) {
    constexpr int kWaiters = 6;
    SlimLock slim;
    std::atomic<int> passed{0};
    slim.Lock();
    std::vector<std::unique_ptr<BoundedThread>> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.push_back(std::make_unique<BoundedThread>([&] {
            const ScopedLock<SlimLock> lock(slim);
            ++passed;
        }));
    }
    Sleep(100);
    EXPECT_EQ(0, passed.load());
    slim.Unlock();
    for (auto& waiter : waiters) {
        ASSERT_TRUE(waiter->Join(10000));
    }
    EXPECT_EQ(kWaiters, passed.load());
}

// Takes the lock again and again, holding it `holdMs` each time, until `stop` is set: `looping`
// once it has had the lock, `timedOut` when 10 s passed first.
void TakeAgainAndAgain(SlimLock& slim, DWORD holdMs, const std::atomic<bool>& stop,
                       std::atomic<bool>& looping, std::atomic<bool>& timedOut) {
    const ULONGLONG deadline = GetTickCount64() + 10000;
    while (!stop.load()) {
        if (GetTickCount64() >= deadline) {
            timedOut = true;
            return;
        }
        const ScopedLock<SlimLock> lock(slim);
        looping = true;
        if (holdMs != 0) {
            Sleep(holdMs);
        }
    }
}

// A thread that takes the lock again and again, holding it for no time or for milliseconds, does
// not keep a waiting thread out: the waiter gets the lock while the other is still at it.
TEST(SlimLockTest, AThreadThatKeepsTakingTheLockLetsAWaiterIn) {
    for (const DWORD holdMs : {0u, 3u, 10u}) {
        SCOPED_TRACE(holdMs);
        SlimLock slim;
        std::atomic<bool> looping{false};
        std::atomic<bool> waiterIn{false};
        std::atomic<bool> takerTimedOut{false};
        BoundedThread taker(
            [&] { TakeAgainAndAgain(slim, holdMs, waiterIn, looping, takerTimedOut); });
        for (int i = 0; i < 1000 && !looping.load(); ++i) {
            Sleep(1);
        }
        ASSERT_TRUE(looping.load());
        BoundedThread waiter([&] {
            const ScopedLock<SlimLock> lock(slim);
            waiterIn = true;
        });
        ASSERT_TRUE(waiter.Join(15000));
        ASSERT_TRUE(taker.Join(15000));
        EXPECT_TRUE(waiterIn.load());
        EXPECT_FALSE(takerTimedOut.load());
    }
}

// Six threads take the lock again and again, holding it for a few microseconds or for four slices
// and coming back after up to some twenty microseconds, a quarter of the takings tried first. Of
// any two waits (1 ms or longer) that began 1 ms apart or more, the earlier ends first: no
// overtaking among sleepers (a lock whose arriving threads took the wakes meant for sleepers had
// six to seven in a hundred such pairs the wrong way round). And no wait lasts longer than a
// generous multiple of the bound, (waiting threads) x (slice + longest hold).
TEST(SlimLockTest, WaitersAreServedInTheOrderTheyCameWithinTheBound) {
    constexpr int kThreads = 6;
    constexpr int kTakings = 40;
    constexpr double kApartMs = 1;
    constexpr double kGenerosity = 8;  // room for a loaded machine's scheduling delays
    // A time-stamp counter runs at 1 GHz or faster.
    constexpr double kLongestSliceMs = SlimLock::kSliceTicks / 1e6;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const auto nowMs = [&] {
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);
        return 1e3 * static_cast<double>(counter.QuadPart) /
               static_cast<double>(frequency.QuadPart);
    };
    const auto spin = [](unsigned long long ticks) {
        const unsigned long long start = __rdtsc();
        while (__rdtsc() - start < ticks) {
            YieldProcessor();
        }
    };
    struct Wait {
        double began;
        double ms;
        int taking;  // the lock's taking that ended it
    };
    SlimLock slim;
    int takings = 0;  // guarded by slim
    std::vector<std::vector<Wait>> waits(kThreads);
    std::vector<double> longestHoldMs(kThreads);
    std::vector<std::unique_ptr<BoundedThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(std::make_unique<BoundedThread>([&, t] {
            std::uint64_t random = 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(t + 1);
            for (int i = 0; i < kTakings; ++i) {
                random ^= random << 13;
                random ^= random >> 7;
                random ^= random << 17;
                const double began = nowMs();
                const bool waited = i % 4 != 0 || !slim.TryLock();
                if (waited) {
                    slim.Lock();
                }
                const double held = nowMs();
                if (waited) {
                    waits[static_cast<std::size_t>(t)].push_back({began, held - began, takings});
                }
                ++takings;
                spin(random % 3 == 0 ? 4 * SlimLock::kSliceTicks : (random % 3) * 5000);
                double& longest = longestHoldMs[static_cast<std::size_t>(t)];
                longest = std::max(longest, nowMs() - held);
                slim.Unlock();
                spin((random >> 8) % 60000);
            }
        }));
    }
    for (auto& thread : threads) {
        ASSERT_TRUE(thread->Join(30000));
    }
    std::vector<Wait> all;
    for (const std::vector<Wait>& of : waits) {
        all.insert(all.end(), of.begin(), of.end());
    }
    int pairs = 0;
    int overtaken = 0;
    for (const Wait& earlier : all) {
        for (const Wait& later : all) {
            if (earlier.ms >= kApartMs && later.ms >= kApartMs &&
                later.began >= earlier.began + kApartMs) {
                ++pairs;
                overtaken += later.taking < earlier.taking ? 1 : 0;
            }
        }
    }
    EXPECT_LE(overtaken * 100, pairs) << overtaken << " of " << pairs << " pairs overtaken";
    const double longestHold = *std::max_element(longestHoldMs.begin(), longestHoldMs.end());
    const double bound = (kThreads - 1) * (kLongestSliceMs + longestHold);
    for (const Wait& wait : all) {
        EXPECT_LE(wait.ms, kGenerosity * bound)
            << "bound " << bound << " ms (longest hold " << longestHold << " ms)";
    }
}

// A waiter that stops running in its turn (suspended here; a terminated one alike) does not keep
// the lock from the others, though the lock was kept for it: once its turn has stood idle for two
// looks, the next waiter has it. Running again, it waits anew and gets the lock.
TEST(SlimLockTest, AWaiterThatStopsRunningInItsTurnDoesNotKeepOthersOut) {
    SlimLock slim;
    std::atomic<bool> stoppedIn{false};
    std::atomic<bool> otherIn{false};
    slim.Lock();
    BoundedThread stopped([&] {
        const ScopedLock<SlimLock> lock(slim);
        stoppedIn = true;
    });
    Sleep(100);  // it waits, long past its slice: the lock is kept for it
    ASSERT_NE(static_cast<DWORD>(-1), SuspendThread(stopped.Handle())) << GetLastError();
    BoundedThread other([&] {
        const ScopedLock<SlimLock> lock(slim);
        otherIn = true;
    });
    Sleep(20);
    slim.Unlock();
    EXPECT_TRUE(other.Join(10000));
    EXPECT_TRUE(otherIn.load());
    EXPECT_FALSE(stoppedIn.load());
    ResumeThread(stopped.Handle());
    EXPECT_TRUE(stopped.Join(10000));
    EXPECT_TRUE(stoppedIn.load());
}

// The same for a sleeper that stops before its turn comes, while another thread takes the lock
// again and again: the thread behind the stopped one gets in all the same.
TEST(SlimLockTest, AWaiterThatStopsRunningBeforeItsTurnDoesNotKeepOthersOut) {
    SlimLock slim;
    std::atomic<bool> stoppedIn{false};
    std::atomic<bool> behindIn{false};
    std::atomic<bool> takerIn{false};
    std::atomic<bool> takerTimedOut{false};
    slim.Lock();
    // Waits first, then takes the lock again and again until the thread behind is in.
    BoundedThread taker([&] { TakeAgainAndAgain(slim, 1, behindIn, takerIn, takerTimedOut); });
    Sleep(50);
    BoundedThread stopped([&] {
        const ScopedLock<SlimLock> lock(slim);
        stoppedIn = true;
    });
    Sleep(50);
    BoundedThread behind([&] {
        const ScopedLock<SlimLock> lock(slim);
        behindIn = true;
    });
    Sleep(50);  // all three wait, in that order
    ASSERT_NE(static_cast<DWORD>(-1), SuspendThread(stopped.Handle())) << GetLastError();
    slim.Unlock();
    EXPECT_TRUE(behind.Join(10000));
    EXPECT_TRUE(behindIn.load());
    EXPECT_TRUE(takerIn.load());
    EXPECT_FALSE(takerTimedOut.load());
    EXPECT_FALSE(stoppedIn.load());
    EXPECT_TRUE(taker.Join(10000));
    ResumeThread(stopped.Handle());
    EXPECT_TRUE(stopped.Join(10000));
    EXPECT_TRUE(stoppedIn.load());
}

TEST(SlimLockTest, TryLockTakesOnlyAFreeLock) {
    SlimLock slim;
    ASSERT_TRUE(slim.TryLock());
    bool takenElsewhere = true;
    BoundedThread other([&] { takenElsewhere = slim.TryLock(); });
    ASSERT_TRUE(other.Join());
    EXPECT_FALSE(takenElsewhere);
    EXPECT_FALSE(slim.TryLock());  // not recursive
    slim.Unlock();
    EXPECT_TRUE(slim.TryLock());
    slim.Unlock();
}

}  // namespace
