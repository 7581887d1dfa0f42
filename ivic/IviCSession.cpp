#include "ivic/IviCSession.h"

#include <objbase.h>
#include <objidl.h>

#include <atomic>
#include <cstdint>

#include "IviDriverTypeLib.h"
#include "com/bstr.h"
#include "com/thread_local.h"
#include "ivic/IviCComCopyOut.h"
#include "ivic/IviCRecording.h"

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
    const IviSessionLockGuard lock(vi);
    if (FAILED(EnsureComInitialized())) {
        return SetIviCError(vi, kViErrorCannotRecover, kComText);
    }
    ViAddr data = nullptr;
    if (const ViStatus status = IviSession_GetDataPtr(vi, &data); status != 0) {
        return status;
    }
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
