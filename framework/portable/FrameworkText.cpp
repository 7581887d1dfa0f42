/*
 * Builds and compares narrow texts byte by byte, keeping no state between calls. The trimming and
 * qualifier helpers return views into the caller's text, so their results are valid only while
 * that text lives; the builders return strings of their own. Both trims share one helper and
 * differ in the character set, and both case helpers share one ASCII mapping.
 */
#include "framework/portable/FrameworkText.h"

#include <algorithm>
#include <cstdio>

namespace zelk::framework {

namespace {

// A text that is empty or made up only of characters from the set gives an empty view. Otherwise
// the second search must succeed: for "  ab " first is 2 and last is 3, so the length is 2.
std::string_view Trim(std::string_view text, std::string_view set) noexcept {
    const std::size_t first = text.find_first_not_of(set);
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(set);
    return text.substr(first, last - first + 1);
}

char AsciiLower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string_view TrimBlanks(std::string_view text) noexcept {
    return Trim(text, " ");
}

std::string_view TrimWhiteSpace(std::string_view text) noexcept {
    return Trim(text, " \t\n\v\f\r");
}

bool EqualsIgnoreCase(std::string_view left, std::string_view right) noexcept {
    // The sizes are tested first because std::equal would read past the end of a shorter right
    // text.
    return left.size() == right.size() &&
           std::equal(left.begin(), left.end(), right.begin(),
                      [](char a, char b) { return AsciiLower(a) == AsciiLower(b); });
}

std::string AsciiLowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), AsciiLower);
    return lower;
}

std::string CallDisplayName(std::string_view interfaceName, std::string_view methodName) {
    std::string_view method = methodName;
    if (method.starts_with("put_") || method.starts_with("get_")) {
        // One prefix goes at most: "get_put_X" becomes "put_X".
        method.remove_prefix(4);
    }
    std::string name;
    name.reserve(interfaceName.size() + 1 + method.size());
    name.append(interfaceName).append(".").append(method);
    return name;
}

std::string RepCapPath(std::string_view parentPath, std::string_view className,
                       std::string_view name) {
    std::string path(parentPath);
    if (!path.empty()) {
        path += '.';
    }
    path.append(className).append("[").append(name).append("]");
    return path;
}

std::string_view StripRepCapQualifier(std::string_view name) noexcept {
    const std::size_t at = name.find(kRepCapQualifier);
    // Later separators stay: "a!!b!!c" gives "b!!c".
    return at == std::string_view::npos ? name : name.substr(at + kRepCapQualifier.size());
}

std::string QualifiedPhysicalName(std::string_view repCapName, std::string_view physicalName) {
    std::string name(repCapName);
    name.append(kRepCapQualifier).append(physicalName);
    return name;
}

std::string FormatInteger(std::int32_t value) {
    // The longest text, "-2147483648", needs 11 characters and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
    return text;
}

std::string FormatDouble(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

std::string FormatBoolean(bool value) {
    return value ? "True" : "False";
}

std::string FallbackMessageText(std::uint32_t messageId, std::uint32_t languageId,
                                std::string_view reason) {
    std::string text =
        "Internal Error: Unable to retrieve and format error message from message table.\n"
        "Resource ID = ";
    // Ids print as signed numbers, so 0x80047065 appears as -2147192731.
    text += std::to_string(static_cast<std::int32_t>(messageId));
    text += "\nLanguage ID = ";
    text += std::to_string(static_cast<std::int32_t>(languageId));
    text += "\nReason = '";
    // Room for the reason and its closing quote within the limit.
    const std::size_t room =
        text.size() + 1 < kFallbackTextLimit ? kFallbackTextLimit - text.size() - 1 : 0;
    // With 150 characters already written the room is 348, and the quote brings the total to 499.
    // A shorter reason is appended whole, since substr clamps the count.
    text.append(reason.substr(0, room));
    text += '\'';
    return text;
}

}  // namespace zelk::framework
