#include "com/module.h"

#include <oleauto.h>

#include <cwchar>
#include <new>
#include <string_view>

#include "com/bstr.h"
#include "com/registry_guard.h"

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

std::wstring GuidKeyName(const GUID& guid) {
    wchar_t text[39];
    StringFromGUID2(guid, text, 39);
    return text;
}

// The machine's keys of a type library, in both registry views: its TypeLib key and the Interface
// key of each interface it declares, added to the guard.
HRESULT GuardMachineKeys(ITypeLib* library, const GUID& libId, RegistryKeysGuard& guard) {
    std::vector<std::wstring> keys = {L"Software\\Classes\\TypeLib\\" + GuidKeyName(libId)};
    const UINT count = library->GetTypeInfoCount();
    for (UINT index = 0; index < count; ++index) {
        TYPEKIND kind = TKIND_MAX;
        CComPtr<ITypeInfo> info;
        TYPEATTR* attributes = nullptr;
        if (FAILED(library->GetTypeInfoType(index, &kind)) ||
            (kind != TKIND_INTERFACE && kind != TKIND_DISPATCH) ||
            FAILED(library->GetTypeInfo(index, info.put())) ||
            FAILED(info->GetTypeAttr(&attributes))) {
            continue;
        }
        keys.push_back(L"Software\\Classes\\Interface\\" + GuidKeyName(attributes->guid));
        info->ReleaseTypeAttr(attributes);
    }
    for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        for (const std::wstring& key : keys) {
            const HRESULT hr = guard.Add(HKEY_LOCAL_MACHINE, key, view);
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    return S_OK;
}

// Registers the type library that `path` names (a file, or a module's TYPELIB resource as
// "<module>\<resource>") for the machine or the current user, or removes the registration of the
// library that `path` holds.
//
// Per user, Windows writes and removes the library's keys under HKEY_CURRENT_USER alone. Wine 8's
// RegisterTypeLibForUser and UnRegisterTypeLibForUser are its machine-wide functions: with
// HKEY_CLASSES_ROOT mapped to the user's classes their keys go there, but they also write and
// delete each interface's keys in the 32-bit view of HKEY_CLASSES_ROOT, which the mapping does
// not cover: the machine's keys, someone else's where the machine has registered the same
// interfaces. So a per-user call runs with the machine's keys of the library guarded, and they are
// put back as they were after it; where nothing there changed (Windows), nothing is written.
HRESULT RegisterLibraryAt(std::wstring path, bool doRegister, bool perUser) {
    CComPtr<ITypeLib> library;
    HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.put());
    if (FAILED(hr)) {
        return hr;
    }
    TLIBATTR* attributes = nullptr;
    hr = library->GetLibAttr(&attributes);
    if (FAILED(hr)) {
        return hr;
    }
    const TLIBATTR copy = *attributes;
    library->ReleaseTLibAttr(attributes);
    if (!perUser) {
        return doRegister ? RegisterTypeLib(library, path.data(), nullptr)
                          : UnRegisterTypeLib(copy.guid, copy.wMajorVerNum, copy.wMinorVerNum,
                                              copy.lcid, copy.syskind);
    }
    RegistryKeysGuard machineKeys;
    hr = GuardMachineKeys(library, copy.guid, machineKeys);
    if (FAILED(hr)) {
        return hr;
    }
    hr = doRegister ? RegisterTypeLibForUser(library, path.data(), nullptr)
                    : UnRegisterTypeLibForUser(copy.guid, copy.wMajorVerNum, copy.wMinorVerNum,
                                               copy.lcid, copy.syskind);
    const HRESULT restored = machineKeys.Restore();
    return FAILED(hr) ? hr : restored;
}

// Whether a registration of the library loads, as HKEY_CLASSES_ROOT stands now.
bool RegisteredLibraryLoads(const MarshalTypeLibrary& library) {
    CComPtr<ITypeLib> registered;
    return SUCCEEDED(LoadRegTypeLib(*library.libId, library.majorVersion, library.minorVersion,
                                    LOCALE_NEUTRAL, registered.put()));
}

// Per-user registration creates the parents of its keys under the user's classes where they are
// missing: the scripts' AppID and CLSID, the type libraries' TypeLib and Interface. It notes those
// it created in a value of its own CLSID key (a list of names), and unregistration removes them
// again where it leaves them empty; parents that were there before stay, empty or not.
constexpr const wchar_t* kUserClassParents[] = {L"AppID", L"CLSID", L"Interface", L"TypeLib"};
constexpr wchar_t kCreatedParentsValue[] = L"CreatedParentKeys";

std::wstring UserClassKey(const std::wstring& name) {
    return L"Software\\Classes\\" + name;
}

