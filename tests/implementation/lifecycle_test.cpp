// The implementation root: creation, Initialize (simulated and against a fake mainframe), the
// module checks of OnConnected, Close and destruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "implementation/InherentCapabilityDriverOperation.h"
#include "implementation/InherentCapabilityIdentity.h"
#include "implementation/InherentCapabilityUtility.h"
#include "implementation/Multifunction.h"
#include "implementation/MultifunctionCounter.h"
#include "implementation/MultifunctionDac.h"
#include "implementation/MultifunctionDio.h"
#include "implementation/MultifunctionPlatform.h"
#include "implementation/MultifunctionTrigger.h"
#include "implementation/State.h"
#include "library/LibrarySession.h"
#include "library/SlotManager.h"
#include "library/stack/network_stack.h"

namespace zelk::coretest {
namespace {

// These codes are compared with what the fake mainframe records in each request.
// kModuleConfiguration is used beside them in the same sequences but is not declared here.
constexpr std::uint32_t kOpenSlot = 0x7FFF0001;
constexpr std::uint32_t kCloseSlot = 0x7FFF0002;
constexpr std::uint32_t kErrorCount = 0x7FFF000C;
constexpr std::uint32_t kResetModule = 0x7FFF000F;

using RootTest = coretest::RootFixture;

// (code, slot) of each request, for comparing sequences.
std::vector<std::pair<std::uint32_t, int>> Sequence(const std::vector<Request>& requests) {
    // Arguments and connection are dropped on purpose. Because the tests compare whole vectors, an
    // additional, missing or reordered request fails the comparison just as a wrong slot does.
    std::vector<std::pair<std::uint32_t, int>> sequence;
    for (const Request& request : requests) {
        sequence.emplace_back(request.code, request.slot);
    }
    return sequence;
}

// Builds the module's configuration answer: status 0 and four 4-byte integers in the order
// counters, reserved, DACs, DIOs. The reserved value is 77, which no test expects as a count, so a
// reader that took the second value for the DAC count would show up at once: Configuration(4, 1,
// 8) would give 77 DACs instead of 1.
Reply Configuration(std::int32_t counters, std::int32_t dacs, std::int32_t dios) {
    std::int32_t reserved = 77;
    return Reply::Values(0, "%4 %4 %4 %4", &counters, &reserved, &dacs, &dios);
}

// The children must exist before Initialize, because callers reach properties such as
// DriverOperation's cache and range-check settings on a root that has no session yet. Connecting
// is left to Initialize, hence the client count of 0.
TEST_F(RootTest, CreationBuildsEveryChildAndConnectsNothing) {
    EXPECT_NE(root->Utility, nullptr);
    EXPECT_NE(root->DriverOperation, nullptr);
    EXPECT_NE(root->Identity, nullptr);
    EXPECT_NE(root->Counter, nullptr);
    EXPECT_NE(root->Dac, nullptr);
    EXPECT_NE(root->Dio, nullptr);
    EXPECT_NE(root->Measurement, nullptr);
    EXPECT_NE(root->Trigger, nullptr);
    EXPECT_NE(root->Calibration, nullptr);
    EXPECT_NE(root->Platform, nullptr);
    EXPECT_EQ(Session().GetSlotManager().GetClientCount(), 0);
    // CheckInitialized hands the "not initialised" code back as its return value. The same code
    // arrives as an exception when Close is called in this state.
    EXPECT_STATUS(StatusCode(0x8004701Du), State().CheckInitialized());
    EXPECT_FALSE(root->Initialized.Get());
}

TEST_F(RootTest, SimulatedInitializeHasDefaultChannelsAndNoSocket) {
    // An empty resource name is accepted here only because the options ask for simulation. The
    // same empty name without options fails, as the three-argument test shows.
    EXPECT_STATUS(0, root->Initialize("", false, false, kSimulatedOptions));
    EXPECT_TRUE(Initialized());
    EXPECT_TRUE(root->Initialized.Get());
    EXPECT_EQ(State().CounterChannelCount, 8);
    EXPECT_EQ(State().DacChannelCount, 2);
    EXPECT_EQ(State().DioChannelCount, 16);
    EXPECT_EQ(State().CounterChannelCaches.size(), 8u);
    EXPECT_EQ(State().DacChannelCaches.size(), 2u);
    EXPECT_EQ(State().DioChannelCaches.size(), 16u);
    // The last entry of each cache vector is examined, index 1 of 2, 15 of 16 and 7 of 8, so
    // default values that were filled in only for the first channels would be noticed.
    EXPECT_EQ(State().DacChannelCaches[1].CounterChannel, "CH1");
    EXPECT_EQ(State().DioChannelCaches[15].Direction, 1000);
    EXPECT_EQ(State().CounterChannelCaches[7].Range, 48.0);
    EXPECT_EQ(State().ModuleIndex, 0);
    EXPECT_TRUE(Session().GetSimulate());
    EXPECT_TRUE(Session().GetSlotManager().GetSimulate());
    // The one client was made without nodes or sockets and answers every request at once.
    ASSERT_EQ(Session().GetSlotManager().GetClientCount(), 1);
    const std::int32_t flags = stack::GetClientFlags(Session().GetSlotManager().GetClient(0));
    // Masking with both flags and comparing with both demands that the two are set together; a
    // plain non-zero test would pass with just one of them. Other flags of the client are ignored.
    EXPECT_EQ(flags & (stack::kClientNoConnect | stack::kClientSimulate),
              stack::kClientNoConnect | stack::kClientSimulate);
    // The collections see the same counts.
    EXPECT_EQ(root->Counter->Channels->Count.Get(), 8);
    EXPECT_EQ(root->Dac->Channels->Count.Get(), 2);
    EXPECT_EQ(root->Dio->Channels->Count.Get(), 16);

    EXPECT_EQ(root->Identity->InstrumentManufacturer.Get(), "Ostrel Daravezador Corporation");
    EXPECT_EQ(root->Identity->InstrumentModel.Get(), "qm4700-7316");
    EXPECT_EQ(root->Identity->InstrumentFirmwareRevision.Get(), "Not available while simulating");
    EXPECT_EQ(root->Platform->SerialNumber.Get(), "Not available in Simulation Mode");
    // Starts at a value that is not the expected one, so the 0 checked below proves that SelfTest
    // wrote its result.
    std::int32_t result = -1;
    std::string message;
    EXPECT_STATUS(0, root->Utility->SelfTest(&result, &message));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(message, "Success.");
}

TEST_F(RootTest, SecondInitializeIsRefusedAndLeavesTheSessionAsItWas) {
    // The first call passes idQuery true and reset false, the refused one passes the opposite of
    // each. If the refusal came after the options were stored, the two option checks below would
    // both flip.
    ASSERT_STATUS(0, root->Initialize("", true, false, kSimulatedOptions));
    // An error of the live session, still to be queried.
    EXPECT_STATUS(StatusCode(0x80047011u), ThrownBy([&] { root->Utility->LockObject(); }).code);

    const ZelkException refused =
        ThrownBy([&] { root->Initialize("", false, true, kSimulatedOptions); });
    EXPECT_STATUS(StatusCode(0x80047061u), refused.code);
    EXPECT_EQ(refused.message, "The driver is already initialized.");

    EXPECT_TRUE(Initialized());
    EXPECT_TRUE(Session().GetOptions().idQuery);
    EXPECT_FALSE(Session().GetOptions().reset);
    EXPECT_EQ(State().CounterChannelCaches.size(), 8u);  // not allocated twice
    std::int32_t code = 0;
    std::string message;
    // The query yields the LockObject error 0x80047011 and not the refusal 0x80047061, so the
    // refused call neither cleared the live session's queue nor put its own error ahead of what
    // was waiting there.
    EXPECT_STATUS(0, root->Utility->ErrorQuery(&code, &message));
    EXPECT_STATUS(StatusCode(0x80047011u), code);
    bool simulate = false;
    EXPECT_STATUS(0, root->DriverOperation->get_Simulate(&simulate));
    EXPECT_TRUE(simulate);
}

TEST_F(RootTest, CloseAfterSimulatedInitializeKeepsSimulateAndEmptiesTheCaches) {
    ASSERT_STATUS(0, root->Initialize("", false, false, kSimulatedOptions));
    // Written straight into the state, without the Trigger child, to have a module value that
    // Close could disturb. Close empties the three channel caches but must leave values like this
    // one alone.
    State().TriggerSource = 1004;
    EXPECT_STATUS(0, root->Close());
    EXPECT_FALSE(Initialized());
    EXPECT_TRUE(Session().GetSimulate());
    EXPECT_TRUE(State().CounterChannelCaches.empty());
    EXPECT_TRUE(State().DacChannelCaches.empty());
    EXPECT_TRUE(State().DioChannelCaches.empty());
    EXPECT_EQ(State().CounterChannelCount, 8);  // counts and module values stay
    EXPECT_EQ(State().TriggerSource, 1004);
    EXPECT_TRUE(Session().GetOptions().driverSetup.empty());

    // Close again: not initialised.
    EXPECT_STATUS(StatusCode(0x8004701Du), ThrownBy([&] { root->Close(); }).code);
    // A new Initialize sizes the vectors afresh.
    EXPECT_STATUS(0, root->Initialize("", false, false, kSimulatedOptions));
    EXPECT_EQ(State().DioChannelCaches.size(), 16u);
}

// Close of a session that is not initialised fails and changes nothing: the options keep what
// was set, nothing is disconnected or emptied.
TEST_F(RootTest, CloseBeforeInitializeChangesNothing) {
    ASSERT_STATUS(0, root->DriverOperation->put_Cache(false));
    ASSERT_STATUS(0, root->DriverOperation->put_RangeCheck(false));
    // The most telling of the three settings: a successful Close leaves driverSetup empty, as the
    // test above checks, so finding "kept" afterwards shows that the refused Close stopped before
    // it reached that step.
    Session().GetOptions().driverSetup = "kept";
    EXPECT_STATUS(StatusCode(0x8004701Du), ThrownBy([&] { root->Close(); }).code);
    EXPECT_FALSE(Session().GetOptions().cache);
    EXPECT_FALSE(Session().GetOptions().rangeCheck);
    EXPECT_EQ(Session().GetOptions().driverSetup, "kept");
    EXPECT_FALSE(Initialized());
}

TEST_F(RootTest, ThreeArgumentInitializeUsesAnEmptyOptionString) {
    // Without options the session is real and the empty resource names no host to search.
    const std::int32_t three = ThrownBy([&] { root->Initialize("", false, false); }).code;
    const std::int32_t four = ThrownBy([&] { root->Initialize("", false, false, ""); }).code;
    EXPECT_STATUS(StatusCode(0xFFFF400Bu), three);
    EXPECT_STATUS(four, three);
    EXPECT_FALSE(Initialized());
}

TEST_F(RootTest, InitializeTraceLineNamesItsFourParameters) {
    coretest::TempLog log("zelk_core_initialize_trace.txt");
    // The log has to be open before Initialize, since the line under test is written during that
    // call, and it is closed again before the lines are read back.
    ASSERT_STATUS(0, Session().GetLogFile().Open(log.Path(), "w"));
    ASSERT_STATUS(0, root->Initialize("", false, true, kSimulatedOptions));
    Session().GetLogFile().Close();
    const std::vector<std::string> lines = log.Lines();
    // Fatal, because lines[0] below must exist.
    ASSERT_FALSE(lines.empty());
    const std::string expected =
        "  ImpInherent::Initialize    resourceName = , idQuery = false, reset = true, "
        "optionString = " +
        kSimulatedOptions;
    // A substring search lets the line carry other text around the call. The empty resource name
    // appears as nothing between "= " and the comma, and the flags are written as the words false
    // and true.
    EXPECT_NE(lines[0].find(expected), std::string::npos) << lines[0];
}

TEST_F(RootTest, DestroyingAnUninitialisedRootThrowsNothing) {
    // The reset destroys the root inside the assertion, where an exception can be caught and
    // reported, instead of in the fixture's teardown.
    EXPECT_NO_THROW(root.reset());
}

// Base of the fixtures that run a real session against a fake mainframe on a loopback address. The
// host number picks the address. A fixture must be default-constructible for TEST_F, so each
// derived class exists to supply its number, and the two use different ones.
class RootAgainstFake : public RootTest {
protected:
    explicit RootAgainstFake(int host) : fake(LoopbackHost(host)) {}
    // The root closes its slots while the fake still answers.
    ~RootAgainstFake() override { root.reset(); }
    std::string Host() { return Resource(fake.Host()); }
    // As a member of the derived class, the fake would be destroyed before the base fixture's
    // root. The destructor body runs ahead of both, which is why the root is reset there.
    FakeMainframe fake;
};

class RootRealInitialize : public RootAgainstFake {
protected:
    RootRealInitialize() : RootAgainstFake(1) {}
};

TEST_F(RootRealInitialize, SendsOpenSlotThenConfigurationAndSizesFromTheReply) {
    // The scripted counts 4, 1 and 8 all differ from the simulated defaults 8, 2 and 16, so a
    // session that ignored the reply could not pass.
    fake.OnRequest(3, kModuleConfiguration, Configuration(4, 1, 8));
    EXPECT_STATUS(0, root->Initialize(Host(), false, false, RealOptions("3=x")));
    ASSERT_TRUE(fake.WaitForRequests(2));
    using Seq = std::vector<std::pair<std::uint32_t, int>>;
    EXPECT_EQ(Sequence(fake.Requests()), (Seq{{kOpenSlot, 3}, {kModuleConfiguration, 3}}));
    EXPECT_TRUE(fake.Requests()[1].arguments.empty());
    EXPECT_EQ(State().CounterChannelCount, 4);
    EXPECT_EQ(State().DacChannelCount, 1);
    EXPECT_EQ(State().DioChannelCount, 8);
    EXPECT_EQ(State().CounterChannelCaches.size(), 4u);
    EXPECT_EQ(State().DacChannelCaches.size(), 1u);
    EXPECT_EQ(State().DioChannelCaches.size(), 8u);
    EXPECT_FALSE(Session().GetSimulate());

    // Close sends the close-slot request to the module and to the mainframe entry.
    EXPECT_STATUS(0, root->Close());
    // The fake's list grows over the whole test: two requests from Initialize and two from Close
    // make four.
    ASSERT_TRUE(fake.WaitForRequests(4));
    EXPECT_EQ(Sequence(fake.Requests()),
              (Seq{{kOpenSlot, 3}, {kModuleConfiguration, 3}, {kCloseSlot, 3}, {kCloseSlot, 0}}));
    EXPECT_EQ(Session().GetSlotManager().GetClientCount(), 0);
    EXPECT_FALSE(Initialized());
}

TEST_F(RootRealInitialize, ResetAskedResetsTheModuleBeforeTheConfiguration) {
    // Nothing is scripted, so the fake's default replies serve all three requests. idQuery is true
    // as well, and the exact sequence below shows that it adds no request of its own.
    EXPECT_STATUS(0, root->Initialize(Host(), true, true, RealOptions("3=x")));
    ASSERT_TRUE(fake.WaitForRequests(3));
    using Seq = std::vector<std::pair<std::uint32_t, int>>;
    EXPECT_EQ(Sequence(fake.Requests()),
              (Seq{{kOpenSlot, 3}, {kResetModule, 3}, {kModuleConfiguration, 3}}));
    EXPECT_TRUE(Session().GetOptions().reset);
    EXPECT_TRUE(Session().GetOptions().idQuery);
}

TEST_F(RootRealInitialize, FailedOpenSkipsTheResetButReadsTheConfiguration) {
    // The open-slot error is not passed on: Initialize still returns 0, and the visible effect is
    // that the reset, although asked for, is absent from the sequence.
    fake.OnRequest(3, kOpenSlot, Reply::Status(StatusCode(0x80098004u)));
    EXPECT_STATUS(0, root->Initialize(Host(), false, true, RealOptions("3=x")));
    ASSERT_TRUE(fake.WaitForRequests(2));
    using Seq = std::vector<std::pair<std::uint32_t, int>>;
    EXPECT_EQ(Sequence(fake.Requests()), (Seq{{kOpenSlot, 3}, {kModuleConfiguration, 3}}));
    EXPECT_TRUE(Initialized());
}

TEST_F(RootRealInitialize, FailedModuleResetFailsInitializeAndDisconnects) {
    // The same status that is tolerated for the open-slot request is fatal for the reset, and the
    // caller receives it unchanged.
    fake.OnRequest(3, kResetModule, Reply::Status(StatusCode(0x80098004u)));
    EXPECT_STATUS(
        StatusCode(0x80098004u),
        ThrownBy([&] { root->Initialize(Host(), false, true, RealOptions("3=x")); }).code);
    EXPECT_FALSE(Initialized());
    EXPECT_EQ(Session().GetSlotManager().GetClientCount(), 0);
    EXPECT_TRUE(State().DioChannelCaches.empty());
    ASSERT_TRUE(fake.WaitForRequests(4));
    const std::vector<Request> requests = fake.Requests();
    // Open and reset occupy indexes 0 and 1. A close-slot request at index 2 stands where the
    // configuration request would have been, so the failure ended the set-up before the module was
    // asked for its channel counts.
    EXPECT_EQ(requests[2].code, kCloseSlot);
}

TEST_F(RootRealInitialize, ConfigurationReplyWithWrongValueCountFails) {
    // A reply without an argument frame reports its 3 header values, not the 5 of the format.
    fake.OnRequest(3, kModuleConfiguration, Reply::WithoutArguments());
    EXPECT_STATUS(
        StatusCode(0xBAAD002Cu),
        ThrownBy([&] { root->Initialize(Host(), false, false, RealOptions("3=x")); }).code);
    EXPECT_FALSE(Initialized());
    // The reply is rejected after the slots are connected, so a count of 0 means that Initialize
    // took its connection down again and did not merely refuse to finish.
    EXPECT_EQ(Session().GetSlotManager().GetClientCount(), 0);
    EXPECT_TRUE(State().CounterChannelCaches.empty());
}

TEST_F(RootRealInitialize, ConfigurationWarningIsReturnedByInitializeAndQueuedOnce) {
    std::int32_t counters = 3;
    std::int32_t reserved = 0;
    std::int32_t dacs = 1;
    std::int32_t dios = 4;
    // A positive status is a warning, so the values that come with it still count: 3 counters and
    // 4 DIOs size the caches below, and Initialize returns the warning in place of 0.
    fake.OnRequest(3, kModuleConfiguration,
                   Reply::Values(0x00047066, "%4 %4 %4 %4", &counters, &reserved, &dacs, &dios));
    EXPECT_STATUS(0x00047066, root->Initialize(Host(), false, false, RealOptions("3=x")));
    EXPECT_TRUE(Initialized());
    EXPECT_EQ(State().CounterChannelCaches.size(), 3u);
    EXPECT_EQ(State().DioChannelCaches.size(), 4u);
    // One entry, even though the status is reported to the queue twice; the log, by contrast,
    // receives a line for each report, as the next test checks.
    EXPECT_EQ(Session().GetErrorQueue().GetEntryCount(), 1u);
    std::int32_t code = 0;
    std::string message;
    EXPECT_STATUS(0, root->Utility->ErrorQuery(&code, &message));
    EXPECT_STATUS(0x00047066, code);
}

// Initialize hands its final status to the error queue twice: a warning is logged at both
// reports.
TEST_F(RootRealInitialize, ConfigurationWarningIsLoggedAtBothReports) {
    TempLog log("zelk_core_initialize_warning.txt");
    ASSERT_STATUS(0, Session().GetLogFile().Open(log.Path(), "w"));
    // This reply scripts only the warning status. The test looks at the returned status and the
    // log, so no channel counts are supplied or checked.
    fake.OnRequest(3, kModuleConfiguration, Reply::Status(0x00047066));
    EXPECT_STATUS(0x00047066, root->Initialize(Host(), false, false, RealOptions("3=x")));
    Session().GetLogFile().Close();
    const std::vector<std::string> lines = log.Lines();
    // Counting by prefix leaves trace lines and other log output out of the total.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.starts_with("Warning:  "); }),
              2)
        << ::testing::PrintToString(lines);
}

TEST_F(RootRealInitialize, ChannelCountsAreClampedToTheSaneRange) {
    // Traced through the limits: 100000 counters become 256, -5 DACs become 0 and 300 DIOs become
    // 256. The reply is corrected, not refused, so Initialize returns 0.
    fake.OnRequest(3, kModuleConfiguration, Configuration(100000, -5, 300));
    EXPECT_STATUS(0, root->Initialize(Host(), false, false, RealOptions("3=x")));
    EXPECT_EQ(State().CounterChannelCount, kMaxChannelCount);
    EXPECT_EQ(State().DacChannelCount, 0);
    EXPECT_EQ(State().DioChannelCount, kMaxChannelCount);
    // The literal 256 pins the value of kMaxChannelCount; the comparisons with the constant above
    // would still pass if it were changed.
    EXPECT_EQ(State().CounterChannelCaches.size(), 256u);
    EXPECT_TRUE(State().DacChannelCaches.empty());
    EXPECT_EQ(State().DioChannelCaches.size(), 256u);
}

TEST_F(RootRealInitialize, QueryInstrStatusPollsTheInstrumentOnce) {
    std::int32_t none = 0;
    // An error count of 0 lets the status poll pass. The second argument of RealOptions below
    // switches QueryInstrStatus on; without it the poll would not be expected.
    fake.OnRequest(3, kErrorCount, Reply::Values(0, "%4", &none));
    EXPECT_STATUS(0, root->Initialize(Host(), false, false, RealOptions("3=x", true)));
    const std::vector<Request> requests = fake.Requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const Request& r) { return r.code == kErrorCount; }),
              1);
}

