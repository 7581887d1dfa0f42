// The driver's session through COM: Initialize and Close, simulated and on the fake mainframe
// (the exact requests, the two module resets, a failed connect and its retry), the operation
// flags (the simulation rules, the configured flags reaching the implementation, which setters
// also keep the framework's flags and which calls invalidate its cached values), the identity of
// a session, the utility methods (their failures, the nested calls they trace), and the entry
// bodies of the checked methods once initialised.
#include <winsock2.h>  // before windows.h, for the fake mainframe's socket layer

#include <windows.h>

#include <oleauto.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ComMethodTable.h"
#include "IviDriverTypeLib.h"
#include "driver/ZelkMultifunctionClass.h"
#include "driver_test_support.h"
#include "fake_mainframe.h"
#include "implementation/RequestCodes.h"
#include "library/CommonRequests.h"
#include "library/FrameworkSetupKeys.h"
#include "loopback.h"

namespace zelk::driver_test {
namespace {

using test::FakeMainframe;
using test::LoopbackHost;
using test::Reply;
using test::Request;

// The requests of a session, by the codes the library and the implementation define.
constexpr std::uint32_t kGetFirmwareRevision = RequestCode::GetFirmwareRevision;
constexpr std::uint32_t kOpenSlot = RequestCode::OpenSlot;
constexpr std::uint32_t kCloseSlot = RequestCode::CloseSlot;
constexpr std::uint32_t kGetSerialNumber = RequestCode::GetSerialNumber;
constexpr std::uint32_t kResetModule = RequestCode::ResetModule;
constexpr std::uint32_t kGetErrorCount = RequestCode::GetErrorCount;
constexpr std::uint32_t kModuleConfiguration = RequestCode::ModuleGetConfiguration;
constexpr std::uint32_t kSelfTestModule = RequestCode::SelfTestModule;
constexpr std::uint32_t kGetInstrumentError = RequestCode::GetInstrumentError;

// Options for a simulated session. The slots entry is required even here: Initialize with
// Simulate=true alone fails with 0x80044001.
constexpr const wchar_t* kSimulated = L"Simulate=true, DriverSetup=slots=(3=x)";

// The (code, slot) pairs of the requests a fake received, in order.
std::vector<std::pair<std::uint32_t, int>> Sequence(const std::vector<Request>& requests) {
    // Only code and slot are kept, so comparisons pin which requests were sent and in which order,
    // not what they carried.
    std::vector<std::pair<std::uint32_t, int>> sequence;
    for (const Request& request : requests) {
        sequence.emplace_back(request.code, request.slot);
    }
    return sequence;
}

// A byte-array text reply.
Reply TextReply(std::int32_t status, const char* text) {
    // The count includes the terminating zero: "FW 2.7" has 6 characters and is sent with a count
    // of 7.
    std::int32_t count = static_cast<std::int32_t>(std::string(text).size() + 1);
    const char* data = text;
    return Reply::Values(status, "%a1", &count, &data);
}

// The methods traced directly inside the first top-level record of the method `outer`, in order.
std::vector<std::string> CallsTracedInside(const std::string& trace, const std::string& outer) {
    // The trace is scanned line by line instead of being parsed as XML. Nesting is read from the
    // leading tabs: one tab marks a top-level record, two tabs a call made directly inside it.
    // Deeper calls are skipped, and the result is empty when the outer method has no record.
    constexpr std::string_view kStart = "<Method Name=\"";
    std::vector<std::string> calls;
    std::istringstream lines(trace);
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        // The index of the first character that is not a tab equals the number of tabs before it.
        // A line that is empty or holds tabs alone gives npos and is skipped.
        const std::size_t depth = line.find_first_not_of('\t');
        if (depth == std::string::npos || line.compare(depth, kStart.size(), kStart) != 0) {
            continue;
        }
        const std::size_t name = depth + kStart.size();
        const std::string method = line.substr(name, line.find('"', name) - name);
        if (depth == 1) {
            // The next top-level record ends the one being collected, so a later call of the same
            // method adds nothing.
            if (inside) {
                break;
            }
            inside = method == outer;
        } else if (inside && depth == 2) {
            calls.push_back(method);
        }
    }
    return calls;
}

// The four pointers are interfaces of one driver object, so a session opened through driver is the
// one that operation, identity and utility act on. SetUp creates the object without initialising
// it; each test opens its own session, and TearDown closes one that is still open.
class SessionTest : public DriverComTest {
protected:
    void SetUp() override {
        DriverComTest::SetUp();
        driver = CreateDriver();
        ASSERT_NE(nullptr, driver.Get());
        operation = Query<IIviDriverOperation>(driver, IID_IIviDriverOperation);
        identity = Query<IIviDriverIdentity>(driver, IID_IIviDriverIdentity);
        utility = Query<IIviDriverUtility>(driver, IID_IIviDriverUtility);
    }
    void TearDown() override {
        // A test that stops at a failed assertion can leave its session open, so the close comes
        // first, while the interfaces are still held.
        CloseIfInitialized(driver);
        // The references are dropped here because the members themselves are destroyed only with
        // the fixture, after the base's TearDown has run.
        operation.Release();
        identity.Release();
        utility.Release();
        driver.Release();
        DriverComTest::TearDown();
    }

