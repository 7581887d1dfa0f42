// The implementation root: LibMultifunction, the only way into the implementation tree, and
// ImpMultifunction, which owns the library session (through its ImpInherent side), the state
// cache and the ten children.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "implementation/Inherent.h"
#include "implementation/Property.h"

namespace zelk {

class ImpMultifunctionState;
class LibInherentCapabilityUtility;
class LibInherentCapabilityDriverOperation;
class LibInherentCapabilityIdentity;
class LibMultifunctionCounter;
class LibMultifunctionDac;
class LibMultifunctionDio;
class LibMultifunctionMeasurement;
class LibMultifunctionTrigger;
class LibMultifunctionCalibration;
class LibMultifunctionPlatform;

class LibMultifunction : public LibInherent {
public:
    ~LibMultifunction() override = default;

    ReadOnlyProperty<bool> Initialized;
    LibInherentCapabilityUtility* Utility = nullptr;
    LibInherentCapabilityDriverOperation* DriverOperation = nullptr;
    LibInherentCapabilityIdentity* Identity = nullptr;
    LibMultifunctionCounter* Counter = nullptr;
    LibMultifunctionDac* Dac = nullptr;
    LibMultifunctionDio* Dio = nullptr;
    LibMultifunctionMeasurement* Measurement = nullptr;
    LibMultifunctionTrigger* Trigger = nullptr;
    LibMultifunctionCalibration* Calibration = nullptr;
    LibMultifunctionPlatform* Platform = nullptr;
};

class ImpMultifunction : public LibMultifunction, public ImpInherent {
public:
    // Builds the session, the state and the children; sends nothing. Any failure:
    // ZelkException 0x80047056.
    ImpMultifunction();
    // Stops the error queue throwing, closes an open session (status dropped) and deletes the
    // children in creation order, then the state; the ImpInherent side deletes the session.
    ~ImpMultifunction() override;

    // The LibInherent operations of the LibMultifunction side forward to the ImpInherent side.
    std::int32_t Close() override;
    std::int32_t Initialize(const std::string& resourceName, bool idQuery, bool reset) override;
    std::int32_t Initialize(const std::string& resourceName, bool idQuery, bool reset,
                            const std::string& optionString) override;
    std::int32_t get_Initialized(bool* val) override;

    // Finds the one multifunction module among the connected slots, resets it when asked and
    // reads its channel counts.
    std::int32_t OnConnected(bool reset) override;
    // Disconnects, empties the channel caches and restores the session options.
    std::int32_t OnClose() override;

private:
    struct Children;
    std::unique_ptr<ImpMultifunctionState> ownedState_;
    std::unique_ptr<Children> children_;
};

// Creates the implementation root; the caller owns it. Failure: ZelkException 0x80047056.
std::unique_ptr<LibMultifunction> CreateImpMultifunction();

}  // namespace zelk
