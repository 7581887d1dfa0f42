// Error reporting with the driver's message table.
//
// A report turns a message id and its insert texts into the message's text (FormatMessage over
// the message-table resource of the module that holds this code: the test program or the DLL),
// sets the calling thread's COM error information (description, the ProgID registered for the
// driver's CLSID as source, the IID of the running call, and help file and context for the
// driver-specific messages) and returns the message's HRESULT, which the COM method returns.
//
// Use: a node reports through CNode::ReportError and its siblings (Node.h), which find the
// driver's reporter; framework and driver code may also call the per-error operations here:
//     return reporter->NullPointer("get_Count", "val", {});          // message 22, 0x80047058
//     return reporter->ReportError(MessageId::BadOptionName, {name});  // message 18
// Message ids, HRESULTs and help contexts come from the generated DriverMessages.h (one table,
// driver/resources/messages.txt). No operation here throws.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "DriverMessages.h"
#include "framework/CallContext.h"

namespace zelk::framework {

// Up to three insert texts (%1, %2, %3) of a message, in order. More than three: the first three.
class MessageInserts {
public:
    static constexpr std::size_t kMaxCount = 3;

    MessageInserts() noexcept = default;
    MessageInserts(std::initializer_list<std::string_view> texts) noexcept;

    std::size_t Count() const noexcept { return m_count; }
    std::string_view operator[](std::size_t index) const noexcept { return m_texts[index]; }

private:
    std::array<std::string_view, kMaxCount> m_texts{};
    std::size_t m_count = 0;
};

// The message table's row of an id, or null when the table lacks it.
const MessageTableRow* FindMessage(MessageId id) noexcept;
// The HRESULT that a report of the message returns: the row's HRESULT (E_UNEXPECTED for an id
// the table lacks), DISP_E_EXCEPTION in place of 0.
HRESULT MessageResult(MessageId id) noexcept;

// The module that holds the framework's code (the test program or the DLL): its message table
// and string resources are the ones read.
HMODULE FrameworkModule() noexcept;

// The description of the thread's current error information, taken off the thread (GetErrorInfo);
// empty when there is none or it cannot be read. Throws std::bad_alloc.
std::string TakeThreadErrorDescription();

// The reporting interface: every operation returns the HRESULT of its report. A detail, when not
// empty, follows the message's text after CR LF. "Current method" forms name the method of the
// running call (the call context).
class IErrorReporter {
public:
    // Error information with the text as description, no message lookup; hr (DISP_E_EXCEPTION
    // for 0).
    virtual HRESULT ReportText(HRESULT hr, std::string_view text) = 0;
    virtual HRESULT ReportError(MessageId id, MessageInserts inserts = {}) = 0;
    virtual HRESULT ReportErrorWithDetail(MessageId id, std::string_view detail,
                                          MessageInserts inserts = {}) = 0;

    // Messages 42 and 43; insert 1 is the description of the thread's current error information
    // (taken off the thread), else empty.
    virtual HRESULT IoGeneral(std::string_view detail) = 0;
    virtual HRESULT IoTimeout(std::string_view detail) = 0;
    virtual HRESULT ModelNotSupported(std::string_view feature, std::string_view detail) = 0;
    virtual HRESULT FunctionNotSupported(std::string_view method, std::string_view detail) = 0;
    virtual HRESULT FunctionNotSupported(std::string_view detail) = 0;  // current method
    virtual HRESULT AttributeNotSupported(std::string_view property, std::string_view detail) = 0;
    virtual HRESULT AttributeNotSupported(std::string_view detail) = 0;  // current method

