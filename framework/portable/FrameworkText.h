// Text helpers of the driver framework that need no Windows: trimming, case-blind comparison,
// call display names, repeated-capability paths and qualified names, number texts for error
// inserts, and the reporter's bounded fallback text. Framework texts are narrow (ANSI) strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zelk::framework {

// Hash of texts that lets a map keyed by std::string be searched with a std::string_view
// without building a key (such a lookup cannot run out of memory).
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};

// A hash map keyed by text compared byte for byte, with case.
template <class Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

// The text without blanks (' ') at either end.
std::string_view TrimBlanks(std::string_view text) noexcept;
// The text without white space (blank, tab, LF, VT, FF, CR) at either end.
std::string_view TrimWhiteSpace(std::string_view text) noexcept;
// Equal when they differ at most in the case of ASCII letters.
bool EqualsIgnoreCase(std::string_view left, std::string_view right) noexcept;
// ASCII letters in lower case, every other byte unchanged.
std::string AsciiLowerCase(std::string_view text);

// "<interface>.<method>", where a method name beginning with "put_" or "get_" (exactly, with
// case) loses those four characters: IZelkMultifunctionCounterChannel.ApertureTime.
std::string CallDisplayName(std::string_view interfaceName, std::string_view methodName);

// The path of a repeated-capability node: the parent's path and "." when it is not empty, then
// "<class name>[<name>]".
std::string RepCapPath(std::string_view parentPath, std::string_view className,
                       std::string_view name);

// The separator of a qualified physical name: "<repeated-capability name>!!<physical name>".
inline constexpr std::string_view kRepCapQualifier = "!!";
// The text after the first "!!", or the whole text when it has none.
std::string_view StripRepCapQualifier(std::string_view name) noexcept;
std::string QualifiedPhysicalName(std::string_view repCapName, std::string_view physicalName);

// Error-insert texts of numbers: "%d" of a 32-bit value, "%.15g" of a double. The format is one
// of these fixed formats, never a text from outside.
std::string FormatInteger(std::int32_t value);
std::string FormatDouble(double value);
std::string FormatBoolean(bool value);  // "True" or "False"

// The reporter's text for a message it cannot format, cut to at most kFallbackTextLimit
// characters (the reason is shortened; the lines before it always stay whole):
// "Internal Error: Unable to retrieve and format error message from message table." LF
// "Resource ID = <id>" LF "Language ID = <language>" LF "Reason = '<reason>'".
inline constexpr std::size_t kFallbackTextLimit = 499;
std::string FallbackMessageText(std::uint32_t messageId, std::uint32_t languageId,
                                std::string_view reason);

}  // namespace zelk::framework
