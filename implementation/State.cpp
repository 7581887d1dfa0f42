/*
 * Keeps a session's initialised flag and grows or empties its three vectors of channel records.
 * The two are independent: setting the flag builds no records, and allocating or clearing leaves
 * the flag alone. Allocation adds to what is there, so records left from an earlier connection
 * must be cleared first.
 */
#include "implementation/State.h"

#include <new>
#include <stdexcept>

#include "implementation/ImpStatus.h"
#include "library/StatusCodes.h"
#include "library/StatusMessages.h"
#include "library/ZelkException.h"

namespace zelk {

std::int32_t State::CheckInitialized() {
    return Initialized != 0 ? status::kSuccess : impstatus::kNotInitialized;
}

void State::SetInitialized(std::int32_t value) {
    Initialized = value;
}

ImpMultifunctionState::ImpMultifunctionState(LibrarySession* session) : Session(session) {}

std::int32_t ImpMultifunctionState::CheckInitialized() {
    return State::CheckInitialized();
}

std::int32_t ImpMultifunctionState::AllocateChannelCaches(std::int32_t dioCount,
                                                          std::int32_t dacCount,
                                                          std::int32_t counterCount) {
    auto append = [](auto& caches, std::int32_t count) {
        if (count > 0) {
            // A vector of 8 records and a count of 4 gives 12, the first 8 unchanged. Without the
            // test above, a negative count would turn into a huge size_t here.
            caches.resize(caches.size() + static_cast<std::size_t>(count));
        }
    };
    try {
        append(DioChannelCaches, dioCount);
        append(DacChannelCaches, dacCount);
        append(CounterChannelCaches, counterCount);
    } catch (const std::bad_alloc&) {
        throw ZelkException(status::kOutOfMemory, GetErrorMessage(status::kOutOfMemory));
    } catch (const std::length_error&) {
        // resize reports a size beyond max_size this way rather than as bad_alloc; callers see one
        // exception for both.
        throw ZelkException(status::kOutOfMemory, GetErrorMessage(status::kOutOfMemory));
    }
    return status::kSuccess;
}

void ImpMultifunctionState::ClearChannelCaches() {
    // This destroys the records, so a pointer obtained from ChannelRecord must not be used
    // afterwards.
    DioChannelCaches.clear();
    DacChannelCaches.clear();
    CounterChannelCaches.clear();
}

}  // namespace zelk
