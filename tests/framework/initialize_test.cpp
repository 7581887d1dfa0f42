// Initialize and Close of the root driver on the fake IVI driver: the steps and their undo by
// table, Close twice, a failing disconnect or close hook, channels after Close.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "driver_test_support.h"
#include "trace_test_support.h"

namespace zelk::test {
namespace {

using Hooks = std::vector<std::string>;

// Drives Initialize and Close of a fake root driver through its COM interface and compares the
// recorded hooks, channels, reference counts and trace file with what should be left behind. Tests
// set result fields on the driver, or static ones on a channel class, to make a chosen step fail.
// FakeRecord is static and outlives a driver, so a test resets it before the part whose hooks it
// wants to see alone. A successful session has 26 channels of 3 kinds; after Close or a failed
// Initialize only channels a test still holds may be alive.
class InitializeTest : public RootDriverTest {
protected:
    // Whether a trace file's root element has ended.
    static bool Finished(const std::string& content) {
        // A root without any record is written as a single self-closed tag, so both endings count
        // as finished. The CRLF is part of the match, so a file cut off inside the closing tag
        // does not pass.
        return content.ends_with("</TraceRecords>\r\n") || content.ends_with("<TraceRecords/>\r\n");
    }

    ScratchFolder scratch;
};

// The driver-level steps an Initialize of the fake runs when it succeeds.
const Hooks kInitialized = {"connect TCPIP::h1::INSTR", "identity", "init IviFakeDriver"};

// Each row makes one step of Initialize fail on a new driver, then checks how far it was undone: a
// disconnect follows only if the connect succeeded, and no close hook is recorded even when the
// driver's init hook had already run.
TEST_F(InitializeTest, EachFailingStepIsUndoneAsFarAsItGot) {
    struct Case {
        const char* name;
        // Runs on the new driver before Initialize; empty where the options alone cause the
        // failure.
        std::function<void(IviFakeDriver&)> arrange;
        const char* options;
        bool idQuery;
        bool reset;
        // Unsigned, because a literal such as 0x8004704C does not fit a signed 32-bit field and
        // brace initialisation refuses the narrowing.
        std::uint32_t status;
        const char* description;  // null: no error information expected
        Hooks hooks;
        bool traceStarted;  // the trace file was opened (and is finished and closed again)
    };
    // The rows follow the order of the steps, so the expected hooks tell how far Initialize got. A
    // failing child list ends before the driver's init hook, a failing channel hook after it: the
    // channels are made first, but their own init hooks run after the driver's.
    const Case cases[] = {
        {"interchange check",
         {},
         "InterchangeCheck=true",
         false,
         false,
         0x8004704C,
         "ZelkMultifunction: The 'True' value in the option string is unknown.\r\n"
         "Interchange checking is not supported by the driver.",
         {},
         false},
        {"connect",
         [](IviFakeDriver& d) { d.connectResult = 0x80041111; },
         "",
         false,
         false,
         0x80041111,
         nullptr,
         {"connect TCPIP::h1::INSTR"},
         true},
        // Not simulating with QueryInstrStatus: the framework's status clear has no I/O session.
        {"status clear",
         {},
         "QueryInstrStatus=1",
         false,
         false,
         0x80044214,
         "ZelkMultifunction: I/O error: .\r\nIO not available.",
         {"connect TCPIP::h1::INSTR", "disconnect"},
         true},
        {"identity",
         [](IviFakeDriver& d) { d.identityResult = 0x80042222; },
         "",
         false,
         false,
         0x80042222,
         nullptr,
         {"connect TCPIP::h1::INSTR", "identity", "disconnect"},
         true},
        {"model",
         [](IviFakeDriver& d) {
             // With acceptance of every model switched off, the name qm9999 is refused, and it
             // comes back in the error text just as the driver reported it.
             d.acceptEveryModel = false;
             d.identityModel = "qm9999";
         },
         "",
         true,
         false,
         0x8004705E,
         "ZelkMultifunction: Instrument ID query failed.\r\nUnrecognized model: qm9999.",
         {"connect TCPIP::h1::INSTR", "identity", "disconnect"},
         true},
        // The DAC channels are made, the counter channels' names cannot be listed.
        {"children",
         [](IviFakeDriver& d) { d.counterNamesResult = 0x80043332; },
         "",
         false,
         false,
         0x80043332,
         nullptr,
         {"connect TCPIP::h1::INSTR", "identity", "disconnect"},
         true},
        {"driver hook",
         [](IviFakeDriver& d) { d.initializedResult = 0x80043333; },
         "",
         false,
         false,
         0x80043333,
         nullptr,
         {"connect TCPIP::h1::INSTR", "identity", "init IviFakeDriver", "disconnect"},
         true},
        {"channel hook",
         [](IviFakeDriver&) {
             // Static members, so they act on every counter channel made from now on; the name
             // narrows the failure to CH3. The end of the loop puts both back.
             FakeCounterChannel::failingName = "CH3";
             FakeCounterChannel::initializeResult = 0x80044444;
         },
         "",
         false,
         false,
         0x80044444,
         nullptr,
         {"connect TCPIP::h1::INSTR", "identity", "init IviFakeDriver", "disconnect"},
         true},
        {"reset",
         [](IviFakeDriver& d) { d.resetResult = 0x80045555; },
         "",
         false,
         true,
         0x8004705F,
         "ZelkMultifunction: Instrument reset failed.",
         {"connect TCPIP::h1::INSTR", "identity", "init IviFakeDriver", "Reset", "disconnect"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The record is static: without this the hooks of the previous case would show up in this
        // case's list.
        FakeRecord::Reset();
        com::CComPtr<IIviDriver> fresh = CreateIviFakeDriver(&driver);
        // Pointing itf at the new driver gives up the fixture's reference on the previous one, so
        // each case starts on a driver without earlier state.
        itf = fresh;
        if (c.arrange) {
            c.arrange(*driver);
        }
        // With Trace on, so that the trace file's close can be seen.
        const std::string traceFile = scratch / (std::string(c.name) + ".xml");
        // DriverSetup stands last because the text after it belongs to it as a whole, commas
        // included. The status clear case gives QueryInstrStatus=1, DriverSetup=Trace=true,
        // TraceName= and the path.
        const std::string options = std::string(c.options) + (*c.options != '\0' ? ", " : "") +
                                    "DriverSetup=Trace=true, TraceName=" + traceFile;
        EXPECT_STATUS(c.status, Init("TCPIP::h1::INSTR", options, c.idQuery, c.reset));
        const ErrorInformation info = TakeErrorInformation();
        // A status from the driver's own steps passes through without error information; failures
        // the framework finds itself come with a description. The failed reset is the mixed case:
        // the hook returns 0x80045555, the caller gets 0x8004705F and a text.
        EXPECT_EQ(c.description != nullptr, info.present);
        if (c.description != nullptr) {
            EXPECT_EQ(c.description, info.description);
            EXPECT_EQ(IID_IIviDriver, info.iid);
        }
        EXPECT_EQ(c.hooks, DriverHooks());
        EXPECT_FALSE(driver->IsInitialized());
        EXPECT_EQ(0u, driver->ChildKinds());
        EXPECT_EQ(0, FakeRecord::liveChannels.load());
        EXPECT_EQ(nullptr, driver->GetRoot());
        EXPECT_EQ(framework::TraceFileState::Closed, driver->GetTraceFile()->GetState());
        EXPECT_EQ(c.traceStarted, FileExists(traceFile));
        if (c.traceStarted) {
            EXPECT_TRUE(Finished(ReadFileBytes(traceFile)));
        }
        EXPECT_EQ(2u, RefCount(fresh));  // fresh and itf: the children gave theirs back
        FakeCounterChannel::failingName.clear();
        FakeCounterChannel::initializeResult = S_OK;
    }
}

TEST_F(InitializeTest, ANullResourceNameIsRefusedBeforeAnything) {
    EXPECT_STATUS(0x80047010, itf->Initialize(nullptr, VARIANT_FALSE, VARIANT_FALSE, nullptr));
    EXPECT_EQ(
        "ZelkMultifunction: Invalid value '0' for method 'Initialize', parameter "
        "'ResourceName'.",
        TakeErrorInformation().description);
    EXPECT_TRUE(DriverHooks().empty());
    EXPECT_FALSE(driver->IsInitialized());
    EXPECT_TRUE(driver->OptionString().empty());  // no configuration was loaded
}

TEST_F(InitializeTest, InitializeConnectsMakesTheChannelsAndCloseUndoesIt) {
    // The baseline for the counts below: 1 before, 1 + 2 * 26 = 53 with the channels made, and 1
    // again after Close.
    EXPECT_EQ(1u, RefCount(itf));
    const std::string traceFile = scratch / "session.xml";
    ASSERT_STATUS(S_OK,
                  Init("TCPIP::h1::INSTR",
                       "Simulate=true, DriverSetup=Model=abc, Trace=1, TraceName=" + traceFile));
    EXPECT_EQ(kInitialized, DriverHooks());
    VARIANT_BOOL initialized = VARIANT_FALSE;
    EXPECT_STATUS(S_OK, itf->get_Initialized(&initialized));
    EXPECT_EQ(VARIANT_TRUE, initialized);
    EXPECT_EQ(3u, driver->ChildKinds());
    EXPECT_EQ(26, FakeRecord::liveChannels.load());
    EXPECT_EQ(1u + 2u * 26u, RefCount(itf));  // each channel: root and parent
    EXPECT_EQ(driver, driver->GetRoot());
    EXPECT_EQ("Model=abc, Trace=1, TraceName=" + traceFile, driver->DriverSetupText());
    EXPECT_EQ(framework::TraceFileState::Open, driver->GetTraceFile()->GetState());
    // Gives Close something to drop, so that the count of 0 afterwards means the cache was
    // emptied.
    driver->AddCachedValue("level", std::make_unique<RecordingCachedValue>("level"));

    FakeRecord::Reset();
    ASSERT_STATUS(S_OK, itf->Close());
    EXPECT_EQ((Hooks{"disconnect", "close IviFakeDriver"}), DriverHooks());
    // Every channel's close hook ran before the driver's.
    EXPECT_EQ(26u + 2u, FakeRecord::Hooks().size());
    // The record holds 28 entries: 26 channel hooks, the disconnect and this one, which must come
    // last.
    EXPECT_EQ("close IviFakeDriver", FakeRecord::Hooks().back());
    EXPECT_FALSE(driver->IsInitialized());
    EXPECT_EQ("", driver->DriverSetupText());
    EXPECT_EQ(0u, driver->CachedValueCount());
    EXPECT_EQ(0u, driver->ChildKinds());
    EXPECT_EQ(0, FakeRecord::liveChannels.load());
    EXPECT_EQ(nullptr, driver->GetRoot());
    EXPECT_EQ(1u, RefCount(itf));
    // The trace file closed at the end of Close's own record.
    EXPECT_EQ(framework::TraceFileState::Closed, driver->GetTraceFile()->GetState());
    const std::string trace = ReadFileBytes(traceFile);
    EXPECT_NE(std::string::npos, trace.find("<Method Name=\"Close\""));
    EXPECT_TRUE(Finished(trace));

    EXPECT_STATUS(0x8004701D, itf->Close());  // Close twice
    EXPECT_EQ("ZelkMultifunction: A connection to the instrument has not been established.",
              TakeErrorInformation().description);
}

TEST_F(InitializeTest, ASecondInitializeIsRefusedAndLeavesTheSessionAsItWas) {
    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", "Simulate=true"));
    FakeRecord::Reset();
    // The refused call asks for another resource and Cache=false; neither may reach the running
    // session, so the descriptor stays h1 and the cache flag stays true.
    EXPECT_STATUS(0x80047061, Init("TCPIP::h2::INSTR", "Cache=false"));
    EXPECT_EQ("ZelkMultifunction: The driver is already initialized.",
              TakeErrorInformation().description);
    EXPECT_TRUE(DriverHooks().empty());
    EXPECT_TRUE(driver->IsInitialized());
    EXPECT_EQ(26, FakeRecord::liveChannels.load());
    EXPECT_EQ("TCPIP::h1::INSTR", driver->ResourceDescriptor());
    EXPECT_TRUE(driver->Flags().cache);
}

TEST_F(InitializeTest, AFailedInitializesDriverSetupTextDoesNotReachTheNextInitialize) {
    driver->connectResult = 0x80041111;
    EXPECT_STATUS(0x80041111, Init("TCPIP::h1::INSTR", "Simulate=true, DriverSetup=Model=abc"));
    EXPECT_EQ("Model=abc", driver->DriverSetupText());  // kept until the next Initialize
    driver->connectResult = S_OK;
    // The option string has no DriverSetup this time, so an empty text below shows that the old
    // Model=abc was replaced and not inherited.
    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", "Simulate=true"));
    EXPECT_EQ("", driver->DriverSetupText());
    ASSERT_STATUS(S_OK, itf->Close());
}

TEST_F(InitializeTest, ClosingDirectlyWhenNotInitialisedReportsMessage12) {
    const DirectCall call(driver);
    // The qualified name calls the base class's Close directly, without virtual dispatch, so the
    // refusal seen here is that of the framework's own method.
    EXPECT_STATUS(0x8004701D, driver->framework::CDriver::Close());
    EXPECT_EQ("ZelkMultifunction: A connection to the instrument has not been established.",
              TakeErrorInformation().description);
}

TEST_F(InitializeTest, AFailingDisconnectDoesNotFailClose) {
    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", ""));
    // Close returns S_OK in place of this status and still ends the session, so a failing
    // disconnect cannot keep the driver open.
    driver->disconnectResult = 0x80046666;
    EXPECT_STATUS(S_OK, itf->Close());
    EXPECT_FALSE(driver->IsInitialized());
    EXPECT_EQ(0, FakeRecord::liveChannels.load());
}

TEST_F(InitializeTest, AFailingCloseHookStillReleasesTheChannels) {
    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", ""));
    FakeDioChannel::failingName = "DIO2";
    // Close hands this status back to the caller, yet the other channels are released too and the
    // driver no longer counts as initialised.
    FakeDioChannel::closeResult = 0x80047777;
    EXPECT_STATUS(0x80047777, itf->Close());
    // Put back before the second half, which opens the same driver again and needs the channel
    // hooks to succeed.
    FakeDioChannel::failingName.clear();
    FakeDioChannel::closeResult = S_OK;
    EXPECT_FALSE(driver->IsInitialized());
    EXPECT_EQ(0u, driver->ChildKinds());
    EXPECT_EQ(0, FakeRecord::liveChannels.load());
    EXPECT_EQ(1u, RefCount(itf));

    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", ""));
    driver->closeResult = 0x80048888;  // the driver's own close hook
    EXPECT_STATUS(0x80048888, itf->Close());
    EXPECT_EQ(0, FakeRecord::liveChannels.load());
    EXPECT_EQ(1u, RefCount(itf));
}

TEST_F(InitializeTest, SimulatedWithQueryInstrumentStatusNeedsNoStatusClear) {
    // The same QueryInstrStatus setting fails in the table above with 0x80044214 when not
    // simulating; simulation is what lets it pass without an I/O session.
    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", "Simulate=true, QueryInstrStatus=true"));
    EXPECT_EQ(kInitialized, DriverHooks());
    EXPECT_TRUE(driver->Flags().queryInstrumentStatus);
}

TEST_F(InitializeTest, ResetAtInitializeRunsTheDriversOwnResetAfterTheChannelsAreMade) {
    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", "Simulate=true", false, true));
    EXPECT_EQ((Hooks{"connect TCPIP::h1::INSTR", "identity", "init IviFakeDriver", "Reset"}),
              DriverHooks());
    EXPECT_EQ("IIviDriverUtility.Reset", driver->resetCall);  // its own call inside Initialize
    // The Reset of the simulated driver notified every channel (once more after its creation).
    const std::vector<std::string>& hooks = FakeRecord::Hooks();
    // Counting starts at the driver's Reset entry because the channels were also reset when they
    // were made, and those earlier entries would raise the count above 26. Without a Reset entry
    // the range is empty and the count 0.
    const auto reset = std::find(hooks.begin(), hooks.end(), "Reset");
    EXPECT_EQ(26, std::count_if(reset, hooks.end(), [](const std::string& hook) {
                  return hook.rfind("reset Fake", 0) == 0;
              }));
    EXPECT_TRUE(driver->GetResetFlag());
    EXPECT_FALSE(driver->GetIdQueryFlag());
}

TEST_F(InitializeTest, AfterAFailedResetAndAfterCloseInitializeMakesNewChannels) {
    driver->resetResult = 0x80045555;
    EXPECT_STATUS(0x8004705F, Init("TCPIP::h1::INSTR", "", false, true));
    driver->resetResult = S_OK;
    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", "Simulate=true", false, true));
    com::CComPtr<IIviDriver> keep = itf;
    com::CComPtr<IFakeChannel> first;
    ASSERT_STATUS(S_OK, driver->GetRepCapItem<FakeCounterChannel>(Wide("CH1"), first.put(),
                                                                  IID_IFakeChannel));
    ASSERT_STATUS(S_OK, itf->Close());
    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", ""));
    com::CComPtr<IFakeChannel> second;
    ASSERT_STATUS(S_OK, driver->GetRepCapItem<FakeCounterChannel>(Wide("CH1"), second.put(),
                                                                  IID_IFakeChannel));
    // first still holds the old channel, so its memory cannot be reused and different addresses do
    // mean different objects.
    EXPECT_NE(first.Get(), second.Get());
    EXPECT_EQ(27, FakeRecord::liveChannels.load());  // the 26 new ones and the one held
}

TEST_F(InitializeTest, ChannelsHeldAfterCloseAreDetachedAndFailAsNotInitialised) {
    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", "Simulate=true"));
    com::CComPtr<IFakeChannel> channel;
    ASSERT_STATUS(
        S_OK, driver->GetRepCapItem<FakeDacChannel>(Wide("DAC2"), channel.put(), IID_IFakeChannel));
    long value = -1;
    EXPECT_STATUS(S_OK, channel->get_Value(&value));
    EXPECT_EQ(1, value);

    ASSERT_STATUS(S_OK, itf->Close());
    EXPECT_EQ(1, FakeRecord::liveChannels.load());
    EXPECT_EQ(1u, RefCount(itf));  // the held channel keeps no reference on the driver
    EXPECT_STATUS(0x8004701D, channel->get_Value(&value));
    EXPECT_FALSE(TakeErrorInformation().present);  // no root: no report
    channel.Release();
    EXPECT_EQ(0, FakeRecord::liveChannels.load());
}

}  // namespace
}  // namespace zelk::test
