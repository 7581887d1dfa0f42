// Trace plug-ins found through the component category: a recording plug-in class, a class that
// offers no IDispatch and a class id without a class object, all registered in the category in
// the test prefix for the length of a test and removed again.
#include <gtest/gtest.h>

#include <windows.h>

#include <comcat.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "com/bstr.h"
#include "framework/ComEntry.h"
#include "framework/TracePluginCategory.h"
#include "trace_test_support.h"

namespace zelk::test {
namespace {

using framework::CATID_ZelkTracePlugin;

// {114066C7-0198-4F24-A68D-AB5C995A2343} the recording plug-in
const CLSID kRecordingPlugin = {
    0x114066c7, 0x0198, 0x4f24, {0xa6, 0x8d, 0xab, 0x5c, 0x99, 0x5a, 0x23, 0x43}};
// {B37051E7-4190-4C23-9158-B270C2A27399} a class without IDispatch
const CLSID kNoDispatchPlugin = {
    0xb37051e7, 0x4190, 0x4c23, {0x91, 0x58, 0xb2, 0x70, 0xc2, 0xa2, 0x73, 0x99}};
// {DE0E7FC1-6925-49D8-826F-BE5A17014897} registered in the category, but no class object
const CLSID kMissingPlugin = {
    0xde0e7fc1, 0x6925, 0x49d8, {0x82, 0x6f, 0xbe, 0x5a, 0x17, 0x01, 0x48, 0x97}};

// One OnTraceEvent call as a plug-in received it.
struct TraceEvent {
    // Zero-filled, so an entry that is not written reads as VT_EMPTY.
    VARTYPE types[4] = {};  // of the arguments, first declared first
    DWORD processId = 0;
    std::string baseName;
    long kind = 0;
    std::string record;
};

// Guards the vector behind Events(). Plugin::Invoke and TakeEvents hold it while they touch the
// list. As a function-local static it is built on first use.
std::mutex& EventLock() {
    static std::mutex lock;
    return lock;
}
// Shared by all Plugin objects, because the tests never see the instances that COM creates. It
// does not lock by itself, so the caller must hold EventLock().
std::vector<TraceEvent>& Events() {
    static std::vector<TraceEvent> events;
    return events;
}
// Hands over the recorded events and leaves the list empty, so each call returns just what arrived
// since the one before. The result is move-constructed before the lock guard is destroyed, so the
// whole hand-over happens under the lock.
std::vector<TraceEvent> TakeEvents() {
    const std::lock_guard<std::mutex> lock(EventLock());
    return std::move(Events());
}

// Number of Plugin objects not yet destroyed, kept by the constructor and destructor. TearDown
// expects 0, which shows up a reference that was taken and not released.
std::atomic<long> livePlugins{0};

// The id that GetIDsOfNames hands out and the only one that Invoke accepts, so a caller gets
// through only by looking the method up by name first.
constexpr DISPID kOnTraceEvent = 7;

// A plug-in object: IDispatch (when `dispatch`) that records every OnTraceEvent call.
class Plugin final : public IDispatch {
public:
    explicit Plugin(bool dispatch) : m_dispatch(dispatch) { ++livePlugins; }
    ~Plugin() { --livePlugins; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        // With m_dispatch false the object still derives from IDispatch but admits only to
        // IUnknown. That is what makes kNoDispatchPlugin a class that can be created but not used
        // for tracing.
        if (iid == IID_IUnknown || (m_dispatch && iid == IID_IDispatch)) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&m_references); }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = InterlockedDecrement(&m_references);
        if (left == 0) {
            delete this;
        }
        // Returns the local copy of the count, since m_references is gone once the object has
        // deleted itself.
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override {
        // Accepts a single name per lookup and compares it without regard to case, as is usual for
        // Automation names.
        if (count != 1 || lstrcmpiW(names[0], framework::kTracePluginMethodName) != 0) {
            return DISP_E_UNKNOWNNAME;
        }
        ids[0] = kOnTraceEvent;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* parameters,
                                     VARIANT*, EXCEPINFO*, UINT*) override {
        // The flags must be exactly DISPATCH_METHOD, with no property flag combined, and the
        // argument count exactly 4, because the code below indexes arguments 0 to 3 directly.
        if (id != kOnTraceEvent || flags != DISPATCH_METHOD || parameters->cArgs != 4) {
            return DISP_E_MEMBERNOTFOUND;
        }
        const VARIANT* arguments = parameters->rgvarg;  // last declared first
        TraceEvent event;
        for (int i = 0; i < 4; ++i) {
            // Turns the reversed order round: i = 0 reads arguments[3], the first declared
            // argument, and i = 3 reads arguments[0], the last. The types are stored as received,
            // so that a test can compare them with the expected ones.
            event.types[i] = arguments[3 - i].vt;
        }
        event.processId = arguments[3].ulVal;
        // Copied into a std::string because the BSTR belongs to the caller and may be freed after
        // the call returns.
        event.baseName = Narrow(arguments[2].bstrVal);
        event.kind = arguments[1].lVal;
        event.record = Narrow(arguments[0].bstrVal);
        // Taken only once the event is complete, so the lock covers nothing but the append.
        const std::lock_guard<std::mutex> lock(EventLock());
        Events().push_back(std::move(event));
        return S_OK;
    }

private:
    // Starts at 1 for the creator, PluginFactory::CreateInstance, which gives that reference up
    // again before it returns.
    LONG m_references = 1;
    bool m_dispatch;
};

// Class object for both plug-in kinds; the flag is passed on to each Plugin it creates. It is a
// member of PluginRegistration and is not reference counted, so it must be revoked from COM before
// that object's members are destroyed.
class PluginFactory final : public IClassFactory {
public:
    explicit PluginFactory(bool dispatch) : m_dispatch(dispatch) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // lives as long as the test
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        *out = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        Plugin* plugin = new Plugin(m_dispatch);
        const HRESULT hr = plugin->QueryInterface(iid, out);
        // Drops the creator's reference. After a successful QueryInterface the count goes 1, 2, 1
        // and the caller owns the object. If the interface is refused it goes 1, 0, which deletes
        // the plug-in at once and leaves livePlugins unchanged.
        plugin->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    bool m_dispatch;
};

std::string ClassKey(const CLSID& id) {
    wchar_t text[64] = {};
    // The braced text form of a GUID is 38 characters plus the terminator, so it fits into the 64.
    StringFromGUID2(id, text, 64);
    return "CLSID\\" + Narrow(text);
}

bool ClassKeyExists(const CLSID& id) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, ClassKey(id).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// The three classes registered in the plug-in category (with the category itself) and the class
// objects of two of them, all removed again at the end of the scope.
class PluginRegistration {
public:
    PluginRegistration() {
        EXPECT_STATUS(
            S_OK, CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ICatRegister, reinterpret_cast<void**>(m_register.put())));
        // Without the category manager nothing gets registered. Both cookies then stay 0 and the
        // destructor skips the category clean-up.
        if (m_register == nullptr) {
            return;
        }
        CATEGORYINFO info{};
        info.catid = CATID_ZelkTracePlugin;
        info.lcid = 0x409;
        lstrcpyW(info.szDescription, L"Zelk method trace plug-ins");
        EXPECT_STATUS(S_OK, m_register->RegisterCategories(1, &info));
        // Covers kMissingPlugin too, so enumerating the category yields three classes, although
        // only two class objects are registered below.
        for (const CLSID* id : kClasses) {
            CATID category = CATID_ZelkTracePlugin;
            EXPECT_STATUS(S_OK, m_register->RegisterClassImplCategories(*id, 1, &category));
        }
        // REGCLS_MULTIPLEUSE keeps the class object available after its first use. The plug-ins
        // are created again at every trace start, and a single-use registration would serve only
        // the first.
        EXPECT_STATUS(S_OK,
                      CoRegisterClassObject(kRecordingPlugin, &m_recording, CLSCTX_INPROC_SERVER,
                                            REGCLS_MULTIPLEUSE, &m_recordingCookie));
        EXPECT_STATUS(S_OK,
                      CoRegisterClassObject(kNoDispatchPlugin, &m_noDispatch, CLSCTX_INPROC_SERVER,
                                            REGCLS_MULTIPLEUSE, &m_noDispatchCookie));
    }
    ~PluginRegistration() {
        // Revoked first, in the destructor body, while the factories that COM points to are still
        // alive as members.
        CoRevokeClassObject(m_recordingCookie);
        CoRevokeClassObject(m_noDispatchCookie);
        if (m_register == nullptr) {
            return;
        }
        for (const CLSID* id : kClasses) {
            CATID category = CATID_ZelkTracePlugin;
            m_register->UnRegisterClassImplCategories(*id, 1, &category);
            // Unregistering the category leaves the class's own key under CLSID behind, so the
            // tree is deleted separately. TearDown checks that it is gone.
            RegDeleteTreeA(HKEY_CLASSES_ROOT, ClassKey(*id).c_str());
        }
        CATID category = CATID_ZelkTracePlugin;
        m_register->UnRegisterCategories(1, &category);
    }
    PluginRegistration(const PluginRegistration&) = delete;
    PluginRegistration& operator=(const PluginRegistration&) = delete;

