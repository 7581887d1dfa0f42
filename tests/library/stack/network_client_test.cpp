// Network clients: address parsing, endpoint sharing, node removal, flags, time-outs, the time
// budget's slices, error mapping and the socket library start-up.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "endpoint.h"
#include "frames.h"
#include "stack_errors.h"
#include "stack_test_helpers.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <cerrno>
#endif

namespace zelk::stack::testing {
namespace {

constexpr uint32_t kCode = 0x00090101;

// Sends one operation and waits for its reply. A failed send returns its negative code at once, so
// the receive cannot hide it. Otherwise the receive's own result comes back, and a good exchange
// gives 1 for the single "%4" in the format. The status value itself is dropped. `node` is a
// by-value copy, so the receive can write to it without changing the caller's index.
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
    // At most 200 sleeps of 10 ms, so about two seconds. A client can see its connect succeed
    // before the fake's thread has accepted the connection, which is why tests that count or close
    // connections wait here first.
    for (int i = 0; i < 200 && fake.Connections() < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Reads the count again, because the loop also ends when the tries run out; this check decides
    // between the two outcomes.
    return fake.Connections() >= count;
}

// Builds one client from good and bad texts together, so a bad entry must neither stop the
// creation nor shift the others. The position of a text in the list is its node index.
TEST(NetworkClient, EachAddressEndsInTheOkOrFailedListWithItsOutcome) {
    FakeMainframe fake(LoopbackHost(44));
    FakeMainframe onOtherPort(LoopbackHost(44), 7118);
    const std::string h = LoopbackHost(44);
    struct Case {
        std::string text;
        int32_t error;
    };
    // One number after the host is the slot, two are port and slot. The slot 256 and the ports 0
    // and 70000 are just or well out of range, and 99999999999 does not even fit 32 bits. In "3 4
    // 5" the extra number does not make the address invalid; the entry fails later, on connecting.
    // The good entries use different slots per port, as a repeated slot would be reported as a
    // duplicate.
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
    ASSERT_STATUS(0, made.result);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].text);
        const auto index = static_cast<int32_t>(i);
        EXPECT_STATUS(cases[i].error, made.ErrorOf(index));
        // An empty text is the odd case: it has no error and lands in the ok list, yet it makes no
        // node. That is why the list check below accepts it and the frame count check does not.
        const bool usable = cases[i].error == 0 && !cases[i].text.empty();
        EXPECT_EQ(FindAddressByNode(usable || cases[i].text.empty() ? &made.ok : &made.failed,
                                    index) != nullptr,
                  true);
        // A negative frame count means that no node exists at this index, so the sign tells
        // whether the entry became a node.
        EXPECT_EQ(GetFramesSent(made.get(), index) >= 0, usable);
    }
    EXPECT_EQ(StatusExchange(made.get(), 0), 1);
    EXPECT_EQ(StatusExchange(made.get(), 1), 1);
    // Node 1 was given as "7118 4", so its request must arrive at the second fake with slot 4.
    // This shows that the first number was taken as the port.
    EXPECT_EQ(onOtherPort.Requests().at(0).slot, 4);
    // One character more than the 127 accepted above. The entry is refused when it is added,
    // before any client exists.
    std::string tooLong(128, 'a');
    NodeAddressList list;
    EXPECT_EQ(AddNodeAddress(&list, tooLong.c_str()), nullptr);
}

