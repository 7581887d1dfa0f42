/*
 * Answers late-bound COM calls from member lists held in memory, so that code creating the store
 * through COM meets objects a test has set up. A caller turns a member name into an id with
 * GetIDsOfNames and passes it to Invoke, which returns the stored value, runs a method or reports
 * a set failure. The Make functions build small trees of these objects, linked by child references
 * and collections. FakeConfigStore registers a class factory that hands out one shared root, so a
 * test's later changes show up in objects already created. Member slots are never erased, which
 * keeps ids valid across such changes.
 */
#include "fake_config_store.h"

#include <oleauto.h>

#include <algorithm>
#include <cwctype>

#include "ivi/ivi_config_store.h"

namespace zelk::test {

namespace {

// The dispatch ids of a collection's members; a named member's id is its position + 1.
constexpr DISPID kCountId = 100000;
// DISPID_VALUE is 0 and member ids start at 1, so the two cannot clash; it also makes Item the
// default member of a collection.
constexpr DISPID kItemId = DISPID_VALUE;

// The sizes are compared first because std::equal is given no end for the right side and would
// read past a shorter one.
bool SameName(std::wstring_view left, std::wstring_view right) {
    return left.size() == right.size() &&
           std::equal(left.begin(), left.end(), right.begin(),
                      [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); });
}

// A failure as a dual interface's IDispatch reports it: an exception record holding the status.
HRESULT Failure(HRESULT status, EXCEPINFO* exception) {
    // A caller that passes no exception record gets the bare status, as there is nowhere else to
    // put it.
    if (exception == nullptr) {
        return status;
    }
    *exception = EXCEPINFO{};
    exception->scode = status;
    return DISP_E_EXCEPTION;
}

com::CComVariant Text(const wchar_t* text) {
    return com::CComVariant::FromBstr(SysAllocString(text));
}

}  // namespace

// ---- ConfigObject ----------------------------------------------------------------------------

com::CComPtr<ConfigObject> ConfigObject::Make() {
    com::CComPtr<ConfigObject> object;
    // A new object already counts one reference, so it is attached; taking another here would keep
    // the object alive for good.
    object.Attach(new ConfigObject());
    return object;
}

// Removed members are found too and come back to life, so a Set after a Remove reuses the old
// slot, id and read count. The reference points into a vector and holds only until the next member
// is added, so callers use it at once.
ConfigObject::Member& ConfigObject::Find(std::wstring_view name) {
    for (Member& member : m_members) {
        if (SameName(member.name, name)) {
            member.removed = false;
            return member;
        }
    }
    Member& member = m_members.emplace_back();
    member.name = name;
    return member;
}

// Unlike Find, this neither adds nor revives a member, so looking up an unknown name leaves the
// object as it was.
const ConfigObject::Member* ConfigObject::Lookup(std::wstring_view name) const {
    for (const Member& member : m_members) {
        if (!member.removed && SameName(member.name, name)) {
            return &member;
        }
    }
    return nullptr;
}

ConfigObject& ConfigObject::SetVariant(std::wstring_view name, const VARIANT& value) {
    Member& member = Find(name);
    // A new value replaces whatever the member was before: a failure set by Fail and a method are
    // both dropped, since Invoke would otherwise prefer them to the value.
    member.value.Copy(&value);
    member.failure = S_OK;
    member.method = nullptr;
    return *this;
}

ConfigObject& ConfigObject::Set(std::wstring_view name, const wchar_t* text) {
    return SetVariant(name, Text(text));
}
ConfigObject& ConfigObject::Set(std::wstring_view name, std::int32_t value) {
    return SetVariant(name, com::CComVariant(static_cast<LONG>(value)));
}
ConfigObject& ConfigObject::Set(std::wstring_view name, double value) {
    return SetVariant(name, com::CComVariant(value));
}
ConfigObject& ConfigObject::Set(std::wstring_view name, bool value) {
    return SetVariant(name, com::CComVariant::FromBool(value));
}
ConfigObject& ConfigObject::Set(std::wstring_view name, ConfigObject* child) {
    com::CComVariant value;
    // The variant is filled by hand and so needs a reference of its own. A null child still gives
    // VT_DISPATCH with a null pointer, which a reader can tell from VT_EMPTY.
    value.vt = VT_DISPATCH;
    value.pdispVal = child;
    if (child != nullptr) {
        child->AddRef();
    }
    return SetVariant(name, value);
}

ConfigObject& ConfigObject::Fail(std::wstring_view name, HRESULT status) {
    // The value or method stays in place behind the failure, so Fail with S_OK brings it back. A
    // name not yet known becomes a member that fails.
    Find(name).failure = status;
    return *this;
}

