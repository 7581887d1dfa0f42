// The locks of the COM layer and of the objects on the call path: an exclusive slim lock on a
// 32-bit word (with a count of takings and one of wakes beside it), a recursive lock over it
// (neither needs an initialisation call, so a static object holding one runs no code when its
// binary loads), and a scoped lock over any object with Lock() and Unlock().
//
// Why not the Win32 locks: many threads calling on one driver pass these locks several times per
// call. A critical section under Wine hands itself to a sleeping waiter, so every contended call
// waited for a thread switch (a lock convoy); an SRW lock under Wine enters the process's table
// of address waits, behind a hashed spin lock, at every release, contended or not, and those spin
// locks were where sixteen threads spent their time.
//
// What a contended lock costs is mostly thread switches and the protected data moving between
// processors; a call on a simulated session costs less than one such move. So a busy lock stays
// with the thread that has it, which takes it again call after call as one thread alone would,
// for a slice of time, and then passes to the thread that waits next. Taking and giving back a
// free lock is one atomic operation each. Of the threads that find the lock held, one stays awake
// and watches it (the successor); the others sleep. The successor takes the lock once it is free
// and either its slice has passed or nobody took the lock between two of its looks (the holder is
// not coming back at once); as it takes it, it wakes a sleeper to be the next successor. A lock
// still held when the slice has passed is kept for the successor: the next release leaves it to
// the successor alone. A release wakes a sleeper only when there is no successor. So under heavy
// use a thread is woken once per slice, and the lock and its data move once per slice, rather
// than at nearly every call. The successor waits no longer than its slice and the call then in
// progress, or two calls where a call lasts milliseconds (see Park); the sleepers' turns come
// one slice after another.
#pragma once

#include <windows.h>

#include <synchapi.h>

#include <x86intrin.h>

#include <atomic>
#include <cstdint>

namespace zelk::com {

// An exclusive, non-recursive lock; constant-initialised, nothing to free. Not fair within a
// slice: the thread that has the lock takes it again, while the others wait, until a waiting
// thread's slice has passed. It has a cache line of its own: beside other data that threads write
// (a COM object's reference count, say), every such write would take the line from under the
// threads that wait on the lock, and the other way round.
class alignas(64) CComSlimLock {
public:
    constexpr CComSlimLock() noexcept = default;
    CComSlimLock(const CComSlimLock&) = delete;
    CComSlimLock& operator=(const CComSlimLock&) = delete;

    // The slice, in time-stamp counter ticks (see below).
    static constexpr std::uint64_t kSliceTicks = std::uint64_t{1} << 20;

