#include "library/LibrarySession.h"

#include <new>

#include "library/StatusMessages.h"

namespace zelk {

LibrarySession::LibrarySession() {
    try {
        options = std::make_unique<SessionOptions>();
        errorQueue = std::make_unique<ErrorQueue>(this);
        slotManager = std::make_unique<SlotManager>(this);
        logFile = std::make_unique<LogFile>(&debugPrint);
        selfTestLogFile = std::make_unique<SelfTestLogFile>();
    } catch (const std::bad_alloc&) {
        const std::int32_t code = status::kOutOfMemory;
        throw ZelkException(code, GetIviErrorMessage(code));
    }
}

LibrarySession::~LibrarySession() {
    // Teardown order: options, log file (pending text flushed, file closed), slot manager
    // (close-slot requests, clients freed, socket library ended), error queue, self-test log.
    options.reset();
    logFile.reset();
    slotManager.reset();
    errorQueue.reset();
    selfTestLogFile.reset();
}

std::int32_t LibrarySession::SetSimulate(bool value) {
    if (options->simulate) {
        // Initialised with Simulate: the session stays simulated.
        return value ? status::kSuccess : status::kSimulationStateCannotChange;
    }
    simulate = value;
    slotManager->SetSimulate(value);
    return status::kSuccess;
}

}  // namespace zelk
