// The two FIFO readers of the measurement capability: the latest scan, and scans from the FIFO.
// Each lives for one read, appends what every block delivers and is discarded afterwards.
#pragma once

#include <cstdint>
#include <vector>

#include "implementation/FifoReader.h"
#include "library/StatusCodes.h"

namespace zelk {

class LibrarySession;
class ImpMultifunctionState;

namespace impstatus {
// "The length of data received OR length of time received are not Equal"
inline constexpr std::int32_t kReplyArrayLengthsDiffer = StatusCode(0x80094004u);
// "The FIFO version has been Changed, Upgrade your IVI Driver"
inline constexpr std::int32_t kFifoVersionChanged = StatusCode(0x80094005u);
// "Maximum time exceeded before the operation completed.": a block whose wait ran out.
inline constexpr std::int32_t kMaximumTimeExceeded = StatusCode(0x80098009u);
}  // namespace impstatus

// Longest wait of one block request; the connection time-out is 5 s more while a read runs.
inline constexpr std::int32_t kFifoBlockTimeoutMs = 10000;

class ImpMultifunctionReadLatest : public FifoReader {
public:
    ImpMultifunctionReadLatest(LibrarySession* session, ImpMultifunctionState* state);

    // One read of the latest scan; `scans` and `waitMs` are not sent. A scan counts as read
    // unless the module's wait ran out with no sample.
    std::int32_t ReadBlock(std::int32_t scans, std::int32_t waitMs, std::int32_t* read) override;
    // Always 1.
    std::int32_t GetFifoCount(std::int32_t* count) override;

    std::vector<double> Data;
    double Time = 0.0;
    double Fraction = 0.0;
    const std::int32_t ModuleIndex;

private:
    ImpMultifunctionState* state_;  // not owned
};

class ImpMultifunctionReadFifo : public FifoReader {
public:
    ImpMultifunctionReadFifo(LibrarySession* session, ImpMultifunctionState* state);

    // Asks for `scans` scans waiting at most `waitMs`; `read` is the number of scans kept.
    std::int32_t ReadBlock(std::int32_t scans, std::int32_t waitMs, std::int32_t* read) override;
    // The module's FIFO count; a failure is reported, a success is returned unreported.
    std::int32_t GetFifoCount(std::int32_t* count) override;

    std::vector<double> Data;
    std::vector<double> Times;
    std::vector<double> Fractions;
    const std::int32_t ModuleIndex;

private:
    ImpMultifunctionState* state_;  // not owned
};

}  // namespace zelk
