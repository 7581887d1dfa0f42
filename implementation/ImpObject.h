// The links every implementation object holds, in one place: the library session and the state
// cache it was built with (neither owned). The capabilities, collections and channels, the
// inherent capabilities and the root itself all derive from ImpObject, so each holds the two
// pointers once, typed as what they are.
#pragma once

#include <cstdint>
#include <string_view>

#include "implementation/State.h"

namespace zelk {

class ImpMethod;
class LibrarySession;

class ImpObject {
public:
    ImpObject(LibrarySession* session, ImpMultifunctionState* state)
        : Session(session), State(state) {}

    // A method of this object's class, addressed to the module (defined in ImpExchange.h); the
    // operation is `operation` followed by `name` (see ImpMethod).
    ImpMethod Method(std::string_view className, std::string_view operation,
                     std::string_view name = {});
    std::int32_t ModuleNode() const { return State->ModuleIndex; }

    // A class that also inherits a Lib record named `State` (the measurement capability) brings
    // this member forward with `using ImpObject::State;`.
    LibrarySession* Session;
    ImpMultifunctionState* State;
};

}  // namespace zelk
