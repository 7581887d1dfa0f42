// Status codes of the network stack. Every stack function returns a signed 32-bit result: a
// count (zero or more) on success, or one of these negative codes.
#pragma once

#include <cstdint>

namespace zelk::stack {

namespace StackErrors {

// Reinterprets the 32-bit pattern as signed at compile time. The codes below have the top bit set,
// so they come out negative and cannot collide with a count: 0xBAAD0001 is 3131899905 unsigned and
// becomes -1163067391. A new code must keep that bit set, because callers test for failure with a
// plain "less than 0".
constexpr int32_t Code(uint32_t bits) {
    return static_cast<int32_t>(bits);
}

inline constexpr int32_t NotImplemented = Code(0xBAAD0001);
inline constexpr int32_t OutOfMemory = Code(0xBAAD0002);
inline constexpr int32_t InternalInconsistency = Code(0xBAAD0003);
inline constexpr int32_t UnknownNetworkError = Code(0xBAAD0004);
inline constexpr int32_t NotInitialized = Code(0xBAAD0005);
inline constexpr int32_t NoSocketsSupport = Code(0xBAAD0006);
inline constexpr int32_t TcpUnsupported = Code(0xBAAD0007);
inline constexpr int32_t AddressInUse = Code(0xBAAD0008);
inline constexpr int32_t AddressUnavailable = Code(0xBAAD0009);
inline constexpr int32_t OutOfResources = Code(0xBAAD000A);
inline constexpr int32_t NetworkDown = Code(0xBAAD000B);
inline constexpr int32_t NetworkUnreachable = Code(0xBAAD000C);
inline constexpr int32_t DeviceUnreachable = Code(0xBAAD000D);
inline constexpr int32_t AlreadyConnected = Code(0xBAAD000E);
inline constexpr int32_t ConnectionRefused = Code(0xBAAD000F);
inline constexpr int32_t ConnectionTimedOut = Code(0xBAAD0010);
// A receive that yields zero bytes while the budget lasts is reported as this code, and a flush
// that meets it stops at once, leaving later endpoints unsent.
inline constexpr int32_t ConnectionLost = Code(0xBAAD0011);
// Means "not yet" rather than failure: a pending connect returns it, and the wait loops retry on
// it without spending budget.
inline constexpr int32_t WouldBlock = Code(0xBAAD0012);
inline constexpr int32_t AlreadyInProgress = Code(0xBAAD0013);
inline constexpr int32_t InvalidCall = Code(0xBAAD0014);
// Set provisionally before each flush attempt, so it remains on an endpoint whose wait for
// writability times out.
inline constexpr int32_t SendFailed = Code(0xBAAD0015);
inline constexpr int32_t PartialSend = Code(0xBAAD0016);
inline constexpr int32_t PartialMessageWaiting = Code(0xBAAD0017);
inline constexpr int32_t NoDataToReceive = Code(0xBAAD0018);
inline constexpr int32_t NothingToDo = Code(0xBAAD0019);
// ReceiveAtLeast does not return this when its budget runs out; it returns the bytes gathered so
// far.
inline constexpr int32_t Timeout = Code(0xBAAD001A);
// Result of a flush in which some endpoint recorded PartialSend; the details are in each
// endpoint's lastError.
inline constexpr int32_t CheckEachNode = Code(0xBAAD001B);
inline constexpr int32_t DuplicateEntry = Code(0xBAAD001C);
inline constexpr int32_t InvalidHandle = Code(0xBAAD001D);
inline constexpr int32_t UnknownNode = Code(0xBAAD001E);
inline constexpr int32_t InvalidAddress = Code(0xBAAD001F);
inline constexpr int32_t InvalidSocket = Code(0xBAAD0020);
inline constexpr int32_t InvalidBuffer = Code(0xBAAD0021);
inline constexpr int32_t DecodeFailed = Code(0xBAAD0022);
inline constexpr int32_t UnsupportedSize = Code(0xBAAD0023);
inline constexpr int32_t BadFormat = Code(0xBAAD0024);
inline constexpr int32_t BadResponse = Code(0xBAAD0025);
inline constexpr int32_t ResponseMismatch = Code(0xBAAD0026);
inline constexpr int32_t InitializationOnly = Code(0xBAAD0027);
inline constexpr int32_t LockHeld = Code(0xBAAD0028);
inline constexpr int32_t LockNotHeld = Code(0xBAAD0029);
inline constexpr int32_t InvalidTime = Code(0xBAAD002A);
inline constexpr int32_t ArrayTooLarge = Code(0xBAAD002B);
inline constexpr int32_t ArgumentMismatch = Code(0xBAAD002C);
inline constexpr int32_t PermissionDenied = Code(0xBAAD002D);
// Lies outside the consecutive run above but is negative like the rest.
inline constexpr int32_t NotSupportedOnResource = Code(0xBAADF00D);

}  // namespace StackErrors

}  // namespace zelk::stack
