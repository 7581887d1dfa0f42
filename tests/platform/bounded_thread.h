// A test thread whose join waits a bounded time. A thread still running then (blocked by a
// broken lock, say) is reported and left to the process's end, so the test fails instead of
// hanging; its body is kept alive for it.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <memory>
#include <utility>

namespace zelk::test {

class BoundedThread {
public:
    explicit BoundedThread(std::function<void()> body)
        : body_(std::make_unique<std::function<void()>>(std::move(body))),
          handle_(CreateThread(nullptr, 0, &Run, body_.get(), 0, nullptr)) {
        EXPECT_NE(nullptr, handle_) << GetLastError();
    }
    ~BoundedThread() { Join(); }
    BoundedThread(const BoundedThread&) = delete;
    BoundedThread& operator=(const BoundedThread&) = delete;

    HANDLE Handle() const { return handle_; }

    // True when the thread has ended within the time.
    bool Join(DWORD timeoutMs = 5000) {
        if (handle_ == nullptr) {
            return true;
        }
        const bool ended = WaitForSingleObject(handle_, timeoutMs) == WAIT_OBJECT_0;
        if (!ended) {
            ADD_FAILURE() << "thread still running after " << timeoutMs << " ms";
            body_.release();  // still in use by the thread
        }
        CloseHandle(handle_);
        handle_ = nullptr;
        return ended;
    }

private:
    static DWORD WINAPI Run(void* body) {
        (*static_cast<std::function<void()>*>(body))();
        return 0;
    }

    std::unique_ptr<std::function<void()>> body_;
    HANDLE handle_;
};

}  // namespace zelk::test
