// Slot manager against fake mainframes on the program's loopback addresses.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fake_mainframe.h"
#include "library/CommonRequests.h"
#include "library/LibrarySession.h"
#include "library/StatusCodes.h"
#include "library_test_helpers.h"
#include "loopback.h"
#include "session_test_helpers.h"

namespace zelk::test {

namespace {

// The module type used by most cases. The dump test at the end prints it as 8, so a change of this
// constant also changes the text expected there.
constexpr std::int32_t kType = ModuleType::kMultifunction;
// The status the fakes give for a slot that holds no module. ReadInventory turns it into "NOT
// POPULATED" and ReadSlotFlags skips the slot, while DiscoverModules stops and returns it.
constexpr std::int32_t kEmptySlot = StatusCode(0xBAADF00Du);
// What discovery returns for a host where nothing listens. Connect reports the same situation as
// 0xFFFF400B, so the two codes are not interchangeable in the expectations below.
constexpr std::int32_t kRefused = StatusCode(0xBAAD000Fu);

// (slot byte, request code) of every request the fake received, in order.
std::vector<std::pair<int, std::uint32_t>> Received(const FakeMainframe& fake) {
    std::vector<std::pair<int, std::uint32_t>> seen;
    for (const Request& request : fake.Requests()) {
        seen.emplace_back(request.slot, request.code);
    }
    return seen;
}

// Answers GetModuleType with the slot's type from the map, -2 for every other slot.
void ScriptModuleTypes(FakeMainframe& fake, std::map<int, std::int32_t> types) {
    // The lambda holds its own copy of the map, because it runs long after this function's
    // parameter is gone. It is registered for any slot; tests that later register a reply for one
    // slot count on that reply being used for the slot instead.
    fake.OnRequest(kAnySlot, RequestCode::GetModuleType, [types](const Request& request) {
        const auto found = types.find(request.slot);
        std::int32_t type = found == types.end() ? ModuleType::kNoFurtherSlots : found->second;
        return Reply::Values(0, "%4", &type);
    });
}

// Copies the entries out in index order, so a comparison with an expected vector checks count,
// order and content together. It gives an empty vector when there are no slots, which is how
// failed connects are checked.
std::vector<SlotInfo> SlotList(const SlotManager& manager) {
    std::vector<SlotInfo> slots;
    for (std::int32_t i = 0; i < manager.GetSlotCount(); ++i) {
        slots.push_back(manager.GetSlot(i));
    }
    return slots;
}

// Gives each test a fresh session and its slot manager. The manager is a reference into the
// session, and members are initialised in declaration order, so the session has to stay declared
// first.
class SlotManagerTest : public ::testing::Test {
protected:
    // Set before a test calls Connect, which takes the time-out from the options. It keeps waits
    // on a connected peer short; discovery does not use it but has its own limit of 5 s.
    SlotManagerTest() { session.GetOptions().timeoutMs = 500; }

