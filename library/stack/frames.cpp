// Frames and operations: the send buffer, the receive buffer and the reply matching.
#include "frames.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "endpoint.h"
#include "protocol.h"
#include "stack_errors.h"

namespace zelk::stack {

namespace {

int32_t FlushAll(NetworkClient& client) {
    client.sendPending = 0;
    TimeBudget budget = TimeBudget::Of(client);
    return FlushSendBuffers(client.endpoints, budget);
}

// ---- sending ----

int32_t AppendFrameHeader(NetworkClient& client, NetworkNode& node, size_t length) {
    if (length > static_cast<size_t>(kMaxFramePayload)) {
        return StackErrors::UnsupportedSize;
    }
    NetworkEndpoint& endpoint = *node.endpoint;
    if (endpoint.sendLength + static_cast<int32_t>(kFrameHeaderSize) >= endpoint.sendCapacity &&
        client.sendPending != 0) {
        if (int32_t flushed = FlushAll(client); flushed < 0) {
            return flushed;
        }
    }
    if (endpoint.sendCapacity - endpoint.sendLength < static_cast<int32_t>(kFrameHeaderSize)) {
        return StackErrors::InternalInconsistency;
    }
    EncodeFrameHeader(node.slot, static_cast<uint16_t>(length),
                      endpoint.sendBuffer.data() + endpoint.sendLength);
    endpoint.sendLength += static_cast<int32_t>(kFrameHeaderSize);
    ++endpoint.framesSent;
    return 0;
}

// The write pass: appends values to the endpoint's send buffer, flushing the client when a value
// does not fit.
class WriteValues : public ArgumentPass {
public:
    WriteValues(NetworkClient& client, NetworkEndpoint& endpoint)
        : ArgumentPass(PassKind::Write), client_(client), endpoint_(endpoint) {}

    int32_t Element(int32_t count, int32_t width, int32_t subWidth, void* data) override {
        if (count <= 0) {
            return 0;
        }
        const auto* bytes = static_cast<const uint8_t*>(data);
        if (width == 1) {
            return AppendBytes(bytes, static_cast<size_t>(count));
        }
        for (int32_t k = 0; k < count; ++k) {
            if (endpoint_.sendLength + width > endpoint_.sendCapacity) {
                if (int32_t flushed = FlushAll(client_); flushed < 0) {
                    return flushed;
                }
            }
            StoreBigEndian(endpoint_.sendBuffer.data() + endpoint_.sendLength,
                           bytes + static_cast<size_t>(k) * width, width, subWidth);
            endpoint_.sendLength += width;
        }
        return 0;
    }

