/*
 * Reads the Windows and C library clocks for the trace through one shared object, created on first
 * use.
 */
#include "framework/TraceClock.h"

#include <time.h>

namespace zelk::framework {

namespace {

class SystemClock final : public TraceClock {
public:
    std::int64_t Now() override { return _time64(nullptr); }
    SYSTEMTIME LocalNow() override {
        SYSTEMTIME now{};
        GetLocalTime(&now);
        return now;
    }
    bool LocalTime(std::int64_t seconds, std::tm& local) override {
        const __time64_t moment = seconds;
        // A moment the C library cannot convert, such as a negative one, gives a nonzero error and
        // so false.
        return _localtime64_s(&local, &moment) == 0;
    }
    std::uint64_t Counter() override {
        LARGE_INTEGER counter{};
        QueryPerformanceCounter(&counter);
        return static_cast<std::uint64_t>(counter.QuadPart);
    }
    std::uint64_t Frequency() override {
        // The frequency does not change while the system runs, so one query serves the process.
        // The language makes this static's initialisation safe when several threads arrive
        // together.
        static const std::uint64_t frequency = [] {
            LARGE_INTEGER value{};
            QueryPerformanceFrequency(&value);
            return static_cast<std::uint64_t>(value.QuadPart);
        }();
        return frequency;
    }
};

}  // namespace

TraceClock& SystemTraceClock() noexcept {
    static SystemClock clock;
    return clock;
}

}  // namespace zelk::framework
