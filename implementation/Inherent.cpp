#include "implementation/Inherent.h"

#include "implementation/ImpExchange.h"
#include "implementation/ImpStatus.h"
#include "library/LibrarySession.h"
#include "library/SlotManager.h"
#include "library/StatusMessages.h"

namespace zelk {

namespace {
constexpr std::string_view kClass = "ImpInherent";
}  // namespace

ImpInherent::ImpInherent(LibrarySession* session)
    : ImpObject(session, nullptr), OwnsSession(false) {
    if (Session == nullptr) {
        try {
            ownedSession_ = std::make_unique<LibrarySession>();
        } catch (const ZelkException&) {
            throw;
        } catch (...) {
            throw ZelkException(status::kOutOfMemory, GetErrorMessage(status::kOutOfMemory));
        }
        Session = ownedSession_.get();
        OwnsSession = true;
    }
}

ImpInherent::~ImpInherent() = default;

std::int32_t ImpInherent::Initialize(const std::string& resourceName, bool idQuery, bool reset) {
    return Initialize(resourceName, idQuery, reset, std::string());
}

std::int32_t ImpInherent::Initialize(const std::string& resourceName, bool idQuery, bool reset,
                                     const std::string& optionString) {
    ImpMethod method(*Session, *State, kClass, "Initialize");
    method.Trace(TraceText("resourceName", resourceName), TraceBool("idQuery", idQuery),
                 TraceBool("reset", reset), TraceText("optionString", optionString));

    // A second Initialize is refused and leaves the live session as it was: its error queue is
    // not cleared and its IdQuery and Reset options keep the values of the first.
    if (State->CheckInitialized() == status::kSuccess) {
        return ReportInitializeStatus(status::kAlreadyInitialized);
    }

    Session->GetErrorQueue().Clear();
    // Set before any connection is made, so that the operations OnConnected calls pass their
    // initialised check.
    State->SetInitialized(1);
    std::int32_t result = status::kSuccess;
    try {
        result = Session->Initialize(State->GetModuleType(), resourceName, optionString, Slots,
                                     State->SimulateWithDefaultSlot());
        Session->SetSimulateAtInit(Session->GetSimulate());
        if (result >= 0) {
            result = ConnectSlots();
        }
        if (result >= 0) {
            result = OnConnected(reset);
        }
    } catch (const ZelkException& exception) {
        result = exception.code;
    } catch (...) {
        result = status::kOutOfMemory;
    }
    if (result < 0) {
        CloseFailedInitialize();
    }

    SessionOptions& options = Session->GetOptions();
    options.idQuery = idQuery;
    options.reset = reset;
    return ReportInitializeStatus(result);
}

void ImpInherent::CloseFailedInitialize() {
    try {
        OnClose();
    } catch (...) {
        // The failure being reported is the one that counts.
    }
    State->SetInitialized(0);
}

std::int32_t ImpInherent::ReportInitializeStatus(std::int32_t result) {
    ErrorQueue& queue = Session->GetErrorQueue();
    SessionOptions& options = Session->GetOptions();
    const bool queryInstrStatus = options.queryInstrStatus;
    options.queryInstrStatus = false;
    try {
        queue.ReportStatus(result);
    } catch (...) {
        options.queryInstrStatus = queryInstrStatus;
        throw;
    }
    options.queryInstrStatus = queryInstrStatus;
    if (result < 0) {
        // A failure of the sequence (already closed) or the refusal of a second Initialize
        // (whose session stays open): no status poll follows.
        return queue.ReportStatus(result);
    }
    // The session is open: the status poll that follows a success may still fail the
    // Initialize (an instrument holding errors, a failed exchange). Then what this Initialize
    // opened is closed before the failure leaves, so that the next Initialize starts afresh.
    std::int32_t reported = 0;
    try {
        reported = queue.ReportStatus(result);
    } catch (...) {
        CloseFailedInitialize();
        throw;
    }
    if (reported < 0) {
        CloseFailedInitialize();
    }
    return reported;
}

std::int32_t ImpInherent::get_Initialized(bool* val) {
    ImpMethod method(*Session, *State, kClass, "get_Initialized");
    method.Trace();
    if (method.CheckOutput(val, "val")) {
        *val = State->CheckInitialized() == status::kSuccess;
    }
    return method.Report();
}

std::int32_t ImpInherent::ConnectSlots() {
    return Session->GetSlotManager().Connect(Slots, SlotManager::kModeTrustTypes, 1);
}

std::int32_t ImpInherent::Close() {
    ImpMethod method(*Session, *State, kClass, "Close");
    method.Trace();
    if (method.CheckInitialized()) {
        // Simulation switched on after Initialize ends with Close; a session that simulated
        // from Initialize on keeps simulating.
        if (!Session->GetSimulateAtInit()) {
            Session->SetSimulate(false);
        }
        try {
            method.SetStatus(OnClose());
        } catch (...) {
            State->SetInitialized(0);
            throw;
        }
        State->SetInitialized(0);
    }
    return method.Report();
}

}  // namespace zelk
