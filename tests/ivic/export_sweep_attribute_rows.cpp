// Rows of the ten attribute accessors: unknown IDs, accessors of the wrong type, read-only
// attributes, null values, every getter and setter rule off the live session, the string rule,
// hostile selectors on channel attributes and numeric edges of the setters.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export_sweep_rows.h"
#include "status_assertions.h"

namespace zelk::sweep {
namespace {

using zelk::testing::Hex;

// Builds the rows that call the ten attribute accessors of the driver, each row holding a closure,
// the kind of session it runs on and the status it must give. The Type of an attribute and the
// direction of the call pick one entry of kAccessors, and CallOf binds that entry to a set of
// Args, so most rows differ only in data; rows that must also read a value back carry a lambda of
// their own. AttributeRows gathers the groups in a fixed order. Two groups already call the driver
// on the live session while the rows are built, so that session must be open by then, and the
// closures run later on the handle they are given.
enum class Type { Int32 = 1, Real64 = 3, Boolean = 4, Session = 5, String = 6 };

// The arguments of one accessor call. `nullValue` gives a getter a null AttributeValue and the
// string setter a null text.
struct Args {
    // Shared rather than held by value because Args is copied into every closure: the copies of a
    // 1 MiB selector then all point at one text.
    std::shared_ptr<const std::string> selector = std::make_shared<const std::string>("CH1");
    bool nullSelector = false;
    ViAttr id = 0;
    bool nullValue = false;
    // A text that needs more than 256 bytes with its NUL gives its needed size as a positive
    // status, so a string row that expects 0 also relies on its value fitting here.
    ViInt32 bufferSize = 256;
    ViInt32 i32 = 0;
    ViReal64 r64 = 0;
    ViBoolean b = 0;
    ViSession s = 0;
    std::string str;

