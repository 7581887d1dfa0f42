// The sweep over ZelkMultifunction.dll's exports: its rows, the guarded memory that shows a write
// outside what a call may write, and the thread that runs each call under a time bound.
//
// A row is one call of one export with the arguments of one case, the session it runs on, the
// status it must give and, where one is fixed, the description it must leave recorded with the
// session. The call itself checks the memory it handed over (Checks::Guard) and the values the
// export must give back (Checks::Expect).
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ZelkMultifunction.h"

namespace zelk::sweep {

constexpr ViStatus kInvalidSession = static_cast<ViStatus>(0xBFFA1190UL);
constexpr ViStatus kNullPointer = static_cast<ViStatus>(0xBFFA0058UL);
constexpr ViStatus kUnmapped = static_cast<ViStatus>(0x80000000UL);
constexpr ViStatus kNotInitialized = static_cast<ViStatus>(0xBFFA001DUL);
// Also the status of a call that finds the session but no longer its driver object.
constexpr ViStatus kCannotRecover = static_cast<ViStatus>(0xBFFA0000UL);
constexpr ViStatus kInvalidValue = static_cast<ViStatus>(0xBFFA0010UL);
constexpr ViStatus kBadOptionValue = static_cast<ViStatus>(0xBFFA004CUL);
constexpr ViStatus kUnknownPhysicalName = static_cast<ViStatus>(0xBFFA0067UL);
constexpr ViStatus kBadlyFormedSelector = static_cast<ViStatus>(0xBFFA0066UL);
constexpr ViStatus kInvalidRange = static_cast<ViStatus>(0xBFFA0064UL);
constexpr ViStatus kInconsistentLevels = static_cast<ViStatus>(0xBFFA0063UL);
constexpr ViStatus kChannelNameRequired = static_cast<ViStatus>(0xBFFA0044UL);
constexpr ViStatus kUnknownAttribute = static_cast<ViStatus>(0xBFFA000CUL);
constexpr ViStatus kReadOnly = static_cast<ViStatus>(0xBFFA000DUL);
constexpr ViStatus kWrongAccessor = static_cast<ViStatus>(0xBFFA0015UL);

constexpr const char* kSimulated = "Simulate=true, DriverSetup=slots=(3=multifunction)";
// A handle the session library never issued (it counts up from 1 and never reuses one).
constexpr ViSession kUnknownHandle = 0xDEADBEEFUL;

// Bytes with guard pads on both sides. Whatever the caller puts in before Arm() is the expected
// content; Untouched(n) reports any byte outside the first n data bytes that differs from it.
class Canvas {
public:
    static constexpr unsigned char kFill = 0xA5;
    static constexpr std::size_t kPad = 64;

    explicit Canvas(std::size_t size) : size_(size), bytes_(size + 2 * kPad, kFill) { Arm(); }

    char* Data() { return reinterpret_cast<char*>(bytes_.data() + kPad); }
    const char* Data() const { return reinterpret_cast<const char*>(bytes_.data() + kPad); }
    std::size_t Size() const { return size_; }
    void Arm() { armed_ = bytes_; }

    // "" when only the first `allowed` data bytes may have changed and nothing else did.
    std::string Untouched(std::size_t allowed) const {
        for (std::size_t i = 0; i < bytes_.size(); ++i) {
            const bool mayChange = i >= kPad && i < kPad + allowed && i - kPad < size_;
            if (!mayChange && bytes_[i] != armed_[i]) {
                const auto offset = static_cast<long long>(i) - static_cast<long long>(kPad);
                return "byte " + std::to_string(offset) + " of a " + std::to_string(size_) +
                       "-byte output was written (only " + std::to_string(allowed) + " may change)";
            }
        }
        return {};
    }

    bool Changed() const { return bytes_ != armed_; }

