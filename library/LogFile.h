// The library's plain-text log files: the session log and the self-test log.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#if defined(__MINGW_PRINTF_FORMAT)
#define ZELK_PRINTF_FORMAT(formatIndex, firstArgument) \
    __attribute__((format(__MINGW_PRINTF_FORMAT, formatIndex, firstArgument)))
#elif defined(__GNUC__)
#define ZELK_PRINTF_FORMAT(formatIndex, firstArgument) \
    __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define ZELK_PRINTF_FORMAT(formatIndex, firstArgument)
#endif

namespace zelk {

// An argument text of a trace line; empty (no text) when the log is closed or the name missing.
using LogText = std::optional<std::string>;

// What both log files share: opening, line writing, formatting and the argument formatters.
class LogFileBase {
public:
    LogFileBase() = default;
    ~LogFileBase();

    LogFileBase(const LogFileBase&) = delete;
    LogFileBase& operator=(const LogFileBase&) = delete;

    // Mode "w" truncates or creates, "a" appends or creates; the file is opened shared.
    // 0xFFFF400C when already open, 0xFFFF400A for another mode, 0x80047002 when it cannot be
    // opened.
    std::int32_t Open(const std::string& path, const std::string& mode);
    // Writes the pending text and closes; 0 also when not open.
    std::int32_t Close();
    // Writes the pending text and flushes; 0xFFFF4012 when not open.
    std::int32_t Flush();
    bool IsOpen() const { return stream_ != nullptr; }
    // Writes the line and a line feed and flushes; 0xFFFF4012 and nothing written when not open.
    std::int32_t WriteLine(std::string line);
    std::int32_t WriteFormatted(const char* format, ...) ZELK_PRINTF_FORMAT(2, 3);

    // printf-style formatting of program-constant formats; a null format gives an empty text.
    static std::string FormatText(const char* format, ...) ZELK_PRINTF_FORMAT(1, 2);
    static std::string FormatTextList(const char* format, std::va_list values);

    // Argument formatters: "name = value", or no text when the name is null or the log closed.
    LogText FormatInt(const char* name, std::int32_t value) const;
    LogText FormatCString(const char* name, const char* value) const;
    LogText FormatFloat(const char* name, float value) const;
    LogText FormatDouble(const char* name, double value) const;
    // "name = true" for 1, "name = false" for 0, "name = <value>" for any other byte.
    LogText FormatBool(const char* name, std::uint8_t value) const;
    LogText FormatString(const char* name, std::string value) const;
    // "name = 0x<upper-case hexadecimal>".
    LogText FormatHex(const char* name, std::uint32_t value) const;
    LogText FormatHexValue(const char* name, std::uint32_t value) const;

protected:
    bool Formats(const char* name) const { return name != nullptr && IsOpen(); }
    LogText NameValue(const char* name, std::string_view value) const;

private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    void WritePending();

    std::unique_ptr<std::FILE, FileCloser> stream_;
    std::string pending_;
};

class LogFile : public LogFileBase {
public:
    // `debugPrintFlag`: the session's debug-print flag, read at each DebugPrint (not owned; null
    // means off).
    explicit LogFile(const bool* debugPrintFlag) : debugPrint_(debugPrintFlag) {}

    // Writes "Function call:  <time>  <qualifiedName>    <arg1>, <arg2>, ..." when the log is
    // open; the list ends at the first missing text.
    void TraceFunctionCall(std::string_view qualifiedName,
                           std::initializer_list<LogText> arguments);

    void SetLevel(std::int32_t value) { level_ = value; }
    std::int32_t GetLevel() const { return level_; }

    // With the session's debug print on: prints the text to standard output and, when the log
    // level is at least `messageLevel`, writes it to the log. Otherwise does nothing.
    std::int32_t DebugPrint(std::int32_t messageLevel, const std::string& text);
    std::int32_t DebugPrintFormatted(std::int32_t messageLevel, const char* format, ...)
        ZELK_PRINTF_FORMAT(3, 4);

    // The name alone, for an output argument (its address is not read).
    LogText FormatName(const char* name, const void* address) const;

private:
    const bool* debugPrint_;
    std::int32_t level_ = 1;
};

class SelfTestLogFile : public LogFileBase {
public:
    LogText FormatName(const char* name) const;
};

}  // namespace zelk
