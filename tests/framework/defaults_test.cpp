// The root driver's IVI inherent defaults: over a scripted I/O session (identity, error query,
// status register, reset and self-test queries), simulating, and without a session; the flag
// setters, ResetWithDefaults, the unsupported operations, coercion records, the enum formatter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "driver_test_support.h"

namespace zelk::test {
namespace {

using framework::IoArguments;
using framework::IoNumberOut;
using framework::IoOutputs;
using framework::IoWriteMode;

// Records each call as one line; a call whose line begins with a key of `failures` returns that
// status. Text replies come from `replies` by command (a read answers the last written query);
// integer queries answer `number`.
class ScriptedSession final : public framework::IIoSession {
public:
    // A call is added before its status is looked up, so failing calls appear too. Tests compare
    // the whole vector, which checks the order of the calls and that no other call was made.
    std::vector<std::string> calls;
    // Looked up with operator[], so a command without a scripted reply succeeds with an empty text
    // instead of failing the call.
    std::map<std::string, std::string> replies;
    // Keys are prefixes of the recorded line: "Open" fails an open of whatever descriptor, and
    // "QueryText" fails every text query. Entries stay armed until a test overwrites or clears
    // them.
    std::map<std::string, HRESULT> failures;
    std::int32_t number = 0;
    // The driver's QueryInstrumentStatus flag as the error query found it.
    const IviFakeDriver* driver = nullptr;
    // Starts as true, so a false seen afterwards proves that the error query ran and found the
    // flag off. A test that queries repeatedly has to set it back to true each time.
    bool statusFlagDuringErrorQuery = true;

    // The poller, reporter and formatter are ignored, so this session does not call back into the
    // driver during a test.
    HRESULT Open(std::string_view descriptor, framework::IInstrErrorPoller*,
                 framework::IErrorReporter*, framework::IEnumFormatter*) override {
        return Record("Open " + std::string(descriptor));
    }
    HRESULT Close() override { return Record("Close"); }
    // The flag is written as 1 or 0, giving lines such as "QueryValue *TST? 1 30000". The output
    // is filled only on success and only when it is a 32-bit integer pointer; other alternatives
    // are left untouched.
    HRESULT QueryValue(std::string_view command, IoNumberOut out, bool flag,
                       std::int32_t timeout) override {
        const HRESULT hr = Record("QueryValue " + std::string(command) + " " +
                                  std::to_string(flag) + " " + std::to_string(timeout));
        if (SUCCEEDED(hr) && std::holds_alternative<std::int32_t*>(out)) {
            *std::get<std::int32_t*>(out) = number;
        }
        return hr;
    }
    // This call has no flag, so its line carries just the command and the timeout, as in
    // "QueryText *IDN? -2". On a scripted failure the caller's string keeps its old value.
    HRESULT QueryText(std::string_view command, std::string& out, std::int32_t timeout) override {
        const HRESULT hr =
            Record("QueryText " + std::string(command) + " " + std::to_string(timeout));
        if (SUCCEEDED(hr)) {
            out = replies[std::string(command)];
        }
        return hr;
    }
    // "<integer>,<text>" into the two outputs of the error query.
    HRESULT QueryFormatted(std::string_view command, std::string_view format, IoOutputs outputs,
                           std::int32_t timeout) override {
        // Sampled before the scripted status is decided, so the flag is captured for a failing
        // query as well.
        if (driver != nullptr) {
            statusFlagDuringErrorQuery = driver->Flags().queryInstrumentStatus;
        }
        const HRESULT hr = Record("QueryFormatted " + std::string(command) + " " +
                                  std::string(format) + " " + std::to_string(timeout));
        // atoi stops at the comma and the text is everything after it: "5,plain" gives 5 and
        // "plain". Without a comma, find returns npos, and adding 1 wraps to 0, so the whole reply
        // becomes the text. Spaces and quotes are passed on, which leaves the trimming to the
        // driver. The outputs must be an integer and then a string, as std::get throws for another
        // type.
        const std::string reply = replies[std::string(command)];
        if (SUCCEEDED(hr) && outputs.size() == 2) {
            *std::get<std::int32_t*>(outputs[0]) = std::atoi(reply.c_str());
            *std::get<std::string*>(outputs[1]) = reply.substr(reply.find(',') + 1);
        }
        return hr;
    }
    HRESULT WriteText(IoWriteMode mode, std::string_view text, bool flag,
                      std::int32_t timeout) override {
        // Kept in both modes and before the status is known, so a following read looks up whatever
        // was written last, even if that write was scripted to fail.
        lastQuery = text;
        return Record(std::string(mode == IoWriteMode::Query ? "WriteQuery " : "WriteCommand ") +
                      std::string(text) + " " + std::to_string(flag) + " " +
                      std::to_string(timeout));
    }
    // Carries no command of its own; the reply is found under the text of the preceding WriteText,
    // for example "*ESR?".
    HRESULT ReadText(std::string& out, bool flag, std::int32_t timeout) override {
        const HRESULT hr =
            Record("ReadText " + std::to_string(flag) + " " + std::to_string(timeout));
        if (SUCCEEDED(hr)) {
            out = replies[lastQuery];
        }
        return hr;
    }
    // Recorded like the other calls, so a test can see that the driver tried to recover the
    // session after a failed exchange.
    HRESULT Recover() override { return Record("Recover"); }

