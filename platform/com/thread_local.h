// CThreadLocal<T>: one thread-local-storage slot holding a separately allocated T per thread,
// value-initialised on the thread's first GetValue. The destructor frees the calling thread's
// value and the slot; values of other threads are not reachable then and are not freed.
// CThreadLocalPointer<T>: one slot holding a plain, not owned T* per thread (null until set);
// it allocates nothing, for per-thread chains of objects that live on the threads' stacks.
#pragma once

#include <windows.h>

#include <new>

namespace zelk::com {

template <class T>
class CThreadLocal {
public:
    CThreadLocal() noexcept : slot_(TlsAlloc()) {}
    virtual ~CThreadLocal() {
        if (IsValid()) {
            delete static_cast<T*>(TlsGetValue(slot_));
            TlsFree(slot_);
        }
    }
    CThreadLocal(const CThreadLocal&) = delete;
    CThreadLocal& operator=(const CThreadLocal&) = delete;

    // False when no slot could be allocated.
    bool IsValid() const noexcept { return slot_ != TLS_OUT_OF_INDEXES; }

    // The calling thread's value, created on its first call; null when the slot or the value
    // could not be allocated.
    T* GetValue() noexcept {
        if (!IsValid()) {
            return nullptr;
        }
        auto* value = static_cast<T*>(TlsGetValue(slot_));
        if (value == nullptr) {
            value = new (std::nothrow) T();
            if (value != nullptr && !TlsSetValue(slot_, value)) {
                delete value;
                value = nullptr;
            }
        }
        return value;
    }

private:
    DWORD slot_;
};

template <class T>
class CThreadLocalPointer {
public:
    CThreadLocalPointer() noexcept : slot_(TlsAlloc()) {}
    ~CThreadLocalPointer() {
        if (IsValid()) {
            TlsFree(slot_);
        }
    }
    CThreadLocalPointer(const CThreadLocalPointer&) = delete;
    CThreadLocalPointer& operator=(const CThreadLocalPointer&) = delete;

    bool IsValid() const noexcept { return slot_ != TLS_OUT_OF_INDEXES; }
    // The calling thread's pointer; null when none was set or there is no slot.
    T* Get() const noexcept { return IsValid() ? static_cast<T*>(TlsGetValue(slot_)) : nullptr; }
    // False when there is no slot or the value cannot be stored.
    bool Set(T* value) const noexcept { return IsValid() && TlsSetValue(slot_, value); }

private:
    DWORD slot_;
};

}  // namespace zelk::com
