// A configuration store for tests, standing in for the IVI Configuration Server: its class object
// is registered in the test process (CoRegisterClassObject) under the store's published CLSID,
// so a driver creates it as it would create the real one; nothing is written to the registry.
//
// Every store object is a ConfigObject: a property bag read through IDispatch by member name.
// Members hold values (texts, numbers, booleans, child objects or an absent object), fail with a
// status, or run a method; a collection also answers Count and Item (an index from 1, or the
// Name of an item, without regard to case). The store itself has Deserialize (records the
// location, fails on request) and GetDriverSession (an item of its DriverSessions collection).
//
//     FakeConfigStore store;                 // registered until it goes
//     auto session = store.AddSession(L"S1");
//     session->Set(L"Simulate", true).Set(L"HardwareAsset",
//     MakeHardwareAsset(L"TCPIP::h1::INSTR"));
#pragma once

#include <windows.h>

#include <oaidl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "com/com_ptr.h"
#include "com/variant.h"

namespace zelk::test {

class ConfigObject final : public IDispatch {
public:
    // A method: its one argument (or null) and the result to fill.
    using Method = std::function<HRESULT(const VARIANT* argument, VARIANT* result)>;

    // A new object holding one reference.
    static com::CComPtr<ConfigObject> Make();
    // One more interface the object answers as itself (null: none).
    void SetExtraIid(const IID* iid) noexcept { m_extraIid = iid; }

    ConfigObject& Set(std::wstring_view name, const wchar_t* text);
    ConfigObject& Set(std::wstring_view name, std::int32_t value);
    ConfigObject& Set(std::wstring_view name, double value);
    ConfigObject& Set(std::wstring_view name, bool value);
    ConfigObject& Set(std::wstring_view name, ConfigObject* child);  // null: no object
    ConfigObject& Set(std::wstring_view name, ConfigObject& child) { return Set(name, &child); }
    ConfigObject& SetVariant(std::wstring_view name, const VARIANT& value);
    // Reading the member fails: through an exception record with this status (as a dual
    // interface's IDispatch reports a failing property).
    ConfigObject& Fail(std::wstring_view name, HRESULT status);
    ConfigObject& SetMethod(std::wstring_view name, Method method);
    // The member no longer exists (its name is unknown).
    ConfigObject& Remove(std::wstring_view name);
    // Makes this a collection (Count and Item) and appends an item.
    ConfigObject& Add(ConfigObject* item);
    ConfigObject& MakeCollection();

    // The first item whose Name is `name` (without regard to case), or null.
    ConfigObject* FindItem(std::wstring_view name) const;
    // How many times a member was read or called.
    int Reads(std::wstring_view name) const;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* parameters,
                                     VARIANT* result, EXCEPINFO* exception,
                                     UINT* argumentError) override;

private:
    struct Member {
        std::wstring name;
        com::CComVariant value;
        HRESULT failure = S_OK;
        Method method;
        bool removed = false;
        int reads = 0;
    };

    ConfigObject() noexcept = default;
    ~ConfigObject() = default;
    Member& Find(std::wstring_view name);  // made when missing
    const Member* Lookup(std::wstring_view name) const;
    HRESULT Item(const VARIANT& index, VARIANT* result) const;

    LONG m_references = 1;
    const IID* m_extraIid = nullptr;
    std::vector<Member> m_members;
    bool m_collection = false;
    std::vector<com::CComPtr<ConfigObject>> m_items;
};

// Objects of the store's layout, with every member the driver reads.
// A driver session: flags Cache and RangeCheck on, the others off, an empty DriverSetup, no
// hardware asset, no software module, no virtual names and no data components.
com::CComPtr<ConfigObject> MakeSession(const wchar_t* name);
// A software module: no data components, no physical names.
com::CComPtr<ConfigObject> MakeModule(const wchar_t* name);
com::CComPtr<ConfigObject> MakeHardwareAsset(const wchar_t* descriptor);
com::CComPtr<ConfigObject> MakeCollection();
// A virtual name, with ranges {Min, Max, StartingPhysicalIndex}.
struct VirtualRange {
    std::int32_t min;
    std::int32_t max;
    std::int32_t start;
};
com::CComPtr<ConfigObject> MakeVirtualName(const wchar_t* name, const wchar_t* mapTo,
                                           std::vector<VirtualRange> ranges = {});
// A data component of a type ("String", "Integer", "Real", "Boolean", "Structure", ...) with a
// Value (VT_EMPTY: no Value member).
com::CComPtr<ConfigObject> MakeDataComponent(const wchar_t* name, const wchar_t* type,
                                             const VARIANT& value);
// The structure "Configurable Initial Settings" of a session or module, holding the components.
com::CComPtr<ConfigObject> MakeInitialSettings(std::vector<com::CComPtr<ConfigObject>> components);
com::CComPtr<ConfigObject> MakePhysicalName(const wchar_t* name, const wchar_t* repCapName);

// The store, registered as the class object of the store's CLSID for its lifetime (the calling
// thread must have initialised COM).
class FakeConfigStore {
public:
    FakeConfigStore();
    ~FakeConfigStore();
    FakeConfigStore(const FakeConfigStore&) = delete;
    FakeConfigStore& operator=(const FakeConfigStore&) = delete;

    // Adds a driver session, or a software module, and returns it.
    ConfigObject& AddSession(const wchar_t* name);
    ConfigObject& AddModule(const wchar_t* name);

    ConfigObject& Root() { return *m_root; }
    ConfigObject& Sessions() { return *m_sessions; }
    ConfigObject& Modules() { return *m_modules; }
    bool Registered() const { return m_cookie != 0; }
    // What Deserialize was given, in order.
    const std::vector<std::wstring>& DeserializedLocations() const { return m_locations; }
    int Creations() const { return m_creations; }

    // Knobs: creation fails; the store lacks IIviConfigStore; Deserialize fails.
    HRESULT createResult = S_OK;
    bool offersConfigStore = true;
    HRESULT deserializeResult = S_OK;

private:
    class Factory;

    com::CComPtr<ConfigObject> m_root;
    com::CComPtr<ConfigObject> m_sessions;  // the store's DriverSessions
    com::CComPtr<ConfigObject> m_modules;   // the store's SoftwareModules
    std::vector<std::wstring> m_locations;
    int m_creations = 0;
    com::CComPtr<IClassFactory> m_factory;
    DWORD m_cookie = 0;
};

}  // namespace zelk::test
