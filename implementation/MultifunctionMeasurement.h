// Measurement capability: starts, aborts and triggers the counter measurement, reports its state
// and the FIFO's fill, sets the FIFO's overflow mode, and reads the latest scan or scans from the
// FIFO (through the readers of FifoReaders.h).
#pragma once

#include <cstdint>
#include <vector>

#include "implementation/ImpExchange.h"
#include "implementation/Property.h"

namespace zelk {

class LibrarySession;
class ImpMultifunctionState;

class LibMultifunctionMeasurement {
public:
    virtual ~LibMultifunctionMeasurement() = default;
    virtual std::int32_t put_FifoOverflowMode(std::int32_t mode) = 0;
    virtual std::int32_t get_FifoOverflowMode(std::int32_t* mode) = 0;
    virtual std::int32_t get_FifoCount(std::int32_t* count) = 0;
    virtual std::int32_t get_State(std::int32_t* state) = 0;
    virtual std::int32_t Abort() = 0;
    virtual std::int32_t ClearFifo() = 0;
    virtual std::int32_t Initiate() = 0;
    virtual std::int32_t ReadLatest(std::int32_t timeoutMs, std::vector<double>& data, double* time,
                                    double* fraction) = 0;
    virtual std::int32_t ReadFifo(std::int32_t timeoutMs, std::int32_t scans,
                                  std::vector<double>& data, std::vector<double>& times,
                                  std::vector<double>& fractions) = 0;
    virtual std::int32_t SendSoftwareTrigger() = 0;

    ReadOnlyProperty<std::int32_t> FifoCount;
    Property<std::int32_t> FifoOverflowMode;
    ReadOnlyProperty<std::int32_t> State;
};

class ImpMultifunctionMeasurement : public LibMultifunctionMeasurement, public ImpObject {
public:
    // The FIFO format that the sample decoding reads.
    static constexpr std::int32_t kFifoVersion = 2;
    // What the FIFO count cache holds after any successful count read, whatever count arrived.
    static constexpr std::int32_t kFifoCountAfterRead = 100;

    ImpMultifunctionMeasurement(LibrarySession* session, ImpMultifunctionState* state);

    // The state cache, not the State property record of the Lib side.
    using ImpObject::State;

    std::int32_t put_FifoOverflowMode(std::int32_t mode) override;
    std::int32_t get_FifoOverflowMode(std::int32_t* mode) override;
    // The count the module reports; the cache then holds kFifoCountAfterRead.
    std::int32_t get_FifoCount(std::int32_t* count) override;
    std::int32_t get_State(std::int32_t* state) override;
    std::int32_t Abort() override;
    std::int32_t ClearFifo() override;
    std::int32_t Initiate() override;
    // Reads the latest scan within `timeoutMs`: `data` is replaced by its decoded values, `time`
    // and `fraction` receive its time and fraction (0.0 when none arrived), also when the read
    // ends with a returned failure. A simulated session appends eight zeros.
    std::int32_t ReadLatest(std::int32_t timeoutMs, std::vector<double>& data, double* time,
                            double* fraction) override;
    // Reads `scans` scans (-1: as many as the FIFO holds now) within `timeoutMs` (-1: no limit):
    // `data` is replaced by one value per sample, `times` and `fractions` by one entry per scan;
    // a read that throws leaves them as they were. The storage they held is kept for the next
    // read to fill. A simulated session appends eight zeros to each.
    std::int32_t ReadFifo(std::int32_t timeoutMs, std::int32_t scans, std::vector<double>& data,
                          std::vector<double>& times, std::vector<double>& fractions) override;
    std::int32_t SendSoftwareTrigger() override;

private:
    // The FIFO format version exchange; 0x80094005 for a version the decoding does not read.
    // Whether the read may go on.
    bool CheckFifoVersion(ImpMethod& method);

    // The storage of the vectors that the last FIFO read replaced, filled by the next read.
    std::vector<double> recycled_[3];
};

}  // namespace zelk