    // A byte run goes in pieces of what fits, flushing whenever the buffer is full.
    int32_t AppendBytes(const uint8_t* bytes, size_t count) {
        while (count > 0) {
            if (endpoint_.sendLength >= endpoint_.sendCapacity) {
                if (int32_t flushed = FlushAll(client_); flushed < 0) {
                    return flushed;
                }
            }
            size_t piece =
                std::min(count, static_cast<size_t>(endpoint_.sendCapacity - endpoint_.sendLength));
            std::memcpy(endpoint_.sendBuffer.data() + endpoint_.sendLength, bytes, piece);
            endpoint_.sendLength += static_cast<int32_t>(piece);
            bytes += piece;
            count -= piece;
        }
        return 0;
    }

private:
    NetworkClient& client_;
    NetworkEndpoint& endpoint_;
};

// The operation header frame: the same bytes and flushes as a walk over kOperationHeaderFormat,
// written directly when its 8 bytes fit behind the frame header.
int32_t WriteOperationHeader(NetworkClient& client, NetworkNode& node, OperationHeader header) {
    if (int32_t appended = AppendFrameHeader(client, node, kOperationHeaderSize); appended < 0) {
        return appended;
    }
    NetworkEndpoint& endpoint = *node.endpoint;
    if (endpoint.sendCapacity - endpoint.sendLength < static_cast<int32_t>(kOperationHeaderSize)) {
        WriteValues write(client, endpoint);
        auto values = Values(&header.checkWord, &header.flags, &header.code);
        if (int32_t written = WalkArgumentFormat(kOperationHeaderFormat, values.List(), write);
            written < 0) {
            return written;
        }
    } else {
        uint8_t* out = endpoint.sendBuffer.data() + endpoint.sendLength;
        StoreBigEndian(out, &header.checkWord, 2, 0);
        StoreBigEndian(out + 2, &header.flags, 2, 0);
        StoreBigEndian(out + 4, &header.code, 4, 0);
        endpoint.sendLength += static_cast<int32_t>(kOperationHeaderSize);
    }
    client.sendPending = 1;
    return 3;
}

// Sizes a frame: payload bytes and, on success, the node it goes to.
int32_t SizeFrame(NetworkClient& client, int32_t node, ArgumentFormat format, ValueList values,
                  size_t* length, NetworkNode** target) {
    CountFrameBytes size;
    int32_t counted = WalkArgumentFormat(format, values, size);
    if (counted < 0) {
        return counted;
    }
    *target = FindNode(&client, node);
    if (*target == nullptr) {
        return StackErrors::UnknownNode;
    }
    if (size.Bytes() > static_cast<size_t>(kMaxFramePayload)) {
        return StackErrors::UnsupportedSize;
    }
    *length = size.Bytes();
    return counted;
}

// Writes a frame already sized by SizeFrame.
int32_t WriteFrame(NetworkClient& client, NetworkNode& node, size_t length, ArgumentFormat format,
                   ValueList values) {
    if (int32_t header = AppendFrameHeader(client, node, length); header < 0) {
        return header;
    }
    WriteValues write(client, *node.endpoint);
    int32_t written = WalkArgumentFormat(format, values, write);
    if (written < 0) {
        return written;
    }
    client.sendPending = 1;
    return written;
}

// ---- receiving ----

// Advances past bytes within the buffer (modulo its capacity).
void Advance(NetworkEndpoint& endpoint, int32_t bytes) {
    endpoint.receivePosition += bytes;
    if (endpoint.receivePosition >= endpoint.receiveCapacity) {
        endpoint.receivePosition -= endpoint.receiveCapacity;
    }
}

void Consume(NetworkClient& client, NetworkEndpoint& endpoint, int32_t bytes) {
    Advance(endpoint, bytes);
    endpoint.receiveLength -= bytes;
    endpoint.payloadLeft -= bytes;
    if (endpoint.receiveLength == 0) {
        endpoint.receivePosition = 0;
        if (endpoint.payloadLeft == 0) {
            client.openFrameNode = -1;
        }
    }
}

// Moves the unread bytes to the start when fewer than `needed` bytes of room follow them.
void MakeRoom(NetworkEndpoint& endpoint, int32_t needed) {
    if (endpoint.receiveCapacity - endpoint.receivePosition < needed) {
        std::memmove(endpoint.receiveBuffer.data(),
                     endpoint.receiveBuffer.data() + endpoint.receivePosition,
                     static_cast<size_t>(endpoint.receiveLength));
        endpoint.receivePosition = 0;
    }
}

int32_t FreeRoom(const NetworkEndpoint& endpoint) {
    return endpoint.receiveCapacity - endpoint.receivePosition - endpoint.receiveLength;
}

// Makes room for `missing` more bytes behind the unread ones: the unread bytes move to the start
// and, when they and the missing bytes still do not fit, the buffer grows for good to hold the
// largest frame beside its first size, so that later large replies arrive in one receive.
void MakeRoomForRest(NetworkEndpoint& endpoint, int32_t missing) {
    if (FreeRoom(endpoint) >= missing) {
        return;
    }
    MakeRoom(endpoint, endpoint.receiveCapacity);
    if (FreeRoom(endpoint) >= missing) {
        return;
    }
    constexpr size_t kGrownSize =
        static_cast<size_t>(kBufferSize) + kFrameHeaderSize + static_cast<size_t>(kMaxFramePayload);
    const size_t wanted = std::max(
        kGrownSize, static_cast<size_t>(endpoint.receiveLength) + static_cast<size_t>(missing));
    endpoint.receiveBuffer.resize(wanted);
    endpoint.receiveCapacity = static_cast<int32_t>(wanted);
}

uint8_t* ReadEnd(NetworkEndpoint& endpoint) {
    return endpoint.receiveBuffer.data() + endpoint.receivePosition + endpoint.receiveLength;
}

int32_t ReadFrameHeader(NetworkClient& client, NetworkEndpoint& endpoint, int32_t* node) {
    if (endpoint.payloadLeft != 0) {
        return StackErrors::PartialMessageWaiting;
    }
    const auto headerSize = static_cast<int32_t>(kFrameHeaderSize);
    MakeRoom(endpoint, headerSize);
    // One receive takes whatever the socket holds (up to the free room) and waits, within the
    // client's time-out, only while fewer than 4 bytes are held: usually the whole reply at once.
    if (endpoint.receiveLength < headerSize) {
        TimeBudget budget = TimeBudget::Of(client);
        int32_t got =
            ReceiveAtLeast(endpoint, ReadEnd(endpoint), headerSize - endpoint.receiveLength,
                           FreeRoom(endpoint), budget);
        if (got < 0) {
            return got;
        }
        endpoint.receiveLength += got;
    }
    if (endpoint.receiveLength < headerSize) {
        return endpoint.lastError != 0 ? endpoint.lastError : StackErrors::Timeout;
    }
    FrameHeader header;
    const bool valid =
        DecodeFrameHeader(endpoint.receiveBuffer.data() + endpoint.receivePosition, &header);
    Advance(endpoint, headerSize);
    endpoint.receiveLength -= headerSize;
    if (endpoint.receiveLength == 0) {
        endpoint.receivePosition = 0;
    }
    if (!valid) {
        return StackErrors::DecodeFailed;
    }
    // The slot byte names a node only within this endpoint's slot map.
    if (header.slot < endpoint.slotMap.size() && endpoint.slotMap[header.slot] != nullptr) {
        *node = endpoint.slotMap[header.slot]->nodeIndex;
    }
    client.openFrameNode = *node;
    ++endpoint.framesReceived;
    endpoint.payloadLeft = header.length;
    return 0;
}

// The read pass: takes values out of the open frame's payload; never reads past it.
class ReadValues : public ArgumentPass {
public:
    ReadValues(NetworkClient& client, NetworkEndpoint& endpoint)
        : ArgumentPass(PassKind::Read), client_(client), endpoint_(endpoint) {}

