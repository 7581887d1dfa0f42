/*
 * Tests a regular expression dialect in which braces capture and parentheses only group, from its
 * translation into ECMAScript notation to the matches found. Patterns are compiled first, which
 * yields nothing for a refused one, and the result is then used to search texts. Two patterns run
 * through the tests: one splits a selector item into a range or a plain name, the other picks
 * name=value pairs out of an option string.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "regex/atl_regex.h"

namespace {

using zelk::regex::AtlMatch;
using zelk::regex::AtlRegex;

// The selector expression and the option-pair pattern, written in the dialect.
constexpr std::string_view kSelector =
    "^((\\b*{[a-zA-Z_!]+?}{[0-9]+}\\b*-\\b*{[a-zA-Z_!]+?}{[0-9]+}\\b*)|(\\b*{[a-zA-Z_!0-9]+}\\b*))"
    "$";
// Neither side may contain a comma or an equals sign, and both need at least one character.
constexpr std::string_view kOptionPair = "{[^,=]+=[^,=]+}";

using Groups = std::vector<std::optional<std::string>>;

// Separates two kinds of nothing: an empty result means no match, while an empty element means
// that the text matched without that group taking part. Groups are copied into strings so that
// they compare by value.
std::optional<Groups> MatchGroups(const AtlRegex& regex, std::string_view text) {
    AtlMatch match;
    if (!regex.Search(text, match)) {
        return std::nullopt;
    }
    Groups groups;
    for (const auto& group : match.groups) {
        groups.push_back(group ? std::optional<std::string>(*group) : std::nullopt);
    }
    return groups;
}

TEST(AtlRegexTest, TranslatesTheDialectIntoCommonNotation) {
    // The selector expression's common-notation reading.
    EXPECT_EQ(
        "^(?:(?:[ \\t]*([a-zA-Z_!]+?)([0-9]+)[ \\t]*-[ \\t]*([a-zA-Z_!]+?)([0-9]+)[ \\t]*)|"
        "(?:[ \\t]*([a-zA-Z_!0-9]+)[ \\t]*))$",
        AtlRegex::TranslateToEcmaScript(kSelector));
    EXPECT_EQ("([^,=]+=[^,=]+)", AtlRegex::TranslateToEcmaScript(kOptionPair));
    // Outside a class \d becomes a class of its own, while inside one only its content is
    // inserted, so [\b\d] turns into [ \t0-9] without nested brackets.
    EXPECT_EQ("[0-9]\\.[ \\t0-9]", AtlRegex::TranslateToEcmaScript("\\d\\.[\\b\\d]"));
}

TEST(AtlRegexTest, RefusesMalformedAndUnsupportedPatterns) {
    // Covers brackets left open or closed by the wrong kind, an empty class, a lone or unknown
    // escape, an exclamation mark outside a class and a quantifier with nothing before it.
    for (std::string_view pattern :
         {"{a", "a}", "(a", "{a)", "(a}", "[abc", "[]", "a\\", "\\q", "!a", "*a"}) {
        EXPECT_FALSE(AtlRegex::Compile(pattern).has_value()) << pattern;
    }
    const auto regex = AtlRegex::Compile(kSelector);
    ASSERT_TRUE(regex.has_value());
    // Only braces count: four groups in the range branch and one in the name branch.
    EXPECT_EQ(5u, regex->GroupCount());
}

// A pattern whose ECMAScript reading would differ ("{?=" opens a look-ahead there, and moves the
// capture numbers) or whose search could backtrack for ages (a quantifier on a quantifier or on a
// group: "a**b" or "(a*)*b" on a run of "a") does not compile.
TEST(AtlRegexTest, RefusesPatternsThatWouldNotMeanTheSameOrMightNotEnd) {
    for (std::string_view pattern : {"{?=a{}}", "{?:a}", "(?=a)", "a|*b", "^*a", "a**b", "a+*",
                                     "a?+", "a*??", "a+?*", "(a*)*b", "{a*}+b", "(ab)?", "{a}*"}) {
        EXPECT_FALSE(AtlRegex::Compile(pattern).has_value()) << pattern;
    }
    // The allowed neighbours of the patterns above: a question mark after a quantifier makes it
    // lazy and is not a second quantifier, and a quantifier may stand inside a group.
    for (std::string_view pattern : {"a*b", "a+?b", "a??b", "[ab]*\\d+", "\\b*{a?}", ".*$"}) {
        EXPECT_TRUE(AtlRegex::Compile(pattern).has_value()) << pattern;
    }
}

TEST(AtlRegexTest, SearchesTextsUpToTheLengthBound) {
    const auto regex = AtlRegex::Compile("{a+}$");
    ASSERT_TRUE(regex.has_value());
    AtlMatch match;
    // The bound is inclusive: a text of exactly this length is searched, and one character more
    // throws instead of reporting no match.
    const std::string longest(AtlRegex::kMaxTextLength, 'a');
    ASSERT_TRUE(regex->Search(longest, match));
    EXPECT_EQ(AtlRegex::kMaxTextLength, match.groups[0]->size());
    EXPECT_THROW(regex->Search(longest + "a", match), std::length_error);
}

TEST(AtlRegexTest, SelectorItemsMatchAsRangeOrSimpleName) {
    const auto regex = AtlRegex::Compile(kSelector);
    ASSERT_TRUE(regex.has_value());
    const auto n = std::nullopt;
    struct Case {
        std::string_view item;
        std::optional<Groups> expected;  // start prefix, start number, end prefix, end number, name
    };
    // CH1 has no hyphen, so the range branch fails and only the fifth group is set. In CH1-CH3 the
    // first four are set. Numbers stay text, so 01 keeps its zero, and the order in CH3-CH1 is not
    // judged. 1-3 fails because a prefix needs a character that is not a digit and a name cannot
    // contain a hyphen.
    const Case cases[] = {
        {"CH1", Groups{n, n, n, n, "CH1"}},
        {" \tCH1\t ", Groups{n, n, n, n, "CH1"}},
        {"3", Groups{n, n, n, n, "3"}},
        {"", std::nullopt},
        {"CH1-CH3", Groups{"CH", "1", "CH", "3"}},
        {"CH01-CH03", Groups{"CH", "01", "CH", "03"}},
        {"ch1-CH3", Groups{"ch", "1", "CH", "3"}},
        {"CHA1-CH3", Groups{"CHA", "1", "CH", "3"}},
        {"CH3-CH1", Groups{"CH", "3", "CH", "1"}},
        {"CH1-DAC2", Groups{"CH", "1", "DAC", "2"}},
        {" CH1 \t-\t CH3 ", Groups{"CH", "1", "CH", "3"}},
        {"a_!b12-x7", Groups{"a_!b", "12", "x", "7"}},
        {"1-3", std::nullopt},
        {"CH1]", std::nullopt},
        {"[CH1", std::nullopt},
        {"CH 1", std::nullopt},
        {"CH1\n", std::nullopt},
        {"CH1-", std::nullopt},
        {"CH-CH3", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("item '") + std::string(c.item) + "'");
        std::optional<Groups> expected = c.expected;
        // Range cases list only four groups, so the unused name group is added before comparing
        // with the five that a match returns.
        if (expected && expected->size() == 4) {
            expected->push_back(std::nullopt);
        }
        EXPECT_EQ(expected, MatchGroups(*regex, c.item));
    }
}

// The pair search of an option string: the first match from the current place, resumed right
// after it; what belongs to no match is skipped.
std::vector<std::string> Pairs(const AtlRegex& regex, std::string_view text) {
    std::vector<std::string> pairs;
    AtlMatch match;
    // A match takes at least three characters, so the text shrinks in each round. The guard ends
    // the loop even if that should fail.
    for (int guard = 0; guard < 100 && regex.Search(text, match); ++guard) {
        pairs.emplace_back(*match.groups[0]);
        // match.end counts from the start of the current view, so removing that many characters
        // puts the next search right behind the match.
        text.remove_prefix(match.end);
    }
    return pairs;
}

TEST(AtlRegexTest, OptionPairsAreFoundOneAfterAnother) {
    const auto regex = AtlRegex::Compile(kOptionPair);
    ASSERT_TRUE(regex.has_value());
    using List = std::vector<std::string>;
    // In a=b=c the value stops at the second equals sign, and the remaining =c has no name and is
    // skipped. Spaces belong to the pair, as in " Cache = false".
    const std::pair<std::string_view, List> cases[] = {
        {"Simulate=1, Cache = false", List{"Simulate=1", " Cache = false"}},
        {"a=b=c", List{"a=b"}},
        {"a=b=c,d=e", List{"a=b", "d=e"}},
        {",,x,RangeCheck=0,", List{"RangeCheck=0"}},
        {" =1", List{" =1"}},
        {"novalue,=x,y=", List{}},
        {"", List{}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(expected, Pairs(*regex, text)) << text;
    }
    AtlMatch match;
    ASSERT_TRUE(regex->Search("xx,k=v", match));
    // The offsets show that the leading "xx," was passed over: the match starts at 3, and its end,
    // 6, is one past the last character.
    EXPECT_EQ(3u, match.begin);
    EXPECT_EQ(6u, match.end);
}

}  // namespace
