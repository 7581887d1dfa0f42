// CComSafeArray<T>: owns a one-dimensional SAFEARRAY of T (double only: VT_R8), with sized
// creation, bounds and copies in and out.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <algorithm>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace zelk::com {

template <class T>
struct SafeArrayTraits;
template <>
struct SafeArrayTraits<double> {
    static constexpr VARTYPE kVarType = VT_R8;
};

template <class T>
class CComSafeArray {
public:
    CComSafeArray() noexcept = default;
    CComSafeArray(CComSafeArray&& other) noexcept : array_(std::exchange(other.array_, nullptr)) {}
    CComSafeArray& operator=(CComSafeArray&& other) noexcept {
        if (this != std::addressof(other)) {
            Attach(other.Detach());
        }
        return *this;
    }
    CComSafeArray(const CComSafeArray&) = delete;
    CComSafeArray& operator=(const CComSafeArray&) = delete;
    ~CComSafeArray() { Destroy(); }

    // A new array of `count` zero elements from lowerBound.
    HRESULT Create(ULONG count, LONG lowerBound = 0) noexcept {
        Destroy();
        SAFEARRAYBOUND bound{count, lowerBound};
        array_ = SafeArrayCreate(SafeArrayTraits<T>::kVarType, 1, &bound);
        return array_ != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    // A new array holding exactly the values, lower bound 0.
    HRESULT CreateFrom(std::span<const T> values) noexcept {
        HRESULT hr = Create(static_cast<ULONG>(values.size()));
        if (FAILED(hr)) {
            return hr;
        }
        DataAccess access(array_);
        if (FAILED(access.hr)) {
            return access.hr;
        }
        std::copy(values.begin(), values.end(), access.data);
        return S_OK;
    }
    // Bounds of the one dimension (upper = lower - 1 for an empty array).
    HRESULT GetBounds(LONG& lower, LONG& upper) const noexcept {
        if (array_ == nullptr) {
            return E_POINTER;
        }
        HRESULT hr = SafeArrayGetLBound(array_, 1, &lower);
        return SUCCEEDED(hr) ? SafeArrayGetUBound(array_, 1, &upper) : hr;
    }
    // Every element, in index order; E_INVALIDARG for an array of another shape or type.
    HRESULT CopyTo(std::vector<T>& out) const {
        LONG lower = 0;
        LONG upper = 0;
        HRESULT hr = GetBounds(lower, upper);
        if (FAILED(hr)) {
            return hr;
        }
        VARTYPE type = VT_EMPTY;
        if (SafeArrayGetDim(array_) != 1 || FAILED(SafeArrayGetVartype(array_, &type)) ||
            type != SafeArrayTraits<T>::kVarType) {
            return E_INVALIDARG;
        }
        DataAccess access(array_);
        if (FAILED(access.hr)) {
            return access.hr;
        }
        out.assign(access.data, access.data + (upper - lower + 1));
        return S_OK;
    }

    SAFEARRAY* Get() const noexcept { return array_; }
    // For an out parameter: destroys what is held and gives the address to fill.
    SAFEARRAY** put() noexcept {
        Destroy();
        return &array_;
    }
    void Attach(SAFEARRAY* array) noexcept {
        Destroy();
        array_ = array;
    }
    SAFEARRAY* Detach() noexcept { return std::exchange(array_, nullptr); }
    void Destroy() noexcept {
        if (array_ != nullptr) {
            SafeArrayDestroy(array_);
            array_ = nullptr;
        }
    }

private:
    // Locked access to the elements for one scope.
    struct DataAccess {
        explicit DataAccess(SAFEARRAY* a) noexcept
            : array(a), hr(SafeArrayAccessData(a, reinterpret_cast<void**>(&data))) {}
        ~DataAccess() {
            if (SUCCEEDED(hr)) {
                SafeArrayUnaccessData(array);
            }
        }
        DataAccess(const DataAccess&) = delete;
        DataAccess& operator=(const DataAccess&) = delete;
        SAFEARRAY* array;
        T* data = nullptr;
        HRESULT hr;
    };

    SAFEARRAY* array_ = nullptr;
};

}  // namespace zelk::com
