#include "implementation/FifoReader.h"

#include <cstdint>
#include <limits>

#include "library/LibrarySession.h"
#include "library/SlotManager.h"

namespace zelk {
namespace {

constexpr std::int32_t kExtraConnectionSeconds = 5;

// Puts the connection time-out that was current when it was made back on every client: by
// Restore() on the ordinary ways out, which hands back the status, and by the destructor when an
// exception leaves the read.
class ConnectionTimeoutRestorer {
public:
    ConnectionTimeoutRestorer(SlotManager& slots, std::int32_t seconds, std::int32_t nanoseconds)
        : slots_(slots), seconds_(seconds), nanoseconds_(nanoseconds) {}

    ConnectionTimeoutRestorer(const ConnectionTimeoutRestorer&) = delete;
    ConnectionTimeoutRestorer& operator=(const ConnectionTimeoutRestorer&) = delete;

    ~ConnectionTimeoutRestorer() {
        if (!restored_) {
            try {
                slots_.SetTimeout(seconds_, nanoseconds_);
            } catch (...) {
                // Already leaving with an exception; the first one is the one to report.
            }
        }
    }

    std::int32_t Restore() {
        restored_ = true;
        return slots_.SetTimeout(seconds_, nanoseconds_);
    }

private:
    SlotManager& slots_;
    const std::int32_t seconds_;
    const std::int32_t nanoseconds_;
    bool restored_ = false;
};

// Scans are still wanted while a count is left, or while any number was asked for and none came.
bool ScansMissing(std::int32_t count) {
    return count > 0 || count == FifoReader::kNoLimit;
}

// count - read without leaving the int32 range, whatever a reply claims to have delivered.
std::int32_t SubtractScans(std::int32_t count, std::int32_t read) {
    const std::int64_t left = static_cast<std::int64_t>(count) - read;
    if (left < std::numeric_limits<std::int32_t>::min()) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (left > std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(left);
}

}  // namespace

FifoReader::FifoReader(LibrarySession* session, std::int32_t blockTimeoutMs,
                       std::int32_t timeoutCode)
    : Session(session),
      TimeoutCode(timeoutCode),
      BlockTimeoutMs(blockTimeoutMs),
      ConnectionTimeoutSeconds(blockTimeoutMs / 1000 + kExtraConnectionSeconds),
      ConnectionTimeoutNanoseconds(0) {}

std::int32_t FifoReader::Read(std::int32_t count, std::int32_t timeoutMs) {
    if (count == kNoLimit) {
        // A failed count request has been reported (and thrown) by the count itself.
        std::int32_t waiting = 0;
        GetFifoCount(&waiting);
        if (waiting != 0) {
            count = waiting;
        }
    }

    SlotManager& slots = Session->GetSlotManager();
    std::int32_t formerSeconds = 0;
    std::int32_t formerNanoseconds = 0;
    std::int32_t status = slots.GetTimeout(&formerSeconds, &formerNanoseconds);
    if (status < 0) {
        return status;
    }
    // Made before the time-out changes, so that a client whose time-out a failed setting did
    // change gets its former one back as well.
    ConnectionTimeoutRestorer restorer(slots, formerSeconds, formerNanoseconds);
    status = slots.SetTimeout(ConnectionTimeoutSeconds, ConnectionTimeoutNanoseconds);
    if (status < 0) {
        restorer.Restore();
        return status;
    }

    do {
        const std::int32_t wait =
            (timeoutMs == kNoLimit || timeoutMs > BlockTimeoutMs) ? BlockTimeoutMs : timeoutMs;
        std::int32_t read = 0;
        status = ReadBlock(count, wait, &read);
        // Scans that came with the module's time-out status have left its FIFO: they count.
        if (status >= 0 || status == TimeoutCode) {
            count = SubtractScans(count, read);
        }
        if (status == TimeoutCode) {
            if (timeoutMs > 0) {
                timeoutMs -= wait;
            }
            const bool completedByThisBlock = read > 0 && !ScansMissing(count);
            if (timeoutMs == kNoLimit || timeoutMs > 0 || completedByThisBlock) {
                status = 0;
            }
        }
    } while (ScansMissing(count) && status >= 0);

    const std::int32_t restoreStatus = restorer.Restore();
    if (status < 0) {
        return status;
    }
    if (restoreStatus < 0) {
        return restoreStatus;
    }
    return status;
}

}  // namespace zelk
