/*
 * Keeps a bounded queue of status records beside one current record, and turns codes into message
 * text. A failing step can first push its code with argument texts; the operation then reports its
 * status, which is compared with the current record to decide whether it is new, and is then
 * logged, thrown or followed by an instrument poll. Queries take records oldest first and turn to
 * the instrument once the queue is empty.
 */
#include "library/ErrorQueue.h"

#include <charconv>
#include <cstdio>
#include <utility>

#include "library/LibrarySession.h"
#include "library/StatusMessages.h"

namespace zelk {
namespace {

constexpr std::string_view kPlaceholder = "%s";

// "0x" and the lower-case hexadecimal digits of the 32-bit two's-complement value.
std::string HexCodeText(std::int32_t code) {
    // Eight digits hold any 32-bit value, so the conversion cannot run out of room. It writes no
    // terminator, which is why the string is built up to the returned end pointer: -1 gives
    // "0xffffffff".
    char digits[8];
    const auto result =
        std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(code), 16);
    return "0x" + std::string(digits, result.ptr);
}

}  // namespace

std::string FillTemplate(const char* messageTemplate, const ErrorArguments& arguments) {
    const std::string_view text = messageTemplate != nullptr ? messageTemplate : "";
    std::size_t size = text.size();
    for (const std::string& argument : arguments.texts) {
        size += argument.size();
    }
    std::string result;
    result.reserve(size);
    std::size_t next = 0;
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t found = text.find(kPlaceholder, position);
        if (found == std::string_view::npos) {
            result.append(text.substr(position));
            break;
        }
        result.append(text.substr(position, found - position));
        if (next < ErrorArguments::kCount) {
            result.append(arguments[next]);
        }
        ++next;
        // The search resumes behind the placeholder in the template, so a "%s" inside an argument
        // text is copied as it is. In "a %s b" the placeholder is found at 2 and scanning goes on
        // at 4.
        position = found + kPlaceholder.size();
    }
    return result;
}

std::string FormatStatusMessage(std::int32_t code, const ErrorArguments& arguments) {
    if (IsIviErrorCode(code)) {
        return FillTemplate(GetIviErrorMessage(code), arguments);
    }
    // The library text is filled with the caller's arguments first; the result then becomes the
    // second argument of the wrapper template, after the hexadecimal code.
    const ErrorArguments wrapperArguments(HexCodeText(code),
                                          FillTemplate(GetErrorMessage(code), arguments));
    return FillTemplate(GetIviErrorMessage(status::kDriverErrorWrapper), wrapperArguments);
}

std::string FormatTimestamp(const std::tm& time) {
    static constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* weekday = time.tm_wday >= 0 && time.tm_wday < 7 ? kWeekdays[time.tm_wday] : "???";
    const char* month = time.tm_mon >= 0 && time.tm_mon < 12 ? kMonths[time.tm_mon] : "???";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s %s %2d %02d:%02d:%02d %d", weekday, month,
                  time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec, time.tm_year + 1900);
    return buffer;
}

ErrorQueue::ErrorQueue(LibrarySession* session) : current_(SuccessRecord()), session_(session) {}

ZelkException ErrorQueue::SuccessRecord() {
    return ZelkException(status::kSuccess, GetIviErrorMessage(status::kSuccess));
}

std::int32_t ErrorQueue::PushError(std::int32_t code, std::string argument1, std::string argument2,
                                   std::string argument3, std::string argument4,
                                   std::string argument5) {
    current_.code = code;
    current_.arguments =
        ErrorArguments(std::move(argument1), std::move(argument2), std::move(argument3),
                       std::move(argument4), std::move(argument5));
    // The texts were moved into the current record above, so the message must be built from there
    // and not from the parameters.
    current_.message = FormatMessage(code, current_.arguments);
    // When the queue is full the status is not stored, but it is still the current record, so a
    // following ReportStatus finds its arguments and message.
    if (statusCount_ < kMaxRecords) {
        entries_.push_back({current_, false});
        ++statusCount_;
    }
    return code;
}

void ErrorQueue::Record(const ZelkException& record) {
    if (statusCount_ < kMaxRecords) {
        entries_.push_back({record, false});
        ++statusCount_;
    }
    // The 500th status and the overflow record can enter in the same call, giving 501 entries. If
    // one status is then read and another recorded, the count is 500 again, but the flag prevents
    // a second overflow record.
    if (statusCount_ == kMaxRecords && !overflowQueued_) {
        const std::int32_t code = status::kErrorQueueFull;
        entries_.push_back({ZelkException(code, FormatMessage(code, {})), true});
        overflowQueued_ = true;
    }
}