    // The pointer lives as long as some Args copy holds the text. Unless nullSelector is set,
    // `selector` must not be empty, as it is dereferenced here.
    const char* Selector() const { return nullSelector ? nullptr : selector->c_str(); }
};

// What a getter left in its output.
struct Got {
    ViInt32 i32 = 0;
    ViReal64 r64 = 0;
    ViBoolean b = 0;
    ViSession s = 0;
    std::string text;
};

// The overloads let GetValue store its output by type alone. They need the four Vi types to be
// distinct C++ types; two aliases of one type would define the same function twice.
void Keep(Got& got, ViInt32 value) {
    got.i32 = value;
}
void Keep(Got& got, ViReal64 value) {
    got.r64 = value;
}
void Keep(Got& got, ViBoolean value) {
    got.b = value;
}
void Keep(Got& got, ViSession value) {
    got.s = value;
}

// A starting value that a getter is not expected to return, for example 0x5A5A5A5A for a 32-bit
// integer. With a start of 0, a getter that correctly writes 0 or VI_FALSE would look as if it had
// written nothing.
template <class T>
T Pattern() {
    T value;
    std::memset(&value, 0x5A, sizeof value);
    return value;
}

// A getter of a value: the output is written only on a status that is not negative.
template <class T, ViStatus(_VI_FUNC* Get)(ViSession, ViConstString, ViAttr, T*)>
ViStatus GetValue(ViSession vi, const Args& args, Checks& checks, Got& got) {
    // The slot surrounds the value with guard pads, so a getter that writes a wider type than T
    // shows in Guard() even when the value itself looks right.
    Slot<T> value(Pattern<T>());
    const ViStatus status =
        Get(vi, args.Selector(), args.id, args.nullValue ? nullptr : value.Ptr());
    // Checked whatever the status is, and also when the export got a null pointer, since a write
    // beside the value is a fault in each of these cases.
    checks.Guard(value.Guard());
    if (status < 0) {
        checks.Expect(value.Unchanged(), "AttributeValue written on a failure");
    } else if (!args.nullValue) {
        // Only the fact of a write is checked here, not the value: anything other than the 0x5A
        // pattern passes.
        checks.Expect(!value.Unchanged(), "AttributeValue not written");
    }
    Keep(got, value.Value());
    return status;
}

// The string getter: on a failure nothing is written; otherwise the string rule.
ViStatus GetString(ViSession vi, const Args& args, Checks& checks, Got& got) {
    // A size of 0 or less still gets 16 real bytes behind the pointer, so an export that writes in
    // spite of the size changes the canvas, where the check can see it.
    const std::size_t room = args.bufferSize > 0 ? static_cast<std::size_t>(args.bufferSize) : 16;
    Canvas buffer(room);
    const ViStatus status = ZelkMultifunction_GetAttributeViString(
        vi, args.Selector(), args.id, args.bufferSize, args.nullValue ? nullptr : buffer.Data());
    // In these three cases no byte may change, so the whole canvas is compared and there is no
    // text to read.
    if (status < 0 || args.bufferSize <= 0 || args.nullValue) {
        checks.Guard(buffer.Untouched(0));
        return status;
    }
    got.text = buffer.Text();
    // Text() runs to the end of the data when there is no NUL, and its length plus one would then
    // pass the end; the minimum keeps the allowance within the buffer.
    checks.Guard(buffer.Untouched(std::min(room, got.text.size() + 1)));
    // A positive status means a cut text: it must fill the buffer up to its NUL, and the status
    // must be larger than the buffer. With "ABCDEF" and 4 bytes, the buffer holds "ABC" and a NUL
    // (3 + 1 == 4) and the status is 7, which is more than 4.
    if (status > 0) {
        checks.Expect(
            got.text.size() + 1 == room && static_cast<std::size_t>(status) > room,
            "a cut text of " + std::to_string(got.text.size()) + " bytes with " + Hex(status));
    }
    return status;
}

// The member pointer is a template argument, so each instance knows at compile time which Args
// field to pass and still has the plain Invoke signature that the table needs. A setter has no
// output memory, hence the unnamed Checks and Got.
template <class T, ViStatus(_VI_FUNC* Set)(ViSession, ViConstString, ViAttr, T), T Args::*field>
ViStatus SetValue(ViSession vi, const Args& args, Checks&, Got&) {
    return Set(vi, args.Selector(), args.id, args.*field);
}

// Apart from the template because only the string setter takes a pointer, and so only here does
// nullValue matter to a setter.
ViStatus SetString(ViSession vi, const Args& args, Checks&, Got&) {
    return ZelkMultifunction_SetAttributeViString(vi, args.Selector(), args.id,
                                                  args.nullValue ? nullptr : args.str.c_str());
}

using Invoke = ViStatus (*)(ViSession, const Args&, Checks&, Got&);

// One export in a uniform shape: `invoke` hides the differing parameter lists, while `type` and
// `setter` are the key that AccessorOf searches by.
struct Accessor {
    const char* name;
    Type type;
    bool setter;
    Invoke invoke;
};

// Each pair of type and direction appears once. The name macro also takes the address of the
// function, so a misspelt export fails to compile instead of yielding a row with a wrong name.
const Accessor kAccessors[] = {
    {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_GetAttributeViInt32), Type::Int32, false,
     GetValue<ViInt32, ZelkMultifunction_GetAttributeViInt32>},
    {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_GetAttributeViReal64), Type::Real64, false,
     GetValue<ViReal64, ZelkMultifunction_GetAttributeViReal64>},
    {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_GetAttributeViBoolean), Type::Boolean, false,
     GetValue<ViBoolean, ZelkMultifunction_GetAttributeViBoolean>},
    {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_GetAttributeViSession), Type::Session, false,
     GetValue<ViSession, ZelkMultifunction_GetAttributeViSession>},
    {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_GetAttributeViString), Type::String, false,
     GetString},
    {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_SetAttributeViInt32), Type::Int32, true,
     SetValue<ViInt32, ZelkMultifunction_SetAttributeViInt32, &Args::i32>},
    {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_SetAttributeViReal64), Type::Real64, true,
     SetValue<ViReal64, ZelkMultifunction_SetAttributeViReal64, &Args::r64>},
    {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_SetAttributeViBoolean), Type::Boolean, true,
     SetValue<ViBoolean, ZelkMultifunction_SetAttributeViBoolean, &Args::b>},
    {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_SetAttributeViSession), Type::Session, true,
     SetValue<ViSession, ZelkMultifunction_SetAttributeViSession, &Args::s>},
    {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_SetAttributeViString), Type::String, true, SetString},
};

// Scans the table and returns a reference into it, which stays valid for the whole run. A new Type
// needs both a getter and a setter entry, or the lookup falls through to the Int32 getter.
const Accessor& AccessorOf(Type type, bool setter) {
    for (const Accessor& accessor : kAccessors) {
        if (accessor.type == type && accessor.setter == setter) {
            return accessor;
        }
    }
    return kAccessors[0];  // not reached: every type has both accessors
}

// Everything is captured by value because the rows outlive the functions that build them. The
// closure never changes its Args and makes a new Got for each call, so one Call can be copied into
// several rows and run more than once.
Call CallOf(const Accessor& accessor, Args args) {
    return [invoke = accessor.invoke, args](ViSession vi, Checks& checks) {
        Got got;
        return invoke(vi, args, checks, got);
    };
}

// One attribute of each getter rule, and read-only and read/write ones of each type.
struct Attribute {
    const char* name;
    ViAttr id;
    Type type;
    // Decides whether the setter of the matching type is left out of the table rows or must be
    // refused as read-only.
    bool writable;
};

