/*
 * Runs a scriptable TCP peer on one background thread. Serve polls the listener and the open
 * connections, ReadFrom cuts the byte stream into requests of two frames, and Answer looks up a
 * handler, records the request, has Compose turn the Reply into bytes, and sends them. Test
 * threads script handlers and read results through members guarded by mutex_, while connections_
 * belongs to the server thread and carries no lock. Replies go out synchronously, so a delayed or
 * held one also holds up the other connections.
 */
#include "fake_mainframe.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace zelk::test {

using stack::kInvalidSocket;
using stack::SocketHandle;

namespace {

// Upper bound on one idle wait in Serve. The stop and close flags do not wake the socket wait, so
// this is how long an idle server takes to notice them.
constexpr int32_t kSliceMs = 20;

SocketHandle Listen(const std::string& host, int port) {
    SocketHandle listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == kInvalidSocket) {
        return kInvalidSocket;
    }
    int one = 1;
    // Lets a later test listen again while connections of an earlier one wait out TIME_WAIT.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0) {
        stack::CloseSocket(listener);
        return kInvalidSocket;
    }
    return listener;
}

// Retries after 1 ms while the socket's send buffer is full. Any other failure ends the send
// without a report, because the next read on the connection reveals that the peer has gone.
void SendAll(SocketHandle socket, const uint8_t* data, size_t length) {
    while (length > 0) {
        int32_t sent = stack::SendSome(socket, data, length);
        if (sent == stack::StackErrors::WouldBlock) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (sent <= 0) {
            return;
        }
        data += sent;
        length -= static_cast<size_t>(sent);
    }
}

// The length in the header is independent of payload.size(), which is what lets a reply claim more
// or less than it carries. Marker and high length byte are written over the encoder's result: a
// length of 0x8000 puts 0x80 in header[2], while the low byte stays as encoded.
void AppendFrame(std::vector<uint8_t>& out, uint8_t marker, uint8_t slot, uint16_t length,
                 const std::vector<uint8_t>& payload) {
    uint8_t header[stack::kFrameHeaderSize];
    stack::EncodeFrameHeader(slot, length, header);
    header[0] = marker;
    header[2] = static_cast<uint8_t>(length >> 8);  // lengths with bit 15 set go out as given
    out.insert(out.end(), header, header + sizeof header);
    out.insert(out.end(), payload.begin(), payload.end());
}

}  // namespace

// State of one accepted socket. received holds bytes that do not yet form a whole request. The two
// frame counters run separately per direction, and check words are derived from them. A silent
// connection is still read and its requests recorded, but not answered; a closing one is removed
// at the end of the Serve pass.
struct FakeMainframe::Connection {
    int index = 0;
    SocketHandle socket = kInvalidSocket;
    std::vector<uint8_t> received;
    int32_t framesReceived = 0;
    int32_t framesSent = 0;
    bool silent = false;
    bool closing = false;
};

// ---- replies ----

Reply Reply::Status(int32_t status) {
    Reply reply;
    stack::EncodeArguments(reply.payload_, "%4", &status);
    return reply;
}

Reply Reply::Payload(std::vector<uint8_t> bytes) {
    Reply reply;
    reply.payload_ = std::move(bytes);
    return reply;
}

Reply Reply::WithoutArguments() {
    // Compose then leaves out the second frame and defaults the flags to 0, so framesSent grows by
    // one instead of two and the next reply's check word follows from that.
    Reply reply;
    reply.hasArguments_ = false;
    return reply;
}

Reply Reply::Stall() {
    // Affects this one request: Answer returns before Compose, so no frame is counted as sent and
    // later requests on the connection are still answered. StallAfter, by contrast, silences the
    // connection for good.
    Reply reply;
    reply.stall_ = true;
    return reply;
}