// The refusal of a second Initialize is reported with the status poll switched off only for its
// first report; the live session's QueryInstrStatus is back on when the refusal leaves, thrown or
// returned.
TEST_F(RootRealInitialize, RefusedSecondInitializeKeepsQueryInstrStatusOn) {
    std::int32_t none = 0;
    fake.OnRequest(3, kErrorCount, Reply::Values(0, "%4", &none));
    ASSERT_STATUS(0, root->Initialize(Host(), false, false, RealOptions("3=x", true)));
    // One live session serves both passes, since a refused Initialize must leave it usable. The
    // flag selects whether the error queue throws, and StatusOf reduces a thrown and a returned
    // error to the same kind of status.
    for (const bool throwing : {true, false}) {
        SCOPED_TRACE(throwing ? "throwing" : "returning");
        Session().GetErrorQueue().SetThrowFlags(throwing, false);
        EXPECT_STATUS(StatusCode(0x80047061u), StatusOf([&] {
                          return root->Initialize(Host(), false, false, RealOptions("3=x", true));
                      }));
        EXPECT_TRUE(Session().GetOptions().queryInstrStatus);
        EXPECT_TRUE(Initialized());
    }
}

// An instrument that holds errors fails the status poll after a successful set-up: Initialize
// fails, with the error queue throwing or not, and closes what it opened before it reports; the
// next Initialize starts from the beginning and succeeds once the instrument is clear.
TEST_F(RootRealInitialize, FailedStatusPollClosesTheSessionAndARetrySucceeds) {
    using Seq = std::vector<std::pair<std::uint32_t, int>>;
    for (const bool throwing : {true, false}) {
        SCOPED_TRACE(throwing ? "throwing" : "returning");
        Session().GetErrorQueue().SetThrowFlags(throwing, false);
        // The fake is shared by both passes and never forgets a request, so each pass compares
        // only what came after this mark. The first pass leaves ten requests behind: five of the
        // failed attempt, three of the retry and two of Close.
        const std::size_t before = fake.RequestCount();
        // Any count above 0 would do to fail the poll. The reply is scripted again with 0 further
        // down, which is how the instrument becomes clear for the retry.
        std::int32_t errors = 2;
        fake.OnRequest(3, kErrorCount, Reply::Values(0, "%4", &errors));
        EXPECT_STATUS(kInstrumentErrorDetected, StatusOf([&] {
                          return root->Initialize(Host(), false, false, RealOptions("3=x", true));
                      }));
        EXPECT_FALSE(Initialized());
        EXPECT_EQ(Session().GetSlotManager().GetClientCount(), 0);
        EXPECT_TRUE(State().CounterChannelCaches.empty());
        ASSERT_TRUE(fake.WaitForRequests(before + 5));
        const std::vector<Request> failed = fake.Requests();
        const Seq openedThenClosed{{kOpenSlot, 3},
                                   {kModuleConfiguration, 3},
                                   {kErrorCount, 3},
                                   {kCloseSlot, 3},
                                   {kCloseSlot, 0}};
        // Two close-slot requests follow the error count, one for the module in slot 3 and one for
        // slot 0, so the clean-up of a failed poll looks the same on the wire as an ordinary
        // Close.
        EXPECT_EQ(Sequence({failed.begin() + before, failed.end()}), openedThenClosed);

        errors = 0;
        fake.OnRequest(3, kErrorCount, Reply::Values(0, "%4", &errors));
        EXPECT_STATUS(0, root->Initialize(Host(), false, false, RealOptions("3=x", true)));
        const std::vector<Request> retried = fake.Requests();
        // The retry starts after the five requests of the failed attempt. It repeats the open and
        // configuration steps in full instead of resuming at the poll.
        EXPECT_EQ(Sequence({retried.begin() + before + 5, retried.end()}),
                  (Seq{{kOpenSlot, 3}, {kModuleConfiguration, 3}, {kErrorCount, 3}}));
        EXPECT_NE(retried.back().connection, failed.back().connection);
        EXPECT_TRUE(Initialized());
        // No configuration is scripted in this test, so 8 comes from the fake's default reply. It
        // also shows that the caches emptied by the failure were sized again.
        EXPECT_EQ(State().CounterChannelCaches.size(), 8u);
        // The next pass needs an uninitialised root; without this Close its first Initialize would
        // be refused with 0x80047061 before any request was sent.
        ASSERT_STATUS(0, root->Close());
    }
}

