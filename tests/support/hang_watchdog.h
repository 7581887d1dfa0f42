// Ends a test program that hangs: a thread that waits up to a time limit for the scope to end and,
// when it does not, writes which scope hung to the standard error and terminates the process
// with exit code 3. It touches no heap once started, so it still works when a hung thread holds
// the process heap's lock. Windows only.
#pragma once

#include <windows.h>

namespace zelk::test {

class HangWatchdog {
public:
    // `what` must outlive the watchdog (a string literal).
    HangWatchdog(const char* what, DWORD limitMs) : what_(what), limitMs_(limitMs) {
        done_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, &Watch, this, 0, nullptr);
    }
    ~HangWatchdog() {
        SetEvent(done_);
        if (thread_ != nullptr) {
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
        }
        CloseHandle(done_);
    }
    HangWatchdog(const HangWatchdog&) = delete;
    HangWatchdog& operator=(const HangWatchdog&) = delete;

private:
    static DWORD WINAPI Watch(void* argument) {
        const auto& watchdog = *static_cast<const HangWatchdog*>(argument);
        if (WaitForSingleObject(watchdog.done_, watchdog.limitMs_) != WAIT_OBJECT_0) {
            const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
            DWORD written = 0;
            const char prefix[] = "hung: ";
            WriteFile(error, prefix, sizeof prefix - 1, &written, nullptr);
            WriteFile(error, watchdog.what_, static_cast<DWORD>(lstrlenA(watchdog.what_)), &written,
                      nullptr);
            WriteFile(error, "\n", 1, &written, nullptr);
            TerminateProcess(GetCurrentProcess(), 3);
        }
        return 0;
    }

    const char* what_;
    DWORD limitMs_;
    HANDLE done_ = nullptr;
    HANDLE thread_ = nullptr;
};

}  // namespace zelk::test
