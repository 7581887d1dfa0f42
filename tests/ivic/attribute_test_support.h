// Shared pieces of the attribute tests: sessions, the recorded error, and the ten accessors as
// rows of one table, so a test can call "the getter of type T" or "every accessor" uniformly.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ZelkMultifunction.h"
#include "status_assertions.h"

namespace zelk::attribute_test {

inline constexpr const char* kSimulated = "Simulate=true, DriverSetup=slots=(3=multifunction)";

// ViStatus is a signed 32-bit integer, so a code with its top bit set becomes negative: 0xBFFA000C
// turns into -1074135028. The explicit cast lets the constants below keep their familiar
// hexadecimal form.
constexpr ViStatus Status(unsigned long code) {
    return static_cast<ViStatus>(code);
}
inline constexpr ViStatus kUnknownId = Status(0xBFFA000CUL);
inline constexpr ViStatus kReadOnly = Status(0xBFFA000DUL);
inline constexpr ViStatus kWrongType = Status(0xBFFA0015UL);
inline constexpr ViStatus kNotInitialized = Status(0xBFFA001DUL);
inline constexpr ViStatus kChannelNameRequired = Status(0xBFFA0044UL);
inline constexpr ViStatus kNullPointer = Status(0xBFFA0058UL);
inline constexpr ViStatus kSelectorBadlyFormed = Status(0xBFFA0066UL);
inline constexpr ViStatus kUnknownChannelName = Status(0xBFFA0067UL);
inline constexpr ViStatus kInvalidSession = Status(0xBFFA1190UL);
inline constexpr ViStatus kUnmapped = Status(0x80000000UL);

struct ErrorRecord {
    ViStatus code = 0;
    std::string description;
};

// The expectation is non-fatal because a fatal gtest assertion cannot be used in a function that
// returns a value. The caller gets a record even when the call fails, with code 0 and an empty
// description if nothing was written.
inline ErrorRecord GetError(ViSession vi) {
    ErrorRecord record;
    char text[1024] = "";
    EXPECT_STATUS(0, ZelkMultifunction_GetError(vi, &record.code, sizeof text, text));
    record.description = text;
    return record;
}

// Records a known error with the session, so a test can tell whether a call recorded another.
inline void RecordMarker(ViSession vi) {
    ViInt32 value = 0;
    // Clearing first keeps an error left by an earlier call from passing for the marker.
    ZelkMultifunction_ClearError(vi);
    // The failure is intended: attribute ID 1 is expected to be unknown, and the failed call is
    // what records the marker.
    ASSERT_STATUS(kUnknownId, ZelkMultifunction_GetAttributeViInt32(vi, nullptr, 1, &value));
    // A failed assertion returns from this helper alone; the calling test continues unless it
    // checks HasFatalFailure().
    ASSERT_EQ("Attribute ID not recognized.", GetError(vi).description);
}

inline ViSession OpenSession(const char* resource, const char* options) {
    ViSession vi = VI_NULL;
    // The two VI_FALSE arguments turn off the ID query and the reset.
    EXPECT_STATUS(0, ZelkMultifunction_InitWithOptions(resource, VI_FALSE, VI_FALSE, options, &vi));
    EXPECT_NE(VI_NULL, vi);
    return vi;
}

// Closes the session when the test ends.
class Session {
public:
    explicit Session(const char* resource = "", const char* options = kSimulated)
        : vi_(OpenSession(resource, options)) {}
    // A session that did not open holds VI_NULL and is skipped. The handle is closed here, so a
    // test should not close it itself.
    ~Session() {
        if (vi_ != VI_NULL) {
            EXPECT_STATUS(0, ZelkMultifunction_close(vi_));
        }
    }
    // A copy would hold the same handle and close it a second time.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    // Lets a Session be passed straight to the C functions; the handle is good for as long as this
    // object lives.
    operator ViSession() const { return vi_; }

private:
    ViSession vi_;
};

// The order is significant: GetterOf and SetterOf use the numeric value as a row offset into
// kAccessors.
enum class Type { Int32, Real64, Boolean, Session, String };

// A value of every type; a getter writes the field of its type, a setter reads it.
struct Value {
    ViInt32 int32 = 0;
    ViReal64 real64 = 0.0;
    ViBoolean boolean = 0;
    ViSession session = 0;
    char text[256] = "";