    static constexpr const CLSID* kClasses[] = {&kRecordingPlugin, &kNoDispatchPlugin,
                                                &kMissingPlugin};

private:
    com::CComPtr<ICatRegister> m_register;
    PluginFactory m_recording{true};
    PluginFactory m_noDispatch{false};
    DWORD m_recordingCookie = 0;
    DWORD m_noDispatchCookie = 0;
};

class TracePluginTest : public TraceTest {
protected:
    void SetUp() override {
        TraceTest::SetUp();
        registration = std::make_unique<PluginRegistration>();
        // The event list is static and outlives a fixture, so anything left from an earlier test
        // is discarded here.
        TakeEvents();
    }
    void TearDown() override {
        // The trace file gives its plug-ins back before the classes are unregistered.
        if (driver != nullptr && driver->ChildKinds() != 0) {
            driver->DetachTree();
        }
        driver = nullptr;
        itf.Release();
        // Checked after the driver is let go and before the classes are unregistered: by now every
        // plug-in must have been released.
        EXPECT_EQ(0, livePlugins.load());
        registration.reset();
        for (const CLSID* id : PluginRegistration::kClasses) {
            EXPECT_FALSE(ClassKeyExists(*id));
        }
        TraceTest::TearDown();
    }

    // The records of the file as the plug-in receives them: each top-level "Method" element
    // from its "<" to the CR LF after its end tag.
    std::vector<std::string> FileRecords() {
        std::vector<std::string> records;
        const std::string text = Records();
        // The single tab after the line break selects top-level elements. A nested call is
        // indented by two tabs and does not match, so it stays part of its parent's record.
        for (std::size_t at = text.find("\r\n\t<Method "); at != std::string::npos;) {
            // Skips CR, LF and the tab, so that the record begins at "<".
            const std::size_t begin = at + 3;
            const std::size_t end = text.find("\r\n\t</Method>\r\n", begin);
            if (end == std::string::npos) {
                // An element without its end tag is not a complete record and is left out.
                break;
            }
            // The end pattern is 14 characters long: 3 for CR LF tab, 9 for the end tag and 2 for
            // the closing CR LF, which belongs to the record.
            records.push_back(text.substr(begin, end + 14 - begin));
            // Resumes at end + 12, the closing CR LF, because the same line break also starts the
            // search pattern of the next record. Resuming at end + 14 would miss an element that
            // follows directly.
            at = text.find("\r\n\t<Method ", end + 12);
        }
        return records;
    }

