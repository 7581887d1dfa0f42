// CComVariant: a VARIANT that clears what it holds when it goes; copies only through Copy.
#pragma once

#include <windows.h>

#include <oleauto.h>

namespace zelk::com {

class CComVariant : public VARIANT {
public:
    CComVariant() noexcept { VariantInit(this); }
    explicit CComVariant(LONG value) noexcept : CComVariant() {
        vt = VT_I4;
        lVal = value;
    }
    explicit CComVariant(double value) noexcept : CComVariant() {
        vt = VT_R8;
        dblVal = value;
    }
    // Holds a reference of its own on the object (VT_UNKNOWN).
    explicit CComVariant(IUnknown* object) noexcept : CComVariant() {
        vt = VT_UNKNOWN;
        punkVal = object;
        if (object != nullptr) {
            object->AddRef();
        }
    }
    static CComVariant FromBool(bool value) noexcept {
        CComVariant v;
        v.vt = VT_BOOL;
        v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
        return v;
    }
    // Takes over the BSTR (VT_BSTR).
    static CComVariant FromBstr(BSTR owned) noexcept {
        CComVariant v;
        v.vt = VT_BSTR;
        v.bstrVal = owned;
        return v;
    }

    CComVariant(CComVariant&& other) noexcept : VARIANT(other) { VariantInit(&other); }
    CComVariant& operator=(CComVariant&& other) noexcept {
        if (this != &other) {
            Clear();
            static_cast<VARIANT&>(*this) = other;
            VariantInit(&other);
        }
        return *this;
    }
    CComVariant(const CComVariant&) = delete;
    CComVariant& operator=(const CComVariant&) = delete;
    ~CComVariant() { Clear(); }

    HRESULT Clear() noexcept { return VariantClear(this); }
    // A deep copy of source (VariantCopy) replaces what is held.
    HRESULT Copy(const VARIANT* source) noexcept {
        Clear();
        return VariantCopy(this, const_cast<VARIANT*>(source));  // the source is only read
    }
    // Moves the value into *target (which is cleared first); this one is left empty.
    HRESULT Detach(VARIANT* target) noexcept {
        if (target == nullptr) {
            return E_POINTER;
        }
        HRESULT hr = VariantClear(target);
        if (FAILED(hr)) {
            return hr;
        }
        *target = *this;
        VariantInit(this);
        return S_OK;
    }
};

}  // namespace zelk::com
