// Every attribute ID the public header defines against the ten accessors, in a simulated
// session: the accessor of the attribute's type reads it (and a setter writes the value back),
// every other accessor fails with the type error, a setter of a read-only attribute with the
// read-only error; IDs the header does not define are not recognised by any accessor. The types
// and directions expected are this test's own data, written from the attribute tables.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "attribute_test_support.h"

namespace zelk::attribute_test {
namespace {

// Pairs the spelling of a header constant with its numeric ID. The spelling is the key that joins
// a header entry to its row in kExpected; the ID is what the accessors are called with, so the
// table of expectations holds no numbers of its own.
struct HeaderConstant {
    const char* constant;
    ViAttr id;
};

// Every attribute constant of the header, as the header defines it.
const HeaderConstant kHeaderConstants[] = {
#include "header_attribute_ids.inc"
};

// The kind of channel an attribute belongs to. It decides only the selector that SelectorOf
// supplies; None marks a module-level attribute, which is called with a null selector.
enum class Channels { None, Counter, Dac, Dio };

// What the matrix test needs to predict the outcome of a call: the type picks the getter that must
// succeed, and writable decides whether the setter of that type succeeds or fails as read-only.
// Accessors of the other types fail whatever the direction is.
struct Expectation {
    Type type;
    bool writable;
    Channels channels;
};

// Short names that keep a table row on one line. A row such as {R, RW, Channels::Counter} reads as
// a Real64 attribute that can be read and written and is selected with "CH2".
constexpr Type I = Type::Int32;
constexpr Type R = Type::Real64;
constexpr Type B = Type::Boolean;
constexpr Type S = Type::String;
constexpr bool RW = true;
constexpr bool RO = false;

// Keyed by the constant's spelling, so the order of rows is free. An attribute added to the header
// needs a row here, and the totals of 68 in the tests below rise with it, as does the total of 44
// if the attribute is writable.
const std::map<std::string, Expectation> kExpected = {
    {"IVI_ATTR_RANGE_CHECK", {B, RW, Channels::None}},
    {"IVI_ATTR_QUERY_INSTRUMENT_STATUS", {B, RW, Channels::None}},
    {"IVI_ATTR_CACHE", {B, RW, Channels::None}},
    {"IVI_ATTR_SIMULATE", {B, RW, Channels::None}},
    {"IVI_ATTR_RECORD_COERCIONS", {B, RW, Channels::None}},
    {"IVI_ATTR_DRIVER_SETUP", {S, RO, Channels::None}},
    {"IVI_ATTR_INTERCHANGE_CHECK", {B, RW, Channels::None}},
    {"IVI_ATTR_IO_RESOURCE_DESCRIPTOR", {S, RO, Channels::None}},
    {"IVI_ATTR_LOGICAL_NAME", {S, RO, Channels::None}},
    {"IVI_ATTR_SPECIFIC_DRIVER_PREFIX", {S, RO, Channels::None}},
    {"IVI_ATTR_SUPPORTED_INSTRUMENT_MODELS", {S, RO, Channels::None}},
    {"IVI_ATTR_GROUP_CAPABILITIES", {S, RO, Channels::None}},
    {"IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION", {S, RO, Channels::None}},
    {"IVI_ATTR_INSTRUMENT_MANUFACTURER", {S, RO, Channels::None}},
    {"IVI_ATTR_INSTRUMENT_MODEL", {S, RO, Channels::None}},
    {"IVI_ATTR_SPECIFIC_DRIVER_VENDOR", {S, RO, Channels::None}},
    {"IVI_ATTR_SPECIFIC_DRIVER_DESCRIPTION", {S, RO, Channels::None}},
    {"IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION", {I, RO, Channels::None}},
    {"IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION", {I, RO, Channels::None}},
    {"IVI_ATTR_SPECIFIC_DRIVER_REVISION", {S, RO, Channels::None}},
    {"ZELKMULTIFUNCTION_ATTR_DAC_CHANNEL_COUNT", {I, RO, Channels::None}},
    {"ZELKMULTIFUNCTION_ATTR_COUNTER_CHANNEL_COUNT", {I, RO, Channels::None}},
    {"ZELKMULTIFUNCTION_ATTR_DIO_CHANNEL_COUNT", {I, RO, Channels::None}},
    {"ZELKMULTIFUNCTION_ATTR_COUNTER_APERTURE_TIME", {R, RW, Channels::Counter}},
    {"ZELKMULTIFUNCTION_ATTR_COUNTER_AVERAGE_COUNT", {I, RW, Channels::Counter}},
    {"ZELKMULTIFUNCTION_ATTR_COUNTER_AVERAGE_MODE", {I, RW, Channels::Counter}},
    {"ZELKMULTIFUNCTION_ATTR_COUNTER_AVERAGE_REPEAT", {B, RW, Channels::Counter}},
    {"ZELKMULTIFUNCTION_ATTR_COUNTER_COUPLING", {I, RW, Channels::Counter}},
    {"ZELKMULTIFUNCTION_ATTR_COUNTER_ENABLED", {B, RW, Channels::Counter}},
    {"ZELKMULTIFUNCTION_ATTR_COUNTER_FUNCTION", {I, RW, Channels::Counter}},
    {"ZELKMULTIFUNCTION_ATTR_COUNTER_OVERFLOW_MODE", {I, RW, Channels::Counter}},
    {"ZELKMULTIFUNCTION_ATTR_COUNTER_HYSTERESIS", {R, RW, Channels::Counter}},
    {"ZELKMULTIFUNCTION_ATTR_COUNTER_INDEX_CHANNEL", {S, RW, Channels::Counter}},
    {"ZELKMULTIFUNCTION_ATTR_COUNTER_INPUT_IMPEDANCE", {R, RW, Channels::Counter}},
    {"ZELKMULTIFUNCTION_ATTR_COUNTER_INPUT_TYPE", {I, RO, Channels::Counter}},
    {"ZELKMULTIFUNCTION_ATTR_COUNTER_INPUT_MODE", {I, RO, Channels::Counter}},
    {"ZELKMULTIFUNCTION_ATTR_COUNTER_LEVEL", {R, RW, Channels::Counter}},
    {"ZELKMULTIFUNCTION_ATTR_COUNTER_LOWER_FREQUENCY_LIMIT", {R, RW, Channels::Counter}},
    {"ZELKMULTIFUNCTION_ATTR_COUNTER_POLARITY", {I, RW, Channels::Counter}},
    {"ZELKMULTIFUNCTION_ATTR_COUNTER_PRESET_COUNT", {I, RW, Channels::Counter}},
    {"ZELKMULTIFUNCTION_ATTR_COUNTER_REFERENCE_CHANNEL", {S, RW, Channels::Counter}},
    {"ZELKMULTIFUNCTION_ATTR_COUNTER_RANGE", {R, RW, Channels::Counter}},
    {"ZELKMULTIFUNCTION_ATTR_COUNTER_RPM_TOOTH_COUNT", {I, RW, Channels::Counter}},
    {"ZELKMULTIFUNCTION_ATTR_COUNTER_RPM_TOOTH_STATE", {I, RW, Channels::Counter}},
    {"ZELKMULTIFUNCTION_ATTR_COUNTER_SLOPE", {I, RW, Channels::Counter}},
    {"ZELKMULTIFUNCTION_ATTR_COUNTER_UPPER_FREQUENCY_LIMIT", {R, RW, Channels::Counter}},
    {"ZELKMULTIFUNCTION_ATTR_COUNTER_FIFO_ENABLED", {B, RW, Channels::Counter}},
    {"ZELKMULTIFUNCTION_ATTR_COUNTER_QUADRATURE_COUNT_MODE", {I, RW, Channels::Counter}},
    {"ZELKMULTIFUNCTION_ATTR_DAC_CURRENT", {R, RW, Channels::Dac}},
    {"ZELKMULTIFUNCTION_ATTR_DAC_DRIVE_MODE", {I, RW, Channels::Dac}},
    {"ZELKMULTIFUNCTION_ATTR_DAC_ENABLED", {B, RW, Channels::Dac}},
    {"ZELKMULTIFUNCTION_ATTR_DAC_VOLTAGE", {R, RW, Channels::Dac}},
    {"ZELKMULTIFUNCTION_ATTR_DAC_COUNTER_CHANNEL", {S, RW, Channels::Dac}},
    {"ZELKMULTIFUNCTION_ATTR_DAC_OUTPUT_MODE", {I, RW, Channels::Dac}},
    {"ZELKMULTIFUNCTION_ATTR_DAC_REFRESH_INTERVAL", {R, RW, Channels::Dac}},
    {"ZELKMULTIFUNCTION_ATTR_DIO_DATA", {B, RW, Channels::Dio}},
    {"ZELKMULTIFUNCTION_ATTR_DIO_DIRECTION", {I, RW, Channels::Dio}},
    {"ZELKMULTIFUNCTION_ATTR_DIO_POLARITY", {I, RW, Channels::Dio}},
    {"ZELKMULTIFUNCTION_ATTR_DIO_RANGE", {R, RW, Channels::Dio}},
    {"ZELKMULTIFUNCTION_ATTR_MEASUREMENT_FIFO_COUNT", {I, RO, Channels::None}},
    {"ZELKMULTIFUNCTION_ATTR_MEASUREMENT_FIFO_OVERFLOW_MODE", {I, RW, Channels::None}},
    {"ZELKMULTIFUNCTION_ATTR_TRIGGER_SOURCE", {I, RW, Channels::None}},
    {"ZELKMULTIFUNCTION_ATTR_PLATFORM_SERIAL_NUMBER", {S, RO, Channels::None}},
    {"ZELKMULTIFUNCTION_ATTR_CALIBRATION_MODE", {B, RW, Channels::None}},
    {"ZELKMULTIFUNCTION_ATTR_CALIBRATION_COUNTER_BACKPLANE_CONNECTION_CHANNEL",
     {S, RO, Channels::None}},
    {"ZELKMULTIFUNCTION_ATTR_CALIBRATION_COUNTER_BACKPLANE_CONNECTION_ITEM",
     {I, RO, Channels::None}},
    {"ZELKMULTIFUNCTION_ATTR_CALIBRATION_COUNTER_BACKPLANE_CONNECTION_ENABLED",
     {B, RW, Channels::None}},
    {"ZELKMULTIFUNCTION_ATTR_MEASUREMENT_STATE", {I, RO, Channels::None}},
};

// A selector of the second channel of the attribute's kind; module-level attributes get none.
const char* SelectorOf(Channels channels) {
    // There is no default, so a new kind of channel has to be given its own case; without one it
    // would fall through to the null selector and be treated as module-level.
    switch (channels) {
        case Channels::Counter:
            return "CH2";
        case Channels::Dac:
            return "DAC2";
        case Channels::Dio:
            return "DIO2";
        case Channels::None:
            break;
    }
    return nullptr;
}

// First in the program, so that its threads make the process's first accessor calls together:
// each must find a complete table, whichever thread fills it.
TEST(AttributeMatrix, ConcurrentFirstCallsEachFindEveryAttribute) {
    constexpr int kThreads = 8;
    // Declared before the futures on purpose. Locals are destroyed in reverse order, and a future
    // from std::async waits for its thread when destroyed, so the counter the threads refer to
    // outlives them even if an assertion leaves the test early.
    std::atomic<int> waiting{kThreads};
    std::vector<std::future<int>> found;
    for (int thread = 0; thread < kThreads; ++thread) {
        // The async policy is needed for real threads. With the default policy a task may be
        // deferred until its result is asked for, and the calls would then not overlap.
        found.push_back(std::async(std::launch::async, [&waiting] {
            // A start gate: each thread counts itself in and yields until the counter falls from 8
            // to 0, so that the first accessor calls fall close together. The spin limit lets the
            // threads go on if one of them is late in starting, at the price of less overlap.
            --waiting;
            for (int spin = 0; waiting.load() > 0 && spin < 1000000; ++spin) {
                std::this_thread::yield();
            }
            // The thread only counts, and the comparison is left to the main thread. A thread that
            // looked into a half-filled table would get the unknown-ID status for the entries
            // still absent and return less than 68.
            int recognised = 0;
            for (const HeaderConstant& constant : kHeaderConstants) {
                ViReal64 value = 0;
                // Every ID is known: the type error, or for the Real64 attributes (channel
                // attributes all) the session's failure, never "not recognised".
                const ViStatus status =
                    ZelkMultifunction_GetAttributeViReal64(VI_NULL, "CH1", constant.id, &value);
                recognised += status != kUnknownId ? 1 : 0;
            }
            return recognised;
        }));
    }
    for (std::future<int>& result : found) {
        // The wait is bounded so that a thread stuck in an accessor is reported as a failure here,
        // before get() would block on it without limit.
        ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(60)));
        EXPECT_EQ(68, result.get());
    }
}