    // The identity query is always asked for here. Tests that need another value, or a reset value
    // other than the two standard ones, call the driver's Initialize directly.
    HRESULT Initialize(const std::wstring& resource, const std::wstring& options,
                       bool reset = false) {
        return driver->Initialize(Text(resource), VARIANT_TRUE,
                                  reset ? VARIANT_TRUE : VARIANT_FALSE, Text(options));
    }
    // The getter must succeed without a session too, as tests call this before Initialize and
    // after Close.
    bool Initialized() {
        VARIANT_BOOL value = VARIANT_FALSE;
        EXPECT_STATUS(S_OK, driver->get_Initialized(&value));
        return value != VARIANT_FALSE;
    }
    bool Flag(HRESULT (STDMETHODCALLTYPE IIviDriverOperation::*get)(VARIANT_BOOL*)) {
        // The start value is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a getter that
        // reports success without writing its output fails the check below.
        VARIANT_BOOL value = 0x2A;
        EXPECT_STATUS(S_OK, (operation.Get()->*get)(&value));
        EXPECT_TRUE(value == VARIANT_TRUE || value == VARIANT_FALSE) << value;
        return value != VARIANT_FALSE;
    }
    CComPtr<IZelkMultifunction> driver;
    CComPtr<IIviDriverOperation> operation;
    CComPtr<IIviDriverIdentity> identity;
    CComPtr<IIviDriverUtility> utility;
};

// ---- Simulated sessions ------------------------------------------------------------------------

TEST_F(SessionTest, ASimulatedSessionOpensAndClosesAndOpensAgain) {
    EXPECT_FALSE(Initialized());
    // An empty resource name is accepted while simulating; a null one is refused even then.
    ASSERT_STATUS(S_OK, Initialize(L"", kSimulated));
    EXPECT_TRUE(Initialized());
    EXPECT_TRUE(Flag(&IIviDriverOperation::get_Simulate));
    CComBSTR text;
    EXPECT_STATUS(S_OK, operation->get_DriverSetup(text.put()));
    EXPECT_EQ("slots=(3=x)", TextOf(text));
    EXPECT_STATUS(S_OK, operation->get_LogicalName(text.put()));
    EXPECT_EQ("", TextOf(text));  // empty, not null
    EXPECT_STATUS(S_OK, identity->get_InstrumentModel(text.put()));
    EXPECT_EQ("qm4700-7316", TextOf(text));
    EXPECT_STATUS(S_OK, identity->get_InstrumentManufacturer(text.put()));
    EXPECT_EQ("Ostrel Daravezador Corporation", TextOf(text));
    // The session's mainframe entry brings no text while simulating.
    EXPECT_STATUS(S_OK, identity->get_InstrumentFirmwareRevision(text.put()));
    EXPECT_EQ("Not available while simulating", TextOf(text));
    EXPECT_STATUS(S_OK, identity->get_GroupCapabilities(text.put()));
    EXPECT_EQ("", TextOf(text));

    // A second Initialize is refused; the session stays.
    EXPECT_STATUS(0x80047061, Initialize(L"", kSimulated));
    ExpectErrorInformation(IID_IIviDriver, MessageText(MessageId::AlreadyInitialized));
    EXPECT_TRUE(Initialized());

    EXPECT_STATUS(S_OK, driver->Close());
    EXPECT_FALSE(Initialized());
    // Closing twice is an error, not a quiet success, and other calls that need a session answer
    // with the same code.
    EXPECT_STATUS(0x8004701D, driver->Close());
    ExpectErrorInformation(IID_IIviDriver, MessageText(MessageId::NotInitialized));
    EXPECT_STATUS(0x8004701D, operation->get_DriverSetup(text.put()));
    // The revision does not depend on a session.
    EXPECT_STATUS(S_OK, identity->get_Revision(text.put()));
    EXPECT_EQ("3.13.0.0", TextOf(text));

    // A simulated session opens no connection to the mainframe it names.
    ASSERT_STATUS(S_OK, Initialize(L"TCPIP0::" + Wide(LoopbackHost(8)) + L"::INSTR", kSimulated));
    // The descriptor is still kept and reported exactly as the client gave it.
    EXPECT_STATUS(S_OK, operation->get_IoResourceDescriptor(text.put()));
    EXPECT_EQ("TCPIP0::" + LoopbackHost(8) + "::INSTR", TextOf(text));
}

// Every DriverSetup key of the framework's list beside the library's keys: the framework takes
// each (the model, the trace off, numbers and names 0) and the library drops each unread.
TEST_F(SessionTest, EveryFrameworkSetupKeyPassesInitialize) {
    // The string grows by one pair per key, as in slots=(3=x),key=0,key=0. The slots entry comes
    // first because the simulated session needs it to open.
    std::string setup = "slots=(3=x)";
    for (const std::string_view key : setup_keys::kFramework) {
        setup.append(",").append(key).append(key == setup_keys::kModel ? "=qm4700-7316" : "=0");
    }
    ASSERT_STATUS(S_OK, Initialize(L"", L"Simulate=true, DriverSetup=" + Wide(setup)));
    CComBSTR text;
    // The model given in the setup text equals the one a simulated session reports without it, so
    // this shows that the key does no harm, not that it selects a model.
    EXPECT_STATUS(S_OK, identity->get_InstrumentModel(text.put()));
    EXPECT_EQ("qm4700-7316", TextOf(text));
}

TEST_F(SessionTest, InitializeRefusesBadArgumentsAndLibraryFailuresAndCanBeRetried) {
    // Null is refused before the options matter. The message shows the null pointer as the value
    // 0.
    EXPECT_STATUS(0x80047010,
                  driver->Initialize(nullptr, VARIANT_FALSE, VARIANT_FALSE, Text(kSimulated)));
    ExpectErrorInformation(
        IID_IIviDriver, MessageText(MessageId::InvalidValue, {"0", "Initialize", "ResourceName"}));
    // A simulated session must name its slot: the library's own failure and text.
    EXPECT_STATUS(0x80044001, Initialize(L"", L"Simulate=true"));
    const ErrorInformation missingSlots = TakeErrorInformation();
    EXPECT_TRUE(IsEqualGUID(IID_IIviDriver, missingSlots.iid));
    // Finding the prefix at position 0 means that the description starts with it. The rest is the
    // library's text and is left open.
    EXPECT_EQ(0u, missingSlots.description.find("ZelkMultifunction: ")) << missingSlots.description;
    EXPECT_FALSE(Initialized());
    // An unknown DriverSetup key: the library's invalid value with its three texts.
    EXPECT_STATUS(0x80047010, Initialize(L"", L"Simulate=true, DriverSetup=slots=(3=x),Bogus=1"));
    // The error information is taken once and kept, as two separate parts of the same description
    // are checked.
    const ErrorInformation unknownKey = TakeErrorInformation();
    EXPECT_EQ(0u, unknownKey.description.find("ZelkMultifunction: Invalid value '"))
        << unknownKey.description;
    EXPECT_NE(std::string::npos, unknownKey.description.find("for method 'Initialize', parameter "
                                                             "'optionsString'."))
        << unknownKey.description;
    EXPECT_FALSE(Initialized());

    // The same driver object is used throughout, so the three refusals above must have left
    // nothing behind that blocks a later session.
    EXPECT_STATUS(S_OK, Initialize(L"", kSimulated));
    EXPECT_TRUE(Initialized());
}

TEST_F(SessionTest, TheConnectHookHandsTheImplementationItsArgumentsAndOptionString) {
    // The library's log outlives Close, so the next Initialize writes its call line, which shows
    // what the implementation root received, into the log opened here.
    const std::filesystem::path log =
        std::filesystem::temp_directory_path() / "zelk_driver_session_options_log.txt";
    // A file left by an interrupted run could otherwise add call lines to the count checked below.
    std::filesystem::remove(log);
    CComPtr<IZelkMultifunctionPlatform> platform =
        Query<IZelkMultifunctionPlatform>(driver, IID_IZelkMultifunctionPlatform);
    ASSERT_STATUS(S_OK, Initialize(L"", kSimulated));
    // The log can be opened only once there is a session, so this Initialize itself is not in it;
    // the first call line belongs to the first case.
    ASSERT_STATUS(S_OK, platform->OpenLogFile(Text(log.wstring()), Text(L"w")));
    ASSERT_STATUS(S_OK, driver->Close());

    // The implementation root's Initialize arguments: the resource descriptor, IdQuery and Reset
    // as the client gave them (any non-zero value is true), and the option string.
    const std::string simulatedHost = "TCPIP0::" + LoopbackHost(8) + "::INSTR";
    // The received text is what the log line must show after the method name. Three of the five
    // cases do not open a session, but their call lines are expected too, because the arguments
    // are logged before the library refuses them.
    const struct {
        std::wstring resource;
        VARIANT_BOOL idQuery;
        VARIANT_BOOL reset;
        const wchar_t* options;
        std::string received;
        bool opens;
    } cases[] = {
        {Wide(simulatedHost), 2, VARIANT_FALSE,
         L"Simulate=true, DriverSetup=slots=(3=x),qm4700timeout=300",
         "resourceName = " + simulatedHost +
             ", idQuery = true, reset = false, optionString = "
             "Simulate=True,QueryInstrStatus=False, "
             "DriverSetup = slots=(3=x),qm4700timeout=300",
         true},
        {L"", VARIANT_FALSE, VARIANT_TRUE,
         L"Simulate=true, QueryInstrStatus=true, DriverSetup=slots=(3=x)",
         "resourceName = , idQuery = false, reset = true, optionString = "
         "Simulate=True,QueryInstrStatus=True, DriverSetup = slots=(3=x)",
         true},
        // Without a DriverSetup text the fourth piece is left out (and a simulated session then
        // lacks its slot).
        {L"", VARIANT_TRUE, VARIANT_FALSE, L"",
         "resourceName = , idQuery = true, reset = false, optionString = "
         "Simulate=False,QueryInstrStatus=False",
         false},
        {L"", VARIANT_TRUE, VARIANT_FALSE, L"Simulate=true",
         "resourceName = , idQuery = true, reset = false, optionString = "
         "Simulate=True,QueryInstrStatus=False",
         false},
        // Blanks alone are a text: the piece is written.
        {L"", VARIANT_TRUE, VARIANT_FALSE, L"Simulate=true, DriverSetup=   ",
         "resourceName = , idQuery = true, reset = false, optionString = "
         "Simulate=True,QueryInstrStatus=False, DriverSetup =    ",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.received);
        const HRESULT hr =
            driver->Initialize(Text(c.resource), c.idQuery, c.reset, Text(c.options));
        EXPECT_EQ(c.opens, SUCCEEDED(hr)) << testing::Hex(hr);
        // Without this the next case would be refused as already initialised and would write no
        // call line.
        CloseIfInitialized(driver);
    }

    std::vector<std::string> received;
    std::ifstream file(log, std::ios::binary);
    for (std::string line; std::getline(file, line);) {
        // The spaces around the method name are part of the search text, so what follows it starts
        // exactly at the first argument.
        constexpr std::string_view kCall = "  ImpInherent::Initialize    ";
        const std::size_t at = line.find(kCall);
        if (at != std::string::npos) {
            received.push_back(line.substr(at + kCall.size()));
        }
    }
    file.close();
    // The counts must agree before the loop, which uses one index for both lists.
    ASSERT_EQ(std::size(cases), received.size());
    for (std::size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(cases[i].received, received[i]);
    }

    // The last cases opened no session, so one is opened again to close the log through it. The
    // file is removed only after the library has let go of it.
    ASSERT_STATUS(S_OK, Initialize(L"", kSimulated));
    EXPECT_STATUS(S_OK, platform->CloseLogFile());
    std::filesystem::remove(log);
}

TEST_F(SessionTest, TracingOnOrOffTheSessionInitialises) {
    const std::filesystem::path trace =
        std::filesystem::temp_directory_path() / "zelk_driver_session_trace.xml";
    std::filesystem::remove(trace);
    // The first session turns tracing off and the second turns it on, both on the same driver
    // object, so the setting of one session must not stick to the next.
    ASSERT_STATUS(S_OK, Initialize(L"", L"Simulate=true, DriverSetup=slots=(3=x),Trace=false"));
    EXPECT_STATUS(S_OK, driver->Close());
    ASSERT_STATUS(S_OK, Initialize(L"",
                                   L"Simulate=true, DriverSetup=slots=(3=x),Trace=true,"
                                   L"TraceName=" +
                                       trace.wstring(),
                                   true));
    // Closing the session comes before reading, so that the trace is complete.
    EXPECT_STATUS(S_OK, driver->Close());
    // The Reset asked at Initialize is a traced call of its own.
    std::ifstream file(trace);
    std::stringstream content;
    content << file.rdbuf();
    // The search text includes the interface, because the record must be that of the utility
    // interface's own Reset and not just some mention of a reset.
    EXPECT_NE(std::string::npos,
              content.str().find("Name=\"Reset\" Interface=\"IIviDriverUtility\""))
        << content.str();
    file.close();
    std::filesystem::remove(trace);
}

TEST_F(SessionTest, DisableAndResetWithDefaultsTraceTheirInnerCallsInsideTheirOwnRecords) {
    const std::filesystem::path trace =
        std::filesystem::temp_directory_path() / "zelk_driver_session_nested_trace.xml";
    std::filesystem::remove(trace);
    // No reset is asked for at Initialize, so the resets found in the trace come from the two
    // utility calls below.
    ASSERT_STATUS(S_OK, Initialize(L"",
                                   L"Simulate=true, DriverSetup=slots=(3=x),Trace=true,"
                                   L"TraceName=" +
                                       trace.wstring()));
    EXPECT_STATUS(S_OK, utility->Disable());
    EXPECT_STATUS(S_OK, utility->ResetWithDefaults());
    EXPECT_STATUS(S_OK, driver->Close());
    const std::string content = TakeFileText(trace);

    // Initialize opens the file during its own call, so it leaves no record.
    EXPECT_EQ(std::string::npos, content.find("<Method Name=\"Initialize\""));
    // The whole list is compared, so Disable must make exactly one nested call.
    EXPECT_EQ(std::vector<std::string>{"Reset"}, CallsTracedInside(content, "Disable")) << content;
    // The nested Reset, the configured flags put back, then each flag once more.
    const std::vector<std::string> setters = {
        "put_Cache",      "put_InterchangeCheck", "put_QueryInstrumentStatus",
        "put_RangeCheck", "put_RecordCoercions",  "put_Simulate"};
    // The list has 13 entries: one Reset and two rounds of the six setters. The order within a
    // round is part of the check, so reordering the calls in the driver breaks this test.
    std::vector<std::string> expected = {"Reset"};
    expected.insert(expected.end(), setters.begin(), setters.end());
    expected.insert(expected.end(), setters.begin(), setters.end());
    EXPECT_EQ(expected, CallsTracedInside(content, "ResetWithDefaults")) << content;
}

TEST_F(SessionTest, ASessionStartedSimulatedStaysSimulated) {
    ASSERT_STATUS(S_OK, Initialize(L"", kSimulated));
    // Switching simulation off is refused because the session was started without a connection.
    // Setting the value it already has is accepted, as the last lines show.
    EXPECT_STATUS(0x80047062, operation->put_Simulate(VARIANT_FALSE));
    ExpectErrorInformation(IID_IIviDriverOperation,
                           MessageText(MessageId::CannotChangeSimulationState));
    EXPECT_TRUE(Flag(&IIviDriverOperation::get_Simulate));
    EXPECT_STATUS(S_OK, operation->put_Simulate(VARIANT_TRUE));
    EXPECT_TRUE(Flag(&IIviDriverOperation::get_Simulate));
}

TEST_F(SessionTest, TheConfiguredFlagsReachTheImplementation) {
    // The library sets up its own defaults; the session then follows the option string.
    ASSERT_STATUS(S_OK, Initialize(L"",
                                   L"Simulate=true, Cache=false, RangeCheck=false, "
                                   L"RecordCoercions=true, DriverSetup=slots=(3=x)"));
    EXPECT_FALSE(Flag(&IIviDriverOperation::get_Cache));
    EXPECT_FALSE(Flag(&IIviDriverOperation::get_RangeCheck));
    EXPECT_TRUE(Flag(&IIviDriverOperation::get_RecordCoercions));
    EXPECT_FALSE(Flag(&IIviDriverOperation::get_InterchangeCheck));
    EXPECT_FALSE(Flag(&IIviDriverOperation::get_QueryInstrumentStatus));

    // Setters: any non-zero value is true.
    EXPECT_STATUS(S_OK, operation->put_RangeCheck(2));
    VARIANT_BOOL value = VARIANT_FALSE;
    EXPECT_STATUS(S_OK, operation->get_RangeCheck(&value));
    EXPECT_EQ(VARIANT_TRUE, value);
    EXPECT_STATUS(S_OK, operation->put_Cache(VARIANT_TRUE));
    EXPECT_TRUE(Flag(&IIviDriverOperation::get_Cache));
    EXPECT_STATUS(S_OK, operation->put_InterchangeCheck(VARIANT_TRUE));
    EXPECT_TRUE(Flag(&IIviDriverOperation::get_InterchangeCheck));
    // The flag was switched on just above, and this call alone must bring it back to off.
    EXPECT_STATUS(S_OK, operation->ResetInterchangeCheck());
    EXPECT_FALSE(Flag(&IIviDriverOperation::get_InterchangeCheck));
    EXPECT_STATUS(S_OK, operation->InvalidateAllAttributes());
    EXPECT_STATUS(S_OK, operation->ClearInterchangeWarnings());
    // Both methods have the same signature, so one loop can call them through member pointers.
    // With nothing recorded they succeed and give an empty text rather than an error.
    for (auto next : {&IIviDriverOperation::GetNextCoercionRecord,
                      &IIviDriverOperation::GetNextInterchangeWarning}) {
        CComBSTR record;
        EXPECT_STATUS(S_OK, (operation.Get()->*next)(record.put()));
        EXPECT_EQ("", TextOf(record));
    }

    // ResetWithDefaults puts the configured flags back.
    EXPECT_STATUS(S_OK, utility->ResetWithDefaults());
    EXPECT_FALSE(Flag(&IIviDriverOperation::get_Cache));
    EXPECT_FALSE(Flag(&IIviDriverOperation::get_RangeCheck));
    EXPECT_TRUE(Flag(&IIviDriverOperation::get_RecordCoercions));
    EXPECT_TRUE(Flag(&IIviDriverOperation::get_Simulate));
}

TEST_F(SessionTest, UtilityMethodsOfASimulatedSession) {
    ASSERT_STATUS(S_OK, Initialize(L"", kSimulated));
    EXPECT_STATUS(S_OK, utility->Reset());
    EXPECT_STATUS(S_OK, utility->Disable());

    // The start value 99 shows that the call really writes the zero.
    long result = 99;
    // The message goes both ways: the callee frees the text passed in and stores a new one, which
    // the caller then owns and frees. It must therefore be a real BSTR or null.
    BSTR message = SysAllocString(L"the caller's text");  // freed by the call
    EXPECT_STATUS(S_OK, utility->SelfTest(&result, &message));
    EXPECT_EQ(0, result);
    EXPECT_EQ("Success.", TextOf(message));
    SysFreeString(message);

    // The caller's text is freed and replaced.
    BSTR held = SysAllocString(L"held");
    long code = 99;
    // The wording of the new text is left open; it must only exist and differ from the old one.
    EXPECT_STATUS(S_OK, utility->ErrorQuery(&code, &held));
    EXPECT_NE(nullptr, held);
    EXPECT_NE("held", TextOf(held));
    SysFreeString(held);

    // Each method is paired with its name, because the error text names the unsupported function.
    for (auto lock : {std::pair{&IIviDriverUtility::LockObject, "LockObject"},
                      std::pair{&IIviDriverUtility::UnlockObject, "UnlockObject"}}) {
        EXPECT_STATUS(0x80047011, (utility.Get()->*lock.first)());
        ExpectErrorInformation(IID_IIviDriverUtility,
                               MessageText(MessageId::FunctionNotSupported, {lock.second}));
    }
}

TEST_F(SessionTest, CheckedMethodsOfASessionRefuseNullOutputsByName) {
    ASSERT_STATUS(S_OK, Initialize(L"", kSimulated));
    struct Case {
        // The calls are stored as lambdas so that methods of three interfaces fit in one table.
        // They capture by reference and are run inside this test, while the locals still exist.
        std::function<HRESULT()> call;
        const IID* iid;
        const char* method;
        const char* parameter;
    };
    long number = 0;
    BSTR text = nullptr;
    // Where both outputs are null, as for SelfTest, the error names the first parameter, so the
    // checks follow the order of the parameters.
    const Case cases[] = {
        {[&] { return utility->ErrorQuery(nullptr, &text); }, &IID_IIviDriverUtility, "ErrorQuery",
         "ErrorCode"},
        {[&] { return utility->ErrorQuery(&number, nullptr); }, &IID_IIviDriverUtility,
         "ErrorQuery", "ErrorMessage"},
        {[&] { return utility->SelfTest(nullptr, nullptr); }, &IID_IIviDriverUtility, "SelfTest",
         "TestResult"},
        {[&] { return operation->get_Cache(nullptr); }, &IID_IIviDriverOperation, "get_Cache",
         "val"},
        {[&] { return identity->get_InstrumentModel(nullptr); }, &IID_IIviDriverIdentity,
         "get_InstrumentModel", "val"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        EXPECT_STATUS(0x80047058, c.call());
        ExpectErrorInformation(*c.iid,
                               MessageText(MessageId::NullPointer, {c.method, c.parameter}));
    }
}

// The driver class, in this process, with its instrument identity text readable.
class IdentityProbe : public driver::ZelkMultifunction {
public:
    const std::string& InstrumentIdentity() const { return m_instrumentIdentity; }
};

TEST_F(SessionTest, TheInstrumentIdentityJoinsItsFourTexts) {
    // The object is created directly, not through the class factory path of the fixture, so that
    // the test can reach C++ members which the COM interfaces do not offer.
    com::CComObject<IdentityProbe>* object = nullptr;
    ASSERT_STATUS(S_OK, com::CComObject<IdentityProbe>::CreateInstance(&object));
    CComPtr<IIviDriver> inProcess;
    ASSERT_STATUS(
        S_OK, object->QueryInterface(IID_IIviDriver, reinterpret_cast<void**>(inProcess.put())));
    // This gives up the creator's reference. From here on inProcess keeps the object alive, and
    // the raw pointer may be used only as long as inProcess holds it.
    object->Release();
    ASSERT_STATUS(S_OK,
                  inProcess->Initialize(Text(L"TCPIP0::" + Wide(LoopbackHost(8)) + L"::INSTR"),
                                        VARIANT_FALSE, VARIANT_FALSE, Text(kSimulated)));
    std::string serial;
    EXPECT_STATUS(S_OK, object->GetInstrumentSerialNumber(serial));
    EXPECT_EQ("Not available in Simulation Mode", serial);
    std::string model;
    EXPECT_STATUS(S_OK, object->GetInstrumentModel(model));
    EXPECT_EQ("qm4700-7316", model);

    // The order is manufacturer, serial number, firmware revision and model, joined by semicolons
    // with none at the end. While simulating, the two middle ones are placeholder texts with
    // different wording.
    const std::string expected =
        "Ostrel Daravezador Corporation;Not available in Simulation Mode;"
        "Not available while simulating;qm4700-7316";
    EXPECT_EQ(expected, object->InstrumentIdentity());

    // The channel names the implementation reports, by class name (case counts).
    std::vector<std::string> names = {"kept"};
    EXPECT_STATUS(S_OK, object->GetRepCapPhysicalNames("ZelkMultifunctionDacChannel", names));
    EXPECT_EQ((std::vector<std::string>{"kept", "DAC1", "DAC2"}), names);
    names.clear();
    EXPECT_STATUS(S_OK, object->GetRepCapPhysicalNames("ZelkMultifunctionCounterChannel", names));
    EXPECT_EQ(8u, names.size());
    names.clear();
    EXPECT_STATUS(S_OK, object->GetRepCapPhysicalNames("ZelkMultifunctionDioChannel", names));
    EXPECT_EQ(16u, names.size());
    EXPECT_EQ("DIO16", names.back());
    names.clear();
    // This method is not a COM method itself, so the call is run inside an entry body for
    // Initialize. The failure then comes back as an HRESULT with error information under
    // IID_IIviDriver. The name differs from the accepted one only in case.
    EXPECT_STATUS(0x80047067, (framework::RunComEntry<IID_IIviDriver, "IIviDriver", "Initialize">(
                                  *object, framework::EntryCheck::SkipInitialized, [&] {
                                      return object->GetRepCapPhysicalNames(
                                          "zelkmultifunctiondacchannel", names);
                                  })));
    // The list was cleared before the call, so a failed lookup must not have added anything.
    EXPECT_TRUE(names.empty());
    ExpectErrorInformation(IID_IIviDriver, MessageText(MessageId::UnknownPhysicalIdentifier));
    EXPECT_STATUS(S_OK, inProcess->Close());
}

// A cached value of the driver's node that counts its invalidations.
class CountingCachedValue final : public framework::CachedValue {
public:
    explicit CountingCachedValue(int& count) : count_(count) {}
    void Invalidate() noexcept override { ++count_; }

private:
    int& count_;
};

// The driver class, in this process, with a counting cached value on its node.
class CacheProbe : public driver::ZelkMultifunction {
public:
    void AddCountingValue(int& count) {
        // The driver's node takes ownership here; deriving from the driver class is what gives
        // access to the container.
        m_cachedValues.emplace("probe", std::make_unique<CountingCachedValue>(count));
    }
};

TEST_F(SessionTest, OnlyCacheAndSimulateSetTheFrameworksFlagsAndOnlyCacheOffAndResetInvalidate) {
    // Declared before the object and its interfaces, so it is destroyed after them and the
    // reference held by the cached value stays valid.
    int invalidations = 0;
    com::CComObject<CacheProbe>* object = nullptr;
    ASSERT_STATUS(S_OK, com::CComObject<CacheProbe>::CreateInstance(&object));
    CComPtr<IIviDriverOperation> flags;
    ASSERT_STATUS(S_OK, object->QueryInterface(IID_IIviDriverOperation,
                                               reinterpret_cast<void**>(flags.put())));
    object->Release();
    CComPtr<IIviDriver> inProcess = Query<IIviDriver>(flags, IID_IIviDriver);
    CComPtr<IIviDriverUtility> reset = Query<IIviDriverUtility>(flags, IID_IIviDriverUtility);
    ASSERT_STATUS(S_OK,
                  inProcess->Initialize(Text(L""), VARIANT_FALSE, VARIANT_FALSE, Text(kSimulated)));
    // Added only once the session is open, so the count starts at 0 whatever Initialize does with
    // cached values.
    object->AddCountingValue(invalidations);

    // The framework's flags after each call: Cache, InterchangeCheck, QueryInstrumentStatus,
    // RangeCheck, RecordCoercions, Simulate (as the simulated session configured them: true,
    // false, false, true, false, true), and the invalidations so far.
    using Flags = std::array<bool, 6>;
    constexpr Flags kConfigured = {true, false, false, true, false, true};
    constexpr Flags kCacheOff = {false, false, false, true, false, true};
    struct Case {
        const char* name;
        std::function<HRESULT()> call;
        HRESULT expected;
        Flags flags;
        int invalidations;
    };
    // The cases run in order on one session, and each row builds on the one before. Switching the
    // cache off raises the count to 1, switching it on again leaves it at 1, the refused
    // put_Simulate changes nothing, and Reset raises it to 2. Moving a row changes the numbers
    // expected after it.
    const Case cases[] = {
        {"put_InterchangeCheck(true)", [&] { return flags->put_InterchangeCheck(VARIANT_TRUE); },
         S_OK, kConfigured, 0},
        {"put_QueryInstrumentStatus(true)",
         [&] { return flags->put_QueryInstrumentStatus(VARIANT_TRUE); }, S_OK, kConfigured, 0},
        {"put_RangeCheck(false)", [&] { return flags->put_RangeCheck(VARIANT_FALSE); }, S_OK,
         kConfigured, 0},
        {"put_RecordCoercions(true)", [&] { return flags->put_RecordCoercions(VARIANT_TRUE); },
         S_OK, kConfigured, 0},
        {"InvalidateAllAttributes", [&] { return flags->InvalidateAllAttributes(); }, S_OK,
         kConfigured, 0},
        {"put_Cache(true)", [&] { return flags->put_Cache(VARIANT_TRUE); }, S_OK, kConfigured, 0},
        {"put_Cache(false)", [&] { return flags->put_Cache(VARIANT_FALSE); }, S_OK, kCacheOff, 1},
        {"put_Cache(2)", [&] { return flags->put_Cache(2); }, S_OK, kConfigured, 1},
        {"put_Simulate(false)", [&] { return flags->put_Simulate(VARIANT_FALSE); },
         static_cast<HRESULT>(0x80047062), kConfigured, 1},
        {"Reset", [&] { return reset->Reset(); }, S_OK, kConfigured, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STATUS(c.expected, c.call());
        // These getters read the flags the framework keeps, not the values the COM getters return.
        // After put_InterchangeCheck(true) the COM getter reports true, while the framework's flag
        // here stays false.
        const Flags now = {object->GetCacheFlag(),
                           object->GetInterchangeCheckFlag(),
                           object->GetQueryInstrumentStatusFlag(),
                           object->GetRangeCheckFlag(),
                           object->GetRecordCoercionsFlag(),
                           object->GetSimulateFlag()};
        EXPECT_EQ(c.flags, now);
        EXPECT_EQ(c.invalidations, invalidations);
    }
    EXPECT_STATUS(S_OK, inProcess->Close());
}

// ---- Sessions on the fake mainframe
// --------------------------------------------------------------

class FakeMainframeSessionTest : public SessionTest {
protected:
    FakeMainframeSessionTest() : fake(LoopbackHost(0)) {}
    void SetUp() override {
        SessionTest::SetUp();
        // These counts describe the fake module: 4 counters, 1 DAC and 8 DIOs, with a zero in the
        // second place. The order of the four values in the reply is fixed.
        std::int32_t counters = 4;
        std::int32_t reserved = 0;
        std::int32_t dacs = 1;
        std::int32_t dios = 8;
        fake.OnRequest(3, kModuleConfiguration,
                       Reply::Values(0, "%4 %4 %4 %4", &counters, &reserved, &dacs, &dios));
        fake.OnRequest(0, kGetFirmwareRevision, TextReply(0, "FW 2.7"));
    }
    void TearDown() override {
        // The base part releases the interfaces as well, so no driver call can reach the fake
        // after this.
        SessionTest::TearDown();  // closes while the fake still answers
    }
    std::wstring Resource() const { return L"TCPIP0::" + Wide(fake.Host()) + L"::INSTR"; }

    static constexpr const wchar_t* kOptions = L"DriverSetup=slots=(3=x),qm4700timeout=300";
    // As a member of the derived class it is destroyed before the inherited interface pointers, so
    // a session must not stay open beyond TearDown.
    FakeMainframe fake;
};

TEST_F(FakeMainframeSessionTest, InitializeSendsExactlyTheRequestsOfTheSession) {
    ASSERT_STATUS(S_OK, Initialize(Resource(), kOptions));
    using Seq = std::vector<std::pair<std::uint32_t, int>>;
    // The wait ensures that all four requests are recorded before the list is compared. The
    // comparison is of the full list, so one request more would also fail.
    ASSERT_TRUE(fake.WaitForRequests(4));
    EXPECT_EQ(Sequence(fake.Requests()), (Seq{{kOpenSlot, 3},
                                              {kModuleConfiguration, 3},
                                              {kGetFirmwareRevision, 0},
                                              {kGetSerialNumber, 3}}));
    EXPECT_FALSE(Flag(&IIviDriverOperation::get_Simulate));
    CComBSTR text;
    EXPECT_STATUS(S_OK, identity->get_InstrumentFirmwareRevision(text.put()));
    EXPECT_EQ("FW 2.7", TextOf(text));

    EXPECT_STATUS(S_OK, driver->Close());
    // Seven in all: four from Initialize, one for the firmware revision read just above and two
    // from Close.
    ASSERT_TRUE(fake.WaitForRequests(7));
    const std::vector<Request> requests = fake.Requests();
    // The first five are skipped, which leaves the requests of Close. The module's slot is closed
    // before slot 0.
    EXPECT_EQ(Sequence({requests.begin() + 5, requests.end()}),
              (Seq{{kCloseSlot, 3}, {kCloseSlot, 0}}));
}

TEST_F(FakeMainframeSessionTest, ResetAskedResetsTheModuleTwice) {
    ASSERT_STATUS(S_OK, Initialize(Resource(), kOptions, true));
    using Seq = std::vector<std::pair<std::uint32_t, int>>;
    ASSERT_TRUE(fake.WaitForRequests(6));
    // The first reset comes right after the slot is opened, as part of connecting. The second
    // comes last, after the identity has been read, as the driver's own Reset.
    EXPECT_EQ(Sequence(fake.Requests()), (Seq{{kOpenSlot, 3},
                                              {kResetModule, 3},
                                              {kModuleConfiguration, 3},
                                              {kGetFirmwareRevision, 0},
                                              {kGetSerialNumber, 3},
                                              {kResetModule, 3}}));
    // Reset and Disable each send one reset.
    EXPECT_STATUS(S_OK, utility->Reset());
    EXPECT_STATUS(S_OK, utility->Disable());
    ASSERT_TRUE(fake.WaitForRequests(8));
    // Initialize used the indexes 0 to 5, so 6 and 7 are the requests of Reset and Disable.
    EXPECT_EQ(kResetModule, fake.Requests()[6].code);
    EXPECT_EQ(kResetModule, fake.Requests()[7].code);
}

TEST_F(FakeMainframeSessionTest, AFailedResetAtInitializeLeavesTheDriverClosed) {
    // The module resets at the connect but refuses the second reset.
    auto resets = std::make_shared<std::atomic<int>>(0);
    fake.OnRequest(3, kResetModule, [resets](const Request&) {
        // The count is raised before the comparison: the first reset gives 1 and succeeds, the
        // second gives 2 and fails, as does each later one.
        return ++*resets == 1 ? Reply::Status(0) : Reply::Status(StatusCode(0x80098004u));
    });
    // The failure is reported with the driver's own reset error, not with the library's
    // 0x80044001, and the session that had already connected is given up.
    EXPECT_STATUS(0x8004705F, Initialize(Resource(), kOptions, true));
    ExpectErrorInformation(IID_IIviDriver, MessageText(MessageId::ResetFailed));
    EXPECT_FALSE(Initialized());
}

TEST_F(FakeMainframeSessionTest, AFailingIdentityReadFailsInitializeAndDisconnects) {
    struct Case {
        const char* name;
        int slot;
        std::uint32_t request;
    };
    for (const Case c : {Case{"firmware revision", 0, kGetFirmwareRevision},
                         Case{"serial number", 3, kGetSerialNumber}}) {
        SCOPED_TRACE(c.name);
        // The first case leaves the firmware request failing. Without this the second case would
        // stop there and never get to the serial number.
        fake.OnRequest(0, kGetFirmwareRevision, TextReply(0, "FW 2.7"));
        fake.OnRequest(c.slot, c.request, Reply::Status(StatusCode(0x80098004u)));
        EXPECT_STATUS(0x80044001, Initialize(Resource(), kOptions));
        EXPECT_TRUE(TakeErrorInformation().present);
        EXPECT_FALSE(Initialized());
        const std::vector<Request> requests = fake.Requests();
        // Guards the step back by three from the end of the list in the comparison below.
        ASSERT_LE(3u, requests.size());
        using Seq = std::vector<std::pair<std::uint32_t, int>>;
        // Nothing may come between the failing request and the two closes: no further identity
        // read, and both slots released. Looking at the end of the list keeps the check
        // independent of the requests of earlier rounds.
        EXPECT_EQ(Sequence({requests.end() - 3, requests.end()}),
                  (Seq{{c.request, c.slot}, {kCloseSlot, 3}, {kCloseSlot, 0}}));
    }
}

TEST_F(FakeMainframeSessionTest, AFailedConnectLeavesTheDriverUninitialisedAndARetryWorks) {
    // Nobody listens at the range's last address.
    const std::wstring nowhere = L"TCPIP0::" + Wide(LoopbackHost(9)) + L"::INSTR";
    // The exact code of a failed connect is left open; only failure is required.
    const HRESULT hr = Initialize(nowhere, kOptions);
    EXPECT_TRUE(FAILED(hr)) << testing::Hex(hr);
    EXPECT_FALSE(Initialized());
    // The retry uses the same driver object with a reachable host, so the failed attempt must not
    // have left it half open.
    ASSERT_STATUS(S_OK, Initialize(Resource(), kOptions));
    EXPECT_TRUE(Initialized());
}

TEST_F(FakeMainframeSessionTest, AConnectedSessionCanBeSimulatedAndBack) {
    ASSERT_STATUS(S_OK, Initialize(Resource(), kOptions));
    EXPECT_STATUS(S_OK, operation->put_Simulate(VARIANT_TRUE));
    EXPECT_TRUE(Flag(&IIviDriverOperation::get_Simulate));
    // The count is taken after simulation is on, so the equal count below shows that the
    // placeholder text was given without asking the mainframe.
    const std::size_t before = fake.RequestCount();
    CComBSTR text;
    EXPECT_STATUS(S_OK, identity->get_InstrumentFirmwareRevision(text.put()));
    EXPECT_EQ("Not available while simulating", TextOf(text));
    EXPECT_EQ(before, fake.RequestCount());
    // This is allowed here, unlike in a session started simulated, because the connection is still
    // there to return to. The next read gives the mainframe's text again, not the placeholder.
    EXPECT_STATUS(S_OK, operation->put_Simulate(VARIANT_FALSE));
    EXPECT_FALSE(Flag(&IIviDriverOperation::get_Simulate));
    EXPECT_STATUS(S_OK, identity->get_InstrumentFirmwareRevision(text.put()));
    EXPECT_EQ("FW 2.7", TextOf(text));
}

TEST_F(FakeMainframeSessionTest, AnInnerSettersFailureInResetWithDefaultsNamesItsInterface) {
    // Status queries are switched on through the options, since the failure in this test comes
    // from the status poll that follows a call.
    ASSERT_STATUS(S_OK, Initialize(Resource(),
                                   L"QueryInstrStatus=true, DriverSetup=slots=(3=x),"
                                   L"qm4700timeout=300"));
    // From now on the module reports errors at every status poll but the first (the one that
    // follows the nested Reset): the framework's own flag settings fail unreported, then the
    // first setter of the second round.
    auto polls = std::make_shared<std::atomic<int>>(0);
    fake.OnRequest(3, kGetErrorCount, [polls](const Request&) {
        // The count is raised first: poll 1 reports 0 errors, and poll 2 and later ones report 1.
        std::int32_t errors = ++*polls == 1 ? 0 : 1;
        return Reply::Values(0, "%4", &errors);
    });
    EXPECT_STATUS(0x80047001, utility->ResetWithDefaults());
    // The client called the utility interface, but the error names the operation interface,
    // because the inner setter that failed belongs to it.
    ExpectErrorInformation(IID_IIviDriverOperation, MessageText(MessageId::InstrumentStatus));
    // The error-free answer is restored for the requests that closing the session in TearDown may
    // still send.
    fake.OnRequest(3, kGetErrorCount, [](const Request&) {
        std::int32_t errors = 0;
        return Reply::Values(0, "%4", &errors);
    });
}

TEST_F(FakeMainframeSessionTest, AFailingSelfTestOrErrorQueryLeavesZeroAndNoText) {
    ASSERT_STATUS(S_OK, Initialize(Resource(), kOptions));
    struct Case {
        const char* name;
        std::uint32_t request;  // the module's request, which fails
        // ErrorQuery and SelfTest share this signature, so one member pointer type serves both.
        HRESULT (STDMETHODCALLTYPE IIviDriverUtility::*call)(long*, BSTR*);
    };
    // The error query first: it asks the module only while the library's queue is empty.
    const Case cases[] = {
        {"ErrorQuery", kGetInstrumentError, &IIviDriverUtility::ErrorQuery},
        {"SelfTest", kSelfTestModule, &IIviDriverUtility::SelfTest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = fake.RequestCount();
        fake.OnRequest(3, c.request, Reply::Status(StatusCode(0x80098004u)));
        // Both outputs start with values that must not survive: on failure the number becomes 0,
        // and the text is freed and set to null.
        long number = 99;
        BSTR text = SysAllocString(L"the caller's text");  // freed by the call
        EXPECT_STATUS(0x80044001, (utility.Get()->*c.call)(&number, &text));
        EXPECT_EQ(0, number);
        EXPECT_EQ(nullptr, text);
        // After a passing check the pointer is null, which SysFreeString accepts; the call matters
        // only when a text was left.
        SysFreeString(text);
        const ErrorInformation info = TakeErrorInformation();
        EXPECT_TRUE(info.present);
        EXPECT_TRUE(IsEqualGUID(IID_IIviDriverUtility, info.iid));
        ASSERT_TRUE(fake.WaitForRequests(before + 1));
        // The index equals the count taken before the call, so this is the first request the call
        // itself sent.
        EXPECT_EQ(c.request, fake.Requests()[before].code);
    }
}

TEST_F(FakeMainframeSessionTest, AnyNonZeroResetAtInitializeResetsTheModuleTwice) {
    struct Case {
        VARIANT_BOOL reset;
        std::size_t resets;
    };
    // The fake keeps the requests of every round, so the expected number adds up: 0 after the
    // first, 2 after the second and 4 after the third.
    std::size_t total = 0;
    for (const Case c : {Case{VARIANT_FALSE, 0}, Case{VARIANT_TRUE, 2}, Case{1, 2}}) {
        SCOPED_TRACE(c.reset);
        // Called directly because the fixture's helper takes a bool and could not pass the value
        // 1, which is neither of the two VARIANT_BOOL constants.
        ASSERT_STATUS(S_OK,
                      driver->Initialize(Text(Resource()), VARIANT_FALSE, c.reset, Text(kOptions)));
        ASSERT_STATUS(S_OK, driver->Close());
        total += c.resets;
        std::size_t resets = 0;
        for (const Request& request : fake.Requests()) {
            resets += request.code == kResetModule ? 1 : 0;
        }
        EXPECT_EQ(total, resets);
    }
}

TEST_F(FakeMainframeSessionTest, AFailingGetterHandsOutNoText) {
    ASSERT_STATUS(S_OK, Initialize(Resource(), kOptions));
    struct Case {
        const char* name;
        Reply reply;
        HRESULT expected;
    };
    // Both warnings come with a good text, but only the IVI one reaches the client as a success
    // code together with it. The library's own warning becomes the general failure, and its text
    // is withheld.
    const Case cases[] = {
        {"a failing request", Reply::Status(StatusCode(0x80098004u)),
         static_cast<HRESULT>(0x80044001)},
        {"a kept warning of the library's own family", TextReply(0x7FFF4001, "FW 2.7"),
         static_cast<HRESULT>(0x80044001)},
        {"a kept IVI warning", TextReply(0x00047069, "FW 2.7"), static_cast<HRESULT>(0x00047069)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replacing the reply within one session is enough, because the getter asks the mainframe
        // at each call and does not reuse the text read at Initialize.
        fake.OnRequest(0, kGetFirmwareRevision, c.reply);
        // This is not a valid BSTR. The parameter is output only, so the old value must be
        // overwritten and not freed, unlike the messages of SelfTest and ErrorQuery.
        BSTR text = reinterpret_cast<BSTR>(0x1);  // zeroed by the entry body
        EXPECT_STATUS(c.expected, identity->get_InstrumentFirmwareRevision(&text));
        // A failed call must leave null, which TextOf shows as "(null)", so it can be told from an
        // empty text.
        EXPECT_EQ(FAILED(c.expected) ? "(null)" : "FW 2.7", TextOf(text));
        SysFreeString(text);
        // Error information is required in all three cases, including the warning that returns a
        // success code.
        EXPECT_TRUE(TakeErrorInformation().present);
    }
}

}  // namespace
}  // namespace zelk::driver_test
