// The locks of the objects on the call path (the COM objects and the class factory, the driver's
// session, the framework's node links and trace file, the IVI C session library's table and
// sessions): an exclusive slim lock in one
// cache line (a state word, a count of takings, the tickets of its waiters and their wake words),
// a recursive lock over it (neither needs an initialisation call, so a static object holding one
// runs no code when its binary loads), and a scoped lock over any object with Lock() and Unlock().
//
// Why not the Win32 locks: many threads calling on one driver pass these locks several times per
// call. A critical section under Wine hands itself to a sleeping waiter, so every contended call
// waited for a thread switch (a lock convoy); an SRW lock under Wine enters the process's table
// of address waits, behind a hashed spin lock, at every release, contended or not, and those spin
// locks were where sixteen threads spent their time.
//
// The design is that of the locks that let the running thread take the lock again and hand it to
// a waiter once that waiter has waited past a bound: WebKit's WTF::Lock (a fair hand-off about
// once a millisecond; https://webkit.org/blog/6161/locking-in-webkit/) and the starvation mode of
// Go's sync.Mutex (https://go.dev/src/sync/mutex.go). What a contended lock costs is mostly thread
// switches and the protected data moving between processors, and a call on a simulated session
// costs less than one such move; so a busy lock stays with the thread that has it, which takes it
// again call after call as one thread alone would, for a slice of time, and then passes to the
// thread that has waited longest.
//
// Taking and giving back a free lock is one atomic operation each. A thread that finds the lock
// held, or kept, draws a ticket; tickets are served in the order drawn. The thread whose ticket is
// served, the successor, stays awake and watches the lock; the others sleep, each on the wake word
// of its ticket, so a wake reaches the thread it is meant for and no other can take it. The
// successor takes the lock once it is free and either its slice has passed or nobody took it
// between two of its looks (the holder is not coming back at once). Until then, any thread that
// finds the lock free takes it (the holder taking it again). A lock still held when the slice has
// passed is kept for the successor: given back, it is the successor's alone. Taking it, the
// successor serves the next ticket and wakes its sleeper. A successor that has watched a held
// lock for four slices sleeps until the release. So under heavy use a thread is woken once per
// slice, and the lock and its data move once per slice, rather than at nearly every call.
//
// The bound. A successor has the lock at most one slice and one hold after it starts watching:
// during its slice others may take the lock; when the slice ends the lock is free (it takes it) or
// held, and then kept, so it is the successor's when that hold ends. Its turn starts as the ticket
// before it takes the lock. So no thread waits longer than (waiting threads) x (slice + longest
// hold), the waiting threads counted when it came and itself among them, plus the time the system
// takes to wake each of them: with sixteen threads on one session (fifteen waiting) and calls of
// at most 1 ms, 15 x (0.5 + 1) = 22.5 ms. SlimLockTest checks the order and the bound.
//
// The longest waits measured by slim_lock_benchmark (tests/platform/sync), under Wine, beside a
// Win32 critical section under the same load (holds of 0, 1 to 5 us and, one in ten, 1 to 5 ms),
// three runs of 3 s each, in ms:
//
//   threads / processors   slim lock             critical section
//   16 / 8                 59.7, 65.0, 67.3      112.1, 128.6, 130.8
//   64 / 8                 166.1, 189.6, 201.8   345.2, 355.4, 459.7
//   16 / 2                 61.3, 62.0, 69.1      100.2, 101.5, 143.3
//   64 / 2                 182.1, 186.5, 212.7   427.3, 432.9, 563.2
//
// A waiter that stops running in its turn (terminated, or not run for long) does not keep the lock
// from the others: a turn whose successor has neither taken the free lock nor kept the held one at
// two looks kTurnCheckMs apart is passed to the next ticket by a sleeper, so the others wait about
// 100 ms longer. A thread that was only late waits anew when it runs, behind the others. Two
// limits are the system's, not the lock's: a thread terminated while it holds the lock leaves it
// held, as it would a critical section; and a thread terminated while it sleeps in WaitOnAddress
// leaves its wait record in the process's table of address waits (under Wine, on the dead
// thread's stack), so terminate waiting threads no more than with any other lock.
#pragma once

#include <windows.h>

#include <synchapi.h>

#include <x86intrin.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zelk::sync {

// An exclusive, non-recursive lock; constant-initialised, nothing to free. Fair between waiters,
// not within a slice (see the top of the file). It has a cache line of its own: beside other data
// that threads write (a COM object's reference count, say), every such write would take the line
// from under the threads that wait on the lock, and the other way round.
class alignas(64) SlimLock {
public:
    constexpr SlimLock() noexcept = default;
    SlimLock(const SlimLock&) = delete;
    SlimLock& operator=(const SlimLock&) = delete;