    LibrarySession session;
    SlotManager& manager = session.GetSlotManager();
};

// ---------------------------------------------------------------------------------------------
// Connect, open, disconnect

TEST_F(SlotManagerTest, OneSlotAddressesModuleAndMainframe) {
    // Each test in this file takes loopback indexes that no other test here uses, so a new test
    // needs a free one. Indexes 4, 9, 12 and 17 must stay without a fake, as their tests need a
    // refused connection.
    FakeMainframe fake(LoopbackHost(0));
    // The second argument is the mode: 1 takes the given module types as they are, without asking
    // the modules. The third is the number of clients to make.
    ASSERT_STATUS(0, manager.Connect({SlotInfo(fake.Host(), kType, 3)}, 1, 1));
    // Connect adds an entry for the mainframe, with slot 0, right after the first module of its
    // host. One given slot therefore makes a list of two, and list indexes differ from positions
    // in the given vector.
    EXPECT_EQ(SlotList(manager),
              (std::vector<SlotInfo>{SlotInfo(fake.Host(), kType, 3), SlotInfo(fake.Host())}));
    EXPECT_EQ(manager.GetClientCount(), 1);

    EXPECT_STATUS(0, manager.OpenSlots(manager.GetSlotsOfType(kType)));
    // Node 1 is the mainframe: slot byte 0.
    stack::NetworkClient* client = manager.GetClient(0);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(stack::SendOperation(client, 1, RequestCode::ResetModule, ""), 0);
    std::int32_t node = 1;
    std::int32_t status = -1;
    // The reply is looked up by the complement of the request code. The result 1 is the number of
    // values read, here the single status asked for by "%4".
    EXPECT_EQ(
        stack::ReceiveOperationResponse(client, &node, ~RequestCode::ResetModule, "%4", &status),
        1);

    EXPECT_EQ(manager.Disconnect(), 0);
    EXPECT_EQ(manager.GetSlotCount(), 0);
    EXPECT_EQ(manager.GetClient(0), nullptr);
    // The requests are compared after Disconnect so that the closing ones are included. Both
    // entries get a CloseSlot, even the mainframe, which was never opened because
    // GetSlotsOfType(kType) gives only the module's index.
    const std::vector<std::pair<int, std::uint32_t>> expected = {
        {3, RequestCode::OpenSlot},
        {0, RequestCode::ResetModule},
        {3, RequestCode::CloseSlot},
        {0, RequestCode::CloseSlot},
    };
    EXPECT_EQ(Received(fake), expected);
    // Module and mainframe are two nodes of one client, yet they share a single connection to the
    // host.
    EXPECT_EQ(fake.Connections(), 1);
}

TEST_F(SlotManagerTest, TwoHostsEachGetTheirMainframeEntry) {
    FakeMainframe first(LoopbackHost(1));
    FakeMainframe second(LoopbackHost(2));
    ASSERT_STATUS(
        0, manager.Connect({SlotInfo(first.Host(), kType, 3), SlotInfo(second.Host(), kType, 105)},
                           1, 1));
    EXPECT_EQ(
        SlotList(manager),
        (std::vector<SlotInfo>{SlotInfo(first.Host(), kType, 3), SlotInfo(first.Host()),
                               SlotInfo(second.Host(), kType, 105), SlotInfo(second.Host())}));
    // OpenSlots takes list indexes, not slot numbers. The list is slot 3, first mainframe, slot
    // 105, second mainframe, so 0 and 2 are the two modules.
    EXPECT_STATUS(0, manager.OpenSlots({0, 2}));
    manager.Disconnect();

    const std::vector<std::pair<int, std::uint32_t>> firstExpected = {
        {3, RequestCode::OpenSlot}, {3, RequestCode::CloseSlot}, {0, RequestCode::CloseSlot}};
    // Slot 105 is physical slot 5 of the second mainframe.
    const std::vector<std::pair<int, std::uint32_t>> secondExpected = {
        {5, RequestCode::OpenSlot}, {5, RequestCode::CloseSlot}, {0, RequestCode::CloseSlot}};
    EXPECT_EQ(Received(first), firstExpected);
    EXPECT_EQ(Received(second), secondExpected);
}

TEST_F(SlotManagerTest, OpenSlotsReportsAFailedOpen) {
    FakeMainframe fake(LoopbackHost(3));
    const std::int32_t busy = StatusCode(0x8000800Bu);
    // As a signed 32-bit value this status is negative and so counts as a failure, whereas the 7
    // given by slot 5 is positive and counts as a warning.
    fake.OnRequest(4, RequestCode::OpenSlot, Reply::Status(busy));
    fake.OnRequest(5, RequestCode::OpenSlot, Reply::Status(7));
    ASSERT_EQ(
        manager.Connect({SlotInfo(fake.Host(), kType, 4), SlotInfo(fake.Host(), kType, 5)}, 1, 1),
        0);
    // Index 0 is slot 4 and index 2 is slot 5, since the mainframe entry sits between them at
    // index 1. The failure of slot 4 has to come back even though slot 5 answers with another
    // non-zero status.
    EXPECT_STATUS(busy, manager.OpenSlots({0, 2}));
    // A warning status is not returned.
    EXPECT_STATUS(0, manager.OpenSlots({2}));
    // A reply without its status is a count mismatch.
    fake.OnRequest(5, RequestCode::OpenSlot, Reply::WithoutArguments());
    EXPECT_STATUS(StatusCode(0xBAAD002Cu), manager.OpenSlots({2}));
}

// One call of Connect and its outcome: the entries and client count passed in, then the status and
// slot list expected afterwards. A failing case leaves the list empty. The label also becomes the
// test's name.
struct ConnectCase {
    const char* label;
    std::vector<SlotInfo> given;
    std::int32_t clients;
    std::int32_t expected;
    std::vector<SlotInfo> slots;
};

// Without this, GoogleTest would print a failing case as raw bytes. It has to stay in the same
// namespace as ConnectCase to be found.
void PrintTo(const ConnectCase& c, std::ostream* out) {
    *out << c.label;
}

class ConnectTable : public ::testing::TestWithParam<ConnectCase> {};

// Simulated sessions make clients without connections, so these cases need no peer.
TEST_P(ConnectTable, BuildsTheSlotListOrFailsEmpty) {
    const ConnectCase& c = GetParam();
    LibrarySession session;
    session.GetOptions().simulate = true;
    SlotManager& manager = session.GetSlotManager();
    EXPECT_STATUS(c.expected, manager.Connect(c.given, 1, c.clients));
    EXPECT_EQ(SlotList(manager), c.slots);
    // A failed Connect must leave no clients behind, whatever number was asked for, just as it
    // leaves no slots.
    EXPECT_EQ(manager.GetClientCount(), c.expected == 0 ? c.clients : 0);
}

// The limits are tested from both sides: 5 clients pass while 0 and 6 fail, and an address of 120
// characters passes while 121 fails. In "several clients", h 3 brings in mainframe h and g 104
// brings in mainframe g, but h 5 adds none because h already has its entry, giving five entries.
// Labels must still differ after LabelName has replaced spaces and punctuation with "_", as
// GoogleTest needs unique names.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectTable,
    ::testing::Values(
        ConnectCase{"given mainframe entry is not copied",
                    {SlotInfo("h"), SlotInfo("h", kType, 3)},
                    1,
                    0,
                    {SlotInfo("h"), SlotInfo("h", kType, 3)}},
        ConnectCase{"several clients",
                    {SlotInfo("h", kType, 3), SlotInfo("g", kType, 104), SlotInfo("h", 1, 5)},
                    5,
                    0,
                    {SlotInfo("h", kType, 3), SlotInfo("h"), SlotInfo("g", kType, 104),
                     SlotInfo("g"), SlotInfo("h", 1, 5)}},
        ConnectCase{"slot 0 with a module type",
                    {SlotInfo("h", kType, 3), SlotInfo("h", kType, 0)},
                    1,
                    StatusCode(0xFFFF4007u),
                    {}},
        ConnectCase{"no client", {SlotInfo("h", kType, 3)}, 0, StatusCode(0xFFFF400Eu), {}},
        // The client count is checked after the slot list, whatever came of the list.
        ConnectCase{"no slots and no client", {}, 0, StatusCode(0xFFFF400Eu), {}},
        ConnectCase{"slot 0 with a module type and no client",
                    {SlotInfo("h", kType, 0)},
                    0,
                    StatusCode(0xFFFF400Eu),
                    {}},
        // The addresses of the entries taken before a slot-0 entry are still checked.
        ConnectCase{"slot 0 with a module type after an address too long",
                    {SlotInfo(std::string(121, 'a'), kType, 3), SlotInfo("h", kType, 0)},
                    1,
                    StatusCode(0xFFFF402Au),
                    {}},
        ConnectCase{"six clients", {SlotInfo("h", kType, 3)}, 6, StatusCode(0xFFFF400Eu), {}},
        ConnectCase{"address of the largest length",
                    {SlotInfo(std::string(120, 'a'), kType, 3)},
                    1,
                    0,
                    {SlotInfo(std::string(120, 'a'), kType, 3), SlotInfo(std::string(120, 'a'))}},
        ConnectCase{"address too long",
                    {SlotInfo(std::string(121, 'a'), kType, 3)},
                    1,
                    StatusCode(0xFFFF402Au),
                    {}}),
    test::LabelName());

TEST_F(SlotManagerTest, NoSlotsIsRecordedAsAnIoError) {
    EXPECT_STATUS(StatusCode(0xFFFF401Eu), manager.Connect({}, 1, 1));
    const ErrorQueue& queue = session.GetErrorQueue();
    // The error is not only returned but also queued, once, and the queued text starts with the
    // same code in hexadecimal.
    EXPECT_EQ(queue.GetEntryCount(), 1u);
    EXPECT_EQ(queue.GetCurrent().message,
              "Driver error code 0xffff401e : IO error: No slots specified.");
    EXPECT_EQ(manager.GetClientCount(), 0);
}

TEST_F(SlotManagerTest, RefusedConnectionIsRecordedPerNode) {
    // Nothing listens on the program's fifth address.
    EXPECT_STATUS(StatusCode(0xFFFF400Bu),
                  manager.Connect({SlotInfo(LoopbackHost(4), kType, 3)}, 1, 1));
    EXPECT_EQ(manager.GetSlotCount(), 0);
    EXPECT_EQ(manager.GetClientCount(), 0);

    ErrorQueue& queue = session.GetErrorQueue();
    // One refused host gives two entries, one for the module's node and one for its mainframe's.
    // The loop below reads both, so the test stops here if the count is wrong.
    ASSERT_EQ(queue.GetEntryCount(), 2u);
    const char* const message =
        "Driver error code 0xffff400b : Unable to connect to the specified instrument.  Error "
        "'Remote connection was refused.'";
    // The node only labels the trace. Both entries carry the same text, since the message does not
    // name the node; the next test finds the index in the second error argument.
    for (const char* node : {"0", "1"}) {
        SCOPED_TRACE(node);
        EXPECT_EQ(queue.GetCurrent().arguments[0], "Remote connection was refused.");
        std::int32_t code = 0;
        std::string text;
        ASSERT_EQ(queue.ErrorQuery(&code, &text), 0);
        EXPECT_STATUS(StatusCode(0xFFFF400Bu), code);
        EXPECT_EQ(text, message);
    }
}

TEST_F(SlotManagerTest, RefusedAddressIsRecordedWithItsNodeIndex) {
    FakeMainframe fake(LoopbackHost(16));
    // Nothing listens on the second host: its module and mainframe are nodes 2 and 3.
    EXPECT_STATUS(StatusCode(0xFFFF400Bu), manager.Connect({SlotInfo(fake.Host(), kType, 3),
                                                            SlotInfo(LoopbackHost(17), kType, 104)},
                                                           1, 1));
    const ErrorQueue& queue = session.GetErrorQueue();
    // The first host accepts, so its nodes 0 and 1 add nothing to the queue and only the two nodes
    // of the refusing host are recorded.
    EXPECT_EQ(queue.GetEntryCount(), 2u);
    const ErrorArguments& arguments = queue.GetCurrent().arguments;
    EXPECT_EQ(arguments[0], "Remote connection was refused.");
    // Either node may be the current entry, so the test does not depend on the order in which the
    // two failures are recorded.
    EXPECT_TRUE(arguments[1] == "2" || arguments[1] == "3") << arguments[1];
    // One unreachable host fails the whole Connect: the client is dropped although the first host
    // was reachable.
    EXPECT_EQ(manager.GetClientCount(), 0);
}

TEST_F(SlotManagerTest, ReadsOrChecksModuleTypes) {
    FakeMainframe fake(LoopbackHost(5));
    ScriptModuleTypes(fake, {{0, 0}, {3, kType}});
    // Mode 0 fills in the type from the module: the entry is given as kUnset and ends up as kType,
    // the answer scripted for slot 3.
    ASSERT_STATUS(0, manager.Connect({SlotInfo(fake.Host(), ModuleType::kUnset, 3)}, 0, 1));
    EXPECT_EQ(SlotList(manager),
              (std::vector<SlotInfo>{SlotInfo(fake.Host(), kType, 3), SlotInfo(fake.Host())}));
    manager.Disconnect();

    // Mode 2 compares instead of filling in. The entry claims type 1 but slot 3 answers kType, so
    // Connect fails and leaves no slots.
    EXPECT_STATUS(StatusCode(0xFFFF4008u), manager.Connect({SlotInfo(fake.Host(), 1, 3)}, 2, 1));
    EXPECT_EQ(manager.GetSlotCount(), 0);

    const std::int32_t failure = StatusCode(0x80098004u);
    fake.OnRequest(3, RequestCode::GetModuleType, Reply::Status(failure));
    // Mode 0 asks the module even when the entry already has a type. The given kType does not
    // prevent the request, and the module's failure status comes back unchanged.
    EXPECT_STATUS(failure, manager.Connect({SlotInfo(fake.Host(), kType, 3)}, 0, 1));
    EXPECT_EQ(manager.GetClientCount(), 0);

    // A reply without its values is a count mismatch.
    fake.OnRequest(3, RequestCode::GetModuleType, Reply::WithoutArguments());
    EXPECT_STATUS(StatusCode(0xBAAD002Cu),
                  manager.Connect({SlotInfo(fake.Host(), kType, 3)}, 0, 1));
    EXPECT_EQ(manager.GetSlotCount(), 0);
}

TEST_F(SlotManagerTest, OnlyModesZeroAndTwoAskForModuleTypes) {
    FakeMainframe fake(LoopbackHost(15));
    ScriptModuleTypes(fake, {{0, 0}, {3, kType}});
    // The given type 2 differs from the scripted kType, so an entry that still shows 2 proves the
    // module's answer was not taken over. Modes 3 and -1 are accepted and behave like 1 here.
    for (const std::int32_t mode : {1, 3, -1}) {
        SCOPED_TRACE(mode);
        ASSERT_STATUS(0, manager.Connect({SlotInfo(fake.Host(), 2, 3)}, mode, 1));
        EXPECT_EQ(SlotList(manager),
                  (std::vector<SlotInfo>{SlotInfo(fake.Host(), 2, 3), SlotInfo(fake.Host())}));
        manager.Disconnect();
    }
    for (const auto& [slot, code] : Received(fake)) {
        EXPECT_NE(code, RequestCode::GetModuleType) << "slot " << slot;
    }
}

TEST_F(SlotManagerTest, SimulatedConnectOpensNoSocket) {
    // The fake does listen on this address, so the zero counts at the end show that simulation
    // made no connection, rather than that none was possible.
    FakeMainframe fake(LoopbackHost(6));
    session.GetOptions().simulate = true;
    ASSERT_EQ(manager.Connect({SlotInfo(fake.Host(), kType, 3)}, 1, 1), 0);
    EXPECT_EQ(stack::GetClientFlags(manager.GetClient(0)), 0x31);
    EXPECT_TRUE(manager.GetSimulate());
    EXPECT_EQ(manager.OpenSlots({0}), 0);
    EXPECT_EQ(manager.Disconnect(), 0);
    EXPECT_EQ(fake.Connections(), 0);
    EXPECT_EQ(fake.RequestCount(), 0u);
}

TEST_F(SlotManagerTest, TimeoutFromTheSessionOption) {
    std::int32_t seconds = -1;
    std::int32_t nanoseconds = -1;
    // Before any Connect the call succeeds and reports zero. The variables start at -1 to show
    // that both are really written.
    EXPECT_EQ(manager.GetTimeout(&seconds, &nanoseconds), 0);
    EXPECT_EQ(std::make_pair(seconds, nanoseconds), std::make_pair(0, 0));
    EXPECT_STATUS(StatusCode(0xFFFF400Eu), manager.GetTimeout(nullptr, &nanoseconds));

    session.GetOptions().simulate = true;
    // Milliseconds are split into seconds and nanoseconds: 2500 gives 2 s and 500 * 1000000 =
    // 500000000 ns, and 250 gives 0 s and 250000000 ns. Zero and negative values select 25 s. The
    // option is set before every Connect because that is where it takes effect.
    for (const auto& [timeoutMs, expected] :
         {std::pair{2500, std::pair{2, 500000000}}, std::pair{0, std::pair{25, 0}},
          std::pair{-4, std::pair{25, 0}}, std::pair{250, std::pair{0, 250000000}}}) {
        SCOPED_TRACE(timeoutMs);
        session.GetOptions().timeoutMs = timeoutMs;
        ASSERT_EQ(manager.Connect({SlotInfo("h", kType, 3)}, 1, 2), 0);
        ASSERT_EQ(manager.GetTimeout(&seconds, &nanoseconds), 0);
        EXPECT_EQ(std::make_pair(seconds, nanoseconds), expected);
    }
    EXPECT_EQ(manager.SetTimeout(15, 5), 0);
    stack::TimeValue second;
    // Reading the second client shows that SetTimeout reaches more than the first one, which is
    // why the loop above connects with two clients.
    stack::GetClientTimeout(manager.GetClient(1), &second);
    EXPECT_EQ(std::make_pair(second.seconds, second.nanoseconds), std::make_pair(15, 5));
    EXPECT_STATUS(StatusCode(0xBAAD002Au), manager.SetTimeout(-1, 0));
}

// ---------------------------------------------------------------------------------------------
// Discovery, inventory and slot flags

TEST_F(SlotManagerTest, DiscoveryStopsAtTheFirstEmptySlot) {
    FakeMainframe fake(LoopbackHost(7));
    // Slot 5 is not in the map and so answers -2. That ends the search after six requests with
    // five entries, the mainframe at slot 0 among them.
    ScriptModuleTypes(fake, {{0, 0}, {1, kType}, {2, 1}, {3, kType}, {4, 2}});
    std::vector<SlotInfo> found;
    ASSERT_STATUS(0, manager.DiscoverModules(fake.Host(), found));
    EXPECT_EQ(found,
              (std::vector<SlotInfo>{SlotInfo(fake.Host(), 0, 0), SlotInfo(fake.Host(), kType, 1),
                                     SlotInfo(fake.Host(), 1, 2), SlotInfo(fake.Host(), kType, 3),
                                     SlotInfo(fake.Host(), 2, 4)}));
    // Slots 0 to 5 were asked, one at a time.
    EXPECT_EQ(fake.RequestCount(), 6u);

    std::vector<SlotInfo> modules;
    ASSERT_EQ(manager.FindModules(fake.Host(), kType, modules), 0);
    EXPECT_EQ(modules, (std::vector<SlotInfo>{SlotInfo(fake.Host(), kType, 1),
                                              SlotInfo(fake.Host(), kType, 3)}));
    std::vector<SlotInfo> populated;
    ASSERT_EQ(manager.FindModules(fake.Host(), ModuleType::kAnyPopulated, populated), 0);
    // Slots 1 to 4 count as populated whatever their type; the mainframe at slot 0 is left out.
    EXPECT_EQ(populated.size(), 4u);
    // The session's own slots and clients are untouched.
    EXPECT_EQ(manager.GetSlotCount(), 0);
    EXPECT_EQ(manager.GetClientCount(), 0);
}

TEST_F(SlotManagerTest, DiscoveryEndsAtAStatusOrASilentSlot) {
    FakeMainframe fake(LoopbackHost(8));
    // Slot 3 is populated but lies behind slot 2, which fails in each part of this test. It must
    // never be found, so every run ends with two entries, slots 0 and 1.
    ScriptModuleTypes(fake, {{0, 0}, {1, kType}, {3, kType}});
    fake.OnRequest(2, RequestCode::GetModuleType, Reply::Status(kEmptySlot));
    std::vector<SlotInfo> found;
    EXPECT_STATUS(kEmptySlot, manager.DiscoverModules(fake.Host(), found));
    EXPECT_EQ(found.size(), 2u);
    std::vector<SlotInfo> modules;
    EXPECT_STATUS(kEmptySlot, manager.FindModules(fake.Host(), kType, modules));
    // FindModules hands out nothing when discovery fails, although slot 1 matches the type.
    // DiscoverModules differs: it keeps the entries found before the failure.
    EXPECT_TRUE(modules.empty());

    // A reply without its values ends discovery as a count mismatch.
    fake.OnRequest(2, RequestCode::GetModuleType, Reply::WithoutArguments());
    found.clear();
    EXPECT_STATUS(StatusCode(0xBAAD002Cu), manager.DiscoverModules(fake.Host(), found));
    EXPECT_EQ(found.size(), 2u);

    // A slot that does not answer within the 5 s discovery time-out ends the populated slots.
    fake.OnRequest(2, RequestCode::GetModuleType, Reply::Stall());
    found.clear();
    // Silence counts as the normal end of the slots, so the status is 0 here, unlike the two cases
    // above. The test has to sit through the full discovery time-out.
    EXPECT_STATUS(0, manager.DiscoverModules(fake.Host(), found));
    EXPECT_EQ(found.size(), 2u);
}

TEST_F(SlotManagerTest, DiscoveryOfARefusingHost) {
    std::vector<SlotInfo> found;
    EXPECT_STATUS(kRefused, manager.DiscoverModules(LoopbackHost(9), found));
    EXPECT_TRUE(found.empty());
}

TEST_F(SlotManagerTest, ParserSearchesEveryHostWithoutASlotsKey) {
    FakeMainframe first(LoopbackHost(10));
    FakeMainframe second(LoopbackHost(11));
    // Discovery asks slot after slot until one reports -2.
    ScriptModuleTypes(first, {{0, 0}, {1, 1}, {2, kType}, {3, 2}, {4, 1}, {5, kType}});
    ScriptModuleTypes(second, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, kType}});
    const std::string resources =
        "TCPIP0::" + first.Host() + "::INSTR,TCPIP0::" + second.Host() + "::INSTR";
    std::vector<SlotInfo> slots;
    // The host's position in the resource string gives the hundreds of the slot number: slots 2
    // and 5 of the first host keep their numbers, and slot 4 of the second becomes 104.
    ASSERT_STATUS(0, session.Initialize(kType, resources, "Simulate=False,QueryInstrStatus=False",
                                        slots, false));
    EXPECT_EQ(slots, (std::vector<SlotInfo>{SlotInfo(first.Host(), kType, 2),
                                            SlotInfo(first.Host(), kType, 5),
                                            SlotInfo(second.Host(), kType, 104)}));
    EXPECT_EQ(session.GetOptions().singleSlot, -1);

    // Modules of another type only: nothing to connect to.
    std::vector<SlotInfo> none;
    // Neither script contains type 5, so both hosts are searched without error and the empty
    // result itself becomes the failure.
    EXPECT_STATUS(StatusCode(0xFFFF400Bu),
                  session.Initialize(5, resources, "Simulate=False", none, false));
    EXPECT_EQ(session.GetErrorQueue().GetCurrent().message,
              "Driver error code 0xffff400b : Unable to connect to the specified instrument.  "
              "Error 'No slots to connect to'");
    // A host that refuses ends the search with its code.
    EXPECT_STATUS(kRefused, session.Initialize(kType, "TCPIP0::" + LoopbackHost(12) + "::INSTR",
                                               "Simulate=False", none, false));
}

