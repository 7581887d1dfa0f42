/*
 * Stands in for an instrument driver: COM objects in this process answer calls as a Script
 * dictates and record in it what they were asked. Constructing FakeDriverClass registers a class
 * factory, whose CreateInstance makes a driver that in turn makes one channel object per scripted
 * name. The objects keep a reference to the Script, not a copy, so a test may change the answers
 * between calls, and the Script has to outlive them. Scripted descriptions travel as the thread's
 * COM error object, which is set just before the HRESULT is returned.
 */
#include "fake_ivi_driver.h"

#include <memory>
#include <utility>

#include "com/com_ptr.h"

namespace zelk::ivic_test {

// {6A0B3E1C-5D2F-4B8A-9C71-0E4D2F6A8B13}
const CLSID kFakeDriverClsid = {
    0x6a0b3e1c, 0x5d2f, 0x4b8a, {0x9c, 0x71, 0x0e, 0x4d, 0x2f, 0x6a, 0x8b, 0x13}};
// {2F7C9D40-1E3B-4A65-8D02-7B6E5C4A3F21}
const IID IID_ITestChannels = {
    0x2f7c9d40, 0x1e3b, 0x4a65, {0x8d, 0x02, 0x7b, 0x6e, 0x5c, 0x4a, 0x3f, 0x21}};

namespace {

// Reference counting shared by the fakes: the object deletes itself on its last Release.
template <class Derived>
class RefCounted {
public:
    ULONG AddRefImpl() { return ++refs_; }
    ULONG ReleaseImpl() {
        // The decremented value is kept in a local because the object, and refs_ with it, may be
        // gone by the return.
        const ULONG left = --refs_;
        if (left == 0) {
            // The cast to Derived makes the right destructor run, since this base has no virtual
            // one.
            delete static_cast<Derived*>(this);
        }
        return left;
    }

private:
    // Starts at one: whoever calls new already owns a reference and hands it on with Attach or
    // gives it up with Release.
    std::atomic<ULONG> refs_{1};
};

// Without a scripted description the thread's error object is left as it was, not cleared.
HRESULT Answer(const Outcome& outcome) {
    if (outcome.description) {
        SetThreadErrorDescription(*outcome.description);
    }
    return outcome.hr;
}

// Keeps a null BSTR apart from an empty one, and takes the length from SysStringLen so that
// embedded null characters survive.
std::optional<std::wstring> TextOf(BSTR text) {
    return text == nullptr ? std::nullopt
                           : std::optional<std::wstring>(std::wstring(text, SysStringLen(text)));
}

class FakeChannel final : public IUnknown, public RefCounted<FakeChannel> {
public:
    FakeChannel(Script& script, std::wstring name) : script_(script), name_(std::move(name)) {
        ++script_.channelsAlive;
    }
    ~FakeChannel() { --script_.channelsAlive; }
    const std::wstring& Name() const { return name_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        // A channel offers nothing beyond IUnknown; tests tell channels apart through ChannelName.
        if (!IsEqualIID(iid, IID_IUnknown)) {
            return E_NOINTERFACE;
        }
        *object = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }

private:
    Script& script_;
    std::wstring name_;
};

class FakeDriver final : public IIviDriver, public ITestChannels, public RefCounted<FakeDriver> {
public:
    explicit FakeDriver(Script& script) : script_(script) {
        ++script_.created;
        ++script_.alive;
        for (const std::wstring& name : script_.channels) {
            // The map entry is made empty first and then takes over the new channel's initial
            // reference, so each channel lives at least as long as the driver.
            channels_.emplace(name, com::CComPtr<FakeChannel>());
            channels_[name].Attach(new FakeChannel(script_, name));
        }
    }
    ~FakeDriver() { --script_.alive; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        // IUnknown is answered through the IIviDriver base, although ITestChannels derives from it
        // too, because COM identity needs one fixed IUnknown pointer per object.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IIviDriver)) {
            *object = static_cast<IIviDriver*>(this);
        } else if (IsEqualIID(iid, IID_ITestChannels)) {
            // Counted before the check below, so refused queries count as well.
            ++script_.collectionQueries;
            if (!script_.answersChannels) {
                return E_NOINTERFACE;
            }
            *object = static_cast<ITestChannels*>(this);
        } else if (script_.otherInterfaces != nullptr) {
            // Returns at once, because the reference handed out belongs to the test's object and
            // the AddRef below would add one to this driver.
            return script_.otherInterfaces->QueryInterface(iid, object);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }

