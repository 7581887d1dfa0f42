#include "ivic/IviCSession.h"

#include <objbase.h>
#include <objidl.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <new>
#include <utility>
#include <vector>

#include "IviDriverTypeLib.h"
#include "com/bstr.h"
#include "com/thread_local.h"
#include "ivic/IviCComCopyOut.h"
#include "ivic/IviCRecording.h"
#include "ivic/IviCResolvers.h"

namespace zelk::ivic {
namespace {

constexpr const char* kComText = "Could not initialize COM.";
constexpr const char* kTableText = "Could not access global interface table.";
constexpr const char* kRegisterText =
    "Could not register IVI-COM driver pointer in global interface table.";
constexpr const char* kRetrieveText =
    "Could not retrieve pointer to IVI-COM driver from global interface table.";
constexpr const char* kRevokeText =
    "Could not remove IVI-COM driver pointer from global interface table.";

// The per-thread "this layer joined the apartment" flag: the value of one TLS slot, non-null
// once joined. The slot is allocated by the first caller and freed when the library unloads.
com::CThreadLocalPointer<void>& JoinedFlag() noexcept {
    static com::CThreadLocalPointer<void> flag;
    return flag;
}

// The process's global interface table, obtained by the first call that needs it and kept: every
// later call uses it without creating it again (a creation costs more than the rest of a call).
//  - Any thread in any apartment may use it: the table is one free-threaded object per process,
//    handed to every apartment without a proxy.
//  - It does not belong to the thread that obtained it, which may leave COM afterwards.
//  - A failure to obtain it is not kept; the next call tries again.
//  - The reference is never given back: the table lives as long as COM in the process, it pins
//    nothing of this library (DllCanUnloadNow does not count it), and giving it back when the
//    library unloads would call into COM under the loader lock. A new load obtains it again.
std::atomic<IGlobalInterfaceTable*> g_table{nullptr};

// The kept table; null when it cannot be created.
IGlobalInterfaceTable* GlobalInterfaceTable() noexcept {
    if (IGlobalInterfaceTable* kept = g_table.load(std::memory_order_acquire)) {
        return kept;
    }
    IGlobalInterfaceTable* created = nullptr;
    if (FAILED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_ALL,
                                IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&created))) ||
        created == nullptr) {
        return nullptr;
    }
    IGlobalInterfaceTable* expected = nullptr;
    if (!g_table.compare_exchange_strong(expected, created, std::memory_order_acq_rel)) {
        created->Release();  // another thread's table was kept first
        return expected;
    }
    return created;
}

// The session's data word holds the 32-bit cookie widened with zero bits.
ViAddr DataWordOf(DWORD cookie) noexcept {
    return reinterpret_cast<ViAddr>(static_cast<std::uintptr_t>(cookie));
}
DWORD CookieOf(ViAddr data) noexcept {
    return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(data));
}

VARIANT_BOOL ToVariantBool(ViBoolean value) noexcept {
    return value != VI_FALSE ? VARIANT_TRUE : VARIANT_FALSE;
}

// ---- What a session opened in the multithreaded apartment keeps while it is open ---------------
//
// An IVI-C call reaches a channel through the driver's collection and lets go of it before it
// returns. From a single-threaded apartment, a session opened in the multithreaded one hands it
// out as a proxy; were the proxy's reference the channel's last one from outside, COM would take
// the channel's stub down at once, right after the call made on it, and so on every call. Taking
// the last stub of an interface down waits for the calls on that interface that came through the
// RPC runtime to end, and under Wine that wait can miss the end of the call that has just answered
// and last for good (a thread of a session locked with LockSession hung in its Release). So the
// opener locks every channel's stub (CoLockObjectExternal): a call's release then gives back only
// its own reference, and nothing is taken down before the session closes. Calls into a
// single-threaded apartment do not go through the RPC runtime, so a session opened there needs
// no lock. The lock costs nothing until a channel is first handed to another apartment.
//
// The RPC runtime carries those calls over connections of the process's association with the
// multithreaded apartment, which lives while some proxy into that apartment does; the last one's
// release closes the connections. An IVI-C call lets go of all its proxies, so under Wine each
// call from a single-threaded apartment opened connections anew (about 30 ms a call, against
// about 12 with them kept). So a thread of the session's own, in a single-threaded apartment,
// holds one proxy of the driver object while the session is open and only dispatches its messages.

