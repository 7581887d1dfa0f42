// ATL-style COM objects: the object root (interlocked reference count, recursive object lock,
// FinalConstruct / FinalRelease hooks), {IID, offset} interface maps with QueryInterface, the
// plain (CComObject) and aggregatable (CComAggObject) object templates and their creators,
// CComCoClass, and ISupportErrorInfo answered from the interface map.
//
// A class T derives from CComObjectRootEx<CComMultiThreadModel> and its interfaces and declares
//     static std::span<const zelk::com::InterfaceEntry> GetInterfaceMap();
// whose first row also answers IUnknown. It is instantiated only as CComObject<T> or, as the
// inner object of an aggregate, CComAggObject<T>, which supply IUnknown.
#pragma once

#include <windows.h>

#include <oaidl.h>
#include <ole2.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>

#include "sync/slim_lock.h"

namespace zelk::com {

// Count of live objects and server locks of this binary (DllCanUnloadNow reads it).
LONG ModuleLock() noexcept;
LONG ModuleUnlock() noexcept;
LONG ModuleLockCount() noexcept;

struct CComMultiThreadModel {
    static ULONG Increment(LONG* value) noexcept { return InterlockedIncrement(value); }
    static ULONG Decrement(LONG* value) noexcept { return InterlockedDecrement(value); }
    using AutoCriticalSection = sync::RecursiveSlimLock;
};

template <class ThreadModel>
class CComObjectRootEx {
public:
    CComObjectRootEx() = default;
    CComObjectRootEx(const CComObjectRootEx&) = delete;
    CComObjectRootEx& operator=(const CComObjectRootEx&) = delete;

    // Hooks that a class hides with its own: FinalConstruct runs once after construction (its
    // failure ends the creation), FinalRelease once before destruction, also after a failed
    // FinalConstruct, so it must tolerate a partly built object.
    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}

    // The object lock: re-entered by the thread that holds it.
    void Lock() noexcept { lock_.Lock(); }
    void Unlock() noexcept { lock_.Unlock(); }

    // Holds the object lock for its scope: `ObjectLock lock(this);`.
    class ObjectLock {
    public:
        explicit ObjectLock(CComObjectRootEx* root) noexcept : root_(root) { root_->Lock(); }
        ~ObjectLock() { root_->Unlock(); }
        ObjectLock(const ObjectLock&) = delete;
        ObjectLock& operator=(const ObjectLock&) = delete;

    private:
        CComObjectRootEx* root_;
    };

    ULONG InternalAddRef() noexcept { return ThreadModel::Increment(&refCount_); }
    ULONG InternalRelease() noexcept { return ThreadModel::Decrement(&refCount_); }

    // The controlling unknown while the object is the inner object of an aggregate, else null.
    IUnknown* GetOuterUnknown() const noexcept { return outerUnknown_; }

protected:
    void SetOuterUnknown(IUnknown* outer) noexcept { outerUnknown_ = outer; }
    // Lifts the count far from 0 so AddRef / Release pairs inside FinalRelease cannot delete the
    // object a second time.
    void BeginDestruction() noexcept { refCount_ = LONG_MAX / 2; }

private:
    LONG refCount_ = 0;
    IUnknown* outerUnknown_ = nullptr;
    typename ThreadModel::AutoCriticalSection lock_;
};

// One row of an interface map: the IID answered and the offset of the interface pointer that
// answers it within the class. Several rows may share a pointer (one interface answering its
// base interface's IID as well).
struct InterfaceEntry {
    const IID* iid;
    std::ptrdiff_t offset;
};

// The row answering `iid` with the T's base Itf.
template <class T, class Itf>
InterfaceEntry InterfaceEntryOf(const IID& iid) noexcept {
    // Any non-null, suitably aligned address serves to measure the base's offset.
    constexpr std::uintptr_t kProbe = 0x10000;
    T* object = reinterpret_cast<T*>(kProbe);
    Itf* itf = static_cast<Itf*>(object);
    return {&iid, static_cast<std::ptrdiff_t>(reinterpret_cast<std::uintptr_t>(itf) - kProbe)};
}

// QueryInterface over T's map: clears *ppv first, AddRefs what it hands out.
template <class T>
HRESULT QueryInterfaceFromMap(T* self, REFIID iid, void** ppv) noexcept {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    const std::span<const InterfaceEntry> map = T::GetInterfaceMap();
    for (std::size_t i = 0; i < map.size(); ++i) {
        if (*map[i].iid == iid || (i == 0 && iid == IID_IUnknown)) {
            auto* itf = reinterpret_cast<IUnknown*>(reinterpret_cast<char*>(self) + map[i].offset);
            itf->AddRef();
            *ppv = itf;
            return S_OK;
        }
    }
    return E_NOINTERFACE;
}

namespace detail {

// Runs a step of object creation that may throw (constructors, FinalConstruct).
template <class F>
HRESULT CreationStep(F&& step) noexcept {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

}  // namespace detail

// A reference-counted object of class Base, not aggregatable.
template <class Base>
class CComObject final : public Base {
public:
    CComObject() { ModuleLock(); }
    ~CComObject() {
        this->FinalRelease();
        ModuleUnlock();
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return this->InternalAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG count = this->InternalRelease();
        if (count == 0) {
            this->BeginDestruction();
            delete this;
        }
        return count;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
        return QueryInterfaceFromMap(static_cast<Base*>(this), iid, ppv);
    }

