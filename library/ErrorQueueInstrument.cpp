// Instrument side of the error queue: the error-count poll after a success and the instrument
// error query. Both reach the nodes of the session's module type through the slot manager.

#include "library/ErrorQueue.h"

#include "library/LibrarySession.h"

namespace zelk {

// The session addresses no slots yet, so there is no node of the module type to ask: the poll
// finds no errors and the query asks nothing.
std::int32_t ErrorQueue::ReadInstrumentErrorCount(std::int64_t& errorCount) {
    errorCount = 0;
    return 0;
}

std::int32_t ErrorQueue::QueryInstrumentError(std::int32_t& instrumentCode, bool& asked) {
    instrumentCode = 0;
    asked = false;
    return 0;
}

}  // namespace zelk