struct Kept {
    std::vector<com::CComPtr<IUnknown>> channels;  // their stubs locked; valid in that apartment
    HANDLE keeper = nullptr;                       // the thread that holds a proxy of the driver
    HANDLE stop = nullptr;                         // set: the keeper lets go and ends

    Kept() = default;
    Kept(Kept&& other) noexcept
        : channels(std::move(other.channels)),
          keeper(std::exchange(other.keeper, nullptr)),
          stop(std::exchange(other.stop, nullptr)) {}
    Kept& operator=(Kept&& other) noexcept {  // into an empty one only
        channels = std::move(other.channels);
        keeper = std::exchange(other.keeper, nullptr);
        stop = std::exchange(other.stop, nullptr);
        return *this;
    }
};

struct KeptSessions {
    SRWLOCK lock = SRWLOCK_INIT;
    std::map<ViSession, Kept> sessions;
};

KeptSessions& KeptBySession() noexcept {
    static KeptSessions kept;
    return kept;
}

bool InMultithreadedApartment() noexcept {
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    return SUCCEEDED(CoGetApartmentType(&type, &qualifier)) && type == APTTYPE_MTA;
}

// Appends each channel of the kind's collection (by position: Name, then Item). A channel that
// does not answer is left out: the session works without its lock.
template <class Kind>
void CollectKind(IUnknown& driver, std::vector<com::CComPtr<IUnknown>>& channels) {
    com::CComPtr<typename Kind::Collection> collection;
    long count = 0;
    if (FAILED(driver.QueryInterface(Kind::CollectionIid(),
                                     reinterpret_cast<void**>(collection.put()))) ||
        FAILED(collection->get_Count(&count))) {
        return;
    }
    channels.reserve(channels.size() + static_cast<std::size_t>(count > 0 ? count : 0));
    for (long position = 1; position <= count; ++position) {
        com::CComBSTR name;
        com::CComPtr<typename Kind::Channel> channel;
        com::CComPtr<IUnknown> identity;
        if (SUCCEEDED(collection->get_Name(position, name.put())) &&
            SUCCEEDED(collection->get_Item(name, channel.put())) && channel != nullptr &&
            SUCCEEDED(channel.QueryInterface(IID_IUnknown, identity.put()))) {
            channels.push_back(std::move(identity));
        }
    }
}

void UnlockAll(std::vector<com::CComPtr<IUnknown>>& channels) noexcept {
    for (com::CComPtr<IUnknown>& channel : channels) {
        CoLockObjectExternal(channel.Get(), FALSE, TRUE);
        channel.Release();
    }
}

struct KeeperStart {
    DWORD cookie;  // the driver's table entry
    HANDLE stop;   // a duplicate of the session's stop event, the thread's to close
};

// The keeper: joins a single-threaded apartment of its own, fetches the driver object (a proxy)
// and holds it, dispatching its messages, until its stop event is set.
DWORD WINAPI HoldDriver(void* argument) {
    const KeeperStart start = *static_cast<KeeperStart*>(argument);
    delete static_cast<KeeperStart*>(argument);
    if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        com::CComPtr<IUnknown> proxy;
        if (IGlobalInterfaceTable* const table = GlobalInterfaceTable()) {
            table->GetInterfaceFromGlobal(start.cookie, IID_IUnknown,
                                          reinterpret_cast<void**>(proxy.put()));
        }
        while (MsgWaitForMultipleObjectsEx(1, &start.stop, INFINITE, QS_ALLINPUT,
                                           MWMO_INPUTAVAILABLE) == WAIT_OBJECT_0 + 1) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
        proxy.Release();
        CoUninitialize();
    }
    CloseHandle(start.stop);
    return 0;
}

// Starts the session's keeper; the session works without one when it cannot start.
void StartKeeper(DWORD cookie, Kept& kept) noexcept {
    kept.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE threadsStop = nullptr;
    if (kept.stop == nullptr ||
        !DuplicateHandle(GetCurrentProcess(), kept.stop, GetCurrentProcess(), &threadsStop, 0,
                         FALSE, DUPLICATE_SAME_ACCESS)) {
        return;
    }
    auto* start = new (std::nothrow) KeeperStart{cookie, threadsStop};
    kept.keeper =
        start != nullptr ? CreateThread(nullptr, 0, &HoldDriver, start, 0, nullptr) : nullptr;
    if (kept.keeper == nullptr) {
        delete start;
        CloseHandle(threadsStop);
    }
}

