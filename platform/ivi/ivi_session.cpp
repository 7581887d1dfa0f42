// Session table of the IVI C session library. Each session is shared between the table and the
// calls that use it, so a dispose never frees a session under a thread that waits for its lock.
//
// Locks: the table has a slim lock (com/critical_section.h), held only briefly, under which the
// calls made on every IVI-C call (lock, data word, unlock) do their work; a session's error record
// has a slim lock of its own. The session lock is a slim lock too, with the holder's id and depth
// beside it for re-entry: taken at once under the table's lock when it is free, otherwise waited
// for outside the table's lock. A dispose takes the session out of the table and gives back a
// lock that is held, since its holder can no longer find the session to give it back; the threads
// that were waiting then find the session gone. Many threads calling on one session take it on
// every call: std::mutex and std::condition_variable (kernel events and semaphores with mingw-w64's
// posix threads, a server round trip per wait and per wake under Wine, and every unlock woke every
// waiter), and then an SRW lock with a condition variable (the address-wait table's spin locks
// under Wine), cost far more than the calls.
#include "ivi/ivi_session.h"

#include <windows.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>

#include "sync/slim_lock.h"

namespace {

using Guard = zelk::sync::ScopedLock<zelk::sync::SlimLock>;

struct ErrorRecord {
    ViStatus code = VI_SUCCESS;
    std::string description;
};

struct Session {
    ViAddr data = nullptr;       // guarded by the table's lock
    zelk::sync::SlimLock mutex;  // guards error and disposed; held only briefly
    ErrorRecord error;
    bool disposed = false;
    // The session lock; the id of the thread that holds it (0 when free) and whether the session
    // has left the table, both guarded by the table's lock; the depth, the holder's alone.
    zelk::sync::SlimLock lock;
    DWORD owner = 0;
    bool removed = false;
    unsigned long depth = 0;
};

using SessionPtr = std::shared_ptr<Session>;

class SessionTable {
public:
    ViStatus Add(ViSession& handle) {
        auto session = std::make_shared<Session>();
        const Guard guard(mutex_);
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
        const Guard guard(mutex_);
        auto it = sessions_.find(handle);
        return it == sessions_.end() ? nullptr : it->second;
    }

    // Runs f(session, sessionPtr) under the table's lock on a live session (one in the table);
    // INVALID_SESSION_HANDLE for 0 and unknown handles. What every call does to a session is done
    // here: a lookup without a copy of the shared pointer unless f makes one.
    template <class F>
    ViStatus WithLive(ViSession handle, F&& f) {
        const Guard guard(mutex_);
        auto it = handle == VI_NULL ? sessions_.end() : sessions_.find(handle);
        if (it == sessions_.end()) {
            return IVI_ERROR_INVALID_SESSION_HANDLE;
        }
        return f(*it->second, it->second);
    }

    // Takes the session out of the table; `held` tells whether a thread held its lock then.
    SessionPtr Remove(ViSession handle, bool& held) {
        const Guard guard(mutex_);
        auto it = sessions_.find(handle);
        if (it == sessions_.end()) {
            return nullptr;
        }
        SessionPtr session = std::move(it->second);
        sessions_.erase(it);
        session->removed = true;
        held = session->owner != 0;
        session->owner = 0;
        return session;
    }

    // Records the thread that has just taken the lock of `session` after a wait; false, with the
    // lock left to the caller to give back, when the session has left the table meanwhile.
    bool ClaimWaitedLock(Session& session, DWORD self) {
        const Guard guard(mutex_);
        if (session.removed) {
            return false;
        }
        session.owner = self;
        session.depth = 1;
        return true;
    }

    // The error record of session 0, which exists without a session.
    template <class F>
    void WithNullSessionError(F&& f) {
        const Guard guard(mutex_);
        f(nullSessionError_);
    }

private:
    zelk::sync::SlimLock mutex_;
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
    const Guard guard(session->mutex);
    if (session->disposed) {
        return IVI_ERROR_INVALID_SESSION_HANDLE;
    }
    f(session->error);
    return VI_SUCCESS;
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
        bool held = false;
        SessionPtr removed = session == VI_NULL ? nullptr : Table().Remove(session, held);
        if (!removed) {
            return IVI_ERROR_INVALID_SESSION_HANDLE;
        }
        {
            const Guard guard(removed->mutex);
            removed->disposed = true;
        }
        if (held) {
            removed->lock.Unlock();  // on behalf of its holder: waiters find the session gone
        }
        return VI_SUCCESS;
    });
}

ViStatus _VI_FUNC IviSession_SetDataPtr(ViSession session, ViAddr dataPtr) {
    return Guarded([&] {
        return Table().WithLive(session, [&](Session& s, const SessionPtr&) {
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
        return Table().WithLive(session, [&](Session& s, const SessionPtr&) {
            *dataPtr = s.data;
            return VI_SUCCESS;
        });
    });
}

ViStatus _VI_FUNC IviSession_Lock(ViSession session, ViBoolean* callerHasLock) {
    return Guarded([&] {
        const DWORD self = GetCurrentThreadId();
        // Taken at once (free, or this thread's) under the table's lock; otherwise the session is
        // kept for the wait, which runs without it.
        SessionPtr contended;
        const ViStatus status =
            Table().WithLive(session, [&](Session& s, const SessionPtr& shared) {
                if (callerHasLock != nullptr && *callerHasLock == VI_TRUE) {
                    return VI_SUCCESS;
                }
                if (s.owner == self) {
                    ++s.depth;
                } else if (s.lock.TryLock()) {
                    s.owner = self;
                    s.depth = 1;
                } else {
                    contended = shared;
                }
                return VI_SUCCESS;
            });
        if (status != VI_SUCCESS || (callerHasLock != nullptr && *callerHasLock == VI_TRUE)) {
            return status;
        }
        if (contended != nullptr) {
            contended->lock.Lock();
            if (!Table().ClaimWaitedLock(*contended, self)) {
                contended->lock.Unlock();  // disposed while this thread waited
                return IVI_ERROR_INVALID_SESSION_HANDLE;
            }
        }
        if (callerHasLock != nullptr) {
            *callerHasLock = VI_TRUE;
        }
        return VI_SUCCESS;
    });
}

ViStatus _VI_FUNC IviSession_Unlock(ViSession session, ViBoolean* callerHasLock) {
    return Guarded([&] {
        return Table().WithLive(session, [&](Session& s, const SessionPtr&) {
            if ((callerHasLock != nullptr && *callerHasLock == VI_FALSE) ||
                s.owner != GetCurrentThreadId()) {
                return VI_SUCCESS;  // nothing to release (not this thread's lock)
            }
            if (--s.depth == 0) {
                // Given back under the table's lock, where a dispose cannot free the session;
                // the slim lock wakes a sleeper only now and then.
                s.owner = 0;
                s.lock.Unlock();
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
