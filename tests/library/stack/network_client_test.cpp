// Network clients: address parsing, endpoint sharing, node removal, flags, time-outs, the time
// budget's slices, error mapping and the socket library start-up.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "endpoint.h"
#include "fake_mainframe.h"
#include "frames.h"
#include "stack_errors.h"
#include "stack_test_helpers.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <cerrno>
#endif

namespace zelk::stack {
namespace {

using test::FakeMainframe;
using test::Reply;
using testing::MakeClient;
using testing::TestClient;

constexpr uint32_t kCode = 0x00090101;

std::string Host(int n) {
    return "127.0.0." + std::to_string(n);
}

int32_t StatusExchange(NetworkClient* client, int32_t node) {
    int32_t sent = SendOperation(client, node, kCode, "");
    if (sent < 0) {
        return sent;
    }
    int32_t status = -1;
    return ReceiveOperationResponse(client, &node, ReplyCode(kCode), "%4", &status);
}

// Waits (bounded) until the fake has accepted `count` connections.
bool WaitForConnections(const FakeMainframe& fake, int count) {
    for (int i = 0; i < 200 && fake.Connections() < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fake.Connections() >= count;
}

TEST(NetworkClient, EachAddressEndsInTheOkOrFailedListWithItsOutcome) {
    FakeMainframe fake(45);
    FakeMainframe onOtherPort(45, 7118);
    const std::string h = Host(45);
    struct Case {
        std::string text;
        int32_t error;
    };
    const std::vector<Case> cases = {
        {h + " 3", 0},
        {h + " 7118 4", 0},
        {h + " 3 4 5", StackErrors::ConnectionRefused},  // port 3, slot 4
        {h, StackErrors::InvalidAddress},
        {h + " 256", StackErrors::InvalidAddress},
        {h + " -1", StackErrors::InvalidAddress},
        {h + " x", StackErrors::InvalidAddress},
        {h + " 0 3", StackErrors::InvalidAddress},
        {h + " 70000 3", StackErrors::InvalidAddress},
        {h + " 99999999999 3", StackErrors::InvalidAddress},
        {"", 0},
        {h + std::string(127 - h.size() - 2, ' ') + " 5", 0},  // 127 characters
    };
    std::vector<std::string> texts;
    for (const Case& c : cases) {
        texts.push_back(c.text);
    }
    TestClient made;
    MakeClient(made, texts);
    ASSERT_STATUS(made.result, 0);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].text);
        const auto index = static_cast<int32_t>(i);
        EXPECT_STATUS(made.ErrorOf(index), cases[i].error);
        const bool usable = cases[i].error == 0 && !cases[i].text.empty();
        EXPECT_EQ(FindAddressByNode(usable || cases[i].text.empty() ? &made.ok : &made.failed,
                                    index) != nullptr,
                  true);
        EXPECT_EQ(GetFramesSent(made.get(), index) >= 0, usable);
    }
    EXPECT_EQ(StatusExchange(made.get(), 0), 1);
    EXPECT_EQ(StatusExchange(made.get(), 1), 1);
    EXPECT_EQ(onOtherPort.Requests().at(0).slot, 4);
    std::string tooLong(128, 'a');
    NodeAddressList list;
    EXPECT_EQ(AddNodeAddress(&list, tooLong.c_str()), nullptr);
}

TEST(NetworkClient, NodesOfOneHostAndPortShareOneConnection) {
    FakeMainframe fake(46);
    FakeMainframe prefixHost(4);
    FakeMainframe longerHost(40);
    TestClient shared;
    MakeClient(shared,
               {fake.Address(3), fake.Address(4), prefixHost.Address(3), longerHost.Address(3)});
    ASSERT_STATUS(shared.result, 0);
    EXPECT_EQ(StatusExchange(shared.get(), 0), 1);
    EXPECT_EQ(GetFramesSent(shared.get(), 1), 2);  // the frames of node 0 count for node 1
    EXPECT_EQ(GetFramesSent(shared.get(), 2), 0);  // "127.0.0.4" is not "127.0.0.40"
    EXPECT_EQ(GetFramesSent(shared.get(), 3), 0);
    EXPECT_EQ(StatusExchange(shared.get(), 1), 1);
    std::vector<test::Request> requests = fake.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].checkWord, CheckWord(2));
    EXPECT_EQ(requests[1].connection, requests[0].connection);

    TestClient separate;
    MakeClient(separate, {fake.Address(3), fake.Address(4)}, kClientNoSharing);
    ASSERT_STATUS(separate.result, 0);
    EXPECT_EQ(StatusExchange(separate.get(), 0), 1);
    EXPECT_EQ(GetFramesSent(separate.get(), 1), 0);
    EXPECT_EQ(StatusExchange(separate.get(), 1), 1);
    requests = fake.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_NE(requests[3].connection, requests[2].connection);
    EXPECT_EQ(requests[3].checkWord, CheckWord(0));
}