// The parents the per-user registration of the class noted, read from its CLSID key.
std::vector<std::wstring> ReadCreatedParents(const CLSID& clsid) {
    const std::wstring key = UserClassKey(L"CLSID\\" + GuidKeyName(clsid));
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), kCreatedParentsValue, RRF_RT_REG_MULTI_SZ,
                     nullptr, nullptr, &size) != ERROR_SUCCESS) {
        return {};
    }
    std::vector<wchar_t> list(size / sizeof(wchar_t) + 2, L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), kCreatedParentsValue, RRF_RT_REG_MULTI_SZ,
                     nullptr, list.data(), &size) != ERROR_SUCCESS) {
        return {};
    }
    std::vector<std::wstring> names;
    for (const wchar_t* name = list.data(); *name != L'\0'; name += wcslen(name) + 1) {
        for (const wchar_t* parent : kUserClassParents) {
            if (CompareStringOrdinal(name, -1, parent, -1, TRUE) == CSTR_EQUAL) {
                names.emplace_back(parent);  // only these, whatever else the value holds
            }
        }
    }
    return names;
}

// Notes the parents in the class's CLSID key, where its script made that key (nothing when there
// are none).
void WriteCreatedParents(const CLSID& clsid, const std::vector<std::wstring>& names) {
    if (names.empty()) {
        return;
    }
    std::wstring list;
    for (const std::wstring& name : names) {
        list += name;
        list += L'\0';
    }
    list += L'\0';
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, UserClassKey(L"CLSID\\" + GuidKeyName(clsid)).c_str(), 0,
                      KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
        return;
    }
    RegSetValueExW(key, kCreatedParentsValue, 0, REG_MULTI_SZ,
                   reinterpret_cast<const BYTE*>(list.data()),
                   static_cast<DWORD>(list.size() * sizeof(wchar_t)));
    RegCloseKey(key);
}

// The parents missing under the user's classes now, added to `names` where not listed yet.
void AddMissingUserClassParents(std::vector<std::wstring>& names) {
    for (const wchar_t* parent : kUserClassParents) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, UserClassKey(parent).c_str(), 0, KEY_READ, &key) ==
            ERROR_SUCCESS) {
            RegCloseKey(key);
            continue;
        }
        bool listed = false;
        for (const std::wstring& name : names) {
            listed =
                listed || CompareStringOrdinal(name.c_str(), -1, parent, -1, TRUE) == CSTR_EQUAL;
        }
        if (!listed) {
            names.emplace_back(parent);
        }
    }
}

// Removes those of the named parents that are left without subkeys and values.
void RemoveEmptyUserClassParents(const std::vector<std::wstring>& names) {
    for (const std::wstring& name : names) {
        const std::wstring path = UserClassKey(name);
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
            continue;
        }
        DWORD subkeys = 0;
        DWORD values = 0;
        const LONG rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                         &values, nullptr, nullptr, nullptr, nullptr);
        RegCloseKey(key);
        if (rc == ERROR_SUCCESS && subkeys == 0 && values == 0) {
            RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
        }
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
            sync::ScopedLock<sync::SlimLock> lock(factoryLock_);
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
        // Whether each shared library's registration loads is asked before the per-user mapping,
        // which hides the machine's registrations: the copy is registered per user only where
        // neither the machine nor the user has one.
        std::vector<char> sharedLoads(typeLibraries_.size(), 0);
        for (std::size_t i = 0; registerTypeLib && i < typeLibraries_.size(); ++i) {
            sharedLoads[i] = typeLibraries_[i].sharedCopyResource != 0 &&
                             RegisteredLibraryLoads(typeLibraries_[i]);
        }
        // Per user: the parents this registration creates, with those a registration before it
        // noted (its script replaces the key that holds the note).
        const CLSID* noteHolder = NoteHolder();
        std::vector<std::wstring> createdParents;
        if (perUser_ && noteHolder != nullptr) {
            createdParents = ReadCreatedParents(*noteHolder);
            AddMissingUserClassParents(createdParents);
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
            for (std::size_t i = 0; i < typeLibraries_.size(); ++i) {
                if (SUCCEEDED(hr) && typeLibraries_[i].sharedCopyResource != 0 && !sharedLoads[i]) {
                    hr = RegisterSharedTypeLibrary(typeLibraries_[i], true);
                }
            }
            if (SUCCEEDED(hr)) {
                hr = RegisterTypeLibrary(true);
            }
        }
        if (perUser_ && noteHolder != nullptr) {
            WriteCreatedParents(*noteHolder, createdParents);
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
        const CLSID* noteHolder = NoteHolder();
        const std::vector<std::wstring> createdParents = perUser_ && noteHolder != nullptr
                                                             ? ReadCreatedParents(*noteHolder)
                                                             : std::vector<std::wstring>();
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
        RemoveEmptyUserClassParents(createdParents);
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

const CLSID* ComModule::NoteHolder() const noexcept {
    for (const ObjectMapEntry& entry : objectMap_) {
        if (entry.registryScript != 0) {
            return entry.clsid;
        }
    }
    return nullptr;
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
        if (RegisteredLibraryLoads(library)) {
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
