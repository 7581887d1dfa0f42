// Helpers of the method-trace tests: a fake clock, a scratch folder in the Wine prefix, the trace
// file read back, and a fixture with an initialised fake driver whose trace file uses the clock.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "framework/TraceFile.h"
#include "framework_test_support.h"

namespace zelk::test {

// Time that moves only when a test moves it. Now() starts at 2026-12-15 02:19:12 UTC, which is
// also the local time it reports (LocalTime is UTC here); the performance counter runs at
// 1 MHz and advances 1000 ticks (1 ms) at each reading, so every record shows its readings.
class FakeClock final : public framework::TraceClock {
public:
    static constexpr std::int64_t kStart = 1797301152;
    static constexpr std::uint64_t kFirstCounter = 1000;
    static constexpr std::uint64_t kCounterStep = 1000;

    std::int64_t Now() override { return now.load(); }
    SYSTEMTIME LocalNow() override {
        SYSTEMTIME local{};
        local.wYear = 2026;
        local.wMonth = 12;
        local.wDay = 15;
        local.wHour = 2;
        local.wMinute = 19;
        local.wSecond = 12;
        local.wMilliseconds = 5;
        return local;
    }
    bool LocalTime(std::int64_t seconds, std::tm& local) override {
        const __time64_t moment = seconds;
        return _gmtime64_s(&local, &moment) == 0;
    }
    std::uint64_t Counter() override { return counter.fetch_add(kCounterStep); }
    std::uint64_t Frequency() override { return 1000000; }

    std::atomic<std::int64_t> now{kStart};
    std::atomic<std::uint64_t> counter{kFirstCounter};
};

// The whole content of a file (opened for reading while a writer may hold it); empty when it
// cannot be read.
std::string ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);
// Writes a small file (creating nothing else); true on success.
bool WriteSmallFile(const std::string& path, std::string_view content);

// A scratch folder below the prefix's temporary folder, removed with everything in it at the
// end of the scope.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return m_path; }
    // <folder>\<relative>; intermediate folders of `relative` are created with MakeFolder.
    std::string operator/(std::string_view relative) const;
    // Creates the folder <folder>\<relative> and its parents.
    bool MakeFolder(std::string_view relative) const;

private:
    std::string m_path;
};

// The current folder changed for the scope.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::string& path);
    ~CurrentFolder();
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    std::string m_previous;
};

// The text with "{tid}" replaced by the calling thread's id.
std::string WithThread(std::string text);

// The head of every trace file without a stylesheet: the declaration and the open root tag.
inline constexpr std::string_view kTraceHead = "<?xml version=\"1.0\"?>\r\n<TraceRecords";

// An initialised fake driver with its channels, whose trace file runs on the fake clock and
// writes into a scratch folder.
class TraceTest : public DriverTest {
protected:
    void SetUp() override;
    void TearDown() override;

    framework::CTraceFile& File() { return *driver->GetTraceFile(); }
    // Starts the trace with Trace on, the given settings and TraceName <scratch>\<name> when
    // the settings name none; the result of Start.
    HRESULT StartTrace(framework::TraceSettings settings = {}, std::string_view name = "trace.xml");
    // Everything the file holds after the head (kTraceHead), or the whole file when it does not
    // start with it.
    std::string Records();
    // Closes the file at the end of an untraced moment: the close request is carried out as a
    // call would carry it out when the file is not open at its start.
    void CloseNow();

    FakeClock clock;
    ScratchFolder scratch;
};

}  // namespace zelk::test