    // Message 8 "Invalid value '<value>' for method '<method>', parameter '<parameter>'." A
    // boolean shows as True or False; numbers by the caller's printf format of one conversion
    // (a format written in code, such as "%d" or "%.15g"); wide text in the thread's code page.
    virtual HRESULT InvalidValue(std::string_view method, std::string_view parameter, bool value,
                                 std::string_view detail) = 0;
    virtual HRESULT InvalidValue(std::string_view method, std::string_view parameter,
                                 std::int32_t value, const char* format,
                                 std::string_view detail) = 0;
    virtual HRESULT InvalidValue(std::string_view method, std::string_view parameter, double value,
                                 const char* format, std::string_view detail) = 0;
    virtual HRESULT InvalidValue(std::string_view method, std::string_view parameter,
                                 const char* value, std::string_view detail) = 0;
    virtual HRESULT InvalidValue(std::string_view method, std::string_view parameter,
                                 const wchar_t* value, std::string_view detail) = 0;
    virtual HRESULT InvalidValue(std::string_view method, std::string_view parameter,
                                 const std::string& value, std::string_view detail) = 0;
    // The same for the current method.
    virtual HRESULT InvalidValue(std::string_view parameter, bool value,
                                 std::string_view detail) = 0;
    virtual HRESULT InvalidValue(std::string_view parameter, std::int32_t value, const char* format,
                                 std::string_view detail) = 0;
    virtual HRESULT InvalidValue(std::string_view parameter, double value, const char* format,
                                 std::string_view detail) = 0;
    virtual HRESULT InvalidValue(std::string_view parameter, const char* value,
                                 std::string_view detail) = 0;
    virtual HRESULT InvalidValue(std::string_view parameter, const wchar_t* value,
                                 std::string_view detail) = 0;
    virtual HRESULT InvalidValue(std::string_view parameter, const std::string& value,
                                 std::string_view detail) = 0;

    virtual HRESULT AlreadyInitialized(std::string_view detail) = 0;
    virtual HRESULT BadOptionName(std::string_view name, std::string_view detail) = 0;
    virtual HRESULT BadOptionValue(std::string_view value, std::string_view detail) = 0;
    virtual HRESULT BadlyFormedSelector(std::string_view detail) = 0;
    virtual HRESULT CannotChangeSimulationState(std::string_view detail) = 0;
    virtual HRESULT CannotOpenFile(std::string_view detail) = 0;
    virtual HRESULT CannotRecover(std::string_view detail) = 0;
    virtual HRESULT ChannelNameRequired(std::string_view detail) = 0;
    virtual HRESULT FileNotFound(std::string_view detail) = 0;
    virtual HRESULT IdQueryFailed(std::string_view detail) = 0;
    virtual HRESULT InstrumentStatus(std::string_view detail) = 0;
    virtual HRESULT InvalidFileFormat(std::string_view detail) = 0;
    virtual HRESULT InvalidNumberOfLevelsInSelector(std::string_view repCapName,
                                                    std::string_view detail) = 0;
    virtual HRESULT InvalidPathname(std::string_view detail) = 0;
    virtual HRESULT InvalidRangeInSelector(std::string_view range, std::string_view repCapName,
                                           std::string_view detail) = 0;
    virtual HRESULT MissingOptionName(std::string_view detail) = 0;
    virtual HRESULT MissingOptionValue(std::string_view detail) = 0;
    virtual HRESULT NotInitialized(std::string_view detail) = 0;
    virtual HRESULT NullPointer(std::string_view parameter, std::string_view detail) = 0;
    virtual HRESULT NullPointer(std::string_view method, std::string_view parameter,
                                std::string_view detail) = 0;
    virtual HRESULT OperationPending(std::string_view detail) = 0;
    virtual HRESULT OutOfMemory(std::string_view detail) = 0;
    virtual HRESULT ReadingFile(std::string_view detail) = 0;
    virtual HRESULT ResetFailed(std::string_view detail) = 0;
    virtual HRESULT ResourceUnknown(std::string_view detail) = 0;
    virtual HRESULT StatusNotAvailable(std::string_view detail) = 0;
    virtual HRESULT TooManyOpenFiles(std::string_view detail) = 0;
    virtual HRESULT UnexpectedResponse(std::string_view detail) = 0;
    virtual HRESULT UnknownChannelName(std::string_view detail) = 0;
    virtual HRESULT UnknownNameInSelector(std::string_view detail) = 0;
    virtual HRESULT UnknownPhysicalIdentifier(std::string_view detail) = 0;
    virtual HRESULT ValueNotSupported(std::string_view value, std::string_view parameter,
                                      std::string_view detail) = 0;  // current method
    virtual HRESULT ValueNotSupported(std::string_view value, std::string_view parameter,
                                      std::string_view method, std::string_view detail) = 0;
    virtual HRESULT WritingFile(std::string_view detail) = 0;
    virtual HRESULT ErrorQueryNotSupported(std::string_view detail) = 0;
    virtual HRESULT IdQueryNotSupported(std::string_view detail) = 0;
    virtual HRESULT ResetNotSupported(std::string_view detail) = 0;
    virtual HRESULT RevisionQueryNotSupported(std::string_view detail) = 0;
    virtual HRESULT SelfTestNotSupported(std::string_view detail) = 0;

