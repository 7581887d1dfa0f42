#include "ivic/IviCSelector.h"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <utility>

namespace zelk::ivic {
namespace {

constexpr IviCResult kBadlyFormed{kViErrorSelectorBadlyFormed, kSelectorBadlyFormedText};
constexpr IviCResult kBadRange{kViErrorSelectorRange, kSelectorRangeText};
constexpr IviCResult kBadLevels{kViErrorSelectorLevels, kSelectorLevelsText};

// Byte classes of the grammar, tested on the unsigned byte value: bytes 0x80-0xFF and control
// bytes other than the white space below belong to none of them.
bool IsBlank(unsigned char c) {
    return c == ' ' || c == '\t';
}
bool IsWhiteSpace(unsigned char c) {
    return IsBlank(c) || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
bool IsPrefixChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '!';
}
bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool IsNameChar(unsigned char c) {
    return IsPrefixChar(c) || IsDigit(c);
}

// The run of bytes of one class that starts at `at`; `at` moves past it.
template <typename InClass>
std::string_view TakeRun(std::string_view text, std::size_t& at, InClass inClass) {
    const std::size_t start = at;
    while (at < text.size() && inClass(static_cast<unsigned char>(text[at]))) {
        ++at;
    }
    return text.substr(start, at - start);
}

std::string_view TrimWhiteSpace(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsWhiteSpace(static_cast<unsigned char>(text[begin]))) {
        ++begin;
    }
    while (end > begin && IsWhiteSpace(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// The non-empty pieces of text between separators, in order.
std::vector<std::string_view> SplitSkippingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (end > start) {
            pieces.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return pieces;
}

// The decimal value of a run of digits, leading zeros allowed; false when it exceeds INT32_MAX.
bool ReadRangeNumber(std::string_view digits, std::int64_t& value) {
    value = 0;
    for (const char digit : digits) {
        value = value * 10 + (digit - '0');
        if (value > std::numeric_limits<std::int32_t>::max()) {
            return false;
        }
    }
    return true;
}

unsigned char LowerAscii(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Whether the end prefix equals, ignoring case, as many leading bytes of the start prefix.
bool EndPrefixFits(std::string_view startPrefix, std::string_view endPrefix) {
    if (endPrefix.size() > startPrefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < endPrefix.size(); ++i) {
        if (LowerAscii(static_cast<unsigned char>(startPrefix[i])) !=
            LowerAscii(static_cast<unsigned char>(endPrefix[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

SelectorItemMatch MatchSelectorItem(std::string_view item) noexcept {
    SelectorItemMatch match;
    std::size_t at = 0;
    TakeRun(item, at, IsBlank);
    const std::size_t first = at;

    // Range: prefix, number, "-", prefix, number, with blanks around the "-" and the ends.
    const std::string_view startPrefix = TakeRun(item, at, IsPrefixChar);
    const std::string_view startNumber = TakeRun(item, at, IsDigit);
    TakeRun(item, at, IsBlank);
    if (!startPrefix.empty() && !startNumber.empty() && at < item.size() && item[at] == '-') {
        ++at;
        TakeRun(item, at, IsBlank);
        const std::string_view endPrefix = TakeRun(item, at, IsPrefixChar);
        const std::string_view endNumber = TakeRun(item, at, IsDigit);
        TakeRun(item, at, IsBlank);
        if (!endPrefix.empty() && !endNumber.empty() && at == item.size()) {
            match.form = SelectorItemMatch::Form::Range;
            match.startPrefix = startPrefix;
            match.startNumber = startNumber;
            match.endPrefix = endPrefix;
            match.endNumber = endNumber;
            return match;
        }
    }

    // Simple name: one run of name bytes between blanks.
    at = first;
    const std::string_view name = TakeRun(item, at, IsNameChar);
    TakeRun(item, at, IsBlank);
    if (!name.empty() && at == item.size()) {
        match.form = SelectorItemMatch::Form::Name;
        match.name = name;
    }
    return match;
}

std::string_view SinglePlainName(std::string_view selector) noexcept {
    const std::string_view name = TrimWhiteSpace(selector);
    const bool plain = std::all_of(
        name.begin(), name.end(), [](char c) { return IsNameChar(static_cast<unsigned char>(c)); });
    return plain && name.size() < kMaxSelectorNameBytes ? name : std::string_view();
}

IviCResult CIviCSelector::Parse(bool allowRanges) {
    if (parsed_) {
        return {};
    }
    parsed_ = true;
    const IviCResult result = ParseLevels(allowRanges);
    if (result.status != 0) {
        entries_.clear();
    }
    return result;
}

IviCResult CIviCSelector::ParseLevels(bool allowRanges) {
    if (text_.empty()) {
        entries_.push_back(Entry{std::string()});
        return {};
    }
    WorkingLevels working;
    for (const std::string_view piece : SplitSkippingEmpty(text_, ':')) {
        working.emplace_back();
        std::string_view level = TrimWhiteSpace(piece);
        const bool listLevel = !level.empty() && level.front() == '[';
        if (listLevel) {
            if (level.back() != ']') {  // also a level that is only "["
                return kBadlyFormed;
            }
            level = level.substr(1, level.size() - 2);
        }
        std::size_t index = 0;
        for (const std::string_view item : SplitSkippingEmpty(level, ',')) {
            const IviCResult result = ParseItem(item, listLevel, index++, working, allowRanges);
            if (result.status != 0) {
                return result;
            }
        }
    }
    if (const IviCResult result = CheckAndExpandLevels(working); result.status != 0) {
        return result;
    }
    return CheckDuplicates();
}

IviCResult CIviCSelector::ParseItem(std::string_view item, bool listLevel, std::size_t index,
                                    WorkingLevels& working, bool allowRanges) {
    if (index > 0 && !listLevel) {
        // The item starts the next selector of a comma-separated list.
        if (const IviCResult result = CheckAndExpandLevels(working); result.status != 0) {
            return result;
        }
        working.assign(1, {});
    }
    const SelectorItemMatch match = MatchSelectorItem(item);
    switch (match.form) {
        case SelectorItemMatch::Form::None:
            return kBadlyFormed;
        case SelectorItemMatch::Form::Name:
            working.back().emplace_back(match.name);
            return {};
        case SelectorItemMatch::Form::Range:
            break;
    }
    if (!allowRanges) {
        return kBadlyFormed;
    }
    std::int64_t first = 0;
    std::int64_t last = 0;
    if (!ReadRangeNumber(match.startNumber, first) || !ReadRangeNumber(match.endNumber, last) ||
        !EndPrefixFits(match.startPrefix, match.endPrefix) || last < first ||
        last - first >= static_cast<std::int64_t>(kMaxRangeNames)) {
        return kBadRange;
    }
    const std::string prefix(match.startPrefix);
    for (std::int64_t k = first; k <= last; ++k) {
        std::string name = prefix + std::to_string(k);
        if (!SpendNameBytes(name.size() + 1)) {
            return kBadRange;
        }
        working.back().push_back(std::move(name));
    }
    return {};
}

IviCResult CIviCSelector::CheckAndExpandLevels(const WorkingLevels& working) {
    if (!entries_.empty() && working.size() != entries_.front().size()) {
        return kBadLevels;
    }
    if (!ExpandLevels(working)) {
        return kBadlyFormed;
    }
    return {};
}

// Appends one entry for every combination of one name per level, the first level varying slowest.
// A level without names, or no level at all, gives no entry. False, with nothing appended, when
// the entries would exceed kMaxSelectorEntries or their names the bytes left.
bool CIviCSelector::ExpandLevels(const WorkingLevels& working) {
    if (working.empty() || std::any_of(working.begin(), working.end(),
                                       [](const auto& level) { return level.empty(); })) {
        return true;
    }
    const std::size_t room = kMaxSelectorEntries - entries_.size();
    std::size_t combinations = 1;
    for (const auto& level : working) {
        if (level.size() > room / combinations) {
            return false;
        }
        combinations *= level.size();
    }
    // Each name of a level appears in combinations / (level size) entries.
    std::size_t bytes = 0;
    for (const auto& level : working) {
        std::size_t levelBytes = 0;
        for (const std::string& name : level) {
            levelBytes += name.size() + 1;
        }
        bytes += levelBytes * (combinations / level.size());
    }
    if (!SpendNameBytes(bytes)) {
        return false;
    }
    std::vector<std::size_t> choice(working.size(), 0);
    for (std::size_t n = 0; n < combinations; ++n) {
        Entry entry;
        entry.reserve(working.size());
        for (std::size_t l = 0; l < working.size(); ++l) {
            entry.push_back(working[l][choice[l]]);
        }
        entries_.push_back(std::move(entry));
        for (std::size_t l = working.size(); l-- > 0;) {  // the last level varies fastest
            if (++choice[l] < working[l].size()) {
                break;
            }
            choice[l] = 0;
        }
    }
    return true;
}

bool CIviCSelector::SpendNameBytes(std::size_t bytes) {
    if (bytes > nameBytesLeft_) {
        return false;
    }
    nameBytesLeft_ -= bytes;
    return true;
}

// Two entries with the same full name (each name followed by ":", case counts) are refused.
IviCResult CIviCSelector::CheckDuplicates() const {
    std::unordered_set<std::string> fullNames;
    fullNames.reserve(entries_.size());
    for (const Entry& entry : entries_) {
        std::string fullName;
        for (const std::string& name : entry) {
            fullName += name;
            fullName += ':';
        }
        if (!fullNames.insert(std::move(fullName)).second) {
            return kBadlyFormed;
        }
    }
    return {};
}

}  // namespace zelk::ivic
