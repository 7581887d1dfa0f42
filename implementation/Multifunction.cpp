/*
 * Builds the implementation tree on one session and supplies its connect and close steps. All
 * children get the same session and state pointers, so the module index, channel counts and caches
 * that OnConnected stores are shared by the whole tree. The constructor publishes the children
 * through plain interface pointers, while Children keeps the ownership. Teardown runs the other
 * way: close first, then clear those pointers, then delete the children, and the state last.
 */
#include "implementation/Multifunction.h"

#include <algorithm>
#include <vector>

#include "implementation/ImpExchange.h"
#include "implementation/InherentCapabilityDriverOperation.h"
#include "implementation/InherentCapabilityIdentity.h"
#include "implementation/InherentCapabilityUtility.h"
#include "implementation/MultifunctionCalibration.h"
#include "implementation/MultifunctionCounter.h"
#include "implementation/MultifunctionDac.h"
#include "implementation/MultifunctionDio.h"
#include "implementation/MultifunctionMeasurement.h"
#include "implementation/MultifunctionPlatform.h"
#include "implementation/MultifunctionTrigger.h"
#include "implementation/RequestCodes.h"
#include "implementation/State.h"
#include "library/LibrarySession.h"
#include "library/SlotManager.h"
#include "library/StatusMessages.h"

namespace zelk {

// The ten children, created and destroyed in this order.
struct ImpMultifunction::Children {
    std::unique_ptr<ImpMultifunctionInherentDriverOperation> driverOperation;
    std::unique_ptr<ImpMultifunctionInherentCapabilityIdentity> identity;
    std::unique_ptr<ImpMultifunctionInherentCapabilityUtility> utility;
    std::unique_ptr<ImpMultifunctionPlatform> platform;
    std::unique_ptr<ImpMultifunctionTrigger> trigger;
    std::unique_ptr<ImpMultifunctionCalibration> calibration;
    std::unique_ptr<ImpMultifunctionMeasurement> measurement;
    std::unique_ptr<ImpMultifunctionCounter> counter;
    std::unique_ptr<ImpMultifunctionDac> dac;
    std::unique_ptr<ImpMultifunctionDio> dio;

    // If one constructor throws, the children made before it are already held by their pointers
    // and are released by ~Children.
    void Create(LibrarySession* session, ImpMultifunctionState* state) {
        driverOperation = std::make_unique<ImpMultifunctionInherentDriverOperation>(session, state);
        identity = std::make_unique<ImpMultifunctionInherentCapabilityIdentity>(session, state);
        utility = std::make_unique<ImpMultifunctionInherentCapabilityUtility>(session, state);
        platform = std::make_unique<ImpMultifunctionPlatform>(session, state);
        trigger = std::make_unique<ImpMultifunctionTrigger>(session, state);
        calibration = std::make_unique<ImpMultifunctionCalibration>(session, state);
        measurement = std::make_unique<ImpMultifunctionMeasurement>(session, state);
        counter = std::make_unique<ImpMultifunctionCounter>(session, state);
        dac = std::make_unique<ImpMultifunctionDac>(session, state);
        dio = std::make_unique<ImpMultifunctionDio>(session, state);
    }

    // Resets by hand because members would otherwise be destroyed in reverse order of declaration.
    // Keep the order the same as in Create. A second call finds null pointers and does nothing.
    void Destroy() {
        driverOperation.reset();
        identity.reset();
        utility.reset();
        platform.reset();
        trigger.reset();
        calibration.reset();
        measurement.reset();
        counter.reset();
        dac.reset();
        dio.reset();
    }