// Compares the header and kExpected in both directions, since either could have an entry the other
// lacks. The matrix test looks up rows by name and relies on this agreement.
TEST(AttributeMatrix, TheHeaderDefinesExactlyTheExpectedAttributesWithDistinctIds) {
    std::set<std::string> defined;
    std::set<ViAttr> ids;
    for (const HeaderConstant& constant : kHeaderConstants) {
        // A set's insert returns false in second when the element is already there, so a repeated
        // name or a repeated ID is reported at the entry that repeats it.
        EXPECT_TRUE(defined.insert(constant.constant).second) << constant.constant;
        EXPECT_TRUE(ids.insert(constant.id).second) << constant.constant << " " << constant.id;
        EXPECT_EQ(1u, kExpected.count(constant.constant)) << "unexpected " << constant.constant;
    }
    for (const auto& [constant, expectation] : kExpected) {
        EXPECT_EQ(1u, defined.count(constant)) << "the header lacks " << constant;
    }
    EXPECT_EQ(68u, ids.size());
}

TEST(AttributeMatrix, EveryAttributeAgainstEveryAccessor) {
    // One session serves the whole matrix, so a value written for one attribute is still in place
    // when the next is tested. Writing back what was read keeps the settings as they were, except
    // for the string attributes, which end as "CH3".
    const Session vi;
    int succeeded = 0;
    int written = 0;
    for (const HeaderConstant& constant : kHeaderConstants) {
        const auto found = kExpected.find(constant.constant);
        // Fatal, because the next line dereferences the iterator, which is not allowed for the end
        // of the map.
        ASSERT_NE(kExpected.end(), found) << constant.constant;
        const Expectation& expected = found->second;
        const char* selector = SelectorOf(expected.channels);
        for (const Accessor& accessor : kAccessors) {
            SCOPED_TRACE(std::string(constant.constant) + " x " + accessor.name);
            // The getter of the matching type also drives the setter test, because the setter
            // needs the value just read. The setter is therefore fetched with SetterOf here and
            // skipped when the loop reaches it by itself.
            if (accessor.type == expected.type && !accessor.setter) {
                Value value = Value::Sentinel();
                EXPECT_STATUS(0, Call(accessor, vi, selector, constant.id, value));
                // Success alone would not show that the output was filled in; a value that differs
                // from the sentinel does.
                EXPECT_FALSE(value == Value::Sentinel());
                ++succeeded;
                if (expected.writable && expected.type == Type::String) {
                    // The string attributes name a counter channel; a simulated session reads
                    // "CH0" for each, a name no channel has, so a real one is written.
                    std::strcpy(value.text, "CH3");
                    EXPECT_STATUS(0,
                                  Call(SetterOf(expected.type), vi, selector, constant.id, value));
                    ++written;
                } else if (expected.writable) {
                    // The value read goes back unchanged and reads back the same.
                    EXPECT_STATUS(0,
                                  Call(SetterOf(expected.type), vi, selector, constant.id, value));
                    Value again = value;
                    EXPECT_STATUS(0, Call(accessor, vi, selector, constant.id, again));
                    EXPECT_TRUE(again == value);
                    ++written;
                }
                continue;
            }
            if (accessor.type == expected.type && expected.writable) {
                continue;  // the setter of the attribute's type: written above
            }
            // A type mismatch outranks the direction. For
            // ZELKMULTIFUNCTION_ATTR_COUNTER_INPUT_TYPE, a read-only Int32, the Real64 setter must
            // give the type error, and only the Int32 setter gives the read-only error. When the
            // types match at this point, the accessor can only be the setter of a read-only
            // attribute.
            const ViStatus failure = accessor.type != expected.type ? kWrongType : kReadOnly;
            Value value = Value::Sentinel();
            EXPECT_STATUS(failure, Call(accessor, vi, selector, constant.id, value));
            EXPECT_TRUE(value == Value::Sentinel()) << "the output was written";
            // The returned status and the session's error record are checked separately: the
            // record has to carry this failure's code and its text.
            const ErrorRecord record = GetError(vi);
            EXPECT_STATUS(failure, record.code);
            EXPECT_EQ(failure == kWrongType ? "Wrong attribute accessor invoked for attribute type."
                                            : "Attribute is read-only.",
                      record.description);
        }
    }
    // These totals show that the loop took the success branch as often as intended: one matching
    // getter for each of the 68 attributes, and one write for each of the 44 writable ones, three
    // of which are strings. The other 24 are read-only.
    EXPECT_EQ(68, succeeded);
    EXPECT_EQ(44, written);
}

