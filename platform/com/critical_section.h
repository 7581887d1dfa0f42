// The locks of the COM layer and of the objects on the call path: an exclusive slim lock on a
// 32-bit word (with a second one that counts wakes), a recursive lock over it (neither needs an
// initialisation call, so a static object holding one runs no code when its binary loads), and a
// scoped lock over any object with Lock() and Unlock().
//
// Why not the Win32 locks: many threads calling on one driver pass these locks several times per
// call. A critical section under Wine hands itself to a sleeping waiter, so every contended call
// waited for a thread switch (a lock convoy); an SRW lock under Wine enters the process's table
// of address waits, behind a hashed spin lock, at every release, contended or not, and those spin
// locks were where sixteen threads spent their time.
//
// What a contended lock costs is mostly thread switches and the protected data moving between
// processors. Taking and giving back a free lock is one atomic operation each. A thread that finds
// the lock held spins briefly, then sleeps. A release wakes one sleeper only when no woken or
// spinning thread is already on its way to the lock, and the lock is not handed over: a thread
// that finds it free takes it, ahead of the threads that wait. So under heavy use a sleeper is
// woken now and then rather than at nearly every release (once a thread had slept, the lock
// before this one woke a sleeper at every release, and sixteen threads on one session spent their
// time in thread switches and in the address-wait table's spin locks).
#pragma once

#include <windows.h>

#include <synchapi.h>

#include <atomic>

namespace zelk::com {

// An exclusive, non-recursive lock; constant-initialised, nothing to free. Not fair: a thread may
// take the lock again and again while a woken sleeper is on its way. It has a cache line of its
// own: beside other data that threads write (a COM object's reference count, say), every such
// write would take the line from under the threads that wait on the lock, and the other way round.
class alignas(64) CComSlimLock {
public:
    constexpr CComSlimLock() noexcept = default;
    CComSlimLock(const CComSlimLock&) = delete;
    CComSlimLock& operator=(const CComSlimLock&) = delete;

    void Lock() noexcept {
        LONG expected = 0;
        if (!state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
            LockContended(expected);
        }
    }
    // True when the lock was free and is now this thread's.
    bool TryLock() noexcept {
        LONG state = state_.load(std::memory_order_relaxed);
        while ((state & kLocked) == 0) {
            if (state_.compare_exchange_weak(state, state | kLocked, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
                return true;
            }
        }
        return false;
    }
    void Unlock() noexcept {
        const LONG state = state_.fetch_sub(kLocked, std::memory_order_release) - kLocked;
        if (state != 0) {
            WakeOneIfNeeded(state);
        }
    }

private:
    // The state word: kLocked, kWoken (a woken or spinning thread is on its way, so a release
    // need wake nobody) and, above them, the number of sleepers.
    static constexpr LONG kLocked = 1;
    static constexpr LONG kWoken = 2;
    static constexpr LONG kOneSleeper = 4;
    // A few microseconds at most: longer than most holds on the call path, far shorter than a
    // sleep and its wake.
    static constexpr int kSpins = 100;

    void LockContended(LONG state) noexcept {
        bool woken = false;  // this thread set kWoken, or was woken with it set
        int spins = 0;
        for (;;) {
            if ((state & kLocked) != 0 && spins < kSpins) {
                // While it spins, a release need wake nobody.
                if (!woken && (state & kWoken) == 0 && state >= kOneSleeper &&
                    state_.compare_exchange_weak(state, state | kWoken,
                                                 std::memory_order_relaxed)) {
                    woken = true;
                }
                YieldProcessor();
                ++spins;
                state = state_.load(std::memory_order_relaxed);
                continue;
            }
            // Take the lock if it is free, else count this thread among the sleepers; either way
            // kWoken is this thread's to clear.
            LONG next = state | kLocked;
            if ((state & kLocked) != 0) {
                next += kOneSleeper;
            }
            if (woken) {
                next &= ~kWoken;
            }
            if (!state_.compare_exchange_weak(state, next, std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
                continue;
            }
            if ((state & kLocked) == 0) {
                return;
            }
            TakeWakePermit();
            woken = true;
            spins = 0;
            state = state_.load(std::memory_order_relaxed);
        }
    }

    // Wakes one sleeper when some sleep, the lock is free and nobody is on the way to it. The
    // woken thread is taken off the count here and kWoken set for it.
    void WakeOneIfNeeded(LONG state) noexcept {
        for (;;) {
            if (state < kOneSleeper || (state & (kLocked | kWoken)) != 0) {
                return;
            }
            if (state_.compare_exchange_weak(state, (state - kOneSleeper) | kWoken,
                                             std::memory_order_relaxed)) {
                permits_.fetch_add(1, std::memory_order_release);
                WakeByAddressSingle(&permits_);
                return;
            }
        }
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
