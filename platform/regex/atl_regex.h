// Regular-expression matcher in the ATL dialect, translated onto std::regex (ECMAScript): "{...}"
// captures, "(...)" groups without capturing, "\b" is one blank or tab, "\d" one decimal digit.
//
// std::regex backtracks, and recurses per character of the text. So that a search always ends
// soon and within the stack, a quantifier repeats one character, class or escape only (never a
// group, never another quantifier), and the text searched is at most kMaxTextLength bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::regex {

// One match: its place in the searched text and the captured groups in the order of their "{".
// A group that took no part in the match is std::nullopt. The views point into the searched text.
struct AtlMatch {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::vector<std::optional<std::string_view>> groups;
};

class AtlRegex {
public:
    // The longest text Search takes.
    static constexpr std::size_t kMaxTextLength = 1024;

    // Compiles a pattern; std::nullopt when it is malformed or uses a construct outside the
    // supported set (literals, ".", classes, "*", "+", "?" and their lazy forms after a literal,
    // ".", a class or an escape; "|", "^", "$", "{}", "()", "\b", "\d" and backslash-escaped
    // punctuation).
    static std::optional<AtlRegex> Compile(std::string_view pattern);

    // The pattern in ECMAScript syntax, or std::nullopt as for Compile.
    static std::optional<std::string> TranslateToEcmaScript(std::string_view pattern);

    // Finds the leftmost match in text, which is the whole input: "^" and "$" anchor at its ends.
    // Throws std::length_error for a text longer than kMaxTextLength.
    bool Search(std::string_view text, AtlMatch& match) const;

    std::size_t GroupCount() const { return groupCount_; }

private:
    AtlRegex(std::regex expression, std::size_t groupCount)
        : expression_(std::move(expression)), groupCount_(groupCount) {}

    std::regex expression_;
    std::size_t groupCount_;
};

}  // namespace zelk::regex
