#include "implementation/MultifunctionMeasurement.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

#include "implementation/FifoReaders.h"
#include "implementation/RequestCodes.h"
#include "implementation/State.h"
#include "library/LibrarySession.h"

namespace zelk {
namespace {

constexpr std::string_view kClassName = "ImpMultifunctionMeasurement";
constexpr ModuleTarget kMeasurement{kClassName};

// Eight zero values stand for a scan of a simulated session.
constexpr std::size_t kSimulatedValueCount = 8;
// The most scans a FIFO read reserves room for before the blocks arrive (16 full blocks).
constexpr std::int32_t kReservedScans = 16 * 1169;

constexpr PropertyRow<ImpMultifunctionState, std::int32_t> kFifoOverflowMode{
    .Name = "FifoOverflowMode",
    .PutCode = RequestCode::MeasurementPutFifoOverflowMode,
    .GetCode = RequestCode::MeasurementGetFifoOverflowMode,
    .Parameter = "overflow_mode",
    .Field = &ImpMultifunctionState::FifoOverflowMode,
    .TracePut = false};

constexpr PropertyRow<ImpMultifunctionState, std::int32_t> kState{
    .Name = "State",
    .PutCode = 0,
    .GetCode = RequestCode::MeasurementGetState,
    .Parameter = "state",
    .Field = &ImpMultifunctionState::MeasurementState};

void AppendSimulatedValues(std::vector<double>& values) {
    values.insert(values.end(), kSimulatedValueCount, 0.0);
}

}  // namespace

ImpMultifunctionMeasurement::ImpMultifunctionMeasurement(LibrarySession* session,
                                                         ImpMultifunctionState* state)
    : ImpObject(session, state) {
    FifoCount.Bind(this, &LibMultifunctionMeasurement::get_FifoCount);
    FifoOverflowMode.Bind(this, &LibMultifunctionMeasurement::get_FifoOverflowMode,
                          &LibMultifunctionMeasurement::put_FifoOverflowMode);
    LibMultifunctionMeasurement::State.Bind(this, &LibMultifunctionMeasurement::get_State);
}

std::int32_t ImpMultifunctionMeasurement::put_FifoOverflowMode(std::int32_t mode) {
    return PutValue(*this, kMeasurement, kFifoOverflowMode, mode);
}

std::int32_t ImpMultifunctionMeasurement::get_FifoOverflowMode(std::int32_t* mode) {
    return GetValue(*this, kMeasurement, kFifoOverflowMode, mode);
}

std::int32_t ImpMultifunctionMeasurement::get_FifoCount(std::int32_t* count) {
    constexpr std::uint32_t code = RequestCode::MeasurementGetFifoCount;
    ImpMethod method = Method(kClassName, "get_FifoCount");
    method.Trace();
    method.CheckInitialized();
    if (!method.CheckOutput(count, "count")) {
        return method.Report();
    }
    std::int32_t received = State->FifoCount;
    method.Send(ModuleNode(), code, "");
    method.Receive(ModuleNode(), code, "%4 %4", &received);
    if (method.Ok()) {
        *count = received;
        State->FifoCount = kFifoCountAfterRead;
    }
    return method.Report();
}

std::int32_t ImpMultifunctionMeasurement::get_State(std::int32_t* state) {
    return GetValue(*this, kMeasurement, kState, state);
}

std::int32_t ImpMultifunctionMeasurement::Abort() {
    return RunAction(*this, kMeasurement, "Abort", RequestCode::MeasurementAbort);
}

std::int32_t ImpMultifunctionMeasurement::ClearFifo() {
    return RunAction(*this, kMeasurement, "ClearFifo", RequestCode::MeasurementClearFifo);
}

std::int32_t ImpMultifunctionMeasurement::Initiate() {
    return RunAction(*this, kMeasurement, "Initiate", RequestCode::MeasurementInitiate);
}

std::int32_t ImpMultifunctionMeasurement::SendSoftwareTrigger() {
    return RunAction(*this, kMeasurement, "SendSoftwareTrigger",
                     RequestCode::MeasurementSendSoftwareTrigger);
}

namespace {

// A block whose arrays disagree or whose sample names no channel fails the whole read: the values
// of the blocks before it are not handed out either.
bool FailsWholeRead(std::int32_t status) {
    return status == impstatus::kReplyArrayLengthsDiffer || status == status::kUnexpectedResponse;
}

}  // namespace

bool ImpMultifunctionMeasurement::CheckFifoVersion(ImpMethod& method) {
    constexpr std::uint32_t code = RequestCode::MeasurementGetFifoVersion;
    std::int32_t version = 0;
    method.Send(ModuleNode(), code, "");
    if (method.Receive(ModuleNode(), code, "%4 %4", &version) && version != kFifoVersion) {
        method.Fail(impstatus::kFifoVersionChanged);
    }
    return method.Ok();
}

std::int32_t ImpMultifunctionMeasurement::ReadLatest(std::int32_t timeoutMs,
                                                     std::vector<double>& data, double* time,
                                                     double* fraction) {
    ImpMethod method = Method(kClassName, "ReadLatest");
    method.Trace();
    method.CheckInitialized();
    method.CheckOutput(time, "time");
    if (!method.CheckOutput(fraction, "fraction")) {
        return method.Report();
    }
    if (method.Simulating()) {
        AppendSimulatedValues(data);
        *time = 0.0;
        *fraction = 0.0;
        return method.Report();
    }
    if (!CheckFifoVersion(method)) {
        return method.Report();
    }
    ImpMultifunctionReadLatest reader(Session, State);
    const std::int32_t status = reader.Read(1, timeoutMs);
    method.Fail(status);
    if (FailsWholeRead(status)) {
        reader.Data.clear();
    }
    data = std::move(reader.Data);
    *time = reader.Time;
    *fraction = reader.Fraction;
    return method.Report();
}

std::int32_t ImpMultifunctionMeasurement::ReadFifo(std::int32_t timeoutMs, std::int32_t scans,
                                                   std::vector<double>& data,
                                                   std::vector<double>& times,
                                                   std::vector<double>& fractions) {
    ImpMethod method = Method(kClassName, "ReadFifo");
    method.Trace();
    if (!method.CheckInitialized()) {
        return method.Report();
    }
    if (method.Simulating()) {
        AppendSimulatedValues(data);
        AppendSimulatedValues(times);
        AppendSimulatedValues(fractions);
        return method.Report();
    }
    if (!CheckFifoVersion(method)) {
        return method.Report();
    }
    ImpMultifunctionReadFifo reader(Session, State);
    // The read fills the storage that the caller's vectors held when the read before this one
    // replaced them, with room for the scans asked for (as far as a sensible read goes), and the
    // caller's vectors change only once the read has ended without an exception. A caller that
    // passes the same vectors every time, as the driver's bridge does, thus has its reads take
    // turns on two sets of storage: a stream of reads neither moves what came before nor hands
    // fresh memory back and forth with the system.
    std::vector<double>* const results[] = {&reader.Data, &reader.Times, &reader.Fractions};
    for (std::size_t k = 0; k < std::size(results); ++k) {
        results[k]->swap(recycled_[k]);
        results[k]->clear();
        if (scans > 0) {
            results[k]->reserve(static_cast<std::size_t>(std::min(scans, kReservedScans)));
        }
    }
    const std::int32_t status = reader.Read(scans, timeoutMs);
    method.Fail(status);
    if (FailsWholeRead(status)) {
        reader.Data.clear();
        reader.Times.clear();
        reader.Fractions.clear();
    }
    // The caller's former storage stays for the next read.
    std::vector<double>* const targets[] = {&data, &times, &fractions};
    for (std::size_t k = 0; k < std::size(results); ++k) {
        targets[k]->swap(*results[k]);
        recycled_[k] = std::move(*results[k]);
    }
    return method.Report();
}

}  // namespace zelk