TEST_F(RootRealInitialize, CloseEndsSimulationSwitchedOnAfterInitialize) {
    ASSERT_STATUS(0, root->Initialize(Host(), false, false, RealOptions("3=x")));
    EXPECT_STATUS(0, root->DriverOperation->put_Simulate(true));
    EXPECT_TRUE(Session().GetSimulate());
    EXPECT_STATUS(0, root->Close());
    // The outcome depends on how the session began. After a simulated Initialize, Close leaves
    // Simulate true, but here the session was real and simulation was only switched on later, so
    // Close turns it off.
    EXPECT_FALSE(Session().GetSimulate());
}

TEST_F(RootRealInitialize, DestroyingAnInitialisedRootClosesTheSlots) {
    ASSERT_STATUS(0, root->Initialize(Host(), false, false, RealOptions("3=x")));
    root.reset();
    // No Close is called, so requests three and four can only come from the destructor, after the
    // two of Initialize.
    ASSERT_TRUE(fake.WaitForRequests(4));
    EXPECT_EQ(fake.Requests()[2].code, kCloseSlot);
    EXPECT_EQ(fake.Requests()[3].code, kCloseSlot);
}

class RootModuleChecks : public RootAgainstFake {
protected:
    RootModuleChecks() : RootAgainstFake(2) {}
};

