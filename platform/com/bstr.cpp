/*
 * Converts text between code pages and UTF-16 and puts it into owned BSTRs. Both conversion
 * directions share one measure-then-fill helper, and failures come back as HRESULTs. The assigning
 * methods build the new string completely before handing it to Attach, so a failed assignment
 * leaves the old value in place.
 */
#include "com/bstr.h"

#include <climits>
#include <new>

namespace zelk::com {

namespace {

// Runs a two-pass conversion: convert(nullptr, 0) measures, convert(buffer, size) fills.
template <class Text, class Convert>
HRESULT ConvertText(std::size_t inputSize, Text& out, Convert convert) noexcept {
    out.clear();
    // The Windows conversion calls reject a zero length, so empty input has to succeed here.
    if (inputSize == 0) {
        return S_OK;
    }
    if (inputSize > static_cast<std::size_t>(INT_MAX)) {
        return E_INVALIDARG;
    }
    // The size is in output units: with CP_UTF8 the two bytes C3 A9 measure as 1 wide character.
    // The input length is explicit, so no terminator is counted.
    const int needed = convert(nullptr, 0);
    if (needed <= 0) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    // An exception escaping this noexcept function would end the process.
    try {
        out.resize(static_cast<std::size_t>(needed));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (convert(out.data(), needed) != needed) {
        out.clear();
        return HRESULT_FROM_WIN32(GetLastError());
    }
    return S_OK;
}

}  // namespace

HRESULT NarrowToWide(std::string_view text, UINT codePage, std::wstring& out) noexcept {
    return ConvertText(text.size(), out, [&](wchar_t* buffer, int size) {
        return MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), buffer,
                                   size);
    });
}

HRESULT WideToNarrow(std::wstring_view text, UINT codePage, std::string& out) noexcept {
    return ConvertText(text.size(), out, [&](char* buffer, int size) {
        return WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), buffer,
                                   size, nullptr, nullptr);
    });
}

HRESULT CComBSTR::Assign(std::wstring_view text) noexcept {
    // Keeps the byte size within a UINT: with 2-byte characters the limit is 2147483647.
    if (text.size() > static_cast<std::size_t>(UINT_MAX / sizeof(OLECHAR))) {
        return E_OUTOFMEMORY;
    }
    BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (copy == nullptr) {
        return E_OUTOFMEMORY;
    }
    // Attach frees the old string only now, after the copy, so text may be a view of this object's
    // own string.
    Attach(copy);
    return S_OK;
}

HRESULT CComBSTR::Assign(const OLECHAR* text) noexcept {
    if (text == nullptr) {
        Empty();
        return S_OK;
    }
    return Assign(std::wstring_view(text));
}

HRESULT CComBSTR::AssignNarrow(std::string_view text, UINT codePage) noexcept {
    std::wstring wide;
    HRESULT hr = NarrowToWide(text, codePage, wide);
    return SUCCEEDED(hr) ? Assign(std::wstring_view(wide)) : hr;
}

HRESULT CComBSTR::ToNarrow(UINT codePage, std::string& out) const noexcept {
    // Length comes from the BSTR itself, so embedded NULs are converted too.
    return WideToNarrow(std::wstring_view(str_ != nullptr ? str_ : L"", Length()), codePage, out);
}

HRESULT CComBSTR::CopyTo(BSTR* out) const noexcept {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    // A null source is a success with a null result, which keeps it distinct from a failed
    // allocation below.
    if (str_ == nullptr) {
        return S_OK;
    }
    *out = SysAllocStringLen(str_, Length());
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace zelk::com
