// FakeMainframe: a loopback peer that speaks the mainframe protocol, for tests of everything that
// talks to the instrument. It runs its own thread, listens on 127.0.0.N:7117 (one N per test, so
// tests run in parallel), answers each request pair (header frame + argument frame) in arrival
// order with the reply scripted for its (slot, code), and records every request.
//
//   zelk::test::FakeMainframe fake(LoopbackHost(20));      // 127.0.0.21:7117 for a program
//                                                          // whose range begins at 1
//   fake.OnRequest(3, 0x7FFF0003, [](const Request&) {     // slot 3, GetModuleType
//       int32_t type = 8;
//       return Reply::Values(0, "%4", &type);              // status 0, then "%4" type
//   });
//   fake.OnRequest(kAnySlot, 0x1234, [](const Request& r) {
//       int32_t channel = 0; double value = 0;
//       r.Decode("%4 %8", &channel, &value);               // the request's arguments
//       return Reply::Status(0);
//   });
//   ... connect a client to fake.Address(3) ("127.0.0.21 3") ...
//   fake.WaitForRequests(2);  auto requests = fake.Requests();
//
// Unscripted requests get Reply::Status(0). Misbehaviour is scripted in the reply:
//   Reply::Stall()                      never answered
//   Reply::WithoutArguments()           flags 0 and no argument frame
//   Reply::Payload(bytes)               exact argument payload (shorter/longer than a format,
//                                       array counts far beyond the payload, 0x7FFF bytes ...)
//   .Code(c) .CheckWord(w) .Slot(s) .Flags(f) .Marker(m)   header fields as given
//   .DeclaredLength(n)                  argument frame header claims n (0x7FFF, 0x8000 ...)
//   .CloseAfter(n) / .StallAfter(n)     send only the first n bytes of the reply, then close the
//                                       connection / stop answering on it
//   .Delay(ms)                          send late (the server thread sleeps meanwhile)
//   .InPieces(n, ms)                    send n bytes at a time with a pause between the pieces
//   .HeldUntil(gate)                    send once the test sets the flag (at most 10 s later); the
//                                       requests after it wait, as they would behind a slow reply
//   .Preceded(other)                    send `other` first, e.g. a stale reply of another code
// Handlers run on the fake's thread; they must not block.
//
// Test programs run in parallel, so each owns a range of loopback addresses, declared where the
// program is added (zelk_add_gtest(... LOOPBACK <first> <last>)) and reached through loopback.h;
// a new test takes a free address of its program's range, a new program a free range.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "network_stack.h"
#include "socket_layer.h"

namespace zelk::test {

inline constexpr int kAnySlot = -1;

// One request as the fake received it.
struct Request {
    int connection = 0;            // index of the accepted connection, from 0
    uint8_t slot = 0;              // slot byte of the header frame
    uint8_t argumentSlot = 0;      // slot byte of the argument frame
    int32_t headerFrameIndex = 0;  // position of the header frame on its connection
    uint16_t checkWord = 0;
    uint16_t expectedCheckWord = 0;  // CheckWord(headerFrameIndex)
    uint16_t flags = 0;
    uint32_t code = 0;
    std::vector<uint8_t> arguments;  // the argument frame's payload

    // Reads the arguments by format (see argument_format.h); the value count or a negative code.
    template <typename... P>
    int32_t Decode(const char* format, P... values) const {
        return stack::DecodeArguments(arguments, format, values...);
    }
};

class Reply {
public:
    static Reply Status(int32_t status);
    // The status followed by the values of format.
    template <typename... P>
    static Reply Values(int32_t status, const char* format, P... values) {
        Reply reply = Status(status);
        stack::EncodeArguments(reply.payload_, format, values...);
        return reply;
    }
    static Reply Payload(std::vector<uint8_t> bytes);
    static Reply WithoutArguments();
    static Reply Stall();

    Reply& Code(uint32_t code);
    Reply& CheckWord(uint16_t word);
    Reply& Slot(uint8_t slot);
    Reply& Flags(uint16_t flags);
    Reply& Marker(uint8_t marker);
    Reply& DeclaredLength(uint16_t length);
    Reply& CloseAfter(size_t bytes);
    Reply& StallAfter(size_t bytes);
    Reply& Delay(std::chrono::milliseconds delay);
    Reply& InPieces(size_t bytes, std::chrono::milliseconds pause);
    Reply& HeldUntil(std::shared_ptr<std::atomic<bool>> gate);
    Reply& Preceded(Reply other);

    const std::vector<uint8_t>& PayloadBytes() const { return payload_; }

private:
    friend class FakeMainframe;
    std::vector<uint8_t> payload_;
    bool hasArguments_ = true;
    bool stall_ = false;
    std::optional<uint32_t> code_;
    std::optional<uint16_t> checkWord_;
    std::optional<uint8_t> slot_;
    std::optional<uint16_t> flags_;
    uint8_t marker_ = stack::kFrameMarker;
    std::optional<uint16_t> declaredLength_;
    std::optional<size_t> cutAfter_;
    bool closeAtCut_ = false;
    std::chrono::milliseconds delay_{0};
    std::shared_ptr<std::atomic<bool>> gate_;
    size_t pieceBytes_ = 0;  // 0: all at once
    std::chrono::milliseconds piecePause_{0};
    std::vector<Reply> preceding_;
};

using Handler = std::function<Reply(const Request&)>;

class FakeMainframe {
public:
    // Listens on host:port (a loopback address such as "127.0.0.21"), waiting up to 10 s while
    // another process holds it; a failure to listen throws std::runtime_error.
    explicit FakeMainframe(std::string host, int port = stack::kDefaultPort);
    ~FakeMainframe();
    FakeMainframe(const FakeMainframe&) = delete;
    FakeMainframe& operator=(const FakeMainframe&) = delete;

    std::string Host() const { return host_; }  // "127.0.0.N"
    std::string Address(int slot) const;        // "127.0.0.N slot" (port 7117)

    void OnRequest(int slot, uint32_t code, Handler handler);  // slot may be kAnySlot
    void OnRequest(int slot, uint32_t code, Reply reply);      // the same reply every time
    void SetDefault(Handler handler);                          // unscripted requests

    std::vector<Request> Requests() const;
    size_t RequestCount() const;
    bool WaitForRequests(size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    int Connections() const;  // connections accepted so far
    // Accepted connections whose socket sends without Nagle's delay (TCP_NODELAY read back).
    int ConnectionsWithoutNagle() const;
    int ProtocolErrors() const;  // frames the fake could not decode (the connection is closed)
    // Requests that began to arrive while the fake still owed the reply of an earlier request on
    // the same connection (checked as each reply goes out): a client that sent inside another
    // call's exchange.
    int OverlappingRequests() const;
    void CloseConnections();  // closes every open connection before it returns

private:
    struct Connection;
    void Serve();
    void Accept();
    bool ReadFrom(Connection& connection);
    void Answer(Connection& connection, Request request);
    std::vector<uint8_t> Compose(Connection& connection, const Request& request,
                                 const Reply& reply);
    Handler FindHandler(uint8_t slot, uint32_t code) const;

    std::string host_;
    int port_;
    stack::SocketsStartup sockets_;
    stack::SocketHandle listener_;
    std::vector<std::unique_ptr<Connection>> connections_;  // server thread only

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::pair<int, uint32_t>, Handler> handlers_;
    Handler default_;
    std::vector<Request> requests_;
    int accepted_ = 0;
    int connectionsWithoutNagle_ = 0;
    int protocolErrors_ = 0;
    int overlappingRequests_ = 0;
    bool closeRequested_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace zelk::test
