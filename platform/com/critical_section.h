// The locks of the COM layer and of the objects on the call path: an exclusive slim lock on one
// 32-bit word, a recursive lock over it (neither needs an initialisation call, so a static object
// holding one runs no code when its binary loads), and a scoped lock over any object with Lock()
// and Unlock().
//
// Why not the Win32 locks: many threads calling on one driver pass these locks several times per
// call. A critical section under Wine hands itself to a sleeping waiter, so every contended call
// waited for a thread switch (a lock convoy); an SRW lock under Wine enters the process's table
// of address waits, behind a hashed spin lock, at every release, contended or not, and those spin
// locks were where sixteen threads spent their time. Here taking and giving back a free lock is
// one atomic operation each, a thread that finds the lock held spins briefly before it sleeps
// (WaitOnAddress), and a release wakes one sleeper only when one may be asleep.
#pragma once

#include <windows.h>

#include <synchapi.h>

#include <atomic>

namespace zelk::com {

// An exclusive, non-recursive lock; constant-initialised, nothing to free.
class CComSlimLock {
public:
    constexpr CComSlimLock() noexcept = default;
    CComSlimLock(const CComSlimLock&) = delete;
    CComSlimLock& operator=(const CComSlimLock&) = delete;

    void Lock() noexcept {
        LONG expected = kFree;
        if (!state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire)) {
            LockContended();
        }
    }
    void Unlock() noexcept {
        if (state_.exchange(kFree, std::memory_order_release) == kHeldWithSleepers) {
            WakeByAddressSingle(&state_);
        }
    }

private:
    static constexpr LONG kFree = 0;
    static constexpr LONG kHeld = 1;
    static constexpr LONG kHeldWithSleepers = 2;  // a thread may sleep on the word
    // A few microseconds at most: longer than most holds on the call path, far shorter than a
    // sleep and its wake.
    static constexpr int kSpins = 100;

    // The state once it is no longer simply held, or after the spins.
    LONG Spin() noexcept {
        LONG state = state_.load(std::memory_order_relaxed);
        for (int i = 0; i < kSpins && state == kHeld; ++i) {
            YieldProcessor();
            state = state_.load(std::memory_order_relaxed);
        }
        return state;
    }

    void LockContended() noexcept {
        LONG state = Spin();
        if (state == kFree &&
            state_.compare_exchange_strong(state, kHeld, std::memory_order_acquire)) {
            return;
        }
        for (;;) {
            // Taken while marked: the release after this hold wakes a sleeper, if any.
            if (state != kHeldWithSleepers &&
                state_.exchange(kHeldWithSleepers, std::memory_order_acquire) == kFree) {
                return;
            }
            LONG sleepers = kHeldWithSleepers;
            WaitOnAddress(&state_, &sleepers, sizeof sleepers, INFINITE);
            state = Spin();
        }
    }

    std::atomic<LONG> state_{kFree};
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