DWORD WINAPI UnlockInMultithreadedApartment(void* argument) {
    auto& channels = *static_cast<std::vector<com::CComPtr<IUnknown>>*>(argument);
    const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    UnlockAll(channels);
    if (SUCCEEDED(joined)) {
        CoUninitialize();
    }
    return 0;
}

// Ends the keeper and gives up the locks, from any thread: a lock is given back in the
// multithreaded apartment, by the calling thread when it is in it, else by a thread started for
// it. The channels' stubs go with the last references from outside.
void ReleaseKept(Kept& kept) noexcept {
    if (kept.keeper != nullptr) {
        SetEvent(kept.stop);
        WaitForSingleObject(kept.keeper, INFINITE);
        CloseHandle(kept.keeper);
        kept.keeper = nullptr;
    }
    if (kept.stop != nullptr) {
        CloseHandle(kept.stop);
        kept.stop = nullptr;
    }
    if (kept.channels.empty()) {
        return;
    }
    if (InMultithreadedApartment()) {
        UnlockAll(kept.channels);
        return;
    }
    if (HANDLE thread =
            CreateThread(nullptr, 0, &UnlockInMultithreadedApartment, &kept.channels, 0, nullptr)) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    } else {
        for (com::CComPtr<IUnknown>& channel : kept.channels) {
            channel.Detach();  // no thread of that apartment to give them back: kept for good
        }
    }
}

// Keeps what a session opened in the multithreaded apartment keeps (the opener, the calling
// thread, being there; else nothing): its channels' stubs locked and its keeper, until
// ReleaseKept(vi). `cookie` is the driver's table entry. Memory running out leaves the session
// without them.
void KeepWhileOpen(ViSession vi, IUnknown& driver, DWORD cookie) noexcept {
    if (!InMultithreadedApartment()) {
        return;
    }
    Kept kept;
    try {
        CollectKind<CounterChannelKind>(driver, kept.channels);
        CollectKind<DacChannelKind>(driver, kept.channels);
        CollectKind<DioChannelKind>(driver, kept.channels);
        for (const com::CComPtr<IUnknown>& channel : kept.channels) {
            CoLockObjectExternal(channel.Get(), TRUE, FALSE);
        }
        StartKeeper(cookie, kept);
        KeptSessions& all = KeptBySession();
        AcquireSRWLockExclusive(&all.lock);
        try {
            all.sessions[vi] = std::move(kept);
        } catch (const std::bad_alloc&) {
            ReleaseSRWLockExclusive(&all.lock);
            throw;
        }
        ReleaseSRWLockExclusive(&all.lock);
    } catch (const std::bad_alloc&) {
        ReleaseKept(kept);
    }
}

// Releases what the session keeps (nothing for a session opened elsewhere).
void ReleaseKept(ViSession vi) noexcept {
    KeptSessions& all = KeptBySession();
    Kept kept;
    bool found = false;
    AcquireSRWLockExclusive(&all.lock);
    if (const auto entry = all.sessions.find(vi); entry != all.sessions.end()) {
        kept = std::move(entry->second);
        all.sessions.erase(entry);
        found = true;
    }
    ReleaseSRWLockExclusive(&all.lock);
    if (found) {
        ReleaseKept(kept);
    }
}

}  // namespace

HRESULT EnsureComInitialized() noexcept {
    com::CThreadLocalPointer<void>& joined = JoinedFlag();
    if (!joined.IsValid()) {
        return E_OUTOFMEMORY;
    }
    if (joined.Get() != nullptr) {
        return S_OK;
    }
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (hr == RPC_E_CHANGED_MODE) {
        return S_OK;  // a single-threaded apartment: used as it is
    }
    if (hr == S_FALSE) {
        CoUninitialize();  // already in the multithreaded apartment by another's doing
        return S_OK;
    }
    if (FAILED(hr)) {
        return hr;
    }
    joined.Set(&joined);
    return S_OK;
}

