// Text and list helpers of the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

// Removes every occurrence of the character; returns the new length.
std::size_t StripChar(std::string& text, char character);
// Removes every space character (tabs stay); returns the new length.
std::size_t StripBlanks(std::string& text);
void ToLowerText(std::string& text);

// A decimal number with an optional sign, read up to the first non-digit; no digits give 0.
// Values beyond the 32-bit range saturate at its limits.
std::int32_t ParseDecimal(std::string_view text);

std::string IntToText(std::int32_t value);
// Standard stream formatting: six significant digits.
std::string DoubleToText(double value);
std::string LongToText(std::int32_t value);
// The decimal text followed by "!".
std::string IntToMarkedText(std::int32_t value);

// The largest (smallest) element, the first of equal ones; 0 for an empty list.
std::int32_t MaxOfList(std::span<const std::int32_t> list);
std::int32_t MinOfList(std::span<const std::int32_t> list);
// Removes the element at the index; an index outside the list changes nothing.
void EraseListAt(std::vector<std::int32_t>& list, std::size_t index);

// -1, 0 or 1: the upper-case forms compared character by character, then the shorter text first.
std::int32_t CompareNoCase(std::string_view a, std::string_view b);

// The environment variable "ZelkLibs" joined with the name by "/" (none added when the value
// already ends in "/" or "\"). Unset: 0xFFFF4011 and the path untouched.
std::int32_t GetLibraryPath(std::string_view name, std::string& path);

}  // namespace zelk
