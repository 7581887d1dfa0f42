/*
 * Implements a small COM driver with three kinds of channel, on which the framework's entry code
 * and node tree can be tested without an instrument. Each interface method passes its body to
 * RunComEntry with its parameters marked as In, Out or InOut. AttachTree and DetachTree take the
 * driver and its channels through initialisation and close, and the hooks called on the way are
 * logged in FakeRecord. Tests steer the outcome through preset results, channel counts,
 * replaceable steps and a countdown that makes one channel creation fail.
 */
#include "fake_driver.h"

#include <cstdio>
#include <mutex>

#include "com/bstr.h"

namespace zelk::test {

using framework::EntryCheck;
using framework::In;
using framework::InOut;
using framework::MessageId;
using framework::Out;
using framework::RunComEntry;

// A const object at namespace scope is local to its source file by default; extern makes these
// three visible to the tests.
extern "C" const IID IID_IFakeDriver = {
    0x5d0c6a10, 0x4b1e, 0x4c52, {0x9a, 0x31, 0x2e, 0x70, 0x11, 0x8c, 0x40, 0x01}};
extern "C" const IID IID_IFakeChannel = {
    0x5d0c6a10, 0x4b1e, 0x4c52, {0x9a, 0x31, 0x2e, 0x70, 0x11, 0x8c, 0x40, 0x02}};
extern "C" const CLSID CLSID_FakeDriver = {
    0x5d0c6a10, 0x4b1e, 0x4c52, {0x9a, 0x31, 0x2e, 0x70, 0x11, 0x8c, 0x40, 0x03}};

namespace {

// A function-local static is built on first use, so the lock exists however early the first hook
// is recorded.
std::mutex& HookLock() {
    static std::mutex lock;
    return lock;
}

// Logs "<what> <path>", for example "init" followed by a channel's path. A node with an empty path
// is logged under its class name. The text is built before the lock is taken, so no framework code
// runs while it is held.
void RecordHook(std::string_view what, framework::CNode& node) {
    std::string path;
    node.GetPath(path);
    std::string entry(what);
    entry.append(" ").append(path.empty() ? node.GetClassName() : path);
    const std::lock_guard<std::mutex> lock(HookLock());
    FakeRecord::Hooks().push_back(std::move(entry));
}

// Counts down to the creation that shall fail; 0 means that none will. The three channel kinds
// share it.
std::atomic<long> creationsUntilFailure{0};

// With the countdown at 3, two creations take it to 1, and the third sees fetch_sub return 1 and
// yields null. The countdown is then 0, so later creations succeed again.
template <FakeKind Kind>
framework::CRepCap* CreateChannel() noexcept {
    const long left = creationsUntilFailure.load();
    if (left > 0 && creationsUntilFailure.fetch_sub(1) == 1) {
        return nullptr;
    }
    return framework::_RepCap<FakeChannel<Kind>>::CreateRepCapInstance();
}

// Each kind gets one static entry, so its address stays valid for the table in GetRepCapTypes. The
// factory is CreateChannel rather than the framework's own function, which lets the countdown take
// effect.
template <FakeKind Kind>
const framework::RepCapTypeEntry& EntryOf() {
    static const framework::RepCapTypeEntry entry{
        FakeChannel<Kind>::ClassName(), &CreateChannel<Kind>,
        &framework::_RepCap<FakeChannel<Kind>>::GetStaticNames};
    return entry;
}

}  // namespace

// Hands out the vector itself without taking the lock, so read it only when no other thread can
// record a hook.
std::vector<std::string>& FakeRecord::Hooks() {
    static std::vector<std::string> hooks;
    return hooks;
}

// Leaves liveDrivers alone, as that follows the objects that really exist, and does not disarm a
// pending creation failure. Hooks takes no lock itself, so it can be called while the lock is
// held.
void FakeRecord::Reset() {
    const std::lock_guard<std::mutex> lock(HookLock());
    Hooks().clear();
    driverFinalConstructs = 0;
    driverFinalReleases = 0;
}

// Counting starts with the next creation: 1 fails that one, 0 disarms.
void FailChannelCreation(long nth) {
    creationsUntilFailure = nth;
}

// COM offers no query for the count, but Release returns the value after its decrement. The AddRef
// before it leaves the count as it was.
ULONG RefCount(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

// ---- FakeDriver ------------------------------------------------------------------------------

FakeDriver::FakeDriver() {
    ++FakeRecord::liveDrivers;
}
FakeDriver::~FakeDriver() {
    --FakeRecord::liveDrivers;
}

std::span<const com::InterfaceEntry> FakeDriver::GetInterfaceMap() {
    static const com::InterfaceEntry map[] = {
        com::InterfaceEntryOf<FakeDriver, IFakeDriver>(IID_IFakeDriver),
    };
    return map;
}

// Identity and reporter are set before the base runs, so they are already there for whatever it
// calls.
HRESULT FakeDriver::FinalConstruct() {
    m_identity.identifier = "FakeDriver";
    m_identity.supportedInstrumentModels = "qm4700-7316";
    m_identity.defaultModel = "qm4700-7316";
    m_reporter = std::make_unique<driver::CZelkMultifunctionErrorReporter>(CLSID_FakeDriver, this);
    return _Driver<FakeDriver>::FinalConstruct();
}

// The reverse of FinalConstruct: the reporter goes last and can still be used during the base's
// release.
void FakeDriver::FinalRelease() {
    _Driver<FakeDriver>::FinalRelease();
    m_reporter.reset();
}

HRESULT FakeDriver::OnDriverFinalConstruct() {
    ++FakeRecord::driverFinalConstructs;
    return S_OK;
}

void FakeDriver::OnDriverFinalRelease() {
    ++FakeRecord::driverFinalReleases;
}

HRESULT FakeDriver::OnInitialized() {
    RecordHook("init", *this);
    return S_OK;
}

HRESULT FakeDriver::OnClose() {
    RecordHook("close", *this);
    return S_OK;
}

void FakeDriver::OnReset() {
    RecordHook("reset", *this);
}

// Appends the names of one channel class, numbered from 1: a counterCount of 3 gives CH1, CH2 and
// CH3, and a count of 0 gives no names but still S_OK. A preset failure is returned before any
// name is added.
HRESULT FakeDriver::GetRepCapPhysicalNames(std::string_view className,
                                           std::vector<std::string>& names) {
    if (FAILED(physicalNamesResult)) {
        return physicalNamesResult;
    }
    const char* format = nullptr;
    long count = 0;
    if (className == FakeDacChannel::ClassName()) {
        format = "DAC%ld";
        count = dacCount;
    } else if (className == FakeCounterChannel::ClassName()) {
        format = "CH%ld";
        count = counterCount;
    } else if (className == FakeDioChannel::ClassName()) {
        format = "DIO%ld";
        count = dioCount;
    } else {
        return ReportError(MessageId::UnknownPhysicalIdentifier);
    }
    for (long i = 1; i <= count; ++i) {
        // Enough for the longest prefix of three letters, the ten digits of the largest 32-bit
        // long and the terminator.
        char name[16];
        std::snprintf(name, sizeof name, format, i);
        names.emplace_back(name);
    }
    return S_OK;
}

const framework::RepCapTypeEntry* const* FakeDriver::GetRepCapTypes() {
    // The list has no separate length; the null pointer ends it, so a new kind must go before it.
    static const framework::RepCapTypeEntry* const types[] = {&EntryOf<FakeKind::Dac>(),
                                                              &EntryOf<FakeKind::Counter>(),
                                                              &EntryOf<FakeKind::Dio>(), nullptr};
    return types;
}

// The driver's own hook runs before the children are initialised, so it is logged ahead of theirs.
// The flag is set first, so entry points that check it already work from within the hooks.
HRESULT FakeDriver::AttachTree() {
    m_initialized = true;
    HRESULT hr = InitializeNode(this, nullptr);
    if (SUCCEEDED(hr)) {
        hr = OnInitialized();
    }
    if (SUCCEEDED(hr)) {
        hr = InitializeChildren();
    }
    if (FAILED(hr)) {
        m_initialized = false;
        // Undoes a partly built tree. The result is not kept, so the caller gets the failure that
        // stopped the attach.
        ReleaseChildren();
    }
    return hr;
}

// The children close before the driver, the reverse of AttachTree. Clearing the flag first makes
// the driver's checked methods refuse calls during the close.
HRESULT FakeDriver::DetachTree() {
    m_initialized = false;
    HRESULT hr = CloseChildren();
    if (SUCCEEDED(hr)) {
        hr = OnClose();
    }
    // Runs even when a close has failed, so the children are released either way. The close
    // failure takes precedence over the release result.
    const HRESULT released = ReleaseChildren();
    return FAILED(hr) ? hr : released;
}

// The template arguments give the interface and method that error reports name. Out has the
// pointer checked and zeroed before the body runs, so GetLevelImpl can write through it unchecked.
HRESULT FakeDriver::get_Level(double* val) {
    return RunComEntry<IID_IFakeDriver, "IFakeDriver", "get_Level">(
        *this, EntryCheck::Initialized, [&] { return GetLevelImpl(val); }, Out("val", val));
}

HRESULT FakeDriver::put_Level(double val) {
    return RunComEntry<IID_IFakeDriver, "IFakeDriver", "put_Level">(
        *this, EntryCheck::Initialized,
        [&] {
            m_level = val;
            return S_OK;
        },
        In("val", val));
}

// Has to answer on an uninitialised driver as well, since that state is what it reports.
HRESULT FakeDriver::get_Ready(VARIANT_BOOL* val) {
    return RunComEntry<IID_IFakeDriver, "IFakeDriver", "get_Ready">(
        *this, EntryCheck::SkipInitialized,
        [&] {
            *val = m_initialized ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        },
        Out("val", val));
}

HRESULT FakeDriver::Describe(long index, BSTR* name, long* count) {
    return RunComEntry<IID_IFakeDriver, "IFakeDriver", "Describe">(
        *this, EntryCheck::Initialized, [&] { return DescribeImpl(index, name, count); },
        In("index", index), Out("name", name), Out("count", count));
}

// InOut gets the null check but no zeroing, as the body needs the incoming value.
HRESULT FakeDriver::Adjust(long* value) {
    return RunComEntry<IID_IFakeDriver, "IFakeDriver", "Adjust">(
        *this, EntryCheck::Initialized,
        [&] {
            *value *= 2;
            return S_OK;
        },
        InOut("value", value));
}

// Skips the initialised check, so a test can run a step on a fresh driver. With no step set the
// call simply succeeds.
HRESULT FakeDriver::Run(long step) {
    return RunComEntry<IID_IFakeDriver, "IFakeDriver", "Run">(
        *this, EntryCheck::SkipInitialized, [&] { return runStep ? runStep(*this, step) : S_OK; },
        In("step", step));
}

HRESULT FakeDriver::GetLevelImpl(double* val) {
    *val = m_level;
    return S_OK;
}

// A negative index fails before either output is written, which leaves the values the entry code
// put there. Index 4 gives "CH4" and a count of 4.
HRESULT FakeDriver::DescribeImpl(long index, BSTR* name, long* count) {
    if (index < 0) {
        return ReportInvalidValue("Describe", "index", static_cast<std::int32_t>(index));
    }
    wchar_t text[16];
    std::swprintf(text, 16, L"CH%ld", index);
    *name = SysAllocString(text);
    *count = index;
    return S_OK;
}

// The returned pointer owns the only reference, as Attach takes over the creation's without adding
// one. The raw pointer in object is borrowed and valid only while a reference is held. If creation
// fails, the result is null and object is not written.
com::CComPtr<IFakeDriver> CreateFakeDriver(FakeDriver** object) {
    com::CComObject<FakeDriver>* created = nullptr;
    com::CComPtr<IFakeDriver> driver;
    if (SUCCEEDED(com::CComObject<FakeDriver>::CreateInstance(&created))) {
        driver.Attach(created);  // the creation's reference
        if (object != nullptr) {
            *object = created;
        }
    }
    return driver;
}

// ---- FakeChannel -------------------------------------------------------------------------------

template <FakeKind Kind>
std::span<const com::InterfaceEntry> FakeChannel<Kind>::GetInterfaceMap() {
    static const com::InterfaceEntry map[] = {
        com::InterfaceEntryOf<FakeChannel, IFakeChannel>(IID_IFakeChannel),
    };
    return map;
}

// GetRepCapPhysicalNames picks the name format by comparing with these texts, so each kind needs
// its own. The default branch serves Dio and gives every path a return value.
template <FakeKind Kind>
const char* FakeChannel<Kind>::ClassName() {
    switch (Kind) {
        case FakeKind::Dac:
            return "FakeDacChannel";
        case FakeKind::Counter:
            return "FakeCounterChannel";
        default:
            return "FakeDioChannel";
    }
}

template <FakeKind Kind>
const char* FakeChannel<Kind>::RepCapName() {
    switch (Kind) {
        case FakeKind::Dac:
            return "DacChannel";
        case FakeKind::Counter:
            return "CounterChannel";
        default:
            return "DioChannel";
    }
}

// The hook is logged before the result is chosen, so a channel told to fail still appears in the
// log. Only the channel whose physical name equals failingName returns the preset result.
template <FakeKind Kind>
HRESULT FakeChannel<Kind>::OnInitialized() {
    RecordHook("init", *this);
    return this->GetPhysicalName() == failingName ? initializeResult : S_OK;
}

template <FakeKind Kind>
HRESULT FakeChannel<Kind>::OnClose() {
    RecordHook("close", *this);
    return this->GetPhysicalName() == failingName ? closeResult : S_OK;
}

template <FakeKind Kind>
void FakeChannel<Kind>::OnReset() {
    RecordHook("reset", *this);
}

// Detach gives up the string without freeing it, so ownership passes to the caller.
template <FakeKind Kind>
HRESULT FakeChannel<Kind>::get_Name(BSTR* val) {
    return RunComEntry<IID_IFakeChannel, "IFakeChannel", "get_Name">(
        *this, EntryCheck::Initialized,
        [&] {
            com::CComBSTR name;
            const HRESULT hr = name.AssignNarrow(this->GetPhysicalName(), CP_THREAD_ACP);
            *val = name.Detach();
            return hr;
        },
        Out("val", val));
}

template <FakeKind Kind>
HRESULT FakeChannel<Kind>::get_Value(long* val) {
    return RunComEntry<IID_IFakeChannel, "IFakeChannel", "get_Value">(
        *this, EntryCheck::Initialized,
        [&] {
            *val = this->GetIndex();
            return S_OK;
        },
        Out("val", val));
}

// Unlike the driver's Run it asks for the initialised check, so a detached channel refuses the
// call and the step does not run. The step is shared by all channels of the kind.
template <FakeKind Kind>
HRESULT FakeChannel<Kind>::Act(long step) {
    return RunComEntry<IID_IFakeChannel, "IFakeChannel", "Act">(
        *this, EntryCheck::Initialized, [&] { return runStep ? runStep(*this, step) : S_OK; },
        In("step", step));
}

// The member definitions are in this source file only, so other files can link against just the
// kinds instantiated here. A new kind needs a line of its own.
template class FakeChannel<FakeKind::Dac>;
template class FakeChannel<FakeKind::Counter>;
template class FakeChannel<FakeKind::Dio>;

}  // namespace zelk::test