TEST(NetworkClient, NodesOfOneHostAndPortShareOneConnection) {
    FakeMainframe fake(LoopbackHost(45));
    FakeMainframe prefixHost(LoopbackHost(3));
    FakeMainframe longerHost(LoopbackHost(39));
    TestClient shared;
    MakeClient(shared,
               {fake.Address(3), fake.Address(4), prefixHost.Address(3), longerHost.Address(3)});
    ASSERT_STATUS(0, shared.result);
    EXPECT_EQ(StatusExchange(shared.get(), 0), 1);
    EXPECT_EQ(GetFramesSent(shared.get(), 1), 2);  // the frames of node 0 count for node 1
    EXPECT_EQ(GetFramesSent(shared.get(), 2), 0);  // a host text is not matched by its prefix
    EXPECT_EQ(GetFramesSent(shared.get(), 3), 0);
    EXPECT_EQ(StatusExchange(shared.get(), 1), 1);
    std::vector<test::Request> requests = fake.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The first exchange sent two frames, numbered 0 and 1, so the operation for node 1 is frame 2
    // of the shared connection. The check word follows the connection's count, not a count per
    // node.
    EXPECT_EQ(requests[1].checkWord, CheckWord(2));
    EXPECT_EQ(requests[1].connection, requests[0].connection);

    // The shared client is still open, so this one must make connections of its own. The fake
    // keeps its request log: entries 0 and 1 are from before, 2 and 3 come from this client.
    TestClient separate;
    MakeClient(separate, {fake.Address(3), fake.Address(4)}, kClientNoSharing);
    ASSERT_STATUS(0, separate.result);
    EXPECT_EQ(StatusExchange(separate.get(), 0), 1);
    EXPECT_EQ(GetFramesSent(separate.get(), 1), 0);
    EXPECT_EQ(StatusExchange(separate.get(), 1), 1);
    requests = fake.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_NE(requests[3].connection, requests[2].connection);
    // With its own connection node 1 starts at frame 0 again, although node 0 has already sent two
    // frames.
    EXPECT_EQ(requests[3].checkWord, CheckWord(0));
}

// Both texts name the same host, port and slot. The second takes over and the first moves to the
// failed list, but indexes are not closed up: index 0 stays without a node and the working node is
// index 1.
TEST(NetworkClient, LaterAddressOfTheSameSlotKeepsTheNode) {
    FakeMainframe fake(LoopbackHost(46));
    TestClient made;
    MakeClient(made, {fake.Address(3), fake.Address(3)});
    ASSERT_STATUS(0, made.result);
    EXPECT_STATUS(StackErrors::DuplicateEntry, made.ErrorOf(0));
    EXPECT_NE(FindAddressByNode(&made.failed, 0), nullptr);
    EXPECT_STATUS(0, made.ErrorOf(1));
    EXPECT_EQ(GetFramesSent(made.get(), 0), -1);
    EXPECT_EQ(StatusExchange(made.get(), 1), 1);
}

TEST(NetworkClient, RefusedHostFailsItsEntriesButNotTheCreation) {
    // Declared before the client, so it is destroyed after it and the socket library outlasts the
    // client's use of it.
    SocketsStartup sockets;
    TestClient made;
    MakeClient(made, {LoopbackHost(47) + " 3", LoopbackHost(47) + " 4"});
    EXPECT_STATUS(0, made.result);
    EXPECT_STATUS(StackErrors::ConnectionRefused, made.ErrorOf(0));
    EXPECT_STATUS(StackErrors::ConnectionRefused, made.ErrorOf(1));
    EXPECT_EQ(FirstAddress(&made.ok), nullptr);
    int32_t node = -1, status = 0;
    // With every entry failed there is no endpoint to read from, so the receive answers
    // NothingToDo rather than a time-out.
    EXPECT_STATUS(StackErrors::NothingToDo, ReceiveFrame(made.get(), &node, "%4", &status));
}

TEST(NetworkClient, CreationRefusesMissingHandleOrLists) {
    NodeAddressList a, b, c;
    NetworkClient* client = nullptr;
    EXPECT_STATUS(StackErrors::InvalidHandle, CreateNetworkClient(nullptr, 0, &a, &b, &c));
    EXPECT_STATUS(StackErrors::InvalidHandle, CreateNetworkClient(&client, 0, nullptr, &b, &c));
    EXPECT_STATUS(StackErrors::InvalidHandle, CreateNetworkClient(&client, 0, &a, nullptr, &c));
    EXPECT_STATUS(StackErrors::InvalidHandle, CreateNetworkClient(&client, 0, &a, &b, nullptr));
    EXPECT_STATUS(StackErrors::InvalidHandle, FreeNetworkClient(nullptr));
}

