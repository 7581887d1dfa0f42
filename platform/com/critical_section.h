// A Win32 critical section (recursive for the thread that holds it) and a scoped lock over any
// object with Lock() and Unlock().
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