TEST_F(RootModuleChecks, TwoPopulatedSlotsAreRefusedAndLeaveTheSessionClosed) {
    // The options name modules in slots 3 and 4, and one root accepts a single module. The refusal
    // comes after connecting, so the client count below must be back at 0.
    EXPECT_STATUS(
        StatusCode(0xFFFF4029u),
        ThrownBy([&] { root->Initialize(Host(), false, false, RealOptions("3=x,4=y")); }).code);
    EXPECT_FALSE(Initialized());
    EXPECT_EQ(Session().GetSlotManager().GetClientCount(), 0);
    // Which requests were sent is left open; the one thing ruled out is a configuration request,
    // which would mean that the check ran too late.
    for (const Request& request : fake.Requests()) {
        EXPECT_NE(request.code, kModuleConfiguration);
    }
}

// A root whose first slot-list entry holds no module, so that the module is the third entry
// (after the first host's mainframe entry).
class RootWithModuleThird : public ImpMultifunction {
public:
    // The type must be changed before the base class connects the list. With "3=x,4=y", entry 0 is
    // slot 3, now without a type, entry 1 is the mainframe and entry 2 is slot 4. It also leaves
    // one populated module, so the refusal of two modules does not apply.
    std::int32_t ConnectSlots() override {
        Slots.front().type = ModuleType::kUnset;
        return ImpInherent::ConnectSlots();
    }
};

