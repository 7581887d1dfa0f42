// Signed 32-bit status codes of the library: negative = error, 0 = success, positive = warning.
#pragma once

#include <cstdint>

namespace zelk {

// A status code written as its unsigned 32-bit hexadecimal form, e.g. StatusCode(0xFFFF4028u).
constexpr std::int32_t StatusCode(std::uint32_t code) {
    // Values above 0x7FFFFFFF wrap modulo 2^32, so 0xFFFF4028 becomes 4294918184 - 4294967296 =
    // -49112. The sign of the result follows the top bit, and that sign is what separates errors
    // from warnings.
    return static_cast<std::int32_t>(code);
}

namespace status {

// Neither negative nor positive, so a test for less than zero lets both this and the warnings
// pass; code that must tell them apart has to compare with this constant.
inline constexpr std::int32_t kSuccess = 0;

// Library errors and warnings.
inline constexpr std::int32_t kUnknownModuleType = StatusCode(0xFFFF4005u);
inline constexpr std::int32_t kCannotConnectToSlotZero = StatusCode(0xFFFF4007u);
inline constexpr std::int32_t kModuleNotAtSlot = StatusCode(0xFFFF4008u);
inline constexpr std::int32_t kInvalidLogFileMode = StatusCode(0xFFFF400Au);
inline constexpr std::int32_t kUnableToConnect = StatusCode(0xFFFF400Bu);
inline constexpr std::int32_t kLogFileAlreadyOpen = StatusCode(0xFFFF400Cu);
// Not the same value as kNullPointerArgument (0x80047058), so a comparison with one does not match
// the other.
inline constexpr std::int32_t kNullPointer = StatusCode(0xFFFF400Eu);
inline constexpr std::int32_t kSlotsRequiredWhenSimulating = StatusCode(0xFFFF4010u);
// GetLibraryPath returns this when its environment variable is unset; a variable that is set but
// empty does not lead here.
inline constexpr std::int32_t kLibraryPathVariableNotFound = StatusCode(0xFFFF4011u);
inline constexpr std::int32_t kLogFileNotOpen = StatusCode(0xFFFF4012u);
inline constexpr std::int32_t kModuleNotFound = StatusCode(0xFFFF4019u);
inline constexpr std::int32_t kIoError = StatusCode(0xFFFF401Eu);
inline constexpr std::int32_t kErrorQueueFull = StatusCode(0xFFFF4028u);
inline constexpr std::int32_t kOnlyOneSlotSupported = StatusCode(0xFFFF4029u);
inline constexpr std::int32_t kNodeAddressTooLong = StatusCode(0xFFFF402Au);
// The top bit is clear, so the value is +2147434497 and a check for negative codes does not take
// it for an error.
inline constexpr std::int32_t kCloseWarning = StatusCode(0x7FFF4001u);

// Network stack: received arguments that do not match the expected format.
inline constexpr std::int32_t kStackArgumentMismatch = StatusCode(0xBAAD002Cu);

// IVI codes.
inline constexpr std::int32_t kDriverErrorWrapper = StatusCode(0x80044002u);
// Codes of the form 0x8004xxxx are negative as well but lie far from the library's own: this one
// is -2147192831, while the 0xFFFF40xx codes lie near -49100.
inline constexpr std::int32_t kInstrumentErrorDetected = StatusCode(0x80047001u);
inline constexpr std::int32_t kCannotOpenFile = StatusCode(0x80047002u);
inline constexpr std::int32_t kInvalidValue = StatusCode(0x80047010u);
inline constexpr std::int32_t kMethodNotSupported = StatusCode(0x80047011u);
inline constexpr std::int32_t kAttributeNotSupported = StatusCode(0x80047012u);
inline constexpr std::int32_t kUnknownChannelName = StatusCode(0x80047020u);
inline constexpr std::int32_t kUnknownOptionValue = StatusCode(0x8004704Cu);
inline constexpr std::int32_t kOutOfMemory = StatusCode(0x80047056u);
inline constexpr std::int32_t kNullPointerArgument = StatusCode(0x80047058u);
inline constexpr std::int32_t kUnexpectedResponse = StatusCode(0x80047059u);
inline constexpr std::int32_t kUnknownResource = StatusCode(0x80047060u);
inline constexpr std::int32_t kAlreadyInitialized = StatusCode(0x80047061u);
inline constexpr std::int32_t kSimulationStateCannotChange = StatusCode(0x80047062u);
inline constexpr std::int32_t kUnknownNameInSelector = StatusCode(0x80047065u);

}  // namespace status
}  // namespace zelk
