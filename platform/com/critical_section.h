// A Win32 critical section (recursive for the thread that holds it), a slim lock that needs no
// initialisation call (so a static object holding one runs no code when its binary loads), and a
// scoped lock over any object with Lock() and Unlock().
#pragma once

#include <windows.h>

namespace zelk::com {

class CComAutoCriticalSection {
public:
    CComAutoCriticalSection() noexcept { InitializeCriticalSection(&section_); }
    ~CComAutoCriticalSection() { DeleteCriticalSection(&section_); }
    CComAutoCriticalSection(const CComAutoCriticalSection&) = delete;
    CComAutoCriticalSection& operator=(const CComAutoCriticalSection&) = delete;

    void Lock() noexcept { EnterCriticalSection(&section_); }
    void Unlock() noexcept { LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_;
};

// An exclusive, non-recursive lock over an SRW lock: constant-initialised, nothing to free.
class CComSlimLock {
public:
    constexpr CComSlimLock() noexcept = default;
    CComSlimLock(const CComSlimLock&) = delete;
    CComSlimLock& operator=(const CComSlimLock&) = delete;

    void Lock() noexcept { AcquireSRWLockExclusive(&lock_); }
    void Unlock() noexcept { ReleaseSRWLockExclusive(&lock_); }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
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
