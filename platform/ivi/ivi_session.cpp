// Session table of the IVI C session library. Each session is shared between the table and the
// calls that use it, so a dispose never frees a session under a thread that waits for its lock.
//
// The guards are Win32 slim locks and condition variables rather than std::mutex and
// std::condition_variable: with mingw-w64's posix threads those wait on kernel events and
// semaphores, which under Wine cost a server round trip per wait and per wake, and many threads
// calling on one session wait and wake on every call. An unlock wakes one waiter (any of them
// can take the lock); a dispose wakes them all.
#include "ivi/ivi_session.h"

#include <windows.h>

#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace {

// An SRW lock as a standard (shared) mutex, for std::lock_guard, std::unique_lock and
// std::shared_lock; Wait sleeps on a condition variable with the lock held exclusively.
class SlimMutex {
public:
    void lock() noexcept { AcquireSRWLockExclusive(&lock_); }
    void unlock() noexcept { ReleaseSRWLockExclusive(&lock_); }
    void lock_shared() noexcept { AcquireSRWLockShared(&lock_); }
    void unlock_shared() noexcept { ReleaseSRWLockShared(&lock_); }
    void Wait(CONDITION_VARIABLE& condition) noexcept {
        SleepConditionVariableSRW(&condition, &lock_, INFINITE, 0);
    }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

struct ErrorRecord {
    ViStatus code = VI_SUCCESS;
    std::string description;
};

struct Session {
    SlimMutex mutex;  // guards every field below; held only briefly, never while waiting
    CONDITION_VARIABLE lockReleased = CONDITION_VARIABLE_INIT;
    ViAddr data = nullptr;
    ErrorRecord error;
    DWORD owner = 0;  // id of the thread holding the session lock; 0 (no thread's id) when free
    unsigned long depth = 0;
    bool disposed = false;
};

using SessionPtr = std::shared_ptr<Session>;

class SessionTable {
public:
    ViStatus Add(ViSession& handle) {
        auto session = std::make_shared<Session>();
        std::lock_guard<SlimMutex> guard(mutex_);
        if (lastHandle_ >= ULONG_MAX) {
            return IVI_ERROR_OUT_OF_MEMORY;  // every handle has been issued once
        }
        const auto next = static_cast<ViSession>(lastHandle_ + 1);
        sessions_.emplace(next, std::move(session));
        lastHandle_ = next;
        handle = next;
        return VI_SUCCESS;
    }

    SessionPtr Find(ViSession handle) {
        std::shared_lock<SlimMutex> guard(mutex_);
        auto it = sessions_.find(handle);
        return it == sessions_.end() ? nullptr : it->second;
    }

    SessionPtr Remove(ViSession handle) {
        std::lock_guard<SlimMutex> guard(mutex_);
        auto it = sessions_.find(handle);
        if (it == sessions_.end()) {
            return nullptr;
        }
        SessionPtr session = std::move(it->second);
        sessions_.erase(it);
        return session;
    }

    // The error record of session 0, which exists without a session.
    template <class F>
    void WithNullSessionError(F&& f) {
        std::lock_guard<SlimMutex> guard(mutex_);
        f(nullSessionError_);
    }

private:
    SlimMutex mutex_;
    std::unordered_map<ViSession, SessionPtr> sessions_;
    unsigned long long lastHandle_ = 0;
    ErrorRecord nullSessionError_;
};

SessionTable& Table() {
    static SessionTable table;
    return table;
}

// Runs f on the error record of the session under its guard; 0 is the session-less record.
template <class F>
ViStatus WithErrorRecord(ViSession handle, F&& f) {
    if (handle == VI_NULL) {
        Table().WithNullSessionError(f);
        return VI_SUCCESS;
    }
    SessionPtr session = Table().Find(handle);
    if (!session) {
        return IVI_ERROR_INVALID_SESSION_HANDLE;
    }
    std::lock_guard<SlimMutex> guard(session->mutex);
    if (session->disposed) {
        return IVI_ERROR_INVALID_SESSION_HANDLE;
    }
    f(session->error);
    return VI_SUCCESS;
}

// Runs f on a live session under its guard.
template <class F>
ViStatus WithSession(ViSession handle, F&& f) {
    SessionPtr session = handle == VI_NULL ? nullptr : Table().Find(handle);
    if (!session) {
        return IVI_ERROR_INVALID_SESSION_HANDLE;
    }
    std::unique_lock<SlimMutex> guard(session->mutex);
    if (session->disposed) {
        return IVI_ERROR_INVALID_SESSION_HANDLE;
    }
    return f(*session, guard);
}

// The IVI string rule: needed size when nothing or only a part fits, 0 when the whole text fits.
ViStatus CopyOut(const std::string& text, ViInt32 bufferSize, ViChar* buffer) {
    const std::size_t needed = text.size() + 1;
    const ViStatus neededStatus = needed > static_cast<std::size_t>(LONG_MAX)
                                      ? static_cast<ViStatus>(LONG_MAX)
                                      : static_cast<ViStatus>(needed);
    if (buffer == nullptr || bufferSize <= 0) {
        return neededStatus;
    }
    const std::size_t capacity = static_cast<std::size_t>(bufferSize);
    const std::size_t copied = needed <= capacity ? text.size() : capacity - 1;
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
    return needed <= capacity ? VI_SUCCESS : neededStatus;
}

// Exceptions (only allocation failures can occur) never leave the C functions.
template <class F>
ViStatus Guarded(F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        return IVI_ERROR_OUT_OF_MEMORY;
    }
}

}  // namespace

