// Frames and operations against the fake mainframe: check words, reply matching, pipelining,
// time-outs and the codes of a misbehaving peer.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "endpoint.h"
#include "frames.h"
#include "protocol.h"
#include "stack_errors.h"
#include "stack_test_helpers.h"

namespace zelk::stack::testing {
namespace {

// A listener that never accepts: the system completes connects into its backlog and nobody
// ever reads what arrives.
class DeafPeer {
public:
    // A failure does not throw but leaves listening_ false, so a test has to check Listening()
    // before it relies on the peer.
    explicit DeafPeer(const std::string& host) {
        socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (socket_ == kInvalidSocket) {
            return;
        }
        // Lets the address be bound again while closed connections of an earlier run still linger
        // in the system.
        int one = 1;
        setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one),
                   sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The client's address text holds just the host and the slot, so the peer has to listen on
        // the default port.
        address.sin_port = htons(static_cast<uint16_t>(kDefaultPort));
        inet_pton(AF_INET, host.c_str(), &address.sin_addr);
        listening_ =
            bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            listen(socket_, 4) == 0;
    }
    ~DeafPeer() { CloseSocket(socket_); }
    // A copy would close the same socket a second time.
    DeafPeer(const DeafPeer&) = delete;
    DeafPeer& operator=(const DeafPeer&) = delete;
    bool Listening() const { return listening_; }

private:
    SocketHandle socket_ = kInvalidSocket;
    bool listening_ = false;
};

// Two distinct operation codes. Without a scripted reply the fake answers either with status 0, so
// many tests script kCode and then use kOther as a probe that the connection is still in step.
constexpr uint32_t kCode = 0x00090101;
constexpr uint32_t kOther = 0x00090202;

// A fake mainframe on the program's loopback address `host` (from 0) with a client whose nodes
// 0, 1, ... are the given slots on it.
struct Rig {
    // Mismatched replies are skipped by default; tests that want them reported pass flags 0. The
    // constructor does not assert success, so tests check client.result themselves.
    explicit Rig(int host, std::vector<int> slots = {3}, int32_t flags = kClientSkipMismatched)
        : fake(LoopbackHost(host)) {
        std::vector<std::string> addresses;
        for (int slot : slots) {
            // The position in the list becomes the node number: slots {3, 4, 5} are nodes 0, 1 and
            // 2.
            addresses.push_back(fake.Address(slot));
        }
        MakeClient(client, addresses, flags);
    }
    NetworkClient* c() const { return client.get(); }

    // The order of the members matters: they are destroyed in reverse, so the client goes away
    // while the fake it is connected to still exists.
    FakeMainframe fake;
    TestClient client;
};

// Sends kCode without arguments to node and reads a "%4" reply.
int32_t StatusExchange(NetworkClient* client, int32_t node, int32_t* status,
                       uint32_t code = kCode) {
    int32_t sent = SendOperation(client, node, code, "");
    // A refused request gets no reply, so waiting for one would end in a time-out and hide the
    // real code.
    if (sent < 0) {
        return sent;
    }
    int32_t from = node;
    return ReceiveOperationResponse(client, &from, ReplyCode(code), "%4", status);
}

TEST(Operations, CheckWordsCountEveryFrameInBothDirections) {
    Rig rig(9);
    ASSERT_STATUS(0, rig.client.result);
    int32_t status = -1;
    EXPECT_EQ(SendOperation(rig.c(), 0, kCode, ""), 0);
    int32_t node = 0;
    // The request is still in the send buffer at this point; the receiving call sends it before it
    // waits, so no explicit flush is needed.
    EXPECT_EQ(ReceiveOperationResponse(rig.c(), &node, ReplyCode(kCode), "%4", &status), 1);
    int32_t value = 0x01020304;
    EXPECT_EQ(SendOperation(rig.c(), 0, kOther, "%4", &value), 1);
    EXPECT_EQ(ReceiveOperationResponse(rig.c(), &node, ReplyCode(kOther), "%4", &status), 1);
    EXPECT_EQ(status, 0);

    std::vector<Request> requests = rig.fake.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].checkWord, 0 ^ kCheckMask);
    // An operation takes two frames, the header and the arguments, so the second request starts at
    // frame 2. An empty argument frame counts as well.
    EXPECT_EQ(requests[1].checkWord, 2 ^ kCheckMask);
    for (const Request& r : requests) {
        EXPECT_EQ(r.checkWord, r.expectedCheckWord);
        EXPECT_EQ(r.flags, 1);
        EXPECT_EQ(r.slot, 3);
        EXPECT_EQ(r.argumentSlot, 3);
    }
    EXPECT_EQ(requests[0].code, kCode);
    EXPECT_TRUE(requests[0].arguments.empty());  // an empty argument frame was sent
    EXPECT_EQ(requests[1].code, kOther);
    EXPECT_EQ(requests[1].arguments, (std::vector<uint8_t>{1, 2, 3, 4}));
    // Both replies carried the right check words (0 and 2 XOR the mask), or they would have been
    // refused; the counters hold four frames sent and the index of the fourth received.
    EXPECT_EQ(GetFramesSent(rig.c(), 0), 4);
    EXPECT_EQ(GetFramesReceived(rig.c(), 0), 3);
}

TEST(Operations, RepliesCarryTheirFramePositionAsCheckWord) {
    Rig rig(40);
    ASSERT_STATUS(0, rig.client.result);
    const uint16_t expected[] = {0 ^ kCheckMask, 2 ^ kCheckMask, 4 ^ kCheckMask};
    for (uint16_t word : expected) {
        SCOPED_TRACE(zelk::testing::Hex(word));
        ASSERT_EQ(SendOperation(rig.c(), 0, kCode, ""), 0);
        uint16_t check = 0, flags = 0;
        uint32_t code = 0;
        int32_t node = 0, status = -1;
        // Read frame by frame, because ReceiveOperationResponse does not hand the check word and
        // the flags to its caller.
        ASSERT_EQ(ReceiveFrame(rig.c(), &node, kOperationHeaderFormat, &check, &flags, &code), 3);
        EXPECT_EQ(check, word);
        EXPECT_EQ(flags, 1);
        EXPECT_EQ(code, ~kCode);
        // The argument frame has to be taken too, or the next round would start there instead of
        // at a header.
        ASSERT_EQ(ReceiveFrame(rig.c(), &node, "%4", &status), 1);
        EXPECT_EQ(status, 0);
    }
}

