// The loopback addresses of one test program: the range its zelk_add_gtest call declares with
// LOOPBACK <first> <last> (cmake/ZelkTesting.cmake hands it over as ZELK_LOOPBACK_FIRST and
// ZELK_LOOPBACK_LAST), moved up by ZELK_LOOPBACK_SHIFT from the environment when that is set.
//
//   zelk::test::FakeMainframe fake(zelk::test::LoopbackHost(3));  // the range's fourth address
//
// Include it only from a test program's own sources: the range belongs to the program.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#if !defined(ZELK_LOOPBACK_FIRST) || !defined(ZELK_LOOPBACK_LAST)
#error "declare the program's loopback range: zelk_add_gtest(... LOOPBACK <first> <last>)"
#endif

namespace zelk::test {

// The number of addresses the program declared.
inline constexpr int kLoopbackCount = ZELK_LOOPBACK_LAST - ZELK_LOOPBACK_FIRST + 1;

// ZELK_LOOPBACK_SHIFT: a whole number from 0 to 65000; unset or empty means 0.
inline int LoopbackShift() {
    const char* text = std::getenv("ZELK_LOOPBACK_SHIFT");
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    char* end = nullptr;
    const long shift = std::strtol(text, &end, 10);
    if (*end != '\0' || shift < 0 || shift > 65000) {
        throw std::invalid_argument(std::string("ZELK_LOOPBACK_SHIFT is not a number from 0 to "
                                                "65000: ") +
                                    text);
    }
    return static_cast<int>(shift);
}

// The number of the range's address `offset` (0 is the first): first + shift + offset.
inline int LoopbackNumber(int offset) {
    if (offset < 0 || offset >= kLoopbackCount) {
        throw std::out_of_range("loopback address " + std::to_string(offset) +
                                " lies outside the program's declared range of " +
                                std::to_string(kLoopbackCount));
    }
    return ZELK_LOOPBACK_FIRST + LoopbackShift() + offset;
}

// The text of the range's address `offset`: "127.0.0.61"; a number above 255 continues in the
// third byte ("127.0.1.4" for 260).
inline std::string LoopbackHost(int offset) {
    const int number = LoopbackNumber(offset);
    return "127.0." + std::to_string(number / 256) + "." + std::to_string(number % 256);
}

}  // namespace zelk::test