TEST(NetworkClient, LaterAddressOfTheSameSlotKeepsTheNode) {
    FakeMainframe fake(47);
    TestClient made;
    MakeClient(made, {fake.Address(3), fake.Address(3)});
    ASSERT_STATUS(made.result, 0);
    EXPECT_STATUS(made.ErrorOf(0), StackErrors::DuplicateEntry);
    EXPECT_NE(FindAddressByNode(&made.failed, 0), nullptr);
    EXPECT_STATUS(made.ErrorOf(1), 0);
    EXPECT_EQ(GetFramesSent(made.get(), 0), -1);
    EXPECT_EQ(StatusExchange(made.get(), 1), 1);
}

TEST(NetworkClient, RefusedHostFailsItsEntriesButNotTheCreation) {
    SocketsStartup sockets;
    TestClient made;
    MakeClient(made, {Host(48) + " 3", Host(48) + " 4"});
    EXPECT_STATUS(made.result, 0);
    EXPECT_STATUS(made.ErrorOf(0), StackErrors::ConnectionRefused);
    EXPECT_STATUS(made.ErrorOf(1), StackErrors::ConnectionRefused);
    EXPECT_EQ(FirstAddress(&made.ok), nullptr);
    int32_t node = -1, status = 0;
    EXPECT_STATUS(ReceiveFrame(made.get(), &node, "%4", &status), StackErrors::NothingToDo);
}

TEST(NetworkClient, CreationRefusesMissingHandleOrLists) {
    NodeAddressList a, b, c;
    NetworkClient* client = nullptr;
    EXPECT_STATUS(CreateNetworkClient(nullptr, 0, &a, &b, &c), StackErrors::InvalidHandle);
    EXPECT_STATUS(CreateNetworkClient(&client, 0, nullptr, &b, &c), StackErrors::InvalidHandle);
    EXPECT_STATUS(CreateNetworkClient(&client, 0, &a, nullptr, &c), StackErrors::InvalidHandle);
    EXPECT_STATUS(CreateNetworkClient(&client, 0, &a, &b, nullptr), StackErrors::InvalidHandle);
    EXPECT_STATUS(FreeNetworkClient(nullptr), StackErrors::InvalidHandle);
}

TEST(NetworkClient, OnlySimulateAndSkipCanChangeAfterCreation) {
    NodeAddressList none, ok, failed;
    NetworkClient* raw = nullptr;
    ASSERT_STATUS(CreateNetworkClient(&raw, kClientNoConnect, &none, &ok, &failed), 0);
    NetworkClientPtr client(raw);
    struct Case {
        int32_t bits;
        int32_t result;
    };
    const Case cases[] = {
        {0x30, 0},
        {0x10, 0},
        {0x01, StackErrors::InitializationOnly},
        {0x02, StackErrors::InitializationOnly},
        {0x11, StackErrors::InitializationOnly},
        {0x40, StackErrors::InvalidCall},
        {0, StackErrors::InvalidCall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Hex(c.bits));
        EXPECT_STATUS(CheckClientFlags(raw, c.bits), c.result);
        EXPECT_STATUS(SetClientFlags(raw, c.bits), c.result);
        EXPECT_STATUS(ClearClientFlags(raw, c.bits), c.result);
    }
    EXPECT_STATUS(SetClientFlags(raw, 0x30), 0);
    EXPECT_EQ(GetClientFlags(raw), 0x31);
    EXPECT_STATUS(ClearClientFlags(raw, 0x10), 0);
    EXPECT_EQ(GetClientFlags(raw), 0x21);
    EXPECT_EQ(GetClientFlags(nullptr), 0);
    EXPECT_STATUS(SetClientFlags(nullptr, 0x10), StackErrors::InvalidHandle);
}

