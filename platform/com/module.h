// The COM server module: the object map, class factories (one per creatable class, made on first
// request and kept), the lock count for DllCanUnloadNow, the type libraries that the marshaler
// reads for the server's interfaces (kept loaded from the first class-object request on), and
// registration: the module's REGISTRY resources are run by the system Registrar object (atl.dll)
// with the replacements MODULE (the module's full path) and those of AddCommonRGSReplacements,
// the module's type library (resource 1) is registered per machine or, in per-user mode, per
// user, and so is the module's copy of a shared type library where no registration of it loads
// (per user: neither the machine's nor the user's). Per-user mode maps HKEY_CLASSES_ROOT to
// HKEY_CURRENT_USER\Software\Classes while a registration runs and leaves the machine's keys as
// they were; its unregistration also removes the parents AppID, CLSID, Interface and TypeLib of
// the user's classes that its registration created (noted in a value of the first class's CLSID
// key) where it leaves them empty.
#pragma once

#include <windows.h>

#include <ole2.h>

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "com/com_object.h"
#include "com/com_ptr.h"
#include "sync/slim_lock.h"

namespace zelk::com {

namespace atl_registrar {
struct IRegistrar;  // the system Registrar's interface (module.cpp)
}

// Creates an object: outer is the controlling unknown of an aggregate or null.
using CreatorFunction = HRESULT (*)(IUnknown* outer, REFIID iid, void** ppv);

struct ObjectMapEntry {
    const CLSID* clsid;
    CreatorFunction create;  // null: registered, but created only by the server itself
    UINT registryScript;     // REGISTRY resource of the class; 0 for none
};

// A type library that the type-library marshaler reads to make the proxies and stubs of the
// server's interfaces: the module's own, or a shared one that they derive from.
struct MarshalTypeLibrary {
    const GUID* libId;
    WORD majorVersion;
    WORD minorVersion;
    // 0 for the module's own library (TYPELIB resource 1, registered with the server). Otherwise
    // the module's TYPELIB resource holding a copy of a library that other products may register
    // too: registration registers the copy only where no registration of the library can be
    // loaded, and unregistration removes a registration only when it names this copy.
    UINT sharedCopyResource;
};

// The class factory of one creatable class. Its own references do not lock the module;
// LockServer does. An outer unknown may ask only for IUnknown (CLASS_E_NOAGGREGATION).
class ClassFactory final : public IClassFactory {
public:
    static HRESULT Create(CreatorFunction create, IClassFactory** factory) noexcept;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

private:
    explicit ClassFactory(CreatorFunction create) noexcept : create_(create) {}
    ~ClassFactory() = default;

    LONG refCount_ = 0;
    CreatorFunction create_;
};

// Name and value pairs handed to the Registrar for every script of the module.
using RegistryReplacements = std::vector<std::pair<std::wstring, std::wstring>>;

class ComModule {
public:
    // objectMap: the classes in registration order; appIdScript: the REGISTRY resource of the
    // server's AppID entries, run before the classes' scripts (0 for none); typeLibraries: the
    // libraries the marshaler reads for the server's interfaces.
    // Stores them and nothing else, at compile time for a constinit module object.
    constexpr ComModule(std::span<const ObjectMapEntry> objectMap, UINT appIdScript,
                        std::span<const MarshalTypeLibrary> typeLibraries = {}) noexcept
        : objectMap_(objectMap), appIdScript_(appIdScript), typeLibraries_(typeLibraries) {}
    virtual ~ComModule();
    ComModule(const ComModule&) = delete;
    ComModule& operator=(const ComModule&) = delete;

    // Records the module handle (where the resources live) on process attach.
    BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) noexcept;
    // The same for a module hosted by an executable.
    void Initialize(HINSTANCE instance) noexcept { instance_ = instance; }
    bool IsInitialized() const noexcept { return instance_ != nullptr; }
    HINSTANCE GetModuleInstance() const noexcept { return instance_; }

    // E_POINTER for a null ppv (else cleared first); E_UNEXPECTED before Initialize; the class
    // factory of a creatable class, asked for iid; CLASS_E_CLASSNOTAVAILABLE otherwise. A request
    // for a creatable class also loads each registered library of typeLibraries that is not yet
    // held, and holds it for the rest of the process (see KeepTypeLibrariesLoaded).
    HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) noexcept;
    // S_OK when no object or server lock of this binary is alive, else S_FALSE.
    HRESULT DllCanUnloadNow() noexcept;

    // Under the system default locale: the AppID script, each class's script in map order, then
    // the type library; the first failure ends it.
    HRESULT DllRegisterServer(bool registerTypeLib = true) noexcept;
    // Each class's script, the type library, then the AppID script; all run, the first failure
    // is returned.
    HRESULT DllUnregisterServer(bool unregisterTypeLib = true) noexcept;
    // "user" (whole text, any case) switches to per-user mode for the rest of the process; then
    // unregisters (install false) or registers, unregistering again when registration fails.
    HRESULT DllInstall(BOOL install, LPCWSTR commandLine) noexcept;

    void SetPerUserRegistration(bool perUser) noexcept { perUser_ = perUser; }
    bool IsPerUserRegistration() const noexcept { return perUser_; }

    // Runs one REGISTRY resource of the module through the Registrar.
    HRESULT UpdateRegistryFromResource(UINT scriptId, bool doRegister) noexcept;

protected:
    // Adds the module's own replacements (such as APPID) to those of every script.
    virtual HRESULT AddCommonRGSReplacements(RegistryReplacements& replacements);

private:
    // The Registrar runs the scripts; it is made before a per-user registration maps
    // HKEY_CLASSES_ROOT to the user's classes, where it is not registered.
    HRESULT CreateRegistrar(CComPtr<atl_registrar::IRegistrar>& registrar) const;
    HRESULT RunScript(atl_registrar::IRegistrar* registrar, UINT scriptId, bool doRegister);
    HRESULT RegisterTypeLibrary(bool doRegister);
    HRESULT RegisterSharedTypeLibrary(const MarshalTypeLibrary& library, bool doRegister);
    HRESULT ModulePath(std::wstring& path) const;
    // The class whose CLSID key holds the per-user registration's note of the parent keys it
    // created (the first class with a script), or null.
    const CLSID* NoteHolder() const noexcept;
    void KeepTypeLibrariesLoaded();

    std::span<const ObjectMapEntry> objectMap_;
    UINT appIdScript_;
    HINSTANCE instance_ = nullptr;
    bool perUser_ = false;
    sync::SlimLock factoryLock_;                     // nothing runs for it when the binary loads
    std::vector<CComPtr<IClassFactory>> factories_;  // by map index, made on first request
    std::span<const MarshalTypeLibrary> typeLibraries_;
    // By index of typeLibraries_, once loaded; never released (see KeepTypeLibrariesLoaded).
    std::vector<ITypeLib*> keptLibraries_;
    bool allLibrariesKept_ = false;
};

}  // namespace zelk::com
