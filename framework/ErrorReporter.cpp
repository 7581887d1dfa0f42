/*
 * Turns a message id, inserts and an optional detail into COM error information on the calling
 * thread, and returns the HRESULT the failing method should hand back. The named reports gather
 * their inserts and go through ReportErrorWithDetail, which formats the text from the module's
 * message resources, appends the detail and passes it to SetErrorInfoForMessage. That step needs a
 * call context from the provider, because the error object carries the interface id of the running
 * call. The message table supplies the HRESULT and the help context. Running out of memory while a
 * text is built comes back as E_OUTOFMEMORY instead of an exception.
 */
#include "framework/ErrorReporter.h"

#include <oleauto.h>

#include <cstdio>
#include <memory>

#include "com/bstr.h"
#include "com/com_ptr.h"
#include "framework/portable/FrameworkText.h"

namespace zelk::framework {

namespace {

// FormatMessageA with FORMAT_MESSAGE_ALLOCATE_BUFFER allocates its result with LocalAlloc, so the
// buffer must go back through LocalFree, not delete.
struct LocalFreeDeleter {
    void operator()(char* buffer) const noexcept { LocalFree(buffer); }
};
using LocalText = std::unique_ptr<char, LocalFreeDeleter>;

// The system's text for a Windows error code; empty when there is none.
std::string SystemErrorText(DWORD error) {
    char* buffer = nullptr;
    // IGNORE_INSERTS is needed because some system texts contain %1 and no arguments are passed
    // here. With ALLOCATE_BUFFER the function expects the address of the pointer, hence the cast
    // of &buffer.
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, error, 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    const LocalText owned(buffer);
    return length != 0 && buffer != nullptr ? std::string(buffer, length) : std::string();
}

// A number formatted by a printf format of one conversion written in code.
template <class T>
std::string FormatNumber(const char* format, T value) {
    // A longer result is cut to 63 characters plus the terminator. For example, 1e300 with "%f"
    // needs 308 characters and only the first 63 are kept. A null format gives an empty text, and
    // the conversion in the format must match T.
    char text[64];
    const int written = std::snprintf(text, sizeof text, format != nullptr ? format : "", value);
    return written < 0 ? std::string() : std::string(text);
}

}  // namespace

// Texts beyond kMaxCount are dropped silently. The position in the list decides the insert number:
// the first text is %1, the second %2.
MessageInserts::MessageInserts(std::initializer_list<std::string_view> texts) noexcept {
    for (std::string_view text : texts) {
        if (m_count == kMaxCount) {
            break;
        }
        m_texts[m_count++] = text;
    }
}

// Linear search that returns the first row with the id. Null means the table has no such row,
// which callers have to handle.
const MessageTableRow* FindMessage(MessageId id) noexcept {
    for (const MessageTableRow& row : kMessageTable) {
        if (row.id == id) {
            return &row;
        }
    }
    return nullptr;
}

// An id without a row gives E_UNEXPECTED. A row that holds S_OK gives DISP_E_EXCEPTION, so that a
// reported error does not reach the caller as S_OK.
HRESULT MessageResult(MessageId id) noexcept {
    const MessageTableRow* row = FindMessage(id);
    const HRESULT hr = row != nullptr ? static_cast<HRESULT>(row->hresult) : E_UNEXPECTED;
    return hr == S_OK ? DISP_E_EXCEPTION : hr;
}

HMODULE FrameworkModule() noexcept {
    HMODULE module = nullptr;
    // The address of this very function identifies the module, so the result is the DLL or EXE
    // this code is linked into, whose resources hold the messages. UNCHANGED_REFCOUNT means the
    // handle is borrowed and must not be passed to FreeLibrary.
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&FrameworkModule), &module);
    return module;
}

// GetErrorInfo hands over the thread's error object and clears it, so a second call in a row
// returns an empty text. A missing object, a failing GetDescription and a failed conversion all
// give an empty text too.
std::string TakeThreadErrorDescription() {
    com::CComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) != S_OK || info == nullptr) {
        return {};
    }
    com::CComBSTR description;
    std::string text;
    if (FAILED(info->GetDescription(description.put())) ||
        FAILED(description.ToNarrow(CP_THREAD_ACP, text))) {
        return {};
    }
    return text;
}

