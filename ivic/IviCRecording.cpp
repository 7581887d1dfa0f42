#include "ivic/IviCRecording.h"

#include <oleauto.h>

#include <new>

#include "com/bstr.h"
#include "com/com_ptr.h"

namespace zelk::ivic {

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

ViStatus SetIviCErrorFromErrorInfo(ViSession vi, ViStatus status) {
    std::string description;
    if (TakeThreadErrorDescription(description)) {
        IviSession_SetError(vi, status, description.c_str());
    }
    return status;
}

ViStatus ConvertHResultToViStatus(ViSession vi, HRESULT hr) {
    if (hr == S_OK) {
        return 0;
    }
    return SetIviCErrorFromErrorInfo(vi, HResultToViStatus(hr));
}

ViStatus RecordSelectorFailure(ViSession vi, const IviCResult& failure) noexcept {
    const ViStatus recorded = IviSession_SetError(vi, failure.status, failure.description);
    return recorded != 0 ? recorded : failure.status;
}

}  // namespace zelk::ivic