// The setters change the reply in place and return it for chaining. An optional field that stays
// unset is filled in by Compose from the request and the connection's frame count.
Reply& Reply::Code(uint32_t code) {
    code_ = code;
    return *this;
}
Reply& Reply::CheckWord(uint16_t word) {
    checkWord_ = word;
    return *this;
}
Reply& Reply::Slot(uint8_t slot) {
    slot_ = slot;
    return *this;
}
Reply& Reply::Flags(uint16_t flags) {
    flags_ = flags;
    return *this;
}
Reply& Reply::Marker(uint8_t marker) {
    marker_ = marker;
    return *this;
}
Reply& Reply::DeclaredLength(uint16_t length) {
    declaredLength_ = length;
    return *this;
}
// Shares cutAfter_ with StallAfter, so the later call decides. The count covers everything Compose
// produced, including preceding replies. Zero is a valid cut: nothing is sent and the connection
// closes.
Reply& Reply::CloseAfter(size_t bytes) {
    cutAfter_ = bytes;
    closeAtCut_ = true;
    return *this;
}
Reply& Reply::StallAfter(size_t bytes) {
    cutAfter_ = bytes;
    closeAtCut_ = false;
    return *this;
}
Reply& Reply::Delay(std::chrono::milliseconds delay) {
    delay_ = delay;
    return *this;
}
Reply& Reply::InPieces(size_t bytes, std::chrono::milliseconds pause) {
    pieceBytes_ = bytes;
    piecePause_ = pause;
    return *this;
}
// Copies of the reply share the flag, so a fixed reply registered through OnRequest is released
// for every later request too, until the test clears the flag.
Reply& Reply::HeldUntil(std::shared_ptr<std::atomic<bool>> gate) {
    gate_ = std::move(gate);
    return *this;
}
// Replies go out in the order they were added. Just the header fields, payload and own preceding
// replies of `other` count; its delay, gate, stall, cut and piece settings are not consulted.
Reply& Reply::Preceded(Reply other) {
    preceding_.push_back(std::move(other));
    return *this;
}

// ---- server ----

FakeMainframe::FakeMainframe(std::string host, int port) : host_(std::move(host)), port_(port) {
    // Another program's fake may hold this address for a moment (two test runs on one
    // machine): try again for a bounded time before giving up.
    listener_ = Listen(host_, port_);
    // 200 attempts 50 ms apart give the bound of about 10 s, after one immediate attempt.
    for (int attempt = 0; attempt < 200 && listener_ == kInvalidSocket; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        listener_ = Listen(host_, port_);
    }
    if (listener_ == kInvalidSocket) {
        throw std::runtime_error("fake mainframe cannot listen on " + host_ + ":" +
                                 std::to_string(port_) +
                                 " (held by another process? ZELK_LOOPBACK_SHIFT moves the "
                                 "tests' addresses)");
    }
    // Must be set before the thread starts, since a request may arrive at once and FindHandler
    // falls back to this handler.
    default_ = [](const Request&) { return Reply::Status(0); };
    thread_ = std::thread([this] { Serve(); });
}

FakeMainframe::~FakeMainframe() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // The join comes before the sockets are closed because the server thread uses connections_ and
    // listener_ without a lock. Once it has ended, the destructor is their sole user.
    thread_.join();
    for (auto& connection : connections_) {
        stack::CloseSocket(connection->socket);
    }
    stack::CloseSocket(listener_);
}

std::string FakeMainframe::Address(int slot) const {
    return host_ + " " + std::to_string(slot);
}

void FakeMainframe::OnRequest(int slot, uint32_t code, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[{slot, code}] = std::move(handler);
}

void FakeMainframe::OnRequest(int slot, uint32_t code, Reply reply) {
    // The lambda owns a copy of the reply and hands out a fresh copy per request, so changes to
    // the caller's object after registration have no effect.
    OnRequest(slot, code, [reply](const Request&) { return reply; });
}

void FakeMainframe::SetDefault(Handler handler) {
    std::lock_guard lock(mutex_);
    default_ = std::move(handler);
}

std::vector<Request> FakeMainframe::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t FakeMainframe::RequestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

bool FakeMainframe::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate is needed because changed_ also signals closed connections. A request counts
    // from the moment its handler has returned, so true does not mean that its reply has been
    // sent.
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

int FakeMainframe::Connections() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

int FakeMainframe::ConnectionsWithoutNagle() const {
    std::lock_guard lock(mutex_);
    return connectionsWithoutNagle_;
}

int FakeMainframe::ProtocolErrors() const {
    std::lock_guard lock(mutex_);
    return protocolErrors_;
}

int FakeMainframe::OverlappingRequests() const {
    std::lock_guard lock(mutex_);
    return overlappingRequests_;
}

// Hands the work to the server thread, which owns the connections and clears the flag when done.
// Called from a handler it would wait out the full 5 s, as the handler occupies that very thread.
void FakeMainframe::CloseConnections() {
    std::unique_lock lock(mutex_);
    closeRequested_ = true;
    // Bounded: the server thread closes them within one slice.
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return !closeRequested_; });
}

// An exact slot wins over kAnySlot, which is -1 and so cannot collide with a slot byte of 0 to
// 255. The handler is returned by value so that it runs without mutex_ held and may itself call
// OnRequest or Requests.
Handler FakeMainframe::FindHandler(uint8_t slot, uint32_t code) const {
    std::lock_guard lock(mutex_);
    if (auto it = handlers_.find({slot, code}); it != handlers_.end()) {
        return it->second;
    }
    if (auto it = handlers_.find({kAnySlot, code}); it != handlers_.end()) {
        return it->second;
    }
    return default_;
}

