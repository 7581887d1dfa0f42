// The session's XML method-trace file. Its settings, writing and plug-ins come with the method
// trace; the driver creates one with its defaults at construction and owns it.
#pragma once

namespace zelk::framework {

class CTraceFile {
public:
    CTraceFile() = default;
    CTraceFile(const CTraceFile&) = delete;
    CTraceFile& operator=(const CTraceFile&) = delete;
};

}  // namespace zelk::framework