// `#constant` takes the macro argument unexpanded, so the row label shows the name of the
// attribute and not its number. `type` is the bare enumerator, to which the macro adds `Type::`.
#define ZELK_SWEEP_ATTRIBUTE(constant, type, writable)                   \
    Attribute {                                                          \
#constant, static_cast < ViAttr>(constant), Type::type, writable \
    }

// No attribute here has the type Session, so both ViSession accessors get the wrong-type answer
// for each entry.
const Attribute kAttributes[] = {
    ZELK_SWEEP_ATTRIBUTE(ZELKMULTIFUNCTION_ATTR_COUNTER_LEVEL, Real64, true),
    ZELK_SWEEP_ATTRIBUTE(ZELKMULTIFUNCTION_ATTR_COUNTER_AVERAGE_COUNT, Int32, true),
    ZELK_SWEEP_ATTRIBUTE(ZELKMULTIFUNCTION_ATTR_COUNTER_ENABLED, Boolean, true),
    ZELK_SWEEP_ATTRIBUTE(ZELKMULTIFUNCTION_ATTR_COUNTER_INPUT_TYPE, Int32, false),
    ZELK_SWEEP_ATTRIBUTE(ZELKMULTIFUNCTION_ATTR_COUNTER_INDEX_CHANNEL, String, true),
    ZELK_SWEEP_ATTRIBUTE(ZELKMULTIFUNCTION_ATTR_DAC_VOLTAGE, Real64, true),
    ZELK_SWEEP_ATTRIBUTE(ZELKMULTIFUNCTION_ATTR_DIO_DATA, Boolean, true),
    ZELK_SWEEP_ATTRIBUTE(ZELKMULTIFUNCTION_ATTR_COUNTER_CHANNEL_COUNT, Int32, false),
    ZELK_SWEEP_ATTRIBUTE(ZELKMULTIFUNCTION_ATTR_TRIGGER_SOURCE, Int32, true),
    ZELK_SWEEP_ATTRIBUTE(ZELKMULTIFUNCTION_ATTR_CALIBRATION_MODE, Boolean, true),
    ZELK_SWEEP_ATTRIBUTE(ZELKMULTIFUNCTION_ATTR_PLATFORM_SERIAL_NUMBER, String, false),
    ZELK_SWEEP_ATTRIBUTE(IVI_ATTR_RANGE_CHECK, Boolean, true),
    ZELK_SWEEP_ATTRIBUTE(IVI_ATTR_QUERY_INSTRUMENT_STATUS, Boolean, true),
    ZELK_SWEEP_ATTRIBUTE(IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION, Int32, false),
    ZELK_SWEEP_ATTRIBUTE(IVI_ATTR_DRIVER_SETUP, String, false),
    ZELK_SWEEP_ATTRIBUTE(IVI_ATTR_SPECIFIC_DRIVER_REVISION, String, false),
    ZELK_SWEEP_ATTRIBUTE(IVI_ATTR_GROUP_CAPABILITIES, String, false),
    ZELK_SWEEP_ATTRIBUTE(IVI_ATTR_SPECIFIC_DRIVER_PREFIX, String, false),
};

constexpr ViAttr kCounterLevel = ZELKMULTIFUNCTION_ATTR_COUNTER_LEVEL;
constexpr ViAttr kIndexChannel = ZELKMULTIFUNCTION_ATTR_COUNTER_INDEX_CHANNEL;

// These are compared as whole texts, because Recorded is built from them with its default of
// `whole`; a change in punctuation makes a row fail.
const char* const kUnknownAttributeText = "Attribute ID not recognized.";
const char* const kWrongAccessorText = "Wrong attribute accessor invoked for attribute type.";
const char* const kReadOnlyText = "Attribute is read-only.";
const char* const kNullValueText = "Parameter AttributeValue is VI_NULL.";
const char* const kChannelNameRequiredText = "A channel name is required.";

