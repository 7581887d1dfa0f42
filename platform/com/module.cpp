#include "com/module.h"

#include <oleauto.h>

#include <new>
#include <string_view>

#include "com/bstr.h"

// Missing from mingw-w64's oleauto.h; exported by oleaut32.
extern "C" HRESULT WINAPI RegisterTypeLibForUser(ITypeLib* library, OLECHAR* fullPath,
                                                 OLECHAR* helpDir);
extern "C" HRESULT WINAPI UnRegisterTypeLibForUser(REFGUID libId, WORD majorVersion,
                                                   WORD minorVersion, LCID lcid, SYSKIND syskind);

namespace zelk::com {
namespace atl_registrar {

// The system's registry-script Registrar object (atl.dll), declared here as mingw-w64 has no
// header for it. Not in an anonymous namespace: the compiler would then take the interface for
// one without implementations and turn its calls into pure-virtual traps.
const CLSID kClsidRegistrar = {
    0x44EC053A, 0x400F, 0x11D0, {0x9D, 0xCD, 0x00, 0xA0, 0xC9, 0x03, 0x91, 0xD3}};
const IID kIidRegistrar = {
    0x44EC053B, 0x400F, 0x11D0, {0x9D, 0xCD, 0x00, 0xA0, 0xC9, 0x03, 0x91, 0xD3}};

struct IRegistrarBase : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE AddReplacement(LPCOLESTR key, LPCOLESTR item) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearReplacements() = 0;
};

struct IRegistrar : IRegistrarBase {
    virtual HRESULT STDMETHODCALLTYPE ResourceRegisterSz(LPCOLESTR fileName, LPCOLESTR id,
                                                         LPCOLESTR type) = 0;
    virtual HRESULT STDMETHODCALLTYPE ResourceUnregisterSz(LPCOLESTR fileName, LPCOLESTR id,
                                                           LPCOLESTR type) = 0;
    virtual HRESULT STDMETHODCALLTYPE FileRegister(LPCOLESTR fileName) = 0;
    virtual HRESULT STDMETHODCALLTYPE FileUnregister(LPCOLESTR fileName) = 0;
    virtual HRESULT STDMETHODCALLTYPE StringRegister(LPCOLESTR data) = 0;
    virtual HRESULT STDMETHODCALLTYPE StringUnregister(LPCOLESTR data) = 0;
    virtual HRESULT STDMETHODCALLTYPE ResourceRegister(LPCOLESTR fileName, UINT id,
                                                       LPCOLESTR type) = 0;
    virtual HRESULT STDMETHODCALLTYPE ResourceUnregister(LPCOLESTR fileName, UINT id,
                                                         LPCOLESTR type) = 0;
};

}  // namespace atl_registrar

namespace {

LONG g_lockCount = 0;

// COM for the calling thread while a registration runs, when the caller has not started it.
class ScopedComInitialization {
public:
    ScopedComInitialization() noexcept : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ScopedComInitialization() {
        if (SUCCEEDED(hr_)) {
            CoUninitialize();
        }
    }
    ScopedComInitialization(const ScopedComInitialization&) = delete;
    ScopedComInitialization& operator=(const ScopedComInitialization&) = delete;

private:
    HRESULT hr_;
};

// The system default locale for the calling thread while a registration runs.
class ScopedSystemLocale {
public:
    ScopedSystemLocale() noexcept : saved_(GetThreadLocale()) {
        SetThreadLocale(GetSystemDefaultLCID());
    }
    ~ScopedSystemLocale() { SetThreadLocale(saved_); }
    ScopedSystemLocale(const ScopedSystemLocale&) = delete;
    ScopedSystemLocale& operator=(const ScopedSystemLocale&) = delete;

private:
    LCID saved_;
};

// In per-user mode, HKEY_CLASSES_ROOT stands for HKEY_CURRENT_USER\Software\Classes while a
// registration runs, for the Registrar and the type-library calls alike.
class ScopedClassesRoot {
public:
    explicit ScopedClassesRoot(bool perUser) noexcept {
        if (!perUser) {
            return;
        }
        LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &userClasses_, nullptr);
        if (rc == ERROR_SUCCESS) {
            rc = RegOverridePredefKey(HKEY_CLASSES_ROOT, userClasses_);
        }
        hr_ = HRESULT_FROM_WIN32(rc);
    }
    ~ScopedClassesRoot() {
        if (userClasses_ != nullptr) {
            RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
            RegCloseKey(userClasses_);
        }
    }
    ScopedClassesRoot(const ScopedClassesRoot&) = delete;
    ScopedClassesRoot& operator=(const ScopedClassesRoot&) = delete;

