// Session table of the IVI C session library. Each session is shared between the table and the
// calls that use it, so a dispose never frees a session under a thread that waits for its lock.
//
// Locks: the table has a slim lock (com/critical_section.h), held only briefly, under which the
// calls made on every IVI-C call (lock, data word, unlock) do their work; a session's error record
// has a slim lock of its own. The session lock is the session's owner word itself: taken by
// writing the thread's id into a free word, waited for (outside the table's lock) with
// WaitOnAddress after a short spin, given back by clearing it and waking one waiter when some
// wait; a dispose takes the session out of the table, marks the word and wakes them all. Many
// threads calling on one session take it on every call: std::mutex and std::condition_variable
// (kernel events and semaphores with mingw-w64's posix threads, a server round trip per wait
// and per wake under Wine, and every unlock woke every waiter), and then an SRW lock with a
// condition variable (the address-wait table's spin locks under Wine), cost far more than the
// calls.
#include "ivi/ivi_session.h"

#include <windows.h>

#include <synchapi.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>

#include "com/critical_section.h"

namespace {

using Guard = zelk::com::CComCritSecLock<zelk::com::CComSlimLock>;

struct ErrorRecord {
    ViStatus code = VI_SUCCESS;
    std::string description;
};

// The owner word of a disposed session: no thread has this id (thread ids are multiples of 4).
constexpr DWORD kDisposedOwner = 0xFFFFFFFF;

struct Session {
    ViAddr data = nullptr;          // guarded by the table's lock
    zelk::com::CComSlimLock mutex;  // guards error and disposed; held only briefly
    ErrorRecord error;
    bool disposed = false;
    // The session lock: the id of the thread that holds it (0 when free), its depth (read and
    // written by that thread only) and the number of threads waiting for it.
    std::atomic<DWORD> owner{0};
    unsigned long depth = 0;
    std::atomic<long> waiting{0};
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

    SessionPtr Remove(ViSession handle) {
        const Guard guard(mutex_);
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
        const Guard guard(mutex_);
        f(nullSessionError_);
    }

private:
    zelk::com::CComSlimLock mutex_;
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

// Waits for the session lock to change hands from `seen` (an owner, never 0): a short spin, then
// sleeps on the owner word until it differs. Returns the word as it was last seen.
DWORD AwaitOwnerChange(Session& s, DWORD seen) {
    constexpr int kSpins = 100;
    DWORD owner = s.owner.load(std::memory_order_relaxed);
    for (int i = 0; i < kSpins && owner == seen; ++i) {
        YieldProcessor();
        owner = s.owner.load(std::memory_order_relaxed);
    }
    if (owner != seen) {
        return owner;
    }
    s.waiting.fetch_add(1);
    // Returns at once when the word no longer holds `seen`: a release between the load above
    // and this wait is not missed.
    WaitOnAddress(&s.owner, &seen, sizeof seen, INFINITE);
    s.waiting.fetch_sub(1);
    return s.owner.load();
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
            const Guard guard(removed->mutex);
            removed->disposed = true;
        }
        removed->owner.store(kDisposedOwner);
        WakeByAddressAll(&removed->owner);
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
                DWORD owner = s.owner.load(std::memory_order_relaxed);
                if (owner == self) {
                    ++s.depth;
                } else if (owner == 0 && s.owner.compare_exchange_strong(
                                             owner, self, std::memory_order_acquire)) {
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
            Session& s = *contended;
            for (DWORD owner = s.owner.load();;) {
                if (owner == kDisposedOwner) {
                    return IVI_ERROR_INVALID_SESSION_HANDLE;
                }
                if (owner == 0 &&
                    s.owner.compare_exchange_strong(owner, self, std::memory_order_acquire)) {
                    break;
                }
                if (owner != 0) {
                    owner = AwaitOwnerChange(s, owner);
                }
            }
            s.depth = 1;
        }
        if (callerHasLock != nullptr) {
            *callerHasLock = VI_TRUE;
        }
        return VI_SUCCESS;
    });
}

ViStatus _VI_FUNC IviSession_Unlock(ViSession session, ViBoolean* callerHasLock) {
    return Guarded([&] {
        // A waiter is woken after the table's lock is given back (a wake is a system call).
        SessionPtr wake;
        const ViStatus status =
            Table().WithLive(session, [&](Session& s, const SessionPtr& shared) {
                if ((callerHasLock != nullptr && *callerHasLock == VI_FALSE) ||
                    s.owner.load(std::memory_order_relaxed) != GetCurrentThreadId()) {
                    return VI_SUCCESS;  // nothing to release (not this thread's lock)
                }
                // A session in the table is not disposed: its word holds this thread's id.
                if (--s.depth == 0) {
                    s.owner.store(0);
                    if (s.waiting.load() > 0) {
                        wake = shared;
                    }
                }
                if (callerHasLock != nullptr) {
                    *callerHasLock = VI_FALSE;
                }
                return VI_SUCCESS;
            });
        if (wake != nullptr) {
            WakeByAddressSingle(&wake->owner);
        }
        return status;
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