// The accessors look the ID up before anything else: no session is touched, and the text is
// recorded with whatever Vi names (kept for the live session and session 0).
void AddTableRows(Rows& rows) {
    // Fourteen IDs, ten accessors, two null variants and three sessions make 840 rows.
    const ViAttr unknownIds[] = {0,       1,          1050000,      1050001,     1050008,
                                 1150000, 1150001,    1150028,      1150032,     1150052,
                                 1150056, 0x7FFFFFFF, 0x80000000UL, 0xFFFFFFFFUL};
    for (const Accessor& accessor : kAccessors) {
        for (const ViAttr id : unknownIds) {
            // With both pointers null the answer must still be the unknown ID, which shows that
            // the lookup comes before the null checks.
            for (const bool nulls : {false, true}) {
                Args args;
                args.id = id;
                args.nullValue = nulls;
                args.nullSelector = nulls;
                // The unknown handle must give the same status as the live session, as the ID
                // fails before the session is looked up. The recorded text is compared for the
                // live session and session 0 only.
                for (const On on : {On::Live, On::Unknown, On::Zero}) {
                    rows.push_back({accessor.name,
                                    "unknown ID " + std::to_string(id) +
                                        (nulls ? ", null selector and value" : ""),
                                    on, CallOf(accessor, args), kUnknownAttribute,
                                    Recorded{kUnknownAttributeText}});
                }
            }
        }
    }
    // The type test comes before the direction test.
    for (const Attribute& attribute : kAttributes) {
        for (const Accessor& accessor : kAccessors) {
            const bool wrongType = accessor.type != attribute.type;
            // Leaves out the calls that are valid. A writable Real64 attribute keeps the 8
            // accessors of other types; a read-only one also keeps its own setter, which makes 9.
            if (!wrongType && (!accessor.setter || attribute.writable)) {
                continue;
            }
            Args args;
            args.id = attribute.id;
            // The null value shows that a getter's type test comes before its null check: if it
            // did not, the row would get kNullPointer.
            args.nullValue = true;
            for (const On on : {On::Live, On::Unknown, On::Zero}) {
                // The type decides first. For the read-only Int32 counter input type, the ViInt32
                // setter gives kReadOnly, but the ViReal64 setter gives kWrongAccessor although it
                // would write too. The label is the same in both cases, so the expected status
                // tells them apart.
                rows.push_back({accessor.name, std::string(attribute.name) + ", wrong accessor", on,
                                CallOf(accessor, args), wrongType ? kWrongAccessor : kReadOnly,
                                Recorded{wrongType ? kWrongAccessorText : kReadOnlyText}});
            }
        }
    }
}

// Every getter and setter rule on the live session and off it.
struct RuleCase {
    std::string label;
    Type type;
    bool setter;
    Args args;
    ViStatus live;
    OffSession off;
    // Left out, the description on the live session is not checked at all.
    std::optional<Recorded> liveRecorded = std::nullopt;
    // Left out, this does not mean unchecked: AddRuleRows turns it into an empty Recorded, which
    // demands that session 0 recorded nothing.
    std::optional<Recorded> zeroRecorded = std::nullopt;
};

// The CH1 default also serves module-level attributes, which ignore the selector.
Args With(ViAttr id, const char* selector = "CH1") {
    Args args;
    args.id = id;
    args.selector = std::make_shared<const std::string>(selector);
    return args;
}

// Works on its own copy, so the caller can go on using the same Args for the row with a real
// output pointer.
Args Null(Args args) {
    args.nullValue = true;
    return args;
}

