// Apartments for the Windows programs that use one object from several of them: joining an
// apartment for a scope, waiting while a single-threaded apartment serves the calls that others
// make into it, and a watcher that tells a thread whose queue holds calls it does not serve.
#pragma once

#include <windows.h>

#include <objbase.h>

#include <atomic>
#include <cstdio>

namespace zelk::test {

enum class Apartment { None, Multithreaded, SingleThreaded };

inline const char* ApartmentName(Apartment apartment) {
    switch (apartment) {
        case Apartment::None:
            return "no COM";
        case Apartment::Multithreaded:
            return "multithreaded apartment";
        case Apartment::SingleThreaded:
            return "single-threaded apartment";
    }
    return "?";
}

// Joins the calling thread to the apartment for the scope (nothing for None).
class ApartmentScope {
public:
    explicit ApartmentScope(Apartment apartment) {
        if (apartment != Apartment::None) {
            hr_ = CoInitializeEx(nullptr, apartment == Apartment::SingleThreaded
                                              ? COINIT_APARTMENTTHREADED
                                              : COINIT_MULTITHREADED);
        }
    }
    ~ApartmentScope() {
        if (SUCCEEDED(hr_)) {
            CoUninitialize();
        }
    }
    ApartmentScope(const ApartmentScope&) = delete;
    ApartmentScope& operator=(const ApartmentScope&) = delete;

    bool Ok() const { return hr_ == S_OK || hr_ == S_FALSE; }

private:
    HRESULT hr_ = E_FAIL;  // None: nothing to undo
};

// Waits until `handle` is signalled, dispatching the thread's messages meanwhile: each time the
// thread wakes it dispatches every message in its queue, so no call of another apartment stays
// queued. (Under Wine, CoWaitForMultipleHandles can go back to sleep with such calls still queued
// and leave them there until another message arrives.)
inline void WaitDispatching(HANDLE handle) {
    while (MsgWaitForMultipleObjectsEx(1, &handle, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) ==
           WAIT_OBJECT_0 + 1) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

// Watches a count of finished calls on a thread of its own: once the count has grown and then
// stood still for 30 s, it posts a message that means nothing (WM_NULL) to the thread `owner`,
// writes a line and counts a stall. Calls that then go on were waiting, undispatched, in the
// owner's message queue. The owner's queue must exist before the first stall (any PeekMessage).
class StallNudger {
public:
    StallNudger(const std::atomic<long>& finished, DWORD owner)
        : finished_(finished), owner_(owner) {
        thread_ = CreateThread(nullptr, 0, &Watch, this, 0, nullptr);
    }
    ~StallNudger() {
        stop_ = true;
        if (thread_ != nullptr) {
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
        }
    }
    StallNudger(const StallNudger&) = delete;
    StallNudger& operator=(const StallNudger&) = delete;

    int Stalls() const { return stalls_.load(); }

private:
    static DWORD WINAPI Watch(void* argument) {
        auto& nudger = *static_cast<StallNudger*>(argument);
        constexpr int kQuietTenths = 300;
        long seen = -1;
        int quiet = 0;
        while (!nudger.stop_) {
            Sleep(100);
            const long now = nudger.finished_.load();
            quiet = now == seen && now > 0 ? quiet + 1 : 0;
            seen = now;
            if (quiet == kQuietTenths) {
                ++nudger.stalls_;
                std::printf("no call finished for 30 s after %ld: a message posted to thread %lu\n",
                            now, static_cast<unsigned long>(nudger.owner_));
                std::fflush(stdout);
                PostThreadMessageW(nudger.owner_, WM_NULL, 0, 0);
                quiet = 0;
            }
        }
        return 0;
    }

    const std::atomic<long>& finished_;
    DWORD owner_;
    std::atomic<bool> stop_{false};
    std::atomic<int> stalls_{0};
    HANDLE thread_ = nullptr;
};

}  // namespace zelk::test
