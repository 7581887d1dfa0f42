/*
 * Packs and unpacks the frame header byte by byte, so the result does not depend on the host's
 * byte order.
 */
#include "protocol.h"

namespace zelk::stack {

void EncodeFrameHeader(uint8_t slot, uint16_t length, uint8_t out[kFrameHeaderSize]) {
    out[0] = kFrameMarker;
    out[1] = slot;
    // A length of 0x1234 goes out as 0x12, 0x34.
    out[2] = static_cast<uint8_t>((length >> 8) & 0x7F);
    out[3] = static_cast<uint8_t>(length);
}

bool DecodeFrameHeader(const uint8_t in[kFrameHeaderSize], FrameHeader* header) {
    if (in[0] != kFrameMarker || (in[2] & 0x80) != 0) {
        return false;
    }
    header->slot = in[1];
    header->length = static_cast<uint16_t>((in[2] << 8) | in[3]);
    return true;
}

}  // namespace zelk::stack
