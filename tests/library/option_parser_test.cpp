/*
 * Feeds resource names and option texts to LibrarySession::Initialize and checks the status, the
 * slot list, the recorded error and the stored settings. The option text has two parts: init keys
 * first, then, behind DriverSetup, the library's own keys with the slot list, timeout and log
 * files. Most expectations rest on the order of the checks, since the first failing step decides
 * the status, and on the rule that a failed parse leaves the settings as they were. Further tests
 * cover the text helpers and the log files that the option text opens.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "library/FrameworkSetupKeys.h"
#include "library/LibrarySession.h"
#include "library/StatusCodes.h"
#include "library/StatusMessages.h"
#include "library/TextUtils.h"
#include "library_test_helpers.h"
#include "session_test_helpers.h"

namespace zelk::test {

namespace {

// The module type handed to Initialize; every slot it returns is expected to carry it.
constexpr std::int32_t kType = ModuleType::kMultifunction;
constexpr std::int32_t kUnknownResource = StatusCode(0x80047060u);
constexpr std::int32_t kSlotsRequired = StatusCode(0xFFFF4010u);
constexpr std::int32_t kNameRequired = StatusCode(0xFFFF4005u);
// Given when a real session has neither resources nor slots. With a resource name or with
// simulation other checks decide.
constexpr std::int32_t kNothingToConnect = StatusCode(0xFFFF400Bu);

// The order of the hosts counts: slots below 100 belong to the first host and 101 to 199 to the
// second.
constexpr const char* kTwoHosts = "TCPIP0::10.0.0.5::INSTR,TCPIP0::10.0.0.6::INSTR";
constexpr const char* kOneHost = "TCPIP0::10.0.0.5::INSTR";

// The option text exactly as the driver's connect hook composes it.
std::string HookOptions(bool simulate, bool queryInstrStatus, const std::string& driverSetup) {
    std::string text = simulate ? "Simulate=True" : "Simulate=False";
    text += queryInstrStatus ? ",QueryInstrStatus=True" : ",QueryInstrStatus=False";
    // An empty setup leaves the key out altogether. The case of a DriverSetup key with nothing
    // behind it is written out by hand in the table.
    if (!driverSetup.empty()) {
        // The blanks around the key and the sign belong to the composed text, so the parser has to
        // cope with them.
        text += ", DriverSetup = " + driverSetup;
    }
    return text;
}

// One row of the parse table. Rows that fail give an empty slot list, because Initialize must
// clear the caller's list, and rows that leave out the last field expect no recorded error.
struct ParseCase {
    const char* label;
    std::string resource;
    std::string options;
    std::int32_t expected;
    std::vector<SlotInfo> slots;   // the slot list on success
    const char* pushed = nullptr;  // argument 1 of the recorded status; null: nothing recorded
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParseCase. Without it a failed row would be printed as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* out) {
    *out << c.label;
}

std::vector<ParseCase> ParseCases() {
    return {
        {"simulated named slot",
         "",
         HookOptions(true, false, "slots=(3=counter)"),
         0,
         {SlotInfo("", kType, 3, "counter")}},
        {"simulated ignores the resource name",
         "not a resource",
         HookOptions(true, false, "slots=(3=counter)"),
         0,
         {SlotInfo("", kType, 3, "counter")}},
        {"simulated slot without a name",
         "",
         HookOptions(true, false, "slots=(3)"),
         kNameRequired,
         {}},
        {"simulated without DriverSetup", "", HookOptions(true, false, ""), kSlotsRequired, {}},
        {"simulated with an empty DriverSetup key",
         "",
         "Simulate=True,DriverSetup",
         kSlotsRequired,
         {}},
        {"two hosts with a range",
         kTwoHosts,
         HookOptions(false, false, "slots=(4,101-103=x)"),
         0,
         {SlotInfo("10.0.0.5", kType, 4), SlotInfo("10.0.0.6", kType, 101, "x"),
          SlotInfo("10.0.0.6", kType, 102, "x"), SlotInfo("10.0.0.6", kType, 103, "x")}},
        {"blanks inside a resource string",
         "TCPIP0:: 10.0.0.5 ::INSTR",
         HookOptions(false, false, "slots=(7)"),
         0,
         {SlotInfo("10.0.0.5", kType, 7)}},
        {"lower-case resource string",
         "tcpip0::h::instr",
         HookOptions(false, false, "slots=(7)"),
         kUnknownResource,
         {}},
        {"empty item in the resource list",
         "TCPIP0::h::INSTR,,TCPIP0::g::INSTR",
         HookOptions(false, false, "slots=(7)"),
         kUnknownResource,
         {}},
        {"a slot multiple of 100",
         "",
         HookOptions(true, false, "slots=(100=a)"),
         kUnknownOptionValue,
         {},
         "100"},
        {"slot 0", kOneHost, HookOptions(false, false, "slots=(0)"), kUnknownOptionValue, {}, "0"},
        {"range not ascending",
         "",
         HookOptions(true, false, "slots=(5-5=a)"),
         kUnknownOptionValue,
         {},
         "5"},
        {"range across hundreds",
         kOneHost,
         HookOptions(false, false, "slots=(5-105)"),
         kUnknownOptionValue,
         {},
         "5"},
        {"range starting at a hundred",
         kTwoHosts,
         HookOptions(false, false, "slots=(100-105)"),
         kUnknownOptionValue,
         {},
         "100"},
        {"empty slot list", "", HookOptions(true, false, "slots=()"), kUnknownOptionValue, {}, ""},
        {"empty item after a comma",
         "",
         HookOptions(true, false, "slots=(3=a,)"),
         kUnknownOptionValue,
         {},
         ""},
        {"duplicate slot",
         kOneHost,
         HookOptions(false, false, "slots=(4,4)"),
         kUnknownOptionValue,
         {},
         "slots"},
        {"duplicate slot inside a range",
         "",
         HookOptions(true, false, "slots=(4=a,2-6=b)"),
         kUnknownOptionValue,
         {},
         "slots"},
        {"slot beyond the host list",
         kOneHost,
         HookOptions(false, false, "slots=(105)"),
         kUnknownOptionValue,
         {},
         "105"},
        {"range beyond the host list",
         kOneHost,
         HookOptions(false, false, "slots=(4,201-203=z)"),
         kUnknownOptionValue,
         {},
         "201-203=z"},
        {"named slot with an empty resource name",
         "",
         HookOptions(false, false, "slots=(3)"),
         kUnknownOptionValue,
         {},
         "3"},
        {"text after the closing parenthesis",
         "",
         HookOptions(true, false, "slots=(3=a)x"),
         kInvalidValue,
         {},
         "slots=(3=a)x"},
        {"framework keys are dropped",
         "",
         HookOptions(true, false,
                     "Model=abc, slots=(3=c), Trace=true, TraceName=t, TraceSizeMax=10, "
                     "TraceArray=false, TraceArraySizeMax=5, TraceSaveInterval=1, "
                     "TraceTransform=none"),
         0,
         {SlotInfo("", kType, 3, "c")}},
        {"unbalanced parenthesis in a framework value",
         "",
         HookOptions(true, false, "TraceName=c:\\t(1.xml, slots=(3=c)"),
         0,
         {SlotInfo("", kType, 3, "c")}},
        {"parentheses group no commas outside the slot list",
         "",
         HookOptions(true, false, "slots=(3=c),debugprint=(1,x)"),
         kInvalidValue,
         {},
         "slots=(3=c),debugprint=(1,x)"},
        {"unknown DriverSetup key",
         "",
         HookOptions(true, false, "slots=(3=c), Foo=1"),
         kInvalidValue,
         {},
         "slots=(3=c),foo=1"},
        {"unknown init key",
         "",
         "Simulate=True,Bogus=1,DriverSetup=slots=(3=c)",
         kInvalidValue,
         {},
         "simulate=true,bogus=1,"},
        {"key inside a longer name is not a key",
         "",
         "Simulate=True,XCache=False,DriverSetup=slots=(3=c)",
         kInvalidValue,
         {},
         "simulate=true,xcache=false,"},
        {"item without a value sign",
         "",
         HookOptions(true, false, "slots=(3=c),debugprint"),
         kInvalidValue,
         {},
         "slots=(3=c),debugprint"},
        {"the same key twice",
         "",
         "Simulate=True,Simulate=True,DriverSetup=slots=(3=c)",
         kInvalidValue,
         {},
         "simulate=true,simulate=true,"},
        {"bad boolean value",
         "",
         "Simulate=maybe,DriverSetup=slots=(3=c)",
         kUnknownOptionValue,
         {},
         "=maybe"},
        {"timeout below the minimum",
         "",
         HookOptions(true, false, "slots=(3=c),qm4700timeout=100"),
         kInvalidValue,
         {},
         "slots=(3=c),qm4700timeout=100"},
        {"negative timeout",
         "",
         HookOptions(true, false, "slots=(3=c),qm4700timeout=-5"),
         kInvalidValue,
         {},
         "slots=(3=c),qm4700timeout=-5"},
        {"timeout that saturates below",
         "",
         HookOptions(true, false, "slots=(3=c),qm4700timeout=-99999999999"),
         kInvalidValue,
         {},
         "slots=(3=c),qm4700timeout=-99999999999"},
        {"log mode without a log file",
         "",
         HookOptions(true, false, "slots=(3=c),logmode=a"),
         kInvalidValue,
         {},
         "slots=(3=c),logmode=a"},
        {"self-test mode is not the log mode",
         "",
         HookOptions(true, false, "slots=(3=c),selftestlogmode=a"),
         kInvalidValue,
         {},
         "slots=(3=c),selftestlogmode=a"},
        {"real session with neither resources nor slots",
         "",
         HookOptions(false, false, ""),
         kNothingToConnect,
         {},
         "No slots to connect to"},
        {"character after the DriverSetup key is not examined",
         "",
         "Simulate=True,DriverSetup:slots=(3=c)",
         0,
         {SlotInfo("", kType, 3, "c")}},
        {"checked init keys are accepted",
         "",
         "Simulate=True,InterchangeCheck=True,RangeCheck=False,RecordCoercions=1,"
         "DriverSetup=slots=(3=c)",
         0,
         {SlotInfo("", kType, 3, "c")}},
        {"checked init key with a bad value",
         "",
         "Simulate=True,RangeCheck=maybe,DriverSetup=slots=(3=c)",
         kUnknownOptionValue,
         {},
         "=maybe"},
        // Order of the checks: the first failing step decides.
        {"init keys in their order",
         "",
         "Simulate=nope,QueryInstrStatus=maybe,DriverSetup=slots=(3=c)",
         kUnknownOptionValue,
         {},
         "=maybe"},
        {"DriverSetup keys in their order",
         "",
         HookOptions(true, false, "slots=(3=c),debugprint=nope,individualrelaymode=maybe"),
         kUnknownOptionValue,
         {},
         "=maybe"},
        {"bad init value before a bad resource",
         "bad",
         "Simulate=False,Cache=maybe",
         kUnknownOptionValue,
         {},
         "=maybe"},
        {"bad resource before a bad DriverSetup value",
         "bad",
         HookOptions(false, false, "debugprint=maybe"),
         kUnknownResource,
         {}},
        {"slot list before the timeout",
         "",
         HookOptions(true, false, "slots=(3),qm4700timeout=100"),
         kNameRequired,
         {}},
        {"init leftovers before DriverSetup leftovers",
         "",
         "Simulate=True,Bogus=1,DriverSetup=slots=(3=c),foo=1",
         kInvalidValue,
         {},
         "simulate=true,bogus=1,"},
    };
}

// Holds no state: the body builds a new session for each row, so no row sees another's settings or
// errors.
class OptionTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(OptionTable, GivesStatusSlotsAndRecord) {
    const ParseCase& c = GetParam();
    LibrarySession session;
    // Starts with a stale entry, so a list that Initialize leaves untouched shows up, on failure
    // as well as on success.
    std::vector<SlotInfo> slots{SlotInfo("stale", 1, 1)};
    // The final false means that no default slot is allowed, so a simulated row must list its
    // slots and name them.
    const std::int32_t result = session.Initialize(kType, c.resource, c.options, slots, false);
    EXPECT_STATUS(c.expected, result);
    EXPECT_EQ(slots, c.slots);
    const ErrorQueue& queue = session.GetErrorQueue();
    // Some failures, such as a missing slot list or an unknown resource, are told by the status
    // alone and leave the queue empty.
    if (c.pushed == nullptr) {
        EXPECT_EQ(queue.GetEntryCount(), 0u);
    } else {
        // Stops here when nothing was recorded, since the next lines read the current entry.
        ASSERT_EQ(queue.GetEntryCount(), 1u);
        EXPECT_STATUS(c.expected, queue.GetCurrent().code);
        EXPECT_EQ(queue.GetCurrent().arguments[0], c.pushed);
    }
    if (result == 0) {
        // singleSlot holds the slot number when exactly one slot was given and -1 otherwise. Two
        // hosts with "4,101-103=x" give four slots, hence -1.
        EXPECT_EQ(session.GetOptions().singleSlot, c.slots.size() == 1 ? c.slots[0].slot : -1);
    } else {
        // A failed parse leaves the settings at their defaults.
        EXPECT_EQ(session.GetOptions().moduleType, -1);
        // Holds even for rows whose text says Simulate=True: the flag is not taken over before the
        // whole parse has succeeded.
        EXPECT_FALSE(session.GetSimulate());
    }
}

// A row added to ParseCases becomes a test of its own, with nothing to change here.
INSTANTIATE_TEST_SUITE_P(Cases, OptionTable, ::testing::ValuesIn(ParseCases()), test::LabelName());

// Every key of the framework's list passes Initialize beside the library's keys: the library
// drops it unread, and reads the rest.
TEST(OptionParser, EveryFrameworkSetupKeyIsDroppedUnread) {
    for (const std::string_view key : setup_keys::kFramework) {
        SCOPED_TRACE(std::string(key));
        LibrarySession session;
        std::vector<SlotInfo> slots;
        // The framework key stands between two library keys, so reading 300 behind it proves that
        // dropping the key removes its own item and nothing after it.
        const std::string setup = "slots=(3=c), " + std::string(key) + "=x, qm4700timeout=300";
        EXPECT_STATUS(0,
                      session.Initialize(kType, "", HookOptions(true, false, setup), slots, false));
        EXPECT_EQ(slots, std::vector<SlotInfo>{SlotInfo("", kType, 3, "c")});
        EXPECT_EQ(session.GetOptions().timeoutMs, 300);
        EXPECT_EQ(session.GetErrorQueue().GetEntryCount(), 0u);
    }
}

TEST(OptionParser, PushedMessagesCarryTheWholePart) {
    LibrarySession session;
    std::vector<SlotInfo> slots;
    // Model is an accepted key, yet it appears in the message beside the unknown Foo: the message
    // quotes the full DriverSetup text, not just the item that was refused.
    session.Initialize(kType, "", HookOptions(true, false, "slots=(3=c), Model=abc, Foo=1"), slots,
                       false);
    EXPECT_EQ(session.GetErrorQueue().GetCurrent().message,
              "Invalid value (slots=(3=c),model=abc,foo=1) for method Initialize, parameter "
              "optionsString.");

    // Runs on the same session, so the current entry must now be the one from this call and not
    // the earlier message.
    session.Initialize(kType, "", "Simulate=maybe", slots, false);
    EXPECT_EQ(session.GetErrorQueue().GetCurrent().message,
              "The =maybe value in the option string is unknown.");
}

TEST(OptionParser, SuccessStoresTheSettings) {
    LibrarySession session;
    std::vector<SlotInfo> slots;
    // Mixes upper case, blanks and several boolean forms, to show below what is normalised and
    // what is kept.
    const std::string setup =
        "slots=(3=Counter), qm4700timeout=2500, IndividualRelayMode=VI_TRUE, DebugPrint=1";
    ASSERT_STATUS(
        0, session.Initialize(kType, "Res", "Cache=False," + HookOptions(true, true, setup), slots,
                              false));
    const SessionOptions& options = session.GetOptions();
    EXPECT_FALSE(options.cache);
    EXPECT_TRUE(options.queryInstrStatus);
    EXPECT_TRUE(options.simulate);
    EXPECT_TRUE(session.GetSimulate());
    EXPECT_TRUE(options.individualRelayMode);
    EXPECT_TRUE(session.GetDebugPrint());
    EXPECT_EQ(options.timeoutMs, 2500);
    EXPECT_EQ(options.moduleType, kType);
    // The resource name keeps its case, unlike the option values, and is stored although a
    // simulated session does not examine it.
    EXPECT_EQ(options.resourceName, "Res");
    // Stored lower-cased and without blanks. Code that searches this text has to look for
    // lower-case keys.
    EXPECT_EQ(options.driverSetup,
              "slots=(3=counter),qm4700timeout=2500,individualrelaymode=vi_true,debugprint=1");
    EXPECT_EQ(options.singleSlot, 3);
    // Values are read lower-cased.
    ASSERT_EQ(slots.size(), 1u);
    // "Counter" comes back as "counter", so module names from the slot list must be compared in
    // lower case.
    EXPECT_EQ(slots[0].id, "counter");
}

TEST(OptionParser, CheckedInitKeysLeaveTheirSettingsAlone) {
    LibrarySession session;
    std::vector<SlotInfo> slots;
    // The three values are the opposite of the defaults checked below. If one of them were
    // applied, its flag would differ; they are merely checked for a valid form.
    ASSERT_STATUS(0, session.Initialize(kType, "",
                                        "Simulate=True,InterchangeCheck=True,RangeCheck=False,"
                                        "RecordCoercions=True,DriverSetup=slots=(3=c)",
                                        slots, false));
    const SessionOptions& options = session.GetOptions();
    EXPECT_FALSE(options.interchangeCheck);
    EXPECT_TRUE(options.rangeCheck);
    EXPECT_FALSE(options.recordCoercions);
}

TEST(OptionParser, FailureKeepsEarlierSettings) {
    LibrarySession session;
    std::vector<SlotInfo> slots;
    // Sets a timeout and a flag that differ from the defaults, so a reset by the second call would
    // be noticed.
    ASSERT_EQ(
        session.Initialize(kType, "", HookOptions(true, true, "slots=(3=c),qm4700timeout=300"),
                           slots, false),
        0);
    // Fails for want of a slot list, although its init keys are valid and ask for
    // QueryInstrStatus=False.
    EXPECT_STATUS(kSlotsRequired,
                  session.Initialize(kType, "", HookOptions(true, false, ""), slots, false));
    // The slot list and the settings behave differently on failure: the caller's list is emptied,
    // while the session keeps 300 ms and the flags of the first call.
    EXPECT_TRUE(slots.empty());
    EXPECT_EQ(session.GetOptions().timeoutMs, 300);
    EXPECT_TRUE(session.GetOptions().queryInstrStatus);
    EXPECT_TRUE(session.GetSimulate());
}

TEST(OptionParser, BooleanForms) {
    struct BoolCase {
        const char* value;
        std::int32_t expected;
        bool flag;
    };
    // A value need not be one exact word: "yes1" is true. "10" and "true0" hold signs of both
    // answers and come out true, so the true forms take precedence. A text with neither, the empty
    // one included, is refused.
    const BoolCase cases[] = {
        {"VI_TRUE", 0, true},
        {"1", 0, true},
        {"yes1", 0, true},
        {"10", 0, true},
        {"true0", 0, true},
        {"0", 0, false},
        {"False", 0, false},
        {"VI_FALSE", 0, false},
        {"maybe", kUnknownOptionValue, false},
        {"", kUnknownOptionValue, false},
    };
    for (const BoolCase& c : cases) {
        SCOPED_TRACE(c.value);
        LibrarySession session;
        std::vector<SlotInfo> slots;
        // The tested value stands between a valid Simulate key and a valid slot list, so it alone
        // can make the call fail.
        const std::string options =
            std::string("Simulate=True,QueryInstrStatus=") + c.value + ",DriverSetup=slots=(1=m)";
        EXPECT_STATUS(c.expected, session.Initialize(kType, "", options, slots, false));
        // For the refused values this checks that the flag stays at its default, false.
        EXPECT_EQ(session.GetOptions().queryInstrStatus, c.flag);
    }
}

TEST(OptionParser, TimeoutValues) {
    struct TimeoutCase {
        const char* text;
        std::int32_t expected;
        std::int32_t timeoutMs;
    };
    // The number is read up to the first character that is not a digit, so "300ms" gives 300 and
    // "abc" gives 0. Zero is accepted, 1 to 249 are refused and 250 is the smallest other value. A
    // number too large for 32 bits is cut to the largest int32 and accepted.
    const TimeoutCase cases[] = {
        {"250", 0, 250},
        {"0", 0, 0},
        {"abc", 0, 0},
        {"300ms", 0, 300},
        {"+400", 0, 400},
        {"99999999999", 0, std::numeric_limits<std::int32_t>::max()},
        {"249", kInvalidValue, 0},
        {"1", kInvalidValue, 0},
    };
    for (const TimeoutCase& c : cases) {
        SCOPED_TRACE(c.text);
        LibrarySession session;
        std::vector<SlotInfo> slots;
        const std::string setup = std::string("slots=(2=m),qm4700timeout=") + c.text;
        EXPECT_STATUS(c.expected,
                      session.Initialize(kType, "", HookOptions(true, false, setup), slots, false));
        // A refused timeout is not stored: after "249" the setting still holds its default, 0.
        EXPECT_EQ(session.GetOptions().timeoutMs, c.timeoutMs);
    }
}

// The range end saturates to 2147483647, which shares its hundred with the start, so the range is
// valid. It yields 2147483647 - 2147483601 + 1 = 47 slots. Expanding it must stop at the last slot
// without counting further, because one more step would overflow int32.
TEST(OptionParser, RangeEndingAtTheLargestSlotNumber) {
    LibrarySession session;
    std::vector<SlotInfo> slots;
    ASSERT_EQ(
        session.Initialize(kType, "", HookOptions(true, false, "slots=(2147483601-99999999999=r)"),
                           slots, false),
        0);
    ASSERT_EQ(slots.size(), 47u);
    EXPECT_EQ(slots.front().slot, 2147483601);
    EXPECT_EQ(slots.back().slot, std::numeric_limits<std::int32_t>::max());
}

TEST(OptionParser, SimulateDefaultSlot) {
    LibrarySession session;
    std::vector<SlotInfo> slots;
    // The final true allows the default slot: with no slot list at all, a simulated session gets
    // slot 1 without a name. The same text with false gives kSlotsRequired.
    ASSERT_EQ(session.Initialize(5, "", "Simulate=True", slots, true), 0);
    EXPECT_EQ(slots, std::vector<SlotInfo>{SlotInfo("", 5, 1)});
    // With the default slot allowed, named slots need no module name.
    ASSERT_EQ(session.Initialize(5, "", HookOptions(true, false, "slots=(4,6)"), slots, true), 0);
    EXPECT_EQ(slots.size(), 2u);
}

TEST(OptionParser, ResourceList) {
    struct ResourceCase {
        const char* text;
        std::vector<std::string> hosts;
    };
    // Bad items stay in the result as empty hosts instead of vanishing, because a slot's hundreds
    // select its host by position. "TCPIP0::h::INSTR,,x" therefore gives three entries. A single
    // trailing comma adds no entry, so "," yields one empty host and not two. An item needs a host
    // between its first field and a closing INSTR.
    const ResourceCase cases[] = {
        {"", {}},
        {"TCPIP0::192.168.1.20::INSTR", {"192.168.1.20"}},
        {"TCPIP0::a::inst0::INSTR,TCPIP1::b::INSTR,", {"a", "b"}},
        {" TCPIP0 :: host :: INSTR ", {"host"}},
        {"TCPIP0::h::SOCKET", {""}},
        {"TCPIP0::INSTR", {""}},
        {"TCPIP0::h::INSTR,,x", {"h", "", ""}},
        {",", {""}},
    };
    for (const ResourceCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(LibrarySession::ParseResourceList(c.text), c.hosts);
    }
}

TEST(OptionParser, SetSimulateAfterSimulatedInitialize) {
    LibrarySession session;
    std::vector<SlotInfo> slots;
    ASSERT_EQ(session.Initialize(kType, "", HookOptions(true, false, "slots=(3=c)"), slots, false),
              0);
    // Asking for the mode that is already active succeeds and changes nothing.
    EXPECT_EQ(session.SetSimulate(true), 0);
    // A session that was initialized as simulated cannot be switched to real operation; the call
    // fails and the flag stays true.
    EXPECT_STATUS(StatusCode(0x80047062u), session.SetSimulate(false));
    EXPECT_TRUE(session.GetSimulate());
}

TEST(OptionParser, ASecondInitializeStartsFromTheDefaults) {
    LibrarySession session;
    std::vector<SlotInfo> slots;
    // Moves several settings away from their defaults. Two slots also leave singleSlot at -1, so
    // the 3 checked later must come from the second call.
    ASSERT_EQ(session.Initialize(kType, "",
                                 "Cache=False," + HookOptions(true, true,
                                                              "slots=(3=c,4=d),qm4700timeout=300,"
                                                              "individualrelaymode=1"),
                                 slots, false),
              0);
    // A reference into the session, not a copy, so the checks after the second Initialize read
    // what that call stored.
    SessionOptions& options = session.GetOptions();
    // The option texts here do not set these three fields. They are changed by hand to show that a
    // new parse starts from a full set of defaults and not just from the fields its keys name.
    options.reset = true;
    options.idQuery = true;
    options.extraText = "x";
    ASSERT_EQ(session.Initialize(kType, "", HookOptions(true, false, "slots=(3=c)"), slots, false),
              0);
    EXPECT_TRUE(options.cache);
    EXPECT_FALSE(options.queryInstrStatus);
    EXPECT_FALSE(options.individualRelayMode);
    EXPECT_FALSE(options.reset);
    EXPECT_FALSE(options.idQuery);
    EXPECT_EQ(options.extraText, "");
    EXPECT_EQ(options.timeoutMs, 0);
    EXPECT_EQ(options.singleSlot, 3);

    // Calls Reset directly, after a successful parse, so the simulate flag, module type, slot and
    // setup text have to return to their defaults.
    options.Reset();
    const SessionOptions defaults;
    EXPECT_EQ(options.driverSetup, defaults.driverSetup);
    EXPECT_EQ(options.moduleType, -1);
    EXPECT_FALSE(options.simulate);
    EXPECT_TRUE(options.rangeCheck);
    EXPECT_EQ(options.singleSlot, -1);
}

// ---------------------------------------------------------------------------------------------
// Text helpers

TEST(TextUtilities, DecimalsSaturate) {
    // Reading takes an optional sign and then digits up to the first other character; without
    // digits the result is 0. Values beyond the range stop at the nearest limit: 2147483648 gives
    // 2147483647. The text "-2147483648" is still exact, while the longer negative number is cut
    // to the same value.
    const std::pair<const char*, std::int32_t> cases[] = {
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {"42x7", 42},
        {"-17", -17},
        {"+8", 8},
        {"2147483647", 2147483647},
        {"2147483648", std::numeric_limits<std::int32_t>::max()},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"-99999999999999999999999", std::numeric_limits<std::int32_t>::min()},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ParseDecimal(text), value);
    }
}

TEST(TextUtilities, StringAndListHelpers) {
    std::string text = " A b\tC ";
    // Blanks here are spaces only: three are removed and the tab stays. The returned value is the
    // new length, 4, and the text is changed in place.
    EXPECT_EQ(StripBlanks(text), 4u);
    EXPECT_EQ(text, "Ab\tC");
    ToLowerText(text);
    EXPECT_EQ(text, "ab\tc");
    EXPECT_EQ(StripChar(text, 'b'), 3u);

    EXPECT_EQ(IntToText(-12), "-12");
    EXPECT_EQ(LongToText(7), "7");
    // The marked form is the number with an exclamation mark behind it.
    EXPECT_EQ(IntToMarkedText(105), "105!");
    // Six significant digits, not six decimals, unlike the fixed form that FormatDouble writes to
    // the log.
    EXPECT_EQ(DoubleToText(3.14159265), "3.14159");
    EXPECT_EQ(DoubleToText(1e10), "1e+10");

    const std::vector<std::int32_t> list = {3, -2, 9, 9, -2};
    EXPECT_EQ(MaxOfList(list), 9);
    EXPECT_EQ(MinOfList(list), -2);
    std::vector<std::int32_t> erased = list;
    EraseListAt(erased, 1);
    // After the first erase four entries remain, so index 10 is out of range; the call must leave
    // the list as it is.
    EraseListAt(erased, 10);
    EXPECT_EQ(erased, (std::vector<std::int32_t>{3, 9, 9, -2}));

    // The result is exactly -1, 0 or 1, with case ignored. A text that is the beginning of the
    // other counts as smaller, so "ab" comes before "abc" and "abc" after "AB".
    const std::tuple<const char*, const char*, std::int32_t> comparisons[] = {
        {"abc", "ABC", 0}, {"abc", "abd", -1}, {"b", "A", 1},
        {"ab", "abc", -1}, {"", "", 0},        {"abc", "AB", 1},
    };
    for (const auto& [a, b, expected] : comparisons) {
        SCOPED_TRACE(std::string(a) + " / " + b);
        EXPECT_EQ(CompareNoCase(a, b), expected);
    }
}

TEST(TextUtilities, LibraryPathFromTheEnvironment) {
    std::string path = "unchanged";
    const auto setVariable = [](const char* value) {
#ifdef _WIN32
        // On Windows an empty value removes the variable, so null and the empty text have the same
        // effect there.
        _putenv_s("ZelkLibs", value == nullptr ? "" : value);
#else
        if (value == nullptr) {
            unsetenv("ZelkLibs");
        } else {
            // The 1 lets setenv replace an existing value; with 0 the second path below would not
            // take effect.
            setenv("ZelkLibs", value, 1);
        }
#endif
    };
    setVariable(nullptr);
    EXPECT_STATUS(StatusCode(0xFFFF4011u), GetLibraryPath("sim.dcf", path));
    // On failure the output text is left as the caller passed it.
    EXPECT_EQ(path, "unchanged");
    setVariable("/opt/libs");
    EXPECT_EQ(GetLibraryPath("sim.dcf", path), 0);
    EXPECT_EQ(path, "/opt/libs/sim.dcf");
    // The folder already ends in a separator, so none is added. The path before it had none and
    // got a slash.
    setVariable("c:\\libs\\");
    EXPECT_EQ(GetLibraryPath("sim.dcf", path), 0);
    EXPECT_EQ(path, "c:\\libs\\sim.dcf");
    // The environment belongs to the whole process, so the variable is removed again before later
    // tests run.
    setVariable(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Log files named in the DriverSetup text

class OptionLogFiles : public ::testing::Test {
protected:
    // Declared before the session, so it is destroyed after it: the logs are closed by the time
    // their folder is removed.
    test::ScratchFolder folder{"optionlogs"};
    LibrarySession session;
    std::vector<SlotInfo> slots;

    // Puts a valid slot in front of the given keys, so that the log settings alone decide whether
    // the simulated session starts.
    std::int32_t Init(const std::string& setup) {
        return session.Initialize(kType, "", HookOptions(true, false, "slots=(3=c)," + setup),
                                  slots, false);
    }
};

TEST_F(OptionLogFiles, AppendModeKeepsTheFile) {
    const std::string path = folder.File("drv.txt");
    test::WriteFile(path, "old\n");
    // The level is set through the same text; 3 differs from the default of 1, so the check below
    // shows that the key was read.
    ASSERT_STATUS(0, Init("logfile=" + path + ",logmode=a,loglevel=3"));
    EXPECT_EQ(session.GetLogFile().GetLevel(), 3);
    session.GetLogFile().WriteLine("new");
    session.GetLogFile().Close();
    EXPECT_EQ(test::ReadFile(path), "old\nnew\n");
}

TEST_F(OptionLogFiles, ModesAreReadLowerCased) {
    const std::string path = folder.File("drv.txt");
    const std::string selfTestPath = folder.File("self.txt");
    test::WriteFile(path, "old\n");
    test::WriteFile(selfTestPath, "old self\n");
    // LogFile::Open refuses "A", so these modes work only because the parser lower-cases the
    // values before it opens the logs. Both files must keep their old line.
    ASSERT_STATUS(0, Init("logfile=" + path + ",LogMode=A,SelfTestLog=" + selfTestPath +
                          ",SelfTestLogMode=A"));
    session.GetLogFile().WriteLine("new");
    session.GetLogFile().Close();
    session.GetSelfTestLogFile().WriteLine("new self");
    session.GetSelfTestLogFile().Close();
    EXPECT_EQ(test::ReadFile(path), "old\nnew\n");
    EXPECT_EQ(test::ReadFile(selfTestPath), "old self\nnew self\n");
}

// In the text the slot list stands first, yet the log file is handled first. The slot without a
// name would give kNameRequired by itself, so the status tells which step ran earlier.
TEST_F(OptionLogFiles, LogIsOpenedBeforeTheSlotListIsRead) {
    // The log's failure decides, not the slot without a module name.
    EXPECT_STATUS(
        kCannotOpenFile,
        session.Initialize(kType, "",
                           HookOptions(true, false, "slots=(3),logfile=" + folder.File("no/a.txt")),
                           slots, false));
}

TEST_F(OptionLogFiles, DefaultModeTruncatesAndLevelIsOne) {
    const std::string path = folder.File("drv.txt");
    test::WriteFile(path, "old\n");
    // A level left from before must not survive: without a loglevel key the parse sets it back to
    // 1.
    session.GetLogFile().SetLevel(7);
    ASSERT_STATUS(0, Init("logfile=" + path));
    EXPECT_EQ(session.GetLogFile().GetLevel(), 1);
    EXPECT_TRUE(session.GetLogFile().IsOpen());
    session.GetLogFile().Close();
    // No line was written, so the empty file comes from opening it in the default mode, which
    // truncates.
    EXPECT_EQ(test::ReadFile(path), "");
}

TEST_F(OptionLogFiles, OpenFailures) {
    // The log's own status is passed on unchanged, for a bad mode as for a missing folder.
    EXPECT_STATUS(kInvalidLogFileMode, Init("logfile=" + folder.File("a.txt") + ",logmode=x"));
    EXPECT_FALSE(session.GetLogFile().IsOpen());
    EXPECT_STATUS(kCannotOpenFile, Init("logfile=" + folder.File("missing/a.txt")));
    EXPECT_STATUS(kInvalidLogFileMode,
                  Init("selftestlog=" + folder.File("s.txt") + ",selftestlogmode=wa"));
    // Failures to open a log are told by the status alone; none of the three calls records an
    // error.
    EXPECT_EQ(session.GetErrorQueue().GetEntryCount(), 0u);
}

TEST_F(OptionLogFiles, LogOpenedByAFailedParseIsClosedAgain) {
    const std::string log = "logfile=" + folder.File("drv.txt");
    const std::string selfTest = "selftestlog=" + folder.File("self.txt");
    // Both logs are already open when the unknown key is refused at the end, so the failing parse
    // has to close them itself.
    EXPECT_STATUS(kInvalidValue, Init(log + "," + selfTest + ",bogus=1"));
    EXPECT_FALSE(session.GetLogFile().IsOpen());
    EXPECT_FALSE(session.GetSelfTestLogFile().IsOpen());
    // The corrected retry opens both again.
    EXPECT_STATUS(0, Init(log + "," + selfTest));
    // If the failed call had left a log open, the retry would have ended with kLogFileAlreadyOpen
    // instead.
    EXPECT_TRUE(session.GetLogFile().IsOpen());
    EXPECT_TRUE(session.GetSelfTestLogFile().IsOpen());
}

TEST_F(OptionLogFiles, LogAlreadyOpenStaysOpenWhenTheParseFails) {
    const std::string log = "logfile=" + folder.File("drv.txt");
    ASSERT_STATUS(0, Init(log));
    // The same text fails the second time because the session's log is still open from the first
    // call.
    EXPECT_STATUS(kLogFileAlreadyOpen, Init(log));
    // The clean-up after a failed parse covers the logs which that parse opened. This one came
    // from the earlier, successful call and must stay usable.
    EXPECT_TRUE(session.GetLogFile().IsOpen());
}

}  // namespace
}  // namespace zelk::test