TEST(NetworkClient, TimeOutIsCheckedAndKept) {
    NodeAddressList none, ok, failed;
    NetworkClient* raw = nullptr;
    ASSERT_STATUS(CreateNetworkClient(&raw, kClientNoConnect, &none, &ok, &failed), 0);
    NetworkClientPtr client(raw);
    TimeValue got{-1, -1};
    GetClientTimeout(raw, &got);
    EXPECT_EQ(got.seconds, 25);
    EXPECT_EQ(got.nanoseconds, 0);
    const TimeValue zero{0, 0}, negativeSeconds{-1, 0}, negativeNanoseconds{0, -1};
    EXPECT_STATUS(SetClientTimeout(raw, &zero), 0);
    EXPECT_STATUS(SetClientTimeout(raw, &negativeSeconds), StackErrors::InvalidTime);
    EXPECT_STATUS(SetClientTimeout(raw, &negativeNanoseconds), StackErrors::InvalidTime);
    EXPECT_STATUS(SetClientTimeout(raw, nullptr), StackErrors::InvalidTime);
    EXPECT_STATUS(SetClientTimeout(nullptr, &zero), StackErrors::InvalidHandle);
    const TimeValue custom{2, 500'000'000};
    EXPECT_STATUS(SetClientTimeout(raw, &custom), 0);
    GetClientTimeout(raw, &got);
    EXPECT_EQ(got.seconds, 2);
    EXPECT_EQ(got.nanoseconds, 500'000'000);
    GetClientTimeout(nullptr, &got);  // nothing happens
    GetClientTimeout(raw, nullptr);
}

TEST(NetworkClient, RemovingNodesClosesTheEndpointWithItsLastNode) {
    FakeMainframe fake(49);
    TestClient made;
    MakeClient(made, {fake.Address(3), fake.Address(4)});
    ASSERT_STATUS(made.result, 0);
    EXPECT_STATUS(RemoveNetworkNode(made.get(), 0), 0);
    EXPECT_STATUS(RemoveNetworkNode(made.get(), 0), StackErrors::UnknownNode);
    EXPECT_STATUS(RemoveNetworkNode(made.get(), 2), StackErrors::UnknownNode);
    EXPECT_STATUS(RemoveNetworkNode(nullptr, 1), StackErrors::InvalidHandle);
    EXPECT_EQ(StatusExchange(made.get(), 1), 1);  // the shared endpoint lives on
    EXPECT_STATUS(RemoveNetworkNode(made.get(), 1), 0);
    EXPECT_TRUE(made.get()->endpoints.empty());
    int32_t node = -1, status = 0;
    EXPECT_STATUS(ReceiveFrame(made.get(), &node, "%4", &status), StackErrors::NothingToDo);
}

TEST(NetworkClient, ReconnectOpensANewConnectionAndReportsItsOutcome) {
    SocketsStartup sockets;
    TestClient made;
    {
        FakeMainframe fake(50);
        MakeClient(made, {fake.Address(3)});
        ASSERT_STATUS(made.result, 0);
        ASSERT_TRUE(WaitForConnections(fake, 1));
        EXPECT_STATUS(ReconnectNetworkNode(made.get(), 0), 0);
        ASSERT_TRUE(WaitForConnections(fake, 2));
        ASSERT_EQ(SendOperation(made.get(), 0, kCode, ""), 0);
        ASSERT_EQ(FlushClient(made.get()), 0);
        ASSERT_TRUE(fake.WaitForRequests(1));
        EXPECT_EQ(fake.Requests()[0].connection, 1);
    }
    int32_t node = -1;
    EXPECT_STATUS(GetNextNodeError(made.get(), &node), 0);
    // Nothing listens any more: the connection fails and the node keeps the outcome.
    EXPECT_STATUS(ReconnectNetworkNode(made.get(), 0), 0);
    EXPECT_STATUS(GetNextNodeError(made.get(), &node), StackErrors::ConnectionRefused);
    EXPECT_EQ(node, 0);
    EXPECT_STATUS(ReconnectNetworkNode(made.get(), 3), StackErrors::UnknownNode);
    EXPECT_STATUS(ReconnectNetworkNode(nullptr, 0), StackErrors::InvalidHandle);
}