    // The data as a text up to its first NUL, or all of it when it has none.
    std::string Text() const {
        const char* data = Data();
        const void* end = std::memchr(data, '\0', size_);
        return std::string(data, end == nullptr ? size_ : static_cast<const char*>(end) - data);
    }

private:
    std::size_t size_;
    std::vector<unsigned char> bytes_;
    std::vector<unsigned char> armed_;
};

// One output value with guard pads, holding `initial` before the call.
template <class T>
class Slot {
public:
    explicit Slot(T initial = T{}) : canvas_(sizeof(T)) {
        std::memcpy(canvas_.Data(), &initial, sizeof(T));
        canvas_.Arm();
    }
    T* Ptr() { return reinterpret_cast<T*>(canvas_.Data()); }
    T Value() const {
        T value;
        std::memcpy(&value, canvas_.Data(), sizeof(T));
        return value;
    }
    bool Unchanged() const { return !canvas_.Changed(); }
    // "" when nothing beside the value itself was written.
    std::string Guard() const { return canvas_.Untouched(sizeof(T)); }

private:
    Canvas canvas_;
};

// What one call found besides its status.
class Checks {
public:
    // A write outside what the call may write ("" when there is none): enforced always.
    void Guard(const std::string& fault) {
        if (!fault.empty()) {
            guardFaults.push_back(fault);
        }
    }
    // A value the call must give: enforced when the status is the row's expected one.
    void Expect(bool ok, const std::string& what) {
        if (!ok) {
            valueFaults.push_back(what);
        }
    }

    std::vector<std::string> guardFaults;
    std::vector<std::string> valueFaults;
};

// The session a row's call receives.
enum class On {
    Live,     // the sweep's open simulated session
    Stale,    // a session that was opened and closed
    Unknown,  // a handle never issued
    Zero,     // VI_NULL
    None,     // no session argument (the COM server's exports)
};

using Call = std::function<ViStatus(ViSession, Checks&)>;

// The description a row leaves recorded with its session (checked on Live and Zero rows): the
// whole text, or a part of it; an empty whole text means that nothing was recorded.
struct Recorded {
    std::string text;
    bool whole = true;
};

struct Row {
    Row(std::string exportName_, std::string label_, On on_, Call call_, ViStatus expected_,
        std::optional<Recorded> recorded_ = std::nullopt, bool shared_ = true)
        : exportName(std::move(exportName_)),
          label(std::move(label_)),
          on(on_),
          call(std::move(call_)),
          expected(expected_),
          recorded(std::move(recorded_)),
          shared(shared_) {}

