// The text rules of the option string given to Initialize and of a DriverSetup text: finding the
// "name=value" pairs, cutting off the DriverSetup part, and reading boolean and integer values.
// The root driver applies what these find (CDriver::ProcessOptionString, DriverOptions.cpp).
//
// A pair is the pattern {[^,=]+=[^,=]+} of the platform's matcher (both runs greedy), searched
// from the start of the text and again right after each match. FindKeyValuePair matches it with
// one linear scan, never recursion, so an option string of any length is safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk::framework {

// One match of the pair pattern: the text [begin, end) with its "=" at `equals`.
struct KeyValueMatch {
    std::size_t begin = 0;
    std::size_t equals = 0;
    std::size_t end = 0;
};

// The leftmost match that begins at or after `from`, or none.
std::optional<KeyValueMatch> FindKeyValuePair(std::string_view text, std::size_t from) noexcept;

// The pairs of a text, each name and value trimmed of white space (blank, tab, LF, VT, FF, CR), in
// the order in which each name first appears; a name met again with the same spelling takes the
// later value. Names that differ only in case are separate pairs. Throws std::bad_alloc.
using KeyValuePairs = std::vector<std::pair<std::string, std::string>>;
KeyValuePairs SplitKeyValuePairs(std::string_view text);

// Where the DriverSetup part of an option string lies: the key's first letter (the option part
// ends there) and the first character of the DriverSetup text (which runs to the end).
struct DriverSetupPart {
    std::size_t keyBegin = 0;
    std::size_t textBegin = 0;
};

// The key is found whatever its case (ASCII): the first "DRIVERSETUP=", else the first
// "DRIVERSETUP " followed by white space up to an "=" (or up to the end: an empty text); any
// other character after that blank means the option string has no DriverSetup part.
std::optional<DriverSetupPart> FindDriverSetupPart(std::string_view optionString) noexcept;

// "true", "VI_TRUE", "1" (on) and "false", "VI_FALSE", "0" (off), without regard to case; any
// other text is not a boolean.
std::optional<bool> ParseOptionBoolean(std::string_view value) noexcept;

// A signed decimal number: leading white space skipped, an optional sign, the digits up to the
// first other character; no digits give 0; values beyond 32 bits saturate at the limits.
std::int32_t ParseOptionInteger(std::string_view value) noexcept;

// The DriverSetup key NumPhases may be written with a colon: every "NumPhases:" (exact case)
// becomes "NumPhases=". Throws std::bad_alloc.
std::string RewriteNumPhases(std::string_view text);

}  // namespace zelk::framework