TEST(NetworkClient, NextNodeErrorTakesTurnsBetweenFailingNodes) {
    FakeMainframe first(51);
    FakeMainframe second(52);
    TestClient made;
    MakeClient(made, {first.Address(3), second.Address(3)});
    ASSERT_STATUS(made.result, 0);
    FindNode(made.get(), 0)->endpoint->lastError = StackErrors::PartialSend;
    FindNode(made.get(), 1)->endpoint->lastError = StackErrors::ConnectionLost;
    const int32_t expected[][2] = {{1, StackErrors::ConnectionLost},
                                   {0, StackErrors::PartialSend},
                                   {1, StackErrors::ConnectionLost}};
    for (const auto& turn : expected) {
        int32_t node = -1;
        EXPECT_STATUS(GetNextNodeError(made.get(), &node), turn[1]);
        EXPECT_EQ(node, turn[0]);
    }
    EXPECT_STATUS(GetNextNodeError(nullptr, nullptr), StackErrors::InvalidHandle);
}

TEST(NetworkClient, ReadableEndpointsAreServedInTurn) {
    FakeMainframe first(53);
    FakeMainframe second(54);
    TestClient made;
    MakeClient(made, {first.Address(3), second.Address(3)});
    ASSERT_STATUS(made.result, 0);
    ASSERT_EQ(SendOperation(made.get(), 0, kCode, ""), 0);
    ASSERT_EQ(SendOperation(made.get(), 1, kCode, ""), 0);
    ASSERT_EQ(FlushClient(made.get()), 0);
    NetworkEndpoint* a = FindNode(made.get(), 0)->endpoint;
    NetworkEndpoint* b = FindNode(made.get(), 1)->endpoint;
    // Wait (bounded) until both replies are waiting in the sockets; nothing reads them here.
    for (NetworkEndpoint* endpoint : {a, b}) {
        SocketWait wait{endpoint->socket, WaitFor::Readable, false};
        ASSERT_EQ(WaitSockets(&wait, 1, 5000), 1);
    }
    std::vector<NetworkEndpoint*> served;
    for (int i = 0; i < 24; ++i) {
        TimeBudget budget{1, 0, 0};
        served.push_back(WaitForReadableEndpoint(made.get()->endpoints, budget));
        EXPECT_EQ(budget.emptySlices, 0);
    }
    // The newer endpoint comes first, then the other; a busy endpoint then keeps its turn for
    // ten calls at most before the other is served.
    ASSERT_EQ(served[0], b);
    ASSERT_EQ(served[1], a);
    int run = 1, longest = 1;
    for (size_t i = 1; i < served.size(); ++i) {
        run = served[i] == served[i - 1] ? run + 1 : 1;
        longest = std::max(longest, run);
    }
    EXPECT_EQ(longest, 10);
    EXPECT_GT(std::count(served.begin(), served.end(), a), 2);
}

// ---- time budget ----

TEST(TimeBudget, SpendsQuarterSecondsThenMilliseconds) {
    TimeBudget budget{25, 0, 0};
    int slices = 0;
    while (!budget.Spent() && slices < 1000) {
        EXPECT_EQ(budget.SliceMilliseconds(), 250);
        budget.SpendSlice();
        ++slices;
    }
    EXPECT_EQ(slices, 100);

    TimeBudget shortBudget{0, 300'000'000, 0};
    EXPECT_EQ(shortBudget.SliceMilliseconds(), 250);
    shortBudget.SpendSlice();
    EXPECT_EQ(shortBudget.nanoseconds, 50'000'000);
    slices = 0;
    while (!shortBudget.Spent() && slices < 1000) {
        EXPECT_EQ(shortBudget.SliceMilliseconds(), 1);
        shortBudget.SpendSlice();
        ++slices;
    }
    EXPECT_EQ(slices, 50);
    EXPECT_EQ(shortBudget.emptySlices, 51);
}

TEST(TimeBudget, SilentPeerSpendsEveryEmptySliceAndClosedPeerEndsTheRead) {
    FakeMainframe fake(55);
    TestClient made;
    MakeClient(made, {fake.Address(3)});
    ASSERT_STATUS(made.result, 0);
    NetworkEndpoint& endpoint = *FindNode(made.get(), 0)->endpoint;
    uint8_t buffer[4];

    TimeBudget budget{0, 300'000'000, 0};
    EXPECT_EQ(ReceiveBytes(endpoint, buffer, 4, budget), 0);
    EXPECT_EQ(budget.emptySlices, 51);  // one slice of 250 ms and fifty of 1 ms
    EXPECT_TRUE(budget.Spent());

    TimeBudget none{0, 0, 0};
    EXPECT_EQ(ReceiveBytes(endpoint, buffer, 4, none), 0);  // one attempt, no wait
    EXPECT_EQ(none.emptySlices, 0);
    EXPECT_EQ(ReceiveBytes(endpoint, buffer, 0, none), 0);

    ASSERT_TRUE(WaitForConnections(fake, 1));
    fake.CloseConnections();
    TimeBudget longBudget{5, 0, 0};
    EXPECT_STATUS(ReceiveBytes(endpoint, buffer, 4, longBudget), StackErrors::ConnectionLost);
    EXPECT_LT(longBudget.emptySlices, 20);
}