    // Not used by the defaults.
    HRESULT Clear() override { return Unexpected(); }
    HRESULT ReadWord(std::int16_t*) override { return Unexpected(); }
    HRESULT ControlValue(std::int32_t) override { return Unexpected(); }
    HRESULT ControlPointer(void*) override { return Unexpected(); }
    HRESULT ControlValue2(std::int32_t) override { return Unexpected(); }
    HRESULT Buffers(std::int32_t, std::int32_t) override { return Unexpected(); }
    HRESULT Flush(bool, std::int32_t) override { return Unexpected(); }
    HRESULT GetTextSetting(std::string&) override { return Unexpected(); }
    HRESULT SetTextSetting(std::string_view) override { return Unexpected(); }
    HRESULT WriteFormatted(IoWriteMode, std::string_view, IoArguments, std::int32_t) override {
        return Unexpected();
    }
    HRESULT ReadFormatted(std::string_view, IoOutputs, std::int32_t) override {
        return Unexpected();
    }
    HRESULT WriteWithLeadingText(std::string_view, std::string_view, std::int32_t,
                                 IoArguments) override {
        return Unexpected();
    }
    HRESULT WriteNumber(framework::IoNumber, bool, std::int32_t) override { return Unexpected(); }
    HRESULT ReadNumber(IoNumberOut, bool, std::int32_t) override { return Unexpected(); }
    HRESULT WriteArray(framework::IoArrayMode, framework::IoElementType, framework::IoArrayData,
                       bool, std::int32_t) override {
        return Unexpected();
    }
    HRESULT WriteSafeArray(framework::IoArrayMode, SAFEARRAY*, bool, std::int32_t) override {
        return Unexpected();
    }
    HRESULT ReadArray(framework::IoArrayMode, framework::IoElementType, framework::IoArrayBuffer,
                      std::int32_t) override {
        return Unexpected();
    }
    HRESULT ReadSafeArray(framework::IoArrayMode, framework::IoElementType, SAFEARRAY**,
                          std::int32_t) override {
        return Unexpected();
    }

private:
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // starts-with test. If several keys match, the first in the map's sorted order decides the
    // status.
    HRESULT Record(std::string line) {
        calls.push_back(line);
        for (const auto& [prefix, status] : failures) {
            if (line.rfind(prefix, 0) == 0) {
                return status;
            }
        }
        return S_OK;
    }
    // The entry in the call list makes an exact comparison of calls fail even where the driver
    // ignores the returned status. The scripted failures are not consulted here.
    HRESULT Unexpected() {
        calls.push_back("unexpected");
        return E_NOTIMPL;
    }

    std::string lastQuery;
};

using Calls = std::vector<std::string>;

// Runs the root driver against the scripted session. The driver is given a plain pointer to the
// fixture's member, so tests that set io to null put it back before they end.
class DefaultsTest : public RootDriverTest {
protected:
    // The base set-up comes first because the next line reads the driver pointer. The session
    // needs that pointer to sample the flags during an error query.
    void SetUp() override {
        RootDriverTest::SetUp();
        session.driver = driver;
    }
    // Initialize with the framework's own hooks over the scripted session.
    HRESULT InitWithSession(std::string_view options) {
        // Both fields have to be set before Init, since the session is opened and the identity
        // queried inside it. They stay set afterwards, so a later plain Init in the same test
        // would use them too.
        driver->defaultHooks = true;
        driver->io = &session;
        return Init("TCPIP::h1::INSTR", options);
    }
    // Calls one identity getter, chosen by member pointer. A failure is turned into the hex text
    // of its status, so a single string comparison covers both outcomes, for example "0x8004701D"
    // before initialization.
    std::string Text(HRESULT (STDMETHODCALLTYPE IIviDriverIdentity::*getter)(BSTR*)) {
        com::CComPtr<IIviDriverIdentity> identity;
        EXPECT_STATUS(S_OK, itf->get_Identity(identity.put()));
        com::CComBSTR text;
        const HRESULT hr = (identity->*getter)(text.put());
        return FAILED(hr) ? testing::Hex(hr) : Narrow(text);
    }