TEST(NetworkClient, OnlySimulateAndSkipCanChangeAfterCreation) {
    NodeAddressList none, ok, failed;
    NetworkClient* raw = nullptr;
    ASSERT_STATUS(0, CreateNetworkClient(&raw, kClientNoConnect, &none, &ok, &failed));
    // Takes ownership of the client; `raw` stays usable for the calls below while this object
    // lives.
    NetworkClientPtr client(raw);
    struct Case {
        int32_t bits;
        int32_t result;
    };
    // The first two rows may change at any time. 0x01 and 0x02 are fixed at creation, and 0x11
    // shows that one such bit refuses the whole call, even beside an allowed one. 0x40 is no known
    // flag, and 0 asks for nothing; both are invalid calls.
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
        SCOPED_TRACE(zelk::testing::Hex(c.bits));
        EXPECT_STATUS(c.result, CheckClientFlags(raw, c.bits));
        // Each accepted row is set and then cleared again, so the loop leaves just the creation
        // flag behind. The exact values after the loop depend on this.
        EXPECT_STATUS(c.result, SetClientFlags(raw, c.bits));
        EXPECT_STATUS(c.result, ClearClientFlags(raw, c.bits));
    }
    EXPECT_STATUS(0, SetClientFlags(raw, 0x30));
    // 0x30 joins the 0x01 from creation to give 0x31; clearing 0x10 then leaves 0x21.
    EXPECT_EQ(GetClientFlags(raw), 0x31);
    EXPECT_STATUS(0, ClearClientFlags(raw, 0x10));
    EXPECT_EQ(GetClientFlags(raw), 0x21);
    EXPECT_EQ(GetClientFlags(nullptr), 0);
    EXPECT_STATUS(StackErrors::InvalidHandle, SetClientFlags(nullptr, 0x10));
}

TEST(NetworkClient, TimeOutIsCheckedAndKept) {
    NodeAddressList none, ok, failed;
    NetworkClient* raw = nullptr;
    ASSERT_STATUS(0, CreateNetworkClient(&raw, kClientNoConnect, &none, &ok, &failed));
    NetworkClientPtr client(raw);
    // Starts from values no valid time-out has, so a getter that wrote nothing would show up. The
    // default is 25 seconds.
    TimeValue got{-1, -1};
    GetClientTimeout(raw, &got);
    EXPECT_EQ(got.seconds, 25);
    EXPECT_EQ(got.nanoseconds, 0);
    // Zero is a valid time-out. A negative part is refused even when the other part is zero, and a
    // null time counts as an invalid time, not as an invalid handle.
    const TimeValue zero{0, 0}, negativeSeconds{-1, 0}, negativeNanoseconds{0, -1};
    EXPECT_STATUS(0, SetClientTimeout(raw, &zero));
    EXPECT_STATUS(StackErrors::InvalidTime, SetClientTimeout(raw, &negativeSeconds));
    EXPECT_STATUS(StackErrors::InvalidTime, SetClientTimeout(raw, &negativeNanoseconds));
    EXPECT_STATUS(StackErrors::InvalidTime, SetClientTimeout(raw, nullptr));
    EXPECT_STATUS(StackErrors::InvalidHandle, SetClientTimeout(nullptr, &zero));
    const TimeValue custom{2, 500'000'000};
    EXPECT_STATUS(0, SetClientTimeout(raw, &custom));
    GetClientTimeout(raw, &got);
    EXPECT_EQ(got.seconds, 2);
    EXPECT_EQ(got.nanoseconds, 500'000'000);
    GetClientTimeout(nullptr, &got);  // nothing happens
    GetClientTimeout(raw, nullptr);
}

TEST(NetworkClient, RemovingNodesClosesTheEndpointWithItsLastNode) {
    FakeMainframe fake(LoopbackHost(48));
    TestClient made;
    MakeClient(made, {fake.Address(3), fake.Address(4)});
    ASSERT_STATUS(0, made.result);
    EXPECT_STATUS(0, RemoveNetworkNode(made.get(), 0));
    // A removed index stays unknown. It is not given to the next node, which is still reached as 1
    // below. Index 2 was never created and gets the same answer.
    EXPECT_STATUS(StackErrors::UnknownNode, RemoveNetworkNode(made.get(), 0));
    EXPECT_STATUS(StackErrors::UnknownNode, RemoveNetworkNode(made.get(), 2));
    EXPECT_STATUS(StackErrors::InvalidHandle, RemoveNetworkNode(nullptr, 1));
    EXPECT_EQ(StatusExchange(made.get(), 1), 1);  // the shared endpoint lives on
    EXPECT_STATUS(0, RemoveNetworkNode(made.get(), 1));
    // Node 1 was the last user of the endpoint, so removing it must also take the endpoint out of
    // the client's list.
    EXPECT_TRUE(made.get()->endpoints.empty());
    int32_t node = -1, status = 0;
    EXPECT_STATUS(StackErrors::NothingToDo, ReceiveFrame(made.get(), &node, "%4", &status));
}

