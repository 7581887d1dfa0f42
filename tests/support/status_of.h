// The status of a call of the communication library or the implementation layer, whichever way
// it arrives: returned, or thrown as ZelkException by the error queue. For test programs that link
// the library.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "library/ZelkException.h"

namespace zelk::testing {

// The status the call returned, or the code of the ZelkException it threw.
template <class Call>
std::int32_t StatusOf(Call&& call) {
    try {
        return static_cast<std::int32_t>(std::forward<Call>(call)());
    } catch (const ZelkException& exception) {
        return exception.code;
    }
}

// The ZelkException the call threw; a call that throws none is a test failure (the returned
// record then has code 0).
template <class Call>
ZelkException ThrownBy(Call&& call) {
    try {
        std::forward<Call>(call)();
    } catch (const ZelkException& exception) {
        return exception;
    }
    ADD_FAILURE() << "no ZelkException was thrown";
    return ZelkException();
}

}  // namespace zelk::testing