    // IIviDriver
    HRESULT STDMETHODCALLTYPE get_DriverOperation(IIviDriverOperation**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Identity(IIviDriverIdentity**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Utility(IIviDriverUtility**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Initialize(BSTR resource, VARIANT_BOOL idQuery, VARIANT_BOOL reset,
                                         BSTR options) override {
        // The arguments are recorded before the answer, so a scripted failure still shows what
        // Initialize was given.
        ++script_.initializeCalls;
        script_.resource = TextOf(resource);
        script_.options = TextOf(options);
        // Stored unconverted, so a test can tell VARIANT_TRUE (-1) from other non-zero values.
        script_.idQuery = idQuery;
        script_.reset = reset;
        return Answer(script_.initialize);
    }
    HRESULT STDMETHODCALLTYPE get_Initialized(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Close() override {
        ++script_.closeCalls;
        return Answer(script_.close);
    }

    // ITestChannels
    HRESULT STDMETHODCALLTYPE get_Item(BSTR name, IUnknown** channel) override {
        // A null name is recorded as the empty one here, unlike the texts of Initialize.
        const std::wstring text = TextOf(name).value_or(L"");
        script_.itemNames.push_back(text);
        *channel = nullptr;
        // Tested before the map, so a scripted channel called "null" would not be handed out.
        if (text == L"null") {
            return S_OK;
        }
        // A known name gives the same object each time, with a reference added for the caller
        // beside the map's own. With the default script "CH2" is found, while "CH9" gets the
        // unknownChannel answer.
        const auto found = channels_.find(text);
        if (found == channels_.end()) {
            return Answer(script_.unknownChannel);
        }
        *channel = found->second.Get();
        (*channel)->AddRef();
        return S_OK;
    }

private:
    Script& script_;
    std::map<std::wstring, com::CComPtr<FakeChannel>> channels_;
};

}  // namespace

// Makes one new FakeDriver per CreateInstance call, all of them bound to the same Script.
class FakeDriverClass::Factory final : public IClassFactory, public RefCounted<Factory> {
public:
    explicit Factory(Script& script) : script_(script) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) {
            return E_NOINTERFACE;
        }
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        // Holds the creation reference until return, while QueryInterface adds the caller's. If
        // the interface is refused, the count drops to zero here and the driver is destroyed.
        com::CComPtr<IIviDriver> driver;
        driver.Attach(new FakeDriver(script_));
        return driver->QueryInterface(iid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    Script& script_;
};

// This object keeps the factory's creation reference. REGCLS_MULTIPLEUSE lets the one registration
// serve repeated activations.
FakeDriverClass::FakeDriverClass(Script& script) : factory_(new Factory(script)) {
    if (FAILED(CoRegisterClassObject(kFakeDriverClsid, factory_, CLSCTX_INPROC_SERVER,
                                     REGCLS_MULTIPLEUSE, &cookie_))) {
        // Zero marks a failed registration, for Registered() and for the destructor.
        cookie_ = 0;
    }
}

// Revokes first, so that COM gives up the factory before this object's own reference goes.
FakeDriverClass::~FakeDriverClass() {
    if (cookie_ != 0) {
        CoRevokeClassObject(cookie_);
    }
    factory_->Release();
}

// The text is set through ICreateErrorInfo, but the thread takes an IErrorInfo, hence the query in
// between. If a step fails, the thread keeps the error object it had.
void SetThreadErrorDescription(const std::wstring& description) {
    com::CComPtr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.put()))) {
        return;
    }
    create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
    com::CComPtr<IErrorInfo> info;
    if (SUCCEEDED(create.QueryInterface(IID_IErrorInfo, info.put()))) {
        SetErrorInfo(0, info);
    }
}

void SetThreadErrorWithoutDescription() {
    com::CComPtr<ICreateErrorInfo> create;
    com::CComPtr<IErrorInfo> info;
    if (SUCCEEDED(CreateErrorInfo(create.put())) &&
        SUCCEEDED(create.QueryInterface(IID_IErrorInfo, info.put()))) {
        SetErrorInfo(0, info);
    }
}

std::wstring ChannelName(IUnknown* channel) {
    // A null pointer also ends in the placeholder text, so comparing names fails without a crash.
    auto* fake = dynamic_cast<FakeChannel*>(channel);
    return fake != nullptr ? fake->Name() : L"(not a fake channel)";
}

}  // namespace zelk::ivic_test