ViStatus GetDriverFromSession(ViSession vi, com::CComPtr<IUnknown>& driver) noexcept {
    ViAddr data = nullptr;
    {
        const IviSessionLockGuard lock(vi);
        if (FAILED(EnsureComInitialized())) {
            return SetIviCError(vi, kViErrorCannotRecover, kComText);
        }
        if (const ViStatus status = IviSession_GetDataPtr(vi, &data); status != 0) {
            return status;
        }
    }
    // The fetch runs without the session lock: from another apartment it is a call that the
    // object's apartment serves, and a single-threaded opener that waits for the lock meanwhile
    // (in a call of its own) serves nothing.
    IGlobalInterfaceTable* const table = GlobalInterfaceTable();
    if (table == nullptr) {
        return SetIviCError(vi, kViErrorCannotRecover, kTableText);
    }
    com::CComPtr<IUnknown> fetched;
    if (FAILED(table->GetInterfaceFromGlobal(CookieOf(data), IID_IUnknown,
                                             reinterpret_cast<void**>(fetched.put())))) {
        return SetIviCError(vi, kViErrorCannotRecover, kRetrieveText);
    }
    driver = std::move(fetched);
    return 0;
}

ViStatus InitWithOptionsImpl(const CLSID& clsid, ViConstRsrc resourceName, ViBoolean idQuery,
                             ViBoolean reset, ViConstString optionString, ViSession* vi) {
    if (vi == nullptr) {
        return kViErrorNullPointer;
    }
    *vi = VI_NULL;
    if (FAILED(EnsureComInitialized())) {
        return kViStatusUnmapped;
    }
    com::CComPtr<IUnknown> object;
    com::CComPtr<IIviDriver> driver;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown,
                                reinterpret_cast<void**>(object.put()))) ||
        FAILED(object.QueryInterface(IID_IIviDriver, driver.put()))) {
        return kViStatusUnmapped;
    }
    const com::CComBSTR resource = ViStringToBstr(resourceName, CP_ACP);
    const com::CComBSTR options = ViStringToBstr(optionString, CP_ACP);
    const HRESULT initialized =
        driver->Initialize(resource, ToVariantBool(idQuery), ToVariantBool(reset), options);
    if (FAILED(initialized)) {
        return ConvertHResultToViStatus(VI_NULL, initialized);
    }

    ViSession session = VI_NULL;
    if (const ViStatus status = IviSession_New(&session); status != 0) {
        driver->Close();
        return status;
    }
    IGlobalInterfaceTable* const table = GlobalInterfaceTable();
    DWORD cookie = 0;
    bool registered = false;
    ViStatus status = 0;
    const char* text = nullptr;
    if (table == nullptr) {
        status = kViErrorCannotRecover;
        text = kTableText;
    } else if (FAILED(table->RegisterInterfaceInGlobal(driver, IID_IUnknown, &cookie))) {
        status = kViErrorCannotRecover;
        text = kRegisterText;
    } else {
        registered = true;
        status = IviSession_SetDataPtr(session, DataWordOf(cookie));
    }
    if (status != 0) {
        // Nothing stays behind: the table entry, the initialised driver and the session.
        if (registered) {
            table->RevokeInterfaceFromGlobal(cookie);
        }
        driver->Close();
        IviSession_Dispose(session);
        return text != nullptr ? SetIviCError(VI_NULL, status, text) : status;
    }
    KeepWhileOpen(session, *object.Get(), cookie);
    *vi = session;
    // Initialize's own status: 0, a mapped warning, or 0x80000000 for another success code.
    return ConvertHResultToViStatus(session, initialized);
}

ViStatus CloseImpl(ViSession vi) {
    com::CComPtr<IUnknown> object;
    if (const ViStatus status = GetDriverFromSession(vi, object); status != 0) {
        return status;
    }
    ViStatus closeStatus = 0;
    {
        com::CComPtr<IIviDriver> driver;
        HRESULT hr = object.QueryInterface(IID_IIviDriver, driver.put());
        if (SUCCEEDED(hr)) {
            hr = driver->Close();
        }
        closeStatus = ConvertHResultToViStatus(vi, hr);
    }
    ViAddr data = nullptr;
    ViStatus entryStatus = IviSession_GetDataPtr(vi, &data);
    if (entryStatus == 0) {
        ReleaseKept(vi);
        IGlobalInterfaceTable* const table = GlobalInterfaceTable();
        if (table == nullptr) {
            entryStatus = SetIviCError(vi, kViErrorCannotRecover, kTableText);
        } else if (FAILED(table->RevokeInterfaceFromGlobal(CookieOf(data)))) {
            entryStatus = SetIviCError(vi, kViErrorCannotRecover, kRevokeText);
        }
        const ViStatus disposed = IviSession_Dispose(vi);
        if (entryStatus == 0) {
            entryStatus = disposed;
        }
    }
    return closeStatus != 0 ? closeStatus : entryStatus;
}

}  // namespace zelk::ivic
