// The attribute callbacks' rules in simulated sessions: session 0 and closed sessions, null
// outputs and what they are checked before, selectors of getters and setters, boolean values,
// module-level attributes without selectors, and the buffer rule of the string getters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "attribute_test_support.h"

namespace zelk::attribute_test {
namespace {

using zelk::testing::Hex;

// 17 characters, so a caller needs a buffer of 18 with the terminator. The buffer cases below are
// built around that size.
constexpr const char* kPrefix = "ZelkMultifunction";
// The text expected in the error record when a getter refuses a null output pointer.
constexpr const char* kNullValueText = "Parameter AttributeValue is VI_NULL.";

// Reads a string attribute, checks the status and returns what the buffer then holds. The buffer
// starts as "unchanged", so a caller that expects a failure can compare the result with that word
// to show that nothing was written. A text too long for the 512 bytes would give a positive status
// and fail the default expectation of 0.
std::string StringAttribute(ViSession vi, ViAttr id, ViStatus expected = 0,
                            const char* selector = nullptr) {
    char text[512] = "unchanged";
    EXPECT_STATUS(expected,
                  ZelkMultifunction_GetAttributeViString(vi, selector, id, sizeof text, text));
    return text;
}

// Starts from -1, a value none of these tests writes, so a read that fails cannot be taken for a
// stored aperture time.
ViReal64 Aperture(ViSession vi, const char* channel) {
    ViReal64 value = -1;
    EXPECT_STATUS(0, ZelkMultifunction_GetAttributeViReal64(
                         vi, channel, ZELKMULTIFUNCTION_ATTR_COUNTER_APERTURE_TIME, &value));
    return value;
}

// Gives channels a known value before the call under test. The selector goes to the setter as it
// is, so "CH1-CH5" sets five channels in one call.
void SetAperture(ViSession vi, const char* selector, ViReal64 value) {
    ASSERT_STATUS(0, ZelkMultifunction_SetAttributeViReal64(
                         vi, selector, ZELKMULTIFUNCTION_ATTR_COUNTER_APERTURE_TIME, value));
}

// A session that was opened and closed again.
ViSession ClosedSession() {
    const ViSession vi = OpenSession("", kSimulated);
    EXPECT_STATUS(0, ZelkMultifunction_close(vi));
    return vi;
}

// Each test gets a fixture object of its own and with it a newly opened session, so settings made
// in one test do not reach the next.
class AttributeRules : public ::testing::Test {
protected:
    // Session 0 is not opened or closed by the fixture, so its error record can still hold a
    // failure from an earlier test. Without this call, the check that nothing was recorded against
    // session 0 would depend on the order of the tests.
    void SetUp() override { ZelkMultifunction_ClearError(VI_NULL); }
    Session vi;
};

// ---- Session 0 and sessions that are gone ----

TEST_F(AttributeRules, SessionZeroAnswersTheDriversOwnIdentityFromATemporaryObject) {
    // The texts session 0 reads equal those of an open session.
    const ViAttr texts[] = {IVI_ATTR_SPECIFIC_DRIVER_REVISION, IVI_ATTR_SPECIFIC_DRIVER_VENDOR,
                            IVI_ATTR_SPECIFIC_DRIVER_DESCRIPTION,
                            IVI_ATTR_SUPPORTED_INSTRUMENT_MODELS, IVI_ATTR_SPECIFIC_DRIVER_PREFIX};
    for (const ViAttr id : texts) {
        SCOPED_TRACE(id);
        // The open session's text is the reference. It is first shown to differ from the filler,
        // because two reads that both left their buffers alone would also compare equal.
        const std::string expected = StringAttribute(vi, id);
        EXPECT_NE("unchanged", expected);
        EXPECT_EQ(expected, StringAttribute(VI_NULL, id));
    }
    for (const ViAttr id : {IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION,
                            IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION}) {
        SCOPED_TRACE(id);
        // Both outputs start at the same -5, so equality alone would hold if neither were written;
        // the check that the expected value is no longer -5 rules that out.
        ViInt32 expected = -5;
        ViInt32 value = -5;
        EXPECT_STATUS(0, ZelkMultifunction_GetAttributeViInt32(vi, nullptr, id, &expected));
        EXPECT_STATUS(0, ZelkMultifunction_GetAttributeViInt32(VI_NULL, nullptr, id, &value));
        EXPECT_NE(-5, expected);
        EXPECT_EQ(expected, value);
    }
    // Nothing went wrong, so nothing was recorded against session 0.
    EXPECT_STATUS(0, GetError(VI_NULL).code);
}

TEST_F(AttributeRules, TheTemporaryObjectIsNotInitialised) {
    // Unlike the identity texts, this attribute needs an initialised driver. Session 0 therefore
    // fails with kNotInitialized, not with the kInvalidSession that the attributes in the next
    // test give, and the buffer keeps its filler.
    EXPECT_EQ("unchanged", StringAttribute(VI_NULL, IVI_ATTR_GROUP_CAPABILITIES, kNotInitialized));
    const ErrorRecord record = GetError(VI_NULL);
    EXPECT_STATUS(kNotInitialized, record.code);
    EXPECT_EQ("ZelkMultifunction: A connection to the instrument has not been established.",
              record.description);
    // An open session reads it.
    EXPECT_NE("unchanged", StringAttribute(vi, IVI_ATTR_GROUP_CAPABILITIES));
}

TEST_F(AttributeRules, SessionOnlyAttributesFailWithSessionZerosStatus) {
    const ViSession closed = ClosedSession();
    // Session 0 and a closed session go to the session library, which knows neither.
    const ViAttr strings[] = {IVI_ATTR_INSTRUMENT_MODEL, IVI_ATTR_DRIVER_SETUP,
                              ZELKMULTIFUNCTION_ATTR_PLATFORM_SERIAL_NUMBER};
    for (const ViSession session : {ViSession{VI_NULL}, closed}) {
        for (const ViAttr id : strings) {
            SCOPED_TRACE(std::to_string(session) + " " + std::to_string(id));
            EXPECT_EQ("unchanged", StringAttribute(session, id, kInvalidSession));
        }
        // 77 is a marker: the failing getter must leave the caller's variable as it was.
        ViInt32 count = 77;
        EXPECT_STATUS(kInvalidSession,
                      ZelkMultifunction_GetAttributeViInt32(
                          session, nullptr, ZELKMULTIFUNCTION_ATTR_COUNTER_CHANNEL_COUNT, &count));
        EXPECT_EQ(77, count);
        // The setter is given a valid value, so the session is the only thing left for it to
        // refuse.
        EXPECT_STATUS(kInvalidSession, ZelkMultifunction_SetAttributeViInt32(
                                           session, nullptr, ZELKMULTIFUNCTION_ATTR_TRIGGER_SOURCE,
                                           ZELKMULTIFUNCTION_VAL_TRIGGER_SOURCE_IMMEDIATE));
        EXPECT_STATUS(kInvalidSession,
                      ZelkMultifunction_SetAttributeViReal64(
                          session, "CH1", ZELKMULTIFUNCTION_ATTR_COUNTER_APERTURE_TIME, 0.5));
    }
}

TEST_F(AttributeRules, ThePrefixNeedsNoSessionAndFollowsTheBufferRule) {
    const ViSession closed = ClosedSession();
    // The size counts the terminator: 17 characters and one more make 18. The same number is the
    // status expected whenever the text does not fit.
    const ViInt32 needed = static_cast<ViInt32>(std::strlen(kPrefix) + 1);
    struct Case {
        ViInt32 size;
        // False passes a null pointer in place of the buffer, which asks for the needed size
        // without a copy.
        bool buffer;
        // 0 when the whole text fits, otherwise the needed size as a positive status.
        ViStatus expected;
        const char* contents;  // the buffer afterwards
    };
    // A buffer that is too small gets as many characters as fit before a terminator: size 5 takes
    // "Zelk" and returns 18, and size 1 takes the terminator alone. A size of zero or less writes
    // nothing and still returns 18.
    const Case cases[] = {
        {64, true, 0, kPrefix},
        {needed, true, 0, kPrefix},
        {needed - 1, true, needed, "ZelkMultifunctio"},
        {5, true, needed, "Zelk"},
        {1, true, needed, ""},
        {0, true, needed, "????????????????????"},
        {-1, true, needed, "????????????????????"},
        {INT32_MIN, true, needed, "????????????????????"},
        {64, false, needed, nullptr},
    };
    // The results must be the same for session 0, a closed session, an unknown handle and an open
    // one. The malformed selector passed with each call shows that it is not parsed for this
    // attribute.
    for (const ViSession session : {ViSession{VI_NULL}, closed, ViSession{0xDEAD}, ViSession{vi}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(session) + " size " + std::to_string(c.size));
            char buffer[64];
            std::memset(buffer, '?', sizeof buffer);
            // Ends the filler after 20 characters, so that a buffer the call leaves alone can be
            // compared as a string. The prefix with its terminator takes 18 bytes and does not
            // reach this one.
            buffer[20] = '\0';
            EXPECT_STATUS(c.expected, ZelkMultifunction_GetAttributeViString(
                                          session, "[[bad", IVI_ATTR_SPECIFIC_DRIVER_PREFIX, c.size,
                                          c.buffer ? buffer : nullptr));
            if (c.contents != nullptr) {
                EXPECT_STREQ(c.contents, buffer);
            }
            // Checks the bytes from the stated size up to index 19. For size 5 these are 15
            // question marks starting at buffer[5]. Size 64 covers all of the filler, and for
            // negative sizes the comparison above has already seen the whole of it.
            if (c.size >= 0 && c.size < 20) {
                EXPECT_EQ(std::string(20 - static_cast<std::size_t>(c.size), '?'),
                          std::string(buffer + c.size, 20 - static_cast<std::size_t>(c.size)))
                    << "written beyond the buffer size";
            }
        }
    }
}

TEST_F(AttributeRules, TheAccessorsOwnFailuresComeWithoutLookingAtTheSession) {
    const ViSession closed = ClosedSession();
    for (const ViSession session : {closed, ViSession{VI_NULL}, ViSession{0xDEAD}}) {
        SCOPED_TRACE(session);
        // The attribute is an Int32 and so is the setter, which leaves the direction as the reason
        // for the refusal. The status stays the same with a malformed selector and with sessions
        // that do not exist, so neither is looked at first.
        EXPECT_STATUS(kReadOnly,
                      ZelkMultifunction_SetAttributeViInt32(
                          session, "[[bad", ZELKMULTIFUNCTION_ATTR_COUNTER_INPUT_TYPE, 1000));
        // The type is tested before the direction.
        EXPECT_STATUS(kWrongType,
                      ZelkMultifunction_SetAttributeViReal64(
                          session, "CH1", ZELKMULTIFUNCTION_ATTR_COUNTER_INPUT_TYPE, 1000.0));
        // 7 is a marker that the refused getter must leave in place; the same variable is then the
        // input of the setter.
        ViSession value = 7;
        EXPECT_STATUS(kWrongType, ZelkMultifunction_GetAttributeViSession(
                                      session, nullptr, IVI_ATTR_SIMULATE, &value));
        EXPECT_EQ(7u, value);
        EXPECT_STATUS(kWrongType, ZelkMultifunction_SetAttributeViSession(
                                      session, nullptr, IVI_ATTR_SIMULATE, value));
    }
    // Session 0 keeps the last of them.
    const ErrorRecord record = GetError(VI_NULL);
    // The read-only failure came first for session 0 and the type errors after it, so finding the
    // type error shows that a later failure replaces an earlier one. The calls on the other
    // handles do not disturb this record.
    EXPECT_STATUS(kWrongType, record.code);
    EXPECT_EQ("Wrong attribute accessor invoked for attribute type.", record.description);
}

// ---- Null outputs ----

TEST_F(AttributeRules, ANullValueIsRefusedBeforeTheSelectorOrTheSession) {
    const ViSession closed = ClosedSession();
    // There is no field for the expected status, because each row must end in kNullPointer. The
    // bad selector, the range and the closed session would each be a failure of their own if they
    // were examined first.
    struct Case {
        const char* name;
        ViSession session;
        const char* selector;
        ViAttr id;
        Type type;
    };
    const Case cases[] = {
        {"channel value, bad selector", vi, "[CH1", ZELKMULTIFUNCTION_ATTR_COUNTER_LEVEL,
         Type::Real64},
        {"channel value, closed session", closed, "CH1", ZELKMULTIFUNCTION_ATTR_COUNTER_LEVEL,
         Type::Real64},
        {"channel value, range", vi, "CH1-CH3", ZELKMULTIFUNCTION_ATTR_DAC_ENABLED, Type::Boolean},
        {"driver value, closed session", closed, nullptr, ZELKMULTIFUNCTION_ATTR_TRIGGER_SOURCE,
         Type::Int32},
        {"operation flag, closed session", closed, nullptr, IVI_ATTR_CACHE, Type::Boolean},
        {"class specification version, session 0", VI_NULL, nullptr,
         IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION, Type::Int32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViStatus status = 0;
        // The type picks the getter that matches the attribute, since any other would fail with
        // the type error before the null pointer mattered. The default branch serves the Boolean
        // rows, so a row of a further type needs a case of its own.
        switch (c.type) {
            case Type::Int32:
                status =
                    ZelkMultifunction_GetAttributeViInt32(c.session, c.selector, c.id, nullptr);
                break;
            case Type::Real64:
                status =
                    ZelkMultifunction_GetAttributeViReal64(c.session, c.selector, c.id, nullptr);
                break;
            default:
                status =
                    ZelkMultifunction_GetAttributeViBoolean(c.session, c.selector, c.id, nullptr);
                break;
        }
        EXPECT_STATUS(kNullPointer, status);
        // A closed session has no error record to read, so for those rows the status is the only
        // evidence.
        if (c.session != closed) {
            const ErrorRecord record = GetError(c.session);
            EXPECT_STATUS(kNullPointer, record.code);
            EXPECT_EQ(kNullValueText, record.description);
        }
    }
}

TEST_F(AttributeRules, TheInstrumentStatusFlagIsReadBeforeItsNullCheck) {
    // Puts a known failure into the session's record. The checks below expect to find it still
    // there, with kUnknownId as its code, which shows that the null refusal did not write a
    // record.
    RecordMarker(vi);
    // Read, then refused without a text of its own: the earlier record stays.
    EXPECT_STATUS(kUnmapped, ZelkMultifunction_GetAttributeViBoolean(
                                 vi, nullptr, IVI_ATTR_QUERY_INSTRUMENT_STATUS, nullptr));
    const ErrorRecord record = GetError(vi);
    EXPECT_STATUS(kUnknownId, record.code);
    EXPECT_EQ("Attribute ID not recognized.", record.description);
    // With no session to read from, the session's failure comes first.
    EXPECT_STATUS(kInvalidSession,
                  ZelkMultifunction_GetAttributeViBoolean(
                      ClosedSession(), nullptr, IVI_ATTR_QUERY_INSTRUMENT_STATUS, nullptr));
}

// ---- Channel selectors ----

TEST_F(AttributeRules, AGetterReadsTheFirstChannelItsSelectorNames) {
    // The two channels get different values so that the result tells which one was read: 0.5 means
    // CH1 and 0.25 means CH2.
    SetAperture(vi, "CH1", 0.5);
    SetAperture(vi, "CH2", 0.25);
    struct Case {
        const char* selector;
        ViStatus expected;
        ViReal64 value;  // -1: unchanged
        // The expected description in the error record; null leaves the description unchecked.
        const char* text;
    };
    // A getter takes a list and reads its first name, so "CH2,CH1" gives 0.25, but it refuses the
    // range "CH1-CH2", which the setter in the next test accepts.
    const Case cases[] = {
        {"CH1", 0, 0.5, nullptr},
        {" CH2\t", 0, 0.25, nullptr},
        {"ch2", 0, 0.25, nullptr},
        {"CH1,CH2", 0, 0.5, nullptr},
        {"CH2,CH1", 0, 0.25, nullptr},
        {"[CH2,CH1]", 0, 0.25, nullptr},
        {"CH1:X", 0, 0.5, nullptr},
        // Every name must exist, though only the first is read.
        {"CH1,CH99", kUnknownChannelName, -1, nullptr},
        {"CH1-CH2", kSelectorBadlyFormed, -1, "The repeated capability selector is badly-formed."},
        {"[CH1", kSelectorBadlyFormed, -1, "The repeated capability selector is badly-formed."},
        // No channel at all: nothing is read.
        {"[]", kChannelNameRequired, -1, "A channel name is required."},
        {"   ", kChannelNameRequired, -1, "A channel name is required."},
        {":", kChannelNameRequired, -1, "A channel name is required."},
        {"CH1:[]", kChannelNameRequired, -1, "A channel name is required."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        // The record is compared in the rows that succeed as well, where its code must be 0.
        // Without clearing it, the failure of an earlier row could still be there.
        ZelkMultifunction_ClearError(vi);
        ViReal64 value = -1;
        EXPECT_STATUS(c.expected,
                      ZelkMultifunction_GetAttributeViReal64(
                          vi, c.selector, ZELKMULTIFUNCTION_ATTR_COUNTER_APERTURE_TIME, &value));
        EXPECT_EQ(c.value, value);
        const ErrorRecord record = GetError(vi);
        EXPECT_STATUS(c.expected, record.code);
        if (c.text != nullptr) {
            EXPECT_EQ(c.text, record.description);
        }
    }
    // A string getter without a channel leaves its buffer alone.
    EXPECT_EQ("unchanged", StringAttribute(vi, ZELKMULTIFUNCTION_ATTR_COUNTER_INDEX_CHANNEL,
                                           kChannelNameRequired, "[]"));
}

// Resets five channels to 0.001, writes 0.75 through the selector under test and reads each
// channel back by name. The channels that hold 0.75 afterwards are the ones the selector reached.
TEST_F(AttributeRules, ASetterWritesEveryChannelItsSelectorNamesInOrder) {
    struct Case {
        const char* selector;
        ViStatus expected;
        double written[5];  // CH1 ... CH5 afterwards, each set to 0.001 before
    };
    // For "CH2,CH4" the second and fourth entries change and the others keep 0.001. "ch03-CH4"
    // shows that lower case and a leading zero are accepted. A descending range has a status of
    // its own, while a repeated channel counts as a badly formed selector.
    const Case cases[] = {
        {"CH1-CH3", 0, {0.75, 0.75, 0.75, 0.001, 0.001}},
        {"CH2,CH4", 0, {0.001, 0.75, 0.001, 0.75, 0.001}},
        {"[CH1-CH2,CH5]", 0, {0.75, 0.75, 0.001, 0.001, 0.75}},
        {"ch03-CH4", 0, {0.001, 0.001, 0.75, 0.75, 0.001}},
        // No channel at all: nothing written, no failure.
        {"[]", 0, {0.001, 0.001, 0.001, 0.001, 0.001}},
        {" ", 0, {0.001, 0.001, 0.001, 0.001, 0.001}},
        // Failures of the selector write nothing, the channels before an unknown one included.
        {"CH1,CH99", kUnknownChannelName, {0.001, 0.001, 0.001, 0.001, 0.001}},
        {"CH3-CH1", Status(0xBFFA0064UL), {0.001, 0.001, 0.001, 0.001, 0.001}},
        {"CH1,CH1", kSelectorBadlyFormed, {0.001, 0.001, 0.001, 0.001, 0.001}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        // Done for each row, since the 0.75 left by the row before would otherwise look like a
        // write of this one.
        SetAperture(vi, "CH1-CH5", 0.001);
        EXPECT_STATUS(c.expected,
                      ZelkMultifunction_SetAttributeViReal64(
                          vi, c.selector, ZELKMULTIFUNCTION_ATTR_COUNTER_APERTURE_TIME, 0.75));
        for (int channel = 1; channel <= 5; ++channel) {
            const std::string name = "CH" + std::to_string(channel);
            EXPECT_EQ(c.written[channel - 1], Aperture(vi, name.c_str())) << name;
        }
    }
}

TEST_F(AttributeRules, AChannelSettersFailureIsConvertedWithTheDriversText) {
    // A channel name the module does not have: the first channel refuses it.
    EXPECT_STATUS(Status(0xBFFA0020UL),
                  ZelkMultifunction_SetAttributeViString(
                      vi, "DAC1-DAC2", ZELKMULTIFUNCTION_ATTR_DAC_COUNTER_CHANNEL, "CH99"));
    const ErrorRecord record = GetError(vi);
    EXPECT_STATUS(Status(0xBFFA0020UL), record.code);
    EXPECT_NE(std::string::npos, record.description.find("Unknown channel name."))
        << record.description;
    // A null text goes as the empty one.
    for (const ViAttr id : {ZELKMULTIFUNCTION_ATTR_COUNTER_INDEX_CHANNEL,
                            ZELKMULTIFUNCTION_ATTR_DAC_COUNTER_CHANNEL}) {
        // The selector has to name a channel of the attribute's own kind, a DAC or a counter, or
        // the call would fail before the text was considered.
        const char* selector = id == ZELKMULTIFUNCTION_ATTR_DAC_COUNTER_CHANNEL ? "DAC2" : "CH2";
        // Compares the two calls with each other and not with a fixed status: whatever the driver
        // answers to an empty text, a null one must get the same answer.
        EXPECT_STATUS(ZelkMultifunction_SetAttributeViString(vi, selector, id, ""),
                      ZelkMultifunction_SetAttributeViString(vi, selector, id, nullptr));
    }
}

// ---- Values ----

TEST_F(AttributeRules, AnyNonZeroBooleanIsTrueAndReadsBackAsViTrue) {
    // A channel flag, an operation flag, the instrument status flag, a driver flag.
    const ViAttr flags[] = {ZELKMULTIFUNCTION_ATTR_COUNTER_ENABLED, IVI_ATTR_CACHE,
                            IVI_ATTR_QUERY_INSTRUMENT_STATUS, ZELKMULTIFUNCTION_ATTR_DIO_DATA};
    // Runs parallel to flags by index; the two null entries belong to the module-level flags.
    const char* selectors[] = {"CH1", nullptr, nullptr, "DIO3"};
    for (int i = 0; i < 4; ++i) {
        // 0x100 has a zero low byte, so it would turn false if the value were cut to eight bits.
        // With 5 and 0xFFFF it shows that any set bit counts as true, and each of them must read
        // back as exactly VI_TRUE.
        for (const ViBoolean written : {ViBoolean{5}, ViBoolean{0}, ViBoolean{0x100},
                                        ViBoolean{0xFFFF}, ViBoolean{VI_FALSE}, ViBoolean{1}}) {
            SCOPED_TRACE(std::to_string(flags[i]) + " set to " + std::to_string(written));
            ASSERT_STATUS(
                0, ZelkMultifunction_SetAttributeViBoolean(vi, selectors[i], flags[i], written));
            // 0x55 is neither VI_TRUE nor VI_FALSE, so the comparison fails if the getter leaves
            // the output alone.
            ViBoolean value = 0x55;
            EXPECT_STATUS(
                0, ZelkMultifunction_GetAttributeViBoolean(vi, selectors[i], flags[i], &value));
            EXPECT_EQ(written != 0 ? VI_TRUE : VI_FALSE, value);
        }
    }
}

TEST_F(AttributeRules, EnumeratedAndNumericValuesPassUnchanged) {
    struct Case {
        ViAttr id;
        const char* selector;
        ViInt32 value;
    };
    // The rows cover enumerated values, a negative number and the last of the 16 DIO channels;
    // each must come back exactly as it was written.
    const Case cases[] = {
        {ZELKMULTIFUNCTION_ATTR_COUNTER_FUNCTION, "CH4",
         ZELKMULTIFUNCTION_VAL_COUNTER_FUNCTION_FREQUENCY},
        {ZELKMULTIFUNCTION_ATTR_TRIGGER_SOURCE, nullptr, ZELKMULTIFUNCTION_VAL_TRIGGER_SOURCE_BPL7},
        {ZELKMULTIFUNCTION_ATTR_COUNTER_PRESET_COUNT, "CH1", -123456},
        {ZELKMULTIFUNCTION_ATTR_DIO_DIRECTION, "DIO16", ZELKMULTIFUNCTION_VAL_DIO_DIRECTION_OUTPUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_STATUS(0, ZelkMultifunction_SetAttributeViInt32(vi, c.selector, c.id, c.value));
        ViInt32 value = 0;
        EXPECT_STATUS(0, ZelkMultifunction_GetAttributeViInt32(vi, c.selector, c.id, &value));
        EXPECT_EQ(c.value, value);
    }
    ViInt32 counts[3] = {};
    const ViAttr countIds[] = {ZELKMULTIFUNCTION_ATTR_COUNTER_CHANNEL_COUNT,
                               ZELKMULTIFUNCTION_ATTR_DAC_CHANNEL_COUNT,
                               ZELKMULTIFUNCTION_ATTR_DIO_CHANNEL_COUNT};
    for (int i = 0; i < 3; ++i) {
        // These counts are module-level attributes, so "CH1" is ignored here, even for the DAC and
        // DIO counts.
        EXPECT_STATUS(0, ZelkMultifunction_GetAttributeViInt32(vi, "CH1", countIds[i], &counts[i]));
    }
    // The simulated module's 8 counter, 2 DAC and 16 DIO channels. Selectors elsewhere in these
    // tests, such as DAC2 and DIO16, depend on them.
    EXPECT_EQ(8, counts[0]);
    EXPECT_EQ(2, counts[1]);
    EXPECT_EQ(16, counts[2]);
}

TEST_F(AttributeRules, ModuleLevelAttributesIgnoreTheSelector) {
    // Absent, empty, malformed, unknown and non-ASCII selectors, and a range of more than two
    // billion channels that would be very costly to expand. All must give plain success, which
    // shows that the selector is not interpreted.
    const char* selectors[] = {nullptr, "", "[[garbage", "CH99", "CH1-CH2147483647", "\xff\x80"};
    ViInt32 source = ZELKMULTIFUNCTION_VAL_TRIGGER_SOURCE_BPL0;
    for (const char* selector : selectors) {
        SCOPED_TRACE(selector == nullptr ? "(null)" : selector);
        EXPECT_STATUS(0, ZelkMultifunction_SetAttributeViInt32(
                             vi, selector, ZELKMULTIFUNCTION_ATTR_TRIGGER_SOURCE, source));
        ViInt32 value = 0;
        EXPECT_STATUS(0, ZelkMultifunction_GetAttributeViInt32(
                             vi, selector, ZELKMULTIFUNCTION_ATTR_TRIGGER_SOURCE, &value));
        EXPECT_EQ(source, value);
        // Each selector writes a different trigger source, so a setter that dropped the write
        // would be caught by the old value on reading back. The six selectors use BPL0 and the
        // five values after it, which must all be valid sources.
        ++source;
        ViBoolean cache = 0x55;
        EXPECT_STATUS(
            0, ZelkMultifunction_GetAttributeViBoolean(vi, selector, IVI_ATTR_CACHE, &cache));
        EXPECT_NE(0x55, cache);
        EXPECT_NE("unchanged", StringAttribute(vi, IVI_ATTR_DRIVER_SETUP, 0, selector));
    }
}

TEST_F(AttributeRules, DriverSettersConvertTheDriversFailure) {
    // A simulated session cannot leave simulation.
    EXPECT_STATUS(Status(0xBFFA0062UL), ZelkMultifunction_SetAttributeViBoolean(
                                            vi, nullptr, IVI_ATTR_SIMULATE, VI_FALSE));
    const ErrorRecord record = GetError(vi);
    EXPECT_STATUS(Status(0xBFFA0062UL), record.code);
    EXPECT_NE(std::string::npos, record.description.find("simulation")) << record.description;
    // Starts as false, so reading VI_TRUE shows both that the getter wrote it and that the refused
    // setter left the session simulated.
    ViBoolean simulate = 0;
    EXPECT_STATUS(
        0, ZelkMultifunction_GetAttributeViBoolean(vi, nullptr, IVI_ATTR_SIMULATE, &simulate));
    EXPECT_EQ(VI_TRUE, simulate);
}

// ---- Strings ----

TEST_F(AttributeRules, StringGettersFollowTheBufferRule) {
    struct Case {
        const char* name;
        ViAttr id;
        const char* selector;
    };
    // One row for each kind of string attribute, so that the same buffer rule is shown to hold for
    // all four.
    const Case cases[] = {
        {"channel string", ZELKMULTIFUNCTION_ATTR_COUNTER_REFERENCE_CHANNEL, "CH1"},
        {"driver string", ZELKMULTIFUNCTION_ATTR_PLATFORM_SERIAL_NUMBER, nullptr},
        {"inherent string", IVI_ATTR_DRIVER_SETUP, nullptr},
        {"inherent string, any session", IVI_ATTR_SPECIFIC_DRIVER_VENDOR, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string whole = StringAttribute(vi, c.id, 0, c.selector);
        // At least three characters are needed for the size of 3 used below to cut the text short;
        // a shorter one would fit and return 0.
        ASSERT_GT(whole.size(), 2u) << whole;
        const auto needed = static_cast<ViInt32>(whole.size() + 1);
        char buffer[8];
        std::memset(buffer, '?', sizeof buffer);
        // Size 3 leaves room for two characters and the terminator. A reference channel that reads
        // "CH0" needs 4, so the call returns 4 and the buffer holds "CH".
        EXPECT_STATUS(needed,
                      ZelkMultifunction_GetAttributeViString(vi, c.selector, c.id, 3, buffer));
        EXPECT_EQ(whole.substr(0, 2), std::string(buffer));
        // The five bytes after the stated size, indexes 3 to 7, must still hold the filler.
        EXPECT_EQ("?????", std::string(buffer + 3, 5));
        EXPECT_STATUS(needed,
                      ZelkMultifunction_GetAttributeViString(vi, c.selector, c.id, 0, buffer));
        EXPECT_STATUS(needed,
                      ZelkMultifunction_GetAttributeViString(vi, c.selector, c.id, 99, nullptr));
        // Neither the call with size 0 nor the one with a null buffer may touch the buffer, so it
        // still holds the two characters of the first call.
        EXPECT_EQ(whole.substr(0, 2), std::string(buffer));
    }
}

}  // namespace
}  // namespace zelk::attribute_test
