// IVI-C sessions (Windows): a session of the IVI C session library whose data word holds the
// global-interface-table cookie of one driver object. The table entry is the session's reference
// to the object; every call fetches its own reference in its own apartment. A session opened in
// the multithreaded apartment also keeps its channels' stubs and, on a thread of its own, one
// proxy of the object while it is open (see IviCSession.cpp).
#pragma once

#include <windows.h>

#include <unknwn.h>

#include "com/com_ptr.h"
#include "ivi/ivi_session.h"

namespace zelk::ivic {

// Joins the calling thread to the multithreaded apartment unless it already belongs to an
// apartment; returns S_OK or the negative status of CoInitializeEx. A thread this layer joined is
// remembered in one thread-local-storage slot of the process (allocated on first use, no
// per-thread allocation) and never uninitialised; a thread in the multithreaded apartment by
// another's doing has the extra initialisation undone at once; a thread in a single-threaded
// apartment is left as it is.
HRESULT EnsureComInitialized() noexcept;

// Holds the session lock for one scope; session 0 is not locked. The statuses of the lock calls
// are not examined.
class IviSessionLockGuard {
public:
    explicit IviSessionLockGuard(ViSession vi) noexcept : vi_(vi) {
        if (vi_ != VI_NULL) {
            IviSession_Lock(vi_, nullptr);
        }
    }
    ~IviSessionLockGuard() {
        if (vi_ != VI_NULL) {
            IviSession_Unlock(vi_, nullptr);
        }
    }
    IviSessionLockGuard(const IviSessionLockGuard&) = delete;
    IviSessionLockGuard& operator=(const IviSessionLockGuard&) = delete;

private:
    ViSession vi_;
};

// A new reference to the session's driver object, valid in the calling thread's apartment, in
// `driver`. Under the session lock: joins COM and reads the session's data word; then, the lock
// given back, fetches the object from the global interface table. A failure leaves `driver` as it
// was and has been recorded with the session ("Could not initialize COM." and the table's failures,
// 0xBFFA0000); the session library's status for an unknown session is returned unchanged,
// unrecorded.
ViStatus GetDriverFromSession(ViSession vi, com::CComPtr<IUnknown>& driver) noexcept;

// The bodies of ZelkMultifunction_InitWithOptions (for the driver class `clsid`: resource name
// and option string converted with the system ANSI code page) and of ZelkMultifunction_close.
ViStatus InitWithOptionsImpl(const CLSID& clsid, ViConstRsrc resourceName, ViBoolean idQuery,
                             ViBoolean reset, ViConstString optionString, ViSession* vi);
ViStatus CloseImpl(ViSession vi);

}  // namespace zelk::ivic