TEST(NetworkClient, ReconnectOpensANewConnectionAndReportsItsOutcome) {
    SocketsStartup sockets;
    TestClient made;
    {
        // The fake lives in this inner block while the client lives outside it. When the block
        // ends the listener is gone, which sets up the refused reconnect further down.
        FakeMainframe fake(LoopbackHost(49));
        MakeClient(made, {fake.Address(3)});
        ASSERT_STATUS(0, made.result);
        // The first connection must be counted before the reconnect, so that a count of 2 can
        // stand for the new one.
        ASSERT_TRUE(WaitForConnections(fake, 1));
        EXPECT_EQ(StatusExchange(made.get(), 0), 1);
        EXPECT_STATUS(0, ReconnectNetworkNode(made.get(), 0));
        ASSERT_TRUE(WaitForConnections(fake, 2));
        // The new connection counts its frames from the start, as the mainframe's side does.
        EXPECT_EQ(GetFramesSent(made.get(), 0), 0);
        // The two counters start differently: sent is 0 on a fresh connection, received is -1
        // until a first frame arrives. Here -1 does not mean a missing node.
        EXPECT_EQ(GetFramesReceived(made.get(), 0), -1);
        EXPECT_EQ(StatusExchange(made.get(), 0), 1);
        ASSERT_TRUE(fake.WaitForRequests(2));
        // The fake numbers its connections from 0, so 1 proves that the second request used the
        // new connection.
        EXPECT_EQ(fake.Requests()[1].connection, 1);
    }
    int32_t node = -1;
    // The fake has gone, but the client has not used the connection since, so no error is recorded
    // yet.
    EXPECT_STATUS(0, GetNextNodeError(made.get(), &node));
    // Nothing listens any more: the connection fails and the node keeps the outcome.
    EXPECT_STATUS(0, ReconnectNetworkNode(made.get(), 0));
    // The reconnect call itself returned 0 for a known node. The failed connect shows up here,
    // together with the index of the node it belongs to.
    EXPECT_STATUS(StackErrors::ConnectionRefused, GetNextNodeError(made.get(), &node));
    EXPECT_EQ(node, 0);
    EXPECT_STATUS(StackErrors::UnknownNode, ReconnectNetworkNode(made.get(), 3));
    EXPECT_STATUS(StackErrors::InvalidHandle, ReconnectNetworkNode(nullptr, 0));
}

TEST(NetworkClient, NextNodeErrorTakesTurnsBetweenFailingNodes) {
    FakeMainframe first(LoopbackHost(50));
    FakeMainframe second(LoopbackHost(51));
    TestClient made;
    MakeClient(made, {first.Address(3), second.Address(3)});
    ASSERT_STATUS(0, made.result);
    // The errors are written straight into the endpoints, so the order can be tested without
    // provoking real failures. The nodes are on different hosts and so have separate endpoints.
    FindNode(made.get(), 0)->endpoint->lastError = StackErrors::PartialSend;
    FindNode(made.get(), 1)->endpoint->lastError = StackErrors::ConnectionLost;
    // The newer node is reported first, then the turn passes on and wraps around. The third row
    // also shows that reporting an error does not clear it.
    const int32_t expected[][2] = {{1, StackErrors::ConnectionLost},
                                   {0, StackErrors::PartialSend},
                                   {1, StackErrors::ConnectionLost}};
    for (const auto& turn : expected) {
        int32_t node = -1;
        EXPECT_STATUS(turn[1], GetNextNodeError(made.get(), &node));
        EXPECT_EQ(node, turn[0]);
    }
    EXPECT_STATUS(StackErrors::InvalidHandle, GetNextNodeError(nullptr, nullptr));
}

