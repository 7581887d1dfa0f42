#include "ivic/IviCSelector.h"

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

// The levels of the selector being read, each with its names. Names that can no longer reach an
// entry are counted but not kept: once a finished level is empty the product is empty, and once
// the product is sure to exceed kMaxSelectorEntries the expansion fails. So the names kept stay
// few whatever the text holds.
class CIviCSelector::WorkingLevels {
public:
    // Empties the list and starts one new level.
    void Restart() {
        *this = WorkingLevels();
        StartLevel();
    }

    void StartLevel() {
        if (!levels_.empty() && !Dropping()) {
            const Level& finished = levels_.back();
            if (finished.count == 0) {
                finishedLevelEmpty_ = true;
            } else {
                finishedProduct_ *= finished.names.size();
            }
        }
        levels_.emplace_back();
    }

    std::size_t LevelCount() const { return levels_.size(); }

    void AddName(std::string name) {
        Level& level = levels_.back();
        ++level.count;
        if (Dropping()) {
            return;
        }
        if (finishedProduct_ * level.count > kMaxSelectorEntries) {
            tooMany_ = true;
            return;
        }
        level.names.push_back(std::move(name));
    }

    // Appends one entry for every combination of one name per level, the first level varying
    // slowest. A level without names, or no level at all, gives no entry. False when the
    // entries would number more than kMaxSelectorEntries.
    bool ExpandLevels(std::vector<Entry>& entries) const {
        std::size_t combinations = levels_.empty() ? 0 : 1;
        for (const Level& level : levels_) {
            if (level.count == 0) {
                return true;
            }
            combinations *= level.names.size();  // at most kMaxSelectorEntries, see AddName
        }
        if (tooMany_ || combinations > kMaxSelectorEntries - entries.size()) {
            return false;
        }
        std::vector<std::size_t> choice(levels_.size(), 0);
        for (std::size_t n = 0; n < combinations; ++n) {
            Entry entry;
            entry.reserve(levels_.size());
            for (std::size_t l = 0; l < levels_.size(); ++l) {
                entry.push_back(levels_[l].names[choice[l]]);
            }
            entries.push_back(std::move(entry));
            for (std::size_t l = levels_.size(); l-- > 0;) {  // the last level varies fastest
                if (++choice[l] < levels_[l].names.size()) {
                    break;
                }
                choice[l] = 0;
            }
        }
        return true;
    }

private:
    struct Level {
        std::vector<std::string> names;  // all of them unless names are being dropped
        std::size_t count = 0;           // names given to the level
    };

    bool Dropping() const { return finishedLevelEmpty_ || tooMany_; }

    std::vector<Level> levels_;
    std::size_t finishedProduct_ = 1;  // product of the finished levels' sizes while not dropping
    bool finishedLevelEmpty_ = false;
    bool tooMany_ = false;
};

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
        working.StartLevel();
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
        working.Restart();
    }
    const SelectorItemMatch match = MatchSelectorItem(item);
    switch (match.form) {
        case SelectorItemMatch::Form::None:
            return kBadlyFormed;
        case SelectorItemMatch::Form::Name:
            working.AddName(std::string(match.name));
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
        working.AddName(prefix + std::to_string(k));
    }
    return {};
}

IviCResult CIviCSelector::CheckAndExpandLevels(WorkingLevels& working) {
    if (!entries_.empty() && working.LevelCount() != entries_.front().size()) {
        return kBadLevels;
    }
    if (!working.ExpandLevels(entries_)) {
        return kBadlyFormed;
    }
    return {};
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
