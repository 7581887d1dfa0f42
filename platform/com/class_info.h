// IProvideClassInfo2 of a COM class, over the registered type library that describes it. One
// interface pointer answers both IProvideClassInfo and IProvideClassInfo2.
#pragma once

#include <windows.h>

#include <ocidl.h>
#include <oleauto.h>

namespace zelk::com {

// Clsid: the class; SourceIid: its default source interface, or null for none; LibId, Major,
// Minor: the registered type library that holds the class.
template <const CLSID* Clsid, const IID* SourceIid, const GUID* LibId, WORD Major, WORD Minor>
class IProvideClassInfo2Impl : public IProvideClassInfo2 {
public:
    // The class's type information, from the type library registered under LibId and version.
    HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** info) override {
        if (info == nullptr) {
            return E_POINTER;
        }
        *info = nullptr;
        ITypeLib* library = nullptr;
        HRESULT hr = LoadRegTypeLib(*LibId, Major, Minor, LOCALE_NEUTRAL, &library);
        if (FAILED(hr)) {
            return hr;
        }
        hr = library->GetTypeInfoOfGuid(*Clsid, info);
        library->Release();
        return hr;
    }

    // Only GUIDKIND_DEFAULT_SOURCE_DISP_IID is known; a class without source interface answers
    // E_FAIL with GUID_NULL.
    HRESULT STDMETHODCALLTYPE GetGUID(DWORD kind, GUID* guid) override {
        if (guid == nullptr) {
            return E_POINTER;
        }
        *guid = GUID_NULL;
        if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
            return E_INVALIDARG;
        }
        if constexpr (SourceIid == nullptr) {
            return E_FAIL;
        } else {
            *guid = *SourceIid;
            return S_OK;
        }
    }
};

}  // namespace zelk::com
