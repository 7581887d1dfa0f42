// Property records: binding to the Lib's virtual operations reaches the Imp override; Get starts
// from a fresh value; statuses are dropped; unbound records fail cleanly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_test_support.h"
#include "implementation/Property.h"

namespace zelk::coretest {
namespace {

// The operations are pure virtual and the records start unbound, so a derived constructor has to
// bind them before use.
class LibThing {
public:
    virtual ~LibThing() = default;
    virtual std::int32_t get_Text(std::string* val) = 0;
    virtual std::int32_t get_Number(std::int32_t* val) = 0;
    virtual std::int32_t put_Number(std::int32_t val) = 0;
    virtual std::int32_t put_Name(const std::string& val) = 0;
    virtual std::int32_t get_Name(std::string* val) = 0;
    virtual std::string get_Label(std::int32_t index) = 0;

    ReadOnlyProperty<std::string> Text;
    Property<std::int32_t> Number;
    Property<std::string> Name;
    // The function type makes Get take an argument. The bound operation returns its value
    // directly, with no status or output pointer.
    ReadOnlyProperty<std::string(std::int32_t)> Label;
};

class ImpThing : public LibThing {
public:
    ImpThing() {
        // A pointer to a virtual member is resolved by the object's type at the time of the call,
        // so binding in this constructor still reaches overrides of classes derived later.
        Text.Bind(this, &LibThing::get_Text);
        Number.Bind(this, &LibThing::get_Number, &LibThing::put_Number);
        Name.Bind(this, &LibThing::get_Name, &LibThing::put_Name);
        Label.Bind(this, &LibThing::get_Label);
    }
    std::int32_t get_Text(std::string* val) override {
        seenText = *val;  // what the record handed in
        // Appending makes leftover text visible: a Get that reused its earlier value would give
        // "basebase".
        val->append("base");
        return 0x7FFF4001;  // a warning: dropped by the record
    }
    std::int32_t get_Number(std::int32_t* val) override {
        *val = number;
        return 0;
    }
    std::int32_t put_Number(std::int32_t val) override {
        number = val;
        return 0;
    }
    std::int32_t put_Name(const std::string& val) override {
        names.push_back(val);
        return 0;
    }
    // The empty check is needed because back() on an empty vector is undefined.
    std::int32_t get_Name(std::string* val) override {
        *val = names.empty() ? "" : names.back();
        return 0;
    }
    std::string get_Label(std::int32_t index) override {
        std::string label = "L";
        label += std::to_string(index);
        return label;
    }

    // The start value tells a getter that was never called from one that was handed an empty text.
    std::string seenText = "untouched";
    std::int32_t number = 7;
    std::vector<std::string> names;
};

// A derived class overrides a getter after the base constructor bound the record.
class DerivedThing : public ImpThing {
public:
    // Does not call the base version, so the expected text is "derived" alone.
    std::int32_t get_Text(std::string* val) override {
        *val += "derived";
        return 0;
    }
};

TEST(PropertyRecord, GetAndSetCallTheBoundOperations) {
    ImpThing thing;
    LibThing& lib = thing;
    EXPECT_EQ(lib.Number.Get(), 7);
    lib.Number.Set(-12);
    EXPECT_EQ(thing.number, -12);
    EXPECT_EQ(lib.Number.Get(), -12);

    lib.Name.Set("CH2");
    // Comparing the whole list also shows that one Set makes exactly one call.
    EXPECT_EQ(thing.names, std::vector<std::string>{"CH2"});
    EXPECT_EQ(lib.Name.Get(), "CH2");
    EXPECT_EQ(lib.Label.Get(3), "L3");
}

// The getter returns a nonzero status, yet Get must neither throw nor lose the text.
TEST(PropertyRecord, TextGetStartsEmptyAndDropsTheStatus) {
    ImpThing thing;
    EXPECT_EQ(thing.Text.Get(), "base");
    EXPECT_EQ(thing.seenText, "");
}

TEST(PropertyRecord, ReachesTheOverrideOfADerivedClass) {
    DerivedThing thing;
    // The record was bound while only the ImpThing part was being built, and is read here through
    // the base type.
    EXPECT_EQ(static_cast<LibThing&>(thing).Text.Get(), "derived");
}

// Covers each form of record, reading and writing: an unbound one must throw a status and not call
// through a null pointer.
TEST(PropertyRecord, UnboundRecordsFailWithTheNullPointerStatus) {
    ReadOnlyProperty<std::int32_t> readOnly;
    Property<bool> readWrite;
    ReadOnlyProperty<std::string(std::int32_t)> withArgument;
    EXPECT_FALSE(readOnly.IsBound());
    EXPECT_STATUS(StatusCode(0xFFFF400Eu), ThrownBy([&] { readOnly.Get(); }).code);
    EXPECT_STATUS(StatusCode(0xFFFF400Eu), ThrownBy([&] { readWrite.Set(true); }).code);
    EXPECT_STATUS(StatusCode(0xFFFF400Eu), ThrownBy([&] { withArgument.Get(1); }).code);
}

}  // namespace
}  // namespace zelk::coretest
