// Trigger capability: the source that triggers the counter measurement (immediate, software or
// one of eight backplane lines).
#pragma once

#include <cstdint>

#include "implementation/ImpExchange.h"
#include "implementation/Property.h"

namespace zelk {

class LibrarySession;
class ImpMultifunctionState;

class LibMultifunctionTrigger {
public:
    virtual ~LibMultifunctionTrigger() = default;
    virtual std::int32_t put_Source(std::int32_t value) = 0;
    virtual std::int32_t get_Source(std::int32_t* value) = 0;

    Property<std::int32_t> Source;
};

class ImpMultifunctionTrigger : public LibMultifunctionTrigger, public ImpObject {
public:
    ImpMultifunctionTrigger(LibrarySession* session, ImpMultifunctionState* state);

    // The source value is sent unchecked; the cache keeps it after a reply that is not an error.
    std::int32_t put_Source(std::int32_t value) override;
    std::int32_t get_Source(std::int32_t* value) override;
};

}  // namespace zelk