    HRESULT Result() const noexcept { return hr_; }

private:
    HKEY userClasses_ = nullptr;
    HRESULT hr_ = S_OK;
};

// Registry scripts quote values with single quotes; a quote inside a value is doubled.
std::wstring QuoteForScript(const std::wstring& value) {
    std::wstring quoted;
    quoted.reserve(value.size());
    for (wchar_t c : value) {
        quoted += c;
        if (c == L'\'') {
            quoted += L'\'';
        }
    }
    return quoted;
}

// A REGISTRY resource is text in the ANSI code page, possibly NUL-padded.
HRESULT ScriptText(const char* bytes, DWORD size, std::wstring& script) {
    std::string_view text(bytes, size);
    while (!text.empty() && text.back() == '\0') {
        text.remove_suffix(1);
    }
    return NarrowToWide(text, CP_ACP, script);
}

template <class F>
HRESULT Guarded(F&& f) noexcept {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

}  // namespace

LONG ModuleLock() noexcept {
    return InterlockedIncrement(&g_lockCount);
}

LONG ModuleUnlock() noexcept {
    return InterlockedDecrement(&g_lockCount);
}

LONG ModuleLockCount() noexcept {
    return InterlockedCompareExchange(&g_lockCount, 0, 0);
}

HRESULT ClassFactory::Create(CreatorFunction create, IClassFactory** factory) noexcept {
    if (factory == nullptr) {
        return E_POINTER;
    }
    *factory = nullptr;
    auto* created = new (std::nothrow) ClassFactory(create);
    if (created == nullptr) {
        return E_OUTOFMEMORY;
    }
    created->AddRef();
    *factory = created;
    return S_OK;
}

HRESULT ClassFactory::QueryInterface(REFIID iid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) {
        return E_NOINTERFACE;
    }
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
}

ULONG ClassFactory::AddRef() {
    return InterlockedIncrement(&refCount_);
}

ULONG ClassFactory::Release() {
    const ULONG count = InterlockedDecrement(&refCount_);
    if (count == 0) {
        delete this;
    }
    return count;
}

HRESULT ClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (outer != nullptr && iid != IID_IUnknown) {
        return CLASS_E_NOAGGREGATION;
    }
    return create_(outer, iid, ppv);
}

HRESULT ClassFactory::LockServer(BOOL lock) {
    if (lock) {
        ModuleLock();
    } else {
        ModuleUnlock();
    }
    return S_OK;
}

ComModule::~ComModule() = default;

BOOL ComModule::DllMain(HINSTANCE instance, DWORD reason, LPVOID) noexcept {
    if (reason == DLL_PROCESS_ATTACH) {
        Initialize(instance);
    }
    return TRUE;
}