void AddRuleRows(Rows& rows, const Context& context) {
    const OffSession noSession;  // 0xBFFA1190 everywhere
    // For getters that test AttributeValue before they look at the session: each bad handle gives
    // the null-pointer status instead of the invalid-session one.
    const OffSession nullCheckFirst{kNullPointer, kNullPointer, kNullPointer};
    // Only session 0 gets an answer here; a stale or unknown handle is still refused.
    const OffSession temporaryObject{kInvalidSession, kInvalidSession, 0};
    const OffSession anySession{0, 0, 0};
    const Recorded nothing{};
    const Recorded nullText{kNullValueText};
    // Wrong in two ways at once, a null value and a malformed selector, so the status shows which
    // test comes first.
    Args hostileSelector = Null(With(kCounterLevel, "["));

    Args setLevel = With(kCounterLevel, "CH1");
    setLevel.r64 = 1.25;
    Args trigger = With(ZELKMULTIFUNCTION_ATTR_TRIGGER_SOURCE);
    // Reads the present trigger source so that the set rows below write back the value it already
    // has and change nothing for other rows. It must come before the two copies of `trigger`,
    // which take the value along.
    ZelkMultifunction_GetAttributeViInt32(context.live, "", trigger.id, &trigger.i32);
    Args triggerAnySelector = trigger;
    triggerAnySelector.nullSelector = true;
    Args triggerHugeSelector = trigger;
    triggerHugeSelector.selector = std::make_shared<const std::string>(HighBytes(kMiB));
    Args rangeCheck = With(IVI_ATTR_RANGE_CHECK);
    rangeCheck.b = VI_TRUE;  // its default
    Args simulate = With(IVI_ATTR_SIMULATE);
    // The live session is a simulated one, and turning simulation off there must be refused; the
    // row expects a failure on the live session too.
    simulate.b = VI_FALSE;

    // Each of the 26 cases becomes four rows, one on the live session and three off it, so 104 in
    // all. The order of the tests inside an export shows in the off-session statuses: whichever
    // test comes first decides them.
    const std::vector<RuleCase> cases = {
        // Channel values: the null check comes before the selector and the session.
        {"counter level of CH1", Type::Real64, false, With(kCounterLevel), 0, noSession},
        {"null value, selector \"[\"", Type::Real64, false, hostileSelector, kNullPointer,
         nullCheckFirst, nullText, nullText},
        {"index channel of CH1", Type::String, false, With(kIndexChannel), 0, noSession},
        {"set the counter level of CH1", Type::Real64, true, setLevel, 0, noSession},
        // A selector of no channel: a getter refuses it, a setter writes nothing; neither
        // touches the session.
        {"counter level of \"[]\"", Type::Real64, false, With(kCounterLevel, "[]"),
         kChannelNameRequired,
         OffSession{kChannelNameRequired, kChannelNameRequired, kChannelNameRequired},
         Recorded{kChannelNameRequiredText}, Recorded{kChannelNameRequiredText}},
        {"set the counter level of \"[]\"", Type::Real64, true, With(kCounterLevel, "[]"), 0,
         anySession},
        // Driver values; module-level attributes ignore the selector, null and 1 MiB included.
        {"counter channel count", Type::Int32, false,
         With(ZELKMULTIFUNCTION_ATTR_COUNTER_CHANNEL_COUNT), 0, noSession},
        {"null counter channel count", Type::Int32, false,
         Null(With(ZELKMULTIFUNCTION_ATTR_COUNTER_CHANNEL_COUNT)), kNullPointer, nullCheckFirst,
         nullText, nullText},
        {"trigger source, null selector", Type::Int32, false, triggerAnySelector, 0, noSession},
        {"set the trigger source, null selector", Type::Int32, true, triggerAnySelector, 0,
         noSession},
        {"set the trigger source, 1 MiB selector", Type::Int32, true, triggerHugeSelector, 0,
         noSession},
        {"serial number", Type::String, false, With(ZELKMULTIFUNCTION_ATTR_PLATFORM_SERIAL_NUMBER),
         0, noSession},
        // Operation flags.
        {"range check", Type::Boolean, false, rangeCheck, 0, noSession},
        {"null range check", Type::Boolean, false, Null(rangeCheck), kNullPointer, nullCheckFirst,
         nullText, nullText},
        {"set range check", Type::Boolean, true, rangeCheck, 0, noSession},
        {"set simulate off", Type::Boolean, true, simulate, static_cast<ViStatus>(0xBFFA0062UL),
         noSession, Recorded{"ZelkMultifunction: ", false}},
        // The instrument status flag reads the property before its null check.
        {"null query instrument status", Type::Boolean, false,
         Null(With(IVI_ATTR_QUERY_INSTRUMENT_STATUS)), kUnmapped, noSession, nothing},
        {"query instrument status", Type::Boolean, false, With(IVI_ATTR_QUERY_INSTRUMENT_STATUS), 0,
         noSession},
        // Identity values answered for session 0 by a temporary driver object.
        {"class specification major version", Type::Int32, false,
         With(IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION), 0, temporaryObject},
        {"null class specification major version", Type::Int32, false,
         Null(With(IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION)), kNullPointer,
         nullCheckFirst, nullText, nullText},
        {"driver setup", Type::String, false, With(IVI_ATTR_DRIVER_SETUP), 0, noSession},
        {"instrument model", Type::String, false, With(IVI_ATTR_INSTRUMENT_MODEL), 0, noSession},
        {"driver revision", Type::String, false, With(IVI_ATTR_SPECIFIC_DRIVER_REVISION), 0,
         temporaryObject},
        {"supported instrument models", Type::String, false,
         With(IVI_ATTR_SUPPORTED_INSTRUMENT_MODELS), 0, temporaryObject},
        // The temporary object is never initialised.
        {"group capabilities", Type::String, false, With(IVI_ATTR_GROUP_CAPABILITIES), 0,
         OffSession{kInvalidSession, kInvalidSession, kNotInitialized}, std::nullopt,
         Recorded{"ZelkMultifunction: ", false}},
        {"driver prefix", Type::String, false, With(IVI_ATTR_SPECIFIC_DRIVER_PREFIX), 0,
         anySession},
    };
    for (const RuleCase& c : cases) {
        const Accessor& accessor = AccessorOf(c.type, c.setter);
        // value_or makes "nothing recorded" the default for session 0, while liveRecorded is
        // passed on as it is and may stay unchecked.
        AddAcrossSessions(rows, accessor.name, c.label, CallOf(accessor, c.args), c.live,
                          c.liveRecorded, c.off, c.zeroRecorded.value_or(Recorded{}));
    }
}