TEST(NetworkClient, ReadableEndpointsAreServedInTurn) {
    FakeMainframe first(LoopbackHost(52));
    FakeMainframe second(LoopbackHost(53));
    TestClient made;
    MakeClient(made, {first.Address(3), second.Address(3)});
    ASSERT_STATUS(0, made.result);
    ASSERT_EQ(SendOperation(made.get(), 0, kCode, ""), 0);
    ASSERT_EQ(SendOperation(made.get(), 1, kCode, ""), 0);
    // Both requests must really have left the client, or the waits below would look for replies
    // that nobody asked for.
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
        // Each call gets a fresh budget of one second. No empty slice may be spent, since both
        // sockets stay readable as long as nothing reads the replies.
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
        // Counts equal neighbours: for b, a, a the run goes 1, 1, 2. The 24 calls leave room for
        // two full runs of ten after the first two, so the limit can be seen to end a run.
        run = served[i] == served[i - 1] ? run + 1 : 1;
        longest = std::max(longest, run);
    }
    EXPECT_EQ(longest, 10);
    // The first endpoint was already served once at the start. More than two turns show that it is
    // not left waiting while the other stays busy.
    EXPECT_GT(std::count(served.begin(), served.end(), a), 2);
}

// ---- time budget ----

TEST(TimeBudget, SpendsQuarterSecondsThenMilliseconds) {
    // 25 seconds in slices of 250 ms make exactly 100. The limit of 1000 in the loop ends the test
    // if spending a slice ever stopped reducing the budget.
    TimeBudget budget{25, 0, 0};
    int slices = 0;
    while (!budget.Spent() && slices < 1000) {
        EXPECT_EQ(budget.SliceMilliseconds(), 250);
        budget.SpendSlice();
        ++slices;
    }
    EXPECT_EQ(slices, 100);

    // 300 ms still hold one slice of 250 ms. The remaining 50 ms are less than that, so they go in
    // fifty slices of 1 ms, and the count of empty slices ends at 1 + 50 = 51.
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
    FakeMainframe fake(LoopbackHost(54));
    TestClient made;
    MakeClient(made, {fake.Address(3)});
    ASSERT_STATUS(0, made.result);
    NetworkEndpoint& endpoint = *FindNode(made.get(), 0)->endpoint;
    uint8_t buffer[4];

    // The same 300 ms as above, now spent by a real read. A silent peer is not an error: the read
    // returns 0 bytes, and the spent budget tells the caller that time ran out.
    TimeBudget budget{0, 300'000'000, 0};
    EXPECT_EQ(ReceiveBytes(endpoint, buffer, 4, budget), 0);
    EXPECT_EQ(budget.emptySlices, 51);  // one slice of 250 ms and fifty of 1 ms
    EXPECT_TRUE(budget.Spent());

    TimeBudget none{0, 0, 0};
    EXPECT_EQ(ReceiveBytes(endpoint, buffer, 4, none), 0);  // one attempt, no wait
    EXPECT_EQ(none.emptySlices, 0);
    // Asking for no bytes gives 0 as well, even with a budget that is already spent.
    EXPECT_EQ(ReceiveBytes(endpoint, buffer, 0, none), 0);

    // Without this wait the fake might have no accepted connection to close yet, and the read
    // would then go on waiting on an open one.
    ASSERT_TRUE(WaitForConnections(fake, 1));
    fake.CloseConnections();
    TimeBudget longBudget{5, 0, 0};
    EXPECT_STATUS(StackErrors::ConnectionLost, ReceiveBytes(endpoint, buffer, 4, longBudget));
    // Five seconds hold 20 slices of 250 ms. Fewer than 20 means the closed connection ended the
    // read before the budget was used up.
    EXPECT_LT(longBudget.emptySlices, 20);
}

// ---- address lists ----