// ---- address lists ----

TEST(AddressList, KeepsOrderAndMovesEntriesBetweenLists) {
    NodeAddressList list, other;
    NodeAddress* a = AddNodeAddress(&list, "alpha 1");
    NodeAddress* b = AddNodeAddress(&list, "beta 2");
    NodeAddress* c = AddNodeAddress(&list, "gamma 3");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->nodeIndex, -1);
    EXPECT_EQ(a->error, 0);
    EXPECT_EQ(FirstAddress(&list), a);
    EXPECT_EQ(LastAddress(&list), c);
    EXPECT_EQ(NextAddress(a), b);
    EXPECT_EQ(PreviousAddress(b), a);
    EXPECT_EQ(PreviousAddress(a), nullptr);
    EXPECT_EQ(NextAddress(c), nullptr);
    EXPECT_EQ(FindAddressByHost(&list, "eta"), b);
    EXPECT_EQ(FindAddressByHost(&list, "delta"), nullptr);
    b->nodeIndex = 4;
    c->spare = 77;
    EXPECT_EQ(FindAddressByNode(&list, 4), b);
    EXPECT_EQ(FindAddressByNode(&list, -1), nullptr);
    EXPECT_EQ(FindAddressByTag(&list, 77), c);
    EXPECT_EQ(FindAddressByTag(&list, 0), nullptr);

    EXPECT_STATUS(MoveNodeAddress(b, &other), 0);
    EXPECT_EQ(NextAddress(a), c);
    EXPECT_EQ(FirstAddress(&other), b);
    EXPECT_STATUS(RemoveNodeAddress(a), 0);
    EXPECT_EQ(FirstAddress(&list), c);
    EXPECT_EQ(ClearAddressList(&list), 1);
    EXPECT_EQ(FirstAddress(&list), nullptr);
    EXPECT_EQ(FirstAddress(nullptr), nullptr);
    EXPECT_STATUS(InitAddressList(&other), 0);
    EXPECT_EQ(FirstAddress(&other), nullptr);
    EXPECT_STATUS(InitAddressList(nullptr), StackErrors::InvalidHandle);
    EXPECT_STATUS(ClearAddressList(nullptr), StackErrors::InvalidHandle);
    EXPECT_STATUS(RemoveNodeAddress(nullptr), StackErrors::InvalidHandle);
    EXPECT_STATUS(MoveNodeAddress(nullptr, &list), StackErrors::InvalidHandle);
}

// ---- platform boundary ----

