/*
 * Carries text and arrays of double between COM types and a C caller's buffers: the COM value is
 * converted or opened here, and CopyTextToViBuffer and CopyArrayToViArray then apply the buffer
 * rules. The string functions report a failed conversion by throwing std::bad_alloc, while the
 * array path is noexcept and reports failure through its status. An array's type and bounds are
 * checked before its data is locked, and the lock lasts until the copy is done.
 */
#include "ivic/IviCComCopyOut.h"

#include <cstdint>
#include <new>
#include <span>
#include <string>

#include "ivic/IviCCopyOut.h"

namespace zelk::ivic {
namespace {

// Locked access to a SAFEARRAY's elements for one scope.
class SafeArrayData {
public:
    explicit SafeArrayData(SAFEARRAY* array) noexcept
        : array_(array), hr_(SafeArrayAccessData(array, &data_)) {}
    ~SafeArrayData() {
        if (SUCCEEDED(hr_)) {
            SafeArrayUnaccessData(array_);
        }
    }
    SafeArrayData(const SafeArrayData&) = delete;
    SafeArrayData& operator=(const SafeArrayData&) = delete;

    bool Valid() const noexcept { return SUCCEEDED(hr_) && data_ != nullptr; }
    const double* Values() const noexcept { return static_cast<const double*>(data_); }

private:
    SAFEARRAY* array_;
    void* data_ = nullptr;
    // Must stay declared after data_: members are initialized in declaration order, so otherwise
    // the null initializer would overwrite the pointer that SafeArrayAccessData stored.
    HRESULT hr_;
};

bool IsArrayOfDouble(SAFEARRAY* array) noexcept {
    VARTYPE type = VT_EMPTY;
    return SafeArrayGetDim(array) == 1 && SUCCEEDED(SafeArrayGetVartype(array, &type)) &&
           type == VT_R8 && SafeArrayGetElemsize(array) == sizeof(double);
}

ViStatus CopyTo(const ArraySource& source, ViReal64* array, ViInt32 arraySize,
                ViInt32* actualSize) noexcept {
    std::int32_t actual = 0;
    const ViStatus status = CopyArrayToViArray(source, array, arraySize, &actual);
    // With a null array nothing was counted, so the caller's count keeps its old value.
    if (array != nullptr) {
        *actualSize = actual;
    }
    return status;
}

}  // namespace

com::CComBSTR TextToBstr(std::string_view text, UINT codePage) {
    com::CComBSTR bstr;
    if (FAILED(bstr.AssignNarrow(text, codePage))) {
        throw std::bad_alloc();
    }
    return bstr;
}

com::CComBSTR ViStringToBstr(const char* text, UINT codePage) {
    return text == nullptr ? com::CComBSTR() : TextToBstr(text, codePage);
}

ViInt32 CopyBstrToViBuffer(BSTR source, ViChar* buffer, ViInt32 bufferSize) {
    std::string text;
    // SysStringLen gives 0 for a null BSTR and otherwise the stored length, so text after an
    // embedded NUL is converted too.
    if (FAILED(com::WideToNarrow(
            std::wstring_view(source != nullptr ? source : L"", SysStringLen(source)),
            CP_THREAD_ACP, text))) {
        throw std::bad_alloc();
    }
    return CopyTextToViBuffer(text, buffer, bufferSize);
}

ViInt32 CopyBstrWrapperToViBuffer(const com::CComBSTR& source, ViChar* buffer, ViInt32 bufferSize) {
    return CopyBstrToViBuffer(source.Get(), buffer, bufferSize);
}

ViStatus CopySafeArrayToViArray(SAFEARRAY* source, ViReal64* array, ViInt32 arraySize,
                                ViInt32* actualSize) noexcept {
    if (source == nullptr || array == nullptr) {
        return CopyTo(ArraySource::None(), array, arraySize, actualSize);
    }
    LONG lower = 0;
    LONG upper = 0;
    if (!IsArrayOfDouble(source) || FAILED(SafeArrayGetLBound(source, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(source, 1, &upper))) {
        return CopyTo(ArraySource::Unreadable(), array, arraySize, actualSize);
    }
    // Both bounds are inclusive: 1 to 5 gives 5 values, 0 to -1 gives none. The subtraction is
    // done in 64 bits, so no pair of LONG bounds overflows it.
    const auto count =
        upper >= lower ? static_cast<std::size_t>(std::int64_t{upper} - lower + 1) : std::size_t{0};
    // Answered before locking, because a null data pointer would make an empty array count as
    // unreadable.
    if (count == 0) {
        return CopyTo(ArraySource::Of({}), array, arraySize, actualSize);
    }
    const SafeArrayData data(source);
    if (!data.Valid()) {
        return CopyTo(ArraySource::Unreadable(), array, arraySize, actualSize);
    }
    return CopyTo(ArraySource::Of(std::span<const double>(data.Values(), count)), array, arraySize,
                  actualSize);
}

}  // namespace zelk::ivic
