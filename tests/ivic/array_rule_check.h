// One check of the array rule, shared by the tests of its forms: a copy into arraySize doubles
// (each -1 before) that end at a no-access page, then the status, the actual size and every
// element (the expected values, then -1 for the rest).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "guarded_memory.h"
#include "status_assertions.h"

namespace zelk::testing {

// copy(array, &actualSize) runs the rule; ActualSize is the type of the actual-size output.
template <class ActualSize, class Copy>
void ExpectArrayRule(Copy&& copy, std::int32_t arraySize, std::int64_t expectedStatus,
                     const std::vector<double>& expectedValues) {
    const std::size_t room = arraySize > 0 ? static_cast<std::size_t>(arraySize) : 0;
    GuardedMemory memory(room * sizeof(double));
    double* array = memory.Data<double>();
    std::fill_n(array, room, -1.0);
    ActualSize actual = 77;
    EXPECT_STATUS(expectedStatus, copy(array, &actual));
    EXPECT_EQ(static_cast<ActualSize>(expectedValues.size()), actual);
    for (std::size_t i = 0; i < room; ++i) {
        EXPECT_EQ(i < expectedValues.size() ? expectedValues[i] : -1.0, array[i])
            << "element " << i;
    }
}

}  // namespace zelk::testing