// The string rule on the string getters, with their values as the live session gives them.
void AddBufferRows(Rows& rows, const Context& context) {
    // CH8's index channel holds a name no other row writes.
    ZelkMultifunction_SetAttributeViString(context.live, "CH8", kIndexChannel, "CH7");
    struct Case {
        const char* label;
        ViAttr id;
        const char* selector;
        // The kinds of session on which the string rule is tried; each one adds nine rows, eight
        // buffer sizes and a null buffer.
        std::vector<On> on;
        bool shared;  // false: a value that other rows may change
    };
    const Case cases[] = {
        {"driver prefix",
         IVI_ATTR_SPECIFIC_DRIVER_PREFIX,
         "",
         {On::Live, On::Stale, On::Unknown, On::Zero},
         true},
        {"driver setup", IVI_ATTR_DRIVER_SETUP, "", {On::Live}, true},
        {"driver revision", IVI_ATTR_SPECIFIC_DRIVER_REVISION, "", {On::Live, On::Zero}, true},
        {"serial number", ZELKMULTIFUNCTION_ATTR_PLATFORM_SERIAL_NUMBER, "", {On::Live}, true},
        // Resets bring it back to its default.
        {"index channel of CH8", kIndexChannel, "CH8", {On::Live}, false},
    };
    for (const Case& c : cases) {
        // Copies, because `produce` runs long after `cases` has gone out of scope.
        const ViAttr id = c.id;
        const std::string selector = c.selector;
        const Producer produce = [id, selector](ViSession vi, ViInt32 size, ViChar* buffer,
                                                Checks&) {
            return ZelkMultifunction_GetAttributeViString(vi, selector.c_str(), id, size, buffer);
        };
        for (const On on : c.on) {
            // Filled with zeros, so it reads as an empty text if the call writes nothing, and
            // large enough that the text is expected to arrive uncut.
            std::vector<char> text(64 * 1024);
            // No stale or unknown handle is at hand while the rows are built, so these kinds fall
            // back to session 0 here, and the text read is not used for them.
            const ViSession vi = on == On::Live ? context.live : VI_NULL;
            ZelkMultifunction_GetAttributeViString(vi, selector.c_str(), id,
                                                   static_cast<ViInt32>(text.size()), text.data());
            // The expected text is what the driver itself just returned, so these rows check the
            // handling of sizes and not the content; the stale and unknown rows use the fixed
            // prefix instead. For a three-byte text "ABC", size 3 must give "AB", a NUL and status
            // 4, and size 4 the whole text and status 0.
            AddStringRule(rows, ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_GetAttributeViString),
                          c.label, on, produce,
                          on == On::Live || on == On::Zero ? std::string(text.data())
                                                           : std::string("ZelkMultifunction"),
                          c.shared);
        }
    }
}

void AddSelectorRows(Rows& rows) {
    const ViStatus bad = kBadlyFormedSelector;
    const ViStatus unknown = kUnknownPhysicalName;
    for (const SelectorCase& c : CounterSelectorCases()) {
        Args args = With(kCounterLevel);
        // An empty pointer in the case stands for a null selector. It is replaced by an empty
        // text, so that `selector` can always be dereferenced, and the null is carried by the flag
        // on the next line.
        args.selector = c.selector ? c.selector : std::make_shared<const std::string>();
        args.nullSelector = !c.selector;
        const Accessor& get = AccessorOf(Type::Real64, false);
        rows.push_back({get.name, "counter level, selector " + TextLabel(c.selector), On::Live,
                        CallOf(get, args), c.get, RecordedFor(c.get)});
        // A setter that fails leaves CH1's level as it was.
        args.r64 = 7.5;
        rows.push_back({ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_SetAttributeViReal64),
                        "counter level, selector " + TextLabel(c.selector), On::Live,
                        [args](ViSession vi, Checks& checks) {
                            ViReal64 before = 0;
                            // Gives CH1 a known level just before the call, so the check does not
                            // depend on what earlier rows left there.
                            ZelkMultifunction_SetAttributeViReal64(vi, "CH1", args.id, 2.5);
                            const ViStatus status = ZelkMultifunction_SetAttributeViReal64(
                                vi, args.Selector(), args.id, args.r64);
                            // Reads CH1 after the tested call, despite the name of the variable.
                            // Its start of 0 also makes the check fail if this read writes
                            // nothing.
                            ZelkMultifunction_GetAttributeViReal64(vi, "CH1", args.id, &before);
                            // Only failed sets are checked, since a valid selector may name CH1
                            // and rightly change its level.
                            if (status != 0) {
                                checks.Expect(before == 2.5, "CH1 was written by a failed set");
                            }
                            return status;
                        },
                        c.set, RecordedFor(c.set)});
    }
    // The string attribute of a counter channel, the DAC and digital I/O channels.
    struct OtherCase {
        Type type;
        ViAttr id;
        const char* selector;
        // Getter and setter have separate statuses because a getter needs exactly one channel:
        // "CH1-CH2" is refused by the getter but accepted by the setter, and "[]" gives the setter
        // nothing to write and status 0.
        ViStatus get;
        ViStatus set;
    };
    // Selectors are matched without regard to case, as the set through "dio1-dio16" shows, unlike
    // the channel names given as values in AddChannelValueRows.
    const OtherCase others[] = {
        {Type::String, kIndexChannel, "CH1-CH2", bad, 0},
        {Type::String, kIndexChannel, "[CH1", bad, bad},
        {Type::Real64, ZELKMULTIFUNCTION_ATTR_DAC_VOLTAGE, "DAC1", 0, 0},
        {Type::Real64, ZELKMULTIFUNCTION_ATTR_DAC_VOLTAGE, "DAC1-DAC2", bad, 0},
        {Type::Real64, ZELKMULTIFUNCTION_ATTR_DAC_VOLTAGE, "DAC3", unknown, unknown},
        {Type::Real64, ZELKMULTIFUNCTION_ATTR_DAC_VOLTAGE, "CH1", unknown, unknown},
        {Type::Boolean, ZELKMULTIFUNCTION_ATTR_DIO_DATA, "dio1-dio16", bad, 0},
        {Type::Boolean, ZELKMULTIFUNCTION_ATTR_DIO_DATA, "DIO17", unknown, unknown},
        {Type::Boolean, ZELKMULTIFUNCTION_ATTR_DIO_DATA, "[]", kChannelNameRequired, 0},
    };
    for (const OtherCase& c : others) {
        Args args = With(c.id, c.selector);
        // All three value fields are filled for every case; the accessor reads only the one of its
        // own type.
        args.str = "CH2";
        args.r64 = 1.5;
        args.b = VI_TRUE;
        for (const bool setter : {false, true}) {
            const Accessor& accessor = AccessorOf(c.type, setter);
            const ViStatus expected = setter ? c.set : c.get;
            rows.push_back({accessor.name, "selector " + TextLabel(args.selector), On::Live,
                            CallOf(accessor, args), expected, RecordedFor(expected)});
        }
    }
}