ConfigObject& ConfigObject::SetMethod(std::wstring_view name, Method method) {
    // An empty method is allowed: the name stays known, but the member then holds just an empty
    // value.
    Member& member = Find(name);
    member.value.Clear();
    member.failure = S_OK;
    member.method = std::move(method);
    return *this;
}

ConfigObject& ConfigObject::Remove(std::wstring_view name) {
    // The slot is marked, not erased, because ids are positions: erasing the second of three
    // members would turn id 3 into id 2 for callers that kept it.
    Find(name).removed = true;
    return *this;
}

ConfigObject& ConfigObject::MakeCollection() {
    m_collection = true;
    return *this;
}

ConfigObject& ConfigObject::Add(ConfigObject* item) {
    m_collection = true;
    m_items.emplace_back(item);
    return *this;
}

// Items lacking a text Name are passed over. The result carries no added reference, so a caller
// that hands it on must call AddRef first. The lookup goes past Invoke and does not count as a
// read of Name.
ConfigObject* ConfigObject::FindItem(std::wstring_view name) const {
    for (const com::CComPtr<ConfigObject>& item : m_items) {
        const Member* itemName = item->Lookup(L"Name");
        if (itemName != nullptr && itemName->value.vt == VT_BSTR &&
            SameName(itemName->value.bstrVal, name)) {
            return item;
        }
    }
    return nullptr;
}

// Removed members are included, so the count survives a Remove; an unknown name gives 0.
int ConfigObject::Reads(std::wstring_view name) const {
    for (const Member& member : m_members) {
        if (SameName(member.name, name)) {
            return member.reads;
        }
    }
    return 0;
}

HRESULT ConfigObject::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    // The extra interface is answered with the plain IDispatch pointer, so a caller asking for it
    // may use just the IUnknown and IDispatch methods.
    if (iid != IID_IUnknown && iid != IID_IDispatch &&
        (m_extraIid == nullptr || iid != *m_extraIid)) {
        return E_NOINTERFACE;
    }
    AddRef();
    *object = static_cast<IDispatch*>(this);
    return S_OK;
}

ULONG ConfigObject::AddRef() {
    return InterlockedIncrement(&m_references);
}

ULONG ConfigObject::Release() {
    // The count is taken from the decrement's own result, as the object may be gone by the time it
    // is returned.
    const ULONG count = InterlockedDecrement(&m_references);
    if (count == 0) {
        delete this;
    }
    return count;
}

HRESULT ConfigObject::GetTypeInfoCount(UINT* count) {
    if (count == nullptr) {
        return E_POINTER;
    }
    *count = 0;
    return S_OK;
}

HRESULT ConfigObject::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info != nullptr) {
        *info = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT ConfigObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    // One name at a time is supported; named arguments, which would arrive as further names, are
    // refused.
    if (names == nullptr || ids == nullptr || count != 1) {
        return E_INVALIDARG;
    }
    ids[0] = DISPID_UNKNOWN;
    // Count and Item win over members of the same name, but only in a collection; elsewhere they
    // are ordinary names.
    if (m_collection && SameName(names[0], L"Count")) {
        ids[0] = kCountId;
    } else if (m_collection && SameName(names[0], L"Item")) {
        ids[0] = kItemId;
    } else if (const Member* member = Lookup(names[0])) {
        // The id is the position plus one: the third member added gets id 3, which Invoke turns
        // back into index 2.
        ids[0] = static_cast<DISPID>(member - m_members.data()) + 1;
    }
    return ids[0] == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK;
}

HRESULT ConfigObject::Item(const VARIANT& index, VARIANT* result) const {
    ConfigObject* item = nullptr;
    // A text is always taken as a name, so the text "2" finds an item named 2 and not the second
    // item.
    if (index.vt == VT_BSTR) {
        item = FindItem(index.bstrVal != nullptr ? index.bstrVal : L"");
    } else {
        com::CComVariant number;
        // Other types are converted to a 32-bit integer first. With two items, index 2 gives
        // m_items[1], while 0, 3 and anything that does not convert end in E_INVALIDARG.
        if (SUCCEEDED(VariantChangeType(&number, const_cast<VARIANT*>(&index), 0, VT_I4)) &&
            number.lVal >= 1 && static_cast<std::size_t>(number.lVal) <= m_items.size()) {
            item = m_items[static_cast<std::size_t>(number.lVal) - 1];
        }
    }
    if (item == nullptr) {
        return E_INVALIDARG;
    }
    if (result != nullptr) {
        VariantInit(result);
        result->vt = VT_DISPATCH;
        result->pdispVal = item;
        item->AddRef();
    }
    return S_OK;
}

