// Constants and frame-header coding of the mainframe protocol, shared by the stack and every
// test peer so that both sides of the wire agree by construction.
//
// Frame (both directions):
//   offset  size    field
//   0       1       marker 0xB6
//   1       1       slot byte of the node that sends or is addressed
//   2       2       payload length, big-endian, bit 15 clear (0 .. 0x7FFF)
//   4       length  payload, values marshalled by an argument format
//
// An operation is a header frame followed by an argument frame. Header frame payload ("%2 %2 %4"):
//   0       2       check word: frame position on the connection (low 16 bits) XOR kCheckMask
//   2       2       flags: request always 1; reply bit 0 = an argument frame follows
//   4       4       operation code; a reply carries the bitwise complement of the request code
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelk::stack {

// The fixed 16-bit mask combined with every check word, in requests and replies alike.
inline constexpr uint16_t kCheckMask = 0x5CA3;

inline constexpr uint8_t kFrameMarker = 0xB6;
inline constexpr size_t kFrameHeaderSize = 4;
inline constexpr int32_t kMaxFramePayload = 0x7FFF;
inline constexpr int32_t kDefaultPort = 7117;

inline constexpr const char* kOperationHeaderFormat = "%2 %2 %4";
inline constexpr size_t kOperationHeaderSize = 8;
inline constexpr uint16_t kRequestFlags = 1;
inline constexpr uint16_t kReplyHasArguments = 1;

// Check word of the header frame at 0-based position frameIndex on its connection.
constexpr uint16_t CheckWord(int32_t frameIndex) {
    return static_cast<uint16_t>(static_cast<uint16_t>(frameIndex) ^ kCheckMask);
}

constexpr uint32_t ReplyCode(uint32_t requestCode) {
    return ~requestCode;
}

// Requests of the common family (0x7FFF00nn) that the stack itself sends, without arguments: the
// slot opening that a new connection repeats (frames.cpp), and the requests that change nothing
// and that every module and the mainframe answer, sent to bring a node back in step
// (owed_replies.h): the module type, serial number, module text, slot flag and error count of the
// addressed slot.
inline constexpr uint32_t kOpenSlotRequest = 0x7FFF0001;
inline constexpr uint32_t kCloseSlotRequest = 0x7FFF0002;
inline constexpr uint32_t kGetModuleTypeRequest = 0x7FFF0003;
inline constexpr uint32_t kGetSerialNumberRequest = 0x7FFF0005;
inline constexpr uint32_t kGetModuleTextRequest = 0x7FFF0006;
inline constexpr uint32_t kGetSlotFlagRequest = 0x7FFF0007;
inline constexpr uint32_t kGetErrorCountRequest = 0x7FFF000C;

// The payload of an operation's header frame, in kOperationHeaderFormat.
struct OperationHeader {
    uint16_t checkWord = 0;
    uint16_t flags = 0;
    uint32_t code = 0;
};

struct FrameHeader {
    uint8_t slot = 0;
    uint16_t length = 0;
};

// Writes the 4 header bytes; length must be at most kMaxFramePayload.
void EncodeFrameHeader(uint8_t slot, uint16_t length, uint8_t out[kFrameHeaderSize]);

// Reads 4 header bytes; false for a wrong marker or a length with bit 15 set.
bool DecodeFrameHeader(const uint8_t in[kFrameHeaderSize], FrameHeader* header);

}  // namespace zelk::stack
