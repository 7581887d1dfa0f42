// The calling thread's COM error information, read back in tests (Windows only).
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <string>

#include "com/bstr.h"
#include "com/com_ptr.h"

namespace zelk::test {

// What the thread's error information held (taken off the thread).
struct ErrorInformation {
    bool present = false;
    GUID iid = GUID_NULL;
    std::string source;
    std::string description;
    std::string helpFile;
    DWORD helpContext = 0;
};

inline std::string Narrow(BSTR text) {
    std::string narrow;
    com::WideToNarrow(text != nullptr ? text : L"", CP_ACP, narrow);
    return narrow;
}

inline ErrorInformation TakeErrorInformation() {
    ErrorInformation result;
    com::CComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) != S_OK || info == nullptr) {
        return result;
    }
    result.present = true;
    info->GetGUID(&result.iid);
    com::CComBSTR text;
    info->GetSource(text.put());
    result.source = Narrow(text);
    info->GetDescription(text.put());
    result.description = Narrow(text);
    info->GetHelpFile(text.put());
    result.helpFile = Narrow(text);
    info->GetHelpContext(&result.helpContext);
    return result;
}

}  // namespace zelk::test