// The bytes of two requests as they wait in the send buffer: per frame the marker, the slot byte
// and the big-endian length; the header frame's check word, flags and code, big-endian; then the
// argument frame, empty for a request without arguments.
TEST(Operations, RequestBytesFollowTheFrameLayout) {
    Rig rig(7);
    ASSERT_STATUS(0, rig.client.result);
    int32_t word = 0x01020304;
    double one = 1.0;
    ASSERT_EQ(SendOperation(rig.c(), 0, 0x00090101, "%4 %8", &word, &one), 2);
    // The requests take 4 + 8 + 4 + 12 = 28 and 4 + 8 + 4 + 0 = 16 bytes, 44 in all. That is far
    // below the 4096 bytes of the send buffer, so nothing has been flushed when the buffer is
    // examined.
    ASSERT_EQ(SendOperation(rig.c(), 0, 0x7FFF0003, ""), 0);

    auto check = [](int32_t frame) {
        const uint16_t w = CheckWord(frame);
        return std::vector<uint8_t>{static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)};
    };
    std::vector<uint8_t> expected = {0xB6, 3, 0, 8};
    expected.insert(expected.end(), {check(0)[0], check(0)[1], 0, 1, 0x00, 0x09, 0x01, 0x01});
    // The length counts the payload alone: 4 bytes for the word and 8 for the double, without the
    // 4 bytes in front of it.
    expected.insert(expected.end(), {0xB6, 3, 0, 12, 1, 2, 3, 4, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0});
    expected.insert(expected.end(), {0xB6, 3, 0, 8});
    expected.insert(expected.end(), {check(2)[0], check(2)[1], 0, 1, 0x7F, 0xFF, 0x00, 0x03});
    expected.insert(expected.end(), {0xB6, 3, 0, 0});
    const NetworkEndpoint& endpoint = *FindNode(rig.c(), 0)->endpoint;
    EXPECT_EQ(std::vector<uint8_t>(endpoint.sendBuffer.begin(),
                                   endpoint.sendBuffer.begin() + endpoint.sendLength),
              expected);

    // The mainframe takes both as well-formed requests, in step.
    int32_t status = -1, node = 0;
    EXPECT_EQ(ReceiveOperationResponse(rig.c(), &node, ReplyCode(0x00090101), "%4", &status), 1);
    EXPECT_EQ(ReceiveOperationResponse(rig.c(), &node, ReplyCode(0x7FFF0003), "%4", &status), 1);
    EXPECT_EQ(rig.fake.RequestCount(), 2u);
}

// A reply payload given byte for byte is read into every kind of value: big-endian scalars of
// each width, an 8-byte pair as two words, counted arrays into an allocated block or the
// caller's buffer, and a text with its terminator.
TEST(Operations, ReplyValuesOfEveryWidthAreReadFromBigEndianBytes) {
    Rig rig(8);
    ASSERT_STATUS(0, rig.client.result);
    rig.fake.OnRequest(3, kCode,
                       Reply::Payload({0,    0,    0, 7,                                      // %4
                                       0xFF,                                                  // %1
                                       0x12, 0x34,                                            // %2
                                       0xC0, 0x04, 0, 0, 0,    0,    0,    0,                 // %8
                                       0,    0,    0, 1, 0xFF, 0xFF, 0xFF, 0xFE,              // %84
                                       0,    0,    0, 2, 0xAB, 0xCD, 0x00, 0x01,              // %a2
                                       0,    0,    0, 1, 0x40, 0,    0,    0,    0, 0, 0, 0,  // %a8
                                       0,    0,    0, 3, 'h',  'i',  0}));                    // %a1
    ASSERT_EQ(SendOperation(rig.c(), 0, kCode, ""), 0);
    // The count for the doubles starts at the capacity of the caller's buffer. The other two start
    // at zero because their null pointers ask for allocated blocks.
    int32_t status = -1, pair[2] = {}, shorts = 0, doubles = 2, chars = 0, node = 0;
    uint8_t flag = 0;
    uint16_t half = 0;
    double real = 0, buffer[2] = {-1, -1};
    uint16_t* shortData = nullptr;
    double* doubleData = buffer;
    char* text = nullptr;
    // Five single values, with the pair counted once, and three arrays of two values each: 5 + 6 =
    // 11.
    EXPECT_EQ(ReceiveOperationResponse(
                  rig.c(), &node, ReplyCode(kCode), "%4 %1 %2 %8 %84 %a2 %a8 %a1", &status, &flag,
                  &half, &real, pair, &shorts, &shortData, &doubles, &doubleData, &chars, &text),
              11);
    EXPECT_EQ(status, 7);
    EXPECT_EQ(flag, 0xFF);
    EXPECT_EQ(half, 0x1234);
    EXPECT_EQ(real, -2.5);
    EXPECT_EQ(pair[0], 1);
    EXPECT_EQ(pair[1], -2);
    ASSERT_EQ(shorts, 2);
    ASSERT_NE(shortData, nullptr);
    EXPECT_EQ(shortData[0], 0xABCD);
    EXPECT_EQ(shortData[1], 0x0001);
    EXPECT_EQ(doubles, 1);
    // The pointer still names the caller's buffer, so it must not be passed to FreeReceivedArray;
    // the two allocated blocks are released at the end.
    EXPECT_EQ(doubleData, buffer);
    EXPECT_EQ(buffer[0], 2.0);
    EXPECT_EQ(buffer[1], -1);
    EXPECT_EQ(chars, 3);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "hi");
    FreeReceivedArray(shortData);
    FreeReceivedArray(text);
}

