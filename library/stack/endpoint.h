// Internal records of the stack and its transport functions. The rest of the system uses
// network_stack.h; tests of the stack's own internals include this header.
//
// Fields read by the frame layer, per connection (endpoint):
//   sendLength / sendCapacity          bytes waiting in the send buffer / 4096
//   receivePosition / receiveLength    first unread byte / number of unread bytes
//   receiveCapacity                    4096, or more once a frame needed more room
//   framesSent                         frame headers written, from 0
//   framesReceived                     0-based index of the last frame header read, from -1
//   payloadLeft                        bytes of the current received frame not yet consumed
//   lastError                          outcome of the last connect, flush or send
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "network_client.h"
#include "owed_replies.h"
#include "protocol.h"
#include "socket_layer.h"

namespace zelk::stack {

inline constexpr int32_t kBufferSize = 4096;
inline constexpr size_t kMaxWatchedSockets = 63;

struct NetworkEndpoint;

struct NetworkNode {
    NetworkEndpoint* endpoint = nullptr;  // shared, not owned
    uint8_t slot = 0;
    int32_t nodeIndex = -1;
    OwedReplies owed;
    bool opened = false;  // an open-slot request went out since the last close-slot request
};

// Node of an endpoint by slot byte; size = highest slot + 1, null where no node has that slot.
using SlotMap = std::vector<NetworkNode*>;

struct NetworkEndpoint {
    std::string host;
    int32_t port = kDefaultPort;
    SocketHandle socket = kInvalidSocket;
    std::array<uint8_t, kBufferSize> sendBuffer{};
    int32_t sendLength = 0;
    int32_t sendCapacity = kBufferSize;
    // kBufferSize bytes; grown once to hold the whole rest of a frame larger than it, so that a
    // large payload arrives in as few receives as the socket allows.
    std::vector<uint8_t> receiveBuffer = std::vector<uint8_t>(kBufferSize);
    int32_t receivePosition = 0;
    int32_t receiveLength = 0;
    int32_t receiveCapacity = kBufferSize;
    int32_t framesSent = 0;
    int32_t framesReceived = -1;
    int32_t fairnessCount = 0;
    int32_t payloadLeft = 0;
    int32_t lastError = 0;
    // The connection is to be opened anew before its next request (owed_replies.h).
    bool reopenPending = false;
    // The peer closed the connection (or reset it): it is never opened anew.
    bool peerClosed = false;
    // When the last receive of a reply on this connection ended (frames.cpp).
    std::chrono::steady_clock::time_point lastReceiveEnd{};
    SlotMap slotMap;
    ReceiveWaiter receiveWaiter;
};

// Front = most recently added.
using EndpointList = std::vector<std::unique_ptr<NetworkEndpoint>>;

struct NetworkClient {
    int32_t flags = 0;
    std::vector<std::unique_ptr<NetworkNode>> nodes;  // front = most recently added
    std::vector<NetworkNode*> nodeTable;              // by node index; null where none
    int32_t nodeCount = 0;
    int32_t sendPending = 0;
    int32_t openFrameNode = -1;
    int32_t timeoutSeconds = 25;
    int32_t timeoutNanoseconds = 0;
    EndpointList endpoints;
};

// A time budget spent in select slices: 250 ms, or 1 ms within the last quarter second. Only a
// slice that ends with nothing ready spends budget; emptySlices counts those slices.
struct TimeBudget {
    int32_t seconds = 0;
    int32_t nanoseconds = 0;
    int32_t emptySlices = 0;

    static TimeBudget Of(const NetworkClient& client) {
        return TimeBudget{client.timeoutSeconds, client.timeoutNanoseconds, 0};
    }
    bool InLastQuarter() const { return seconds <= 0 && nanoseconds <= 250'000'000; }
    int32_t SliceMilliseconds() const { return InLastQuarter() ? 1 : 250; }
    void SpendSlice();
    bool Spent() const { return seconds <= 0 && nanoseconds <= 0; }
};

// The node at index, or null.
inline NetworkNode* FindNode(const NetworkClient* client, int32_t node) {
    if (client == nullptr || node < 0 || node >= static_cast<int32_t>(client->nodeTable.size())) {
        return nullptr;
    }
    return client->nodeTable[static_cast<size_t>(node)];
}

int32_t ConnectEndpoints(EndpointList& endpoints);
int32_t OpenEndpointSocket(NetworkEndpoint& endpoint);
int32_t CloseEndpointSocket(NetworkEndpoint& endpoint);
// Closes the endpoint's connection and sets its frame counters and buffers as at creation, for a
// new connection.
void ForgetConnection(NetworkEndpoint& endpoint);
// ForgetConnection, then opens a new connection, waiting for the connect within the budget: 0, or
// the error (the socket then closed).
int32_t ReopenEndpoint(NetworkEndpoint& endpoint, TimeBudget& budget);
int32_t ReceiveBytes(NetworkEndpoint& endpoint, uint8_t* buffer, int32_t length,
                     TimeBudget& budget);
// ReceiveBytes that takes whatever the socket holds, up to capacity bytes, and waits only until
// at least `needed` bytes arrived: bytes received (possibly fewer than needed when the budget ran
// out) or an error. A spent budget makes exactly one receive without waiting.
int32_t ReceiveAtLeast(NetworkEndpoint& endpoint, uint8_t* buffer, int32_t needed, int32_t capacity,
                       TimeBudget& budget);
NetworkEndpoint* WaitForReadableEndpoint(EndpointList& endpoints, TimeBudget& budget);
int32_t FlushSendBuffers(EndpointList& endpoints, TimeBudget& budget);
// Sends data until all is sent, the socket would block or an error occurs; *sent receives the
// bytes sent. Returns 0 when all were sent, WouldBlock, or another negative code.
int32_t SendAllBytes(SocketHandle socket, const uint8_t* data, int32_t length, int32_t* sent);
// Sends the endpoint's buffer; on failure keeps the unsent rest at the buffer's front.
int32_t SendEndpointBuffer(NetworkEndpoint& endpoint);

// Starts the socket library with a given version; StartupSockets asks for 2.0.
int32_t StartupSocketsVersion(int major, int minor);

}  // namespace zelk::stack