    std::string exportName;
    std::string label;
    On on;
    Call call;
    ViStatus expected;
    std::optional<Recorded> recorded;
    // Whether the row may run on a shared session beside other threads (rows that open or close
    // sessions of their own, change registration or depend on the session's error record may not).
    bool shared;
};

using Rows = std::vector<Row>;

// The statuses of a call off the live session (stale, unknown, zero), by default the session
// library's status for a handle it does not know.
struct OffSession {
    ViStatus stale = kInvalidSession;
    ViStatus unknown = kInvalidSession;
    ViStatus zero = kInvalidSession;
};

// The row on the live session and its three rows off it. The off-session rows record nothing
// by default on session zero (a status of the session library is passed on unrecorded).
inline void AddAcrossSessions(Rows& rows, const std::string& exportName, const std::string& label,
                              const Call& call, ViStatus live,
                              std::optional<Recorded> recorded = std::nullopt,
                              OffSession off = OffSession{},
                              std::optional<Recorded> zeroRecorded = Recorded{},
                              bool shared = true) {
    rows.push_back({exportName, label, On::Live, call, live, recorded, shared});
    rows.push_back({exportName, label + " (stale session)", On::Stale, call, off.stale});
    rows.push_back({exportName, label + " (unknown session)", On::Unknown, call, off.unknown});
    rows.push_back({exportName, label + " (session 0)", On::Zero, call, off.zero, zeroRecorded});
}

// The name of an exported function, checked to be one that the header declares.
#define ZELK_SWEEP_EXPORT_NAME(function) (static_cast<void>(&function), #function)

// Buffer sizes around a text of `length` bytes: the ends of the 32-bit range, nothing, one byte,
// one short, exact, one and many past.
inline std::vector<ViInt32> BufferSizesAround(std::size_t length) {
    const auto exact = static_cast<ViInt32>(length + 1);
    std::vector<ViInt32> sizes = {INT32_MIN, -1, 0, 1, exact - 1, exact, exact + 1, exact + 4096};
    return sizes;
}

// Rows of the string rule for one text output: `produce` makes the call with the size and the
// buffer it is given (null included); `text` is the whole value the call gives. A size of 0 or
// less or a null buffer writes nothing and gives length + 1; a size too small gets the first
// size - 1 bytes and a NUL and gives length + 1; otherwise the text and its NUL and 0. Nothing
// beyond the NUL is written.
using Producer = std::function<ViStatus(ViSession, ViInt32, ViChar*, Checks&)>;

inline void AddStringRule(Rows& rows, const std::string& exportName, const std::string& what, On on,
                          const Producer& produce, const std::string& text, bool shared = true) {
    const auto needed = static_cast<ViStatus>(text.size() + 1);
    for (const ViInt32 size : BufferSizesAround(text.size())) {
        const std::size_t room = size > 0 ? static_cast<std::size_t>(size) : 16;
        const std::size_t written = size > 0 ? std::min<std::size_t>(room, text.size() + 1) : 0;
        const Call call = [produce, size, room, written, text](ViSession vi, Checks& checks) {
            Canvas buffer(room);
            const ViStatus status = produce(vi, size, buffer.Data(), checks);
            checks.Guard(buffer.Untouched(written));
            if (written > 0) {
                checks.Expect(buffer.Text() == text.substr(0, written - 1),
                              "the buffer holds \"" + buffer.Text() + "\"");
            }
            return status;
        };
        const ViStatus expected =
            size > 0 && text.size() + 1 <= static_cast<std::size_t>(size) ? ViStatus{0} : needed;
        rows.push_back({exportName, what + ", buffer size " + std::to_string(size), on, call,
                        expected, std::nullopt, shared});
    }
    const Call nullBuffer = [produce, text](ViSession vi, Checks& checks) {
        return produce(vi, static_cast<ViInt32>(text.size() + 1), nullptr, checks);
    };
    rows.push_back(
        {exportName, what + ", null buffer", on, nullBuffer, needed, std::nullopt, shared});
}

// Runs calls on one thread of its own and waits for each at most a given time.
class CallerThread {
public:
    CallerThread() : thread_([this] { Loop(); }) {}
    CallerThread(const CallerThread&) = delete;
    CallerThread& operator=(const CallerThread&) = delete;
    ~CallerThread() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (!stuck_) {
            thread_.join();
        } else {
            thread_.detach();
        }
    }

    // False when the work has not ended within `limit`; the thread is then stuck for good.
    bool Run(std::function<void()> work, std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        work_ = std::move(work);
        done_ = false;
        wake_.notify_all();
        if (!finished_.wait_for(lock, limit, [this] { return done_; })) {
            stuck_ = true;
            return false;
        }
        return true;
    }

private:
    void Loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || work_; });
            if (!work_) {
                return;
            }
            std::function<void()> work = std::move(work_);
            work_ = nullptr;
            lock.unlock();
            work();
            lock.lock();
            done_ = true;
            finished_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::function<void()> work_;
    bool done_ = false;
    bool stopping_ = false;
    bool stuck_ = false;
    std::thread thread_;
};

// The text of n bytes cycling through 0x80 to 0xFF.
inline std::string HighBytes(std::size_t n) {
    std::string text(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        text[i] = static_cast<char>(0x80 + i % 0x80);
    }
    return text;
}

constexpr std::size_t kMiB = 1024 * 1024;

}  // namespace zelk::sweep