TEST_F(SlotManagerTest, InventoryTextsPerSlot) {
    FakeMainframe fake(LoopbackHost(13));
    fake.OnRequest(kAnySlot, RequestCode::GetModuleText, [](const Request& request) {
        const std::map<int, std::string> texts = {{0, "Mainframe"}, {2, "Counter"}};
        const auto found = texts.find(request.slot);
        // This test must come before the one for missing texts. Slot 1 has no text either and
        // would otherwise get the status that ends the inventory, hiding slot 2.
        if (request.slot == 1) {
            return Reply::Status(kEmptySlot);
        }
        if (found == texts.end()) {
            return Reply::Status(StatusCode(0x80008002u));
        }
        // The count includes the terminating null character: "Counter" has 7 characters and is
        // sent with a count of 8.
        std::int32_t count = static_cast<std::int32_t>(found->second.size()) + 1;
        const char* text = found->second.c_str();
        return Reply::Values(0, "%a1", &count, &text);
    });
    fake.OnRequest(0, RequestCode::GetSerialNumber, [](const Request&) {
        std::int32_t serialCount = 4;
        const char* serial = "SN1";
        std::int32_t secondCount = 4;
        const char* second = "rev";
        return Reply::Values(0, "%a1 %a1", &serialCount, &serial, &secondCount, &second);
    });
    // For the mainframe, the second string of the serial number reply comes before the first,
    // giving "Mainframe:rev:SN1". Slot 1 keeps its place in the list as "NOT POPULATED", and slot
    // 3 ends the list without an entry.
    EXPECT_EQ(manager.ReadInventory(fake.Host()),
              (std::vector<std::string>{"Mainframe:rev:SN1", "NOT POPULATED", "Counter"}));
}