// Setters with the edges of their types: stored as given and read back (booleans as 1).
void AddNumericRows(Rows& rows) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const double value : {nan, inf, -inf, -0.0, DBL_MAX, -DBL_MAX, DBL_TRUE_MIN}) {
        // std::to_string prints six decimals, so the label of DBL_TRUE_MIN reads 0.000000 and only
        // the minus sign marks -0.0.
        rows.push_back({ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_SetAttributeViReal64),
                        "counter level " + std::to_string(value) + " on CH2", On::Live,
                        [value](ViSession vi, Checks& checks) {
                            const ViStatus status = ZelkMultifunction_SetAttributeViReal64(
                                vi, "CH2", kCounterLevel, value);
                            // Starts at 1, which is none of the tested values, so a getter that
                            // writes nothing is not taken for a match.
                            ViReal64 back = 1;
                            ZelkMultifunction_GetAttributeViReal64(vi, "CH2", kCounterLevel, &back);
                            // Comparing bytes tells -0.0 from 0.0, which == would treat as equal.
                            // A NaN need not come back with the same bits, so any NaN is accepted
                            // for a NaN.
                            checks.Expect(std::memcmp(&back, &value, sizeof value) == 0 ||
                                              (std::isnan(back) && std::isnan(value)),
                                          "read back " + std::to_string(back));
                            return status;
                        },
                        0});
    }
    for (const ViInt32 value : {ViInt32{INT_MIN}, ViInt32{INT_MAX}, ViInt32{-1}, ViInt32{0}}) {
        rows.push_back({ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_SetAttributeViInt32),
                        "average count " + std::to_string(value) + " on CH2", On::Live,
                        [value](ViSession vi, Checks& checks) {
                            const ViAttr id = ZELKMULTIFUNCTION_ATTR_COUNTER_AVERAGE_COUNT;
                            const ViStatus status =
                                ZelkMultifunction_SetAttributeViInt32(vi, "CH2", id, value);
                            // Again a start outside the tested values, which are the two ends of
                            // the range, -1 and 0.
                            ViInt32 back = 1;
                            ZelkMultifunction_GetAttributeViInt32(vi, "CH2", id, &back);
                            checks.Expect(back == value, "read back " + std::to_string(back));
                            return status;
                        },
                        0});
    }
    struct BooleanCase {
        ViAttr id;
        const char* selector;
    };
    const BooleanCase booleans[] = {
        {ZELKMULTIFUNCTION_ATTR_COUNTER_ENABLED, "CH2"},
        {ZELKMULTIFUNCTION_ATTR_DIO_DATA, "DIO2"},
        {IVI_ATTR_RANGE_CHECK, ""},
    };
    for (const BooleanCase& c : booleans) {
        // 0x100 has a zero low byte, so a conversion that kept only eight bits would store it as
        // false. The value 0 is the only one that must read back as VI_FALSE.
        for (const ViBoolean value : {ViBoolean{2}, ViBoolean{0x80}, ViBoolean{0xFF},
                                      ViBoolean{0x100}, ViBoolean{0xFFFF}, ViBoolean{0}}) {
            const ViAttr id = c.id;
            const std::string selector = c.selector;
            rows.push_back(
                {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_SetAttributeViBoolean),
                 "ID " + std::to_string(id) + " set to " + std::to_string(value), On::Live,
                 [id, selector, value](ViSession vi, Checks& checks) {
                     const ViStatus status =
                         ZelkMultifunction_SetAttributeViBoolean(vi, selector.c_str(), id, value);
                     // Neither VI_TRUE nor VI_FALSE, so a read that leaves it alone fails the
                     // check.
                     ViBoolean back = 7;
                     ZelkMultifunction_GetAttributeViBoolean(vi, selector.c_str(), id, &back);
                     checks.Expect(back == (value != 0 ? VI_TRUE : VI_FALSE),
                                   "read back " + std::to_string(back));
                     // Range checking is back at its default for the other rows.
                     ZelkMultifunction_SetAttributeViBoolean(vi, "", IVI_ATTR_RANGE_CHECK, VI_TRUE);
                     return status;
                 },
                 0});
        }
    }
}

