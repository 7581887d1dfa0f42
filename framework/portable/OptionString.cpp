#include "framework/portable/OptionString.h"

#include <limits>
#include <unordered_map>

#include "framework/portable/FrameworkText.h"

namespace zelk::framework {

namespace {

bool IsPairSeparator(char c) noexcept {
    return c == ',' || c == '=';
}

bool IsWhiteSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char AsciiUpper(char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether `text` holds `key` (upper case) at `at`, comparing the text's ASCII letters upper-cased.
bool HasKeyAt(std::string_view text, std::size_t at, std::string_view key) noexcept {
    if (text.size() - at < key.size()) {
        return false;
    }
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (AsciiUpper(text[at + i]) != key[i]) {
            return false;
        }
    }
    return true;
}

// The first position where the text holds the key, or npos.
std::size_t FindKey(std::string_view text, std::string_view key) noexcept {
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (HasKeyAt(text, at, key)) {
            return at;
        }
    }
    return std::string_view::npos;
}

}  // namespace

// At a position p that is no separator, the greedy name run ends at the next separator j; only
// an "=" there can continue the match, and the value run must then take at least one character.
// Every start inside the run [p, j) meets the same j, so when p fails they all fail and the search
// goes on at j. Each character is looked at a bounded number of times.
std::optional<KeyValueMatch> FindKeyValuePair(std::string_view text, std::size_t from) noexcept {
    const std::size_t size = text.size();
    std::size_t p = from;
    while (p < size) {
        if (IsPairSeparator(text[p])) {
            ++p;
            continue;
        }
        std::size_t equals = p;
        while (equals < size && !IsPairSeparator(text[equals])) {
            ++equals;
        }
        if (equals + 1 < size && text[equals] == '=' && !IsPairSeparator(text[equals + 1])) {
            std::size_t end = equals + 1;
            while (end < size && !IsPairSeparator(text[end])) {
                ++end;
            }
            return KeyValueMatch{p, equals, end};
        }
        p = equals;
    }
    return std::nullopt;
}

KeyValuePairs SplitKeyValuePairs(std::string_view text) {
    KeyValuePairs pairs;
    std::unordered_map<std::string, std::size_t> positions;  // name -> index in pairs
    std::size_t from = 0;
    while (const std::optional<KeyValueMatch> match = FindKeyValuePair(text, from)) {
        std::string name(TrimWhiteSpace(text.substr(match->begin, match->equals - match->begin)));
        std::string value(
            TrimWhiteSpace(text.substr(match->equals + 1, match->end - match->equals - 1)));
        const auto [found, added] = positions.try_emplace(name, pairs.size());
        if (added) {
            pairs.emplace_back(std::move(name), std::move(value));
        } else {
            pairs[found->second].second = std::move(value);
        }
        from = match->end;
    }
    return pairs;
}

std::optional<DriverSetupPart> FindDriverSetupPart(std::string_view optionString) noexcept {
    constexpr std::string_view kKeyWithEquals = "DRIVERSETUP=";
    constexpr std::string_view kKeyWithBlank = "DRIVERSETUP ";
    std::size_t key = FindKey(optionString, kKeyWithEquals);
    if (key != std::string_view::npos) {
        return DriverSetupPart{key, key + kKeyWithEquals.size()};
    }
    key = FindKey(optionString, kKeyWithBlank);
    if (key == std::string_view::npos) {
        return std::nullopt;
    }
    for (std::size_t at = key + kKeyWithBlank.size(); at < optionString.size(); ++at) {
        if (optionString[at] == '=') {
            return DriverSetupPart{key, at + 1};
        }
        if (!IsWhiteSpace(optionString[at])) {
            return std::nullopt;
        }
    }
    return DriverSetupPart{key, optionString.size()};
}

std::optional<bool> ParseOptionBoolean(std::string_view value) noexcept {
    for (std::string_view on : {"true", "VI_TRUE", "1"}) {
        if (EqualsIgnoreCase(value, on)) {
            return true;
        }
    }
    for (std::string_view off : {"false", "VI_FALSE", "0"}) {
        if (EqualsIgnoreCase(value, off)) {
            return false;
        }
    }
    return std::nullopt;
}

std::int32_t ParseOptionInteger(std::string_view value) noexcept {
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
    std::size_t at = 0;
    while (at < value.size() && IsWhiteSpace(value[at])) {
        ++at;
    }
    bool negative = false;
    if (at < value.size() && (value[at] == '+' || value[at] == '-')) {
        negative = value[at] == '-';
        ++at;
    }
    std::int64_t magnitude = 0;  // kept at most one past the limit, so it never overflows
    for (; at < value.size() && value[at] >= '0' && value[at] <= '9'; ++at) {
        magnitude = magnitude * 10 + (value[at] - '0');
        if (magnitude > kMax + 1) {
            magnitude = kMax + 1;
        }
    }
    const std::int64_t result = negative ? -magnitude : magnitude;
    return static_cast<std::int32_t>(result > kMax ? kMax : (result < kMin ? kMin : result));
}

std::string RewriteNumPhases(std::string_view text) {
    constexpr std::string_view kColonForm = "NumPhases:";
    std::string result(text);
    for (std::size_t at = result.find(kColonForm); at != std::string::npos;
         at = result.find(kColonForm, at + kColonForm.size())) {
        result[at + kColonForm.size() - 1] = '=';
    }
    return result;
}

}  // namespace zelk::framework
