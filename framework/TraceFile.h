// The session's XML method-trace file. Its settings, writing and plug-ins come with the method
// trace; the driver creates one with its defaults at construction and owns it.
#pragma once

#include <cstdint>
#include <string>

namespace zelk::framework {

class CTraceFile {
public:
    enum class State : std::int32_t { Open = 0, Closed = 1, SizeLimit = 2 };

    CTraceFile() = default;
    CTraceFile(const CTraceFile&) = delete;
    CTraceFile& operator=(const CTraceFile&) = delete;

    // The DriverSetup trace settings.
    void SetTrace(bool on) noexcept { m_trace = on; }
    bool GetTrace() const noexcept { return m_trace; }
    void SetTraceName(std::string name) { m_traceName = std::move(name); }
    void SetTraceSizeMax(std::int32_t bytes) noexcept { m_traceSizeMax = bytes; }
    void SetTraceArray(bool on) noexcept { m_traceArray = on; }
    void SetTraceArraySizeMax(std::int32_t count) noexcept { m_traceArraySizeMax = count; }
    void SetTraceSaveInterval(std::int32_t minutes) noexcept { m_traceSaveInterval = minutes; }
    void SetTraceTransform(std::string transform) { m_traceTransform = std::move(transform); }

    State GetState() const noexcept { return m_state; }
    // No further record is written to the file.
    void MarkClosed() noexcept { m_state = State::Closed; }
    // The file closes at the end of the running call's trace record.
    void RequestClose() noexcept { m_closeRequested = true; }
    bool IsCloseRequested() const noexcept { return m_closeRequested; }

private:
    bool m_trace = false;
    std::string m_traceName;
    std::int32_t m_traceSizeMax = 1000000;
    bool m_traceArray = false;
    std::int32_t m_traceArraySizeMax = 10;
    std::int32_t m_traceSaveInterval = 1;
    std::string m_traceTransform;
    State m_state = State::Closed;
    bool m_closeRequested = false;
};

}  // namespace zelk::framework