TEST(SocketErrors, MapToStackCodes) {
#ifdef _WIN32
    const int32_t table[][2] = {
        {0, 0},
        {WSA_NOT_ENOUGH_MEMORY, StackErrors::OutOfResources},
        {WSAEMFILE, StackErrors::OutOfResources},
        {WSAENOBUFS, StackErrors::OutOfResources},
        {WSAEACCES, StackErrors::PermissionDenied},
        {WSAEFAULT, StackErrors::InvalidBuffer},
        {WSAEINVAL, StackErrors::InvalidCall},
        {WSAEWOULDBLOCK, StackErrors::WouldBlock},
        {WSAEALREADY, StackErrors::AlreadyInProgress},
        {WSAENOTSOCK, StackErrors::InvalidSocket},
        {WSAENOTCONN, StackErrors::InvalidSocket},
        {WSAESHUTDOWN, StackErrors::InvalidSocket},
        {WSAEPROTONOSUPPORT, StackErrors::TcpUnsupported},
        {WSAEAFNOSUPPORT, StackErrors::TcpUnsupported},
        {WSAEADDRINUSE, StackErrors::AddressInUse},
        {WSAEADDRNOTAVAIL, StackErrors::AddressUnavailable},
        {WSAENETDOWN, StackErrors::NetworkDown},
        {WSAENETUNREACH, StackErrors::NetworkUnreachable},
        {WSAENETRESET, StackErrors::ConnectionLost},
        {WSAECONNABORTED, StackErrors::ConnectionLost},
        {WSAECONNRESET, StackErrors::ConnectionLost},
        {WSAEISCONN, StackErrors::AlreadyConnected},
        {WSAETIMEDOUT, StackErrors::ConnectionTimedOut},
        {WSAECONNREFUSED, StackErrors::ConnectionRefused},
        {WSAEHOSTUNREACH, StackErrors::DeviceUnreachable},
        {WSANOTINITIALISED, StackErrors::NotInitialized},
        {WSAELOOP, StackErrors::UnknownNetworkError},
    };
#else
    const int32_t table[][2] = {
        {0, 0},
        {ENOMEM, StackErrors::OutOfResources},
        {EMFILE, StackErrors::OutOfResources},
        {ENOBUFS, StackErrors::OutOfResources},
        {EACCES, StackErrors::PermissionDenied},
        {EFAULT, StackErrors::InvalidBuffer},
        {EINVAL, StackErrors::InvalidCall},
        {EWOULDBLOCK, StackErrors::WouldBlock},
        {EINPROGRESS, StackErrors::WouldBlock},
        {EALREADY, StackErrors::AlreadyInProgress},
        {ENOTSOCK, StackErrors::InvalidSocket},
        {ENOTCONN, StackErrors::InvalidSocket},
        {ESHUTDOWN, StackErrors::InvalidSocket},
        {EPROTONOSUPPORT, StackErrors::TcpUnsupported},
        {EAFNOSUPPORT, StackErrors::TcpUnsupported},
        {EADDRINUSE, StackErrors::AddressInUse},
        {EADDRNOTAVAIL, StackErrors::AddressUnavailable},
        {ENETDOWN, StackErrors::NetworkDown},
        {ENETUNREACH, StackErrors::NetworkUnreachable},
        {ENETRESET, StackErrors::ConnectionLost},
        {ECONNABORTED, StackErrors::ConnectionLost},
        {ECONNRESET, StackErrors::ConnectionLost},
        {EPIPE, StackErrors::ConnectionLost},
        {EISCONN, StackErrors::AlreadyConnected},
        {ETIMEDOUT, StackErrors::ConnectionTimedOut},
        {ECONNREFUSED, StackErrors::ConnectionRefused},
        {EHOSTUNREACH, StackErrors::DeviceUnreachable},
        {ELOOP, StackErrors::UnknownNetworkError},
    };
#endif
    for (const auto& row : table) {
        SCOPED_TRACE(row[0]);
        EXPECT_STATUS(MapSocketError(row[0]), row[1]);
    }
}

#ifdef _WIN32
bool SocketsUsable() {
    SOCKET probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (probe == INVALID_SOCKET) {
        return false;
    }
    closesocket(probe);
    return true;
}
#endif

TEST(SocketsStartup, FailedStartupHoldsAndReleasesNothing) {
    SocketsStartup held;
    ASSERT_STATUS(held.Result(), 0);
#ifdef _WIN32
    {
        SocketsStartup refused(StartupSocketsVersion(0, 0));       // the library refuses
        SocketsStartup otherVersion(StartupSocketsVersion(3, 0));  // answered with 2.2
        EXPECT_STATUS(refused.Result(), StackErrors::NoSocketsSupport);
        EXPECT_STATUS(otherVersion.Result(), StackErrors::NoSocketsSupport);
    }
    EXPECT_TRUE(SocketsUsable());  // the failed start-ups released nothing of ours
    {
        SocketsStartup second;
        EXPECT_STATUS(second.Result(), 0);
    }
    EXPECT_TRUE(SocketsUsable());
#endif
}

#ifdef _WIN32
TEST(SocketsStartup, CleanupEndsExactlyTheStartupsThatSucceeded) {
    {
        SocketsStartup held;
        SocketsStartup failed(StartupSocketsVersion(3, 0));
        ASSERT_STATUS(held.Result(), 0);
        EXPECT_TRUE(SocketsUsable());
    }
    // Nothing in this test program holds the library any more; a failed start-up that leaked
    // its own start-up would keep sockets usable here.
    EXPECT_FALSE(SocketsUsable());
    EXPECT_STATUS(CleanupSockets(), 0);  // no start-up held: nothing to end
    SocketsStartup again;
    EXPECT_TRUE(SocketsUsable());
}
#endif

}  // namespace
}  // namespace zelk::stack
