// Frames and operations over a network client. Nodes are named by their index. Every function
// returns a count (zero or more) or a negative StackErrors code; a missing client gives
// InvalidHandle. Values are passed as pointers after the format (see argument_format.h); the
// templates collect them, the *V functions take a ValueList.
#pragma once

#include <cstdint>

#include "argument_format.h"
#include "network_client.h"

namespace zelk::stack {

// Sends the header frame (check word, flags 1, code) and the argument frame (always present,
// empty for an empty or null format). Returns the number of argument values, 0 when simulating.
// Decision: the argument frame is sized before the header frame is buffered. An argument frame
// too large for its buffer (UnsupportedSize), or one whose format or values are refused, fails
// the operation with nothing buffered: no part of it reaches the peer, the frame counters do not
// move, and the connection stays in step for the next operation.
// After a caller gave up on the node's reply, the request first waits behind a step request
// (frames.cpp): when that gets no reply, the result is its failure (Timeout, or OutOfResources
// once the node owes kMaxOwedReplies replies) and the request is not sent; the receive of its
// reply then fails at once with the same code.
int32_t SendOperationV(NetworkClient* client, int32_t node, uint32_t code, ArgumentFormat format,
                       ValueList values);

// Reads the reply whose code is `expectedCode` (the complement of the request code). *node: in
// the node wanted or -1 for any, out the node that replied; node may be null (any). Returns the
// number of values received, 3 for a matching reply without argument frame, 0 when simulating,
// or a negative code. The unread rest of the reply is discarded so the connection stays in step.
int32_t ReceiveOperationResponseV(NetworkClient* client, int32_t* node, uint32_t expectedCode,
                                  ArgumentFormat format, ValueList values);

int32_t SendFrameV(NetworkClient* client, int32_t node, ArgumentFormat format, ValueList values);
int32_t ReceiveFrameV(NetworkClient* client, int32_t* node, ArgumentFormat format,
                      ValueList values);

// Drops what is left of the frame being read.
void DiscardFrame(NetworkClient* client);

// Frame counters of the node's connection; -1 for a missing client or unknown node.
int32_t GetFramesSent(const NetworkClient* client, int32_t node);
int32_t GetFramesReceived(const NetworkClient* client, int32_t node);

// A frame whose payload is the given bytes; returns the bytes written.
int32_t SendRawFrame(NetworkClient* client, int32_t node, const uint8_t* data, int32_t length);
// Up to length payload bytes of the current or next frame, without flushing pending sends.
int32_t ReceiveRaw(NetworkClient* client, int32_t* node, uint8_t* data, int32_t length);

// Sends every buffered byte now when a frame is pending; 0 when nothing is pending.
int32_t FlushClient(NetworkClient* client);
// Empties every send buffer without sending.
int32_t DiscardUnsentData(NetworkClient* client);

template <typename... P>
int32_t SendOperation(NetworkClient* client, int32_t node, uint32_t code, ArgumentFormat format,
                      P... values) {
    return SendOperationV(client, node, code, format, Values(values...).List());
}

template <typename... P>
int32_t ReceiveOperationResponse(NetworkClient* client, int32_t* node, uint32_t expectedCode,
                                 ArgumentFormat format, P... values) {
    return ReceiveOperationResponseV(client, node, expectedCode, format, Values(values...).List());
}

template <typename... P>
int32_t SendFrame(NetworkClient* client, int32_t node, ArgumentFormat format, P... values) {
    return SendFrameV(client, node, format, Values(values...).List());
}

template <typename... P>
int32_t ReceiveFrame(NetworkClient* client, int32_t* node, ArgumentFormat format, P... values) {
    return ReceiveFrameV(client, node, format, Values(values...).List());
}

}  // namespace zelk::stack
