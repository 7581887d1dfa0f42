// Calibration of the multifunction module: the calibration mode, loading and saving calibration
// sets, single constants by channel name and constant type, a set's file text, and the two
// children for counter channels (backplane connection, raw DAC levels) and DAC channels (raw DAC
// values). Passwords travel to the module only; they are never written to the log.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "implementation/ImpExchange.h"
#include "implementation/MultifunctionEnums.h"
#include "implementation/Property.h"
#include "implementation/State.h"

namespace zelk {

class LibrarySession;

// Counter calibration. Slots: destructor, get_BackplaneConnectionChannel,
// get_BackplaneConnectionItem, put_/get_BackplaneConnectionEnabled, put_/get_RawDacHi,
// put_/get_RawDacLo, ConfigureBackplaneConnection.
class LibMultifunctionCalibrationCounter {
public:
    virtual ~LibMultifunctionCalibrationCounter() = default;

    // The counter channel connected to the backplane, by name ("CH0" while simulating).
    virtual std::int32_t get_BackplaneConnectionChannel(std::string* channel) = 0;
    // The connected item (ZelkMultifunctionCalibrationCounterBackplaneConnectionItemEnum).
    virtual std::int32_t get_BackplaneConnectionItem(std::int32_t* item) = 0;
    virtual std::int32_t put_BackplaneConnectionEnabled(bool enable) = 0;
    virtual std::int32_t get_BackplaneConnectionEnabled(bool* enable) = 0;
    virtual std::int32_t put_RawDacHi(const std::string& channelName, std::int32_t value) = 0;
    virtual std::int32_t get_RawDacHi(const std::string& channelName, std::int32_t* value) = 0;
    virtual std::int32_t put_RawDacLo(const std::string& channelName, std::int32_t value) = 0;
    virtual std::int32_t get_RawDacLo(const std::string& channelName, std::int32_t* value) = 0;
    virtual std::int32_t ConfigureBackplaneConnection(bool enabled, const std::string& channelName,
                                                      std::int32_t item) = 0;

    ReadOnlyProperty<std::string> BackplaneConnectionChannel;
    ReadOnlyProperty<std::int32_t> BackplaneConnectionItem;
    Property<bool> BackplaneConnectionEnabled;

protected:
    LibMultifunctionCalibrationCounter() = default;
    LibMultifunctionCalibrationCounter(const LibMultifunctionCalibrationCounter&) = delete;
    LibMultifunctionCalibrationCounter& operator=(const LibMultifunctionCalibrationCounter&) =
        delete;
};

// DAC calibration. Slots: destructor, put_RawDac, get_RawDac.
class LibMultifunctionCalibrationDac {
public:
    virtual ~LibMultifunctionCalibrationDac() = default;

    virtual std::int32_t put_RawDac(const std::string& channelName, std::int32_t value) = 0;
    virtual std::int32_t get_RawDac(const std::string& channelName, std::int32_t* value) = 0;

protected:
    LibMultifunctionCalibrationDac() = default;
    LibMultifunctionCalibrationDac(const LibMultifunctionCalibrationDac&) = delete;
    LibMultifunctionCalibrationDac& operator=(const LibMultifunctionCalibrationDac&) = delete;
};

// The calibration capability. Slots: destructor, put_Mode, get_Mode, Load, Save, Read, Write,
// ReadFile, WriteFile.
class LibMultifunctionCalibration {
public:
    virtual ~LibMultifunctionCalibration() = default;

    virtual std::int32_t put_Mode(bool mode) = 0;
    virtual std::int32_t get_Mode(bool* mode) = 0;
    virtual std::int32_t Load(std::int32_t calibrationSet) = 0;
    virtual std::int32_t Save(std::int32_t calibrationSet, std::int32_t password) = 0;
    // One constant of a channel: `type` is a ZelkMultifunctionCalibrationConstantEnum value and
    // decides whether `channelName` names a counter channel, a DAC channel or nothing (date, due
    // date). Read leaves `value` as it was when no value arrives (a simulated session).
    virtual std::int32_t Read(const std::string& channelName, std::int32_t type, double range,
                              double& value) = 0;
    virtual std::int32_t Write(const std::string& channelName, std::int32_t type, double range,
                               double value) = 0;
    // The file text of a calibration set; empty when no bytes arrive (a simulated session).
    virtual std::int32_t ReadFile(std::int32_t calibrationSet, std::string& text) = 0;
    virtual std::int32_t WriteFile(std::int32_t calibrationSet, std::int32_t password,
                                   const std::string& data) = 0;

    LibMultifunctionCalibrationCounter* Counter = nullptr;  // owned by the implementation
    LibMultifunctionCalibrationDac* Dac = nullptr;          // owned by the implementation
    Property<bool> Mode;

protected:
    LibMultifunctionCalibration() = default;
    LibMultifunctionCalibration(const LibMultifunctionCalibration&) = delete;
    LibMultifunctionCalibration& operator=(const LibMultifunctionCalibration&) = delete;
};

class ImpMultifunctionCalibrationCounter final : public LibMultifunctionCalibrationCounter,
                                                 public ImpObject {
public:
    ImpMultifunctionCalibrationCounter(LibrarySession* session, ImpMultifunctionState* state);

    std::int32_t get_BackplaneConnectionChannel(std::string* channel) override;
    std::int32_t get_BackplaneConnectionItem(std::int32_t* item) override;
    std::int32_t put_BackplaneConnectionEnabled(bool enable) override;
    std::int32_t get_BackplaneConnectionEnabled(bool* enable) override;
    std::int32_t put_RawDacHi(const std::string& channelName, std::int32_t value) override;
    std::int32_t get_RawDacHi(const std::string& channelName, std::int32_t* value) override;
    std::int32_t put_RawDacLo(const std::string& channelName, std::int32_t value) override;
    std::int32_t get_RawDacLo(const std::string& channelName, std::int32_t* value) override;
    std::int32_t ConfigureBackplaneConnection(bool enabled, const std::string& channelName,
                                              std::int32_t item) override;
};

class ImpMultifunctionCalibrationDac final : public LibMultifunctionCalibrationDac,
                                             public ImpObject {
public:
    ImpMultifunctionCalibrationDac(LibrarySession* session, ImpMultifunctionState* state);

    std::int32_t put_RawDac(const std::string& channelName, std::int32_t value) override;
    std::int32_t get_RawDac(const std::string& channelName, std::int32_t* value) override;
};

class ImpMultifunctionCalibration final : public LibMultifunctionCalibration, public ImpObject {
public:
    ImpMultifunctionCalibration(LibrarySession* session, ImpMultifunctionState* state);
    ~ImpMultifunctionCalibration() override;

    std::int32_t put_Mode(bool mode) override;
    std::int32_t get_Mode(bool* mode) override;
    std::int32_t Load(std::int32_t calibrationSet) override;
    std::int32_t Save(std::int32_t calibrationSet, std::int32_t password) override;
    std::int32_t Read(const std::string& channelName, std::int32_t type, double range,
                      double& value) override;
    std::int32_t Write(const std::string& channelName, std::int32_t type, double range,
                       double value) override;
    std::int32_t ReadFile(std::int32_t calibrationSet, std::string& text) override;
    std::int32_t WriteFile(std::int32_t calibrationSet, std::int32_t password,
                           const std::string& data) override;

private:
    std::unique_ptr<ImpMultifunctionCalibrationCounter> counter_;
    std::unique_ptr<ImpMultifunctionCalibrationDac> dac_;
};

}  // namespace zelk
