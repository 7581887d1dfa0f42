// A fake driver class and three fake channel kinds over the framework, standing in for the
// driver's COM classes: FakeDriver (the root, IFakeDriver) with 2 DAC, 8 counter and 16 DIO
// channels (IFakeChannel) in a simulated-looking session. Every COM method is one RunComEntry
// call, as the generated entry bodies will be. Counters record lifetimes, hook calls and walk
// orders; knobs make steps fail.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "com/com_object.h"
#include "driver/ZelkMultifunctionErrorReporter.h"
#include "framework/ComEntry.h"
#include "framework/Driver.h"
#include "framework/ErrorReporter.h"
#include "framework/RepCap.h"

namespace zelk::test {

extern "C" const IID IID_IFakeDriver;
extern "C" const IID IID_IFakeChannel;
extern "C" const CLSID CLSID_FakeDriver;

// Test-only interfaces (never marshalled).
struct IFakeDriver : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Level(double* val) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Level(double val) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Ready(VARIANT_BOOL* val) = 0;  // skips the check
    virtual HRESULT STDMETHODCALLTYPE Describe(long index, BSTR* name, long* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Adjust(long* value) = 0;  // in-out
    virtual HRESULT STDMETHODCALLTYPE Run(long step) = 0;       // the bridge runs `step`
};

struct IFakeChannel : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* val) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Value(long* val) = 0;
    virtual HRESULT STDMETHODCALLTYPE Act(long step) = 0;  // the bridge runs `step`
};

// What the fakes' Run bridges do; set by a test before the call.
using RunStep = std::function<HRESULT(framework::CNode& node, long step)>;

// Counts and records shared by every fake object of the process.
struct FakeRecord {
    static inline std::atomic<long> liveDrivers{0};
    static inline std::atomic<long> liveChannels{0};
    static inline std::atomic<long> driverFinalConstructs{0};
    static inline std::atomic<long> driverFinalReleases{0};
    // "init <path>", "close <path>", "reset <path>" of every hook call, in order.
    static std::vector<std::string>& Hooks();
    static void Reset();
};

// The three channel kinds: DAC, counter, digital I/O.
enum class FakeKind { Dac, Counter, Dio };

template <FakeKind Kind>
class FakeChannel;
using FakeDacChannel = FakeChannel<FakeKind::Dac>;
using FakeCounterChannel = FakeChannel<FakeKind::Counter>;
using FakeDioChannel = FakeChannel<FakeKind::Dio>;

class FakeDriver : public framework::_Driver<FakeDriver>, public IFakeDriver {
public:
    FakeDriver();
    ~FakeDriver() override;

    static std::span<const com::InterfaceEntry> GetInterfaceMap();

    // Creation hooks of the COM object: the driver class's part, then the framework's.
    HRESULT FinalConstruct();
    void FinalRelease();

    // Framework hooks.
    HRESULT OnDriverFinalConstruct() override;
    void OnDriverFinalRelease() override;
    HRESULT OnInitialized() override;
    HRESULT OnClose() override;
    void OnReset() override;
    framework::IIoSession* GetIO() override { return io; }
    framework::IErrorReporter* GetErrorReporter() override { return m_reporter.get(); }
    driver::CZelkMultifunctionErrorReporter* Reporter() { return m_reporter.get(); }
    const char* GetClassName() override { return "FakeDriver"; }
    bool IsModelSupported() override { return acceptEveryModel || CDriver::IsModelSupported(); }
    HRESULT GetRepCapPhysicalNames(std::string_view className,
                                   std::vector<std::string>& names) override;
    const framework::RepCapTypeEntry* const* GetRepCapTypes() override;
    HRESULT ReadInstrumentIdentity() override { return S_OK; }
    HRESULT ConnectInstrument() override { return S_OK; }
    HRESULT ClearInstrumentStatus() override { return S_OK; }
    HRESULT DisconnectInstrument() override { return S_OK; }
    HRESULT PollInstrumentErrors() override { return S_OK; }
    HRESULT ValueToString(std::string_view, std::int32_t, std::string&) override {
        return E_NOTIMPL;
    }
    HRESULT StringToValue(std::string_view, std::string_view, std::int32_t&) override {
        return E_NOTIMPL;
    }
    std::int32_t GetMaxStringLength(std::string_view) override { return 0; }