TEST(AddressList, KeepsOrderAndMovesEntriesBetweenLists) {
    NodeAddressList list, other;
    NodeAddress* a = AddNodeAddress(&list, "alpha 1");
    NodeAddress* b = AddNodeAddress(&list, "beta 2");
    NodeAddress* c = AddNodeAddress(&list, "gamma 3");
    ASSERT_TRUE(a && b && c);
    // A new entry belongs to no node, which -1 marks, and carries no error.
    EXPECT_EQ(a->nodeIndex, -1);
    EXPECT_EQ(a->error, 0);
    EXPECT_EQ(FirstAddress(&list), a);
    EXPECT_EQ(LastAddress(&list), c);
    EXPECT_EQ(NextAddress(a), b);
    EXPECT_EQ(PreviousAddress(b), a);
    EXPECT_EQ(PreviousAddress(a), nullptr);
    EXPECT_EQ(NextAddress(c), nullptr);
    // The search matches any part of the text: "eta" is found inside "beta 2". A caller that needs
    // a whole host name cannot rely on this search alone.
    EXPECT_EQ(FindAddressByHost(&list, "eta"), b);
    EXPECT_EQ(FindAddressByHost(&list, "delta"), nullptr);
    b->nodeIndex = 4;
    // The tag search compares this field.
    c->spare = 77;
    EXPECT_EQ(FindAddressByNode(&list, 4), b);
    // Entries a and c still hold -1, yet the search does not return them: -1 marks a missing node
    // and is no key.
    EXPECT_EQ(FindAddressByNode(&list, -1), nullptr);
    EXPECT_EQ(FindAddressByTag(&list, 77), c);
    EXPECT_EQ(FindAddressByTag(&list, 0), nullptr);

    // The move relinks the entry itself rather than copying it, so the pointer b stays valid and
    // is found in the other list. Its old neighbours a and c are joined.
    EXPECT_STATUS(0, MoveNodeAddress(b, &other));
    EXPECT_EQ(NextAddress(a), c);
    EXPECT_EQ(FirstAddress(&other), b);
    EXPECT_STATUS(0, RemoveNodeAddress(a));
    EXPECT_EQ(FirstAddress(&list), c);
    // The result is the number of entries dropped. One is left, since b was moved away and a was
    // removed.
    EXPECT_EQ(ClearAddressList(&list), 1);
    EXPECT_EQ(FirstAddress(&list), nullptr);
    EXPECT_EQ(FirstAddress(nullptr), nullptr);
    // Initialising a list that still holds an entry leaves it empty too.
    EXPECT_STATUS(0, InitAddressList(&other));
    EXPECT_EQ(FirstAddress(&other), nullptr);
    EXPECT_STATUS(StackErrors::InvalidHandle, InitAddressList(nullptr));
    EXPECT_STATUS(StackErrors::InvalidHandle, ClearAddressList(nullptr));
    EXPECT_STATUS(StackErrors::InvalidHandle, RemoveNodeAddress(nullptr));
    EXPECT_STATUS(StackErrors::InvalidHandle, MoveNodeAddress(nullptr, &list));
}

// ---- platform boundary ----

// The platform's error numbers by their common name: WSAE... on Windows, E... elsewhere.
#ifdef _WIN32
#define PLATFORM_ERROR(name) WSA##name
#else
// The argument expands to the number from the system's header. In the Windows form the pasting
// uses the bare name, so an errno macro of the same name is not expanded first.
#define PLATFORM_ERROR(name) name
#endif

// One error number of each class the stack tells apart, then the codes that map to no class.
TEST(SocketErrors, EachClassMapsToItsStackCode) {
    // Each row is a platform number and the stack code expected for it. Several numbers may share
    // one code, so callers see the class and not the platform. Zero must stay zero, or success
    // would turn into an unknown network error.
    const int32_t classes[][2] = {
        {PLATFORM_ERROR(EMFILE), StackErrors::OutOfResources},
        {PLATFORM_ERROR(EACCES), StackErrors::PermissionDenied},
        {PLATFORM_ERROR(EFAULT), StackErrors::InvalidBuffer},
        {PLATFORM_ERROR(EINVAL), StackErrors::InvalidCall},
        {PLATFORM_ERROR(EWOULDBLOCK), StackErrors::WouldBlock},
        {PLATFORM_ERROR(EALREADY), StackErrors::AlreadyInProgress},
        {PLATFORM_ERROR(ENOTSOCK), StackErrors::InvalidSocket},
        {PLATFORM_ERROR(EAFNOSUPPORT), StackErrors::TcpUnsupported},
        {PLATFORM_ERROR(EADDRINUSE), StackErrors::AddressInUse},
        {PLATFORM_ERROR(EADDRNOTAVAIL), StackErrors::AddressUnavailable},
        {PLATFORM_ERROR(ENETDOWN), StackErrors::NetworkDown},
        {PLATFORM_ERROR(ENETUNREACH), StackErrors::NetworkUnreachable},
        {PLATFORM_ERROR(ECONNRESET), StackErrors::ConnectionLost},
        {PLATFORM_ERROR(EISCONN), StackErrors::AlreadyConnected},
        {PLATFORM_ERROR(ETIMEDOUT), StackErrors::ConnectionTimedOut},
        {PLATFORM_ERROR(ECONNREFUSED), StackErrors::ConnectionRefused},
        {PLATFORM_ERROR(EHOSTUNREACH), StackErrors::DeviceUnreachable},
        // The other members of the classes.
        {PLATFORM_ERROR(ENOBUFS), StackErrors::OutOfResources},
        {PLATFORM_ERROR(ENOTCONN), StackErrors::InvalidSocket},
        {PLATFORM_ERROR(ESHUTDOWN), StackErrors::InvalidSocket},
        {PLATFORM_ERROR(EPROTONOSUPPORT), StackErrors::TcpUnsupported},
        {PLATFORM_ERROR(ENETRESET), StackErrors::ConnectionLost},
        {PLATFORM_ERROR(ECONNABORTED), StackErrors::ConnectionLost},
#ifdef _WIN32
        {WSA_NOT_ENOUGH_MEMORY, StackErrors::OutOfResources},
        {WSANOTINITIALISED, StackErrors::NotInitialized},
#endif
        // No error stays none; an error of no class is an unknown network error.
        {0, 0},
        {PLATFORM_ERROR(ELOOP), StackErrors::UnknownNetworkError},
        {-12345, StackErrors::UnknownNetworkError},
    };
    for (const auto& row : classes) {
        // The platform number names the failing row, since one check serves the whole table.
        SCOPED_TRACE(row[0]);
        EXPECT_STATUS(row[1], MapSocketError(row[0]));
    }
}