void FakeMainframe::Serve() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
            if (closeRequested_) {
                for (auto& connection : connections_) {
                    stack::CloseSocket(connection->socket);
                }
                connections_.clear();
                closeRequested_ = false;
                changed_.notify_all();
            }
        }
        // Rebuilt on each pass because connections come and go. Entry 0 is the listener, and
        // connection i - 1 sits at entry i.
        std::vector<stack::SocketWait> waits;
        waits.push_back({listener_, stack::WaitFor::Readable, false});
        for (auto& connection : connections_) {
            waits.push_back({connection->socket, stack::WaitFor::Readable, false});
        }
        int32_t ready = stack::WaitSockets(waits.data(), waits.size(), kSliceMs);
        // Accept may append to connections_ here without disturbing the index mapping below; the
        // new connection is first polled on the next pass.
        if (ready > 0 && waits[0].ready) {
            Accept();
        }
        for (size_t i = 1; ready > 0 && i < waits.size(); ++i) {
            if (waits[i].ready && !ReadFrom(*connections_[i - 1])) {
                // Marked now and erased after the loop, since erasing here would shift the
                // connections that later wait entries refer to.
                connections_[i - 1]->closing = true;
            }
        }
        for (auto it = connections_.begin(); it != connections_.end();) {
            if ((*it)->closing) {
                stack::CloseSocket((*it)->socket);
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
}

void FakeMainframe::Accept() {
    SocketHandle socket = ::accept(listener_, nullptr, nullptr);
    if (socket == kInvalidSocket) {
        return;
    }
    if (connections_.size() >= 60) {  // the wait set holds 64 sockets
        stack::CloseSocket(socket);
        return;
    }
    // Replies leave at once, as a mainframe's do: without it a request that follows its
    // predecessor's reply closely waits for the peer's delayed acknowledgement.
    int one = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    const bool withoutNagle = getsockopt(socket, IPPROTO_TCP, TCP_NODELAY,
                                         reinterpret_cast<char*>(&noDelay), &size) == 0 &&
                              noDelay != 0;
    auto connection = std::make_unique<Connection>();
    connection->socket = socket;
    {
        std::lock_guard lock(mutex_);
        // Taken from the running total and not from the position in connections_, so an index is
        // not reused after a connection closes. Connections refused at the limit are not counted.
        connection->index = accepted_++;
        connectionsWithoutNagle_ += withoutNagle ? 1 : 0;
    }
    connections_.push_back(std::move(connection));
}

// Reads what arrived and answers every complete request; false when the connection ended.
bool FakeMainframe::ReadFrom(Connection& connection) {
    uint8_t chunk[4096];
    int32_t got = stack::ReceiveSome(connection.socket, chunk, sizeof chunk);
    if (got == stack::StackErrors::WouldBlock) {
        return true;
    }
    if (got <= 0) {
        return false;
    }
    // TCP keeps no message boundaries: a read may end inside a frame or bring several requests.
    // Incomplete input stays in received, and the checks below return true to wait for more.
    connection.received.insert(connection.received.end(), chunk, chunk + got);
    // A request is two whole frames: the header frame and the argument frame.
    for (;;) {
        std::vector<uint8_t>& in = connection.received;
        stack::FrameHeader first;
        stack::FrameHeader second;
        if (in.size() < stack::kFrameHeaderSize) {
            return true;
        }
        if (!stack::DecodeFrameHeader(in.data(), &first)) {
            std::lock_guard lock(mutex_);
            ++protocolErrors_;
            return false;
        }
        const size_t secondAt = stack::kFrameHeaderSize + first.length;
        if (in.size() < secondAt + stack::kFrameHeaderSize) {
            return true;
        }
        if (!stack::DecodeFrameHeader(in.data() + secondAt, &second)) {
            std::lock_guard lock(mutex_);
            ++protocolErrors_;
            return false;
        }
        const size_t end = secondAt + stack::kFrameHeaderSize + second.length;
        if (in.size() < end) {
            return true;
        }
        Request request;
        request.connection = connection.index;
        request.slot = first.slot;
        request.argumentSlot = second.slot;
        request.headerFrameIndex = connection.framesReceived;
        // Computed before the counter advances, so header frames sit at positions 0, 2, 4 and so
        // on. A wrong check word is no protocol error here; both values are recorded for the test
        // to compare.
        request.expectedCheckWord = stack::CheckWord(connection.framesReceived);
        std::span<const uint8_t> header(in.data() + stack::kFrameHeaderSize, first.length);
        if (stack::DecodeArguments(header, stack::kOperationHeaderFormat, &request.checkWord,
                                   &request.flags, &request.code) != 3 ||
            first.length != stack::kOperationHeaderSize) {
            std::lock_guard lock(mutex_);
            ++protocolErrors_;
            return false;
        }
        request.arguments.assign(in.begin() + static_cast<ptrdiff_t>(secondAt) +
                                     static_cast<ptrdiff_t>(stack::kFrameHeaderSize),
                                 in.begin() + static_cast<ptrdiff_t>(end));
        connection.framesReceived += 2;
        // The request must leave the buffer before Answer runs, because Answer takes any bytes
        // remaining there for an overlapping request. The header and arguments have been copied
        // out by this point.
        in.erase(in.begin(), in.begin() + static_cast<ptrdiff_t>(end));
        Answer(connection, std::move(request));
        if (connection.closing) {
            return false;
        }
    }
}

void FakeMainframe::Answer(Connection& connection, Request request) {
    Handler handler = FindHandler(request.slot, request.code);
    Reply reply = handler(request);
    {
        std::lock_guard lock(mutex_);
        // Recorded before the reply is sent, so a client that has its reply can rely on finding
        // the request in Requests().
        requests_.push_back(request);
        changed_.notify_all();
    }
    if (connection.silent || reply.stall_) {
        return;
    }
    std::vector<uint8_t> bytes = Compose(connection, request, reply);
    if (reply.delay_.count() > 0) {
        std::this_thread::sleep_for(reply.delay_);
    }
    // Polls the gate about once per millisecond, up to 10000 times. The stop check lets the
    // destructor's join finish early; whichever way the loop ends, the reply is still sent.
    for (int waited = 0; reply.gate_ != nullptr && !reply.gate_->load() && waited < 10000;
         ++waited) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Bytes after this request, already read or waiting on the socket, were sent before its
    // reply: a request inside this exchange.
    stack::SocketWait pending{connection.socket, stack::WaitFor::Readable, false};
    // The zero timeout only peeks at the socket. One reply adds at most one to the count, however
    // many requests are already waiting.
    if (!connection.received.empty() || (stack::WaitSockets(&pending, 1, 0) > 0 && pending.ready)) {
        std::lock_guard lock(mutex_);
        ++overlappingRequests_;
    }
    size_t length = bytes.size();
    if (reply.cutAfter_) {
        length = std::min(length, *reply.cutAfter_);
    }
    // With 10 bytes in pieces of 4, the loop sends 4, 4 and 2 with two pauses. A length of 0 also
    // makes the piece 0, but then the loop body does not run.
    const size_t piece = reply.pieceBytes_ > 0 ? reply.pieceBytes_ : length;
    for (size_t sent = 0; sent < length; sent += piece) {
        if (sent > 0) {
            std::this_thread::sleep_for(reply.piecePause_);
        }
        SendAll(connection.socket, bytes.data() + sent, std::min(piece, length - sent));
    }
    if (reply.cutAfter_) {
        if (reply.closeAtCut_) {
            connection.closing = true;
        } else {
            connection.silent = true;
        }
    }
}

std::vector<uint8_t> FakeMainframe::Compose(Connection& connection, const Request& request,
                                            const Reply& reply) {
    std::vector<uint8_t> out;
    for (const Reply& earlier : reply.preceding_) {
        std::vector<uint8_t> bytes = Compose(connection, request, earlier);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    const uint8_t slot = reply.slot_.value_or(request.slot);
    // Read after the preceding replies have been composed, as they advance framesSent. On a fresh
    // connection, one preceding reply with arguments takes positions 0 and 1, and this header uses
    // 2.
    uint16_t check = reply.checkWord_.value_or(stack::CheckWord(connection.framesSent));
    uint16_t flags = reply.flags_.value_or(reply.hasArguments_ ? stack::kReplyHasArguments : 0);
    uint32_t code = reply.code_.value_or(stack::ReplyCode(request.code));
    std::vector<uint8_t> header;
    stack::EncodeArguments(header, stack::kOperationHeaderFormat, &check, &flags, &code);
    AppendFrame(out, reply.marker_, slot, static_cast<uint16_t>(header.size()), header);
    ++connection.framesSent;
    if (reply.hasArguments_) {
        const auto length =
            reply.declaredLength_.value_or(static_cast<uint16_t>(reply.payload_.size()));
        // Marker applies to the header frame alone; the argument frame keeps the regular marker.
        // The whole payload follows whatever length is declared.
        AppendFrame(out, stack::kFrameMarker, slot, length, reply.payload_);
        ++connection.framesSent;
    }
    return out;
}

}  // namespace zelk::test
