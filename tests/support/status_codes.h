// Status codes that several test programs expect, each named once. The values are written as the
// documentation gives them, independently of the library's own constants, so that a test still
// catches a wrong constant in the library.
#pragma once

#include <cstdint>

namespace zelk::testing {

// A status code written as its unsigned 32-bit hexadecimal form.
constexpr std::int32_t Code(std::uint32_t code) {
    return static_cast<std::int32_t>(code);
}

inline constexpr std::int32_t kInstrumentErrorDetected = Code(0x80047001u);
inline constexpr std::int32_t kCannotOpenFile = Code(0x80047002u);
inline constexpr std::int32_t kInvalidValue = Code(0x80047010u);
inline constexpr std::int32_t kNotInitialized = Code(0x8004701Du);
inline constexpr std::int32_t kUnknownChannelName = Code(0x80047020u);
inline constexpr std::int32_t kUnknownOptionValue = Code(0x8004704Cu);
inline constexpr std::int32_t kNullPointer = Code(0x80047058u);
inline constexpr std::int32_t kUnknownNameInSelector = Code(0x80047065u);
inline constexpr std::int32_t kNoCounterChannels = Code(0x80094002u);
inline constexpr std::int32_t kTimedOut = Code(0x80098009u);
inline constexpr std::int32_t kInvalidLogFileMode = Code(0xFFFF400Au);
inline constexpr std::int32_t kLogFileAlreadyOpen = Code(0xFFFF400Cu);

}  // namespace zelk::testing
