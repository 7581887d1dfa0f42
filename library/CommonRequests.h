// Requests that every module and mainframe understands (family 0x7FFF00nn), with their argument
// and reply formats. A reply carries the bitwise complement of its request's code and begins
// with a 32-bit status.
#pragma once

#include <cstdint>
#include <vector>

#include "library/stack/network_stack.h"

namespace zelk {

namespace RequestCode {
inline constexpr std::uint32_t OpenSlot = stack::kOpenSlotRequest;
inline constexpr std::uint32_t CloseSlot = stack::kCloseSlotRequest;
inline constexpr std::uint32_t GetModuleType = stack::kGetModuleTypeRequest;
inline constexpr std::uint32_t GetSerialNumber = stack::kGetSerialNumberRequest;
inline constexpr std::uint32_t GetModuleText = stack::kGetModuleTextRequest;
inline constexpr std::uint32_t GetSlotFlag = stack::kGetSlotFlagRequest;
inline constexpr std::uint32_t GetInstrumentError = 0x7FFF000A;
inline constexpr std::uint32_t GetErrorCount = stack::kGetErrorCountRequest;
inline constexpr std::uint32_t ResetModule = 0x7FFF000F;
inline constexpr std::uint32_t SelfTestModule = 0x7FFF0010;
}  // namespace RequestCode

// Number of values a format moves: a scalar token counts 1, an array token ("%a") 2.
constexpr std::int32_t FormatValueCount(const char* format) {
    std::int32_t count = 0;
    for (const char* c = format; *c != '\0'; ++c) {
        if (*c == '%') {
            count += c[1] == 'a' ? 2 : 1;
        }
    }
    return count;
}

struct CommonRequest {
    std::uint32_t code;
    const char* argumentFormat;
    const char* replyFormat;

    constexpr std::uint32_t ReplyCode() const { return ~code; }
    constexpr std::int32_t ArgumentCount() const { return FormatValueCount(argumentFormat); }
    constexpr std::int32_t ReplyCount() const { return FormatValueCount(replyFormat); }
};

namespace CommonRequests {
inline constexpr CommonRequest OpenSlot{RequestCode::OpenSlot, "", "%4"};
inline constexpr CommonRequest CloseSlot{RequestCode::CloseSlot, "", "%4"};
inline constexpr CommonRequest GetModuleType{RequestCode::GetModuleType, "", "%4 %4"};
inline constexpr CommonRequest GetSerialNumber{RequestCode::GetSerialNumber, "", "%4 %a1 %a1"};
inline constexpr CommonRequest GetModuleText{RequestCode::GetModuleText, "", "%4 %a1"};
inline constexpr CommonRequest GetSlotFlag{RequestCode::GetSlotFlag, "", "%4 %1"};
inline constexpr CommonRequest GetInstrumentError{RequestCode::GetInstrumentError, "%1",
                                                  "%4 %4 %4"};
inline constexpr CommonRequest GetErrorCount{RequestCode::GetErrorCount, "", "%4 %4"};
inline constexpr CommonRequest ResetModule{RequestCode::ResetModule, "", "%4"};
inline constexpr CommonRequest SelfTestModule{RequestCode::SelfTestModule, "", "%4 %4 %a1"};
}  // namespace CommonRequests

// The caller's rule for a send or receive result: a negative code is kept; 0 (a simulating
// client) or exactly the format's value count is accepted as 0; any other count gives
// 0xBAAD002C.
std::int32_t CheckValueCount(std::int32_t result, std::int32_t expectedCount);

// Sends a request without arguments to every node before any reply is read; the last failing
// send (count-checked) is the result.
std::int32_t SendToEachNode(stack::NetworkClient* client, const std::vector<std::int32_t>& nodes,
                            const CommonRequest& request);

}  // namespace zelk
