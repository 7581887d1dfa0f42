// The selector scanner against the dialect's matcher running the selector expression: the same
// verdict and the same five groups on the selector cases and on generated short items.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "ivic/IviCSelector.h"
#include "regex/atl_regex.h"

namespace {

using zelk::ivic::MatchSelectorItem;
using zelk::ivic::SelectorItemMatch;
using zelk::regex::AtlMatch;
using zelk::regex::AtlRegex;

// In this dialect braces capture and parentheses only group, so there are five captures: four in
// the range alternative and the last in the name alternative. A prefix takes no digits, which is
// why "1-3" fits neither alternative.
constexpr std::string_view kSelectorExpression =
    "^((\\b*{[a-zA-Z_!]+?}{[0-9]+}\\b*-\\b*{[a-zA-Z_!]+?}{[0-9]+}\\b*)|(\\b*{[a-zA-Z_!0-9]+}\\b*))"
    "$";

using Groups = std::vector<std::optional<std::string>>;

// The five groups (start prefix, start number, end prefix, end number, simple name) of a match.
std::optional<Groups> ScannerGroups(std::string_view item) {
    // A range fills the first four places and a name only the fifth; unused places stay nullopt,
    // which is not equal to an empty string. "CH1-CH3" gives CH, 1, CH, 3 and nullopt.
    const SelectorItemMatch match = MatchSelectorItem(item);
    switch (match.form) {
        case SelectorItemMatch::Form::Range:
            return Groups{std::string(match.startPrefix), std::string(match.startNumber),
                          std::string(match.endPrefix), std::string(match.endNumber), std::nullopt};
        case SelectorItemMatch::Form::Name:
            return Groups{std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                          std::string(match.name)};
        case SelectorItemMatch::Form::None:
            break;
    }
    return std::nullopt;
}

std::optional<Groups> MatcherGroups(const AtlRegex& regex, std::string_view item) {
    AtlMatch match;
    if (!regex.Search(item, match)) {
        return std::nullopt;
    }
    Groups groups;
    for (const auto& group : match.groups) {
        groups.push_back(group ? std::optional<std::string>(*group) : std::nullopt);
    }
    return groups;
}

std::string Escaped(std::string_view item) {
    std::string out;
    for (const char c : item) {
        // A plain char may be signed; 0xE9 would then be negative and the shifted value would
        // index in front of kHex. As an unsigned value it gives 14 and 9, printed as E9.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return out;
}

class SelectorMatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto compiled = AtlRegex::Compile(kSelectorExpression);
        // A fatal failure in SetUp keeps the test body from running, so no test dereferences an
        // empty regex_.
        ASSERT_TRUE(compiled.has_value());
        regex_.emplace(std::move(*compiled));
    }

    // Records the first few disagreements; true when the two agree.
    bool Agree(std::string_view item) {
        const auto expected = MatcherGroups(*regex_, item);
        if (expected == ScannerGroups(item)) {
            return true;
        }
        ADD_FAILURE() << "the scanner and the matcher disagree on \"" << Escaped(item) << "\"";
        return false;
    }

    std::optional<AtlRegex> regex_;
};

TEST_F(SelectorMatcherTest, AgreeOnTheSelectorCases) {
    // Some literals are split because a hexadecimal escape takes in every hexadecimal digit after
    // it: \xA0 written directly before CH1 would swallow the C.
    const char* const items[] = {
        "CH1",
        " CH1 ",
        "\tCH1\t",
        "CH1-CH3",
        "CH01-CH03",
        "ch1-CH3",
        "CHA1-CH3",
        "CH3-CH1",
        "CH1-DAC2",
        " CH1 \t-\t CH2 ",
        "1-3",
        "3",
        "[CH1",
        "CH1]",
        "[CH1-CH3",
        "CH5]",
        "a",
        "X",
        "",
        " ",
        "CH 1",
        "CH1 -",
        "-CH1",
        "CH1--CH3",
        "CH1-3",
        "CH-CH3",
        "_!9",
        "!1-_2",
        "CH\xE9"
        "1",
        "\xA0"
        "CH1",
        "CH1\r",
        "CH1\n",
        "CH1-CH2147483648",
    };
    for (const char* item : items) {
        Agree(item);
    }
}

// Every item of up to five bytes over bytes that each play a part in the expression, plus a
// control byte and a byte above 0x7F.
TEST_F(SelectorMatcherTest, AgreeOnEveryShortItem) {
    const std::string alphabet = std::string("cH_!07- \t") + '\n' + '\xE9';
    std::string item;
    std::size_t disagreements = 0;
    std::size_t checked = 0;
    // Odometer over lengths 0..5.
    for (std::size_t length = 0; length <= 5 && disagreements < 5; ++length) {
        std::vector<std::size_t> digits(length, 0);
        for (;;) {
            item.assign(length, ' ');
            for (std::size_t i = 0; i < length; ++i) {
                item[i] = alphabet[digits[i]];
            }
            ++checked;
            // The break leaves only the inner loop; the outer loop then ends through its own
            // condition on disagreements.
            if (!Agree(item) && ++disagreements == 5) {
                break;
            }
            // Position 0 turns fastest. A digit that reaches the alphabet's size goes back to 0
            // and carries into the next: with 11 bytes, {10, 0} becomes {0, 1}. A carry out of the
            // last position means that this length is finished.
            std::size_t position = 0;
            while (position < length && ++digits[position] == alphabet.size()) {
                digits[position++] = 0;
            }
            if (position == length) {
                break;
            }
        }
    }
    EXPECT_EQ(0u, disagreements);
    // Without disagreements, lengths 0 to 5 give 1 + 11 + 121 + 1331 + 14641 + 161051 = 177156
    // items. The lower bound keeps the test from passing when the loops end too early.
    EXPECT_GT(checked, 100000u);
}

// Random items built from the pieces of the expression, longer than the exhaustive ones.
TEST_F(SelectorMatcherTest, AgreeOnRandomItems) {
    const char* const pieces[] = {"CH", "ch", "dac",  "_",  "!", "1", "07", "42", "-",
                                  " ",  "\t", "\xE9", "\n", "[", "]", "9",  "Z"};
    // The fixed seed makes the engine's output the same in each run, so a failure can be repeated.
    // How the distributions map that output is up to the standard library, so another one may
    // build other items.
    std::mt19937 random(20240611u);
    std::uniform_int_distribution<std::size_t> pieceOf(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> lengthOf(1, 12);
    std::size_t disagreements = 0;
    for (int n = 0; n < 20000 && disagreements < 5; ++n) {
        std::string item;
        for (int count = lengthOf(random); count > 0; --count) {
            item += pieces[pieceOf(random)];
        }
        if (!Agree(item)) {
            ++disagreements;
        }
    }
    EXPECT_EQ(0u, disagreements);
}

}  // namespace
