/*
 * Writes line-based text logs and builds the "name = value" texts that go into them. A file must
 * be opened before lines are written; each line passes through the shared pending buffer and is
 * written and flushed before the call returns. The Format functions yield no text when Formats
 * refuses the name, and the function-call trace joins the texts it is given into one line. Debug
 * output goes to standard output first and, if its level allows, through the same line writer into
 * the file.
 */
#include "library/LogFile.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <share.h>
#endif

#include "library/ErrorQueue.h"
#include "library/StatusCodes.h"

namespace zelk {
namespace {

// A value with six digits after the point, as "%f" writes it.
std::string SixDecimals(double value) {
    // The first call only measures. 1.5 gives 8, so the buffer gets 9 characters for "1.500000"
    // and its terminator, and the resize then drops the terminator.
    const int length = std::snprintf(nullptr, 0, "%f", value);
    if (length <= 0) {
        return {};
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%f", value);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// "0x" and the upper-case hexadecimal digits of the value, without leading zeros.
std::string UpperHex(std::uint32_t value) {
    // Eight digits hold any 32-bit value, so the conversion cannot run out of room. It writes
    // lower-case digits and no terminator: 255 becomes "ff" and then "0xFF", and 0 gives "0x0".
    char digits[8];
    const auto result = std::to_chars(digits, digits + sizeof digits, value, 16);
    std::string text = "0x";
    for (const char* digit = digits; digit != result.ptr; ++digit) {
        text.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(*digit))));
    }
    return text;
}

// Returns null when the file cannot be opened; the caller takes ownership of the stream.
std::FILE* OpenShared(const std::string& path, const char* mode) {
#ifdef _WIN32
    // Other processes may read and write the file while it is open.
    return _fsopen(path.c_str(), mode, _SH_DENYNO);
#else
    return std::fopen(path.c_str(), mode);
#endif
}

}  // namespace

LogFileBase::~LogFileBase() {
    Close();
}

// The mode is checked before the file is touched, so a bad mode neither creates nor empties a
// file. "w" discards existing content, "a" keeps it and adds at the end.
std::int32_t LogFileBase::Open(const std::string& path, const std::string& mode) {
    if (IsOpen()) {
        return status::kLogFileAlreadyOpen;
    }
    // Binary mode: every line ends with exactly one line feed on every platform.
    const char* openMode = nullptr;
    if (mode == "w") {
        openMode = "wb";
    } else if (mode == "a") {
        openMode = "ab";
    } else {
        return status::kInvalidLogFileMode;
    }
    stream_.reset(OpenShared(path, openMode));
    if (!stream_) {
        return status::kCannotOpenFile;
    }
    // Text left over from an earlier file must not end up in this one.
    pending_.clear();
    return status::kSuccess;
}

// Needs an open stream; each caller checks IsOpen first. The flush happens even when nothing is
// pending.
void LogFileBase::WritePending() {
    if (!pending_.empty()) {
        std::fwrite(pending_.data(), 1, pending_.size(), stream_.get());
        pending_.clear();
    }
    std::fflush(stream_.get());
}

// Succeeds on a file that is not open, so the destructor and the clean-up in
// LibrarySession::Initialize can call it freely.
std::int32_t LogFileBase::Close() {
    if (IsOpen()) {
        WritePending();
        stream_.reset();
    }
    return status::kSuccess;
}

std::int32_t LogFileBase::Flush() {
    if (!IsOpen()) {
        return status::kLogFileNotOpen;
    }
    WritePending();
    return status::kSuccess;
}

std::int32_t LogFileBase::WriteLine(std::string line) {
    if (!IsOpen()) {
        return status::kLogFileNotOpen;
    }
    // Replaces the buffer instead of adding to it; WritePending has already emptied it after the
    // previous line.
    pending_ = std::move(line);
    pending_.push_back('\n');
    WritePending();
    return status::kSuccess;
}

std::int32_t LogFileBase::WriteFormatted(const char* format, ...) {
    std::va_list values;
    va_start(values, format);
    std::string line = FormatTextList(format, values);
    va_end(values);
    return WriteLine(std::move(line));
}

std::string LogFileBase::FormatText(const char* format, ...) {
    std::va_list values;
    va_start(values, format);
    std::string text = FormatTextList(format, values);
    va_end(values);
    return text;
}

