// CComPtr<T>: owns one reference on a COM interface (or any class with AddRef and Release).
#pragma once

#include <windows.h>

#include <unknwn.h>

#include <cstddef>
#include <utility>

namespace zelk::com {

template <class T>
class CComPtr {
public:
    CComPtr() noexcept = default;
    CComPtr(std::nullptr_t) noexcept {}
    // Takes a reference of its own on p.
    CComPtr(T* p) noexcept : p_(p) {
        if (p_ != nullptr) {
            p_->AddRef();
        }
    }
    CComPtr(const CComPtr& other) noexcept : CComPtr(other.p_) {}
    CComPtr(CComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ~CComPtr() { Release(); }

    CComPtr& operator=(CComPtr other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }

    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    operator T*() const noexcept { return p_; }
    T* Get() const noexcept { return p_; }

    // For an out parameter: releases what is held and gives the address to fill.
    T** put() noexcept {
        Release();
        return &p_;
    }

    void Release() noexcept {
        if (T* p = std::exchange(p_, nullptr)) {
            p->Release();
        }
    }
    // Takes over a reference that the caller owned.
    void Attach(T* p) noexcept {
        Release();
        p_ = p;
    }
    // Gives up the reference without releasing it.
    T* Detach() noexcept { return std::exchange(p_, nullptr); }
    // Hands out a new reference.
    HRESULT CopyTo(T** out) const noexcept {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = p_;
        if (p_ != nullptr) {
            p_->AddRef();
        }
        return S_OK;
    }
    template <class Q>
    HRESULT QueryInterface(REFIID iid, Q** out) const noexcept {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        if (p_ == nullptr) {
            return E_POINTER;
        }
        return p_->QueryInterface(iid, reinterpret_cast<void**>(out));
    }

private:
    T* p_ = nullptr;
};

}  // namespace zelk::com
