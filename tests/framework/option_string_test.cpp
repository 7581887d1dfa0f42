// The option-string text rules: the pair scanner (held equal to the platform matcher running the
// pair pattern), the DriverSetup cut, boolean and integer values and the NumPhases rewrite.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "framework/portable/OptionString.h"
#include "regex/atl_regex.h"

namespace zelk::framework {
namespace {

using Pairs = KeyValuePairs;

// The pattern of a pair in the platform matcher's dialect.
constexpr std::string_view kPairPattern = "{[^,=]+=[^,=]+}";

// Every match of the scanner, as [begin, end) spans.
std::vector<std::pair<std::size_t, std::size_t>> ScannerMatches(std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::size_t from = 0;
    // The scanner reports positions in the whole text even when it starts at from, so they are
    // stored unshifted. A match holds at least a character, '=' and another character, so from
    // grows in each round and the loop ends.
    while (const auto match = FindKeyValuePair(text, from)) {
        EXPECT_EQ('=', text[match->equals]);
        spans.emplace_back(match->begin, match->end);
        // The end is exclusive. In "a=b=c" the first match is [0, 3) and the search goes on at
        // "=c", which has no key and gives nothing more.
        from = match->end;
    }
    return spans;
}

// Every match of the platform matcher, searching again right after each one.
std::vector<std::pair<std::size_t, std::size_t>> MatcherMatches(const regex::AtlRegex& pattern,
                                                                std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::size_t from = 0;
    regex::AtlMatch match;
    // The matcher sees just the rest of the text, so its offsets are relative to from. The bound
    // keeps substr within its range; at from == size it yields an empty view.
    while (from <= text.size() && pattern.Search(text.substr(from), match)) {
        spans.emplace_back(from + match.begin, from + match.end);
        // Must follow the line above, which still needs the old start to turn relative offsets
        // into absolute ones.
        from += match.end;
    }
    return spans;
}

// Keys and values are trimmed after the match, not before. So " =1" is a pair with an empty key,
// because the blank counts as a key character, while "=x" has no key character and is dropped. A
// repeated key keeps its first position and takes the last value.
TEST(OptionStringTest, PairsAreSplitAsThePatternFindsThem) {
    const struct {
        std::string_view text;
        Pairs pairs;
    } cases[] = {
        {"Simulate=true", {{"Simulate", "true"}}},
        {" simulate = VI_TRUE , Cache=0", {{"simulate", "VI_TRUE"}, {"Cache", "0"}}},
        {"Cache=true=false", {{"Cache", "true"}}},
        {"a=b=c,d=e", {{"a", "b"}, {"d", "e"}}},
        {" =1", {{"", "1"}}},
        {"x= \t,y=2", {{"x", ""}, {"y", "2"}}},
        {"a=1, a=2", {{"a", "2"}}},
        {"a=1,b=2,a=3", {{"a", "3"}, {"b", "2"}}},  // first appearance keeps its place
        {"A=1,a=2", {{"A", "1"}, {"a", "2"}}},      // spellings are compared with case
        {"DriverSetup: Model=x", {{"DriverSetup: Model", "x"}}},
        {"\r\nk\v=\fv\n", {{"k", "v"}}},
        {",,x,RangeCheck=0,", {{"RangeCheck", "0"}}},
        {"novalue,=x,y=,x==y", {}},
        {"", {}},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(test.pairs, SplitKeyValuePairs(test.text)) << "'" << test.text << "'";
    }
}

// Two independent implementations are run on the same texts and compared with each other, so no
// expected spans have to be written by hand.
TEST(OptionStringTest, TheScannerFindsWhatThePlatformMatcherFinds) {
    const auto pattern = regex::AtlRegex::Compile(kPairPattern);
    // An ASSERT, because the pattern is dereferenced below and an empty optional has to end the
    // test here.
    ASSERT_TRUE(pattern.has_value());
    // Only three kinds of character matter to the pattern: every text of up to 8 of them.
    std::vector<std::string> texts{""};
    // Each round extends the texts of the previous length, found between begin and end, by one of
    // three characters. Eight rounds give 1 + 3 + 9 + ... + 6561 = 9841 texts, counting the empty
    // one.
    for (std::size_t begin = 0, length = 0; length < 8; ++length) {
        // Taken before the inner loop, which appends to the same vector; a bound that grew with it
        // would never be reached.
        const std::size_t end = texts.size();
        for (std::size_t i = begin; i < end; ++i) {
            for (const char c : {'a', ',', '='}) {
                texts.push_back(texts[i] + c);
            }
        }
        begin = end;
    }
    // Longer texts with blanks and a second letter, drawn from a fixed seed.
    std::mt19937 random(20240715);
    // The engine's raw output is reduced with % instead of through a distribution: the standard
    // fixes the numbers of mt19937 but not those of the distributions, so the texts are the same
    // with each library. Lengths run from 0 to 40.
    constexpr std::string_view kAlphabet = "ab ,=";
    for (int n = 0; n < 2000; ++n) {
        std::string text(random() % 41, ' ');
        for (char& c : text) {
            c = kAlphabet[random() % kAlphabet.size()];
        }
        texts.push_back(std::move(text));
    }
    texts.insert(texts.end(), {"Simulate=1, Cache = false", "a=b=c", " =1", "DriverSetup=x=1"});
    std::size_t compared = 0;
    for (const std::string& text : texts) {
        ASSERT_EQ(MatcherMatches(*pattern, text), ScannerMatches(text)) << "'" << text << "'";
        ++compared;
    }
    // Guards the generator itself: if a loop above produced fewer texts, the comparison would
    // still pass, but this sum would not match.
    EXPECT_EQ(9841u + 2000u + 4u, compared);
}

TEST(OptionStringTest, AMebibyteOfTextIsScannedInOnePass) {
    const std::string item = "name" + std::string(1 << 20, 'x') + "=value";
    const Pairs pairs = SplitKeyValuePairs(item);
    ASSERT_EQ(1u, pairs.size());
    // "=value" is 6 characters, so the key is what remains: 4 + 1048576 characters.
    EXPECT_EQ(item.size() - 6, pairs[0].first.size());
    EXPECT_EQ("value", pairs[0].second);

    std::string many;
    // The number in each key keeps the keys distinct, so no pairs are merged and the position of a
    // pair equals its number.
    for (int i = 0; many.size() < (1u << 20); ++i) {
        many.append("k")
            .append(std::to_string(i))
            .append("=")
            .append(std::to_string(i))
            .append(",");
    }
    const Pairs manyPairs = SplitKeyValuePairs(many);
    ASSERT_FALSE(manyPairs.empty());
    EXPECT_EQ("k0", manyPairs.front().first);
    // With n pairs the last is "k" followed by n-1, with the value n-1. The comma at the end of
    // the text adds no pair.
    EXPECT_EQ(std::to_string(manyPairs.size() - 1), manyPairs.back().second);

    // No key can begin here, so there is no match. A scanner that read the rest again from each
    // start would need about 2^39 steps for this text.
    EXPECT_TRUE(SplitKeyValuePairs(std::string(1 << 20, '=')).empty());
}

// The option part ends where the key begins, and everything after '=' is setup text, further
// commas included. White space before the '=' is skipped, but white space after it is kept, as in
// " x=1". The key may also follow other letters directly.
TEST(OptionStringTest, TheDriverSetupKeyIsFoundWhateverItsCase) {
    const struct {
        std::string_view text;
        std::optional<std::string_view> optionPart;  // none: no DriverSetup part
        std::string_view driverSetup;
    } cases[] = {
        {"Simulate=True, DriverSetup=Model=abc, Trace=true", "Simulate=True, ",
         "Model=abc, Trace=true"},
        {"driversetup = x=1", "", " x=1"},
        {"a=1,DRIVERSETUP \t =", "a=1,", ""},
        {"DriverSetup   ", "", ""},  // only white space after the key: present, empty
        {"DriverSetup: Model=x", std::nullopt, ""},
        {"DriverSetup x=1, DriverSetup=y", "DriverSetup x=1, ", "y"},  // "=" form searched first
        {"DriverSetup x=1", std::nullopt, ""},
        {"Cache=0", std::nullopt, ""},
        {"", std::nullopt, ""},
        {"xDriverSetup=1", "x", "1"},
    };
    for (const auto& test : cases) {
        const std::optional<DriverSetupPart> part = FindDriverSetupPart(test.text);
        // Once both sides agree on presence, the test of part below also covers the dereference of
        // test.optionPart.
        ASSERT_EQ(test.optionPart.has_value(), part.has_value()) << "'" << test.text << "'";
        if (part) {
            EXPECT_EQ(*test.optionPart, test.text.substr(0, part->keyBegin)) << test.text;
            EXPECT_EQ(test.driverSetup, test.text.substr(part->textBegin)) << test.text;
        }
    }
}

// A boolean must match as a whole, without regard to case and without trimming, so " true" gives
// no value. An integer is read from the front: white space, a sign, then digits up to the first
// other character, with 0 when there are no digits.
TEST(OptionStringTest, BooleanAndIntegerValues) {
    const struct {
        std::string_view text;
        std::optional<bool> value;
    } booleans[] = {
        {"true", true},   {"TRUE", true},   {"vi_true", true},   {"1", true},
        {"false", false}, {"False", false}, {"VI_FALSE", false}, {"0", false},
        {"yes", {}},      {"on", {}},       {"2", {}},           {"", {}},
        {" true", {}},    {"truex", {}},
    };
    for (const auto& test : booleans) {
        EXPECT_EQ(test.value, ParseOptionBoolean(test.text)) << "'" << test.text << "'";
    }

    // Values out of range stop at these limits instead of wrapping: 2147483648 is one above the
    // maximum and gives the maximum. The twenty-digit texts exceed 64 bits as well, so a wider
    // integer alone would not be enough.
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    const struct {
        std::string_view text;
        std::int32_t value;
    } integers[] = {
        {"10k", 10},
        {"abc", 0},
        {" \t-25", -25},
        {"+7", 7},
        {"", 0},
        {"-", 0},
        {"2147483647", kMax},
        {"2147483648", kMax},
        {"-2147483648", kMin},
        {"-99999999999999999999", kMin},
        {"99999999999999999999", kMax},
        {"1 000", 1},
    };
    for (const auto& test : integers) {
        EXPECT_EQ(test.value, ParseOptionInteger(test.text)) << "'" << test.text << "'";
    }
}

// The colon is replaced wherever the exact spelling NumPhases occurs, even inside the value of
// another key. Other spellings are left as they are.
TEST(OptionStringTest, NumPhasesMayBeWrittenWithAColon) {
    EXPECT_EQ("NumPhases=3", RewriteNumPhases("NumPhases:3"));
    EXPECT_EQ("NumPhases=1,x=NumPhases=2", RewriteNumPhases("NumPhases:1,x=NumPhases:2"));
    EXPECT_EQ("numphases:3, NUMPHASES:4", RewriteNumPhases("numphases:3, NUMPHASES:4"));
    EXPECT_EQ("", RewriteNumPhases(""));
}

}  // namespace
}  // namespace zelk::framework
