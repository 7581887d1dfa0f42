/*
 * Edits texts in place, converts between numbers and text, and searches or trims integer lists;
 * one function also reads the process environment to build a path. The functions keep no state
 * between calls and work on what the caller passes in. Odd input such as an empty list, an index
 * past the end or a text without digits gives a defined result instead of an error.
 */
#include "library/TextUtils.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "library/StatusCodes.h"

namespace zelk {

std::size_t StripChar(std::string& text, char character) {
    std::erase(text, character);
    return text.size();
}

std::size_t StripBlanks(std::string& text) {
    return StripChar(text, ' ');
}

void ToLowerText(std::string& text) {
    for (char& c : text) {
        // std::tolower needs a value in the unsigned char range or EOF; a plain char above 127
        // could be negative, hence the cast first.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
}

std::int32_t ParseDecimal(std::string_view text) {
    std::size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    // Accumulate in 64 bits and stop growing once past the 32-bit range.
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        // Capping at 2147483648 after each digit keeps the multiplication by ten far from 64-bit
        // overflow, however long the text is. The cap is one above the largest int32, so
        // "-2147483648" is exact while "2147483648" is cut to 2147483647 by the clamp below.
        magnitude = std::min(magnitude * 10 + (text[pos] - '0'), kLimit);
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::string IntToText(std::int32_t value) {
    return std::to_string(value);
}

std::string DoubleToText(double value) {
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

std::string LongToText(std::int32_t value) {
    return std::to_string(value);
}

std::string IntToMarkedText(std::int32_t value) {
    return std::to_string(value) + "!";
}

std::int32_t MaxOfList(std::span<const std::int32_t> list) {
    if (list.empty()) {
        return 0;
    }
    return *std::max_element(list.begin(), list.end());
}

std::int32_t MinOfList(std::span<const std::int32_t> list) {
    if (list.empty()) {
        return 0;
    }
    return *std::min_element(list.begin(), list.end());
}

void EraseListAt(std::vector<std::int32_t>& list, std::size_t index) {
    if (index < list.size()) {
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
    }
}

std::int32_t CompareNoCase(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const int ca = std::toupper(static_cast<unsigned char>(a[i]));
        const int cb = std::toupper(static_cast<unsigned char>(b[i]));
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
    }
    if (a.size() == b.size()) {
        return 0;
    }
    // Reached when one text is a prefix of the other: "ab" against "ABC" agrees on two characters
    // and gives -1.
    return a.size() < b.size() ? -1 : 1;
}

std::int32_t GetLibraryPath(std::string_view name, std::string& path) {
    const char* value = std::getenv("ZelkLibs");
    if (value == nullptr) {
        return status::kLibraryPathVariableNotFound;
    }
    std::string result = value;
    // The empty test must come first, because back() on an empty string is undefined. An empty
    // variable therefore yields "/" plus the name.
    if (result.empty() || (result.back() != '/' && result.back() != '\\')) {
        result += '/';
    }
    result += name;
    // The caller's string is replaced last, so the name may be a view into that same string.
    path = std::move(result);
    return status::kSuccess;
}

}  // namespace zelk