HRESULT ConfigObject::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* parameters,
                             VARIANT* result, EXCEPINFO* exception, UINT*) {
    // COM passes arguments in reverse order, so the last entry of rgvarg is the first argument;
    // any others are ignored.
    const VARIANT* argument = parameters != nullptr && parameters->cArgs > 0
                                  ? &parameters->rgvarg[parameters->cArgs - 1]
                                  : nullptr;
    // The caller's result may be uninitialised memory. VariantCopy clears its target before
    // writing, so without this it could free a garbage pointer.
    if (result != nullptr) {
        VariantInit(result);
    }
    if (m_collection && id == kCountId) {
        if (result != nullptr) {
            result->vt = VT_I4;
            result->lVal = static_cast<LONG>(m_items.size());
        }
        return S_OK;
    }
    if (m_collection && id == kItemId) {
        if (argument == nullptr) {
            return DISP_E_BADPARAMCOUNT;
        }
        const HRESULT hr = Item(*argument, result);
        return FAILED(hr) ? Failure(hr, exception) : hr;
    }
    // An id obtained before the member was removed lands here as well, since its slot still
    // exists.
    if (id < 1 || static_cast<std::size_t>(id) > m_members.size() ||
        m_members[static_cast<std::size_t>(id) - 1].removed) {
        return DISP_E_MEMBERNOTFOUND;
    }
    Member& member = m_members[static_cast<std::size_t>(id) - 1];
    // Counted before the failure check, so that attempts that fail count too.
    ++member.reads;
    if (FAILED(member.failure)) {
        return Failure(member.failure, exception);
    }
    if (member.method) {
        // The method always gets a real variant to fill, even when the caller wants no result, so
        // methods need no null check. On failure the caller's result stays empty.
        com::CComVariant value;
        const HRESULT hr = member.method(argument, &value);
        if (FAILED(hr)) {
            return Failure(hr, exception);
        }
        return result != nullptr ? value.Detach(result) : S_OK;
    }
    // Plain values can only be read; a call flagged as both method and property get, as some
    // clients send, still passes.
    if ((flags & DISPATCH_PROPERTYGET) == 0) {
        return DISP_E_MEMBERNOTFOUND;
    }
    return result != nullptr ? VariantCopy(result, &member.value) : S_OK;
}

// ---- Store layout --------------------------------------------------------------------------

com::CComPtr<ConfigObject> MakeCollection() {
    com::CComPtr<ConfigObject> collection = ConfigObject::Make();
    collection->MakeCollection();
    return collection;
}

com::CComPtr<ConfigObject> MakeSession(const wchar_t* name) {
    com::CComPtr<ConfigObject> session = ConfigObject::Make();
    // The casts on the null children choose the object overload; a bare nullptr would fit the text
    // overload equally well and not compile.
    session->Set(L"Name", name)
        .Set(L"Cache", true)
        .Set(L"InterchangeCheck", false)
        .Set(L"QueryInstrStatus", false)
        .Set(L"RangeCheck", true)
        .Set(L"RecordCoercions", false)
        .Set(L"Simulate", false)
        .Set(L"DriverSetup", L"")
        .Set(L"HardwareAsset", static_cast<ConfigObject*>(nullptr))
        .Set(L"SoftwareModule", static_cast<ConfigObject*>(nullptr))
        .Set(L"VirtualNames", MakeCollection())
        .Set(L"DataComponents", MakeCollection());
    return session;
}

com::CComPtr<ConfigObject> MakeModule(const wchar_t* name) {
    com::CComPtr<ConfigObject> module = ConfigObject::Make();
    module->Set(L"Name", name)
        .Set(L"DataComponents", MakeCollection())
        .Set(L"PhysicalNames", MakeCollection());
    return module;
}

com::CComPtr<ConfigObject> MakeHardwareAsset(const wchar_t* descriptor) {
    com::CComPtr<ConfigObject> asset = ConfigObject::Make();
    asset->Set(L"IOResourceDescriptor", descriptor);
    return asset;
}

com::CComPtr<ConfigObject> MakeVirtualName(const wchar_t* name, const wchar_t* mapTo,
                                           std::vector<VirtualRange> ranges) {
    // Without ranges the member is still there, as an empty collection.
    com::CComPtr<ConfigObject> rangeCollection = MakeCollection();
    for (const VirtualRange& range : ranges) {
        com::CComPtr<ConfigObject> item = ConfigObject::Make();
        item->Set(L"Min", range.min)
            .Set(L"Max", range.max)
            .Set(L"StartingPhysicalIndex", range.start);
        rangeCollection->Add(item);
    }
    com::CComPtr<ConfigObject> virtualName = ConfigObject::Make();
    virtualName->Set(L"Name", name).Set(L"MapTo", mapTo).Set(L"VirtualRanges", rangeCollection);
    return virtualName;
}

com::CComPtr<ConfigObject> MakeDataComponent(const wchar_t* name, const wchar_t* type,
                                             const VARIANT& value) {
    com::CComPtr<ConfigObject> component = ConfigObject::Make();
    component->Set(L"Name", name).Set(L"Type", type);
    // Leaving the member out makes its name unknown to GetIDsOfNames, which differs from a Value
    // that exists but is empty.
    if (value.vt != VT_EMPTY) {
        component->SetVariant(L"Value", value);
    }
    return component;
}