TEST_F(SlotManagerTest, SlotFlagsOfTheSlotsThatAnswer) {
    FakeMainframe fake(LoopbackHost(14));
    fake.OnRequest(kAnySlot, RequestCode::GetSlotFlag, [](const Request& request) {
        if (request.slot == 1) {
            return Reply::Status(kEmptySlot);
        }
        if (request.slot > 2) {
            return Reply::Status(-1);
        }
        // Any slot that gets here is 0 or 2. The byte 0xFF is expected back as true and 0 as
        // false.
        std::uint8_t flag = request.slot == 0 ? 0xFF : 0;
        return Reply::Values(0, "%1", &flag);
    });
    // The vectors start with unrelated values to show that ReadSlotFlags replaces their contents
    // instead of appending.
    std::vector<std::int32_t> slots{9};
    std::vector<bool> flags{true};
    EXPECT_EQ(manager.ReadSlotFlags(fake.Host(), slots, flags), 0);
    EXPECT_EQ(slots, (std::vector<std::int32_t>{0, 2}));
    EXPECT_EQ(flags, (std::vector<bool>{true, false}));
}

// ---------------------------------------------------------------------------------------------
// Queries on the slot list

TEST_F(SlotManagerTest, SlotListQueries) {
    session.GetOptions().simulate = true;
    ASSERT_EQ(
        manager.Connect(
            {SlotInfo("h", kType, 3, "a"), SlotInfo("h", kType, 4), SlotInfo("g", 1, 105)}, 1, 1),
        0);
    // [h 3, mainframe h, h 4, g 105, mainframe g]
    EXPECT_EQ(manager.GetSlotsOfType(kType), (std::vector<std::int32_t>{0, 2}));
    EXPECT_EQ(manager.GetSlotsOfType(ModuleType::kMainframe), (std::vector<std::int32_t>{1, 4}));
    EXPECT_EQ(manager.GetPopulatedSlots(), (std::vector<std::int32_t>{0, 2, 3}));
    EXPECT_EQ(manager.FindSlot(105), SlotInfo("g", 1, 105));
    EXPECT_EQ(manager.FindSlot(7), SlotInfo());
    EXPECT_EQ(manager.FindSlotIndex(4), 2);
    EXPECT_EQ(manager.FindSlotIndex(7), -1);
    // FindMainframe takes a list index, while FindSlot and FindSlotIndex take slot numbers. Index
    // 3 is g 105, whose mainframe is entry 4; slot number 3 would belong to h, with its mainframe
    // at 1.
    EXPECT_EQ(manager.FindMainframe(3), 4);
    EXPECT_EQ(manager.FindMainframe(9), -1);
    EXPECT_EQ(manager.FindSlotBelow(2), 0);
    EXPECT_EQ(manager.FindSlotBelow(0), -1);
    EXPECT_EQ(manager.FindSlotBelow(1), -1);
    EXPECT_EQ(manager.GetSlotId(0), "a");
    EXPECT_EQ(manager.GetSlotId(9), "");
    // The list has five entries, so 5 is the first index past the end. GetSlot throws there,
    // whereas GetSlotId gives an empty text and GetClient a null pointer for an index out of
    // range.
    EXPECT_THROW(manager.GetSlot(5), std::out_of_range);
    EXPECT_THROW(manager.GetSlot(-1), std::out_of_range);
    EXPECT_EQ(manager.GetClient(1), nullptr);
    EXPECT_EQ(manager.GetClient(-1), nullptr);

    EXPECT_EQ(manager.GetSlotPrefix(3, false), "105!");
    session.GetOptions().singleSlot = 105;
    // The prefix is dropped when the session works on this one slot, 105. Passing true keeps it
    // even then.
    EXPECT_EQ(manager.GetSlotPrefix(3, false), "");
    EXPECT_EQ(manager.GetSlotPrefix(3, true), "105!");
}

TEST_F(SlotManagerTest, DumpSlotsWritesOneDebugLinePerEntry) {
    test::ScratchFolder folder("dumpslots");
    const std::string path = folder.File("dump.txt");
    session.GetOptions().simulate = true;
    ASSERT_EQ(manager.Connect({SlotInfo("h", kType, 3, "a")}, 1, 1), 0);
    ASSERT_EQ(session.GetLogFile().Open(path, "w"), 0);
    session.GetLogFile().SetLevel(3);
    manager.DumpSlots();  // debug print off: nothing
    session.SetDebugPrint(true);
    manager.DumpSlots();
    // The log is closed before the file is read back, so that everything written is in it.
    session.GetLogFile().Close();
    // Two lines, one for the module and one for the mainframe entry added by Connect. The
    // mainframe has no id, so its line ends with the separator and a space.
    EXPECT_EQ(test::ReadLines(path),
              (std::vector<std::string>{"ipAddr, slot, type, id = h, 3, 8, a",
                                        "ipAddr, slot, type, id = h, 0, 0, "}));
}

}  // namespace
}  // namespace zelk::test