    int32_t Element(int32_t count, int32_t width, int32_t subWidth, void* data) override {
        if (count <= 0) {
            return 0;
        }
        const size_t asked = static_cast<size_t>(count) * static_cast<size_t>(width);
        const size_t available = static_cast<size_t>(std::max(endpoint_.payloadLeft, 0));
        // Whole elements only: a payload that ends inside an element leaves it untouched.
        const size_t elements = std::min(asked, available) / static_cast<size_t>(width);
        if (elements < static_cast<size_t>(count)) {
            truncated_ = true;
        }
        if (elements == 0) {
            return 0;
        }
        if (data == nullptr) {
            return StackErrors::InvalidBuffer;
        }
        auto* out = static_cast<uint8_t*>(data);
        if (width == 1) {
            return TakeBytes(out, elements);
        }
        // Converts every whole element the buffer holds at once, then waits for more.
        const auto size = static_cast<size_t>(width);
        for (size_t done = 0; done < elements;) {
            if (int32_t filled = Fill(width); filled < 0) {
                return filled;
            }
            const size_t run =
                std::min(elements - done, static_cast<size_t>(endpoint_.receiveLength) / size);
            LoadBigEndianRun(out + done * size,
                             endpoint_.receiveBuffer.data() + endpoint_.receivePosition, run, width,
                             subWidth);
            Consume(client_, endpoint_, static_cast<int32_t>(run * size));
            done += run;
        }
        return 0;
    }

    // Copies (or drops, for a null out) count payload bytes.
    int32_t TakeBytes(uint8_t* out, size_t count) {
        while (count > 0) {
            if (int32_t filled = Fill(1); filled < 0) {
                return filled;
            }
            const size_t piece = std::min(count, static_cast<size_t>(endpoint_.receiveLength));
            if (out != nullptr) {
                std::memcpy(out, endpoint_.receiveBuffer.data() + endpoint_.receivePosition, piece);
                out += piece;
            }
            Consume(client_, endpoint_, static_cast<int32_t>(piece));
            count -= piece;
        }
        return 0;
    }

