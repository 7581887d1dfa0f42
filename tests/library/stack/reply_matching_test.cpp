// Reply matching after callers gave up, against the fake mainframe: the step request that brings a
// node back in step (what goes on the wire, and when), a caller that sends to two nodes before
// reading, the bound of the owed replies, and late, lost, wrong-code and other-node replies at
// random over thousands of calls.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "endpoint.h"
#include "frames.h"
#include "owed_replies.h"
#include "protocol.h"
#include "stack_errors.h"
#include "stack_test_helpers.h"

namespace zelk::stack::testing {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kCode = 0x00090101;
constexpr uint32_t kOther = 0x00090202;

// Replies of the module: the status 0 and the number the request carried ("%4"), 0 without one.
Reply Echo(const Request& request) {
    int32_t number = 0;
    request.Decode("%4", &number);
    return Reply::Values(0, "%4", &number);
}

// Sends `code` carrying `number` to node 0 and reads the echo: the receive's result, and on
// success the number echoed.
int32_t Exchange(NetworkClient* client, uint32_t code, int32_t number, int32_t* echoed) {
    const int32_t sent = SendOperation(client, 0, code, "%4", &number);
    if (sent < 0) {
        return sent;
    }
    int32_t node = 0, status = -1;
    return ReceiveOperationResponse(client, &node, ReplyCode(code), "%4 %4", &status, echoed);
}

std::vector<uint32_t> Codes(const std::vector<Request>& requests) {
    std::vector<uint32_t> codes;
    for (const Request& request : requests) {
        codes.push_back(request.code);
    }
    return codes;
}

// A normal exchange sends only its request; after a give-up, the next call sends a step request
// first and its own request once that is answered; a step request that gets no reply fails its
// call without sending the call's request, and the next step request has another code.
TEST(ReplyMatching, AStepRequestGoesAheadOnlyAfterACallerGaveUp) {
    FakeMainframe fake(LoopbackHost(0));
    auto number = std::make_shared<std::atomic<int>>(0);
    fake.OnRequest(3, kCode, [number](const Request& request) {
        return ++*number == 2 ? Reply::Stall() : Echo(request);  // the second is lost
    });
    fake.OnRequest(3, kOther, Echo);
    auto types = std::make_shared<std::atomic<int>>(0);
    fake.OnRequest(3, kGetModuleTypeRequest, [types](const Request&) {
        return ++*types == 1 ? Reply::Stall() : Reply::Status(0);  // the first is lost
    });
    TestClient client;
    MakeClient(client, {fake.Address(3)});
    ASSERT_STATUS(0, client.result);

    int32_t echoed = -1;
    EXPECT_EQ(2, Exchange(client.get(), kCode, 1, &echoed));
    EXPECT_EQ(1, echoed);
    EXPECT_STATUS(StackErrors::Timeout, Exchange(client.get(), kCode, 2, &echoed));
    // The step request gets no reply: the call fails, and so at once does the receive of the
    // request it held back.
    int32_t value = 3;
    EXPECT_STATUS(StackErrors::Timeout, SendOperation(client.get(), 0, kCode, "%4", &value));
    int32_t node = 0, status = -1;
    const auto start = Clock::now();
    EXPECT_STATUS(StackErrors::Timeout,
                  ReceiveOperationResponse(client.get(), &node, ReplyCode(kCode), "%4", &status));
    EXPECT_LT(Clock::now() - start, milliseconds(100));
    // The next step request is of another code, and answered.
    EXPECT_EQ(2, Exchange(client.get(), kCode, 4, &echoed));
    EXPECT_EQ(4, echoed);
    EXPECT_EQ(2, Exchange(client.get(), kOther, 5, &echoed));
    EXPECT_EQ(5, echoed);

    ASSERT_TRUE(fake.WaitForRequests(6));
    EXPECT_EQ(Codes(fake.Requests()),
              (std::vector<uint32_t>{kCode, kCode, kGetModuleTypeRequest, kGetModuleTextRequest,
                                     kCode, kOther}));
    EXPECT_EQ(0, fake.ProtocolErrors());
}

// A caller that sends to two nodes of one connection before it reads their replies: the step
// request of the second node goes just ahead of its request, and both replies are read.
TEST(ReplyMatching, ACallerThatSendsToSeveralNodesBeforeReadingGetsEveryReply) {
    FakeMainframe fake(LoopbackHost(1));
    auto lost = std::make_shared<std::atomic<bool>>(true);
    fake.OnRequest(4, kCode, [lost](const Request& request) {
        return lost->exchange(false) ? Reply::Stall() : Echo(request);
    });
    fake.OnRequest(3, kCode, Echo);
    TestClient client;
    MakeClient(client, {fake.Address(3), fake.Address(4)});
    ASSERT_STATUS(0, client.result);
    int32_t value = 1, node = 1, status = -1, echoed = -1;
    ASSERT_EQ(1, SendOperation(client.get(), 1, kCode, "%4", &value));
    EXPECT_STATUS(StackErrors::Timeout,
                  ReceiveOperationResponse(client.get(), &node, ReplyCode(kCode), "%4", &status));

    for (int32_t n = 0; n < 2; ++n) {
        value = 10 + n;
        ASSERT_EQ(1, SendOperation(client.get(), n, kCode, "%4", &value));
    }
    for (int32_t n = 0; n < 2; ++n) {
        node = n;
        EXPECT_EQ(2, ReceiveOperationResponse(client.get(), &node, ReplyCode(kCode), "%4 %4",
                                              &status, &echoed));
        EXPECT_EQ(10 + n, echoed);
    }
    EXPECT_TRUE(FindNode(client.get(), 1)->owed.InStep());
    const std::vector<Request> requests = fake.Requests();
    ASSERT_EQ(4u, requests.size());
    EXPECT_EQ(kGetModuleTypeRequest, requests[2].code);
    EXPECT_EQ(4, requests[2].slot);
}

// Sends the open-slot request to node 0 and reads its reply: the node's slot is then opened.
void OpenSlot(NetworkClient* client) {
    ASSERT_EQ(0, SendOperation(client, 0, kOpenSlotRequest, ""));
    int32_t node = 0, status = -1;
    ASSERT_EQ(1,
              ReceiveOperationResponse(client, &node, ReplyCode(kOpenSlotRequest), "%4", &status));
}

// A module that falls silent: each call fails, the first with its own request, then one step
// request each, until every step code is owed. Then the connection is opened anew (with the
// open-slot request again), as often as a call finds it needed, so the node never owes more than
// a handful of replies; once the module answers, the next call is in step on the new connection.
TEST(ReplyMatching, ASilentModuleIsReachedAgainThroughANewConnectionOnceItAnswers) {
    FakeMainframe fake(LoopbackHost(2));
    auto silent = std::make_shared<std::atomic<bool>>(false);
    fake.SetDefault(
        [silent](const Request& request) { return *silent ? Reply::Stall() : Echo(request); });
    TestClient client;
    MakeClient(client, {fake.Address(3)}, kClientSkipMismatched, TimeValue{0, 30'000'000});
    ASSERT_STATUS(0, client.result);
    OpenSlot(client.get());
    const NetworkNode& node = *FindNode(client.get(), 0);

    *silent = true;
    int32_t echoed = -1;
    constexpr int kSteps = static_cast<int>(kStepRequestCodes.size());
    size_t mostOwed = 0;
    for (int call = 0; call < 40; ++call) {
        EXPECT_STATUS(StackErrors::Timeout, Exchange(client.get(), kCode, call, &echoed));
        mostOwed = std::max(mostOwed, node.owed.Size());
        // The call's own request, then a step request per call, then new connections.
        EXPECT_EQ(call <= kSteps ? 1 : call - kSteps + 1, fake.Connections()) << "call " << call;
    }
    EXPECT_EQ(static_cast<size_t>(kSteps) + 1, mostOwed);

    *silent = false;
    EXPECT_EQ(2, Exchange(client.get(), kCode, 100, &echoed));
    EXPECT_EQ(100, echoed);
    EXPECT_EQ(2, Exchange(client.get(), kCode, 101, &echoed));
    EXPECT_EQ(101, echoed);
    EXPECT_TRUE(node.owed.InStep());

    // On the newest connection: the open-slot request, then the two calls' own requests, each
    // with the check word of its position on that connection.
    std::vector<Request> newest;
    for (const Request& request : fake.Requests()) {
        if (request.connection == fake.Connections() - 1) {
            newest.push_back(request);
        }
    }
    EXPECT_EQ(Codes(newest), (std::vector<uint32_t>{kOpenSlotRequest, kCode, kCode}));
    for (const Request& request : newest) {
        EXPECT_EQ(request.expectedCheckWord, request.checkWord);
    }
    EXPECT_EQ(0, fake.ProtocolErrors());
}

// A connection that the mainframe closed stays closed: calls fail with the lost connection and no
// new connection is made, however many calls are given up.
TEST(ReplyMatching, AConnectionThePeerClosedIsNotOpenedAgain) {
    FakeMainframe fake(LoopbackHost(2));
    TestClient client;
    MakeClient(client, {fake.Address(3)}, kClientSkipMismatched, TimeValue{0, 30'000'000});
    ASSERT_STATUS(0, client.result);
    OpenSlot(client.get());
    fake.CloseConnections();
    int32_t echoed = -1;
    for (int call = 0; call < 20; ++call) {
        const int32_t result = Exchange(client.get(), kCode, call, &echoed);
        EXPECT_TRUE(result == StackErrors::ConnectionLost || result == StackErrors::Timeout)
            << std::hex << result;
    }
    EXPECT_EQ(1, fake.Connections());
}

// A module whose third reply goes out twice, shaped by `twice` (given the reply, what is sent),
// and a caller that makes `calls` echo calls, pausing `pause` after each: the number of calls that
// returned another call's number.
int WrongEchoesAfterADuplicate(int host, std::function<Reply(Reply)> twice, int calls,
                               milliseconds pause) {
    FakeMainframe fake(LoopbackHost(host));
    auto number = std::make_shared<std::atomic<int>>(0);
    fake.SetDefault([number, twice](const Request& request) {
        return ++*number == 3 ? twice(Echo(request)) : Echo(request);
    });
    TestClient client;
    MakeClient(client, {fake.Address(3)});
    EXPECT_STATUS(0, client.result);
    int wrong = 0;
    for (int32_t call = 0; call < calls && client.result == 0; ++call) {
        int32_t echoed = -1;
        EXPECT_EQ(2, Exchange(client.get(), kCode, call, &echoed));
        wrong += echoed != call ? 1 : 0;
        std::this_thread::sleep_for(pause);
    }
    EXPECT_EQ(0, fake.ProtocolErrors());
    return wrong;
}

// A module that answers a request twice at once: the second copy arrives before the next request
// goes out, is dropped, and every later call gets its own answer (without the drop, each later
// call got the answer of the one before).
TEST(ReplyMatching, ADuplicatedReplyInHandIsDroppedBeforeTheNextRequest) {
    const auto together = [](Reply reply) { return Reply(reply).Preceded(reply); };
    EXPECT_EQ(0, WrongEchoesAfterADuplicate(3, together, 40, milliseconds(0)));
}

// A module that sends a copy of a reply 10 ms after it, to a caller that pauses between its
// calls: the copy waits in the socket when the next call begins, and is dropped then.
TEST(ReplyMatching, ADuplicateThatArrivesWhileTheCallerPausesIsDroppedAtItsNextCall) {
    const auto later = [](Reply reply) {
        constexpr size_t kOneCopy = 2 * kFrameHeaderSize + kOperationHeaderSize + 8;
        return Reply(reply).Preceded(reply).InPieces(kOneCopy, milliseconds(10));
    };
    EXPECT_EQ(0, WrongEchoesAfterADuplicate(3, later, 8, milliseconds(30)));
}

// What the module does to a reply, drawn at random.
enum class Fault { None, Late, Lost, WrongCode, OtherNode };

// Every request (the step requests too) answered in order, a few late, lost, with a wrong code or
// from the mainframe's slot instead of the module's; most calls read one property again and
// again, as a polling loop does. No call may succeed with data other than its own; a fault costs
// at most its own call and the next (spurious time-outs of a loaded machine aside); afterwards,
// with the faults stopped, every call succeeds.
TEST(ReplyMatching, RandomLateLostWrongCodeAndOtherNodeRepliesNeverBecomeAnotherCallsData) {
    constexpr int kCalls = 3000;
    constexpr TimeValue kBudget{0, 50'000'000};
    constexpr milliseconds kLate(75);  // after its caller gave up, within the next call's wait
    constexpr int kFaultPerMille = 16;

    FakeMainframe fake(LoopbackHost(3));
    struct Script {
        std::mutex mutex;
        std::mt19937 random{35};
        bool faults = true;
        int injected = 0;
    };
    auto script = std::make_shared<Script>();
    fake.SetDefault([script](const Request& request) {
        Reply reply = Echo(request);
        const std::lock_guard lock(script->mutex);
        const int draw = static_cast<int>(script->random() % 1000);
        if (!script->faults || draw >= kFaultPerMille) {
            return reply;
        }
        ++script->injected;
        switch (static_cast<Fault>(1 + draw % 4)) {
            case Fault::Late:
                return reply.Delay(kLate);
            case Fault::Lost:
                return Reply::Stall();
            case Fault::WrongCode:
                return reply.Code(ReplyCode(request.code) ^ 0x00010000);
            default:
                return reply.Slot(0);
        }
    });
    TestClient client;
    MakeClient(client, {fake.Address(3), fake.Address(0)}, kClientSkipMismatched, kBudget);
    ASSERT_STATUS(0, client.result);

    int succeeded = 0, failed = 0, wrong = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    int call = 0;
    for (; call < kCalls && Clock::now() < deadline; ++call) {
        int32_t echoed = -1;
        const uint32_t code = call % 8 == 7 ? kOther : kCode;
        const int32_t result = Exchange(client.get(), code, call, &echoed);
        if (result < 0) {
            ++failed;
        } else if (echoed == call) {
            ++succeeded;
        } else {
            ++wrong;
        }
    }
    int injected = 0;
    {
        const std::lock_guard lock(script->mutex);
        script->faults = false;
        injected = script->injected;
    }
    EXPECT_EQ(kCalls, call) << "the deadline ended the calls";
    EXPECT_EQ(0, wrong);
    EXPECT_GT(injected, 0);
    EXPECT_LE(failed, 2 * injected + kCalls / 100)
        << succeeded << " succeeded, " << injected << " faults";

    const TimeValue longer{1, 0};
    SetClientTimeout(client.get(), &longer);
    for (int32_t tail = 0; tail < 20; ++tail) {
        int32_t echoed = -1;
        EXPECT_EQ(2,
                  Exchange(client.get(), tail % 2 == 0 ? kCode : kOther, kCalls + tail, &echoed));
        EXPECT_EQ(kCalls + tail, echoed);
    }
    EXPECT_EQ(0, fake.ProtocolErrors());
}

}  // namespace
}  // namespace zelk::stack::testing