    ScriptedSession session;
};

// Runs of commas count as one separator and fields are trimmed after the split. Thus
// "maker,,model" has the model "model", while in " , x" the first field is a space and becomes an
// empty manufacturer. Fields after the fourth are dropped, like the "e" in ",,a, b ,c,d,e", and
// absent ones are empty.
TEST_F(DefaultsTest, TheIdentityReplyIsSplitAtCommas) {
    const struct {
        const char* reply;
        const char* manufacturer;
        const char* model;
        const char* serial;
        const char* revision;
    } cases[] = {
        {"Maker Inc, Model X,SN1 , 1.0", "Maker Inc", "Model X", "SN1", "1.0"},
        {"maker,,model", "maker", "model", "", ""},
        {",,a, b ,c,d,e", "a", "b", "c", "d"},
        {"", "", "", "", ""},
        {" , x", "", "x", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // Removes the "Close" left by the previous pass, so the comparison below sees just this
        // connect.
        session.calls.clear();
        // Scripted before the driver is initialized, because the identity is asked for during the
        // connect and not when a getter is called.
        session.replies["*IDN?"] = c.reply;
        ASSERT_STATUS(S_OK, InitWithSession(""));
        EXPECT_EQ((Calls{"Open TCPIP::h1::INSTR", "QueryText *IDN? -2"}), session.calls);
        // The reply is also kept as received, with its commas and spaces, next to the split
        // fields.
        EXPECT_EQ(c.reply, driver->IdentityReply());
        EXPECT_EQ(c.manufacturer, Text(&IIviDriverIdentity::get_InstrumentManufacturer));
        EXPECT_EQ(c.model, Text(&IIviDriverIdentity::get_InstrumentModel));
        EXPECT_EQ(c.serial, driver->SerialNumber());
        EXPECT_EQ(c.revision, Text(&IIviDriverIdentity::get_InstrumentFirmwareRevision));
        // Each pass initializes the same driver object again, so the session is closed first.
        ASSERT_STATUS(S_OK, itf->Close());
        EXPECT_EQ("Close", session.calls.back());
    }
}

// Walks through the connect sequence and its failure exits. The scripted failures carry over from
// one step to the next, so the order of the steps matters.
TEST_F(DefaultsTest, ConnectAndTheStatusClearOverTheSession) {
    // With QueryInstrStatus the status is cleared after the connect, before the identity.
    ASSERT_STATUS(S_OK, InitWithSession("QueryInstrStatus=1"));
    EXPECT_EQ((Calls{"Open TCPIP::h1::INSTR", "WriteCommand *CLS 1 -2", "QueryText *IDN? -2"}),
              session.calls);
    ASSERT_STATUS(S_OK, itf->Close());

    // An unknown resource is reported with its descriptor; nothing to disconnect.
    session.calls.clear();
    // The "Open" entry stays armed for the next step, which only replaces its status.
    session.failures["Open"] = 0x80047060;
    EXPECT_STATUS(0x80047060, InitWithSession(""));
    EXPECT_EQ("ZelkMultifunction: Unknown resource.\r\nResource descriptor = TCPIP::h1::INSTR.",
              TakeErrorInformation().description);
    // Neither an identity query nor a "Close" follows an open that failed.
    EXPECT_EQ((Calls{"Open TCPIP::h1::INSTR"}), session.calls);

    // Any other failure of the open is returned as it is.
    session.failures["Open"] = 0x80040001;
    EXPECT_STATUS(0x80040001, InitWithSession(""));
    // The status comes back without a description, unlike the unknown resource above, which the
    // driver words itself.
    EXPECT_FALSE(TakeErrorInformation().present);

    // A failing identity query disconnects again.
    session.calls.clear();
    // Without this the open would still fail and the identity query would not be reached.
    session.failures.clear();
    session.failures["QueryText"] = 0x80040002;
    EXPECT_STATUS(0x80040002, InitWithSession(""));
    // The session opened by this attempt is closed within the failing initialization, so the next
    // one below can start without a call to Close.
    EXPECT_EQ((Calls{"Open TCPIP::h1::INSTR", "QueryText *IDN? -2", "Close"}), session.calls);

    // Simulating, the session is never used.
    session.calls.clear();
    // The "QueryText" failure is still armed, so success here also shows that no identity query
    // was sent.
    ASSERT_STATUS(S_OK, InitWithSession("Simulate=1, QueryInstrStatus=1"));
    ASSERT_STATUS(S_OK, itf->Close());
    EXPECT_TRUE(session.calls.empty());
}

// For each reply, checks the code, the cleaned text and the flag during and after the query. Outer
// spaces, the quotes and the spaces inside them are removed: the reply -113, " Undefined header "
// yields "Undefined header". Unquoted text is accepted as it is.
TEST_F(DefaultsTest, ErrorQueryReadsCodeAndTextWithTheStatusPollOff) {
    ASSERT_STATUS(S_OK, InitWithSession("QueryInstrStatus=true"));
    const struct {
        const char* reply;
        long code;
        const char* message;
    } cases[] = {
        {"0,\"No error\"", 0, "No error"},
        {"-113, \" Undefined header \" ", -113, "Undefined header"},
        {"5,plain", 5, "plain"},
        {"7,\"\"", 7, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        session.replies[":SYST:ERR?"] = c.reply;
        // A value that no reply contains, so the expected 0 of the first case must have been
        // written by the query.
        long code = 99;
        BSTR message = SysAllocString(L"earlier text");  // freed and replaced
        session.statusFlagDuringErrorQuery = true;
        ASSERT_STATUS(S_OK, Utility()->ErrorQuery(&code, &message));
        EXPECT_EQ(c.code, code);
        EXPECT_EQ(c.message, Narrow(message));
        SysFreeString(message);
        // With the flag off, PollInstrumentErrors does nothing, so the error query does not set
        // off a status poll of its own. Afterwards the flag must be back on, or later polls would
        // be silently skipped.
        EXPECT_FALSE(session.statusFlagDuringErrorQuery);
        EXPECT_TRUE(driver->Flags().queryInstrumentStatus);
    }
    EXPECT_EQ("QueryFormatted :SYST:ERR? %d,%$Ct -2", session.calls.back());

    // The session's own status is replaced by the driver's "unexpected response" status. The
    // outputs are set to 0 and null, and the flag is restored on this path too.
    session.failures["QueryFormatted"] = 0x80040003;
    long code = 99;
    BSTR message = nullptr;
    EXPECT_STATUS(0x80047059, Utility()->ErrorQuery(&code, &message));
    EXPECT_EQ("ZelkMultifunction: Unexpected response from the instrument.",
              TakeErrorInformation().description);
    EXPECT_EQ(0, code);
    EXPECT_EQ(nullptr, message);
    EXPECT_TRUE(driver->Flags().queryInstrumentStatus);
}

// Bits 2 to 5 have the values 4, 8, 16 and 32, together 60. So 32, 4 and 60 report an error, while
// 1, 64 and 195 (128 + 64 + 2 + 1) do not. A leading plus and a trailing newline are accepted; an
// empty or non-numeric reply counts as no error.
TEST_F(DefaultsTest, TheStatusRegisterShowsErrorsInBits2To5) {
    ASSERT_STATUS(S_OK, InitWithSession("QueryInstrStatus=true"));
    // Kept in scope for the whole test, because PollInstrumentErrors is called on the driver
    // object itself and not through a COM interface.
    const DirectCall call(driver);
    const struct {
        const char* reply;
        std::uint32_t status;
    } cases[] = {
        {"32", 0x80047001},    {"1", S_OK},   {"64", S_OK}, {"4", 0x80047001},
        {"+60\n", 0x80047001}, {"195", S_OK}, {"", S_OK},   {"x", S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        session.calls.clear();
        session.replies["*ESR?"] = c.reply;
        EXPECT_STATUS(c.status, driver->PollInstrumentErrors());
        // Each poll is one write and one read; no error text is fetched, which is why the
        // description below refers the user to ErrorQuery().
        EXPECT_EQ((Calls{"WriteQuery *ESR? 1 -2", "ReadText 1 -2"}), session.calls);
    }
    EXPECT_EQ(
        "ZelkMultifunction: Instrument error detected.  Use ErrorQuery() to determine "
        "error(s).",
        TakeErrorInformation().description);

    for (const char* failing : {"WriteQuery", "ReadText"}) {
        session.calls.clear();
        // Assigns the whole map, so the failure of the previous pass is no longer armed and each
        // half of the exchange fails by itself.
        session.failures = {{failing, 0x80040004}};
        // A failed poll gives the same status as a detected instrument error, not the session's
        // 0x80040004, and the recovery is the last thing done.
        EXPECT_STATUS(0x80047001, driver->PollInstrumentErrors()) << failing;
        EXPECT_EQ("Recover", session.calls.back());
    }

    // "ReadText" is still scripted to fail, so S_OK and the empty call list below show that the
    // flag is tested before anything is sent.
    ASSERT_STATUS(S_OK, Operation()->put_QueryInstrumentStatus(VARIANT_FALSE));
    session.calls.clear();
    EXPECT_STATUS(S_OK, driver->PollInstrumentErrors());
    EXPECT_TRUE(session.calls.empty());
}

// Starts with a simulated session and continues with a real one on the same driver, since several
// setters behave differently in the two.
TEST_F(DefaultsTest, FlagSetters) {
    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", "Simulate=true"));
    IIviDriverOperation* operation = Operation();
    VARIANT_BOOL value = VARIANT_FALSE;

    // Turning the check off is accepted because it is off already. Turning it on is refused with a
    // report that names the value, the parameter and the method, and the flag stays false.
    EXPECT_STATUS(S_OK, operation->put_InterchangeCheck(VARIANT_FALSE));
    EXPECT_STATUS(0x80047013, operation->put_InterchangeCheck(VARIANT_TRUE));
    EXPECT_EQ(
        "ZelkMultifunction: Does not support this class-compliant feature: Enumeration "
        "value 'VARIANT_TRUE' passed as the value for parameter 'val' in method "
        "'put_InterchangeCheck'.",
        TakeErrorInformation().description);
    EXPECT_STATUS(S_OK, operation->get_InterchangeCheck(&value));
    EXPECT_EQ(VARIANT_FALSE, value);

    // A session started simulated stays simulated.
    EXPECT_STATUS(0x80047062, operation->put_Simulate(VARIANT_FALSE));
    EXPECT_EQ("ZelkMultifunction: The simulation state cannot be changed.",
              TakeErrorInformation().description);
    EXPECT_TRUE(driver->Flags().simulate);

    // Any non-zero value is true; getters answer -1.
    EXPECT_STATUS(S_OK, operation->put_RangeCheck(5));
    EXPECT_STATUS(S_OK, operation->get_RangeCheck(&value));
    EXPECT_EQ(VARIANT_TRUE, value);
    EXPECT_STATUS(S_OK, operation->put_RecordCoercions(VARIANT_TRUE));
    EXPECT_TRUE(driver->Flags().recordCoercions);

    // Cache off invalidates every cached value of the tree.
    driver->AddCachedValue("level", std::make_unique<RecordingCachedValue>("level"));
    // Empties the hook log, so the checks below see just what the cache setter causes.
    FakeRecord::Reset();
    EXPECT_STATUS(S_OK, operation->put_Cache(VARIANT_TRUE));
    EXPECT_TRUE(FakeRecord::Hooks().empty());
    EXPECT_STATUS(S_OK, operation->put_Cache(VARIANT_FALSE));
    EXPECT_EQ(std::vector<std::string>{"invalidate level"}, FakeRecord::Hooks());
    EXPECT_FALSE(driver->Flags().cache);

    // Simulating, QueryInstrumentStatus on clears nothing.
    EXPECT_STATUS(S_OK, operation->put_QueryInstrumentStatus(VARIANT_TRUE));
    ASSERT_STATUS(S_OK, itf->Close());

    // A real session may be switched to simulation; QueryInstrumentStatus on clears the status.
    ASSERT_STATUS(S_OK, InitWithSession(""));
    // Drops the open and identity lines, leaving the status clear as the single expected call.
    session.calls.clear();
    EXPECT_STATUS(S_OK, operation->put_QueryInstrumentStatus(VARIANT_TRUE));
    EXPECT_EQ((Calls{"WriteCommand *CLS 1 -2"}), session.calls);
    EXPECT_STATUS(S_OK, operation->put_Simulate(VARIANT_TRUE));
    // Going back is allowed because this session was opened for real. It is also needed for the
    // next step: while simulating, the setter would clear nothing and so could not fail.
    EXPECT_STATUS(S_OK, operation->put_Simulate(VARIANT_FALSE));
    driver->io = nullptr;
    // The status clear needs a session, so this fails. The flag is stored before the clear is
    // attempted and is not rolled back.
    EXPECT_STATUS(0x80044214, operation->put_QueryInstrumentStatus(VARIANT_TRUE));
    EXPECT_EQ("ZelkMultifunction: I/O error: .\r\nIO not available.",
              TakeErrorInformation().description);
    EXPECT_TRUE(driver->Flags().queryInstrumentStatus);  // the flag took the value
    driver->io = &session;
}

// The first part uses the test driver's recording hooks and simulation; the second uses the
// framework's own hooks, so the reset query really reaches the session and can fail.
TEST_F(DefaultsTest, ResetWithDefaultsPutsTheInitialFlagsBackThroughTheSetters) {
    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", "Simulate=true, RangeCheck=0, Cache=0"));
    IIviDriverOperation* operation = Operation();
    ASSERT_STATUS(S_OK, operation->put_RangeCheck(VARIANT_TRUE));
    ASSERT_STATUS(S_OK, operation->put_Cache(VARIANT_TRUE));
    ASSERT_STATUS(S_OK, operation->put_RecordCoercions(VARIANT_TRUE));
    // Clears the log after the setters, so that "Reset" is the only driver hook expected from the
    // call below.
    FakeRecord::Reset();
    ASSERT_STATUS(S_OK, Utility()->ResetWithDefaults());
    EXPECT_EQ(std::vector<std::string>{"Reset"}, DriverHooks());  // a nested COM call
    const framework::OperationFlags& flags = driver->Flags();
    EXPECT_FALSE(flags.rangeCheck);
    EXPECT_FALSE(flags.cache);
    // Recording was not named in the options, so it returns to its default of off, while the other
    // two return to the values the options gave.
    EXPECT_FALSE(flags.recordCoercions);
    EXPECT_TRUE(flags.simulate);
    ASSERT_STATUS(S_OK, itf->Close());

    // A failing reset query ends it with that failure; the flags stay as they are.
    ASSERT_STATUS(S_OK, InitWithSession("RangeCheck=0"));
    ASSERT_STATUS(S_OK, operation->put_RangeCheck(VARIANT_TRUE));
    session.failures["QueryValue"] = 0x80040005;
    session.calls.clear();
    EXPECT_STATUS(0x80040005, Utility()->ResetWithDefaults());
    // The reset is the first step and sends just this query; its failure prevents the flags from
    // being put back.
    EXPECT_EQ((Calls{"QueryValue *RST;*OPC? 1 30000"}), session.calls);
    EXPECT_TRUE(driver->Flags().rangeCheck);

    // ApplyInitialOperationFlags stops at its first failing setter.
    framework::OperationFlags initial;
    // These three flags show the order of the setters: the cache is applied, the interchange check
    // is refused, and the range check after it is left alone.
    initial.cache = false;
    initial.interchangeCheck = true;  // refused: the driver has no interchange checking
    initial.rangeCheck = false;
    // Stores the flags directly. The refused interchange value could not get in through its
    // setter.
    driver->SetInitialFlags(initial);
    // The default flags have the range check on, so finding it still on at the end proves that its
    // setter did not run.
    driver->SetFlags(framework::OperationFlags{});
    EXPECT_STATUS(0x80047013, driver->ApplyInitialOperationFlags());
    EXPECT_FALSE(driver->Flags().cache);
    EXPECT_TRUE(driver->Flags().rangeCheck);  // not reached
}

// Covers the queries while simulating, over a session, and with the session taken away. In
// simulation fixed answers are given: result 0 with "Selftest passed", and "No error." for the
// error query.
TEST_F(DefaultsTest, ResetAndTheUtilityQueries) {
    // Simulating: nothing is asked.
    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", "Simulate=true"));
    long result = 7;
    com::CComBSTR message;
    EXPECT_STATUS(S_OK, Utility()->SelfTest(&result, message.put()));
    EXPECT_EQ(0, result);
    EXPECT_EQ("Selftest passed", Narrow(message));
    EXPECT_STATUS(S_OK, Utility()->Disable());
    EXPECT_STATUS(S_OK, Utility()->ErrorQuery(&result, message.put()));
    EXPECT_EQ("No error.", Narrow(message));
    ASSERT_STATUS(S_OK, itf->Close());

    ASSERT_STATUS(S_OK, InitWithSession(""));
    session.calls.clear();
    // A non-zero self-test result is not a failed call: the method returns S_OK, hands out the 5
    // and chooses the text from it.
    session.number = 5;
    EXPECT_STATUS(S_OK, Utility()->SelfTest(&result, message.put()));
    EXPECT_EQ(5, result);
    EXPECT_EQ("Selftest failed", Narrow(message));
    session.number = 0;
    EXPECT_STATUS(S_OK, Utility()->SelfTest(&result, message.put()));
    EXPECT_EQ("Selftest passed", Narrow(message));
    EXPECT_STATUS(S_OK, Utility()->Disable());
    EXPECT_STATUS(S_OK, Utility()->Reset());
    // The last two lines come from Disable and Reset, which send the same command. The self-test
    // text is made by the driver, so each self-test costs one query.
    EXPECT_EQ((Calls{"QueryValue *TST? 1 30000", "QueryValue *TST? 1 30000",
                     "QueryValue *RST;*OPC? 1 30000", "QueryValue *RST;*OPC? 1 30000"}),
              session.calls);
    session.failures["QueryValue"] = 0x80040006;
    EXPECT_STATUS(0x80040006, Utility()->SelfTest(&result, message.put()));
    EXPECT_EQ(0, result);
    // The message still held "Selftest passed" from the call before, so null here shows that the
    // old text was dropped on failure.
    EXPECT_TRUE(message.IsNull());

    // Without a session a reset fails, but every node is still told and the caches invalidated.
    driver->io = nullptr;
    driver->AddCachedValue("level", std::make_unique<RecordingCachedValue>("level"));
    // Clears the log after adding the cached value, so the count below starts with the reset
    // itself.
    FakeRecord::Reset();
    // The I/O error is returned only after the rest of the reset has run; returning early would
    // leave nodes and caches with values from before the reset.
    EXPECT_STATUS(0x80044214, Utility()->Reset());
    EXPECT_EQ("ZelkMultifunction: I/O error: .\r\nIO not available.",
              TakeErrorInformation().description);
    const std::vector<std::string>& hooks = FakeRecord::Hooks();
    ASSERT_EQ(1u + 26u + 1u, hooks.size());  // Reset, every channel's OnReset, the invalidation
    EXPECT_EQ("Reset", hooks.front());
    EXPECT_EQ(26, std::count_if(hooks.begin(), hooks.end(), [](const std::string& hook) {
                  return hook.rfind("reset Fake", 0) == 0;
              }));
    // The invalidation comes last, after the OnReset of the channels, so a value cached by one of
    // those hooks would be dropped as well.
    EXPECT_EQ("invalidate level", hooks.back());
    driver->io = &session;

    // The defaults' own null checks name their parameters.
    const DirectCall call(driver);
    BSTR text = nullptr;
    // The class-qualified name switches off virtual dispatch, so the framework's own body runs
    // even where the test driver overrides the method.
    EXPECT_STATUS(0x80047058, driver->framework::CDriver::SelfTest(&result, nullptr));
    EXPECT_EQ(
        "ZelkMultifunction: Null pointer passed for method 'SelfTest', parameter "
        "'TestMessage'.",
        TakeErrorInformation().description);
    EXPECT_STATUS(0x80047058, driver->framework::CDriver::ErrorQuery(nullptr, &text));
    EXPECT_EQ(
        "ZelkMultifunction: Null pointer passed for method 'ErrorQuery', parameter "
        "'ErrorCode'.",
        TakeErrorInformation().description);
    EXPECT_STATUS(0x80047058, driver->framework::CDriver::get_Cache(nullptr));
    EXPECT_EQ("ZelkMultifunction: Null pointer passed for method 'get_Cache', parameter 'val'.",
              TakeErrorInformation().description);
}

// The number pointer is null in every row, so the parameter named in the report shows which check
// came first. Without a text pointer the text is named; with one, the text is emptied and then the
// number is named.
TEST_F(DefaultsTest, TheTextOfAnInOutPairIsCheckedAndEmptiedBeforeItsNumber) {
    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", "Simulate=true"));
    const DirectCall call(driver);
    const struct {
        const char* method;
        bool textGiven;
        const char* parameter;  // the one the null report names
    } cases[] = {
        {"SelfTest", false, "TestMessage"},
        {"SelfTest", true, "TestResult"},
        {"ErrorQuery", false, "ErrorMessage"},
        {"ErrorQuery", true, "ErrorCode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.parameter);
        // The called method takes over this string and frees it, so the test must not free it
        // again.
        BSTR text = c.textGiven ? SysAllocString(L"earlier") : nullptr;
        const std::string_view method = c.method;
        const HRESULT hr =
            method == "SelfTest"
                ? driver->framework::CDriver::SelfTest(nullptr, c.textGiven ? &text : nullptr)
                : driver->framework::CDriver::ErrorQuery(nullptr, c.textGiven ? &text : nullptr);
        EXPECT_STATUS(0x80047058, hr);
        EXPECT_EQ(std::string("ZelkMultifunction: Null pointer passed for method '") + c.method +
                      "', parameter '" + c.parameter + "'.",
                  TakeErrorInformation().description);
        EXPECT_EQ(nullptr, text);  // a given text was freed and set to none first
    }
}

// Texts describing the driver itself are available before initialization, but those of the
// instrument are refused with 0x8004701D until then.
TEST_F(DefaultsTest, IdentityTexts) {
    EXPECT_EQ("IVI Driver for IviFakeDriver [Compiled for 64-bit.]",
              Text(&IIviDriverIdentity::get_Description));
    EXPECT_EQ("1.2.3.4", Text(&IIviDriverIdentity::get_Revision));
    EXPECT_EQ("Test Vendor", Text(&IIviDriverIdentity::get_Vendor));
    EXPECT_EQ("IviFakeDriver", Text(&IIviDriverIdentity::get_Identifier));
    EXPECT_EQ("qm4700-7316", Text(&IIviDriverIdentity::get_SupportedInstrumentModels));
    EXPECT_EQ("0x8004701D", Text(&IIviDriverIdentity::get_InstrumentModel));

    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", "Simulate=true"));
    // In simulation "Maker" and "9.9" are not used: the manufacturer is the driver's vendor and
    // the firmware is "Sim" followed by the driver revision. The model and the serial number do
    // come from these fields.
    driver->SetIdentityFields("Maker", "M1", "SN", "9.9");
    EXPECT_EQ("Sim1.2.3.4", Text(&IIviDriverIdentity::get_InstrumentFirmwareRevision));
    EXPECT_EQ("Test Vendor", Text(&IIviDriverIdentity::get_InstrumentManufacturer));
    EXPECT_EQ("M1", Text(&IIviDriverIdentity::get_InstrumentModel));
    EXPECT_EQ("", Text(&IIviDriverIdentity::get_GroupCapabilities));
    com::CComPtr<IIviDriverIdentity> identity;
    ASSERT_STATUS(S_OK, itf->get_Identity(identity.put()));
    // Starts at -1, so the 0 must have been written by the getter.
    long version = -1;
    EXPECT_STATUS(S_OK, identity->get_SpecificationMajorVersion(&version));
    EXPECT_EQ(0, version);
    std::string serial;
    EXPECT_STATUS(S_OK, driver->GetInstrumentSerialNumber(serial));
    EXPECT_EQ("SN", serial);
}

// Refused methods return 0x80047011 and refused properties 0x80047012. The report names the
// member, and output parameters are still set to null or 0.
TEST_F(DefaultsTest, UnsupportedOperations) {
    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", "Simulate=true"));
    const DirectCall call(driver);
    const struct {
        const char* method;
        // The lambdas capture by reference, which is fine because they run within this test, while
        // the fixture and its driver exist.
        std::function<HRESULT()> call;
    } cases[] = {
        {"LockObject", [&] { return Utility()->LockObject(); }},
        {"UnlockObject", [&] { return Utility()->UnlockObject(); }},
        {"ClearInterchangeWarnings", [&] { return Operation()->ClearInterchangeWarnings(); }},
        {"ResetInterchangeCheck", [&] { return Operation()->ResetInterchangeCheck(); }},
        {"AttachToExistingCSession", [&] { return driver->AttachToExistingCSession(); }},
    };
    for (const auto& c : cases) {
        EXPECT_STATUS(0x80047011, c.call()) << c.method;
        EXPECT_EQ(std::string("ZelkMultifunction: Does not support this class-compliant "
                              "feature: method '") +
                      c.method + "'.",
                  TakeErrorInformation().description);
    }
    // The parameter is a pure output, so its old content must not be freed as a string. This
    // differs from the texts of SelfTest and ErrorQuery, which are freed and replaced.
    BSTR warning = reinterpret_cast<BSTR>(0x1234);  // never freed: the entry body zeroes it
    EXPECT_STATUS(0x80047011, Operation()->GetNextInterchangeWarning(&warning));
    EXPECT_EQ(nullptr, warning);
    long handle = 5;
    EXPECT_STATUS(0x80047012, driver->get_NativeCHandle(&handle));
    EXPECT_EQ(0, handle);
    EXPECT_EQ(
        "ZelkMultifunction: Does not support this class-compliant feature: property "
        "'get_NativeCHandle'.",
        TakeErrorInformation().description);
}

// Records pushed while recording is off are kept but not handed out. Once it is on, they come out
// oldest first.
TEST_F(DefaultsTest, CoercionRecordsAreGivenOnlyWhileRecording) {
    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", "Simulate=true"));
    driver->PushCoercionRecord("first");
    driver->PushCoercionRecord("second");
    com::CComBSTR record;
    EXPECT_STATUS(S_OK, Operation()->GetNextCoercionRecord(record.put()));
    // Having no record to give is a success with an empty, non-null string, so callers tell the
    // end by the length and not by the status.
    EXPECT_FALSE(record.IsNull());
    EXPECT_EQ("", Narrow(record));
    ASSERT_STATUS(S_OK, Operation()->put_RecordCoercions(VARIANT_TRUE));
    // The third, empty entry shows that a record is removed when it is read and that reading an
    // empty queue succeeds.
    for (const char* expected : {"first", "second", ""}) {
        EXPECT_STATUS(S_OK, Operation()->GetNextCoercionRecord(record.put()));
        EXPECT_EQ(expected, Narrow(record));
    }
}

// Values are written as number and name, and enum names are matched without regard to case. An
// unknown enum, an unreadable text and a value outside the enum each have their own status.
TEST_F(DefaultsTest, TheEnumFormatterUsesTheConvertersByName) {
    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", "Simulate=true"));
    const DirectCall call(driver);
    std::string text;
    EXPECT_STATUS(S_OK, driver->ValueToString("VARIANT_BOOL", -1, text));
    EXPECT_EQ("1, ON", text);
    std::int32_t value = 3;
    // The spaces around the text are ignored. The value starts as 3 so that the 0 must come from
    // the conversion.
    EXPECT_STATUS(S_OK, driver->StringToValue("variant_bool", " 0, OFF ", value));
    EXPECT_EQ(0, value);
    // The longer of the two texts decides: "0, OFF" has 6 characters and "1, ON" has 5. An unknown
    // enum gives 0 without reporting an error.
    EXPECT_EQ(6, driver->GetMaxStringLength("VARIANT_BOOL"));
    EXPECT_EQ(0, driver->GetMaxStringLength("Colour"));

    EXPECT_STATUS(0x80047000, driver->ValueToString("Colour", 1, text));
    EXPECT_EQ("ZelkMultifunction: Unrecoverable failure.\r\nUnrecognized enum name 'Colour'.",
              TakeErrorInformation().description);
    EXPECT_STATUS(0x80047000, driver->StringToValue("Colour", "red", value));
    // A text that fits no value is reported as an unexpected instrument response, unlike the
    // unsupported number below, which counts as an invalid argument.
    EXPECT_STATUS(0x80047059, driver->StringToValue("VARIANT_BOOL", "maybe", value));
    EXPECT_EQ(
        "ZelkMultifunction: Unexpected response from the instrument.\r\nUnexpected value "
        "'maybe' for enum 'VARIANT_BOOL'.",
        TakeErrorInformation().description);
    EXPECT_STATUS(0x80047010, driver->ValueToString("VARIANT_BOOL", 5, text));
    EXPECT_EQ("ZelkMultifunction: Invalid value '5' for method 'Direct', parameter 'nVal'.",
              TakeErrorInformation().description);
}

// Separates two ways of not being found: a setting that exists but cannot be copied returns a
// failure, while an unknown name returns S_OK. Callers therefore need both the status and the
// found flag.
TEST_F(DefaultsTest, AnInitialSettingThatCannotBeCopiedIsNotFound) {
    driver->SetInitialSetting("good", com::CComVariant(3L));
    // Stored by the raw setter because building the value through an ordinary variant copy would
    // already fail.
    driver->SetRawInitialSetting("bad", 0x7FFF);  // a type no copy accepts
    com::CComVariant copy;
    bool found = true;
    // The setting was stored as "bad", so the failing status also shows that names are matched
    // without regard to case; an unknown name would return S_OK.
    EXPECT_NE(S_OK, driver->GetInitialSetting("BAD", &copy, found));
    EXPECT_FALSE(found);
    // The output variant is left marked as an error, and the next lookup can reuse it.
    EXPECT_EQ(VT_ERROR, copy.vt);
    EXPECT_STATUS(S_OK, driver->GetInitialSetting("good", &copy, found));
    EXPECT_TRUE(found);
    EXPECT_EQ(VT_I4, copy.vt);
    EXPECT_EQ(3, copy.lVal);
    EXPECT_STATUS(S_OK, driver->GetInitialSetting("none", &copy, found));
    EXPECT_FALSE(found);
}

}  // namespace
}  // namespace zelk::test
