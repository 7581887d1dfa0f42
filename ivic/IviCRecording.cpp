#include "ivic/IviCRecording.h"

#include <oleauto.h>

#include <memory>
#include <new>
#include <string_view>

#include "DriverMessages.h"
#include "com/bstr.h"
#include "com/com_ptr.h"

namespace zelk::ivic {

namespace {

struct LocalFreeDeleter {
    void operator()(char* buffer) const noexcept { LocalFree(buffer); }
};

// The module that holds this code (the DLL), whose message table is the driver's.
HMODULE OwnModule() noexcept {
    HMODULE module = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&OwnModule), &module);
    return module;
}

}  // namespace

std::string DriverMessageText(HRESULT hr) {
    const framework::MessageTableRow* row = nullptr;
    for (const framework::MessageTableRow& candidate : framework::kMessageTable) {
        if (candidate.hresult == hr) {
            row = &candidate;
            break;
        }
    }
    if (row == nullptr) {
        return {};
    }
    char* buffer = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS |
            FORMAT_MESSAGE_ALLOCATE_BUFFER,
        OwnModule(), static_cast<DWORD>(row->id), 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    const std::unique_ptr<char, LocalFreeDeleter> owned(buffer);
    if (length == 0 || buffer == nullptr) {
        return {};
    }
    std::string_view text(buffer, length);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

ViStatus SetIviCError(ViSession vi, ViStatus status, const char* text) noexcept {
    IviSession_SetError(vi, status, text);
    return status;
}

bool TakeThreadErrorDescription(std::string& description) {
    description.clear();
    com::CComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) != S_OK || info == nullptr) {
        return false;
    }
    com::CComBSTR text;
    if (FAILED(info->GetDescription(text.put()))) {
        return true;  // recorded as the empty text
    }
    if (FAILED(text.ToNarrow(CP_THREAD_ACP, description))) {
        throw std::bad_alloc();
    }
    return true;
}

ViStatus ConvertHResultToViStatus(ViSession vi, HRESULT hr) {
    if (hr == S_OK) {
        return 0;
    }
    const ViStatus status = HResultToViStatus(hr);
    std::string description;
    if (TakeThreadErrorDescription(description)) {
        IviSession_SetError(vi, status, description.c_str());
    } else if (status < 0) {
        // No error information arrived with the failure (Wine carries none back through a proxy;
        // Windows has none from an object whose apartment has gone): the record still tells of
        // this call rather than of an earlier one.
        IviSession_SetError(vi, status, DriverMessageText(hr).c_str());
    }
    return status;
}

ViStatus RecordSelectorFailure(ViSession vi, const IviCResult& failure) noexcept {
    const ViStatus recorded = IviSession_SetError(vi, failure.status, failure.description);
    return recorded != 0 ? recorded : failure.status;
}

}  // namespace zelk::ivic