// Check words keep only the low 16 bits of the frame position, on both sides: a connection that
// has carried 65534 frames each way goes on from 0xFFFE to 0.
TEST(Operations, CheckWordsUseTheLow16BitsOfTheFramePosition) {
    Rig rig(43);
    ASSERT_STATUS(0, rig.client.result);
    NetworkEndpoint& endpoint = *FindNode(rig.c(), 0)->endpoint;
    // The two counters differ by one for the same position: framesSent is the number of frames
    // sent, framesReceived the index of the last one received. With these values the next frame is
    // 0xFFFE in both directions.
    endpoint.framesSent = 0xFFFE;
    endpoint.framesReceived = 0xFFFD;
    // The replies need explicit check words, because just the client's counters were moved and the
    // fake has carried no frames yet.
    rig.fake.OnRequest(3, kCode, Reply::Status(1).CheckWord(CheckWord(0xFFFE)));
    rig.fake.OnRequest(3, kOther, Reply::Status(2).CheckWord(CheckWord(0)));
    int32_t status = -1;
    EXPECT_EQ(StatusExchange(rig.c(), 0, &status), 1);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(StatusExchange(rig.c(), 0, &status, kOther), 1);
    EXPECT_EQ(status, 2);
    // The counters themselves do not wrap: two exchanges add four frames, 0xFFFE + 4 = 0x10002.
    // The second header is frame 0x10000, whose low 16 bits are 0.
    EXPECT_EQ(GetFramesSent(rig.c(), 0), 0x10002);
    EXPECT_EQ(GetFramesReceived(rig.c(), 0), 0x10001);
    const std::vector<Request> requests = rig.fake.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].checkWord, 0xFFFE ^ kCheckMask);
    EXPECT_EQ(requests[1].checkWord, 0 ^ kCheckMask);
}

TEST(Operations, ReplyCodeIsTheComplementOfTheRequestCode) {
    EXPECT_EQ(ReplyCode(0x7FFF0003u), 0x8000FFFCu);
    Rig rig(10, {3}, 0);  // no skipping: a wrong code is reported
    // The reply carries the request code itself instead of its complement, as a peer would that
    // merely echoes the header.
    rig.fake.OnRequest(3, kOther, Reply::Status(0).Code(kOther));  // request code echoed
    int32_t status = -1;
    EXPECT_STATUS(1, StatusExchange(rig.c(), 0, &status));
    EXPECT_STATUS(StackErrors::ResponseMismatch, StatusExchange(rig.c(), 0, &status, kOther));
}

TEST(Operations, PipelinedRequestsToNodesOfOneEndpointAreAnsweredInOrder) {
    Rig rig(11, {3, 4, 5});
    ASSERT_STATUS(0, rig.client.result);
    rig.fake.OnRequest(kAnySlot, kCode, [](const Request& r) {
        // The slot the fake saw travels back as a value, so the loop below can tell that each
        // request reached the slot of its own node.
        int32_t slot = r.slot;
        return Reply::Values(0, "%4", &slot);
    });
    // All three requests go out before the first reply is read.
    for (int32_t node = 0; node < 3; ++node) {
        EXPECT_EQ(SendOperation(rig.c(), node, kCode, ""), 0);
    }
    for (int32_t node = 0; node < 3; ++node) {
        int32_t status = -1, slot = -1, from = node;
        EXPECT_EQ(
            ReceiveOperationResponse(rig.c(), &from, ReplyCode(kCode), "%4 %4", &status, &slot), 2);
        EXPECT_EQ(from, node);
        EXPECT_EQ(slot, 3 + node);
    }
    EXPECT_EQ(rig.fake.Connections(), 1);  // one connection for the three nodes
    std::vector<Request> requests = rig.fake.Requests();
    ASSERT_EQ(requests.size(), 3u);
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].slot, 3 + i);
        // Frames are counted per connection, not per node: the headers to the three nodes are
        // frames 0, 2 and 4.
        EXPECT_EQ(requests[i].checkWord, CheckWord(static_cast<int32_t>(2 * i)));
    }
}

TEST(Operations, ManyPipelinedRequestsOverflowTheSendBufferAndStayInOrder) {
    Rig rig(55, {3, 4, 5});
    ASSERT_STATUS(0, rig.client.result);
    rig.fake.OnRequest(kAnySlot, kCode, [](const Request& r) {
        int32_t sequence = 0;
        // The request's number is echoed, which ties each reply to its request when the results
        // are compared.
        r.Decode("%4", &sequence);
        return Reply::Values(0, "%4", &sequence);
    });
    constexpr int32_t kRequests = 600;  // 600 x 20 bytes: several flushes of the 4096-byte buffer
    for (int32_t i = 0; i < kRequests; ++i) {
        // A request is 4 + 8 + 4 + 4 = 20 bytes, so 600 of them make 12000 bytes, nearly three
        // buffers. The calls have to flush by themselves whenever the buffer is full.
        ASSERT_EQ(SendOperation(rig.c(), i % 3, kCode, "%4", &i), 1) << i;
    }
    for (int32_t i = 0; i < kRequests; ++i) {
        int32_t status = -1, sequence = -1, node = i % 3;
        ASSERT_EQ(
            ReceiveOperationResponse(rig.c(), &node, ReplyCode(kCode), "%4 %4", &status, &sequence),
            2)
            << i;
        ASSERT_EQ(sequence, i);
    }
    std::vector<Request> requests = rig.fake.Requests();
    ASSERT_EQ(requests.size(), static_cast<size_t>(kRequests));
    for (const Request& r : requests) {
        ASSERT_EQ(r.checkWord, r.expectedCheckWord);
    }
}