extern "C" {

ViStatus _VI_FUNC IviSession_New(ViSession* session) {
    if (session == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    return Guarded([&] {
        ViSession handle = VI_NULL;
        const ViStatus status = Table().Add(handle);
        if (status == VI_SUCCESS) {
            *session = handle;
        }
        return status;
    });
}

ViStatus _VI_FUNC IviSession_Dispose(ViSession session) {
    return Guarded([&] {
        SessionPtr removed = session == VI_NULL ? nullptr : Table().Remove(session);
        if (!removed) {
            return IVI_ERROR_INVALID_SESSION_HANDLE;
        }
        {
            std::lock_guard<SlimMutex> guard(removed->mutex);
            removed->disposed = true;
        }
        WakeAllConditionVariable(&removed->lockReleased);
        return VI_SUCCESS;
    });
}

ViStatus _VI_FUNC IviSession_SetDataPtr(ViSession session, ViAddr dataPtr) {
    return Guarded([&] {
        return WithSession(session, [&](Session& s, auto&) {
            s.data = dataPtr;
            return VI_SUCCESS;
        });
    });
}

ViStatus _VI_FUNC IviSession_GetDataPtr(ViSession session, ViAddr* dataPtr) {
    if (dataPtr == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    return Guarded([&] {
        return WithSession(session, [&](Session& s, auto&) {
            *dataPtr = s.data;
            return VI_SUCCESS;
        });
    });
}

ViStatus _VI_FUNC IviSession_Lock(ViSession session, ViBoolean* callerHasLock) {
    return Guarded([&] {
        return WithSession(session, [&](Session& s, std::unique_lock<SlimMutex>&) {
            if (callerHasLock != nullptr && *callerHasLock == VI_TRUE) {
                return VI_SUCCESS;
            }
            const DWORD self = GetCurrentThreadId();
            while (!s.disposed && s.owner != 0 && s.owner != self) {
                s.mutex.Wait(s.lockReleased);
            }
            if (s.disposed) {
                return IVI_ERROR_INVALID_SESSION_HANDLE;
            }
            s.owner = self;
            ++s.depth;
            if (callerHasLock != nullptr) {
                *callerHasLock = VI_TRUE;
            }
            return VI_SUCCESS;
        });
    });
}

ViStatus _VI_FUNC IviSession_Unlock(ViSession session, ViBoolean* callerHasLock) {
    return Guarded([&] {
        return WithSession(session, [&](Session& s, std::unique_lock<SlimMutex>& guard) {
            if (callerHasLock != nullptr && *callerHasLock == VI_FALSE) {
                return VI_SUCCESS;
            }
            if (s.owner != GetCurrentThreadId()) {
                return VI_SUCCESS;  // not this thread's lock: nothing to release
            }
            if (--s.depth == 0) {
                s.owner = 0;
                guard.unlock();
                WakeConditionVariable(&s.lockReleased);
            }
            if (callerHasLock != nullptr) {
                *callerHasLock = VI_FALSE;
            }
            return VI_SUCCESS;
        });
    });
}

ViStatus _VI_FUNC IviSession_SetError(ViSession session, ViStatus errorCode,
                                      ViConstString description) {
    return Guarded([&] {
        ErrorRecord record{errorCode, description != nullptr ? description : ""};
        return WithErrorRecord(session, [&](ErrorRecord& r) { r = std::move(record); });
    });
}

ViStatus _VI_FUNC IviSession_GetError(ViSession session, ViInt32 bufferSize, ViStatus* errorCode,
                                      ViChar description[]) {
    return Guarded([&] {
        ErrorRecord copy;
        const ViStatus status = WithErrorRecord(session, [&](ErrorRecord& r) { copy = r; });
        if (status != VI_SUCCESS) {
            return status;
        }
        if (errorCode != nullptr) {
            *errorCode = copy.code;
        }
        return CopyOut(copy.description, bufferSize, description);
    });
}

ViStatus _VI_FUNC IviSession_ClearError(ViSession session) {
    return Guarded(
        [&] { return WithErrorRecord(session, [](ErrorRecord& r) { r = ErrorRecord(); }); });
}

}  // extern "C"