HRESULT ComModule::DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) noexcept {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (!IsInitialized()) {
        return E_UNEXPECTED;
    }
    for (std::size_t i = 0; i < objectMap_.size(); ++i) {
        const ObjectMapEntry& entry = objectMap_[i];
        if (*entry.clsid != clsid || entry.create == nullptr) {
            continue;
        }
        CComPtr<IClassFactory> factory;
        {
            CComCritSecLock<CComSlimLock> lock(factoryLock_);
            HRESULT hr = Guarded([&] {
                factories_.resize(objectMap_.size());
                return S_OK;
            });
            if (FAILED(hr)) {
                return hr;
            }
            if (factories_[i] == nullptr) {
                hr = ClassFactory::Create(entry.create, factories_[i].put());
                if (FAILED(hr)) {
                    return hr;
                }
            }
            factory = factories_[i];
            if (!allLibrariesKept_) {
                KeepTypeLibrariesLoaded();
            }
        }
        return factory->QueryInterface(iid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ComModule::DllCanUnloadNow() noexcept {
    return ModuleLockCount() == 0 ? S_OK : S_FALSE;
}

HRESULT ComModule::DllRegisterServer(bool registerTypeLib) noexcept {
    return Guarded([&] {
        ScopedSystemLocale locale;
        ScopedComInitialization com;
        CComPtr<atl_registrar::IRegistrar> registrar;
        HRESULT hr = CreateRegistrar(registrar);
        if (FAILED(hr)) {
            return hr;
        }
        ScopedClassesRoot classesRoot(perUser_);
        hr = classesRoot.Result();
        if (SUCCEEDED(hr) && appIdScript_ != 0) {
            hr = RunScript(registrar, appIdScript_, true);
        }
        for (const ObjectMapEntry& entry : objectMap_) {
            if (SUCCEEDED(hr) && entry.registryScript != 0) {
                hr = RunScript(registrar, entry.registryScript, true);
            }
        }
        if (registerTypeLib) {
            // A shared library first: the module's own interfaces derive from it.
            for (const MarshalTypeLibrary& library : typeLibraries_) {
                if (SUCCEEDED(hr) && library.sharedCopyResource != 0) {
                    hr = RegisterSharedTypeLibrary(library, true);
                }
            }
            if (SUCCEEDED(hr)) {
                hr = RegisterTypeLibrary(true);
            }
        }
        return hr;
    });
}

HRESULT ComModule::DllUnregisterServer(bool unregisterTypeLib) noexcept {
    return Guarded([&] {
        ScopedSystemLocale locale;
        ScopedComInitialization com;
        CComPtr<atl_registrar::IRegistrar> registrar;
        HRESULT first = CreateRegistrar(registrar);
        if (FAILED(first)) {
            return first;
        }
        ScopedClassesRoot classesRoot(perUser_);
        first = classesRoot.Result();
        if (FAILED(first)) {
            return first;
        }
        auto keepFirst = [&first](HRESULT hr) {
            if (SUCCEEDED(first) && FAILED(hr)) {
                first = hr;
            }
        };
        for (const ObjectMapEntry& entry : objectMap_) {
            if (entry.registryScript != 0) {
                keepFirst(RunScript(registrar, entry.registryScript, false));
            }
        }
        if (unregisterTypeLib) {
            keepFirst(RegisterTypeLibrary(false));
            for (const MarshalTypeLibrary& library : typeLibraries_) {
                if (library.sharedCopyResource != 0) {
                    keepFirst(RegisterSharedTypeLibrary(library, false));
                }
            }
        }
        if (appIdScript_ != 0) {
            keepFirst(RunScript(registrar, appIdScript_, false));
        }
        return first;
    });
}

HRESULT ComModule::DllInstall(BOOL install, LPCWSTR commandLine) noexcept {
    if (commandLine != nullptr &&
        CompareStringOrdinal(commandLine, -1, L"user", -1, TRUE) == CSTR_EQUAL) {
        SetPerUserRegistration(true);
    }
    if (!install) {
        return DllUnregisterServer();
    }
    const HRESULT hr = DllRegisterServer();
    if (FAILED(hr)) {
        DllUnregisterServer();
    }
    return hr;
}

HRESULT ComModule::UpdateRegistryFromResource(UINT scriptId, bool doRegister) noexcept {
    return Guarded([&] {
        ScopedComInitialization com;
        CComPtr<atl_registrar::IRegistrar> registrar;
        HRESULT hr = CreateRegistrar(registrar);
        if (FAILED(hr)) {
            return hr;
        }
        ScopedClassesRoot classesRoot(perUser_);
        hr = classesRoot.Result();
        return SUCCEEDED(hr) ? RunScript(registrar, scriptId, doRegister) : hr;
    });
}

HRESULT ComModule::AddCommonRGSReplacements(RegistryReplacements&) {
    return S_OK;
}

HRESULT ComModule::ModulePath(std::wstring& path) const {
    path.assign(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(instance_, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return HRESULT_FROM_WIN32(GetLastError());
        }
        if (length < path.size()) {
            path.resize(length);
            return S_OK;
        }
        path.resize(path.size() * 2);
    }
}

HRESULT ComModule::CreateRegistrar(CComPtr<atl_registrar::IRegistrar>& registrar) const {
    return CoCreateInstance(atl_registrar::kClsidRegistrar, nullptr, CLSCTX_INPROC_SERVER,
                            atl_registrar::kIidRegistrar,
                            reinterpret_cast<void**>(registrar.put()));
}

HRESULT ComModule::RunScript(atl_registrar::IRegistrar* registrar, UINT scriptId, bool doRegister) {
    HRSRC resource = FindResourceW(instance_, MAKEINTRESOURCEW(scriptId), L"REGISTRY");
    HGLOBAL loaded = resource != nullptr ? LoadResource(instance_, resource) : nullptr;
    const char* bytes =
        loaded != nullptr ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    if (bytes == nullptr) {
        return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
    }
    std::wstring script;
    HRESULT hr = ScriptText(bytes, SizeofResource(instance_, resource), script);
    if (FAILED(hr)) {
        return hr;
    }

    RegistryReplacements replacements;
    std::wstring path;
    hr = ModulePath(path);
    if (FAILED(hr)) {
        return hr;
    }
    replacements.emplace_back(L"MODULE", std::move(path));
    hr = AddCommonRGSReplacements(replacements);
    if (FAILED(hr)) {
        return hr;
    }

    hr = registrar->ClearReplacements();
    if (FAILED(hr)) {
        return hr;
    }
    for (const auto& [name, value] : replacements) {
        hr = registrar->AddReplacement(name.c_str(), QuoteForScript(value).c_str());
        if (FAILED(hr)) {
            return hr;
        }
    }
    return doRegister ? registrar->StringRegister(script.c_str())
                      : registrar->StringUnregister(script.c_str());
}

namespace {

// Registers the type library that `path` names (a file, or a module's TYPELIB resource as
// "<module>\<resource>") for the machine or the current user, or removes the registration of the
// library that `path` holds.
HRESULT RegisterLibraryAt(std::wstring path, bool doRegister, bool perUser) {
    CComPtr<ITypeLib> library;
    HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.put());
    if (FAILED(hr)) {
        return hr;
    }
    if (doRegister) {
        return perUser ? RegisterTypeLibForUser(library, path.data(), nullptr)
                       : RegisterTypeLib(library, path.data(), nullptr);
    }
    TLIBATTR* attributes = nullptr;
    hr = library->GetLibAttr(&attributes);
    if (FAILED(hr)) {
        return hr;
    }
    const TLIBATTR copy = *attributes;
    library->ReleaseTLibAttr(attributes);
    return perUser ? UnRegisterTypeLibForUser(copy.guid, copy.wMajorVerNum, copy.wMinorVerNum,
                                              copy.lcid, copy.syskind)
                   : UnRegisterTypeLib(copy.guid, copy.wMajorVerNum, copy.wMinorVerNum, copy.lcid,
                                       copy.syskind);
}

}  // namespace

HRESULT ComModule::RegisterTypeLibrary(bool doRegister) {
    std::wstring path;
    const HRESULT hr = ModulePath(path);
    return SUCCEEDED(hr) ? RegisterLibraryAt(std::move(path), doRegister, perUser_) : hr;
}

// The registration of a shared library is left to whoever made it: the module registers its copy
// only where no registered library loads (none, or one whose file is gone), and removes only a
// registration that names its copy, so unregistering leaves the registry as registering found it.
HRESULT ComModule::RegisterSharedTypeLibrary(const MarshalTypeLibrary& library, bool doRegister) {
    std::wstring path;
    const HRESULT hr = ModulePath(path);
    if (FAILED(hr)) {
        return hr;
    }
    path += L"\\" + std::to_wstring(library.sharedCopyResource);
    if (doRegister) {
        CComPtr<ITypeLib> registered;
        if (SUCCEEDED(LoadRegTypeLib(*library.libId, library.majorVersion, library.minorVersion,
                                     LOCALE_NEUTRAL, registered.put()))) {
            return S_OK;
        }
    } else {
        BSTR registeredPath = nullptr;
        if (FAILED(QueryPathOfRegTypeLib(*library.libId, library.majorVersion, library.minorVersion,
                                         LOCALE_NEUTRAL, &registeredPath))) {
            return S_OK;  // nothing registered
        }
        const bool ours =
            CompareStringOrdinal(registeredPath, -1, path.c_str(), -1, TRUE) == CSTR_EQUAL;
        SysFreeString(registeredPath);
        if (!ours) {
            return S_OK;
        }
    }
    return RegisterLibraryAt(std::move(path), doRegister, perUser_);
}

// The type-library marshaler loads the registered library of an interface for every proxy and
// stub it makes and releases it when they go, so with nothing else holding it the library is
// loaded and freed again and again. The automation library's cache of loaded libraries frees a
// library whose last reference goes while another thread is loading it from the cache (seen
// under Wine: a use after free that corrupts the heap), which calls from two threads through
// proxies at once reach. One reference held here keeps every such library loaded, so its count
// never falls to zero while proxies come and go.
//
// The references are never given back: they hold nothing of this module (the libraries are
// read into the automation library's memory), so the module can still unload when
// DllCanUnloadNow allows it, and giving them back when it unloads would call into COM under the
// loader lock. The libraries stay loaded until the process ends; a new load of the module takes
// one more reference each. A library not registered when a class object is requested is tried
// again at the next request. Called under factoryLock_.
void ComModule::KeepTypeLibrariesLoaded() {
    try {
        keptLibraries_.resize(typeLibraries_.size(), nullptr);
    } catch (const std::bad_alloc&) {
        return;  // tried again at the next request
    }
    bool all = true;
    for (std::size_t i = 0; i < typeLibraries_.size(); ++i) {
        const MarshalTypeLibrary& library = typeLibraries_[i];
        if (keptLibraries_[i] == nullptr &&
            FAILED(LoadRegTypeLib(*library.libId, library.majorVersion, library.minorVersion,
                                  LOCALE_NEUTRAL, &keptLibraries_[i]))) {
            keptLibraries_[i] = nullptr;
            all = false;
        }
    }
    allLibrariesKept_ = all;
}

}  // namespace zelk::com
