// The status funnel of a library session: records, logs and throws statuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <string>

#include "library/ZelkException.h"

namespace zelk {

class LibrarySession;

// The message of a code filled with its argument texts. A code of the IVI table gives that
// template filled with the arguments; any other code gives "Driver error code 0x<hex> : <text>"
// with the library template (or "(undefined error)") filled with the arguments. Only "%s" is
// replaced; nothing is used as a printf format.
std::string FormatStatusMessage(std::int32_t code, const ErrorArguments& arguments);

// The template with its "%s" placeholders replaced in order by the argument texts; placeholders
// beyond the fifth become empty.
std::string FillTemplate(const char* messageTemplate, const ErrorArguments& arguments);

// The 24-character form "Tue Dec 15 02:07:57 2026" of a broken-down time.
std::string FormatTimestamp(const std::tm& time);

class ErrorQueue {
public:
    static constexpr std::size_t kMaxRecords = 500;

    explicit ErrorQueue(LibrarySession* session);

    ErrorQueue(const ErrorQueue&) = delete;
    ErrorQueue& operator=(const ErrorQueue&) = delete;

    // Records a failure with its argument texts as the current status; never logs or throws.
    std::int32_t PushError(std::int32_t code, std::string argument1 = {},
                           std::string argument2 = {}, std::string argument3 = {},
                           std::string argument4 = {}, std::string argument5 = {});

    // The final step of every implementation operation: records a new non-zero status, logs
    // every non-zero status, throws the current record for an error (or always, when asked),
    // and after a success polls the instrument's error count when QueryInstrStatus is on.
    std::int32_t ReportStatus(std::int32_t status);

    // Takes the oldest recorded entry, or asks the instrument for its next error when nothing is
    // recorded. A null code pointer gives 0xFFFF400E; a null message pointer is allowed.
    std::int32_t ErrorQuery(std::int32_t* code, std::string* message);

    // Drops every entry; the current record becomes the success record.
    void Clear();

    void SetThrowFlags(bool throwOnError, bool throwAlways);

    // Inline so that a translation unit where a platform header renames FormatMessage still
    // finds it; such units may call FormatStatusMessage directly.
    static std::string FormatMessage(std::int32_t code, const ErrorArguments& arguments) {
        return FormatStatusMessage(code, arguments);
    }

    // The local time in the 24-character form of FormatTimestamp.
    static std::string GetTimestamp();

    // "ZelkSwitch: ", "ZelkDmm: " or "ZelkLxiSync: " for module types 1, 2 and 3, else empty.
    std::string GetDriverPrefix() const;

    // Read access for the session's users and for tests.
    const ZelkException& GetCurrent() const { return current_; }
    std::size_t GetEntryCount() const { return entries_.size(); }
    bool GetThrowOnError() const { return throwOnError_; }
    bool GetThrowAlways() const { return throwAlways_; }

private:
    struct Entry {
        ZelkException record;
        bool overflowMarker = false;
    };

    static ZelkException SuccessRecord();

    // Appends a copy of the record while fewer than kMaxRecords statuses are held, then adds the
    // overflow record once the queue holds kMaxRecords statuses and no overflow record.
    void Record(const ZelkException& record);
    void LogStatus(std::int32_t status);

    // Instrument side of the status poll and the error query (ErrorQueueInstrument.cpp).
    // ReadInstrumentErrorCount: sums the error counts of every node of the session's module
    // type; returns 0 or a failure status. QueryInstrumentError: sets `asked` false when no slot
    // of the module type exists, otherwise asks the first such node for its next error and
    // returns the status of that exchange with the instrument's error code in instrumentCode.
    std::int32_t ReadInstrumentErrorCount(std::int64_t& errorCount);
    std::int32_t QueryInstrumentError(std::int32_t& instrumentCode, bool& asked);
    std::int32_t PollInstrumentStatus();

    std::deque<Entry> entries_;
    ZelkException current_;
    LibrarySession* session_;  // not owned
    bool throwOnError_ = true;
    bool throwAlways_ = false;
    std::size_t statusCount_ = 0;  // entries that are not the overflow record
    bool overflowQueued_ = false;  // the overflow record is among the entries
};

}  // namespace zelk
