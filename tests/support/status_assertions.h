// Assertions for 32-bit status codes (library statuses, HRESULTs, ViStatus, stack results):
// failures show both values in hex. One argument order everywhere: expected, then actual.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace zelk::testing {

// "0x%08X" of the value's low 32 bits.
inline std::string Hex(std::int64_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<std::uint32_t>(value));
    return text;
}

inline ::testing::AssertionResult StatusEquals(const char* expectedText, const char* actualText,
                                               std::int64_t expected, std::int64_t actual) {
    if (static_cast<std::uint32_t>(expected) == static_cast<std::uint32_t>(actual)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << actualText << " is " << Hex(actual) << ", expected " << expectedText << " = "
           << Hex(expected);
}

}  // namespace zelk::testing

// Compares the low 32 bits of two status values (a ViStatus held in a 64-bit long compares
// equal to the same HRESULT).
#define EXPECT_STATUS(expected, actual) \
    EXPECT_PRED_FORMAT2(::zelk::testing::StatusEquals, expected, actual)
#define ASSERT_STATUS(expected, actual) \
    ASSERT_PRED_FORMAT2(::zelk::testing::StatusEquals, expected, actual)