    ~Children() { Destroy(); }
};

// The base starts with a null state because the state itself needs the session that the base
// provides; State is filled in as soon as the state exists.
ImpMultifunction::ImpMultifunction() : ImpInherent(nullptr) {
    try {
        ownedState_ = std::make_unique<ImpMultifunctionState>(Session);
        State = ownedState_.get();
        // The holder is owned before Create runs, so a failure halfway still releases what was
        // built.
        children_ = std::make_unique<Children>();
        children_->Create(Session, State);
    } catch (...) {
        // Members built so far are destroyed on the way out; the session goes with the
        // ImpInherent side.
        throw ZelkException(status::kOutOfMemory, GetErrorMessage(status::kOutOfMemory));
    }
    // These pointers own nothing and are valid only as long as children_ is.
    DriverOperation = children_->driverOperation.get();
    Identity = children_->identity.get();
    Utility = children_->utility.get();
    Platform = children_->platform.get();
    Trigger = children_->trigger.get();
    Calibration = children_->calibration.get();
    Measurement = children_->measurement.get();
    Counter = children_->counter.get();
    Dac = children_->dac.get();
    Dio = children_->dio.get();
    // The cast picks the LibInherent side of LibMultifunction; the call then dispatches to the
    // get_Initialized override below.
    Initialized.Bind(static_cast<LibMultifunction*>(this), &LibInherent::get_Initialized);
    State->SetInitialized(0);
}

ImpMultifunction::~ImpMultifunction() {
    // Comes before Close so that an error reported during closing is not thrown; an exception
    // leaving a destructor would end the program.
    Session->GetErrorQueue().SetThrowFlags(false, false);
    try {
        // Closing has to happen while the state exists, since OnClose clears its caches. It also
        // belongs in this destructor: a virtual call to OnClose made later, from the base
        // destructor, would no longer reach this class.
        ImpInherent::Close();
    } catch (...) {
        // The destructor reports nothing.
    }
    DriverOperation = nullptr;
    Identity = nullptr;
    Utility = nullptr;
    Platform = nullptr;
    Trigger = nullptr;
    Calibration = nullptr;
    Measurement = nullptr;
    Counter = nullptr;
    Dac = nullptr;
    Dio = nullptr;
    // The children hold raw pointers to the state, so they go before it.
    children_.reset();
    State = nullptr;
    ownedState_.reset();
}

// The qualified name reaches the ImpInherent code; an unqualified call would come back to this
// override. The forwarders below do the same.
std::int32_t ImpMultifunction::Close() {
    return ImpInherent::Close();
}

std::int32_t ImpMultifunction::Initialize(const std::string& resourceName, bool idQuery,
                                          bool reset) {
    return ImpInherent::Initialize(resourceName, idQuery, reset);
}

std::int32_t ImpMultifunction::Initialize(const std::string& resourceName, bool idQuery, bool reset,
                                          const std::string& optionString) {
    return ImpInherent::Initialize(resourceName, idQuery, reset, optionString);
}

std::int32_t ImpMultifunction::get_Initialized(bool* val) {
    return ImpInherent::get_Initialized(val);
}

std::int32_t ImpMultifunction::OnConnected(bool reset) {
    SlotManager& slots = Session->GetSlotManager();
    ErrorQueue& queue = Session->GetErrorQueue();
    // Kept and not returned: a failed open does not end the method, it only decides about the
    // reset further down.
    const std::int32_t openStatus = slots.OpenSlots(slots.GetSlotsOfType(State->GetModuleType()));

    const std::vector<std::int32_t> populated = slots.GetPopulatedSlots();
    if (populated.empty()) {
        return queue.ReportStatus(status::kModuleNotFound);
    }
    if (populated.size() > 1) {
        return queue.ReportStatus(status::kOnlyOneSlotSupported);
    }
    // Set only when exactly one slot is populated, and before the reset, because the module's
    // Reset sends to this index.
    State->ModuleIndex = populated.front();

    // A failed open skips the reset but not the configuration.
    if (openStatus >= 0 && reset) {
        // The returned status is not used, so the configuration is read even after a failed reset.
        // This call also clears the error queue.
        Utility->Reset();
    }

    // Defaults stand when no values arrive, as on a simulated session.
    std::int32_t counterCount = 8;
    std::int32_t reserved = 0;
    std::int32_t dacCount = 2;
    std::int32_t dioCount = 16;
    ImpMethod method(*Session, *State, "ImpMultifunction", "OnConnected");
    method.Send(State->ModuleIndex, RequestCode::ModuleGetConfiguration, "");
    method.Receive(State->ModuleIndex, RequestCode::ModuleGetConfiguration, "%4 %4 %4 %4 %4",
                   &counterCount, &reserved, &dacCount, &dioCount);
    // Leaves before anything is stored, so the counts and caches in the state stay as they were.
    if (!method.Ok()) {
        return method.Report();
    }

    // The module's counts size vectors and channel lists: keep them within reason.
    auto clamp = [](std::int32_t count) { return std::clamp(count, 0, kMaxChannelCount); };
    // A count of -3 becomes 0, 16 stays 16 if the limit allows it, and anything above
    // kMaxChannelCount becomes kMaxChannelCount.
    State->CounterChannelCount = clamp(counterCount);
    State->DioChannelCount = clamp(dioCount);
    State->DacChannelCount = clamp(dacCount);
    // Uses the clamped counts, not the received ones. The argument order is DIO, DAC, counter,
    // which differs from the order of the reply.
    State->AllocateChannelCaches(State->DioChannelCount, State->DacChannelCount,
                                 State->CounterChannelCount);
    // A warning is reported by Initialize.
    return method.Status();
}

std::int32_t ImpMultifunction::OnClose() {
    // Any negative disconnect status is turned into the one close warning, and the cleanup below
    // runs in either case.
    const std::int32_t result =
        Session->GetSlotManager().Disconnect() < 0 ? status::kCloseWarning : status::kSuccess;
    State->ClearChannelCaches();
    Session->GetOptions().Reset();
    return result;
}

std::unique_ptr<LibMultifunction> CreateImpMultifunction() {
    try {
        return std::make_unique<ImpMultifunction>();
    } catch (const ZelkException&) {
        // Passed on unchanged, so the status chosen by the constructor survives.
        throw;
    } catch (...) {
        // Catches what the constructor's own try block cannot, such as a failed allocation of the
        // object itself or an exception from the base class constructor.
        throw ZelkException(status::kOutOfMemory, GetErrorMessage(status::kOutOfMemory));
    }
}

}  // namespace zelk
