// CComBSTR: owns one BSTR (null or allocated); narrow-text conversions in a given code page.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace zelk::com {

// Narrow text to UTF-16 and back in a code page (CP_ACP, CP_THREAD_ACP, ...); E_OUTOFMEMORY or
// the system's conversion error on failure, with `out` left empty.
HRESULT NarrowToWide(std::string_view text, UINT codePage, std::wstring& out) noexcept;
HRESULT WideToNarrow(std::wstring_view text, UINT codePage, std::string& out) noexcept;

class CComBSTR {
public:
    CComBSTR() noexcept = default;
    CComBSTR(CComBSTR&& other) noexcept : str_(std::exchange(other.str_, nullptr)) {}
    CComBSTR& operator=(CComBSTR&& other) noexcept {
        if (this != std::addressof(other)) {
            Attach(other.Detach());
        }
        return *this;
    }
    CComBSTR(const CComBSTR&) = delete;
    CComBSTR& operator=(const CComBSTR&) = delete;
    ~CComBSTR() { Empty(); }

    // A copy of text (an empty text gives an empty, non-null BSTR); E_OUTOFMEMORY on failure.
    HRESULT Assign(std::wstring_view text) noexcept;
    // A copy of a NUL-terminated text; a null text gives the null BSTR.
    HRESULT Assign(const OLECHAR* text) noexcept;
    // Narrow text converted with the code page; an empty text gives an empty, non-null BSTR.
    HRESULT AssignNarrow(std::string_view text, UINT codePage) noexcept;
    // The text in the code page; the null BSTR reads as the empty text.
    HRESULT ToNarrow(UINT codePage, std::string& out) const noexcept;

    BSTR Get() const noexcept { return str_; }
    operator BSTR() const noexcept { return str_; }
    // Length in UTF-16 units; 0 for the null BSTR.
    UINT Length() const noexcept { return SysStringLen(str_); }
    bool IsNull() const noexcept { return str_ == nullptr; }

    // For an out parameter: frees what is held and gives the address to fill.
    BSTR* put() noexcept {
        Empty();
        return &str_;
    }
    void Empty() noexcept {
        SysFreeString(str_);
        str_ = nullptr;
    }
    void Attach(BSTR str) noexcept {
        Empty();
        str_ = str;
    }
    BSTR Detach() noexcept { return std::exchange(str_, nullptr); }
    // Hands out a new copy (null stays null).
    HRESULT CopyTo(BSTR* out) const noexcept;

private:
    BSTR str_ = nullptr;
};

}  // namespace zelk::com