TEST(Operations, FlushToAClosedPeerReportsTheLostConnection) {
    Rig rig(56);
    ASSERT_STATUS(0, rig.client.result);
    int32_t status = -1;
    // A complete exchange makes sure that the fake has accepted the connection before it is told
    // to close it.
    ASSERT_EQ(StatusExchange(rig.c(), 0, &status), 1);
    rig.fake.CloseConnections();
    // The first sends may still be accepted by the system; a later one finds the reset.
    int32_t flushed = 0;
    // Fifty attempts with pauses of 10 ms bound the wait to about half a second, not counting the
    // calls themselves.
    for (int attempt = 0; attempt < 50 && flushed == 0; ++attempt) {
        ASSERT_EQ(SendOperation(rig.c(), 0, kCode, ""), 0);
        flushed = FlushClient(rig.c());
        if (flushed == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_STATUS(StackErrors::ConnectionLost, flushed);
    // The node variable is also an output: -1 goes in and the failing node comes back.
    int32_t node = -1;
    EXPECT_STATUS(StackErrors::ConnectionLost, GetNextNodeError(rig.c(), &node));
    EXPECT_EQ(node, 0);
}

TEST(Operations, FlushToAPeerThatNeverReadsEndsWhenTheBudgetIsSpent) {
    // Declared first so that it outlives the peer and the client, which both use sockets until
    // they are destroyed.
    SocketsStartup sockets;
    const std::string host = LoopbackHost(41);
    DeafPeer peer(host);
    ASSERT_TRUE(peer.Listening());
    TestClient made;
    MakeClient(made, {host + " 3"});
    ASSERT_STATUS(0, made.result);
    ASSERT_STATUS(0, made.ErrorOf(0));
    // Large requests fill the socket buffers; then a flush waits for room in vain.
    std::vector<uint8_t> payload(0x7000, 0x3C);
    const uint8_t* data = payload.data();
    int32_t length = static_cast<int32_t>(payload.size());
    int32_t sent = 0;
    int requests = 0;
    // The loop ends at the first negative result. Fewer than 2000 requests afterwards proves that
    // it was the error and not the bound that stopped it.
    for (; requests < 2000 && sent >= 0; ++requests) {
        sent = SendOperation(made.get(), 0, kCode, "%a1", &length, &data);
    }
    // The failing call reports the time-out, while the error kept for the node is SendFailed.
    EXPECT_STATUS(StackErrors::Timeout, sent);
    EXPECT_LT(requests, 2000);
    // The data still buffered stays marked as not sent.
    int32_t node = -1;
    EXPECT_STATUS(StackErrors::SendFailed, GetNextNodeError(made.get(), &node));
    EXPECT_EQ(node, 0);
}

TEST(Operations, StaleRepliesOfAnotherCodeOrNodeAreSkipped) {
    struct Case {
        const char* name;
        // Stands in front of the proper reply, which has status 0, so a status of 9 afterwards
        // means that the stale one was accepted.
        Reply stale;
        int32_t wanted;
        int32_t expectedStatus;
        int32_t expectedNode;
    };
    const Case cases[] = {
        {"another code", Reply::Status(9).Code(ReplyCode(kOther)), 0, 0, 0},
        {"another node, node wanted", Reply::Status(9).Slot(4), 0, 0, 0},
        {"another node, any node wanted", Reply::Status(9).Slot(4), -1, 9, 1},
        {"without argument frame", Reply::WithoutArguments().Code(ReplyCode(kOther)), 0, 0, 0},
    };
    // Each case gets an address of its own, 12 to 15; the next test starts at 16, so a further row
    // here would share its address.
    int host = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(host++, {3, 4});
        ASSERT_STATUS(0, rig.client.result);
        rig.fake.OnRequest(3, kCode, Reply::Status(0).Preceded(c.stale));
        ASSERT_EQ(SendOperation(rig.c(), 0, kCode, ""), 0);
        // Node 0 rejects the reply of slot 4 and gets the proper one. With -1 any node will do, so
        // the same stale reply is taken and node comes back as 1, the position of slot 4 in the
        // list.
        int32_t status = -1, node = c.wanted;
        EXPECT_EQ(ReceiveOperationResponse(rig.c(), &node, ReplyCode(kCode), "%4", &status), 1);
        EXPECT_EQ(status, c.expectedStatus);
        EXPECT_EQ(node, c.expectedNode);
    }
}

TEST(Operations, WithoutSkippingAStaleReplyIsReportedAndTheNextCallGetsTheRealOne) {
    Rig rig(16, {3}, 0);
    rig.fake.OnRequest(3, kCode, Reply::Status(0).Preceded(Reply::Status(9).Code(0x55)));
    ASSERT_EQ(SendOperation(rig.c(), 0, kCode, ""), 0);
    int32_t status = -1, node = 0;
    EXPECT_STATUS(StackErrors::ResponseMismatch,
                  ReceiveOperationResponse(rig.c(), &node, ReplyCode(kCode), "%4", &status));
    // A mismatched reply leaves the output variables as they were.
    EXPECT_EQ(status, -1);
    // The refused reply was consumed together with its argument frame, so this call starts at the
    // header of the proper one.
    EXPECT_EQ(ReceiveOperationResponse(rig.c(), &node, ReplyCode(kCode), "%4", &status), 1);
    EXPECT_EQ(status, 0);
}

TEST(Operations, MatchingReplyWithoutArgumentFrameReturnsThree) {
    Rig rig(17);
    rig.fake.OnRequest(3, kCode, Reply::WithoutArguments());
    int32_t status = -77;
    // Three is the number of values in the header frame: check word, flags and code. No argument
    // was read, so status keeps its preset value.
    EXPECT_EQ(StatusExchange(rig.c(), 0, &status), 3);
    EXPECT_EQ(status, -77);
    EXPECT_EQ(StatusExchange(rig.c(), 0, &status, kOther), 1);  // still in step
}

TEST(Operations, SimulatingClientSendsNothingAndTouchesNoOutput) {
    Rig rig(18);
    ASSERT_STATUS(0, SetClientFlags(rig.c(), kClientSimulate));
    int32_t status = -5;
    int32_t node = 0;
    // The result is 0 although the format holds one value; a real send would return 1.
    EXPECT_EQ(SendOperation(rig.c(), 0, kCode, "%4", &status), 0);
    EXPECT_EQ(ReceiveOperationResponse(rig.c(), &node, ReplyCode(kCode), "%4", &status), 0);
    EXPECT_EQ(status, -5);
    // Simulated operations do not move the counters, so the first real request below still goes
    // out as frame 0 and fits the peer's count.
    EXPECT_EQ(GetFramesSent(rig.c(), 0), 0);
    ASSERT_STATUS(0, ClearClientFlags(rig.c(), kClientSimulate));
    EXPECT_EQ(StatusExchange(rig.c(), 0, &status), 1);
    EXPECT_EQ(rig.fake.RequestCount(), 1u);  // only the request sent after simulation ended
}

TEST(Operations, ClientWithoutConnectionSimulatesOperationsButNotFrames) {
    NodeAddressList none, ok, failed;
    NetworkClient* raw = nullptr;
    ASSERT_STATUS(0, CreateNetworkClient(&raw, 0x31, &none, &ok, &failed));
    // Takes ownership of the raw pointer, which stays usable for the calls below until the test
    // ends.
    NetworkClientPtr client(raw);
    int32_t status = -5, node = 0;
    EXPECT_EQ(SendOperation(raw, 0, kCode, ""), 0);
    EXPECT_EQ(ReceiveOperationResponse(raw, &node, ReplyCode(kCode), "%4", &status), 0);
    EXPECT_EQ(status, -5);
    // Frame calls are not simulated: sending needs a known node, and receiving reports that there
    // is nothing to wait for.
    EXPECT_STATUS(StackErrors::UnknownNode, SendFrame(raw, 0, "%4", &status));
    EXPECT_STATUS(StackErrors::NothingToDo, ReceiveFrame(raw, &node, "%4", &status));
}

TEST(Operations, SilentPeerEndsTheWaitWhenTheBudgetIsSpent) {
    Rig rig(19);
    rig.fake.OnRequest(3, kCode, Reply::Stall());
    int32_t status = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_STATUS(StackErrors::Timeout, StatusExchange(rig.c(), 0, &status));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the call really waited, the upper one leaves slow machines plenty
    // of room.
    EXPECT_GE(elapsed, std::chrono::milliseconds(200));
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    EXPECT_EQ(status, -1);
    // The late reply never comes; the connection still serves the next request.
    EXPECT_EQ(StatusExchange(rig.c(), 0, &status, kOther), 1);
}

// The fake answers back-to-back requests at once: its accepted sockets have Nagle's algorithm
// off, as the stack's own sockets do.
TEST(TestPeer, AcceptedConnectionsSendWithoutNagle) {
    Rig rig(2);
    ASSERT_STATUS(0, rig.client.result);
    int32_t status = -1;
    // A finished exchange guarantees that the fake has accepted the connection before its counters
    // are read.
    EXPECT_EQ(StatusExchange(rig.c(), 0, &status), 1);
    EXPECT_EQ(rig.fake.Connections(), 1);
    EXPECT_EQ(rig.fake.ConnectionsWithoutNagle(), 1);
}

TEST(Operations, LateReplyIsSkippedByTheNextCall) {
    Rig rig(20);
    // The delay is longer than the client's budget, so the first call gives up while the reply is
    // still on its way.
    rig.fake.OnRequest(3, kCode, Reply::Status(5).Delay(std::chrono::milliseconds(1500)));
    int32_t status = -1;
    EXPECT_STATUS(StackErrors::Timeout, StatusExchange(rig.c(), 0, &status));
    TimeValue longer{5, 0};
    // Five seconds cover what is left of the delay; with the old budget the second call could time
    // out as well.
    SetClientTimeout(rig.c(), &longer);
    // The late reply with status 5 arrives first and is skipped because of its code. A status of 0
    // shows that the value came from the second reply.
    EXPECT_EQ(StatusExchange(rig.c(), 0, &status, kOther), 1);
    EXPECT_EQ(status, 0);
}

// One scripted fault, the format used for reading it and the code that has to come back.
struct MisbehaviourCase {
    const char* name;
    Reply reply;
    const char* format;  // "%4 %a1": status, then an allocated array
    int32_t expected;
    bool inStepAfter;  // the connection still serves a request afterwards
};

// The count is written as a plain %4, because encoding a real array would need 0x7FFFFFF0
// elements. Three bytes follow it, so the decoder has to compare the count with the payload before
// it allocates.
std::vector<uint8_t> HugeArrayPayload() {
    std::vector<uint8_t> payload;
    int32_t status = 0, count = 0x7FFFFFF0;
    EncodeArguments(payload, "%4 %4", &status, &count);
    payload.insert(payload.end(), {1, 2, 3});
    return payload;
}

// The header frame takes 12 bytes, 4 in front and 8 of payload. Cutting after 6 therefore ends two
// bytes into the header's payload, and 12 + 4 + 2 ends halfway through the 4-byte status.
TEST(Operations, MisbehavingPeerGivesTheMatchingCode) {
    const MisbehaviourCase cases[] = {
        {"close inside the header frame", Reply::Status(0).CloseAfter(6), "%4",
         StackErrors::ConnectionLost, false},
        {"close inside the argument frame", Reply::Status(0).CloseAfter(12 + 4 + 2), "%4",
         StackErrors::ConnectionLost, false},
        {"stall inside the argument frame", Reply::Status(0).StallAfter(12 + 4 + 2), "%4",
         StackErrors::Timeout, false},
        {"wrong check word", Reply::Status(0).CheckWord(0x1234), "%4", StackErrors::BadResponse,
         false},
        {"wrong reply code", Reply::Status(0).Code(kCode), "%4", StackErrors::ResponseMismatch,
         true},
        {"unknown slot byte", Reply::Status(0).Slot(200), "%4", StackErrors::BadResponse, false},
        {"wrong marker", Reply::Status(0).Marker(0xB7), "%4", StackErrors::DecodeFailed, false},
        {"length with bit 15 set", Reply::Status(0).DeclaredLength(0x8000), "%4",
         StackErrors::DecodeFailed, false},
        {"length 0x7FFF with a short payload", Reply::Status(0).DeclaredLength(0x7FFF), "%4",
         StackErrors::Timeout, false},
        {"array count far beyond the payload", Reply::Payload(HugeArrayPayload()), "%4 %a1",
         StackErrors::DecodeFailed, true},
    };
    // The ten cases use the addresses 21 to 30 and the next test starts at 31.
    int host = 21;
    for (const MisbehaviourCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Without the skipping flag a reply with a wrong code is reported at once; with it the
        // client would go on waiting for another one.
        Rig rig(host++, {3}, 0);
        ASSERT_STATUS(0, rig.client.result);
        rig.fake.OnRequest(3, kCode, c.reply);
        ASSERT_EQ(SendOperation(rig.c(), 0, kCode, ""), 0);
        // Any node is accepted here, so an unknown slot byte cannot be put down to a wanted node
        // and gives BadResponse. The next test names node 0 and gets the reply.
        int32_t status = -1, count = 0, node = -1;
        uint8_t* data = nullptr;
        // The rows with a plain "%4" leave the last two pointers unused; they are there for the
        // array row.
        EXPECT_STATUS(c.expected, ReceiveOperationResponse(rig.c(), &node, ReplyCode(kCode),
                                                           c.format, &status, &count, &data));
        EXPECT_EQ(data, nullptr);
        // In these rows the faulty reply was whole and was read to its end, so the next header is
        // where the client expects it. For the others nothing is claimed about the connection.
        if (c.inStepAfter) {
            EXPECT_EQ(StatusExchange(rig.c(), 0, &status, kOther), 1);
            EXPECT_EQ(status, 0);
        }
    }
}

TEST(Operations, UnknownSlotByteIsBoundsCheckedAndTakenForTheWantedNode) {
    Rig rig(31);
    // No node has slot 255. The exchange asks for node 0, so the reply is taken as coming from
    // that node.
    rig.fake.OnRequest(3, kCode, Reply::Status(4).Slot(255));
    int32_t status = -1;
    EXPECT_EQ(StatusExchange(rig.c(), 0, &status), 1);
    EXPECT_EQ(status, 4);
}

TEST(Operations, ShortPayloadLeavesOutputsAndLongPayloadIsDiscarded) {
    Rig rig(32);
    ASSERT_STATUS(0, rig.client.result);
    int32_t a = 11, b = 12, c = 13;
    rig.fake.OnRequest(3, kCode, Reply::Status(0));                           // shorter
    rig.fake.OnRequest(3, kOther, Reply::Values(0, "%4 %4 %4", &a, &b, &c));  // longer
    int32_t status = -1, first = -1;
    double second = -1.5;
    int32_t node = 0;
    ASSERT_EQ(SendOperation(rig.c(), 0, kCode, ""), 0);
    // The payload ends after the 4-byte status. The double is still counted but keeps its preset
    // -1.5.
    EXPECT_EQ(ReceiveOperationResponse(rig.c(), &node, ReplyCode(kCode), "%4 %8", &status, &second),
              2);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(second, -1.5);
    // The reply holds 16 bytes and the format reads 8. The second round would start in the
    // remaining 8 if they were not thrown away.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(SendOperation(rig.c(), 0, kOther, ""), 0);
        EXPECT_EQ(
            ReceiveOperationResponse(rig.c(), &node, ReplyCode(kOther), "%4 %4", &status, &first),
            2);
        EXPECT_EQ(first, 11);
    }
}