// The provider may be null. Message reports then end in E_FAIL and the current method name reads
// as empty.
CErrorReporter::CErrorReporter(const CLSID& clsid, ICallContextProvider* provider) noexcept
    : m_clsid(clsid), m_provider(provider) {}

// ---- Generic operations ------------------------------------------------------------------------

HRESULT CErrorReporter::ReportText(HRESULT hr, std::string_view text) {
    // The text is attached without an interface id or help context. The result is ignored on
    // purpose of the return value: the caller's hr goes back even when no error information could
    // be set.
    SetErrorInformation(GUID_NULL, text, 0);
    return hr == S_OK ? DISP_E_EXCEPTION : hr;
}

HRESULT CErrorReporter::ReportError(MessageId id, MessageInserts inserts) {
    return ReportErrorWithDetail(id, {}, inserts);
}

// The detail goes on its own line after the message. For a BadOptionValue with the insert "True",
// the text is the formatted message, a line break and then the detail sentence. The return value
// is a failure code even when the reporting itself worked.
HRESULT CErrorReporter::ReportErrorWithDetail(MessageId id, std::string_view detail,
                                              MessageInserts inserts) {
    try {
        std::string text;
        const HRESULT hr = FormatMessageText(id, inserts, text);
        // When the message could not be formatted, FormatMessageText has already set a fallback
        // text as error information. Going on would replace it, so the detail is left out and its
        // code is returned.
        if (FAILED(hr)) {
            return hr;
        }
        if (!detail.empty()) {
            text.append("\r\n").append(detail);
        }
        return SetErrorInfoForMessage(id, text);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CErrorReporter::FormatMessageText(MessageId id, MessageInserts inserts, std::string& text) {
    try {
        text.clear();
        // Always three inserts: a message with more %n than the caller gave reads empty texts.
        std::string insertTexts[MessageInserts::kMaxCount];
        // FORMAT_MESSAGE_ARGUMENT_ARRAY makes FormatMessageA read its last parameter as an array
        // of pointer-sized values instead of a va_list. Each entry points into insertTexts, which
        // must therefore stay unchanged until the call returns.
        DWORD_PTR arguments[MessageInserts::kMaxCount];
        for (std::size_t i = 0; i < MessageInserts::kMaxCount; ++i) {
            if (i < inserts.Count()) {
                // The copy supplies the terminating null that FormatMessageA relies on; a
                // string_view need not have one.
                insertTexts[i] = inserts[i];
            }
            arguments[i] = reinterpret_cast<DWORD_PTR>(insertTexts[i].c_str());
        }
        char* buffer = nullptr;
        const DWORD length = FormatMessageA(
            FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                FORMAT_MESSAGE_ARGUMENT_ARRAY,
            FrameworkModule(), static_cast<DWORD>(id), 0, reinterpret_cast<LPSTR>(&buffer), 0,
            reinterpret_cast<va_list*>(arguments));
        const LocalText owned(buffer);
        if (length != 0 && buffer != nullptr) {
            // The assignment copies the characters into text before owned frees the buffer at the
            // return.
            text = TrimWhiteSpace(std::string_view(buffer, length));
            return S_OK;
        }
        // The error code has to be read before any other system call can overwrite it, so nothing
        // that calls Windows may be put between the failed FormatMessageA and this line.
        const std::string reason = SystemErrorText(GetLastError());
        SetErrorInformation(GUID_NULL,
                            FallbackMessageText(static_cast<std::uint32_t>(id), 0, reason), 0);
        return DISP_E_EXCEPTION;
    } catch (const std::bad_alloc&) {
        text.clear();
        return E_OUTOFMEMORY;
    }
}

// Needs a running call, since the error object is tagged with that call's interface id. Without
// one the caller gets E_FAIL, not the message's own HRESULT. An id missing from the table is still
// reported, with help context 0 and E_UNEXPECTED.
HRESULT CErrorReporter::SetErrorInfoForMessage(MessageId id, std::string_view text) {
    const MessageTableRow* row = FindMessage(id);
    const CCallContext* context = nullptr;
    if (m_provider == nullptr || FAILED(m_provider->GetCallContext(&context)) ||
        context == nullptr) {
        return E_FAIL;  // no call in progress: no error information
    }
    const HRESULT hr =
        SetErrorInformation(context->GetIid(), text, row != nullptr ? row->helpContext : 0);
    if (FAILED(hr)) {
        return hr;
    }
    return MessageResult(id);
}

// Fails only with E_OUTOFMEMORY, when a string cannot be converted. Both strings are made before
// the error object, so such a failure leaves the thread's present error information as it was.
// Every later step is best effort and ends in S_OK.
HRESULT CErrorReporter::SetErrorInformation(const IID& iid, std::string_view text,
                                            std::uint32_t helpContext) noexcept {
    com::CComBSTR description;
    com::CComBSTR helpFile;
    if (FAILED(description.AssignNarrow(text, CP_THREAD_ACP))) {
        return E_OUTOFMEMORY;
    }
    if (helpContext != 0 && FAILED(helpFile.AssignNarrow(kMessageHelpFile, CP_ACP))) {
        return E_OUTOFMEMORY;
    }
    com::CComPtr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.put())) || create == nullptr) {
        return S_OK;  // no error information, the message's HRESULT still returned
    }
    create->SetGUID(iid);
    LPOLESTR progId = nullptr;
    // A class without a registered ProgID leaves the source unset. ProgIDFromCLSID allocates the
    // string, and the caller must free it with CoTaskMemFree.
    if (SUCCEEDED(ProgIDFromCLSID(m_clsid, &progId)) && progId != nullptr) {
        create->SetSource(progId);
        CoTaskMemFree(progId);
    }
    // Zero stands for no help topic, and the help file is then left out as well.
    if (helpContext != 0) {
        create->SetHelpContext(helpContext);
        create->SetHelpFile(helpFile);
    }
    create->SetDescription(description);
    com::CComPtr<IErrorInfo> info;
    // The object is filled through ICreateErrorInfo but SetErrorInfo takes IErrorInfo, so the
    // second interface is queried from the same object. SetErrorInfo replaces what the thread held
    // and keeps its own reference, so the local pointers can be released.
    if (SUCCEEDED(create.QueryInterface(IID_IErrorInfo, info.put()))) {
        SetErrorInfo(0, info);
    }
    return S_OK;
}