TEST(AttributeMatrix, IdsTheHeaderDoesNotDefineAreNotRecognised) {
    const Session vi;
    std::set<ViAttr> defined;
    for (const HeaderConstant& constant : kHeaderConstants) {
        defined.insert(constant.id);
    }
    // The gaps between the driver's IDs and around both ranges, and the extremes.
    const ViAttr unknown[] = {0,       1,       1049999, 1050000, 1050001, 1050008,    1050303,
                              1050552, 1149999, 1150000, 1150001, 1150028, 1150029,    1150030,
                              1150032, 1150052, 1150053, 1150056, 1250000, 0x7FFFFFFF, 0xFFFFFFFF};
    for (const ViAttr id : unknown) {
        // Guards the list itself. If the header later defines one of these IDs, the test stops
        // here and names it, instead of reporting wrong statuses from the accessors below.
        ASSERT_EQ(0u, defined.count(id)) << id;
        // An open session, session 0 and a handle that was not opened must all give the same
        // status, which shows that the ID is looked up before the session is. The accessor's type
        // makes no difference either, as there is no attribute to compare it with.
        for (const ViSession session : {ViSession{vi}, ViSession{VI_NULL}, ViSession{0xDEAD}}) {
            for (const Accessor& accessor : kAccessors) {
                SCOPED_TRACE(std::to_string(id) + " x " + accessor.name + " on " +
                             std::to_string(session));
                Value value = Value::Sentinel();
                EXPECT_STATUS(kUnknownId, Call(accessor, session, "CH1", id, value));
                EXPECT_TRUE(value == Value::Sentinel());
                if (session != 0xDEAD) {  // an unknown session keeps no record
                    const ErrorRecord record = GetError(session);
                    EXPECT_STATUS(kUnknownId, record.code);
                    EXPECT_EQ("Attribute ID not recognized.", record.description);
                }
            }
        }
    }
}

}  // namespace
}  // namespace zelk::attribute_test