TEST(Operations, PayloadOf0x7FFFBytesTravelsBothWaysAnd0x8000IsRefused) {
    Rig rig(33);
    ASSERT_STATUS(0, rig.client.result);
    // The array count takes 4 bytes of the frame, so 0x7FFF - 4 elements fill it exactly and one
    // more makes 0x8000.
    std::vector<uint8_t> big(0x7FFF - 4, 0x5A);
    std::vector<uint8_t> reply;
    // Status and count take 8 bytes, which leaves 0x7FFF - 8 = 32759 elements; the resize below
    // fills them with 0xA5.
    int32_t status = 0, count = static_cast<int32_t>(0x7FFF - 8);
    EncodeArguments(reply, "%4 %4", &status, &count);
    reply.resize(0x7FFF, 0xA5);
    rig.fake.OnRequest(3, kCode, Reply::Payload(reply));

    int32_t tooBig = static_cast<int32_t>(big.size() + 1);
    const uint8_t* data = big.data();
    std::vector<uint8_t> bigger(tooBig, 1);
    const uint8_t* biggerData = bigger.data();
    EXPECT_STATUS(StackErrors::UnsupportedSize,
                  SendOperation(rig.c(), 0, kCode, "%a1", &tooBig, &biggerData));
    EXPECT_EQ(GetFramesSent(rig.c(), 0), 0);  // nothing buffered

    int32_t length = static_cast<int32_t>(big.size());
    EXPECT_EQ(SendOperation(rig.c(), 0, kCode, "%a1", &length, &data), 2);
    int32_t received = 0;
    uint8_t* array = nullptr;
    int32_t node = 0;
    status = -1;
    EXPECT_EQ(ReceiveOperationResponse(rig.c(), &node, ReplyCode(kCode), "%4 %a1", &status,
                                       &received, &array),
              3);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(received, 0x7FFF - 8);
    EXPECT_EQ(array[0], 0xA5);
    EXPECT_EQ(array[received - 1], 0xA5);
    FreeReceivedArray(array);
    std::vector<Request> requests = rig.fake.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].arguments.size(), 0x7FFFu);

    EXPECT_STATUS(StackErrors::UnsupportedSize, SendFrame(rig.c(), 0, "%a1", &tooBig, &biggerData));
    // A raw frame has no array count in front, so here the length itself is one above the limit.
    EXPECT_STATUS(StackErrors::UnsupportedSize, SendRawFrame(rig.c(), 0, bigger.data(), 0x8000));
}