// The module's place in the slot list, not its slot number or the first entry, is the node of
// every module request, from the open-slot request of Initialize on; Close keeps it.
TEST_F(RootModuleChecks, ModuleIndexIsTheModulesPlaceInTheSlotList) {
    RootWithModuleThird other;
    // Reset is asked for so that the reset request, too, is covered by the check of the target
    // slot.
    ASSERT_STATUS(0, other.Initialize(Host(), false, true, RealOptions("3=x,4=y")));
    EXPECT_EQ(other.State->ModuleIndex, 2);
    // Setting the trigger source and running the self-test add requests from two different
    // children, which are the last two entries of the sequence below. All five must name slot 4; a
    // root that used the first entry would address slot 3.
    ASSERT_STATUS(0, other.Trigger->put_Source(1003));
    std::int32_t result = -1;
    std::string message;
    ASSERT_STATUS(0, other.Utility->SelfTest(&result, &message));
    ASSERT_TRUE(fake.WaitForRequests(5));
    using Seq = std::vector<std::pair<std::uint32_t, int>>;
    EXPECT_EQ(Sequence(fake.Requests()), (Seq{{kOpenSlot, 4},
                                              {kResetModule, 4},
                                              {kModuleConfiguration, 4},
                                              {0x90500, 4},
                                              {0x7FFF0010, 4}}));
    ASSERT_STATUS(0, other.Close());
    EXPECT_EQ(other.State->ModuleIndex, 2);
}

