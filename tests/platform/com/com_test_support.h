// Helpers shared by the COM layer's tests: HRESULTs shown in hex, and the counting outer unknown
// of the shared test support.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

#include "counting_outer.h"

namespace zelk::test {

inline std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

}  // namespace zelk::test

#define EXPECT_HR(expected, actual) EXPECT_EQ(zelk::test::Hex(expected), zelk::test::Hex(actual))
#define ASSERT_HR(expected, actual) ASSERT_EQ(zelk::test::Hex(expected), zelk::test::Hex(actual))