// Writes the current record's message, so the current record must already describe this status
// when it is called.
void ErrorQueue::LogStatus(std::int32_t status) {
    LogFile& log = session_->GetLogFile();
    // Logging never fails an operation: "Log file not open." results are ignored.
    log.WriteLine((status < 0 ? "Error:  " : "Warning:  ") + current_.message);
    log.Flush();
}

std::int32_t ErrorQueue::ReportStatus(std::int32_t status) {
    // An equal code means the status was already pushed, or repeats the last one; it is not queued
    // again and keeps its argument texts.
    if (status != current_.code) {
        // A new status carries no argument texts: those of an earlier push belong to its code.
        current_.code = status;
        current_.arguments.Clear();
        current_.message = FormatMessage(status, current_.arguments);
        if (status != 0) {
            Record(current_);
        }
    }
    if (status != 0) {
        LogStatus(status);
    }
    // The current code equals the status by now. Positive statuses are thrown only with the
    // throw-always flag, which also throws on success and so skips the poll below.
    if ((current_.code < 0 && throwOnError_) || throwAlways_) {
        throw current_;
    }
    if (status == 0 && session_->GetOptions().queryInstrStatus) {
        return PollInstrumentStatus();
    }
    return status;
}

std::int32_t ErrorQueue::PollInstrumentStatus() {
    std::int64_t errorCount = 0;
    std::int32_t result = ReadInstrumentErrorCount(errorCount);
    if (result < 0 && throwOnError_) {
        // A failed poll would otherwise reach the COM layer as a success: report it like any
        // other error (recorded, logged, thrown).
        return ReportStatus(result);
    }
    // A count gathered from some nodes is ignored when another node failed; the failure is
    // returned instead.
    if (result >= 0 && errorCount > 0) {
        // The instrument holds errors: reported, but neither recorded nor logged.
        const std::int32_t code = status::kInstrumentErrorDetected;
        if (throwOnError_) {
            throw ZelkException(code, GetIviErrorMessage(code));
        }
        result = code;
    }
    return result;
}

std::int32_t ErrorQueue::ErrorQuery(std::int32_t* code, std::string* message) {
    if (code == nullptr) {
        return status::kNullPointer;
    }
    // Both outputs start as success, so they are defined on every later return, including a failed
    // instrument query.
    const ZelkException success = SuccessRecord();
    *code = success.code;
    if (message != nullptr) {
        *message = success.message;
    }
    if (!entries_.empty()) {
        // The entry is moved out first because removing it from the deque destroys it.
        Entry oldest = std::move(entries_.front());
        entries_.pop_front();
        // The overflow record is not part of the status count; taking it out allows a new one when
        // the queue is full again.
        if (oldest.overflowMarker) {
            overflowQueued_ = false;
        } else {
            --statusCount_;
        }
        *code = oldest.record.code;
        if (message != nullptr) {
            *message = std::move(oldest.record.message);
        }
        // With the last entry gone, the current record returns to success, so the same error
        // counts as new when it is next reported.
        if (entries_.empty()) {
            current_ = success;
        }
        return status::kSuccess;
    }

    std::int32_t instrumentCode = 0;
    bool asked = false;
    const std::int32_t result = QueryInstrumentError(instrumentCode, asked);
    if (!asked || result < 0) {
        return asked ? result : status::kSuccess;
    }
    *code = instrumentCode;
    if (message != nullptr) {
        *message = GetErrorMessage(instrumentCode);
    }
    return result;
}

// The count and the overflow flag describe the entries and must be reset with them.
void ErrorQueue::Clear() {
    entries_.clear();
    statusCount_ = 0;
    overflowQueued_ = false;
    current_ = SuccessRecord();
}

void ErrorQueue::SetThrowFlags(bool throwOnErrorFlag, bool throwAlwaysFlag) {
    throwOnError_ = throwOnErrorFlag;
    throwAlways_ = throwAlwaysFlag;
}

std::string ErrorQueue::GetTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    // The two platform functions take their arguments in opposite order: result first on Windows,
    // time first elsewhere.
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    return FormatTimestamp(local);
}

std::string ErrorQueue::GetDriverPrefix() const {
    switch (session_->GetOptions().moduleType) {
        case 1:
            return "ZelkSwitch: ";
        case 2:
            return "ZelkDmm: ";
        case 3:
            return "ZelkLxiSync: ";
        default:
            return {};
    }
}

}  // namespace zelk
