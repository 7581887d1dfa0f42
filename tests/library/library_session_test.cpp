// Library session lifecycle, simulate switching, and the error queue's instrument poll and query,
// against fake mainframes.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fake_mainframe.h"
#include "library/CommonRequests.h"
#include "library/LibrarySession.h"
#include "library/StatusCodes.h"
#include "library_test_helpers.h"
#include "loopback.h"

namespace zelk::test {
namespace {

constexpr std::int32_t kType = ModuleType::kMultifunction;
constexpr std::int32_t kTimeout = StatusCode(0xBAAD001Au);
const char* const kInstrumentErrorText =
    "Instrument error detected.  Use ErrorQuery() to determine the error(s).";

std::string Resource(const FakeMainframe& fake) {
    return "TCPIP0::" + fake.Host() + "::INSTR";
}

std::vector<std::uint32_t> Codes(const FakeMainframe& fake) {
    // The order of Requests() is kept, so comparing the whole list checks the number of requests
    // and their sequence together.
    std::vector<std::uint32_t> codes;
    for (const Request& request : fake.Requests()) {
        codes.push_back(request.code);
    }
    return codes;
}

// The road the implementation layer takes: parse, then connect with mode 1 and one client.
std::int32_t Connect(LibrarySession& session, const std::string& resource,
                     const std::string& options) {
    // Initialize fills this list from the options and opens no connection; the slot manager then
    // connects to what the list describes.
    std::vector<SlotInfo> slots;
    const std::int32_t parsed = session.Initialize(kType, resource, options, slots, false);
    // Any nonzero result ends the attempt, a positive one included, so no socket is opened after
    // it.
    if (parsed != 0) {
        return parsed;
    }
    return session.GetSlotManager().Connect(slots, 1, 1);
}

std::string RealOptions(const std::string& setup, bool queryInstrStatus = false) {
    // The setup text goes last so that it becomes part of DriverSetup. The timeout of 250 is a
    // quarter of a second on the scale where 2500 gives 2.5 seconds, which keeps the tests with a
    // stalled reply short.
    return std::string("Simulate=False,QueryInstrStatus=") + (queryInstrStatus ? "True" : "False") +
           ", DriverSetup = qm4700timeout=250, " + setup;
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

TEST(LibrarySessionLifecycle, NewSessionHasEmptyPartsAndDefaults) {
    LibrarySession session;
    EXPECT_FALSE(session.GetSimulate());
    EXPECT_FALSE(session.GetSimulateAtInit());
    EXPECT_FALSE(session.GetDebugPrint());
    EXPECT_EQ(session.GetSlotManager().GetSlotCount(), 0);
    EXPECT_EQ(session.GetSlotManager().GetClientCount(), 0);
    EXPECT_FALSE(session.GetLogFile().IsOpen());
    // No single slot is chosen yet, which is marked by -1.
    EXPECT_EQ(session.GetOptions().singleSlot, -1);
    EXPECT_EQ(session.SetSimulateAtInit(true), 0);
    EXPECT_TRUE(session.GetSimulateAtInit());
}

TEST(LibrarySessionLifecycle, SessionThatNeverConnectedSendsNothing) {
    // The fake lives outside the inner block, so it is still there when the session is destroyed
    // and can count what the destructor sends.
    FakeMainframe fake(LoopbackHost(0));
    {
        LibrarySession session;
        // The parsed slots are dropped without a call to Connect, so the destructor has no client
        // to close.
        std::vector<SlotInfo> slots;
        ASSERT_EQ(session.Initialize(kType, Resource(fake), RealOptions("slots=(3)"), slots, false),
                  0);
    }
    EXPECT_EQ(fake.Connections(), 0);
    EXPECT_EQ(fake.RequestCount(), 0u);
}

TEST(LibrarySessionLifecycle, DestructionClosesSlotsAndTheLog) {
    test::ScratchFolder folder("sessionlog");
    const std::string path = folder.File("drv.txt");
    FakeMainframe fake(LoopbackHost(1));
    {
        LibrarySession session;
        ASSERT_STATUS(0,
                      Connect(session, Resource(fake), RealOptions("slots=(3),logfile=" + path)));
        // Connecting by itself opens no slot; this call is what puts OpenSlot at the head of the
        // request list.
        ASSERT_EQ(session.GetSlotManager().OpenSlots({0}), 0);
        session.GetLogFile().WriteLine("last line");
    }
    // The list is read after the session is gone, so it covers the requests of the destructor too.
    // One OpenSlot is followed by two CloseSlot requests, and both the number and the order are
    // fixed here.
    EXPECT_EQ(Codes(fake),
              (std::vector<std::uint32_t>{RequestCode::OpenSlot, RequestCode::CloseSlot,
                                          RequestCode::CloseSlot}));
    // The file is read once the session has released it. It holds the written line and its line
    // break, and nothing from connecting or opening.
    EXPECT_EQ(test::ReadFile(path), "last line\n");
    // Closed: a new session can open it again.
    LibrarySession next;
    EXPECT_EQ(next.GetLogFile().Open(path, "w"), 0);
}

TEST(LibrarySessionLifecycle, SimulateCanBeSwitchedOnARealSession) {
    FakeMainframe fake(LoopbackHost(2));
    LibrarySession session;
    ASSERT_STATUS(0, Connect(session, Resource(fake), RealOptions("slots=(3)")));
    SlotManager& manager = session.GetSlotManager();
    // The pointer is fetched once and used on both sides of the switch, so changing the mode must
    // not replace the client.
    stack::NetworkClient* client = manager.GetClient(0);

    ASSERT_EQ(session.SetSimulate(true), 0);
    EXPECT_TRUE(session.GetSimulate());
    EXPECT_TRUE(manager.GetSimulate());
    // The value -7 is a marker that the response would overwrite. It is still there after the
    // simulated exchange and becomes 0 after the real one.
    std::int32_t status = -7;
    std::int32_t node = 0;
    // While simulating, the send reports success without passing anything to the fake; the single
    // ResetModule in the final list comes from the second send.
    EXPECT_EQ(stack::SendOperation(client, 0, RequestCode::ResetModule, ""), 0);
    // The result is the number of values read from the response: 0 while simulating, where nothing
    // arrives, and 1 for the single "%4" afterwards. The expected response code is the bitwise
    // complement of the request code.
    EXPECT_EQ(
        stack::ReceiveOperationResponse(client, &node, ~RequestCode::ResetModule, "%4", &status),
        0);
    EXPECT_EQ(status, -7);

    ASSERT_EQ(session.SetSimulate(false), 0);
    EXPECT_FALSE(manager.GetSimulate());
    EXPECT_EQ(stack::SendOperation(client, 0, RequestCode::ResetModule, ""), 0);
    EXPECT_EQ(
        stack::ReceiveOperationResponse(client, &node, ~RequestCode::ResetModule, "%4", &status),
        1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Codes(fake), std::vector<std::uint32_t>{RequestCode::ResetModule});
    // Leaving simulation goes on with the connection made at the start and does not open another.
    EXPECT_EQ(fake.Connections(), 1);
}

TEST(LibrarySessionLifecycle, InitializeAppliesSimulateToTheClientsThatExist) {
    FakeMainframe fake(LoopbackHost(11));
    LibrarySession session;
    ASSERT_STATUS(0, Connect(session, Resource(fake), RealOptions("slots=(3)")));
    SlotManager& manager = session.GetSlotManager();
    std::vector<SlotInfo> slots;
    // A failed parse changes nothing.
    EXPECT_STATUS(StatusCode(0xFFFF4010u),
                  session.Initialize(kType, "", "Simulate=True", slots, false));
    // Both Simulate=True calls pass an empty resource. The first, without a slot list, is refused
    // and must leave the session and its clients real; the second names slot 3 with a type and is
    // accepted.
    EXPECT_FALSE(session.GetSimulate());
    EXPECT_FALSE(manager.GetSimulate());
    // A successful one switches the session and its existing clients.
    ASSERT_STATUS(
        0, session.Initialize(kType, "", "Simulate=True,DriverSetup=slots=(3=c)", slots, false));
    EXPECT_TRUE(session.GetSimulate());
    EXPECT_TRUE(manager.GetSimulate());
    ASSERT_STATUS(
        0, session.Initialize(kType, Resource(fake), RealOptions("slots=(3)"), slots, false));
    EXPECT_FALSE(session.GetSimulate());
    EXPECT_FALSE(manager.GetSimulate());
    // Switching the clients is a local matter, so none of the three Initialize calls sends a
    // request over the existing connection.
    EXPECT_EQ(fake.RequestCount(), 0u);
}

TEST(LibrarySessionLifecycle, SimulatedSessionOpensNoSocket) {
    FakeMainframe fake(LoopbackHost(3));
    LibrarySession session;
    // QueryInstrStatus is on, so the success reported below would ask the instrument if the
    // session were real.
    ASSERT_STATUS(0,
                  Connect(session, Resource(fake),
                          "Simulate=True,QueryInstrStatus=True, DriverSetup = slots=(3=counter)"));
    SlotManager& manager = session.GetSlotManager();
    EXPECT_EQ(manager.OpenSlots(manager.GetSlotsOfType(kType)), 0);
    // The status poll and the error query send nothing either.
    EXPECT_EQ(session.GetErrorQueue().ReportStatus(0), 0);
    // Starting from -1 shows that the simulated query still writes its result.
    std::int32_t code = -1;
    std::string message;
    EXPECT_EQ(session.GetErrorQueue().ErrorQuery(&code, &message), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(message, "Success.");
    EXPECT_EQ(manager.Disconnect(), 0);
    // This is checked last, so it covers opening, polling, querying and disconnecting together.
    EXPECT_EQ(fake.Connections(), 0);
}

TEST(LibrarySessionLifecycle, ConnectionTimeoutFromTheDriverSetup) {
    FakeMainframe fake(LoopbackHost(10));
    LibrarySession session;
    SlotManager& manager = session.GetSlotManager();
    // The setting is in milliseconds and is split in two: 2500 gives 2 whole seconds, and the
    // remaining 500 become 500,000,000 nanoseconds. Without the setting the timeout is 25 seconds.
    const std::pair<const char*, std::pair<std::int32_t, std::int32_t>> cases[] = {
        {"slots=(3), qm4700timeout=2500", {2, 500000000}},
        {"slots=(3)", {25, 0}},
    };
    for (const auto& [setup, expected] : cases) {
        SCOPED_TRACE(setup);
        ASSERT_STATUS(
            0,
            Connect(session, Resource(fake),
                    std::string("Simulate=False,QueryInstrStatus=False, DriverSetup = ") + setup));
        std::int32_t seconds = -1;
        std::int32_t nanoseconds = -1;
        ASSERT_EQ(manager.GetTimeout(&seconds, &nanoseconds), 0);
        EXPECT_EQ(std::make_pair(seconds, nanoseconds), expected);
        // The same session connects again in the next case, so the old connection has to be given
        // up first; that makes one connection per case.
        EXPECT_EQ(manager.Disconnect(), 0);
    }
    EXPECT_EQ(fake.Connections(), 2);
}

// ---------------------------------------------------------------------------------------------
// Instrument status poll after a success

class StatusPoll : public ::testing::Test {
protected:
    void Start(int host, const std::string& slots) {
        fake = std::make_unique<FakeMainframe>(LoopbackHost(host));
        // The poll after a success depends on the option that the second argument turns on. Tests
        // that need it off change the session's options afterwards.
        ASSERT_STATUS(0, Connect(session, Resource(*fake), RealOptions(slots, true)));
    }
    void ErrorCounts(std::vector<std::int32_t> counts) {
        // Calling this again replaces the earlier counts. The list is captured by value because
        // the handler runs after this function has returned.
        fake->OnRequest(test::kAnySlot, RequestCode::GetErrorCount,
                        [counts](const Request& request) {
                            // Slot numbers start at 3, so slot 3 reads counts[0] and slot 4 reads
                            // counts[1]; at() throws for a slot that has no count.
                            std::int32_t count = counts.at(request.slot - 3);
                            return Reply::Values(0, "%4", &count);
                        });
    }

    // Members are destroyed in reverse order, so the session goes first and can still send its
    // closing requests to a living fake. The queue is a reference into the session and has to be
    // declared after it.
    std::unique_ptr<FakeMainframe> fake;
    LibrarySession session;
    ErrorQueue& queue = session.GetErrorQueue();
};

TEST_F(StatusPoll, InstrumentWithErrorsThrowsWithoutRecording) {
    Start(4, "slots=(3)");
    ErrorCounts({2});
    try {
        queue.ReportStatus(0);
        // Returning normally would mean that the errors went unnoticed, since throwing on errors
        // is on by default.
        FAIL() << "no exception";
    } catch (const ZelkException& record) {
        EXPECT_STATUS(kInstrumentErrorDetected, record.code);
        EXPECT_EQ(record.message, kInstrumentErrorText);
    }
    // The instrument keeps its own errors, so the finding is thrown without becoming an entry, and
    // the current status stays at success.
    EXPECT_EQ(queue.GetEntryCount(), 0u);
    EXPECT_EQ(queue.GetCurrent().code, 0);

    queue.SetThrowFlags(false, false);
    // With throwing off the same finding is the return value, again without an entry.
    EXPECT_STATUS(kInstrumentErrorDetected, queue.ReportStatus(0));
    EXPECT_EQ(queue.GetEntryCount(), 0u);
    // Only the module is asked, never the mainframe entry.
    for (const Request& request : fake->Requests()) {
        EXPECT_EQ(request.slot, 3);
    }
}

TEST_F(StatusPoll, CountsOfEveryModuleAreSummed) {
    Start(5, "slots=(3,4)");
    queue.SetThrowFlags(false, false);
    ErrorCounts({0, 0});
    EXPECT_STATUS(0, queue.ReportStatus(0));
    // The sum is what counts: 0 + 1 is above zero, so one module with an error is enough for the
    // result.
    ErrorCounts({0, 1});
    EXPECT_STATUS(kInstrumentErrorDetected, queue.ReportStatus(0));
    // Two reports with two modules each make four requests. The first module's count of 0 does not
    // end the poll.
    EXPECT_EQ(Codes(*fake), std::vector<std::uint32_t>(4, RequestCode::GetErrorCount));
    // Without QueryInstrStatus nothing is asked.
    session.GetOptions().queryInstrStatus = false;
    EXPECT_STATUS(0, queue.ReportStatus(0));
    EXPECT_EQ(fake->RequestCount(), 4u);
}

TEST_F(StatusPoll, FailedPollIsThrownWhileThrowingIsOn) {
    Start(6, "slots=(3)");
    // The fake does not answer, so the client waits out the short timeout from RealOptions.
    fake->OnRequest(3, RequestCode::GetErrorCount, Reply::Stall());
    try {
        queue.ReportStatus(0);
        FAIL() << "no exception";
    } catch (const ZelkException& record) {
        EXPECT_STATUS(kTimeout, record.code);
        EXPECT_EQ(record.message, "Driver error code 0xbaad001a : Network timeout.");
    }
    // Unlike errors found in the instrument, a poll that fails while throwing is on does become an
    // entry.
    EXPECT_EQ(queue.GetEntryCount(), 1u);

    // With throwing off the failure is returned and not recorded.
    queue.Clear();
    queue.SetThrowFlags(false, false);
    EXPECT_STATUS(kTimeout, queue.ReportStatus(0));
    EXPECT_EQ(queue.GetEntryCount(), 0u);
}

TEST_F(StatusPoll, NegativeReplyStatusIsTheResult) {
    Start(7, "slots=(3)");
    const std::int32_t firmware = StatusCode(0x80098004u);
    // The reply carries a count of 5 besides its negative status. The status decides, so the
    // result is the firmware code and not kInstrumentErrorDetected.
    std::int32_t count = 5;
    fake->OnRequest(3, RequestCode::GetErrorCount, Reply::Values(firmware, "%4", &count));
    queue.SetThrowFlags(false, false);
    EXPECT_STATUS(firmware, queue.ReportStatus(0));
    // A reply without values does not match the format.
    fake->OnRequest(3, RequestCode::GetErrorCount, Reply::WithoutArguments());
    // The reply's own status is not what fails here: the missing count is reported with a code of
    // its own.
    EXPECT_STATUS(StatusCode(0xBAAD002Cu), queue.ReportStatus(0));
}

// Every module is asked; a failure of any one is the result, wins over error counts elsewhere and
// is not cleared by a later module's success.
TEST_F(StatusPoll, AFailureOfAnyModuleIsTheResultWhateverTheOthersReply) {
    Start(11, "slots=(3,4)");
    queue.SetThrowFlags(false, false);
    // Two different codes are needed to tell which failure is kept. When both modules fail, the
    // later one replaces the earlier, so the "two failures" case expects secondFailure.
    const std::int32_t firstFailure = StatusCode(0x80098004u);
    const std::int32_t secondFailure = StatusCode(0x80098002u);
    std::int32_t none = 0;
    std::int32_t two = 2;
    struct Case {
        const char* name;
        Reply slot3;
        Reply slot4;
        std::int32_t result;
    };
    const Case cases[] = {
        {"failure then success", Reply::Values(firstFailure, "%4", &none),
         Reply::Values(0, "%4", &none), firstFailure},
        {"errors then failure", Reply::Values(0, "%4", &two),
         Reply::Values(firstFailure, "%4", &none), firstFailure},
        {"failure then errors", Reply::Values(firstFailure, "%4", &none),
         Reply::Values(0, "%4", &two), firstFailure},
        {"two failures", Reply::Values(firstFailure, "%4", &none),
         Reply::Values(secondFailure, "%4", &none), secondFailure},
        {"a reply without values beside errors", Reply::WithoutArguments(),
         Reply::Values(0, "%4", &two), StatusCode(0xBAAD002Cu)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The handlers of the previous case are replaced, while the session and its connection
        // stay the same.
        fake->OnRequest(3, RequestCode::GetErrorCount, c.slot3);
        fake->OnRequest(4, RequestCode::GetErrorCount, c.slot4);
        EXPECT_STATUS(c.result, queue.ReportStatus(0));
        // With throwing off, none of these failures leaves a trace in the queue, so the cases do
        // not influence one another.
        EXPECT_EQ(queue.GetEntryCount(), 0u);
        EXPECT_EQ(queue.GetCurrent().code, 0);
    }
    // Five cases with two modules each make ten requests, so a failure in slot 3 does not keep
    // slot 4 from being asked.
    EXPECT_EQ(fake->RequestCount(), 2 * std::size(cases));
}

// ---------------------------------------------------------------------------------------------
// Error query asking the instrument

TEST_F(StatusPoll, ErrorQueryAsksTheInstrumentWhenTheQueueIsEmpty) {
    Start(8, "slots=(3)");
    // ErrorQuery asks the instrument even with this option off; the option governs the poll after
    // a success.
    session.GetOptions().queryInstrStatus = false;
    fake->OnRequest(3, RequestCode::GetInstrumentError, [](const Request& request) {
        std::uint8_t selector = 0;
        std::int32_t unused = 0;
        // The handler gives the expected code only if the request carries the selector byte 255.
        // Any other request gets a different code, which the check below would catch.
        std::int32_t code = request.Decode("%1", &selector) == 1 && selector == 255
                                ? StatusCode(0x80098009u)
                                : StatusCode(0x80098002u);
        return Reply::Values(0, "%4 %4", &unused, &code);
    });
    std::int32_t code = 0;
    std::string message;
    ASSERT_STATUS(0, queue.ErrorQuery(&code, &message));
    EXPECT_STATUS(StatusCode(0x80098009u), code);
    EXPECT_EQ(message, "Maximum time exceeded before the operation completed.");

    // A recorded entry is answered from the queue without asking.
    queue.SetThrowFlags(false, false);
    // Status 0x80047020 becomes an entry, so the next query is answered from the queue and the
    // request count stays at 1.
    queue.ReportStatus(StatusCode(0x80047020u));
    ASSERT_EQ(queue.ErrorQuery(&code, &message), 0);
    EXPECT_STATUS(StatusCode(0x80047020u), code);
    EXPECT_EQ(fake->RequestCount(), 1u);
}

// The instrument's code comes back with the bare template that GetErrorMessage gives it (the
// library table, else the IVI table; placeholders unfilled); the reply status, a warning
// included, is the result. Only the first module of the session's type is asked.
TEST_F(StatusPoll, ErrorQueryAnswersWithTheBareTemplateOfTheInstrumentCode) {
    Start(12, "slots=(3,4)");
    struct Case {
        std::uint32_t replyStatus;
        std::uint32_t code;
        const char* message;
    };
    const Case cases[] = {
        {0, 0xFFFF400Bu, "Unable to connect to the specified instrument.  Error '%s'"},
        {0, 0x80047012u, "Attribute not supported."},
        {0, 0x12345678u, "(undefined error)"},
        {0x7FFF4002u, 0x80098009u, "Maximum time exceeded before the operation completed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(StatusCode(c.code)));
        std::int32_t unused = 0;
        std::int32_t instrumentCode = StatusCode(c.code);
        // The reply holds two values, and the code is the second. The first is not used for the
        // result.
        fake->OnRequest(
            3, RequestCode::GetInstrumentError,
            Reply::Values(StatusCode(c.replyStatus), "%4 %4", &unused, &instrumentCode));
        std::int32_t code = -1;
        std::string message;
        // The return value and the code are separate: in the last case the query returns the
        // warning 0x7FFF4002 while the code is 0x80098009.
        EXPECT_STATUS(StatusCode(c.replyStatus), queue.ErrorQuery(&code, &message));
        EXPECT_STATUS(StatusCode(c.code), code);
        EXPECT_EQ(message, c.message);
    }
    // One request per case and, by the loop below, all of them to slot 3, although slot 4 is
    // connected too.
    EXPECT_EQ(Codes(*fake),
              std::vector<std::uint32_t>(std::size(cases), RequestCode::GetInstrumentError));
    for (const Request& request : fake->Requests()) {
        EXPECT_EQ(request.slot, 3);
    }
}

TEST_F(StatusPoll, FailedErrorQueryLeavesSuccess) {
    Start(9, "slots=(3)");
    const std::int32_t failure = StatusCode(0x80098004u);
    fake->OnRequest(3, RequestCode::GetInstrumentError, Reply::Status(failure));
    std::int32_t code = -1;
    std::string message;
    EXPECT_STATUS(failure, queue.ErrorQuery(&code, &message));
    // The failure is visible in the return value alone. The outputs are still written, so -1 is
    // replaced by 0 and the message says success.
    EXPECT_EQ(code, 0);
    EXPECT_EQ(message, "Success.");

    // No slot of the session's module type: nothing is asked.
    session.GetOptions().moduleType = 5;
    EXPECT_EQ(queue.ErrorQuery(&code, &message), 0);
    EXPECT_EQ(fake->RequestCount(), 1u);
}

}  // namespace
}  // namespace zelk::test