    std::unique_ptr<PluginRegistration> registration;
};

TEST_F(TracePluginTest, EachTopLevelCallReachesThePluginOnceWithItsNestedCalls) {
    ASSERT_STATUS(S_OK, StartTrace());
    EXPECT_EQ(1u, File().GetPluginCount());  // the other two classes are skipped
    // Makes Run call back into the driver, so that one traced call is nested inside another.
    driver->runStep = [&](framework::CNode&, long) { return itf->put_Level(2.0); };
    ASSERT_STATUS(S_OK, itf->put_Level(1.0));
    ASSERT_STATUS(S_OK, itf->Run(1));
    const com::CComPtr<IFakeChannel> channel = ChannelOf(*driver, "FakeDacChannel", 1);
    long value = 0;
    ASSERT_STATUS(S_OK, channel->get_Value(&value));
    driver->runStep = nullptr;

    const std::vector<TraceEvent> events = TakeEvents();
    const std::vector<std::string> records = FileRecords();
    // Four calls were made but three records are expected: put_Level(1.0), Run with put_Level(2.0)
    // inside it, and get_Value on the channel.
    ASSERT_EQ(3u, records.size());
    ASSERT_EQ(3u, events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        const TraceEvent& event = events[i];
        // The plug-in must get the same text as the file, in the same order.
        EXPECT_EQ(records[i], event.record);
        EXPECT_TRUE(event.record.starts_with("<Method ")) << event.record;
        EXPECT_TRUE(event.record.ends_with("</Method>\r\n")) << event.record;
        EXPECT_EQ(VT_UI4, event.types[0]);
        EXPECT_EQ(VT_BSTR, event.types[1]);
        EXPECT_EQ(VT_I4, event.types[2]);
        EXPECT_EQ(VT_BSTR, event.types[3]);
        EXPECT_EQ(GetCurrentProcessId(), event.processId);
        // Holds for the channel's get_Value as well: its event carries the driver's base name too.
        EXPECT_EQ("FakeDriver", event.baseName);
        EXPECT_EQ(1, event.kind);
    }
    // Index 1 is the Run call. The two tabs show that put_Level sits one level below it in the
    // same record.
    EXPECT_NE(std::string::npos, events[1].record.find("\t\t<Method Name=\"put_Level\""));
}

