// The inherent capabilities: driver operation flags and texts, identity values (generic and
// module), utility reset, self-test, error query and locking, and the null-output refusals.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "implementation/InherentCapabilityDriverOperation.h"
#include "implementation/InherentCapabilityIdentity.h"
#include "implementation/InherentCapabilityUtility.h"
#include "implementation/Multifunction.h"
#include "library/LibrarySession.h"

namespace zelk::coretest {
namespace {

// Tests start with an uninitialized root, because several of them check what works before
// Initialize; the others call InitializeSimulated themselves. Operations are reached through root,
// and their side effects are checked in the session's options, error queue and log file.
class InherentTest : public coretest::RootFixture {
protected:
    void InitializeSimulated() {
        ASSERT_STATUS(0, root->Initialize("", false, false, kSimulatedOptions));
    }

    // These references bind to objects reached through root, which the base fixture has to create
    // before this class's members are initialized. They must not be used once root has been reset.
    LibInherentCapabilityDriverOperation& operation = *root->DriverOperation;
    LibInherentCapabilityIdentity& identity = *root->Identity;
    LibInherentCapabilityUtility& utility = *root->Utility;
};

// The flags are plain session options and can be read and written without a connection, whereas
// the operations in the list below have to refuse with kNotInitialized.
TEST_F(InherentTest, FlagsWorkWithoutInitializeExceptTheCheckedOnes) {
    EXPECT_TRUE(operation.Cache.Get());
    operation.Cache.Set(false);
    EXPECT_FALSE(operation.Cache.Get());
    // The property writes through to the session's options and keeps no copy of its own.
    EXPECT_FALSE(Session().GetOptions().cache);

    operation.InterchangeCheck.Set(true);
    EXPECT_TRUE(operation.InterchangeCheck.Get());
    EXPECT_STATUS(0, operation.ResetInterchangeCheck());
    EXPECT_FALSE(operation.InterchangeCheck.Get());

    operation.RangeCheck.Set(false);
    EXPECT_FALSE(operation.RangeCheck.Get());
    operation.RecordCoercions.Set(true);
    EXPECT_TRUE(operation.RecordCoercions.Get());
    operation.QueryInstrumentStatus.Set(true);  // the setter does not check
    // Read from the options, as the getter would throw kNotInitialized at this point.
    EXPECT_TRUE(Session().GetOptions().queryInstrStatus);
    Session().GetOptions().queryInstrStatus = false;

    // Simulate is refused in both directions, unlike QueryInstrumentStatus, whose setter succeeded
    // above.
    const std::vector<std::pair<const char*, std::function<void()>>> checked = {
        {"get_QueryInstrumentStatus", [&] { operation.QueryInstrumentStatus.Get(); }},
        {"get_DriverSetup", [&] { operation.DriverSetup.Get(); }},
        {"get_IoResourceDescriptor", [&] { operation.IoResourceDescriptor.Get(); }},
        {"get_Simulate", [&] { operation.Simulate.Get(); }},
        {"put_Simulate", [&] { operation.put_Simulate(true); }},
        {"get_GroupCapabilities", [&] { identity.GroupCapabilities.Get(); }},
        {"get_InstrumentManufacturer", [&] { identity.InstrumentManufacturer.Get(); }},
        {"get_InstrumentModel", [&] { identity.InstrumentModel.Get(); }},
        {"get_InstrumentFirmwareRevision", [&] { identity.InstrumentFirmwareRevision.Get(); }},
        {"ErrorQuery",
         [&] {
             // Left uninitialized because the call has to throw before anybody reads it.
             std::int32_t c;
             utility.ErrorQuery(&c, nullptr);
         }},
        {"Reset", [&] { utility.Reset(); }},
        {"SelfTest",
         [&] {
             std::int32_t r;
             utility.SelfTest(&r, nullptr);
         }},
        {"Disable", [&] { utility.Disable(); }},
    };
    for (const auto& [name, call] : checked) {
        SCOPED_TRACE(name);
        EXPECT_STATUS(kNotInitialized, ThrownBy(call).code);
    }
}

TEST_F(InherentTest, TextsOfASimulatedSession) {
    const std::string resource = "TCPIP0::Some Host::INSTR";
    ASSERT_STATUS(0, root->Initialize(resource, false, false, kSimulatedOptions));
    EXPECT_EQ(operation.DriverSetup.Get(), "slots=(3=x)");  // as parsed: no blanks, lower case
    EXPECT_EQ(operation.IoResourceDescriptor.Get(), resource);
    EXPECT_EQ(operation.LogicalName.Get(), "");
    EXPECT_TRUE(operation.Simulate.Get());
    // The start text shows that the output is really written: an empty result must replace "old".
    std::string text = "old";
    EXPECT_STATUS(0, operation.GetNextCoercionRecord(&text));
    EXPECT_EQ(text, "");
    text = "old";
    EXPECT_STATUS(0, operation.GetNextInterchangeWarning(&text));
    EXPECT_EQ(text, "");
    EXPECT_STATUS(0, operation.ClearInterchangeWarnings());
    EXPECT_STATUS(0, operation.InvalidateAllAttributes());

    // Simulation fixed by the option string cannot be switched off.
    EXPECT_STATUS(0, operation.put_Simulate(true));
    // Writing true again is accepted because it changes nothing; writing false throws 0x80047062,
    // and the flag keeps its value.
    EXPECT_STATUS(StatusCode(0x80047062u), ThrownBy([&] { operation.Simulate.Set(false); }).code);
    EXPECT_TRUE(Session().GetSimulate());
}

// Identity as reached through the module's root: the model and the supported models are fixed
// texts even in simulation, while the firmware revision gives a placeholder.
TEST_F(InherentTest, ModuleIdentityValues) {
    // Values that need no connection.
    EXPECT_EQ(identity.Description.Get(), "Software driver for Ostrel Multifunction instruments");
    InitializeSimulated();
    // Pointers to the properties are kept rather than their values, so each Get runs in the loop
    // below.
    const std::vector<std::pair<const ReadOnlyProperty<std::string>*, std::string>> texts = {
        {&identity.Description, "Software driver for Ostrel Multifunction instruments"},
        {&identity.Revision, ""},
        {&identity.Vendor, "Ostrel Daravezador Corporation"},
        {&identity.GroupCapabilities, ""},
        {&identity.Identifier, "ZelkMultifunction"},
        {&identity.InstrumentFirmwareRevision, "Not available while simulating"},
        {&identity.InstrumentManufacturer, "Ostrel Daravezador Corporation"},
        {&identity.InstrumentModel, "qm4700-7316"},
        {&identity.SupportedInstrumentModels, "qm4700-7316"},
    };
    for (const auto& [record, expected] : texts) {
        EXPECT_EQ(record->Get(), expected);
    }
    EXPECT_EQ(identity.SpecificationMajorVersion.Get(), 0);
    EXPECT_EQ(identity.SpecificationMinorVersion.Get(), 0);
}

// An ImpInherentCapabilityIdentity built directly on a session gives the generic texts, without
// the module's own description, identifier and supported models that root->Identity returns.
TEST(GenericIdentity, GenericValuesAndTheModelQuery) {
    ConnectedSession link;
    ASSERT_STATUS(0, link.Connect("", kSimulatedOptions));
    ImpInherentCapabilityIdentity identity(&link.session, &link.state);
    EXPECT_EQ(identity.Description.Get(), "Software driver for Ostrel instruments");
    EXPECT_EQ(identity.Revision.Get(), "");
    EXPECT_EQ(identity.Vendor.Get(), "Ostrel Daravezador Corporation");
    EXPECT_EQ(identity.GroupCapabilities.Get(), "");
    EXPECT_EQ(identity.Identifier.Get(), "");
    EXPECT_EQ(identity.InstrumentManufacturer.Get(), "Ostrel Daravezador Corporation");
    EXPECT_EQ(identity.SupportedInstrumentModels.Get(), "");
    EXPECT_EQ(identity.SpecificationMajorVersion.Get(), 0);
    // One mainframe entry, simulated: no text arrives.
    EXPECT_EQ(identity.InstrumentModel.Get(), "Not available while simulating,");
}

// Two fakes form one session. Both queries go to slot 0 of each mainframe in turn, but they
// combine the replies differently: the firmware query keeps the last text, the model query joins
// them all.
TEST(GenericIdentity, FirmwareAndModelAskEveryMainframe) {
    FakeMainframe first(LoopbackHost(3));
    FakeMainframe second(LoopbackHost(4));
    // Builds a reply handler for a fixed text. The handler keeps only the pointer and runs later,
    // so value has to outlive it, as string literals do.
    auto text = [](const char* value) {
        return [value](const Request&) {
            // The count includes the terminating NUL: "1.0.7" is sent as 6 characters.
            std::int32_t count = static_cast<std::int32_t>(std::string(value).size() + 1);
            const char* data = value;
            return Reply::Values(0, "%a1", &count, &data);
        };
    };
    first.OnRequest(0, 0x1, text("1.0.7"));
    second.OnRequest(0, 0x1, text("2.4.1"));
    first.OnRequest(0, 0xC, text("M-1"));
    second.OnRequest(0, 0xC, text("M-2"));

    ConnectedSession link;
    // Two resources joined by a comma put both mainframes into the same session.
    ASSERT_STATUS(0, link.Connect(Resource(first.Host()) + "," + Resource(second.Host()),
                                  RealOptions("3=x,105=y")));
    ImpInherentCapabilityIdentity identity(&link.session, &link.state);
    // The text of the last mainframe asked.
    EXPECT_EQ(identity.InstrumentFirmwareRevision.Get(), "2.4.1");
    EXPECT_EQ(identity.InstrumentModel.Get(), "M-1,M-2,");
    // One request per query. The firmware query is the first in the record, so connecting sent
    // nothing to this fake before it.
    ASSERT_TRUE(first.WaitForRequests(2));
    EXPECT_EQ(first.Requests()[0].code, 0x1u);
    EXPECT_EQ(first.Requests()[0].slot, 0);

    // A failed exchange stops the loop with its status.
    first.OnRequest(0, 0x1, Reply::Status(StatusCode(0x80098004u)));
    std::string revision;
    EXPECT_STATUS(StatusCode(0x80098004u),
                  ThrownBy([&] { identity.get_InstrumentFirmwareRevision(&revision); }).code);
    // After a failure on the first mainframe the output holds the placeholder, although this
    // session is connected to a peer and does not simulate.
    EXPECT_EQ(revision, "Not available while simulating");
    // Still the one firmware and one model request from above; a third would mean that the loop
    // went on after the failure.
    EXPECT_EQ(second.RequestCount(), 2u);
}

// Both calls always throw 0x80047011. The qualified method name is the exception's first argument
// and also appears in the message text.
TEST_F(InherentTest, LockingIsRefusedWithTheMethodName) {
    for (const char* name : {"LockObject", "UnlockObject"}) {
        SCOPED_TRACE(name);
        const ZelkException thrown = ThrownBy([&] {
            std::string(name) == "LockObject" ? utility.LockObject() : utility.UnlockObject();
        });
        EXPECT_STATUS(StatusCode(0x80047011u), thrown.code);
        // The generic class is named even though utility belongs to the module's root, unlike
        // Reset or SelfTest, which are traced under the module's own class.
        const std::string method = std::string("ImpInherentCapabilityUtility::") + name;
        EXPECT_EQ(thrown.arguments[0], method);
        EXPECT_EQ(thrown.message,
                  "Does not support this class-compliant feature: method " + method + ".");
    }
}

// The order inside Reset matters here: it clears the queue first, then fails its connection check
// and adds that failure. The count is therefore 1 before and after, but the entry is a different
// one.
TEST_F(InherentTest, ModuleResetClearsTheQueueBeforeItsCheck) {
    // A refused lock puts an entry into the error queue without needing a connection; ThrownBy
    // catches the exception so that the test can go on.
    ThrownBy([&] { utility.LockObject(); });
    ASSERT_EQ(Session().GetErrorQueue().GetEntryCount(), 1u);
    EXPECT_STATUS(kNotInitialized, ThrownBy([&] { utility.Reset(); }).code);
    // Only the reset's own failure is left.
    EXPECT_EQ(Session().GetErrorQueue().GetEntryCount(), 1u);
    // The count alone could not tell the old entry from the new one, so the code of the current
    // entry is checked too.
    EXPECT_STATUS(kNotInitialized, Session().GetErrorQueue().GetCurrent().code);
}

// ResetWithDefaults runs the module's Reset and then restores the options. Both are traced, the
// outer call first.
TEST_F(InherentTest, ResetWithDefaultsRestoresTheOptionsAndTracesTwice) {
    InitializeSimulated();
    coretest::TempLog log("zelk_core_reset_defaults.txt");
    // Opened after Initialize, so the calls made while initializing are not in the file and the
    // line numbers below stay fixed.
    ASSERT_STATUS(0, Session().GetLogFile().Open(log.Path(), "w"));
    operation.RangeCheck.Set(false);
    operation.Cache.Set(false);
    operation.RecordCoercions.Set(true);
    EXPECT_STATUS(0, utility.ResetWithDefaults());
    // Closed before the getters below, so that they add no lines to the five expected, and before
    // Lines reads the file.
    Session().GetLogFile().Close();
    EXPECT_TRUE(operation.RangeCheck.Get());
    EXPECT_TRUE(operation.Cache.Get());
    EXPECT_FALSE(operation.RecordCoercions.Get());

    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[3].find("ImpMultifunctionInherentCapabilityUtility::ResetWithDefaults"),
              std::string::npos);
    // The four blanks after the name tell this line from the one for ResetWithDefaults, which also
    // contains "Reset".
    EXPECT_NE(lines[4].find("ImpMultifunctionInherentCapabilityUtility::Reset    "),
              std::string::npos);
}

// The module's ResetWithDefaults checks the connection before it resets: the reset does not run
// (the queue keeps its earlier entry) and the options stay as they were.
TEST_F(InherentTest, ResetWithDefaultsBeforeInitializeNeitherResetsNorRestores) {
    operation.RangeCheck.Set(false);
    ThrownBy([&] { utility.LockObject(); });
    EXPECT_STATUS(kNotInitialized, ThrownBy([&] { utility.ResetWithDefaults(); }).code);
    EXPECT_FALSE(Session().GetOptions().rangeCheck);
    // One entry from the refused lock and one from the failed connection check. Had the reset run,
    // it would have cleared the first and left 1.
    EXPECT_EQ(Session().GetErrorQueue().GetEntryCount(), 2u);
}

// The generic utility works on a session that was never connected, where the module's Reset would
// throw kNotInitialized. Its Reset puts the flags back, simulate included, but keeps the driver
// setup text.
TEST_F(InherentTest, GenericUtilityResetsOnlyTheOptions) {
    ConnectedSession link;
    ImpInherentCapabilityUtility generic(&link.session, &link.state);
    link.session.GetOptions().rangeCheck = false;
    link.session.GetOptions().simulate = true;
    link.session.GetOptions().driverSetup = "kept";
    EXPECT_STATUS(0, generic.Reset());
    EXPECT_TRUE(link.session.GetOptions().rangeCheck);
    EXPECT_FALSE(link.session.GetOptions().simulate);
    EXPECT_EQ(link.session.GetOptions().driverSetup, "kept");
    // Starts at -1 so that the 0 checked below must have been written by SelfTest, which also
    // accepts a null message.
    std::int32_t result = -1;
    EXPECT_STATUS(0, generic.SelfTest(&result, nullptr));
    EXPECT_EQ(result, 0);
    EXPECT_STATUS(0, generic.Disable());
}

// Each operation's call line: its traced class and name, and the parameter texts of its table row.
TEST_F(InherentTest, CallLinesNameTheTracedClassAndParameters) {
    InitializeSimulated();
    coretest::TempLog log("zelk_core_inherent_trace.txt");
    ASSERT_STATUS(0, Session().GetLogFile().Open(log.Path(), "w"));
    std::string text;
    bool flag = false;
    std::int32_t number = 0;
    // Expected texts are exact: the name, four blanks, then the parameter text, so a row without
    // parameters ends in blanks. Inputs show their value, as in "val = true". Close stands last
    // because the operations before it need the initialized session. UnlockObject throws, and the
    // inner ThrownBy lets the loop carry on after its call line is written.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { operation.ClearInterchangeWarnings(); },
         "ImpInherentCapabilityDriverOperation::ClearInterchangeWarnings    "},
        {[&] { operation.GetNextCoercionRecord(&text); },
         "ImpInherentCapabilityDriverOperation::GetNextCoercionRecord    "},
        {[&] { operation.get_DriverSetup(&text); },
         "ImpInherentCapabilityDriverOperation::get_DriverSetup    "},
        {[&] { operation.get_LogicalName(&text); },
         "ImpInherentCapabilityDriverOperation::get_LogicalName    val"},
        {[&] { operation.get_InterchangeCheck(&flag); },
         "ImpInherentCapabilityDriverOperation::get_InterchangeCheck    val"},
        {[&] { operation.put_InterchangeCheck(true); },
         "ImpInherentCapabilityDriverOperation::put_InterchangeCheck    val = true"},
        {[&] { operation.get_Cache(&flag); },
         "ImpInherentCapabilityDriverOperation::get_Cache    val"},
        {[&] { operation.get_QueryInstrumentStatus(&flag); },
         "ImpInherentCapabilityDriverOperation::get_QueryInstrumentStatus    "},
        {[&] { operation.put_QueryInstrumentStatus(false); },
         "ImpInherentCapabilityDriverOperation::put_QueryInstrumentStatus    val = false"},
        {[&] { operation.get_RangeCheck(&flag); },
         "ImpInherentCapabilityDriverOperation::get_RangeCheck    val"},
        {[&] { operation.put_RecordCoercions(false); },
         "ImpInherentCapabilityDriverOperation::put_RecordCoercions    val = false"},
        {[&] { operation.get_Simulate(&flag); },
         "ImpInherentCapabilityDriverOperation::get_Simulate    "},
        {[&] { operation.put_Simulate(true); },
         "ImpMultifunctionInherentDriverOperation::put_Simulate    val = true"},
        {[&] { identity.get_Vendor(&text); }, "ImpInherentCapabilityIdentity::get_Vendor    "},
        {[&] { identity.get_SpecificationMajorVersion(&number); },
         "ImpInherentCapabilityIdentity::get_SpecificationMajorVersion    "},
        {[&] { utility.ErrorQuery(&number, &text); },
         "ImpInherentCapabilityUtility::ErrorQuery    "},
        {[&] { ThrownBy([&] { utility.UnlockObject(); }); },
         "ImpInherentCapabilityUtility::UnlockObject    "},
        {[&] { utility.SelfTest(&number, &text); },
         "ImpMultifunctionInherentCapabilityUtility::SelfTest    "},
        {[&] { utility.Disable(); }, "ImpMultifunctionInherentCapabilityUtility::Disable    "},
        {[&] { root->get_Initialized(&flag); }, "ImpInherent::get_Initialized    "},
        {[&] { root->Close(); }, "ImpInherent::Close    "},
    };
    for (const auto& [call, line] : cases) {
        call();
    }
    // Closed first, so that nothing written is still held back when Lines reads the file.
    Session().GetLogFile().Close();

    std::vector<std::string> calls;
    for (const std::string& line : log.Lines()) {
        // Only the call lines count; whatever else the log holds, such as output of the refused
        // unlock, is passed over.
        if (line.rfind("Function call:  ", 0) == 0) {
            // The + 2 skips the two blanks in front of the class name, so the kept text starts at
            // "Imp", for example "ImpInherent::Close    " with its trailing blanks.
            calls.push_back(line.substr(line.find("  Imp") + 2));
        }
    }
    // Each case has to write exactly one call line. A missing or an additional one would shift the
    // pairs below, so the test stops here if the numbers differ.
    ASSERT_EQ(calls.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(calls[i], cases[i].second);
    }
}