// Checks the whole path with a real connect: the platform's error, its mapping and the error kept
// in the address entry.
TEST(SocketErrors, ARealRefusedConnectionIsReportedAsRefused) {
    // Nothing listens on this address of the program's range.
    SocketsStartup sockets;
    TestClient made;
    MakeClient(made, {LoopbackHost(42) + " 3"});
    ASSERT_STATUS(0, made.result);
    EXPECT_STATUS(StackErrors::ConnectionRefused, made.ErrorOf(0));
}

#ifdef _WIN32
// Creating a socket fails on Windows while no start-up is held, so this probe tells whether the
// process still has the library. The probe socket is closed at once, as it was needed for its
// result alone.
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
    // Holds one start-up through the whole test. A wrong release by one of the objects below would
    // take this one away, which the probes would notice. Outside Windows just the successful start
    // is checked.
    SocketsStartup held;
    ASSERT_STATUS(0, held.Result());
#ifdef _WIN32
    {
        SocketsStartup refused(StartupSocketsVersion(0, 0));       // the library refuses
        SocketsStartup otherVersion(StartupSocketsVersion(3, 0));  // answered with 2.2
        // The two fail in different ways. Version 0.0 never starts, so there is nothing to end.
        // For 3.0 Windows reports success with a lower version, so that start-up counts and has to
        // be ended before the failure is reported.
        EXPECT_STATUS(StackErrors::NoSocketsSupport, refused.Result());
        EXPECT_STATUS(StackErrors::NoSocketsSupport, otherVersion.Result());
    }
    EXPECT_TRUE(SocketsUsable());  // the failed start-ups released nothing of ours
    {
        // A second successful start-up adds one to the library's count and its destructor takes
        // one away, so the probe after the block still finds the first one held.
        SocketsStartup second;
        EXPECT_STATUS(0, second.Result());
    }
    EXPECT_TRUE(SocketsUsable());
#endif
}

#ifdef _WIN32
TEST(SocketsStartup, CleanupEndsExactlyTheStartupsThatSucceeded) {
    {
        SocketsStartup held;
        // Destroyed before `held`. Its own start-up must already be balanced, so that the release
        // by `held` brings the count to zero.
        SocketsStartup failed(StartupSocketsVersion(3, 0));
        ASSERT_STATUS(0, held.Result());
        EXPECT_TRUE(SocketsUsable());
    }
    // Nothing in this test program holds the library any more; a failed start-up that leaked
    // its own start-up would keep sockets usable here.
    EXPECT_FALSE(SocketsUsable());
    // The Windows cleanup call reports an error when nothing is started; this wrapper returns 0
    // instead, so an extra call does no harm.
    EXPECT_STATUS(0, CleanupSockets());  // no start-up held: nothing to end
    // The library can be started again after it was fully released.
    SocketsStartup again;
    EXPECT_TRUE(SocketsUsable());
}
#endif

}  // namespace
}  // namespace zelk::stack::testing