    size_t BytesLeft() const override {
        return static_cast<size_t>(std::max(endpoint_.payloadLeft, 0));
    }
    bool Truncated() const { return truncated_; }

private:
    // Makes sure `width` unread bytes are held, reading the frame's missing payload.
    int32_t Fill(int32_t width) {
        if (endpoint_.receiveLength >= width) {
            return 0;
        }
        MakeRoom(endpoint_, width);
        const int32_t missing = endpoint_.payloadLeft - endpoint_.receiveLength;
        MakeRoomForRest(endpoint_, missing);
        const int32_t room = FreeRoom(endpoint_);
        if (missing > 0 && room > 0) {
            // Waits for the frame's missing payload and takes whatever else the socket holds.
            TimeBudget budget = TimeBudget::Of(client_);
            int32_t got = ReceiveAtLeast(endpoint_, ReadEnd(endpoint_), std::min(missing, room),
                                         room, budget);
            if (got < 0) {
                return got;
            }
            if (got == 0) {
                return StackErrors::Timeout;
            }
            endpoint_.receiveLength += got;
        }
        return endpoint_.receiveLength >= width ? 0 : StackErrors::Timeout;
    }

    NetworkClient& client_;
    NetworkEndpoint& endpoint_;
    bool truncated_ = false;
};

// Drops the rest of the endpoint's open frame, up to one frame's largest payload.
int32_t DiscardRest(NetworkClient& client, NetworkEndpoint& endpoint) {
    if (endpoint.payloadLeft <= 0) {
        return 0;
    }
    ReadValues drop(client, endpoint);
    const auto rest = static_cast<size_t>(std::min(endpoint.payloadLeft, kMaxFramePayload));
    return drop.TakeBytes(nullptr, rest);
}

// Finds the endpoint to read from and makes sure a frame is open on it.
int32_t OpenFrame(NetworkClient* client, int32_t* node, bool flush, NetworkEndpoint** found) {
    if (client == nullptr) {
        return StackErrors::InvalidHandle;
    }
    if (node == nullptr) {
        return StackErrors::UnknownNode;
    }
    if (client->endpoints.empty()) {
        return StackErrors::NothingToDo;
    }
    if (flush && client->sendPending != 0) {
        if (int32_t flushed = FlushAll(*client); flushed < 0) {
            return flushed;
        }
    }
    NetworkEndpoint* endpoint = nullptr;
    if (*node == -1) {
        if (NetworkNode* open = FindNode(client, client->openFrameNode); open != nullptr) {
            *node = client->openFrameNode;
            endpoint = open->endpoint;
        } else {
            TimeBudget budget = TimeBudget::Of(*client);
            endpoint = WaitForReadableEndpoint(client->endpoints, budget);
            if (endpoint == nullptr) {
                return StackErrors::Timeout;
            }
        }
    } else {
        NetworkNode* target = FindNode(client, *node);
        if (target == nullptr) {
            return StackErrors::UnknownNode;
        }
        endpoint = target->endpoint;
    }
    if (endpoint->payloadLeft <= 0) {
        if (int32_t header = ReadFrameHeader(*client, *endpoint, node); header < 0) {
            return header;
        }
    }
    *found = endpoint;
    return 0;
}

struct FrameRead {
    NetworkEndpoint* endpoint = nullptr;
    bool truncated = false;
};

// Reads the open frame's values by format.
int32_t ReadFrameValues(NetworkClient& client, ArgumentFormat format, ValueList values,
                        FrameRead* read) {
    ReadValues pass(client, *read->endpoint);
    int32_t result = WalkArgumentFormat(format, values, pass);
    read->truncated = pass.Truncated();
    return result;
}

int32_t ReceiveFrameInto(NetworkClient* client, int32_t* node, ArgumentFormat format,
                         ValueList values, FrameRead* read) {
    if (int32_t opened = OpenFrame(client, node, true, &read->endpoint); opened < 0) {
        return opened;
    }
    return ReadFrameValues(*client, format, values, read);
}

// The header frame of a reply, as ReceiveFrameInto with kOperationHeaderFormat would read it;
// taken straight from the buffer when the frame's 8 bytes are there.
int32_t ReceiveOperationHeader(NetworkClient* client, int32_t* node, OperationHeader* header,
                               FrameRead* read) {
    if (int32_t opened = OpenFrame(client, node, true, &read->endpoint); opened < 0) {
        return opened;
    }
    NetworkEndpoint& endpoint = *read->endpoint;
    const auto size = static_cast<int32_t>(kOperationHeaderSize);
    if (endpoint.payloadLeft < size || endpoint.receiveLength < size) {
        auto values = Values(&header->checkWord, &header->flags, &header->code);
        return ReadFrameValues(*client, kOperationHeaderFormat, values.List(), read);
    }
    const uint8_t* in = endpoint.receiveBuffer.data() + endpoint.receivePosition;
    LoadBigEndian(&header->checkWord, in, 2, 0);
    LoadBigEndian(&header->flags, in + 2, 2, 0);
    LoadBigEndian(&header->code, in + 4, 4, 0);
    Consume(*client, endpoint, size);
    return 3;
}

// ---- replies owed to callers that gave up ----
//
// A caller that stops waiting for a reply (a time-out, an error) leaves that reply on its way.
// Read by a later call of the same code and node, it would make that call report success with
// data that answered the earlier one. So each node keeps the requests whose replies it owes
// (owed_replies.h, with the table of a node's states): a reply to a given-up request is skipped
// like a stale reply, whenever it comes, and a reply shows that the requests owed before the one
// it answers will get none.
//
// While a given-up request is owed, a reply of its code cannot tell which request it answers.
// So the next request to that node waits behind a step request, a common request whose reply
// code no owed request has (answered by every module and the mainframe, and changing nothing):
// once its reply is in, nothing sent before it is owed, and the call's own request goes out.
// When the step request gets no reply within the time-out, the call fails with the time-out and
// holds its request back; the step request stays owed like any other, and the next call sends one
// of another code. When every step code is owed, or the node owes kMaxOwedReplies replies, the
// connection is closed and opened again, and the slots opened on it are opened again: a new
// connection owes nothing. A reopening that fails fails its call, and the next call tries again.
// So a module that answers again is in step at the next call, whatever it lost before, and no
// time decides whose a reply is. A connection that the peer closed is not opened again.
//
// A caller that sends to several nodes before it reads their replies cannot wait in between
// without reading another node's reply first: then the step request goes just ahead of the
// call's, and its reply is dropped when the caller's receive meets it; such a connection is not
// reopened, as replies are awaited on it.
//
// Bytes on the wire change only after a caller gave up: one step request per call until the node
// answers, or the reopening.
//
// A request to a connection that owes nothing may find frames already received on it, or on
// their way in the socket: a duplicated reply, say. They answer no request and are dropped before
// the request goes out, so that they are never taken for its reply. The frames already read into
// the buffer cost nothing to find. The socket is looked at (one receive that does not wait) only
// when the connection's last receive ended kIdleBeforeLook or more ago: a caller that calls again
// at once pays no system call for it, and a caller that pauses between calls, which gives a late
// copy the time to arrive, has it dropped. How long a reply took decides nothing here: a look only
// finds bytes that no request can own.
constexpr std::chrono::microseconds kIdleBeforeLook(1000);

// Writes an operation sized by SizeFrame (header frame, argument frame) and remembers its reply.
int32_t WriteOperation(NetworkClient& client, NetworkNode& target, uint32_t code, size_t length,
                       ArgumentFormat format, ValueList values, bool awaited) {
    OperationHeader header{CheckWord(target.endpoint->framesSent), kRequestFlags, code};
    int32_t sent = WriteOperationHeader(client, target, header);
    if (sent < 0) {
        return sent;
    }
    const int32_t written = WriteFrame(client, target, length, format, values);
    if (written >= 0) {
        target.owed.Add(ReplyCode(code), awaited);
        if (code == kOpenSlotRequest || code == kCloseSlotRequest) {
            target.opened = code == kOpenSlotRequest;
        }
    }
    return written;
}

// A caller waits for a reply of a node of this endpoint: it sent before it reads.
bool ReplyAwaitedOn(const NetworkClient& client, const NetworkEndpoint& endpoint) {
    return std::any_of(client.nodes.begin(), client.nodes.end(), [&](const auto& node) {
        return node->endpoint == &endpoint && node->owed.Awaited();
    });
}

// No node of this endpoint owes a reply.
bool NothingOwedOn(const NetworkClient& client, const NetworkEndpoint& endpoint) {
    return std::none_of(client.nodes.begin(), client.nodes.end(), [&](const auto& node) {
        return node->endpoint == &endpoint && node->owed.Size() != 0;
    });
}

// The nodes of an endpoint in node-index order.
std::vector<NetworkNode*> NodesOf(const NetworkClient& client, const NetworkEndpoint& endpoint) {
    std::vector<NetworkNode*> nodes;
    for (NetworkNode* node : client.nodeTable) {
        if (node != nullptr && node->endpoint == &endpoint) {
            nodes.push_back(node);
        }
    }
    return nodes;
}

// Opens the endpoint's connection anew, as a session opens it: connect, then the open-slot
// request to every node that had its slot opened, each reply read in turn. 0, or the first
// failure (a negative reply status included); the endpoint stays to be reopened until a
// reopening succeeds.
int32_t Reopen(NetworkClient& client, NetworkEndpoint& endpoint) {
    endpoint.reopenPending = true;
    if (client.openFrameNode >= 0) {
        const NetworkNode* open = FindNode(&client, client.openFrameNode);
        if (open == nullptr || open->endpoint == &endpoint) {
            client.openFrameNode = -1;
        }
    }
    const std::vector<NetworkNode*> nodes = NodesOf(client, endpoint);
    for (NetworkNode* node : nodes) {
        node->owed.Clear();
    }
    TimeBudget budget = TimeBudget::Of(client);
    if (int32_t connected = ReopenEndpoint(endpoint, budget); connected != 0) {
        return connected;
    }
    std::vector<NetworkNode*> opened;
    for (NetworkNode* node : nodes) {
        if (node->opened) {
            if (int32_t written =
                    WriteOperation(client, *node, kOpenSlotRequest, 0, nullptr, ValueList{}, true);
                written < 0) {
                return written;
            }
            opened.push_back(node);
        }
    }
    for (NetworkNode* node : opened) {
        int32_t index = node->nodeIndex;
        int32_t status = 0;
        auto values = Values(&status);
        const int32_t received = ReceiveOperationResponseV(
            &client, &index, ReplyCode(kOpenSlotRequest), "%4", values.List());
        if (received < 0) {
            return received;
        }
        if (received > 1) {
            return StackErrors::BadResponse;
        }
        if (status < 0) {
            return status;
        }
    }
    endpoint.reopenPending = false;
    return 0;
}

// Brings the node in step before a call's request `code` goes to it (see above).
int32_t BringInStep(NetworkClient& client, NetworkNode& node, uint32_t code) {
    OwedReplies& owed = node.owed;
    NetworkEndpoint& endpoint = *node.endpoint;
    if (ReplyAwaitedOn(client, endpoint)) {
        if (owed.Size() + 2 > kMaxOwedReplies) {
            return StackErrors::OutOfResources;
        }
        return WriteOperation(client, node, owed.StepRequestAhead(code), 0, nullptr, ValueList{},
                              false);
    }
    const uint32_t step = owed.StepRequestFor(code);
    if (step == 0 || owed.Size() + 2 > kMaxOwedReplies) {
        if (endpoint.peerClosed) {
            return StackErrors::ConnectionLost;
        }
        return Reopen(client, endpoint);
    }
    if (int32_t written = WriteOperation(client, node, step, 0, nullptr, ValueList{}, true);
        written < 0) {
        return written;
    }
    int32_t index = node.nodeIndex;
    const int32_t received =
        ReceiveOperationResponseV(&client, &index, ReplyCode(step), nullptr, ValueList{});
    return received < 0 ? received : 0;
}

// Drops the frames that an endpoint owing nothing has received, and, when `look`, those its
// socket holds, before a request goes out (see above). 0, or a receive error.
int32_t DropStaleFrames(NetworkClient& client, NetworkEndpoint& endpoint, bool look) {
    const auto headerSize = static_cast<int32_t>(kFrameHeaderSize);
    if (endpoint.payloadLeft <= 0) {
        MakeRoom(endpoint, headerSize);
    }
    if (const int32_t room = FreeRoom(endpoint);
        look && room > 0 && endpoint.socket != kInvalidSocket) {
        TimeBudget none{};  // spent: one receive that does not wait
        const int32_t got = ReceiveAtLeast(endpoint, ReadEnd(endpoint), 1, room, none);
        if (got < 0) {
            return got;
        }
        endpoint.receiveLength += got;
    }
    while (endpoint.receiveLength > 0 || endpoint.payloadLeft > 0) {
        if (endpoint.payloadLeft <= 0) {
            int32_t node = -1;
            if (int32_t header = ReadFrameHeader(client, endpoint, &node); header < 0) {
                return header;
            }
        }
        if (int32_t dropped = DiscardRest(client, endpoint); dropped < 0) {
            return dropped;
        }
    }
    return 0;
}

// The reply loop of ReceiveOperationResponseV; *taken tells whether a matching reply header was
// accepted (its argument frame may still have failed).
int32_t ReceiveMatchingReply(NetworkClient* client, int32_t* node, int32_t wanted,
                             uint32_t expectedCode, ArgumentFormat format, ValueList values,
                             bool* taken) {
    for (;;) {
        int32_t from = wanted;
        OperationHeader header;
        FrameRead read;
        int32_t counted = ReceiveOperationHeader(client, &from, &header, &read);
        if (counted < 0) {
            return counted;
        }
        if (node != nullptr) {
            *node = from;
        }
        // A header frame longer than its three values is dropped whole.
        if (int32_t dropped = DiscardRest(*client, *read.endpoint); dropped < 0) {
            return dropped;
        }
        if (counted != 3 || read.truncated ||
            header.checkWord != CheckWord(GetFramesReceived(client, from))) {
            return StackErrors::BadResponse;
        }
        NetworkNode* replying = FindNode(client, from);
        const OwedReplies::Taker taker =
            replying != nullptr ? replying->owed.Take(header.code) : OwedReplies::Taker::None;
        const bool hasArguments = (header.flags & kReplyHasArguments) != 0;
        const bool matches = taker != OwedReplies::Taker::Dropped && header.code == expectedCode &&
                             (wanted == -1 || from == wanted);
        *taken = matches;
        if (matches && !hasArguments) {
            return 3;
        }
        if (hasArguments) {
            int32_t argumentNode = from;
            FrameRead arguments;
            int32_t received =
                matches ? ReceiveFrameInto(client, &argumentNode, format, values, &arguments)
                        : ReceiveFrameInto(client, &argumentNode, nullptr, ValueList{}, &arguments);
            // The unread rest of the payload goes, so the connection stays in step.
            int32_t dropped =
                arguments.endpoint != nullptr ? DiscardRest(*client, *arguments.endpoint) : 0;
            if (received < 0) {
                return received;
            }
            if (dropped < 0) {
                return dropped;
            }
            if (matches) {
                return received;
            }
        }
        if ((client->flags & kClientSkipMismatched) == 0) {
            return StackErrors::ResponseMismatch;
        }
    }
}

}  // namespace

int32_t SendFrameV(NetworkClient* client, int32_t node, ArgumentFormat format, ValueList values) {
    if (client == nullptr) {
        return StackErrors::InvalidHandle;
    }
    size_t length = 0;
    NetworkNode* target = nullptr;
    int32_t sized = SizeFrame(*client, node, format, values, &length, &target);
    if (sized < 0) {
        return sized;
    }
    return WriteFrame(*client, *target, length, format, values);
}

int32_t SendOperationV(NetworkClient* client, int32_t node, uint32_t code, ArgumentFormat format,
                       ValueList values) {
    if (client == nullptr) {
        return StackErrors::InvalidHandle;
    }
    if ((client->flags & kClientSimulate) != 0) {
        return 0;
    }
    // An unknown node fails at the header frame, before the arguments are looked at.
    NetworkNode* addressed = FindNode(client, node);
    if (addressed == nullptr) {
        return StackErrors::UnknownNode;
    }
    addressed->owed.ForgetHeldBack();
    // The argument frame is sized first, so a refused one leaves nothing in the buffer.
    size_t length = 0;
    NetworkNode* target = nullptr;
    int32_t sized = SizeFrame(*client, node, format, values, &length, &target);
    if (sized < 0) {
        return sized;
    }
    NetworkEndpoint& endpoint = *target->endpoint;
    if (!target->owed.InStep() || endpoint.reopenPending) {
        const int32_t stepped = endpoint.reopenPending && !ReplyAwaitedOn(*client, endpoint)
                                    ? Reopen(*client, endpoint)
                                    : BringInStep(*client, *target, code);
        if (stepped < 0) {
            target->owed.HoldBack(ReplyCode(code), stepped);
            return stepped;
        }
    }
    if (target->owed.Full()) {
        return StackErrors::OutOfResources;
    }
    if (NothingOwedOn(*client, endpoint)) {
        const bool idle =
            std::chrono::steady_clock::now() - endpoint.lastReceiveEnd >= kIdleBeforeLook;
        if (int32_t dropped = DropStaleFrames(*client, endpoint, idle); dropped < 0) {
            return dropped;
        }
    }
    return WriteOperation(*client, *target, code, length, format, values, true);
}

int32_t ReceiveFrameV(NetworkClient* client, int32_t* node, ArgumentFormat format,
                      ValueList values) {
    FrameRead read;
    return ReceiveFrameInto(client, node, format, values, &read);
}

int32_t ReceiveOperationResponseV(NetworkClient* client, int32_t* node, uint32_t expectedCode,
                                  ArgumentFormat format, ValueList values) {
    if (client == nullptr) {
        return StackErrors::InvalidHandle;
    }
    if ((client->flags & kClientSimulate) != 0) {
        return 0;
    }
    const int32_t wanted = node != nullptr ? *node : -1;
    NetworkNode* waiting = FindNode(client, wanted);
    if (waiting != nullptr) {
        if (int32_t failure = waiting->owed.TakeHeldBack(expectedCode); failure < 0) {
            return failure;
        }
        // A receive repeated without a new request takes up again the request its caller gave up.
        waiting->owed.Resume(expectedCode);
    }
    bool taken = false;
    const int32_t result =
        ReceiveMatchingReply(client, node, wanted, expectedCode, format, values, &taken);
    // A caller that gives up before its reply came leaves that reply owed.
    if (result < 0 && !taken && waiting != nullptr) {
        waiting->owed.GiveUp(expectedCode);
    }
    if (waiting != nullptr) {
        waiting->endpoint->lastReceiveEnd = std::chrono::steady_clock::now();
    }
    return result;
}

void DiscardFrame(NetworkClient* client) {
    if (client == nullptr) {
        return;
    }
    NetworkNode* open = FindNode(client, client->openFrameNode);
    if (open == nullptr) {
        return;
    }
    open->endpoint->lastError = 0;
    DiscardRest(*client, *open->endpoint);
}

int32_t GetFramesSent(const NetworkClient* client, int32_t node) {
    NetworkNode* found = FindNode(client, node);
    return found != nullptr ? found->endpoint->framesSent : -1;
}

int32_t GetFramesReceived(const NetworkClient* client, int32_t node) {
    NetworkNode* found = FindNode(client, node);
    return found != nullptr ? found->endpoint->framesReceived : -1;
}

int32_t SendRawFrame(NetworkClient* client, int32_t node, const uint8_t* data, int32_t length) {
    if (client == nullptr) {
        return StackErrors::InvalidHandle;
    }
    NetworkNode* target = FindNode(client, node);
    if (target == nullptr) {
        return StackErrors::UnknownNode;
    }
    if (length < 0 || length > kMaxFramePayload) {
        return StackErrors::UnsupportedSize;
    }
    if (length > 0 && data == nullptr) {
        return StackErrors::InvalidBuffer;
    }
    if (int32_t header = AppendFrameHeader(*client, *target, static_cast<size_t>(length));
        header < 0) {
        return header;
    }
    WriteValues write(*client, *target->endpoint);
    if (int32_t written = write.AppendBytes(data, static_cast<size_t>(length)); written < 0) {
        return written;
    }
    client->sendPending = 1;
    return length;
}

int32_t ReceiveRaw(NetworkClient* client, int32_t* node, uint8_t* data, int32_t length) {
    NetworkEndpoint* endpoint = nullptr;
    if (int32_t opened = OpenFrame(client, node, false, &endpoint); opened < 0) {
        return opened;
    }
    if (length <= 0) {
        return 0;
    }
    const int32_t taken = std::min(length, endpoint->payloadLeft);
    if (taken > 0 && data == nullptr) {
        return StackErrors::InvalidBuffer;
    }
    ReadValues pass(*client, *endpoint);
    if (int32_t result = pass.TakeBytes(data, static_cast<size_t>(taken)); result < 0) {
        return result;
    }
    return taken;
}

int32_t FlushClient(NetworkClient* client) {
    if (client == nullptr) {
        return StackErrors::InvalidHandle;
    }
    return client->sendPending != 0 ? FlushAll(*client) : 0;
}

int32_t DiscardUnsentData(NetworkClient* client) {
    if (client == nullptr) {
        return StackErrors::InvalidHandle;
    }
    for (auto& endpoint : client->endpoints) {
        endpoint->sendLength = 0;
    }
    client->sendPending = 0;
    return 0;
}

}  // namespace zelk::stack
