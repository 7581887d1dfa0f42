// Repeated-capability selectors: "CH1", "CH1,CH2", "[CH1-CH3,CH5]", "a:x,b:y". A selector names
// entries; each entry holds one name per level (levels are separated by ":").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ivic/IviCStatus.h"

namespace zelk::ivic {

// Bounds of one selector, far above what any valid selector needs: the names one range produces,
// the entries a selector names, and the bytes of the names that ranges and the expansion produce
// together (each name counted with one byte for its separator), so that the work one selector
// causes stays bounded whatever its text holds.
inline constexpr std::size_t kMaxRangeNames = 4096;
inline constexpr std::size_t kMaxSelectorEntries = 4096;
inline constexpr std::size_t kMaxSelectorNameBytes = std::size_t{1} << 20;

// How one comma-separated item reads. The views point into the matched item.
struct SelectorItemMatch {
    enum class Form { None, Range, Name };
    Form form = Form::None;
    std::string_view startPrefix;  // range: letters before the start number
    std::string_view startNumber;  // range: the start number's digits
    std::string_view endPrefix;
    std::string_view endNumber;
    std::string_view name;  // simple name
};

// Matches one item against the selector expression, in common notation
//   ^(?:[ \t]*([A-Za-z_!]+?)([0-9]+)[ \t]*-[ \t]*([A-Za-z_!]+?)([0-9]+)[ \t]*|[
//   \t]*([A-Za-z_!0-9]+)[ \t]*)$
// in one pass over the item, without backtracking. Prefix letters and digits are disjoint, so
// each prefix is its whole run of letters and each number its whole run of digits.
SelectorItemMatch MatchSelectorItem(std::string_view item) noexcept;

// The name of a selector that is one plain name between white space ("CH1", " ch2\t"), of which
// the parser makes one entry of that one name; empty for every other selector (lists, ranges,
// levels, brackets, the empty selector, a name beyond the byte budget), which the parser reads.
// It lets the commonest selector be resolved without the parser's lists.
std::string_view SinglePlainName(std::string_view selector) noexcept;

class CIviCSelector {
public:
    using Entry = std::vector<std::string>;  // one name per level, level 1 first

    explicit CIviCSelector(std::string_view text) : text_(text) {}
    // A null text is the empty selector.
    explicit CIviCSelector(const char* text)
        : text_(text != nullptr ? std::string_view(text) : std::string_view()) {}

    // Parses the text into entries. Only the first call parses; later ones return success at
    // once. A failure carries the text to record with the session and leaves no entries.
    // May throw std::bad_alloc.
    IviCResult Parse(bool allowRanges);

    const std::vector<Entry>& Entries() const { return entries_; }

private:
    // The levels of the selector being read, each with its names.
    using WorkingLevels = std::vector<std::vector<std::string>>;

    IviCResult ParseLevels(bool allowRanges);
    IviCResult ParseItem(std::string_view item, bool listLevel, std::size_t index,
                         WorkingLevels& working, bool allowRanges);
    IviCResult CheckAndExpandLevels(const WorkingLevels& working);
    bool ExpandLevels(const WorkingLevels& working);
    IviCResult CheckDuplicates() const;
    bool SpendNameBytes(std::size_t bytes);

    std::string text_;
    bool parsed_ = false;
    std::vector<Entry> entries_;
    std::size_t nameBytesLeft_ = kMaxSelectorNameBytes;
};

}  // namespace zelk::ivic
