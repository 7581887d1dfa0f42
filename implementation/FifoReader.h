// The timed read loop of the measurement FIFO. A reader asks the module for blocks of scans, each
// waiting at most BlockTimeoutMs, until the scans have arrived, a block fails or the caller's
// time-out is spent in blocks that timed out. Meanwhile every network client of the session has a
// connection time-out of BlockTimeoutMs + 5 s, so that no block trips it; the former time-out is
// restored on every way out.
#pragma once

#include <cstdint>

namespace zelk {

class LibrarySession;

class FifoReader {
public:
    // A `timeoutMs` or scan count of -1 means no limit.
    static constexpr std::int32_t kNoLimit = -1;

    FifoReader(LibrarySession* session, std::int32_t blockTimeoutMs, std::int32_t timeoutCode);
    virtual ~FifoReader() = default;

    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    // Reads one block: asks for `scans` scans (-1: any), waiting at most `waitMs` on the module,
    // appends what arrived and sets `read` to the number of scans delivered. Returns the block's
    // status: TimeoutCode when the module's wait ran out.
    virtual std::int32_t ReadBlock(std::int32_t scans, std::int32_t waitMs, std::int32_t* read) = 0;
    // The number of scans waiting in the FIFO.
    virtual std::int32_t GetFifoCount(std::int32_t* count) = 0;

    // Reads `count` scans (-1: as many as the FIFO holds now, or, when it is empty, the first
    // block that delivers any) within `timeoutMs` (-1: no limit). Only blocks that time out spend
    // the time-out. Returns the loop's failure, else the failure of restoring the connection
    // time-out, else the loop's status.
    std::int32_t Read(std::int32_t count, std::int32_t timeoutMs);

    LibrarySession* const Session;  // not owned
    const std::int32_t TimeoutCode;
    const std::int32_t BlockTimeoutMs;
    const std::int32_t ConnectionTimeoutSeconds;
    const std::int32_t ConnectionTimeoutNanoseconds;
};

}  // namespace zelk
