// The one source of time of the method trace: the current time for file names and the save
// interval, the local time of a record's start, and the performance counter of its duration.
// A trace file uses the system's clock unless it is given another (tests give a fake one, so
// nothing ever waits for real time to pass).
#pragma once

#include <windows.h>

#include <cstdint>
#include <ctime>

namespace zelk::framework {

class TraceClock {
public:
    // Seconds since 1970-01-01 00:00 UTC.
    virtual std::int64_t Now() = 0;
    // The current local time with milliseconds (a record's StartTime).
    virtual SYSTEMTIME LocalNow() = 0;
    // The local time of a moment given as seconds since 1970; false when it cannot be converted.
    virtual bool LocalTime(std::int64_t seconds, std::tm& local) = 0;
    // The performance counter and its ticks per second.
    virtual std::uint64_t Counter() = 0;
    virtual std::uint64_t Frequency() = 0;

protected:
    ~TraceClock() = default;
};

// The system's clock: time, GetLocalTime, the C library's local time, QueryPerformanceCounter;
// the counter frequency is read once per process.
TraceClock& SystemTraceClock() noexcept;

}  // namespace zelk::framework
