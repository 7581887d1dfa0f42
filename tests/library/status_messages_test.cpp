/*
 * Checks the library and IVI tables of status codes and message texts, then the lookups that turn
 * a code into a text. The table tests read rows directly through spans that stop before the
 * terminator, reduce them to sets of codes and compare those with ranges written out by hand. Only
 * the first 43 IVI rows are also compared by position and exact text. The lookup tests go through
 * the public functions with codes picked at the edges and gaps of those ranges. The tests only
 * read the tables and share no changing state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "library/StatusMessages.h"
#include "library_test_helpers.h"

namespace zelk::test {
namespace {

// A view of the table itself, without a copy. The terminator stands at index kLibraryErrorRowCount
// and is therefore left out; with it, code -1 would show up as an unexpected row.
std::span<const ErrorMessageEntry> LibraryRows() {
    return {LibraryErrorTable, kLibraryErrorRowCount};
}
std::span<const ErrorMessageEntry> IviRows() {
    return {IviErrorTable, kIviErrorRowCount};
}

// A run of consecutive codes, less the listed codes that have no row.
struct CodeRun {
    std::uint32_t first;
    // Inclusive. It must stay below 0xFFFFFFFF: there the increment in Expand would wrap to 0 and
    // its loop would never end.
    std::uint32_t last;
    std::vector<std::uint32_t> missing;
};

// Turns the runs into one set of signed codes. For example, 0x80014001 to 0x8001401E is 30 codes,
// and the three listed as missing leave 27. A run whose first code lies above its last adds
// nothing.
std::set<std::int32_t> Expand(const std::vector<CodeRun>& runs) {
    std::set<std::int32_t> codes;
    for (const CodeRun& run : runs) {
        for (std::uint32_t code = run.first; code <= run.last; ++code) {
            codes.insert(StatusCode(code));
        }
        // Erased only after the whole run is in. The erase works on everything gathered so far, so
        // a code listed here also disappears if an earlier run had added it.
        for (std::uint32_t code : run.missing) {
            codes.erase(StatusCode(code));
        }
    }
    return codes;
}

// Row order and repeated codes are lost in the set, so a caller that cares about either has to
// check it separately.
std::set<std::int32_t> CodesOf(std::span<const ErrorMessageEntry> rows) {
    std::set<std::int32_t> codes;
    for (const ErrorMessageEntry& row : rows) {
        codes.insert(row.code);
    }
    return codes;
}

// The row count excludes the terminator, so indexing with the count is valid and reaches the entry
// just after the last real row. Its text is the one the lookups are expected to give for an
// unknown code.
TEST(StatusMessageTables, EndWithTerminatorRows) {
    for (const ErrorMessageEntry& terminator :
         {LibraryErrorTable[kLibraryErrorRowCount], IviErrorTable[kIviErrorRowCount]}) {
        EXPECT_EQ(terminator.code, -1);
        EXPECT_STREQ(terminator.text, "(undefined error)");
    }
}

// Adding or removing a library row means changing both the runs and the total here.
TEST(StatusMessageTables, LibraryTableHoldsExactlyTheCodesOfEveryFamily) {
    const std::set<std::int32_t> expected = Expand({
        {0xFFFF4001u, 0xFFFF4029u, {0xFFFF4020u, 0xFFFF4021u, 0xFFFF4022u, 0xFFFF4023u}},
        {0x7FFF4001u, 0x7FFF4002u, {}},
        {0xBAAD0001u, 0xBAAD002Du, {}},
        {0xBAADF00Du, 0xBAADF00Du, {}},
        {0x80008001u, 0x80008014u, {}},
        {0x80094001u, 0x80094005u, {}},
        {0x80098001u, 0x80098019u, {}},
        {0x80014001u, 0x8001401Eu, {0x80014009u, 0x8001400Bu, 0x8001400Fu}},
        {0x00014001u, 0x00014003u, {}},
        {0x80018001u, 0x80018025u, {}},
        {0x80024001u, 0x80024009u, {}},
        {0x80028001u, 0x8002807Au, {}},
        {0x80034001u, 0x80034003u, {}},
        {0x00034001u, 0x00034001u, {}},
        {0x00038001u, 0x00038001u, {}},
        {0x80038001u, 0x80038020u, {}},
        {0x80048001u, 0x80048008u, {}},
        {0x80054001u, 0x80054007u, {}},
        {0x80058001u, 0x80058023u, {}},
        {0x80064001u, 0x80064003u, {}},
        {0x80068001u, 0x8006801Fu, {}},
        {0x80074001u, 0x8007400Eu, {}},
        {0x80078001u, 0x80078003u, {}},
        {0x80084001u, 0x80084004u, {}},
        {0x80088001u, 0x80088014u, {}},
        {0x800B4001u, 0x800B4003u, {}},
        {0x800B8001u, 0x800B8012u, {}},
        {0x80100001u, 0x80100003u, {}},
    });
    // Guards the handwritten runs themselves: a mistyped bound or gap changes the total even
    // before the table is looked at. The first run, for instance, gives 41 codes less 4, so 37 of
    // the 519.
    EXPECT_EQ(expected.size(), 519u);
    const std::set<std::int32_t> actual = CodesOf(LibraryRows());
    // A repeated code would collapse in the set and make it smaller than the row count.
    EXPECT_EQ(actual.size(), kLibraryErrorRowCount) << "library codes must be unique";
    // The two sets are walked in both directions instead of being compared whole, so that a
    // failure names each absent or surplus code in hex.
    for (std::int32_t code : expected) {
        EXPECT_TRUE(actual.count(code)) << "no row for " << Hex(code);
    }
    for (std::int32_t code : actual) {
        EXPECT_TRUE(expected.count(code)) << "unexpected row " << Hex(code);
    }
}

// The code is unsigned so that literals such as 0x80044002u can stand in braces; as a signed
// 32-bit member they would be a narrowing error. StatusCode converts them where they are used.
struct MessageCase {
    std::uint32_t code;
    const char* text;
};

// Rows 0 to 42 of the IVI table with their exact texts, in row order: the lookups return the
// first row of a code, so the order decides which of the two rows of 0x80047012 is seen.
TEST(StatusMessageTables, IviTableHoldsTheIviRowsInOrderThenTheClassRows) {
    const MessageCase firstRows[] = {
        {0x00000000u, "Success."},
        {0x80044002u, "Driver error code %s : %s"},
        {0x80047000u, "Failure cannot recover."},
        {0x80047001u, "Instrument error detected.  Use ErrorQuery() to determine the error(s)."},
        {0x80047002u, "Cannot open file."},
        {0x80047003u, "Error reading file."},
        {0x80047004u, "Error writing file."},
        {0x8004700Bu, "The pathname is invalid."},
        {0x80047010u, "Invalid value (%s) for method %s, parameter %s."},
        {0x80047011u, "Does not support this class-compliant feature: method %s."},
        {0x80047012u, "Attribute not supported."},
        {0x80047012u, "Does not support this class-compliant feature: property %s"},
        {0x80047013u,
         "Does not support this class-compliant feature:  (enumeration) value %s passed as the "
         "value for parameter %s in method %s."},
        {0x80047020u, "Unknown channel name."},
        {0x80047023u, "Too many files are open."},
        {0x80047044u, "A channel name is required."},
        {0x80047049u, "The option string is missing an option name."},
        {0x8004704Au, "The option string is missing an option value."},
        {0x8004704Bu, "The %s name in the option string is unknown."},
        {0x8004704Cu, "The %s value in the option string is unknown."},
        {0x80047056u, "Could not allocate necessary memory."},
        {0x80047057u, "Operation in progress."},
        {0x80047058u, "Null pointer passed for method %s, parameter %s."},
        {0x80047059u, "Unexpected response from instrument."},
        {0x8004705Bu, "File not found."},
        {0x8004705Cu, "Invalid file format."},
        {0x8004705Du, "The instrument status is not available."},
        {0x80047060u, "Unknown resource."},
        {0x80047061u, "The driver is already initialized."},
        {0x80047062u, "The simulation state cannot be changed."},
        {0x80047063u,
         "The number of levels in the selector is not valid for the %s repeated capability."},
        {0x80047064u, "The range %s is not valid for the repeated capability %s."},
        {0x80047065u, "Unknown name in selector."},
        {0x80047066u, "The repeated capability selector is badly-formed."},
        {0x80047067u, "Unknown physical repeated capability selector."},
        {0x8004705Eu, "Instrument ID query failed."},
        {0x8004705Fu, "Instrument reset failed."},
        {0x8004701Du, "A connection to the instrument has not been established."},
        {0x00047065u, "ID Query is not supported by this instrument."},
        {0x00047066u, "Reset is not supported by this instrument."},
        {0x00047067u, "Self test is not supported by this instrument."},
        {0x00047068u, "Error query is not supported by this instrument."},
        {0x00047069u, "Firmware revision query is not supported by this instrument."},
    };
    // The size is also the index at which the class rows begin, so the test stops here if the list
    // has grown or shrunk.
    ASSERT_EQ(std::size(firstRows), 43u);
    for (std::size_t row = 0; row < std::size(firstRows); ++row) {
        // Compared by row number and not through a lookup, which is the only way to see row 11: it
        // repeats the code of row 10, and a lookup stops at row 10.
        EXPECT_STATUS(StatusCode(firstRows[row].code), IviErrorTable[row].code) << "row " << row;
        EXPECT_STREQ(IviErrorTable[row].text, firstRows[row].text) << "row " << row;
    }

    // The class rows are checked by code alone. Being sets, the two sides say nothing about the
    // order or repetition of these rows; the runs add up to 2 + 23 + 2 + 1 + 10 = 38 codes.
    const std::set<std::int32_t> classCodes = Expand({{0x00010001u, 0x00010002u, {}},
                                                      {0x80010001u, 0x80010017u, {}},
                                                      {0x80020001u, 0x80020002u, {}},
                                                      {0x00020001u, 0x00020001u, {}},
                                                      {0x80030001u, 0x8003000Au, {}}});
    EXPECT_EQ(classCodes.size(), 38u);
    std::set<std::int32_t> laterRows;
    // Starts at row 43, right after the rows checked by position. A class row placed among those
    // would fail above, and one of their codes repeated down here would be a surplus in this set.
    for (std::size_t row = std::size(firstRows); row < kIviErrorRowCount; ++row) {
        laterRows.insert(IviErrorTable[row].code);
    }
    EXPECT_EQ(laterRows, classCodes);
}

// With no code in common, the result of a lookup over both tables cannot depend on which one is
// searched first. Both terminators carry -1, but the spans leave them out.
TEST(StatusMessageTables, NoCodeStandsInBothTables) {
    const std::set<std::int32_t> library = CodesOf(LibraryRows());
    for (const ErrorMessageEntry& row : IviRows()) {
        EXPECT_FALSE(library.count(row.code)) << Hex(row.code);
    }
}

// Every template is non-empty and holds no conversion but "%s"; exactly these rows hold one.
TEST(StatusMessageTables, OnlyTheNamedTemplatesHavePlaceholders) {
    // The number is how many "%s" the text holds, and so how many values a caller has to supply.
    // 0x80047010 has three: value, method and parameter.
    const std::map<std::uint32_t, int> withPlaceholders = {
        {0xFFFF400Bu, 1}, {0xFFFF4015u, 1}, {0xFFFF401Eu, 1}, {0xFFFF401Fu, 1},
        {0x80074001u, 1}, {0x80074002u, 1}, {0x80044002u, 2}, {0x80047010u, 3},
        {0x80047011u, 1}, {0x80047012u, 1}, {0x80047013u, 3}, {0x8004704Bu, 1},
        {0x8004704Cu, 1}, {0x80047058u, 2}, {0x80047063u, 1}, {0x80047064u, 2}};
    std::map<std::uint32_t, int> found;
    for (std::span<const ErrorMessageEntry> rows : {LibraryRows(), IviRows()}) {
        for (const ErrorMessageEntry& row : rows) {
            const std::string text = row.text;
            EXPECT_FALSE(text.empty()) << Hex(row.code);
            int placeholders = 0;
            // The search resumes one character after each percent sign, so every one is examined.
            // "%%" or a lone "%" at the end of a text fails the check below, and is still counted.
            for (std::size_t at = text.find('%'); at != std::string::npos;
                 at = text.find('%', at + 1)) {
                EXPECT_EQ(text.substr(at, 2), "%s") << Hex(row.code) << ": " << text;
                ++placeholders;
            }
            // Rows without a placeholder are not recorded, so the map lists exactly the templates.
            // This matters for 0x80047012: its first row has none and its second has one, and the
            // entry comes from the second.
            if (placeholders > 0) {
                found[static_cast<std::uint32_t>(row.code)] = placeholders;
            }
        }
    }
    EXPECT_EQ(found, withPlaceholders);
}

// Besides ordinary rows, the cases take the terminator's own code 0xFFFFFFFF, the code just past a
// run (0xFFFF402A) and codes from gaps (0xFFFF4020, 0x80014009); all of these give the undefined
// text. Templates come back with "%s" unfilled. Spelling and trailing blanks are part of the
// expected text, as in "Required initate to be enabled. ".
TEST(StatusMessageLookup, GetErrorMessageSearchesLibraryThenIvi) {
    const MessageCase cases[] = {
        {0x00000000u, "Success."},
        {0x80098009u, "Maximum time exceeded before the operation completed."},
        {0x80047012u, "Attribute not supported."},
        {0xFFFFFFFFu, "(undefined error)"},
        {0xFFFF402Au, "(undefined error)"},
        {0xFFFF4020u, "(undefined error)"},
        {0x80014009u, "(undefined error)"},
        {0x12345678u, "(undefined error)"},
        {0xFFFF400Au,
         "Invalid log file access mode.  Valid modes are 'w' for write, or 'a' for append."},
        {0xFFFF400Bu, "Unable to connect to the specified instrument.  Error '%s'"},
        {0xFFFF4028u,
         "Driver error queue reached maximum size. Some errors after this point may have gone "
         "unrecorded."},
        {0x7FFF4002u,
         "The requested data is ready, but is too large for a single call to return. A partial "
         "data return has been performed."},
        {0xBAAD002Cu, "Operation arguments do not match expected."},
        {0xBAADF00Du, "Operation is not supported on this resource."},
        {0x80008014u, "Not ready."},
        {0x80094005u, "The FIFO version has been Changed, Upgrade your IVI Driver"},
        {0x8009800Cu, "Required initate to be enabled. "},
        {0x80098019u, "Counter signal input type & mode are in invalid state. "},
        {0x80014008u, "Relay(s) currently in use."},
        {0x00014002u, "An implicit connection exists."},
        {0x8001800Fu, "Switch Module FPGA Internal Error."},
        {0x80028052u, "FPGA error queue: FIFO overflow"},
        {0x00034001u,
         "This device does not support certain classes of functionality (e.g. Arm, Trigger), "
         "please check the manual for details"},
        {0x80048002u,
         "This operation has been cancelled because a relay-open failsafe condition has "
         "occurred."},
        {0x80074002u, "Operation not allowed in sweep phase of a scanlist step: %s."},
        {0x80100001u, "Data test failed on the server side."},
        {0x800B8003u, "RTD Simulator firmware internal error"},
        {0x80044002u, "Driver error code %s : %s"},
        {0x80047013u,
         "Does not support this class-compliant feature:  (enumeration) value %s passed as the "
         "value for parameter %s in method %s."},
        {0x8004701Du, "A connection to the instrument has not been established."},
        {0x00047069u, "Firmware revision query is not supported by this instrument."},
        {0x80010008u, "No explicit path exists between the channels."},
        {0x00020001u, "Warning: Over range."},
        {0x80030001u, "The alarm time is invalid."},
    };
    for (const MessageCase& c : cases) {
        EXPECT_STREQ(GetErrorMessage(StatusCode(c.code)), c.text) << Hex(StatusCode(c.code));
    }
}

// Codes that have a library row, such as 0x80098009, count as unknown here. 0x8003000A is the last
// class code and 0x8003000B the first one past it, which pins the end of that run.
TEST(StatusMessageLookup, IviLookupsSearchTheIviTableAlone) {
    struct IviCase {
        std::uint32_t code;
        bool isIvi;
        // Null means that the text is not compared and only the yes or no answer is checked.
        const char* text;
    };
    const IviCase cases[] = {
        {0x80098009u, false, "(undefined error)"},
        {0xFFFF4028u, false, "(undefined error)"},
        {0xFFFFFFFFu, false, "(undefined error)"},
        {0x00000000u, true, "Success."},
        {0x00047065u, true, "ID Query is not supported by this instrument."},
        {0x80047012u, true, "Attribute not supported."},
        {0x80044002u, true, "Driver error code %s : %s"},
        {0x8003000Au, true, nullptr},
        {0x8003000Bu, false, "(undefined error)"},
    };
    for (const IviCase& c : cases) {
        const std::int32_t code = StatusCode(c.code);
        // 0xFFFFFFFF equals the terminator's code, yet the answer must be false: reaching the
        // terminator means not found.
        EXPECT_EQ(IsIviErrorCode(code), c.isIvi) << Hex(code);
        if (c.text != nullptr) {
            EXPECT_STREQ(GetIviErrorMessage(code), c.text) << Hex(code);
        }
    }
}

}  // namespace
}  // namespace zelk::test