    // The slice, in time-stamp counter ticks: a quarter to half a millisecond at 2 to 4 GHz,
    // hundreds of calls on a simulated session.
    static constexpr std::uint64_t kSliceTicks = std::uint64_t{1} << 20;
    // How often a sleeper looks whether the successor still acts, in milliseconds.
    static constexpr DWORD kTurnCheckMs = 50;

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
        if ((state_.fetch_sub(kLocked, std::memory_order_release) & kParked) != 0) {
            WakeByAddressAll(&state_);  // the successor sleeps on the state word
        }
    }

private:
    // The state word:
    //   bit      while set                           set by               cleared by
    //   kLocked  a thread holds the lock             whoever takes it     Unlock
    //   kKept    once free, the lock is the          the successor,       the successor as it
    //            successor's alone (Lock, TryLock    slice over, lock     takes the lock; a
    //            and arriving threads see it taken)  held                 waiter that passes a
    //                                                                     stalled turn
    //   kParked  the successor sleeps on the state   the successor, lock  the successor, awake;
    //            word until the next release         held and kept        a waiter that passes
    //                                                                     a stalled turn
    // The other words: takings_, counted by each holder as it takes the lock; tickets_, the next
    // ticket, drawn by each thread that waits; serving_, the successor's ticket, moved on by one
    // by the successor as it takes the lock or by a waiter that passes a stalled turn; wakes_,
    // one for the tickets of each remainder modulo kWakeWords, changed as such a ticket is served.
    // Invariants:
    //   - Only a compare-exchange from clear sets kLocked: one holder at a time.
    //   - tickets_ - serving_ threads wait: the successor, whose ticket is serving_, and the
    //     sleepers behind it, each until serving_ reaches its ticket.
    //   - serving_ moves only from t to t + 1, after the lock was taken by the successor of t or
    //     its turn passed over; whoever moves it wakes the sleepers on the wake word of t + 1 once
    //     that ticket has been drawn.
    //   - A free lock with kKept is taken only by a successor, which clears kKept as it takes it.
    //   - kParked is set only with kLocked and kKept, so the release that finds it wakes a
    //     successor whose lock nobody can take meanwhile.
    static constexpr LONG kLocked = 1;
    static constexpr LONG kKept = 2;
    static constexpr LONG kParked = 4;
    // As many as fill the cache line: sleepers whose tickets share a word are woken together,
    // and those whose turn it is not sleep again.
    static constexpr std::size_t kWakeWords = 48;
    // Between two looks at the lock the successor waits kShortestLook ticks (about a tenth of a
    // microsecond), twice as long each time up to kLongestLook (a few microseconds). Once its
    // slice has passed it looks at every turn of the processor, to take the lock as soon as it is
    // given back, for kParkAfterTicks at most before it sleeps until the release.
    static constexpr std::uint64_t kShortestLook = 256;
    static constexpr std::uint64_t kLongestLook = 8192;
    static constexpr std::uint64_t kParkAfterTicks = 4 * kSliceTicks;

    // Every taking changes the count, so the successor can tell a lock that stayed free from one
    // taken and given back between two looks. Only the holder writes it.
    void CountTaking() noexcept {
        takings_.store(takings_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

    static bool Before(ULONG a, ULONG b) noexcept { return static_cast<LONG>(a - b) < 0; }

    // What a sleeper saw of the turn in progress at its last look.
    struct TurnLook {
        bool valid = false;
        ULONG serving = 0;
        bool idle = false;  // the lock free, or held and not kept
    };

    // Takes the lock if it is free and not kept; otherwise waits for its turn. A thread whose
    // turn was passed over (it did not run for long) draws a new ticket. The thread's last error
    // is kept (the waits' time-outs set it).
    void LockContended(LONG state) noexcept {
        const DWORD lastError = GetLastError();
        for (;;) {
            while ((state & (kLocked | kKept)) == 0) {
                if (state_.compare_exchange_weak(state, state | kLocked, std::memory_order_acquire,
                                                 std::memory_order_relaxed)) {
                    CountTaking();
                    return;
                }
            }
            const ULONG ticket = tickets_.fetch_add(1, std::memory_order_seq_cst);
            if (WaitForTurn(ticket) && WatchAsSuccessor(ticket)) {
                SetLastError(lastError);
                return;
            }
            state = state_.load(std::memory_order_relaxed);
        }
    }

    // Sleeps until the turn of `ticket` has come (true), or has been passed over (false).
    bool WaitForTurn(ULONG ticket) noexcept {
        std::atomic<UCHAR>& word = wakes_[ticket % kWakeWords];
        TurnLook previous;
        for (;;) {
            UCHAR seen = word.load(std::memory_order_seq_cst);
            const ULONG serving = serving_.load(std::memory_order_seq_cst);
            if (serving == ticket) {
                return true;
            }
            if (Before(ticket, serving)) {
                return false;
            }
            if (!WaitOnAddress(&word, &seen, sizeof seen, kTurnCheckMs) &&
                GetLastError() == ERROR_TIMEOUT) {
                PassTurnIfStalled(previous);
            }
        }
    }

    // A running successor acts within its slice: it takes the free lock, or keeps the held one,
    // and waits for nothing else. A turn that two looks kTurnCheckMs apart both found idle (the
    // lock free, or held and not kept) is passed to the next ticket: its thread was terminated,
    // or has not run for that long.
    void PassTurnIfStalled(TurnLook& previous) noexcept {
        const LONG state = state_.load(std::memory_order_seq_cst);
        TurnLook look;
        look.valid = true;
        look.serving = serving_.load(std::memory_order_seq_cst);
        look.idle = (state & kLocked) == 0 || (state & kKept) == 0;
        if (previous.valid && previous.idle && look.idle && previous.serving == look.serving) {
            ULONG serving = look.serving;
            if (serving_.compare_exchange_strong(serving, serving + 1, std::memory_order_seq_cst)) {
                state_.fetch_and(~(kKept | kParked), std::memory_order_relaxed);
                WakeTurn(serving + 1);
            }
            look.valid = false;
        }
        previous = look;
    }

    // The successor has taken the lock: the turn goes to the next ticket.
    void PassTurn(ULONG ticket) noexcept {
        ULONG serving = ticket;
        if (serving_.compare_exchange_strong(serving, ticket + 1, std::memory_order_seq_cst) &&
            tickets_.load(std::memory_order_seq_cst) != ticket + 1) {
            WakeTurn(ticket + 1);
        }
    }

    void WakeTurn(ULONG ticket) noexcept {
        std::atomic<UCHAR>& word = wakes_[ticket % kWakeWords];
        word.fetch_add(1, std::memory_order_seq_cst);
        WakeByAddressAll(&word);
    }

    // The successor takes the lock once it is free and either its slice has passed or nobody took
    // it between two looks (its holder is not coming back at once). A lock still held when the
    // slice has passed is kept for the successor: the next release gives it to the successor
    // alone. True once it has the lock; false when its turn was passed over meanwhile.
    bool WatchAsSuccessor(ULONG ticket) noexcept {
        const std::uint64_t since = __rdtsc();
        std::uint64_t look = kShortestLook;
        ULONG lastTakings = takings_.load(std::memory_order_relaxed);
        bool wasFree = false;
        for (;;) {
            LONG state = state_.load(std::memory_order_relaxed);
            const ULONG takings = takings_.load(std::memory_order_relaxed);
            if (serving_.load(std::memory_order_relaxed) != ticket) {
                return false;
            }
            const std::uint64_t now = __rdtsc();
            const bool sliceOver = now - since >= kSliceTicks;
            if ((state & kLocked) == 0) {
                if ((state & kKept) != 0 || sliceOver || (wasFree && takings == lastTakings)) {
                    if (state_.compare_exchange_strong(state, (state & ~kKept) | kLocked,
                                                       std::memory_order_acquire,
                                                       std::memory_order_relaxed)) {
                        CountTaking();
                        PassTurn(ticket);
                        return true;
                    }
                    continue;
                }
            } else if (sliceOver && (state & kKept) == 0) {
                state_.compare_exchange_strong(state, state | kKept, std::memory_order_relaxed);
                continue;
            } else if (now - since >= kParkAfterTicks) {
                Park(state);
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

    // The successor of a lock held long after its slice (kept for it) sleeps until the release,
    // or kTurnCheckMs, after which it looks whether its turn has been passed over.
    void Park(LONG state) noexcept {
        LONG parked = state | kParked;
        if (!state_.compare_exchange_strong(state, parked, std::memory_order_relaxed)) {
            return;
        }
        WaitOnAddress(&state_, &parked, sizeof parked, kTurnCheckMs);
        state_.fetch_and(~kParked, std::memory_order_relaxed);
    }

    std::atomic<LONG> state_{0};
    std::atomic<ULONG> takings_{0};
    std::atomic<ULONG> tickets_{0};
    std::atomic<ULONG> serving_{0};
    std::atomic<UCHAR> wakes_[kWakeWords]{};
    static_assert(sizeof(std::atomic<LONG>) == sizeof(LONG) &&
                  std::atomic<LONG>::is_always_lock_free && sizeof(std::atomic<UCHAR>) == 1 &&
                  std::atomic<UCHAR>::is_always_lock_free);
};
static_assert(sizeof(SlimLock) == 64, "one cache line per lock");

// An exclusive lock that the thread holding it may take again (each Lock matched by an Unlock),
// where ATL puts a critical section. Only the holder writes the owner and the depth.
class RecursiveSlimLock {
public:
    constexpr RecursiveSlimLock() noexcept = default;
    RecursiveSlimLock(const RecursiveSlimLock&) = delete;
    RecursiveSlimLock& operator=(const RecursiveSlimLock&) = delete;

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
    SlimLock lock_;
    std::atomic<DWORD> owner_{0};
    unsigned long depth_ = 0;
};

// Holds the lock of `lockable` from construction to destruction.
template <class Lockable>
class ScopedLock {
public:
    explicit ScopedLock(Lockable& lockable) noexcept : lockable_(lockable) { lockable_.Lock(); }
    ~ScopedLock() { lockable_.Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    Lockable& lockable_;
};

}  // namespace zelk::sync