    // Constructs an object and runs FinalConstruct; on success *object holds one reference,
    // which the caller releases.
    static HRESULT CreateInstance(CComObject** object) noexcept {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        CComObject* created = nullptr;
        HRESULT hr = detail::CreationStep([&] {
            created = new CComObject();
            return S_OK;
        });
        if (FAILED(hr)) {
            return hr;
        }
        created->InternalAddRef();
        hr = detail::CreationStep([&] { return created->FinalConstruct(); });
        if (FAILED(hr)) {
            created->Release();
            return hr;
        }
        *object = created;
        return S_OK;
    }

    // Creates an object and hands out its interface iid, which then holds the only reference.
    static HRESULT CreateInstance(REFIID iid, void** ppv) noexcept {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        *ppv = nullptr;
        CComObject* created = nullptr;
        HRESULT hr = CreateInstance(&created);
        if (FAILED(hr)) {
            return hr;
        }
        hr = created->QueryInterface(iid, ppv);
        created->Release();
        return hr;
    }
};

// Base as the inner object of an aggregate: its IUnknown methods go to the outer unknown.
template <class Base>
class CComContainedObject final : public Base {
public:
    explicit CComContainedObject(IUnknown* outer) noexcept { this->SetOuterUnknown(outer); }

    ULONG STDMETHODCALLTYPE AddRef() override { return this->GetOuterUnknown()->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return this->GetOuterUnknown()->Release(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
        return this->GetOuterUnknown()->QueryInterface(iid, ppv);
    }
};

// The non-delegating unknown of an aggregated Base: the outer object holds it, and it hands out
// Base's interfaces (whose reference counting then goes to the outer object).
template <class Base>
class CComAggObject final : public IUnknown {
public:
    explicit CComAggObject(IUnknown* outer) : contained_(outer) { ModuleLock(); }
    ~CComAggObject() {
        contained_.FinalRelease();
        ModuleUnlock();
    }
    CComAggObject(const CComAggObject&) = delete;
    CComAggObject& operator=(const CComAggObject&) = delete;

    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refCount_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG count = InterlockedDecrement(&refCount_);
        if (count == 0) {
            refCount_ = LONG_MAX / 2;
            delete this;
        }
        return count;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        if (iid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return QueryInterfaceFromMap(static_cast<Base*>(&contained_), iid, ppv);
    }

    // Creates the inner object for `outer` and hands out its non-delegating IUnknown (the only
    // IID an outer object may ask for at creation).
    static HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) noexcept {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (outer == nullptr || iid != IID_IUnknown) {
            return CLASS_E_NOAGGREGATION;
        }
        CComAggObject* created = nullptr;
        HRESULT hr = detail::CreationStep([&] {
            created = new CComAggObject(outer);
            return S_OK;
        });
        if (FAILED(hr)) {
            return hr;
        }
        created->AddRef();
        hr = detail::CreationStep([&] { return created->contained_.FinalConstruct(); });
        if (FAILED(hr)) {
            created->Release();
            return hr;
        }
        *ppv = static_cast<IUnknown*>(created);
        return S_OK;
    }

    Base* GetContainedObject() noexcept { return &contained_; }

private:
    LONG refCount_ = 0;
    CComContainedObject<Base> contained_;
};

// Creator of a class that cannot be aggregated: any outer unknown is refused.
template <class T>
HRESULT CreateObject(IUnknown* outer, REFIID iid, void** ppv) noexcept {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (outer != nullptr) {
        return CLASS_E_NOAGGREGATION;
    }
    return CComObject<T>::CreateInstance(iid, ppv);
}

// Creator of an aggregatable class: a plain object without outer unknown, else the inner object
// of the aggregate, for which only IUnknown may be asked.
template <class T>
HRESULT CreateAggregatableObject(IUnknown* outer, REFIID iid, void** ppv) noexcept {
    if (outer == nullptr) {
        return CComObject<T>::CreateInstance(iid, ppv);
    }
    return CComAggObject<T>::CreateInstance(outer, iid, ppv);
}

// Binds a creatable class to its CLSID; the class factory creates it plain or aggregated.
template <class T, const CLSID* Clsid>
class CComCoClass {
public:
    static const CLSID& GetObjectCLSID() noexcept { return *Clsid; }
    static HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) noexcept {
        return CreateAggregatableObject<T>(outer, iid, ppv);
    }
};

// ISupportErrorInfo of T: S_OK for every IID of T's interface map except ISupportErrorInfo
// itself, S_FALSE for any other (IUnknown included).
template <class T>
class ISupportErrorInfoImpl : public ISupportErrorInfo {
public:
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override {
        if (iid == IID_ISupportErrorInfo) {
            return S_FALSE;
        }
        for (const InterfaceEntry& entry : T::GetInterfaceMap()) {
            if (*entry.iid == iid) {
                return S_OK;
            }
        }
        return S_FALSE;
    }
};

}  // namespace zelk::com