// Channel names as string values: matched exactly, case included; the empty name (a null text
// included) means no index channel, but a reference channel must name one. (A simulated session
// reads each of them back as "CH0".)
void AddChannelValueRows(Rows& rows) {
    constexpr ViStatus kUnknownChannelName = static_cast<ViStatus>(0xBFFA0020UL);
    struct Case {
        ViAttr id;
        const char* selector;
        std::shared_ptr<const std::string> value;  // null: a null text
        ViStatus expected;
    };
    // Wraps a text so that the table can tell an empty name from a null one, which is an empty
    // pointer.
    auto text = [](std::string t) { return std::make_shared<const std::string>(std::move(t)); };
    const ViAttr reference = ZELKMULTIFUNCTION_ATTR_COUNTER_REFERENCE_CHANNEL;
    const ViAttr dacCounter = ZELKMULTIFUNCTION_ATTR_DAC_COUNTER_CHANNEL;
    // An index channel may be the channel itself, as CH4 on CH4 shows. The same empty or null text
    // that clears an index channel is refused for a reference channel.
    const Case cases[] = {
        {kIndexChannel, "CH4", text("CH2"), 0},
        {kIndexChannel, "CH4", text("CH4"), 0},
        {kIndexChannel, "CH4", text(""), 0},
        {kIndexChannel, "CH4", nullptr, 0},
        {kIndexChannel, "CH4", text("ch2"), kUnknownChannelName},
        {kIndexChannel, "CH4", text("CH9"), kUnknownChannelName},
        {kIndexChannel, "CH4", text(HighBytes(128)), kUnknownChannelName},
        {kIndexChannel, "CH4", text(std::string(kMiB, 'C')), kUnknownChannelName},
        {reference, "CH4", text("CH3"), 0},
        {reference, "CH4", text(""), kUnknownChannelName},
        {reference, "CH4", nullptr, kUnknownChannelName},
        {dacCounter, "DAC2", text("CH8"), 0},
        {dacCounter, "DAC2", text("DAC1"), kUnknownChannelName},
    };
    for (const Case& c : cases) {
        // Copied out of the local table for the closure; copying `value` only shares the text, 1
        // MiB long in one case.
        const ViAttr id = c.id;
        const std::string selector = c.selector;
        const auto value = c.value;
        // A successful set must leave nothing recorded; a refused one must leave a description
        // that contains the given words, not one equal to them.
        rows.push_back(
            {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_SetAttributeViString),
             "ID " + std::to_string(id) + " of " + selector + ", " + "value " + TextLabel(value),
             On::Live,
             [id, selector, value](ViSession vi, Checks&) {
                 return ZelkMultifunction_SetAttributeViString(vi, selector.c_str(), id,
                                                               value ? value->c_str() : nullptr);
             },
             c.expected, c.expected == 0 ? Recorded{} : Recorded{"Unknown channel name.", false}});
    }
}

}  // namespace

// The rows keep no reference to `context`. The buffer rows do expect the texts read from its live
// session, so On::Live must later stand for that same session.
Rows AttributeRows(const Context& context) {
    Rows rows;
    AddTableRows(rows);
    AddRuleRows(rows, context);
    AddBufferRows(rows, context);
    AddSelectorRows(rows);
    AddNumericRows(rows);
    AddChannelValueRows(rows);
    return rows;
}

}  // namespace zelk::sweep