// The caller keeps ownership of `values` and ends it. A null format or a formatting failure gives
// an empty text, not an error.
std::string LogFileBase::FormatTextList(const char* format, std::va_list values) {
    if (format == nullptr) {
        return {};
    }
    // Start with 256 characters and double the buffer until the text fits.
    std::vector<char> buffer(256);
    for (;;) {
        std::va_list attempt;
        // vsnprintf uses up the list it is given, so each attempt needs a fresh copy.
        va_copy(attempt, values);
        const int length = std::vsnprintf(buffer.data(), buffer.size(), format, attempt);
        va_end(attempt);
        if (length < 0) {
            return {};
        }
        // The length excludes the terminator, so exactly 256 characters do not fit into 256 and
        // the buffer grows to 512.
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        }
        buffer.resize(buffer.size() * 2);
    }
}

LogText LogFileBase::NameValue(const char* name, std::string_view value) const {
    std::string text(name);
    text.append(" = ");
    text.append(value);
    return text;
}

LogText LogFileBase::FormatInt(const char* name, std::int32_t value) const {
    if (!Formats(name)) {
        return std::nullopt;
    }
    return NameValue(name, std::to_string(value));
}

LogText LogFileBase::FormatCString(const char* name, const char* value) const {
    if (!Formats(name)) {
        return std::nullopt;
    }
    // A null pointer must be replaced here, as a string_view cannot be built from one.
    return NameValue(name, value != nullptr ? value : "(null)");
}

LogText LogFileBase::FormatFloat(const char* name, float value) const {
    if (!Formats(name)) {
        return std::nullopt;
    }
    return NameValue(name, SixDecimals(static_cast<double>(value)));
}

LogText LogFileBase::FormatDouble(const char* name, double value) const {
    if (!Formats(name)) {
        return std::nullopt;
    }
    return NameValue(name, SixDecimals(value));
}

LogText LogFileBase::FormatBool(const char* name, std::uint8_t value) const {
    if (!Formats(name)) {
        return std::nullopt;
    }
    // Takes a byte, not a bool, so that values other than 0 and 1 stay visible: 2 is written as
    // "name = 2".
    switch (value) {
        case 0:
            return NameValue(name, "false");
        case 1:
            return NameValue(name, "true");
        default:
            return NameValue(name, std::to_string(value));
    }
}

LogText LogFileBase::FormatString(const char* name, std::string value) const {
    if (!Formats(name)) {
        return std::nullopt;
    }
    return NameValue(name, value);
}

LogText LogFileBase::FormatHex(const char* name, std::uint32_t value) const {
    if (!Formats(name)) {
        return std::nullopt;
    }
    return NameValue(name, UpperHex(value));
}

LogText LogFileBase::FormatHexValue(const char* name, std::uint32_t value) const {
    return FormatHex(name, value);
}

void LogFile::TraceFunctionCall(std::string_view qualifiedName,
                                std::initializer_list<LogText> arguments) {
    if (!IsOpen()) {
        return;
    }
    std::string line = "Function call:  ";
    line.append(ErrorQueue::GetTimestamp());
    line.append("  ");
    line.append(qualifiedName);
    line.append("    ");
    const char* separator = "";
    for (const LogText& argument : arguments) {
        if (!argument) {
            // The first missing text ends the list, so later arguments are left out even if they
            // have one.
            break;
        }
        line.append(separator);
        line.append(*argument);
        separator = ", ";
    }
    WriteLine(std::move(line));
}

// Does nothing and reports success unless the session's debug flag is on. With level_ 1, a message
// of level 1 goes to both outputs and one of level 2 only to standard output. If the file is not
// open, an allowed message still appears there, but the result is kLogFileNotOpen.
std::int32_t LogFile::DebugPrint(std::int32_t messageLevel, const std::string& text) {
    if (debugPrint_ == nullptr || !*debugPrint_) {
        return status::kSuccess;
    }
    // Through C stdio: iostreams would give every binary holding this code a stream set-up that
    // runs when it loads.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (level_ >= messageLevel) {
        return WriteLine(text);
    }
    return status::kSuccess;
}

// The text is formatted before the debug flag is looked at, so the arguments must be valid even
// when output is off.
std::int32_t LogFile::DebugPrintFormatted(std::int32_t messageLevel, const char* format, ...) {
    std::va_list values;
    va_start(values, format);
    std::string text = FormatTextList(format, values);
    va_end(values);
    return DebugPrint(messageLevel, text);
}

// Gives the bare name without a value; the address is accepted but not printed.
LogText LogFile::FormatName(const char* name, const void* /*address*/) const {
    if (!Formats(name)) {
        return std::nullopt;
    }
    return std::string(name);
}

LogText SelfTestLogFile::FormatName(const char* name) const {
    if (!Formats(name)) {
        return std::nullopt;
    }
    return std::string(name);
}

}  // namespace zelk