// A root whose connected slot list holds no entry with a module type above 0.
class RootWithoutModule : public ImpMultifunction {
public:
    std::int32_t ConnectSlots() override {
        // Taken by reference, so the change reaches the list that the base class then connects.
        // Unlike the class above, it clears the type of every entry.
        for (SlotInfo& slot : Slots) {
            slot.type = ModuleType::kUnset;
        }
        return ImpInherent::ConnectSlots();
    }
};

TEST_F(RootModuleChecks, InitializeWithoutAModuleFailsAndLeavesTheSessionClosed) {
    RootWithoutModule other;
    EXPECT_STATUS(
        StatusCode(0xFFFF4019u),
        ThrownBy([&] { other.Initialize(Host(), false, true, RealOptions("3=x")); }).code);
    // Starts as true, so the false checked below must have been written by get_Initialized.
    bool initialized = true;
    EXPECT_STATUS(0, other.get_Initialized(&initialized));
    EXPECT_FALSE(initialized);
    EXPECT_EQ(other.Session->GetSlotManager().GetClientCount(), 0);
    EXPECT_TRUE(other.State->DioChannelCaches.empty());
    // Nothing was opened, reset or configured; the slots were closed.
    ASSERT_TRUE(fake.WaitForRequests(1));
    for (const Request& request : fake.Requests()) {
        EXPECT_EQ(request.code, kCloseSlot);
    }
}

TEST_F(RootModuleChecks, NoPopulatedSlotGivesModuleNotFound) {
    // A slot list whose only module entry reports no module type: nothing is populated.
    State().SetInitialized(1);
    ASSERT_STATUS(0, Session().GetSlotManager().Connect({SlotInfo(fake.Host(), 0, 3)},
                                                        SlotManager::kModeTrustTypes, 1));
    EXPECT_STATUS(StatusCode(0xFFFF4019u), ThrownBy([&] { imp.OnConnected(false); }).code);
    // The error stays readable as the queue's current entry after the exception has been caught,
    // and its text carries the code in lower-case hexadecimal.
    EXPECT_EQ(Session().GetErrorQueue().GetCurrent().message,
              "Driver error code 0xffff4019 : Module not found.");
}

}  // namespace
}  // namespace zelk::coretest