// Replies far larger than the receive buffer, with arrays of every width: whole at once with the
// next reply behind them in the same bytes, or trickling in small pieces. Every value arrives,
// and the connection stays in step for the replies after them.
TEST(Operations, RepliesLargerThanTheReceiveBufferArriveWholeAndInStep) {
    std::vector<uint16_t> halves(1500);
    std::vector<uint32_t> words(3000);
    std::vector<double> reals(1500);
    std::vector<uint32_t> pairs(800);  // 400 "%84" elements of two words each
    for (size_t i = 0; i < words.size(); ++i) {
        // The values differ from element to element and the product simply wraps, as it is
        // unsigned. A shifted or repeated piece of the stream would therefore change the
        // comparison.
        words[i] = 0x01020304u * static_cast<uint32_t>(i + 1);
    }
    for (size_t i = 0; i < halves.size(); ++i) {
        halves[i] = static_cast<uint16_t>(0x0102 * (i + 1));
        reals[i] = 0.5 + static_cast<double>(i) * 1.25e-3;
    }
    for (size_t i = 0; i < pairs.size(); ++i) {
        pairs[i] = 0xA0B0C0D0u ^ static_cast<uint32_t>(i);
    }
    int32_t status = 0, trailer = 0x1234;
    int32_t halfCount = 1500, wordCount = 3000, realCount = 1500, pairCount = 400;
    const uint16_t* h = halves.data();
    const uint32_t* w = words.data();
    const double* r = reals.data();
    const uint32_t* p = pairs.data();
    const Reply big = Reply::Values(status, "%a2 %a4 %a8 %a84 %4", &halfCount, &h, &wordCount, &w,
                                    &realCount, &r, &pairCount, &p, &trailer);
    // The payload is 4 + 3004 + 12004 + 12004 + 3204 + 4 = 30224 bytes: above 7 x 4096 = 28672 and
    // still below the frame limit of 0x7FFF = 32767.
    ASSERT_GT(big.PayloadBytes().size(), 7u * 4096u);

    struct Case {
        const char* name;
        Reply reply;
        int requests;  // sent before the first reply is read
    };
    const Case cases[] = {
        {"two replies back to back", big, 2},
        {"one reply in pieces of 1000 bytes", Reply(big).InPieces(1000, std::chrono::milliseconds(2)),
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases use the same address, which works because the rig of the round before has
        // been destroyed by then.
        Rig rig(2);
        ASSERT_STATUS(0, rig.client.result);
        rig.fake.OnRequest(3, kCode, c.reply);
        // With two requests sent before anything is read, the second reply can lie directly behind
        // the first in the received bytes.
        for (int i = 0; i < c.requests; ++i) {
            ASSERT_EQ(SendOperation(rig.c(), 0, kCode, ""), 0);
        }
        for (int i = 0; i < c.requests; ++i) {
            int32_t replyStatus = -1, hc = 0, wc = 0, rc = 0, pc = 0, end = 0, node = 0;
            uint16_t* gotHalves = nullptr;
            uint32_t* gotWords = nullptr;
            double* gotReals = nullptr;
            uint32_t* gotPairs = nullptr;
            // Status and trailer count one each and the four arrays two each: 2 + 8 = 10.
            EXPECT_EQ(ReceiveOperationResponse(rig.c(), &node, ReplyCode(kCode),
                                               "%4 %a2 %a4 %a8 %a84 %4", &replyStatus, &hc,
                                               &gotHalves, &wc, &gotWords, &rc, &gotReals, &pc,
                                               &gotPairs, &end),
                      10);
            EXPECT_EQ(replyStatus, 0);
            // The trailer follows the last array, so it is right only if the arrays were consumed
            // to the exact byte.
            EXPECT_EQ(end, 0x1234);
            // The counts are asserted before they are used as lengths; a wrong one would make the
            // copies below read past the blocks.
            ASSERT_EQ(hc, halfCount);
            ASSERT_EQ(wc, wordCount);
            ASSERT_EQ(rc, realCount);
            ASSERT_EQ(pc, pairCount);
            EXPECT_EQ(std::vector<uint16_t>(gotHalves, gotHalves + hc), halves);
            EXPECT_EQ(std::vector<uint32_t>(gotWords, gotWords + wc), words);
            EXPECT_EQ(std::vector<double>(gotReals, gotReals + rc), reals);
            // The count is in elements of two words, so 400 elements give back 800 words.
            EXPECT_EQ(std::vector<uint32_t>(gotPairs, gotPairs + 2 * pc), pairs);
            FreeReceivedArray(gotHalves);
            FreeReceivedArray(gotWords);
            FreeReceivedArray(gotReals);
            FreeReceivedArray(gotPairs);
        }
        int32_t small = -1;
        EXPECT_EQ(StatusExchange(rig.c(), 0, &small, kOther), 1);
        EXPECT_EQ(small, 0);
    }
}

TEST(Operations, RefusedArgumentsLeaveNothingBuffered) {
    Rig rig(34);
    int32_t value = 1;
    // The first token is valid and the second is not. Neither the header frame nor the first value
    // may stay behind, or the peer would see half a request.
    EXPECT_STATUS(StackErrors::BadFormat, SendOperation(rig.c(), 0, kCode, "%4 %z", &value));
    EXPECT_STATUS(StackErrors::UnsupportedSize, SendOperation(rig.c(), 0, kCode, "%3", &value));
    EXPECT_STATUS(StackErrors::UnknownNode, SendOperation(rig.c(), 7, kCode, ""));
    // The header frame finds the unknown node before the arguments are looked at.
    EXPECT_STATUS(StackErrors::UnknownNode, SendOperation(rig.c(), 7, kCode, "%4 %z", &value));
    EXPECT_EQ(GetFramesSent(rig.c(), 0), 0);
    int32_t status = -1;
    EXPECT_EQ(StatusExchange(rig.c(), 0, &status), 1);
    std::vector<Request> requests = rig.fake.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The first real request still carries the check word of frame 0, so the refused calls did not
    // use up any frame numbers.
    EXPECT_EQ(requests[0].checkWord, requests[0].expectedCheckWord);
}

TEST(Frames, RawFramesCarryAnOperationByHand) {
    Rig rig(35);
    ASSERT_STATUS(0, rig.client.result);
    int32_t seven = 7;
    rig.fake.OnRequest(3, kCode, Reply::Values(0, "%4", &seven));
    std::vector<uint8_t> header;
    uint16_t check = CheckWord(0), flags = kRequestFlags;
    uint32_t code = kCode;
    EncodeArguments(header, kOperationHeaderFormat, &check, &flags, &code);
    // The result is the payload length of 8, without the 4 bytes that precede it on the wire.
    EXPECT_EQ(SendRawFrame(rig.c(), 0, header.data(), static_cast<int32_t>(header.size())), 8);
    // An operation consists of two frames even without arguments, so the empty one has to be sent
    // as well. Null data is accepted because the length is 0.
    EXPECT_EQ(SendRawFrame(rig.c(), 0, nullptr, 0), 0);
    EXPECT_EQ(FlushClient(rig.c()), 0);
    EXPECT_EQ(FlushClient(rig.c()), 0);  // nothing pending any more

    uint8_t bytes[16] = {};
    int32_t node = 0;
    // Sixteen bytes are asked for, but a read stops at the end of the current frame and does not
    // run on into the next one.
    EXPECT_EQ(ReceiveRaw(rig.c(), &node, bytes, 16), 8);  // the whole header frame
    uint16_t replyCheck = 0, replyFlags = 0;
    uint32_t replyCode = 0;
    EXPECT_EQ(DecodeArguments(std::span<const uint8_t>(bytes, 8), kOperationHeaderFormat,
                              &replyCheck, &replyFlags, &replyCode),
              3);
    EXPECT_EQ(replyCheck, CheckWord(0));
    EXPECT_EQ(replyFlags, kReplyHasArguments);
    EXPECT_EQ(replyCode, ReplyCode(kCode));
    EXPECT_EQ(ReceiveRaw(rig.c(), &node, bytes, 3), 3);  // part of the argument frame
    // The argument frame holds 8 bytes, status and value. Three were taken before, so 5 remain
    // although 16 are asked for.
    EXPECT_EQ(ReceiveRaw(rig.c(), &node, bytes + 3, 16), 5);
    int32_t status = -1, value = -1;
    EXPECT_EQ(DecodeArguments(std::span<const uint8_t>(bytes, 8), "%4 %4", &status, &value), 2);
    EXPECT_EQ(value, 7);
    // The index of the last frame received: the header was 0 and the argument frame is 1.
    EXPECT_EQ(GetFramesReceived(rig.c(), 0), 1);
}

TEST(Frames, PartlyReadFrameStaysOpenUntilReadOrDiscarded) {
    Rig rig(36);
    int32_t five = 5, six = 6;
    rig.fake.OnRequest(3, kCode, Reply::Values(0, "%4 %4", &five, &six));
    // Both rounds use the same connection, so a frame left half open by the first would upset the
    // second.
    for (bool discard : {false, true}) {
        SCOPED_TRACE(discard ? "discarded" : "read to the end");
        ASSERT_EQ(SendOperation(rig.c(), 0, kCode, ""), 0);
        uint16_t check = 0, flags = 0;
        uint32_t code = 0;
        int32_t node = -1;
        ASSERT_EQ(ReceiveFrame(rig.c(), &node, kOperationHeaderFormat, &check, &flags, &code), 3);
        EXPECT_EQ(node, 0);
        int32_t value = -1;
        // The frame holds three words. Reading one leaves it open, and the next ReceiveFrame goes
        // on inside it instead of starting a new frame.
        ASSERT_EQ(ReceiveFrame(rig.c(), &node, "%4", &value), 1);  // status
        EXPECT_EQ(value, 0);
        if (discard) {
            // Drops the 8 bytes of the two values not yet read.
            DiscardFrame(rig.c());
        } else {
            ASSERT_EQ(ReceiveFrame(rig.c(), &node, "%4", &value), 1);
            EXPECT_EQ(value, 5);
            ASSERT_EQ(ReceiveFrame(rig.c(), &node, "%4", &value), 1);
            EXPECT_EQ(value, 6);
        }
    }
    int32_t status = -1;
    EXPECT_EQ(StatusExchange(rig.c(), 0, &status, kOther), 1);  // in step after both
}

TEST(Frames, DiscardedUnsentDataNeverLeaves) {
    Rig rig(37);
    // Two frames are buffered and dropped here, but they have already been counted.
    ASSERT_EQ(SendOperation(rig.c(), 0, kCode, ""), 0);
    EXPECT_EQ(DiscardUnsentData(rig.c()), 0);
    EXPECT_EQ(FlushClient(rig.c()), 0);
    int32_t status = -1;
    ASSERT_EQ(SendOperation(rig.c(), 0, kOther, ""), 0);
    ASSERT_EQ(FlushClient(rig.c()), 0);
    // The flush just hands the bytes to the system, so the test has to wait until the fake has
    // read the request before it looks at the list.
    ASSERT_TRUE(rig.fake.WaitForRequests(1));
    std::vector<Request> requests = rig.fake.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].code, kOther);
    // The counters went on: the request carries the check word of frame 2.
    EXPECT_EQ(requests[0].checkWord, CheckWord(2));
    int32_t node = 0;
    EXPECT_EQ(ReceiveOperationResponse(rig.c(), &node, ReplyCode(kOther), "%4", &status), 1);
}

