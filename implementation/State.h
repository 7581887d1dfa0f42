// The per-session state cache shared by every implementation object of one root: the initialised
// flag, the module's place in the slot list, the channel counts, one cache record per channel and
// the cached module-level values. A simulated session answers from it; with an instrument it
// mirrors the last values sent or read. Not locked: the callers serialise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "implementation/ChannelList.h"
#include "implementation/MultifunctionEnums.h"
// DioChannelCache, DacChannelCache and CounterChannelCache: one field per channel property, from
// the rows of implementation/ChannelProperties.txt.
#include "implementation/generated/ChannelCaches.h"

namespace zelk {

class LibrarySession;

// Module type of the multifunction module in the slot list.
inline constexpr std::int32_t kMultifunctionModuleType = 8;

// Channel counts a module may report are clamped to this range before anything is sized by them.
inline constexpr std::int32_t kMaxChannelCount = 256;

class State {
public:
    State() = default;
    virtual ~State() = default;

    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // 0 while the session is initialised, else 0x8004701D.
    virtual std::int32_t CheckInitialized();
    virtual void SetInitialized(std::int32_t value);
    virtual std::int32_t GetModuleType() = 0;
    virtual bool SimulateWithDefaultSlot() { return false; }

    std::int32_t Initialized = 0;
};

// Cached calibration flags; never reset by Close.
struct CalibrationModeCache {
    bool Mode = false;
    bool BackplaneConnectionEnabled = false;
};

class ImpMultifunctionState : public State {
public:
    explicit ImpMultifunctionState(LibrarySession* session);
    ~ImpMultifunctionState() override = default;

    std::int32_t CheckInitialized() override;
    std::int32_t GetModuleType() override { return kMultifunctionModuleType; }

    // Appends the default records: `dioCount` DIO, then `dacCount` DAC, then `counterCount`
    // counter records (negative counts append none). Exhausted memory throws ZelkException
    // 0x80047056. Returns 0.
    std::int32_t AllocateChannelCaches(std::int32_t dioCount, std::int32_t dacCount,
                                       std::int32_t counterCount);

    // Empties the three channel cache vectors (Close); counts and module values stay.
    void ClearChannelCaches();

    // The record of the channel with the 1-based index, or null when the index lies outside the
    // vector (a channel object that outlived the connection whose counts made it).
    template <class Record>
    static Record* ChannelRecord(std::vector<Record>& caches, std::int32_t index) {
        if (index < 1 || static_cast<std::size_t>(index) > caches.size()) {
            return nullptr;
        }
        return &caches[static_cast<std::size_t>(index) - 1];
    }

    std::int32_t CounterChannelCount = 0;
    std::int32_t DioChannelCount = 0;
    std::int32_t DacChannelCount = 0;
    std::vector<DioChannelCache> DioChannelCaches;
    std::vector<DacChannelCache> DacChannelCaches;
    std::vector<CounterChannelCache> CounterChannelCaches;
    // The counter and DAC collections' channel lists, registered by their capabilities.
    const ChannelList* CounterChannelList = nullptr;
    const ChannelList* DacChannelList = nullptr;
    std::int32_t FifoCount = 0;
    std::int32_t FifoOverflowMode = ZelkMultifunctionFifoOverflowModeStop;
    std::int32_t MeasurementState = ZelkMultifunctionMeasurementStateIdle;
    std::int32_t TriggerSource = ZelkMultifunctionTriggerSourceImmediate;
    CalibrationModeCache CalibrationMode;
    // Slot-list index of the module: the node of every module request (not the slot number).
    std::int32_t ModuleIndex = 0;
    const std::string Manufacturer = "Ostrel Daravezador Corporation";
    const std::string Model = "qm4700-7316";
    LibrarySession* const Session;  // not owned
};

}  // namespace zelk