com::CComPtr<ConfigObject> MakeInitialSettings(std::vector<com::CComPtr<ConfigObject>> components) {
    com::CComPtr<ConfigObject> collection = MakeCollection();
    for (const com::CComPtr<ConfigObject>& component : components) {
        collection->Add(component);
    }
    com::CComPtr<ConfigObject> structure =
        MakeDataComponent(L"Configurable Initial Settings", L"Structure", com::CComVariant());
    structure->Set(L"DataComponents", collection);
    return structure;
}

com::CComPtr<ConfigObject> MakePhysicalName(const wchar_t* name, const wchar_t* repCapName) {
    com::CComPtr<ConfigObject> entry = ConfigObject::Make();
    entry->Set(L"Name", name).Set(L"RepCapName", repCapName);
    return entry;
}

// ---- FakeConfigStore ---------------------------------------------------------------------------

class FakeConfigStore::Factory final : public IClassFactory {
public:
    explicit Factory(FakeConfigStore& store) noexcept : m_store(store) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_IClassFactory) {
            return E_NOINTERFACE;
        }
        AddRef();
        *object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&m_references); }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG count = InterlockedDecrement(&m_references);
        if (count == 0) {
            delete this;
        }
        return count;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        // Failed creations are counted as well, but refused aggregation is not.
        ++m_store.m_creations;
        if (FAILED(m_store.createResult)) {
            return m_store.createResult;
        }
        // Set anew on each creation, so a test can change offersConfigStore between two of them.
        // As the root is shared, the change also reaches pointers handed out earlier.
        m_store.m_root->SetExtraIid(m_store.offersConfigStore ? &ivi::kIviConfigStoreIid : nullptr);
        return m_store.m_root->QueryInterface(iid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    LONG m_references = 1;
    FakeConfigStore& m_store;
};

FakeConfigStore::FakeConfigStore()
    : m_root(ConfigObject::Make()), m_sessions(MakeCollection()), m_modules(MakeCollection()) {
    m_root->Set(L"ProcessDefaultLocation", L"")
        .Set(L"MasterLocation", L"C:\\ivi\\master-store.xml")
        .Set(L"DriverSessions", m_sessions.Get())
        .Set(L"SoftwareModules", m_modules.Get())
        .SetMethod(L"Deserialize",
                   [this](const VARIANT* argument, VARIANT*) {
                       // The location is recorded before the result is returned, so failing calls
                       // show up too; a missing or non-text argument is recorded as an empty text.
                       m_locations.emplace_back(argument != nullptr && argument->vt == VT_BSTR &&
                                                        argument->bstrVal != nullptr
                                                    ? argument->bstrVal
                                                    : L"");
                       return deserializeResult;
                   })
        .SetMethod(L"GetDriverSession", [this](const VARIANT* argument, VARIANT* result) {
            ConfigObject* session =
                argument != nullptr && argument->vt == VT_BSTR
                    ? m_sessions->FindItem(argument->bstrVal != nullptr ? argument->bstrVal : L"")
                    : nullptr;
            if (session == nullptr) {
                return E_INVALIDARG;
            }
            result->vt = VT_DISPATCH;
            result->pdispVal = session;
            // FindItem adds no reference, and the caller will release the one it receives in the
            // result.
            session->AddRef();
            return S_OK;
        });
    m_factory.Attach(new Factory(*this));
    // Registration comes last, when the root has all its members, because creation can succeed
    // from here on.
    const HRESULT hr = CoRegisterClassObject(ivi::kConfigStoreClsid, m_factory,
                                             CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &m_cookie);
    if (FAILED(hr)) {
        // A zero cookie makes Registered return false and keeps the destructor from revoking a
        // registration that never took place.
        m_cookie = 0;
    }
}

FakeConfigStore::~FakeConfigStore() {
    // Revoking comes first, so that COM starts no new creation through a factory whose store is
    // being torn down.
    if (m_cookie != 0) {
        CoRevokeClassObject(m_cookie);
    }
    // The store's members refer to this object: drop them before it goes.
    m_root->SetMethod(L"Deserialize", nullptr).SetMethod(L"GetDriverSession", nullptr);
}

ConfigObject& FakeConfigStore::AddSession(const wchar_t* name) {
    com::CComPtr<ConfigObject> session = MakeSession(name);
    m_sessions->Add(session);
    return *session;  // the collection keeps it
}

ConfigObject& FakeConfigStore::AddModule(const wchar_t* name) {
    com::CComPtr<ConfigObject> module = MakeModule(name);
    m_modules->Add(module);
    return *module;
}

}  // namespace zelk::test
