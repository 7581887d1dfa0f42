// Repeated-capability selectors: entries, levels, ranges, duplicates and their failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ivic/IviCSelector.h"
#include "tests/support/status_assertions.h"

namespace {

using zelk::ivic::CIviCSelector;
using zelk::ivic::IviCResult;
using Entries = std::vector<std::vector<std::string>>;

constexpr std::int32_t kLevels = zelk::ivic::kViErrorSelectorLevels;
constexpr std::int32_t kRange = zelk::ivic::kViErrorSelectorRange;
constexpr std::int32_t kBadlyFormed = zelk::ivic::kViErrorSelectorBadlyFormed;

// The text recorded with each selector status.
const char* TextOf(std::int32_t status) {
    // A null result stands for success; CheckCase then expects the parser to give no description
    // either.
    switch (status) {
        case kLevels:
            return "Invalid or inconsistent number of levels specified in repeated capability "
                   "selector.";
        case kRange:
            return "Invalid range specified in repeated capability selector.";
        case kBadlyFormed:
            return "The repeated capability selector is badly-formed.";
        default:
            return nullptr;
    }
}

enum Ranges { kNoRanges, kRanges };

// A row holds only a pointer to the selector, so a row built from a temporary string is good just
// for the CheckCase call in whose expression that string lives. Expected entries are in order,
// with one name per level, and are empty for a refused selector.
struct Case {
    const char* selector;
    Ranges ranges;
    std::int32_t status;
    Entries entries;
};

void CheckCase(const Case& c) {
    SCOPED_TRACE(testing::Message() << "selector \"" << c.selector << "\""
                                    << (c.ranges == kRanges ? " with ranges" : ""));
    CIviCSelector selector(c.selector);
    const IviCResult result = selector.Parse(c.ranges == kRanges);
    EXPECT_STATUS(c.status, result.status);
    if (TextOf(c.status) == nullptr) {
        EXPECT_EQ(nullptr, result.description);
    } else {
        EXPECT_STREQ(TextOf(c.status), result.description);
    }
    // Entries are compared after a failure too: "CH1,CH1" has a good first item, yet nothing of it
    // may remain.
    EXPECT_EQ(c.entries, selector.Entries());
    // What is read as one plain name is one entry of that name for the parser too.
    const std::string_view single = zelk::ivic::SinglePlainName(c.selector);
    // An empty result only leaves the selector to the parser, so nothing is checked then.
    // Otherwise the row's expected values, already compared with the parser's results, must be
    // success and that one name.
    if (!single.empty()) {
        EXPECT_STATUS(0, c.status);
        EXPECT_EQ((Entries{{std::string(single)}}), c.entries);
    }
}

// Nothing at all between two commas is skipped, so "CH1,,CH2," gives two entries, while an item of
// blanks fails the whole selector. Line breaks are accepted around the whole selector but not
// around an item. One pair of brackets may enclose a list; nested or unpaired ones are refused.
TEST(SelectorTest, NamesListsAndBlanks) {
    const Case cases[] = {
        {"CH1", kNoRanges, 0, {{"CH1"}}},
        {"CH1,CH2", kNoRanges, 0, {{"CH1"}, {"CH2"}}},
        {"[CH1,CH2]", kNoRanges, 0, {{"CH1"}, {"CH2"}}},
        {" \tCH1 ,\t CH2 \t", kNoRanges, 0, {{"CH1"}, {"CH2"}}},
        {"\t [ CH1\t, CH2 ] \t", kNoRanges, 0, {{"CH1"}, {"CH2"}}},
        {"\r\n\v\fCH1\f\v\n\r", kNoRanges, 0, {{"CH1"}}},
        {"CH1,,CH2,", kNoRanges, 0, {{"CH1"}, {"CH2"}}},
        {"3", kNoRanges, 0, {{"3"}}},
        {"_!x9", kNoRanges, 0, {{"_!x9"}}},
        {"CH1,ch1", kNoRanges, 0, {{"CH1"}, {"ch1"}}},  // case counts
        {"CH1,CH1", kNoRanges, kBadlyFormed, {}},
        {"CH1, ,CH2", kNoRanges, kBadlyFormed, {}},  // a blank item is no name
        {"CH 1", kNoRanges, kBadlyFormed, {}},
        {"CH1\r,CH2", kNoRanges, kBadlyFormed, {}},  // only blank and tab surround an item
        {"[CH1", kNoRanges, kBadlyFormed, {}},
        {"CH1]", kNoRanges, kBadlyFormed, {}},
        {"[", kNoRanges, kBadlyFormed, {}},
        {"[[CH1]]", kNoRanges, kBadlyFormed, {}},
        {"CH.1", kNoRanges, kBadlyFormed, {}},
    };
    for (const Case& c : cases) {
        CheckCase(c);
    }
}

// The empty selector gives one entry with an empty name, but blanks or "[]" give no entry. In the
// same way a level holding a blank or "[]" empties the result, while a level with nothing in it is
// skipped.
TEST(SelectorTest, EmptySelectorsAndEmptyLevels) {
    const Case cases[] = {
        {"", kNoRanges, 0, {{""}}},
        {"   ", kNoRanges, 0, {}},
        {"\t", kNoRanges, 0, {}},
        {"[]", kNoRanges, 0, {}},
        {" [] ", kNoRanges, 0, {}},
        {",", kNoRanges, 0, {}},
        {"CH1: ", kNoRanges, 0, {}},
        {"CH1:[]", kNoRanges, 0, {}},
        {"[]:CH1", kNoRanges, 0, {}},
        // No level at all gives no entry, as blanks only do.
        {":", kNoRanges, 0, {}},
        {"::", kNoRanges, 0, {}},
    };
    for (const Case& c : cases) {
        CheckCase(c);
    }

    // A null pointer must act like "", with one empty name, and not like a blank selector, which
    // has no entries.
    CIviCSelector null(static_cast<const char*>(nullptr));
    EXPECT_STATUS(0, null.Parse(false).status);
    EXPECT_EQ(Entries{{""}}, null.Entries());
}

// The start supplies the prefix of every name, and numbers lose their leading zeros. The end
// prefix must be a leading part of the start prefix, ignoring case: "c" fits "CHA", but "DAC" does
// not fit "CH". Well-shaped ranges with a wrong prefix or order give kRange; a wrong shape gives
// kBadlyFormed.
TEST(SelectorTest, Ranges) {
    const Case cases[] = {
        {"CH1-CH3", kRanges, 0, {{"CH1"}, {"CH2"}, {"CH3"}}},
        {"CH1-CH3", kNoRanges, kBadlyFormed, {}},
        {"CH01-CH03", kRanges, 0, {{"CH1"}, {"CH2"}, {"CH3"}}},
        {"ch1-CH3", kRanges, 0, {{"ch1"}, {"ch2"}, {"ch3"}}},
        {"CHA1-CH3", kRanges, 0, {{"CHA1"}, {"CHA2"}, {"CHA3"}}},
        {"CHA1-c3", kRanges, 0, {{"CHA1"}, {"CHA2"}, {"CHA3"}}},
        {" CH1 \t-\t CH2 ", kRanges, 0, {{"CH1"}, {"CH2"}}},
        {"CH2-CH2", kRanges, 0, {{"CH2"}}},
        {"[CH1-CH3,CH5]", kRanges, 0, {{"CH1"}, {"CH2"}, {"CH3"}, {"CH5"}}},
        {"CH3-CH1", kRanges, kRange, {}},
        {"CH1-DAC2", kRanges, kRange, {}},
        {"CH1-CHA3", kRanges, kRange, {}},  // the end prefix is longer
        {"CH1-CH3,CH2", kRanges, kBadlyFormed, {}},
        {"1-3", kRanges, kBadlyFormed, {}},  // a range needs a prefix
        {"CH1-3", kRanges, kBadlyFormed, {}},
        {"CH1-CH", kRanges, kBadlyFormed, {}},
        {"CH1--CH3", kRanges, kBadlyFormed, {}},
        {"CH1-CH3-CH5", kRanges, kBadlyFormed, {}},
        {"C1H-CH3", kRanges, kBadlyFormed, {}},
        {"CH3-CH1", kNoRanges, kBadlyFormed, {}},  // no ranges: refused before its numbers
    };
    for (const Case& c : cases) {
        CheckCase(c);
    }
}

// The last level varies fastest: "[a,b]:[x,y]" gives a/x, a/y, b/x, b/y. A comma outside brackets
// starts another selector, whose level count must match the earlier ones. Duplicates are judged by
// whole entries, so "a:x,a:y" is accepted and "a:x,a:x" is not.
TEST(SelectorTest, LevelsExpandAsCartesianProduct) {
    const Case cases[] = {
        {"CH1:X", kNoRanges, 0, {{"CH1", "X"}}},
        {"a:x,b:y", kNoRanges, 0, {{"a", "x"}, {"b", "y"}}},
        {"a::b", kNoRanges, 0, {{"a", "b"}}},
        {":a:b", kNoRanges, 0, {{"a", "b"}}},
        {"a:b:", kNoRanges, 0, {{"a", "b"}}},
        {"[a,b]:[x,y]", kNoRanges, 0, {{"a", "x"}, {"a", "y"}, {"b", "x"}, {"b", "y"}}},
        {"[a1-a2]:[x]:[p1-p2]",
         kRanges,
         0,
         {{"a1", "x", "p1"}, {"a1", "x", "p2"}, {"a2", "x", "p1"}, {"a2", "x", "p2"}}},
        {"[a,b]:x,c:y", kNoRanges, 0, {{"a", "x"}, {"b", "x"}, {"c", "y"}}},
        {"a:x,a:x", kNoRanges, kBadlyFormed, {}},
        {"a:x,a:y", kNoRanges, 0, {{"a", "x"}, {"a", "y"}}},
        {"a,b:c", kNoRanges, kLevels, {}},
        {"a:b,c", kNoRanges, kLevels, {}},
        {"a:[x,y],b:z", kNoRanges, kBadlyFormed, {}},
        // A first selector without entries leaves nothing to compare the level count with.
        {"[]:a,b", kNoRanges, 0, {{"b"}}},
    };
    for (const Case& c : cases) {
        CheckCase(c);
    }
}

TEST(SelectorTest, OnlyTheFirstParseWorks) {
    CIviCSelector failed("CH1,CH1");
    EXPECT_STATUS(kBadlyFormed, failed.Parse(true).status);
    // The second call reports success although the selector was refused, so a caller has to keep
    // the status of the first call.
    EXPECT_STATUS(0, failed.Parse(true).status);
    EXPECT_TRUE(failed.Entries().empty());

    CIviCSelector ranged("CH1-CH2");
    EXPECT_STATUS(0, ranged.Parse(true).status);
    EXPECT_STATUS(0, ranged.Parse(false).status);  // not parsed again without ranges
    // The extra parentheses keep the macro from splitting its argument at the comma between the
    // braces.
    EXPECT_EQ((Entries{{"CH1"}, {"CH2"}}), ranged.Entries());
}

// Locale-dependent character tests may count some bytes above 0x7F as letters or white space.
// These rows fix that such bytes are refused at the start, in the middle and at the end of a name,
// whether or not ranges are allowed.
TEST(SelectorTest, BytesOutsideTheGrammarAreNoNameBytes) {
    const Case cases[] = {
        {"CH\xE9"
         "1",
         kNoRanges,
         kBadlyFormed,
         {}},
        {"\xA0"
         "CH1",
         kNoRanges,
         kBadlyFormed,
         {}},  // not white space
        {"CH1\x85", kNoRanges, kBadlyFormed, {}},
        {"\xFF", kNoRanges, kBadlyFormed, {}},
        {"\x01"
         "CH1",
         kNoRanges,
         kBadlyFormed,
         {}},
        {"CH1\x7F", kNoRanges, kBadlyFormed, {}},
        {"\xC3\xA9"
         "1-\xC3\xA9"
         "3",
         kRanges,
         kBadlyFormed,
         {}},
    };
    for (const Case& c : cases) {
        CheckCase(c);
    }
}

// Names of a range or a selector, "CH1" ... "CH<count>".
Entries Numbered(const char* prefix, std::int64_t first, std::int64_t last) {
    Entries entries;
    // The 64-bit counter lets the loop step past 2147483647 and stop; a 32-bit one would overflow
    // there.
    for (std::int64_t k = first; k <= last; ++k) {
        entries.push_back({prefix + std::to_string(k)});
    }
    return entries;
}

TEST(SelectorTest, RangeNumbersAndSizesAreBounded) {
    // Both limits are inclusive: 2147483647 is still a valid number, and "CH0-CH4096" fails
    // because it has 4097 names. The size of a number is judged by its value, so a long run of
    // leading zeros does no harm.
    const Case cases[] = {
        {"CH2147483647-CH2147483647", kRanges, 0, {{"CH2147483647"}}},
        {"CH2147483645-CH2147483647",
         kRanges,
         0,
         {{"CH2147483645"}, {"CH2147483646"}, {"CH2147483647"}}},
        {"CH0000000000000000000001-CH02", kRanges, 0, {{"CH1"}, {"CH2"}}},
        {"CH0-CH0", kRanges, 0, {{"CH0"}}},
        // Numbers beyond 32 bits, and ranges of more than 4096 names.
        {"CH1-CH2147483648", kRanges, kRange, {}},
        {"CH2147483648-CH2147483649", kRanges, kRange, {}},
        {"CH99999999999999999999-CH1", kRanges, kRange, {}},
        {"CH1-CH2147483647", kRanges, kRange, {}},
        {"CH0-CH4096", kRanges, kRange, {}},
        {"CH4096-CH1", kRanges, kRange, {}},
    };
    for (const Case& c : cases) {
        CheckCase(c);
    }
    CheckCase({"CH1-CH4096", kRanges, 0, Numbered("CH", 1, 4096)});
    // 2147483647 - 2147479552 + 1 = 4096, so this range meets the limit on names and the limit on
    // numbers at once.
    CheckCase({"CH2147479552-CH2147483647", kRanges, 0, Numbered("CH", 2147479552, 2147483647)});
}

// A single range that is too long gives kRange, but a total that is too large gives kBadlyFormed.
// Lists add up and levels multiply: 4096 + 1 = 4097 and 64 * 65 = 4160 are both refused.
TEST(SelectorTest, ExpansionsOfMoreThan4096EntriesAreRefused) {
    const Case cases[] = {
        {"CH1-CH4096,DAC1", kRanges, kBadlyFormed, {}},
        {"[CH1-CH4096,DAC1]", kRanges, kBadlyFormed, {}},
        {"[A1-A4096,B1-B4096]", kRanges, kBadlyFormed, {}},
        {"[A1-A64]:[B1-B65]", kRanges, kBadlyFormed, {}},
        {"[A1-A2]:[B1-B2048]:[C1-C2]", kRanges, kBadlyFormed, {}},
        {"A1-A2048,B1-B2048,C1", kRanges, kBadlyFormed, {}},
        // An empty level empties the product whatever the other levels hold.
        {"[A1-A4096,B1-B4096]:[]", kRanges, 0, {}},
        {"[A1-A4096]:[B1-B4096]: ", kRanges, 0, {}},
        // Inconsistent levels are found before the size.
        {"A1,B1-B4096:[C1-C2]", kRanges, kLevels, {}},
    };
    for (const Case& c : cases) {
        CheckCase(c);
    }

    CIviCSelector square("[A1-A64]:[B1-B64]");
    ASSERT_STATUS(0, square.Parse(true).status);
    // This check is fatal because front(), back() and [1] below need entries to exist.
    ASSERT_EQ(4096u, square.Entries().size());
    EXPECT_EQ((std::vector<std::string>{"A1", "B1"}), square.Entries().front());
    EXPECT_EQ((std::vector<std::string>{"A1", "B2"}), square.Entries()[1]);
    EXPECT_EQ((std::vector<std::string>{"A64", "B64"}), square.Entries().back());

    Entries split = Numbered("A", 1, 2048);
    const Entries second = Numbered("B", 1, 2048);
    split.insert(split.end(), second.begin(), second.end());
    CheckCase({"A1-A2048,B1-B2048", kRanges, 0, split});
}

TEST(SelectorTest, TheNamesOfRangesAndEntriesAreBoundedInBytes) {
    // A range's names, then the entries' names, count against one budget of 1 MiB.
    const std::string prefix100(100, 'A'), prefix200(200, 'A'), prefix300(300, 'A');
    // The names take 4096 * 100 bytes of prefix and 15277 digits, 424877 in all. Counted for the
    // range and again for the entries, that is 849754, below 1048576. The temporary string is gone
    // before Parse runs, so this needs a constructor that copies the text.
    CIviCSelector fits((prefix100 + "1-A4096").c_str());
    EXPECT_STATUS(0, fits.Parse(true).status);
    EXPECT_EQ(4096u, fits.Entries().size());
    // With 200 letters the range's 834477 bytes fit, but the entries' copy goes over the budget,
    // hence kBadlyFormed. With 300 letters the range alone needs 1244077 bytes, hence kRange.
    CheckCase({(prefix200 + "1-A4096").c_str(), kRanges, kBadlyFormed, {}});
    CheckCase({(prefix300 + "1-A4096").c_str(), kRanges, kRange, {}});

    // Every entry carries the names of every level.
    std::string manyLevels = "[A1-A4096]";
    // The selector is only 410 bytes long, but each of its 4096 entries repeats the 200 added
    // names, which makes 819200 names.
    for (int level = 0; level < 200; ++level) {
        manyLevels += ":b";
    }
    CheckCase({manyLevels.c_str(), kRanges, kBadlyFormed, {}});
    const std::string longName(200000, 'x');
    // Eight entries repeat the long name to 1600000 bytes, over the budget; the four entries below
    // need about 800000 and fit.
    CheckCase({("[A1-A8]:" + longName).c_str(), kRanges, kBadlyFormed, {}});
    CIviCSelector four(("[A1-A4]:" + longName).c_str());
    EXPECT_STATUS(0, four.Parse(true).status);
    EXPECT_EQ(4u, four.Entries().size());
}

TEST(SelectorTest, LongItemsAreScannedInOnePass) {
    // Far beyond what a recursive matcher survives on a thread's stack.
    const std::string name(1 << 19, 'x');
    CheckCase({name.c_str(), kNoRanges, 0, {{name}}});
    // The text is longer than 1 MiB, yet the range is accepted, since the budget counts the names
    // produced, here just A1 and A2.
    const std::string range = std::string("A").append(1 << 20, '0').append("1-A2");
    CheckCase({range.c_str(), kRanges, 0, {{"A1"}, {"A2"}}});
    const std::string blanks = std::string("A1").append(1 << 20, ' ').append("x");
    CheckCase({blanks.c_str(), kNoRanges, kBadlyFormed, {}});
    const std::string tooLong(1 << 20, 'x');  // its one entry alone exceeds the name budget
    CheckCase({tooLong.c_str(), kNoRanges, kBadlyFormed, {}});
}

// Only one plain name between white space is read as one; everything else goes to the parser, a
// name beyond the byte budget too (which the parser refuses).
TEST(SelectorTest, SinglePlainNamesAreTheOnesTheParserReadsAsOneEntryOfThatName) {
    const std::string longest(zelk::ivic::kMaxSelectorNameBytes - 1, 'a');
    const std::string tooLong(zelk::ivic::kMaxSelectorNameBytes, 'a');
    struct SingleCase {
        std::string selector;
        // Empty when the selector is to be left to the parser, even where the parser would accept
        // it, as with a bracketed name.
        std::string name;
    };
    const SingleCase cases[] = {
        {"CH1", "CH1"}, {" \tch2\r\n", "ch2"}, {"_!x9", "_!x9"},   {"3", "3"},    {"", ""},
        {"  ", ""},     {"CH1,CH2", ""},       {"CH1-CH3", ""},    {"[CH1]", ""}, {"CH1:X", ""},
        {"CH 1", ""},   {"CH.1", ""},          {longest, longest}, {tooLong, ""},
    };
    for (const SingleCase& c : cases) {
        // The trace is cut to 20 characters because two of the selectors are about as long as the
        // whole name budget.
        SCOPED_TRACE(c.selector.substr(0, 20));
        EXPECT_EQ(c.name, zelk::ivic::SinglePlainName(c.selector));
    }
    // The parser must draw the line at the same length as SinglePlainName: one byte below
    // kMaxSelectorNameBytes is accepted, and exactly that many bytes are refused.
    CIviCSelector atTheLimit(longest);
    EXPECT_STATUS(0, atTheLimit.Parse(false).status);
    EXPECT_EQ(Entries{{longest}}, atTheLimit.Entries());
    CIviCSelector beyond(tooLong);
    EXPECT_STATUS(kBadlyFormed, beyond.Parse(false).status);
}

}  // namespace