    void Lock() noexcept {
        LONG expected = 0;
        if (state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire,
                                           std::memory_order_relaxed)) {
            CountTaking();
        } else {
            LockContended(expected);
        }
    }
    // True when the lock was free, and not kept for its successor, and is now this thread's.
    bool TryLock() noexcept {
        LONG state = state_.load(std::memory_order_relaxed);
        while ((state & (kLocked | kKept)) == 0) {
            if (state_.compare_exchange_weak(state, state | kLocked, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
                CountTaking();
                return true;
            }
        }
        return false;
    }
    void Unlock() noexcept {
        const LONG state = state_.fetch_sub(kLocked, std::memory_order_release) - kLocked;
        if ((state & kParked) != 0) {
            WakeByAddressSingle(&state_);  // the successor sleeps on the state word
        } else if (state != 0) {
            WakeSuccessorIfNone(state);
        }
    }

private:
    // The state word: kLocked; kSuccessor (one waiting thread watches the lock to take it next);
    // kKept (the successor's slice has passed: once free, the lock is the successor's alone);
    // kParked (the successor sleeps until the next release); and, above them, the number of
    // sleepers.
    static constexpr LONG kLocked = 1;
    static constexpr LONG kSuccessor = 2;
    static constexpr LONG kKept = 4;
    static constexpr LONG kParked = 8;
    static constexpr LONG kOneSleeper = 16;
    // Time-stamp counter ticks. The slice: a quarter to half a millisecond at 2 to 4 GHz, hundreds
    // of calls on a simulated session. Between two looks at the lock the successor waits
    // kShortestLook ticks (about a tenth of a microsecond), twice as long each time up to
    // kLongestLook (a few microseconds). Once its slice has passed it looks at every turn of the
    // processor, to take the lock as soon as it is given back, for kParkAfterTicks at most before
    // it sleeps until the release.
    static constexpr std::uint64_t kShortestLook = 256;
    static constexpr std::uint64_t kLongestLook = 8192;
    static constexpr std::uint64_t kParkAfterTicks = 4 * kSliceTicks;

    // Every taking changes the count, so the successor can tell a lock that stayed free from one
    // taken and given back between two looks. Only the holder writes it.
    void CountTaking() noexcept {
        takings_.store(takings_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

    void LockContended(LONG state) noexcept {
        for (;;) {
            LONG next;
            if ((state & (kLocked | kKept)) == 0) {
                next = state | kLocked;
            } else if ((state & kSuccessor) != 0) {
                next = state + kOneSleeper;
            } else {
                next = state | kSuccessor;
            }
            if (state_.compare_exchange_weak(state, next, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
                break;
            }
        }
        if ((state & (kLocked | kKept)) == 0) {
            CountTaking();
            return;
        }
        if ((state & kSuccessor) != 0) {
            TakeWakePermit();  // the waker made this thread the successor
        }
        WatchAsSuccessor();
    }

    // The successor takes the lock once it is free and either its slice has passed or nobody took
    // it between two looks (its holder is not coming back at once). A lock still held when the
    // slice has passed is kept for the successor: the next release gives it to the successor
    // alone. Taking the lock, the successor wakes a sleeper, if there is one, to be the next.
    void WatchAsSuccessor() noexcept {
        const std::uint64_t since = __rdtsc();
        std::uint64_t watchedSince = since;  // the last time it woke
        bool parkedOnce = false;
        std::uint64_t look = kShortestLook;
        ULONG lastTakings = takings_.load(std::memory_order_relaxed);
        bool wasFree = false;
        for (;;) {
            LONG state = state_.load(std::memory_order_relaxed);
            const ULONG takings = takings_.load(std::memory_order_relaxed);
            const std::uint64_t now = __rdtsc();
            const bool sliceOver = now - since >= kSliceTicks;
            if ((state & kLocked) == 0) {
                if ((state & kKept) != 0 || sliceOver || (wasFree && takings == lastTakings)) {
                    const bool handOn = state >= kOneSleeper;
                    const LONG taken = (state & ~kKept) | kLocked;
                    const LONG next = handOn ? taken - kOneSleeper : taken & ~kSuccessor;
                    if (state_.compare_exchange_strong(state, next, std::memory_order_acquire,
                                                       std::memory_order_relaxed)) {
                        CountTaking();
                        if (handOn) {
                            GiveWakePermit();
                        }
                        return;
                    }
                    continue;
                }
            } else if (sliceOver && (state & kKept) == 0) {
                state_.compare_exchange_strong(state, state | kKept, std::memory_order_relaxed);
                continue;
            } else if (now - watchedSince >= kParkAfterTicks && Park(state, parkedOnce)) {
                parkedOnce = true;
                watchedSince = __rdtsc();
                continue;
            }
            wasFree = (state & kLocked) == 0;
            lastTakings = takings;
            // Once the slice is over, look often, to find the lock free at once. Between longer
            // looks the processor goes to any other thread that is ready to run (the holder,
            // perhaps).
            look = sliceOver ? kShortestLook : look < kLongestLook ? look * 2 : kLongestLook;
            if (sliceOver || look >= kLongestLook / 4) {
                SwitchToThread();
            }
            while (__rdtsc() - now < look) {
                YieldProcessor();
            }
        }
    }

    // The successor of a lock held long after its slice sleeps until the next release (true; false
    // when the lock was given back meanwhile). The first time, it gives up the lock it kept: the
    // holder may go on taking it rather than leave it idle while the successor wakes, and the
    // successor, awake again, keeps it anew. The second time it sleeps with the lock kept, so
    // that the release after it leaves the lock to the successor even while it wakes.
    bool Park(LONG state, bool keep) noexcept {
        LONG parked = (keep ? state : state & ~kKept) | kParked;
        if ((state & kLocked) == 0 ||
            !state_.compare_exchange_strong(state, parked, std::memory_order_relaxed)) {
            return false;
        }
        WaitOnAddress(&state_, &parked, sizeof parked, INFINITE);
        state = state_.load(std::memory_order_relaxed);
        while (!state_.compare_exchange_weak(state, state & ~kParked,
                                             std::memory_order_relaxed)) {
        }
        return true;
    }

    // A release with sleepers and no successor wakes one to be the successor.
    void WakeSuccessorIfNone(LONG state) noexcept {
        for (;;) {
            if (state < kOneSleeper || (state & (kLocked | kSuccessor)) != 0) {
                return;
            }
            if (state_.compare_exchange_weak(state, (state - kOneSleeper) | kSuccessor,
                                             std::memory_order_relaxed)) {
                GiveWakePermit();
                return;
            }
        }
    }

    void GiveWakePermit() noexcept {
        permits_.fetch_add(1, std::memory_order_release);
        WakeByAddressSingle(&permits_);
    }

    // Sleeps until a wake permit is there and takes it. Permits are counted, so a wake given
    // before its sleeper has gone to sleep is not lost.
    void TakeWakePermit() noexcept {
        for (;;) {
            LONG permits = permits_.load(std::memory_order_acquire);
            while (permits > 0) {
                if (permits_.compare_exchange_weak(permits, permits - 1,
                                                   std::memory_order_acquire)) {
                    return;
                }
            }
            WaitOnAddress(&permits_, &permits, sizeof permits, INFINITE);
        }
    }

    std::atomic<LONG> state_{0};
    std::atomic<ULONG> takings_{0};
    std::atomic<LONG> permits_{0};
    static_assert(sizeof(std::atomic<LONG>) == sizeof(LONG) &&
                  std::atomic<LONG>::is_always_lock_free);
};

// An exclusive lock that the thread holding it may take again (each Lock matched by an Unlock),
// where ATL puts a critical section. Only the holder writes the owner and the depth.
class CComRecursiveSlimLock {
public:
    constexpr CComRecursiveSlimLock() noexcept = default;
    CComRecursiveSlimLock(const CComRecursiveSlimLock&) = delete;
    CComRecursiveSlimLock& operator=(const CComRecursiveSlimLock&) = delete;

    void Lock() noexcept {
        const DWORD self = GetCurrentThreadId();
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return;
        }
        lock_.Lock();
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
    }
    void Unlock() noexcept {
        if (--depth_ == 0) {
            owner_.store(0, std::memory_order_relaxed);  // no thread has the id 0
            lock_.Unlock();
        }
    }

private:
    CComSlimLock lock_;
    std::atomic<DWORD> owner_{0};
    unsigned long depth_ = 0;
};

// Holds the lock of `lockable` from construction to destruction.
template <class Lockable>
class CComCritSecLock {
public:
    explicit CComCritSecLock(Lockable& lockable) noexcept : lockable_(lockable) {
        lockable_.Lock();
    }
    ~CComCritSecLock() { lockable_.Unlock(); }
    CComCritSecLock(const CComCritSecLock&) = delete;
    CComCritSecLock& operator=(const CComCritSecLock&) = delete;

private:
    Lockable& lockable_;
};

}  // namespace zelk::com
