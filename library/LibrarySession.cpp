#include "library/LibrarySession.h"

#include <new>

#include "library/StatusMessages.h"

namespace zelk {

LibrarySession::LibrarySession() {
    try {
        options_ = std::make_unique<SessionOptions>();
        errorQueue_ = std::make_unique<ErrorQueue>(this);
        slotManager_ = std::make_unique<SlotManager>(this);
        logFile_ = std::make_unique<LogFile>(&debugPrint_);
        selfTestLogFile_ = std::make_unique<SelfTestLogFile>();
    } catch (const std::bad_alloc&) {
        const std::int32_t code = status::kOutOfMemory;
        throw ZelkException(code, GetIviErrorMessage(code));
    }
}

LibrarySession::~LibrarySession() {
    // Teardown order: options, log file (pending text flushed, file closed), slot manager
    // (close-slot requests, clients freed, socket library ended), error queue, self-test log.
    options_.reset();
    logFile_.reset();
    slotManager_.reset();
    errorQueue_.reset();
    selfTestLogFile_.reset();
}

std::int32_t LibrarySession::SetSimulate(bool value) {
    if (options_->simulate) {
        // Initialised with Simulate: the session stays simulated.
        return value ? status::kSuccess : status::kSimulationStateCannotChange;
    }
    simulate_ = value;
    slotManager_->SetSimulate(value);
    return status::kSuccess;
}

}  // namespace zelk
