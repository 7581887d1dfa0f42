// Helpers shared by the COM layer's tests: a counting outer unknown; HRESULT assertions come from
// status_assertions.h.
#pragma once

#include <windows.h>

#include "status_assertions.h"

namespace zelk::test {

// A controlling unknown that counts the references it is given; it delegates every IID but
// IUnknown to the inner object's non-delegating unknown.
class CountingOuter final : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (iid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return inner != nullptr ? inner->QueryInterface(iid, ppv) : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        ++addRefs;
        return static_cast<ULONG>(++references);
    }
    ULONG STDMETHODCALLTYPE Release() override {
        ++releases;
        return static_cast<ULONG>(--references);
    }

    IUnknown* inner = nullptr;
    LONG references = 1;
    LONG addRefs = 0;
    LONG releases = 0;
};

}  // namespace zelk::test