TEST(Frames, MissingClientNodeOrNodeVariableIsRefused) {
    int32_t node = 0, value = 0;
    uint8_t byte = 0;
    const int32_t results[] = {
        SendOperation(nullptr, 0, kCode, ""),
        ReceiveOperationResponse(nullptr, &node, kCode, ""),
        SendFrame(nullptr, 0, ""),
        ReceiveFrame(nullptr, &node, ""),
        SendRawFrame(nullptr, 0, &byte, 1),
        ReceiveRaw(nullptr, &node, &byte, 1),
        FlushClient(nullptr),
        DiscardUnsentData(nullptr),
    };
    for (int32_t result : results) {
        EXPECT_STATUS(StackErrors::InvalidHandle, result);
    }
    // The counters report failure as -1 and not as a status code.
    EXPECT_EQ(GetFramesSent(nullptr, 0), -1);
    EXPECT_EQ(GetFramesReceived(nullptr, 0), -1);
    // There is no result to compare; the call just has to return without a client.
    DiscardFrame(nullptr);

    Rig rig(38);
    // The rig has one node, number 0, so both 1 and -1 are out of range.
    EXPECT_EQ(GetFramesSent(rig.c(), 1), -1);
    EXPECT_EQ(GetFramesReceived(rig.c(), -1), -1);
    EXPECT_STATUS(StackErrors::UnknownNode, ReceiveFrame(rig.c(), nullptr, "%4", &value));
    // The variable is both input and output, so it is set again before each call.
    node = 5;
    EXPECT_STATUS(StackErrors::UnknownNode, ReceiveFrame(rig.c(), &node, "%4", &value));
    node = 5;
    EXPECT_STATUS(StackErrors::UnknownNode,
                  ReceiveOperationResponse(rig.c(), &node, kCode, "%4", &value));
    EXPECT_STATUS(StackErrors::UnknownNode, SendRawFrame(rig.c(), 4, &byte, 1));
    // The node is checked before the length: a frame that is also too long still reports the
    // unknown node.
    EXPECT_STATUS(StackErrors::UnknownNode, SendRawFrame(rig.c(), 4, &byte, 0x8000));
    // Null data is refused as soon as the length is not zero.
    EXPECT_STATUS(StackErrors::InvalidBuffer, SendRawFrame(rig.c(), 0, nullptr, 1));
}

}  // namespace
}  // namespace zelk::stack::testing