// Null outputs are refused with 0x80047058 naming the traced operation and the parameter.
TEST_F(InherentTest, NullOutputsAreRefusedByTable) {
    // Several of these operations throw kNotInitialized on a session that is not initialized,
    // which would hide the refusal of the null output.
    InitializeSimulated();
    // One refusal: the call with its null output, and the two texts expected as the exception's
    // first and second argument.
    struct Case {
        std::function<void()> call;
        const char* method;
        const char* parameter;
    };
    // The parameter is mostly "val", but ErrorQuery and SelfTest report "ErrorCode" and
    // "TestResult": with both of their outputs null, the numeric one is named. SelfTest is again
    // named by the module's class, ErrorQuery by the generic one.
    const std::vector<Case> cases = {
        {[&] { operation.GetNextCoercionRecord(nullptr); },
         "ImpInherentCapabilityDriverOperation::GetNextCoercionRecord", "val"},
        {[&] { operation.GetNextInterchangeWarning(nullptr); },
         "ImpInherentCapabilityDriverOperation::GetNextInterchangeWarning", "val"},
        {[&] { operation.get_DriverSetup(nullptr); },
         "ImpInherentCapabilityDriverOperation::get_DriverSetup", "val"},
        {[&] { operation.get_IoResourceDescriptor(nullptr); },
         "ImpInherentCapabilityDriverOperation::get_IoResourceDescriptor", "val"},
        {[&] { operation.get_LogicalName(nullptr); },
         "ImpInherentCapabilityDriverOperation::get_LogicalName", "val"},
        {[&] { operation.get_InterchangeCheck(nullptr); },
         "ImpInherentCapabilityDriverOperation::get_InterchangeCheck", "val"},
        {[&] { operation.get_Cache(nullptr); }, "ImpInherentCapabilityDriverOperation::get_Cache",
         "val"},
        {[&] { operation.get_QueryInstrumentStatus(nullptr); },
         "ImpInherentCapabilityDriverOperation::get_QueryInstrumentStatus", "val"},
        {[&] { operation.get_RangeCheck(nullptr); },
         "ImpInherentCapabilityDriverOperation::get_RangeCheck", "val"},
        {[&] { operation.get_RecordCoercions(nullptr); },
         "ImpInherentCapabilityDriverOperation::get_RecordCoercions", "val"},
        {[&] { operation.get_Simulate(nullptr); },
         "ImpInherentCapabilityDriverOperation::get_Simulate", "val"},
        {[&] { identity.get_Description(nullptr); },
         "ImpInherentCapabilityIdentity::get_Description", "val"},
        {[&] { identity.get_Revision(nullptr); }, "ImpInherentCapabilityIdentity::get_Revision",
         "val"},
        {[&] { identity.get_Vendor(nullptr); }, "ImpInherentCapabilityIdentity::get_Vendor", "val"},
        {[&] { identity.get_GroupCapabilities(nullptr); },
         "ImpInherentCapabilityIdentity::get_GroupCapabilities", "val"},
        {[&] { identity.get_Identifier(nullptr); }, "ImpInherentCapabilityIdentity::get_Identifier",
         "val"},
        {[&] { identity.get_InstrumentFirmwareRevision(nullptr); },
         "ImpInherentCapabilityIdentity::get_InstrumentFirmwareRevision", "val"},
        {[&] { identity.get_InstrumentManufacturer(nullptr); },
         "ImpInherentCapabilityIdentity::get_InstrumentManufacturer", "val"},
        {[&] { identity.get_InstrumentModel(nullptr); },
         "ImpInherentCapabilityIdentity::get_InstrumentModel", "val"},
        {[&] { identity.get_SpecificationMajorVersion(nullptr); },
         "ImpInherentCapabilityIdentity::get_SpecificationMajorVersion", "val"},
        {[&] { identity.get_SpecificationMinorVersion(nullptr); },
         "ImpInherentCapabilityIdentity::get_SpecificationMinorVersion", "val"},
        {[&] { identity.get_SupportedInstrumentModels(nullptr); },
         "ImpInherentCapabilityIdentity::get_SupportedInstrumentModels", "val"},
        {[&] { utility.ErrorQuery(nullptr, nullptr); }, "ImpInherentCapabilityUtility::ErrorQuery",
         "ErrorCode"},
        {[&] { utility.SelfTest(nullptr, nullptr); },
         "ImpMultifunctionInherentCapabilityUtility::SelfTest", "TestResult"},
        {[&] { root->get_Initialized(nullptr); }, "ImpInherent::get_Initialized", "val"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        const ZelkException thrown = ThrownBy(c.call);
        EXPECT_STATUS(StatusCode(0x80047058u), thrown.code);
        EXPECT_EQ(thrown.arguments[0], c.method);
        EXPECT_EQ(thrown.arguments[1], c.parameter);
    }
}

// The same utility on a session with a fake mainframe on a loopback address, with one module in
// slot 3. Tests install a handler for a slot and request code, call the operation, and then check
// the recorded request or the status and outputs made from the reply.
class UtilityAgainstFake : public InherentTest {
protected:
    UtilityAgainstFake() : fake(LoopbackHost(5)) {}
    // Members of this class are destroyed before those of the base, so the fake would go while
    // root still has its session. Resetting root here ends the session first, with the peer still
    // present.
    ~UtilityAgainstFake() override { root.reset(); }
    void SetUp() override {
        ASSERT_STATUS(0, root->Initialize(Resource(fake.Host()), false, false, RealOptions("3=x")));
        // Waiting here fixes the numbering: the first request a test causes itself is the third.
        ASSERT_TRUE(fake.WaitForRequests(2));  // open slot, configuration
    }
    // Waits until count requests have arrived, the two from SetUp included, and returns the
    // latest. It uses EXPECT_TRUE because the ASSERT macros cannot be used in a function that
    // returns a value.
    Request LastRequest(size_t count) {
        EXPECT_TRUE(fake.WaitForRequests(count));
        return fake.Requests().back();
    }
    FakeMainframe fake;
};

// Without a handler of its own the fake answers the reset with success. The request goes to the
// module's slot without arguments, and the entry left by the refused lock is gone afterwards.
TEST_F(UtilityAgainstFake, ResetSendsTheModuleResetAndClearsTheQueue) {
    ThrownBy([&] { utility.LockObject(); });
    EXPECT_EQ(Session().GetErrorQueue().GetEntryCount(), 1u);
    EXPECT_STATUS(0, utility.Reset());
    const Request request = LastRequest(3);
    EXPECT_EQ(request.code, 0x7FFF000Fu);
    EXPECT_EQ(request.slot, 3);
    EXPECT_TRUE(request.arguments.empty());
    EXPECT_EQ(Session().GetErrorQueue().GetEntryCount(), 0u);

    // From here the fake answers the same request with an error status, which Reset has to throw.
    fake.OnRequest(3, 0x7FFF000F, Reply::Status(StatusCode(0x80098004u)));
    EXPECT_STATUS(StatusCode(0x80098004u), ThrownBy([&] { utility.Reset(); }).code);
}

// StatusOf takes a status whether it is returned or thrown, so warnings and errors fit into one
// table. A warning comes through unchanged, and a reply without arguments ends in 0xBAAD002C.
TEST_F(UtilityAgainstFake, ResetStatusComesFromTheReply) {
    const struct {
        const char* name;
        Reply reply;
        std::int32_t expected;
    } cases[] = {
        {"warning status", Reply::Status(0x00047066), 0x00047066},
        {"three header values", Reply::WithoutArguments(), StatusCode(0xBAAD002Cu)},
        {"error status", Reply::Status(StatusCode(0x80098002u)), StatusCode(0x80098002u)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the handler of the previous case, so all cases share the one connection from
        // SetUp.
        fake.OnRequest(3, 0x7FFF000F, c.reply);
        EXPECT_STATUS(c.expected, StatusOf([&] { return utility.Reset(); }));
    }
}

// A failed module reset ends ResetWithDefaults with the reset's status, thrown or returned, and
// the options are not restored.
TEST_F(UtilityAgainstFake, ResetWithDefaultsKeepsTheOptionsWhenTheResetFails) {
    // Installed once; it answers the reset of both rounds.
    fake.OnRequest(3, 0x7FFF000F, Reply::Status(StatusCode(0x80098004u)));
    for (const bool throwing : {true, false}) {
        SCOPED_TRACE(throwing ? "throwing" : "returning");
        // With the first flag false the failure comes back as the return value instead of an
        // exception, and StatusOf handles both.
        Session().GetErrorQueue().SetThrowFlags(throwing, false);
        // Set again in each round to the opposite of the defaults, so a restore in either round
        // would show up as true below.
        Session().GetOptions().rangeCheck = false;
        Session().GetOptions().cache = false;
        EXPECT_STATUS(StatusCode(0x80098004u),
                      StatusOf([&] { return utility.ResetWithDefaults(); }));
        EXPECT_FALSE(Session().GetOptions().rangeCheck);
        EXPECT_FALSE(Session().GetOptions().cache);
    }
}

// An error status does not discard the values that come with it: the result 9 is handed out
// although the call throws. A text of zero characters gives "Success." and not an empty message or
// the caller's old text.
TEST_F(UtilityAgainstFake, SelfTestWithoutTextKeepsSuccessAndTakesTheResult) {
    fake.OnRequest(3, 0x7FFF0010, [](const Request&) {
        std::int32_t result = 9;
        std::int32_t count = 0;
        const char* text = "";
        return Reply::Values(StatusCode(0x80098005u), "%4 %a1", &result, &count, &text);
    });
    std::int32_t result = -1;
    std::string message = "old";
    EXPECT_STATUS(StatusCode(0x80098005u),
                  ThrownBy([&] { utility.SelfTest(&result, &message); }).code);
    EXPECT_EQ(result, 9);
    EXPECT_EQ(message, "Success.");
}

TEST_F(UtilityAgainstFake, SelfTestReturnsTheModulesResultAndText) {
    fake.OnRequest(3, 0x7FFF0010, [](const Request&) {
        std::int32_t result = 5;
        // Seven bytes: the five letters of "relay", the NUL and the x. The octal escape ends
        // before x, which is no octal digit, so the x is a character of its own and must not reach
        // the message.
        std::int32_t count = 7;
        const char* text = "relay\0x";  // the text ends at its NUL byte
        return Reply::Values(0, "%4 %a1", &result, &count, &text);
    });
    std::int32_t result = 0;
    std::string message;
    EXPECT_STATUS(0, utility.SelfTest(&result, &message));
    EXPECT_EQ(LastRequest(3).code, 0x7FFF0010u);
    EXPECT_EQ(result, 5);
    EXPECT_EQ(message, "relay");
}

// The queue is empty after SetUp, so ErrorQuery has to send a request to the module. The module's
// error arrives as data: the call itself returns 0 and throws nothing.
TEST_F(UtilityAgainstFake, ErrorQueryAsksTheModuleWhenTheQueueIsEmpty) {
    fake.OnRequest(3, 0x7FFF000A, [](const Request&) {
        // The reply carries two numbers and the error code is the second; the first has no effect
        // on what is checked here.
        std::int32_t unused = 0;
        std::int32_t code = StatusCode(0x80098003u);
        return Reply::Values(0, "%4 %4", &unused, &code);
    });
    std::int32_t code = 0;
    std::string message;
    EXPECT_STATUS(0, utility.ErrorQuery(&code, &message));
    const Request request = LastRequest(3);
    EXPECT_EQ(request.code, 0x7FFF000Au);
    // The request has a single argument byte, 255.
    EXPECT_EQ(request.arguments, (std::vector<std::uint8_t>{255}));
    EXPECT_STATUS(StatusCode(0x80098003u), code);
    // The reply holds only numbers, so the driver itself supplies the text for the code. The
    // comparison is exact, including the spelling of the first word.
    EXPECT_EQ(message, "Measurment in progress.");
}

}  // namespace
}  // namespace zelk::coretest