TEST_F(TracePluginTest, AStartLoadsThePluginsAfreshSoEachCallStillReachesThemOnce) {
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE(start);
        ASSERT_STATUS(S_OK, StartTrace({}, "run" + std::to_string(start) + ".xml"));
        EXPECT_EQ(1u, File().GetPluginCount());
        ASSERT_STATUS(S_OK, itf->put_Level(start));
        // Taking the events also empties the list, so every round counts from zero. If plug-ins of
        // an earlier start were still attached, the second round would deliver more than one
        // event.
        EXPECT_EQ(1u, TakeEvents().size());
        CloseNow();
    }
    // Trace off: the plug-ins are loaded, but no call is traced.
    ASSERT_STATUS(S_OK, File().Start("FakeDriver", framework::TraceSettings{}));
    EXPECT_EQ(1u, File().GetPluginCount());
    ASSERT_STATUS(S_OK, itf->put_Level(4.0));
    EXPECT_EQ(0u, TakeEvents().size());
}

TEST_F(TracePluginTest, APasswordReachesThePluginMasked) {
    ASSERT_STATUS(S_OK, StartTrace());
    const framework::CCallContext context(IID_IFakeDriver, "IFakeDriver", "WriteFile");
    com::CComBSTR data;
    ASSERT_STATUS(S_OK, data.Assign(L"constants"));
    const long password = 4711;
    // Calls the entry wrapper directly. The body uses the real password, while the trace is given
    // only the parameter's name through framework::Password, not its value.
    ASSERT_STATUS(S_OK, framework::RunComEntry(
                            *driver, context, framework::EntryCheck::Initialized,
                            [&] { return password == 4711 ? S_OK : E_FAIL; },
                            framework::In("CalibrationSet", 1L), framework::Password("Password"),
                            framework::In("Data", data.Get())));
    const std::vector<TraceEvent> events = TakeEvents();
    ASSERT_EQ(1u, events.size());
    EXPECT_NE(std::string::npos,
              events[0].record.find(
                  R"(<Parameter Name="Password" Direction="In" Value="****" DataType="Int32"/>)"));
    EXPECT_EQ(std::string::npos, events[0].record.find("4711"));
    // The file is checked as well as the event, since the value must appear in neither.
    EXPECT_EQ(std::string::npos, Records().find("4711"));
}

}  // namespace
}  // namespace zelk::test