    // IFakeDriver: one entry body each.
    HRESULT STDMETHODCALLTYPE get_Level(double* val) override;
    HRESULT STDMETHODCALLTYPE put_Level(double val) override;
    HRESULT STDMETHODCALLTYPE get_Ready(VARIANT_BOOL* val) override;
    HRESULT STDMETHODCALLTYPE Describe(long index, BSTR* name, long* count) override;
    HRESULT STDMETHODCALLTYPE Adjust(long* value) override;
    HRESULT STDMETHODCALLTYPE Run(long step) override;

    // What Initialize will do: attach the tree and mark the driver initialised (and undo).
    HRESULT AttachTree();
    HRESULT DetachTree();

    // Test access to the framework's fields.
    void SetInitialized(bool value) { m_initialized = value; }
    void SetModel(std::string model) { m_instrumentModel = std::move(model); }
    framework::OperationFlags& Flags() { return m_flags; }
    void MapPhysicalToVirtual(std::string physical, std::string virtualName) {
        m_physicalToVirtual[framework::LowerCaseName(physical)] = std::move(virtualName);
    }
    void AddCachedValue(std::string key, std::unique_ptr<framework::CachedValue> value) {
        m_cachedValues[std::move(key)] = std::move(value);
    }
    std::size_t ChildKinds() const { return m_children.size(); }

    // Knobs.
    framework::IIoSession* io = nullptr;
    bool acceptEveryModel = false;
    long dacCount = 2;
    long counterCount = 8;
    long dioCount = 16;
    HRESULT physicalNamesResult = S_OK;  // GetRepCapPhysicalNames fails with it when set
    RunStep runStep;

private:
    // The driver's bridges.
    HRESULT GetLevelImpl(double* val);
    HRESULT DescribeImpl(long index, BSTR* name, long* count);

    std::unique_ptr<driver::CZelkMultifunctionErrorReporter> m_reporter;
    double m_level = 0.0;
};

// Fails the creation of the n-th channel object from now on (1-based; 0: none fails).
void FailChannelCreation(long nth);

template <FakeKind Kind>
class FakeChannel : public framework::_RepCap<FakeChannel<Kind>>, public IFakeChannel {
public:
    FakeChannel() { ++FakeRecord::liveChannels; }
    ~FakeChannel() override { --FakeRecord::liveChannels; }

    static std::span<const com::InterfaceEntry> GetInterfaceMap();
    static const char* ClassName();
    static const char* RepCapName();

    const char* GetClassName() override { return ClassName(); }
    HRESULT OnInitialized() override;
    HRESULT OnClose() override;
    void OnReset() override;

    HRESULT STDMETHODCALLTYPE get_Name(BSTR* val) override;
    HRESULT STDMETHODCALLTYPE get_Value(long* val) override;
    HRESULT STDMETHODCALLTYPE Act(long step) override;

    void AddCachedValue(std::string key, std::unique_ptr<framework::CachedValue> value) {
        this->m_cachedValues[std::move(key)] = std::move(value);
    }

    // Knobs shared by the kind.
    static inline HRESULT initializeResult = S_OK;  // OnInitialized of the channel named below
    static inline HRESULT closeResult = S_OK;
    static inline std::string failingName;
    static inline RunStep runStep;
};

extern template class FakeChannel<FakeKind::Dac>;
extern template class FakeChannel<FakeKind::Counter>;
extern template class FakeChannel<FakeKind::Dio>;

// A new FakeDriver through the COM layer, holding one reference.
com::CComPtr<IFakeDriver> CreateFakeDriver(FakeDriver** object = nullptr);

// The reference count of an object (AddRef, then Release).
ULONG RefCount(IUnknown* object);

}  // namespace zelk::test