    // Recognisable contents that no getter of these tests produces.
    static Value Sentinel() {
        Value value;
        value.int32 = 0x5A5A5A5A;
        value.real64 = -7.25e33;
        // Neither VI_TRUE (1) nor VI_FALSE (0), so a getter that writes either one changes the
        // field.
        value.boolean = 0x5A5A;
        value.session = 0x5A5A5A5AUL;
        // Fills 255 characters and leaves the last byte for the terminator, so the text is still a
        // valid string.
        std::memset(value.text, 'x', sizeof value.text - 1);
        value.text[sizeof value.text - 1] = '\0';
        return value;
    }
    // Comparing every field against a sentinel also exposes a write to the wrong one. The text is
    // compared up to its terminator, so bytes after it do not count.
    bool operator==(const Value& other) const {
        return int32 == other.int32 && real64 == other.real64 && boolean == other.boolean &&
               session == other.session && std::strcmp(text, other.text) == 0;
    }
};

struct Accessor {
    const char* name;
    Type type;
    bool setter;
};

// Getters fill rows 0 to 4 and setters rows 5 to 9, both in the order of Type. A new type needs a
// row in each half and a new offset in SetterOf.
inline constexpr Accessor kAccessors[] = {
    {"GetAttributeViInt32", Type::Int32, false},
    {"GetAttributeViReal64", Type::Real64, false},
    {"GetAttributeViBoolean", Type::Boolean, false},
    {"GetAttributeViSession", Type::Session, false},
    {"GetAttributeViString", Type::String, false},
    {"SetAttributeViInt32", Type::Int32, true},
    {"SetAttributeViReal64", Type::Real64, true},
    {"SetAttributeViBoolean", Type::Boolean, true},
    {"SetAttributeViSession", Type::Session, true},
    {"SetAttributeViString", Type::String, true},
};

// Calls the accessor: a getter into `value` (strings with its whole buffer), a setter with it.
inline ViStatus Call(const Accessor& accessor, ViSession vi, const char* selector, ViAttr id,
                     Value& value) {
    // Each case touches just the field of its type, so after a getter the other fields still hold
    // what the caller put there.
    if (accessor.setter) {
        switch (accessor.type) {
            case Type::Int32:
                return ZelkMultifunction_SetAttributeViInt32(vi, selector, id, value.int32);
            case Type::Real64:
                return ZelkMultifunction_SetAttributeViReal64(vi, selector, id, value.real64);
            case Type::Boolean:
                return ZelkMultifunction_SetAttributeViBoolean(vi, selector, id, value.boolean);
            case Type::Session:
                return ZelkMultifunction_SetAttributeViSession(vi, selector, id, value.session);
            case Type::String:
                return ZelkMultifunction_SetAttributeViString(vi, selector, id, value.text);
        }
    } else {
        switch (accessor.type) {
            case Type::Int32:
                return ZelkMultifunction_GetAttributeViInt32(vi, selector, id, &value.int32);
            case Type::Real64:
                return ZelkMultifunction_GetAttributeViReal64(vi, selector, id, &value.real64);
            case Type::Boolean:
                return ZelkMultifunction_GetAttributeViBoolean(vi, selector, id, &value.boolean);
            case Type::Session:
                return ZelkMultifunction_GetAttributeViSession(vi, selector, id, &value.session);
            case Type::String:
                return ZelkMultifunction_GetAttributeViString(vi, selector, id, sizeof value.text,
                                                              value.text);
        }
    }
    // Reached when the type matches no case. The 0 returned looks like success, but the recorded
    // failure still fails the test.
    ADD_FAILURE() << "no accessor " << accessor.name;
    return 0;
}

inline const Accessor& GetterOf(Type type) {
    return kAccessors[static_cast<int>(type)];
}
inline const Accessor& SetterOf(Type type) {
    // Skips the five getters: Type::Boolean is 2, which gives row 7, SetAttributeViBoolean.
    return kAccessors[5 + static_cast<int>(type)];
}

}  // namespace zelk::attribute_test
