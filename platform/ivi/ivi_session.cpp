// Session table of the IVI C session library. Each session is shared between the table and the
// calls that use it, so a dispose never frees a session under a thread that waits for its lock.
#include "ivi/ivi_session.h"

#include <climits>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>

namespace {

struct ErrorRecord {
    ViStatus code = VI_SUCCESS;
    std::string description;
};

struct Session {
    std::mutex mutex;  // guards every field below; held only briefly, never while waiting
    std::condition_variable lockReleased;
    ViAddr data = nullptr;
    ErrorRecord error;
    std::thread::id owner;  // thread holding the session lock; default id when free
    unsigned long depth = 0;
    bool disposed = false;
};

using SessionPtr = std::shared_ptr<Session>;

class SessionTable {
public:
    ViStatus Add(ViSession& handle) {
        auto session = std::make_shared<Session>();
        std::lock_guard<std::mutex> guard(mutex_);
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
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = sessions_.find(handle);
        return it == sessions_.end() ? nullptr : it->second;
    }

    SessionPtr Remove(ViSession handle) {
        std::lock_guard<std::mutex> guard(mutex_);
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
        std::lock_guard<std::mutex> guard(mutex_);
        f(nullSessionError_);
    }

private:
    std::mutex mutex_;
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
    std::lock_guard<std::mutex> guard(session->mutex);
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
    std::unique_lock<std::mutex> guard(session->mutex);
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
            std::lock_guard<std::mutex> guard(removed->mutex);
            removed->disposed = true;
        }
        removed->lockReleased.notify_all();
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
        return WithSession(session, [&](Session& s, std::unique_lock<std::mutex>& guard) {
            if (callerHasLock != nullptr && *callerHasLock == VI_TRUE) {
                return VI_SUCCESS;
            }
            const std::thread::id self = std::this_thread::get_id();
            s.lockReleased.wait(guard, [&] {
                return s.disposed || s.owner == std::thread::id() || s.owner == self;
            });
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
        return WithSession(session, [&](Session& s, std::unique_lock<std::mutex>& guard) {
            if (callerHasLock != nullptr && *callerHasLock == VI_FALSE) {
                return VI_SUCCESS;
            }
            if (s.owner != std::this_thread::get_id()) {
                return VI_SUCCESS;  // not this thread's lock: nothing to release
            }
            if (--s.depth == 0) {
                s.owner = std::thread::id();
                guard.unlock();
                s.lockReleased.notify_all();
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