// Returns an empty name when there is no provider or no call in progress.
std::string CErrorReporter::CurrentMethod() const {
    const CCallContext* context = nullptr;
    if (m_provider != nullptr && SUCCEEDED(m_provider->GetCallContext(&context)) &&
        context != nullptr) {
        return context->GetMethodName();
    }
    return {};
}

// The current-method forms: the same report with the running call's method name.
template <class Report>
HRESULT CErrorReporter::ForCurrentMethod(Report&& report) noexcept {
    // The try also covers the string that CurrentMethod creates. Only std::bad_alloc is caught and
    // the function is noexcept, so report must not let any other exception out.
    try {
        return report(CurrentMethod());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// ---- I/O and feature reports -------------------------------------------------------------------

HRESULT CErrorReporter::ReportIoMessage(MessageId id, std::string_view detail) noexcept {
    try {
        // The lower layer's description must be taken before the report is made, because the
        // report puts its own error object on the thread. It becomes %1 and is empty when the
        // thread held none.
        const std::string description = TakeThreadErrorDescription();
        return ReportErrorWithDetail(id, detail, {description});
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CErrorReporter::IoGeneral(std::string_view detail) {
    return ReportIoMessage(MessageId::IoGeneral, detail);
}

HRESULT CErrorReporter::IoTimeout(std::string_view detail) {
    return ReportIoMessage(MessageId::IoTimeout, detail);
}

HRESULT CErrorReporter::ModelNotSupported(std::string_view feature, std::string_view detail) {
    return ReportErrorWithDetail(MessageId::ModelNotSupported, detail, {feature});
}

HRESULT CErrorReporter::FunctionNotSupported(std::string_view method, std::string_view detail) {
    return ReportErrorWithDetail(MessageId::FunctionNotSupported, detail, {method});
}

HRESULT CErrorReporter::FunctionNotSupported(std::string_view detail) {
    return ForCurrentMethod(
        [&](const std::string& method) { return FunctionNotSupported(method, detail); });
}

HRESULT CErrorReporter::AttributeNotSupported(std::string_view property, std::string_view detail) {
    return ReportErrorWithDetail(MessageId::AttributeNotSupported, detail, {property});
}

// The running method's name serves as the property name in the message.
HRESULT CErrorReporter::AttributeNotSupported(std::string_view detail) {
    return ForCurrentMethod(
        [&](const std::string& method) { return AttributeNotSupported(method, detail); });
}

// ---- Invalid values ----------------------------------------------------------------------------

HRESULT CErrorReporter::ReportInvalidValueText(std::string_view method, std::string_view parameter,
                                               std::string_view valueText,
                                               std::string_view detail) noexcept {
    // The inserts are ordered value, method, parameter, which differs from this function's
    // parameter order: %1 is the value, %2 the method and %3 the parameter.
    return ReportErrorWithDetail(MessageId::InvalidValue, detail, {valueText, method, parameter});
}

HRESULT CErrorReporter::InvalidValue(std::string_view method, std::string_view parameter,
                                     bool value, std::string_view detail) {
    return ReportInvalidValueText(method, parameter, value ? "True" : "False", detail);
}

HRESULT CErrorReporter::InvalidValue(std::string_view method, std::string_view parameter,
                                     std::int32_t value, const char* format,
                                     std::string_view detail) {
    // FormatNumber allocates while the arguments are evaluated, outside the try in
    // ReportErrorWithDetail, so it needs a handler here.
    try {
        return ReportInvalidValueText(method, parameter, FormatNumber(format, value), detail);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CErrorReporter::InvalidValue(std::string_view method, std::string_view parameter,
                                     double value, const char* format, std::string_view detail) {
    try {
        return ReportInvalidValueText(method, parameter, FormatNumber(format, value), detail);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Without this overload a string literal would choose the bool one, because pointer to bool is a
// standard conversion and ranks above constructing a std::string. Null is reported as an empty
// value, since a string_view must not be built from a null pointer.
HRESULT CErrorReporter::InvalidValue(std::string_view method, std::string_view parameter,
                                     const char* value, std::string_view detail) {
    return ReportInvalidValueText(method, parameter, value != nullptr ? value : "", detail);
}

HRESULT CErrorReporter::InvalidValue(std::string_view method, std::string_view parameter,
                                     const wchar_t* value, std::string_view detail) {
    std::string narrow;
    // A value that cannot be converted is reported as empty, so the error itself still gets
    // through.
    if (value != nullptr && FAILED(com::WideToNarrow(value, CP_THREAD_ACP, narrow))) {
        narrow.clear();
    }
    return ReportInvalidValueText(method, parameter, narrow, detail);
}

HRESULT CErrorReporter::InvalidValue(std::string_view method, std::string_view parameter,
                                     const std::string& value, std::string_view detail) {
    return ReportInvalidValueText(method, parameter, value, detail);
}

// The forms without a method argument look up the running call's name and pass it on as the first
// argument, which selects the matching overload above.
HRESULT CErrorReporter::InvalidValue(std::string_view parameter, bool value,
                                     std::string_view detail) {
    return ForCurrentMethod(
        [&](const std::string& method) { return InvalidValue(method, parameter, value, detail); });
}
HRESULT CErrorReporter::InvalidValue(std::string_view parameter, std::int32_t value,
                                     const char* format, std::string_view detail) {
    return ForCurrentMethod([&](const std::string& method) {
        return InvalidValue(method, parameter, value, format, detail);
    });
}
HRESULT CErrorReporter::InvalidValue(std::string_view parameter, double value, const char* format,
                                     std::string_view detail) {
    return ForCurrentMethod([&](const std::string& method) {
        return InvalidValue(method, parameter, value, format, detail);
    });
}
HRESULT CErrorReporter::InvalidValue(std::string_view parameter, const char* value,
                                     std::string_view detail) {
    return ForCurrentMethod(
        [&](const std::string& method) { return InvalidValue(method, parameter, value, detail); });
}
HRESULT CErrorReporter::InvalidValue(std::string_view parameter, const wchar_t* value,
                                     std::string_view detail) {
    return ForCurrentMethod(
        [&](const std::string& method) { return InvalidValue(method, parameter, value, detail); });
}
HRESULT CErrorReporter::InvalidValue(std::string_view parameter, const std::string& value,
                                     std::string_view detail) {
    return ForCurrentMethod(
        [&](const std::string& method) { return InvalidValue(method, parameter, value, detail); });
}
HRESULT CErrorReporter::NullPointer(std::string_view parameter, std::string_view detail) {
    return ForCurrentMethod(
        [&](const std::string& method) { return NullPointer(method, parameter, detail); });
}
HRESULT CErrorReporter::ValueNotSupported(std::string_view value, std::string_view parameter,
                                          std::string_view detail) {
    return ForCurrentMethod([&](const std::string& method) {
        return ValueNotSupported(value, parameter, method, detail);
    });
}

// ---- Per-error operations
// ------------------------------------------------------------------------

HRESULT CErrorReporter::NullPointer(std::string_view method, std::string_view parameter,
                                    std::string_view detail) {
    // Here %1 is the method and %2 the parameter.
    return ReportErrorWithDetail(MessageId::NullPointer, detail, {method, parameter});
}
HRESULT CErrorReporter::ValueNotSupported(std::string_view value, std::string_view parameter,
                                          std::string_view method, std::string_view detail) {
    // The parameter comes before the method here, the reverse of InvalidValue: %2 is the parameter
    // and %3 the method. Swapping them would still compile but would mix up the names in the text.
    return ReportErrorWithDetail(MessageId::ValueNotSupported, detail, {value, parameter, method});
}
HRESULT CErrorReporter::BadOptionName(std::string_view name, std::string_view detail) {
    return ReportErrorWithDetail(MessageId::BadOptionName, detail, {name});
}
HRESULT CErrorReporter::BadOptionValue(std::string_view value, std::string_view detail) {
    return ReportErrorWithDetail(MessageId::BadOptionValue, detail, {value});
}
HRESULT CErrorReporter::InvalidNumberOfLevelsInSelector(std::string_view repCapName,
                                                        std::string_view detail) {
    return ReportErrorWithDetail(MessageId::InvalidNumberOfLevelsInSelector, detail, {repCapName});
}
HRESULT CErrorReporter::InvalidRangeInSelector(std::string_view range, std::string_view repCapName,
                                               std::string_view detail) {
    // The range text is %1 and the repeated capability name %2.
    return ReportErrorWithDetail(MessageId::InvalidRangeInSelector, detail, {range, repCapName});
}

// The messages without inserts: one operation each, named as the message.
#define ZELK_PLAIN_REPORT(name)                                \
    HRESULT CErrorReporter::name(std::string_view detail) {    \
        return ReportErrorWithDetail(MessageId::name, detail); \
    }
// Each name must exist both as a MessageId value and as a declared method. Anything specific to
// the case travels in the detail: for IdQueryFailed, Initialize passes "Unrecognized model: " with
// the model name, which appears on the line below the message.
ZELK_PLAIN_REPORT(AlreadyInitialized)
ZELK_PLAIN_REPORT(BadlyFormedSelector)
ZELK_PLAIN_REPORT(CannotChangeSimulationState)
ZELK_PLAIN_REPORT(CannotOpenFile)
ZELK_PLAIN_REPORT(CannotRecover)
ZELK_PLAIN_REPORT(ChannelNameRequired)
ZELK_PLAIN_REPORT(FileNotFound)
ZELK_PLAIN_REPORT(IdQueryFailed)
ZELK_PLAIN_REPORT(InstrumentStatus)
ZELK_PLAIN_REPORT(InvalidFileFormat)
ZELK_PLAIN_REPORT(InvalidPathname)
ZELK_PLAIN_REPORT(MissingOptionName)
ZELK_PLAIN_REPORT(MissingOptionValue)
ZELK_PLAIN_REPORT(NotInitialized)
ZELK_PLAIN_REPORT(OperationPending)
ZELK_PLAIN_REPORT(OutOfMemory)
ZELK_PLAIN_REPORT(ReadingFile)
ZELK_PLAIN_REPORT(ResetFailed)
ZELK_PLAIN_REPORT(ResourceUnknown)
ZELK_PLAIN_REPORT(StatusNotAvailable)
ZELK_PLAIN_REPORT(TooManyOpenFiles)
ZELK_PLAIN_REPORT(UnexpectedResponse)
ZELK_PLAIN_REPORT(UnknownChannelName)
ZELK_PLAIN_REPORT(UnknownNameInSelector)
ZELK_PLAIN_REPORT(UnknownPhysicalIdentifier)
ZELK_PLAIN_REPORT(WritingFile)
ZELK_PLAIN_REPORT(ErrorQueryNotSupported)
ZELK_PLAIN_REPORT(IdQueryNotSupported)
ZELK_PLAIN_REPORT(ResetNotSupported)
ZELK_PLAIN_REPORT(RevisionQueryNotSupported)
ZELK_PLAIN_REPORT(SelfTestNotSupported)
#undef ZELK_PLAIN_REPORT

}  // namespace zelk::framework