    // The message's text with the inserts (FormatMessage, white space trimmed at both ends). On
    // failure: the bounded fallback text as error information (GUID_NULL, no help) and
    // DISP_E_EXCEPTION; text stays empty.
    virtual HRESULT FormatMessageText(MessageId id, MessageInserts inserts, std::string& text) = 0;
    // The error information of a formatted message; returns the message's HRESULT.
    virtual HRESULT SetErrorInfoForMessage(MessageId id, std::string_view text) = 0;

protected:
    ~IErrorReporter() = default;
};

// The reporter of a driver: made with the driver's CLSID (the error source, reported as its
// registered ProgID) and the driver's call-context provider (not owned). Immutable after
// construction; the driver object owns it and deletes it at its final release.
class CErrorReporter : public IErrorReporter {
public:
    CErrorReporter(const CLSID& clsid, ICallContextProvider* provider) noexcept;
    virtual ~CErrorReporter() = default;
    CErrorReporter(const CErrorReporter&) = delete;
    CErrorReporter& operator=(const CErrorReporter&) = delete;

    HRESULT ReportText(HRESULT hr, std::string_view text) override;
    HRESULT ReportError(MessageId id, MessageInserts inserts = {}) override;
    HRESULT ReportErrorWithDetail(MessageId id, std::string_view detail,
                                  MessageInserts inserts = {}) override;
    HRESULT IoGeneral(std::string_view detail) override;
    HRESULT IoTimeout(std::string_view detail) override;
    HRESULT ModelNotSupported(std::string_view feature, std::string_view detail) override;
    HRESULT FunctionNotSupported(std::string_view method, std::string_view detail) override;
    HRESULT FunctionNotSupported(std::string_view detail) override;
    HRESULT AttributeNotSupported(std::string_view property, std::string_view detail) override;
    HRESULT AttributeNotSupported(std::string_view detail) override;
    HRESULT InvalidValue(std::string_view method, std::string_view parameter, bool value,
                         std::string_view detail) override;
    HRESULT InvalidValue(std::string_view method, std::string_view parameter, std::int32_t value,
                         const char* format, std::string_view detail) override;
    HRESULT InvalidValue(std::string_view method, std::string_view parameter, double value,
                         const char* format, std::string_view detail) override;
    HRESULT InvalidValue(std::string_view method, std::string_view parameter, const char* value,
                         std::string_view detail) override;
    HRESULT InvalidValue(std::string_view method, std::string_view parameter, const wchar_t* value,
                         std::string_view detail) override;
    HRESULT InvalidValue(std::string_view method, std::string_view parameter,
                         const std::string& value, std::string_view detail) override;
    HRESULT InvalidValue(std::string_view parameter, bool value, std::string_view detail) override;
    HRESULT InvalidValue(std::string_view parameter, std::int32_t value, const char* format,
                         std::string_view detail) override;
    HRESULT InvalidValue(std::string_view parameter, double value, const char* format,
                         std::string_view detail) override;
    HRESULT InvalidValue(std::string_view parameter, const char* value,
                         std::string_view detail) override;
    HRESULT InvalidValue(std::string_view parameter, const wchar_t* value,
                         std::string_view detail) override;
    HRESULT InvalidValue(std::string_view parameter, const std::string& value,
                         std::string_view detail) override;
    HRESULT AlreadyInitialized(std::string_view detail) override;
    HRESULT BadOptionName(std::string_view name, std::string_view detail) override;
    HRESULT BadOptionValue(std::string_view value, std::string_view detail) override;
    HRESULT BadlyFormedSelector(std::string_view detail) override;
    HRESULT CannotChangeSimulationState(std::string_view detail) override;
    HRESULT CannotOpenFile(std::string_view detail) override;
    HRESULT CannotRecover(std::string_view detail) override;
    HRESULT ChannelNameRequired(std::string_view detail) override;
    HRESULT FileNotFound(std::string_view detail) override;
    HRESULT IdQueryFailed(std::string_view detail) override;
    HRESULT InstrumentStatus(std::string_view detail) override;
    HRESULT InvalidFileFormat(std::string_view detail) override;
    HRESULT InvalidNumberOfLevelsInSelector(std::string_view repCapName,
                                            std::string_view detail) override;
    HRESULT InvalidPathname(std::string_view detail) override;
    HRESULT InvalidRangeInSelector(std::string_view range, std::string_view repCapName,
                                   std::string_view detail) override;
    HRESULT MissingOptionName(std::string_view detail) override;
    HRESULT MissingOptionValue(std::string_view detail) override;
    HRESULT NotInitialized(std::string_view detail) override;
    HRESULT NullPointer(std::string_view parameter, std::string_view detail) override;
    HRESULT NullPointer(std::string_view method, std::string_view parameter,
                        std::string_view detail) override;
    HRESULT OperationPending(std::string_view detail) override;
    HRESULT OutOfMemory(std::string_view detail) override;
    HRESULT ReadingFile(std::string_view detail) override;
    HRESULT ResetFailed(std::string_view detail) override;
    HRESULT ResourceUnknown(std::string_view detail) override;
    HRESULT StatusNotAvailable(std::string_view detail) override;
    HRESULT TooManyOpenFiles(std::string_view detail) override;
    HRESULT UnexpectedResponse(std::string_view detail) override;
    HRESULT UnknownChannelName(std::string_view detail) override;
    HRESULT UnknownNameInSelector(std::string_view detail) override;
    HRESULT UnknownPhysicalIdentifier(std::string_view detail) override;
    HRESULT ValueNotSupported(std::string_view value, std::string_view parameter,
                              std::string_view detail) override;
    HRESULT ValueNotSupported(std::string_view value, std::string_view parameter,
                              std::string_view method, std::string_view detail) override;
    HRESULT WritingFile(std::string_view detail) override;
    HRESULT ErrorQueryNotSupported(std::string_view detail) override;
    HRESULT IdQueryNotSupported(std::string_view detail) override;
    HRESULT ResetNotSupported(std::string_view detail) override;
    HRESULT RevisionQueryNotSupported(std::string_view detail) override;
    HRESULT SelfTestNotSupported(std::string_view detail) override;
    HRESULT FormatMessageText(MessageId id, MessageInserts inserts, std::string& text) override;
    HRESULT SetErrorInfoForMessage(MessageId id, std::string_view text) override;

    const CLSID& GetClsid() const noexcept { return m_clsid; }

protected:
    // The method name of the running call; empty when none runs.
    std::string CurrentMethod() const;
    // Runs report(method) with the method name of the running call.
    template <class Report>
    HRESULT ForCurrentMethod(Report&& report) noexcept;
    // Messages 42 and 43 with the thread's error description as the insert.
    HRESULT ReportIoMessage(MessageId id, std::string_view detail) noexcept;
    // Message 8 with an already formatted value text.
    HRESULT ReportInvalidValueText(std::string_view method, std::string_view parameter,
                                   std::string_view valueText, std::string_view detail) noexcept;
    // Error information with the source, the interface and (helpContext != 0) the help file.
    HRESULT SetErrorInformation(const IID& iid, std::string_view text,
                                std::uint32_t helpContext) noexcept;

private:
    CLSID m_clsid;
    ICallContextProvider* m_provider;
};

}  // namespace zelk::framework
