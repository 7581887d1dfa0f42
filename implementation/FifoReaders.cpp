/*
 * Fetches measurement scans from the module, either the latest one or a run from its FIFO, with
 * one request and reply per block. The base class's Read() drives both readers, calling
 * ReadBlock() until the wanted scans are in or a status stops it. A block checks the array
 * lengths, then the status, then decodes the samples, and stores times only after decoding has
 * succeeded. Module errors leave ReadBlock() unreported, because reporting could throw and the
 * loop must see a time-out to go on.
 */
#include "implementation/FifoReaders.h"

#include <cstddef>
#include <span>

#include "implementation/ImpExchange.h"
#include "implementation/RequestCodes.h"
#include "implementation/SampleDecoding.h"
#include "implementation/State.h"

namespace zelk {
namespace {

constexpr std::string_view kReadLatestClass = "ImpMultifunctionReadLatest";
constexpr std::string_view kReadFifoClass = "ImpMultifunctionReadFifo";

// The sample words of a block reply with their two counts, released when the block ends.
struct ReceivedSamples {
    ReceivedArray<std::uint32_t> words;
    ReceivedArray<std::uint32_t> countsA;
    ReceivedArray<std::uint32_t> countsB;

    // Compares the elements that can be read, not the raw counts, so an array that did not arrive
    // has length 0. Three absent arrays agree; 8 words with 8 and 7 counts do not.
    bool SameLengths() const {
        return words.Elements().size() == countsA.Elements().size() &&
               words.Elements().size() == countsB.Elements().size();
    }

    // Appends the decoded values; false at a word that names no channel from 1 to 8.
    bool AppendTo(std::vector<double>& values) const {
        return AppendDecodedSamples(words.Elements(), countsA.Elements(), countsB.Elements(),
                                    values);
    }
};

// A failure found in a reply: reported (thrown while the queue throws) and returned.
std::int32_t ReportFailure(ImpMethod& method, std::int32_t code) {
    // SetStatus() rather than Fail(), because Fail() keeps an earlier error: after a time-out the
    // status is already negative and the new code would be lost.
    method.SetStatus(code);
    return method.Report();
}

// Whether a block whose status is `status` ends without keeping anything: every error but the
// module's time-out, which may come with the scans that were ready.
bool Discarded(std::int32_t status, std::int32_t timeoutCode) {
    return status < 0 && status != timeoutCode;
}

}  // namespace

// The base derives its connection time-out from the block wait: 10000 / 1000 + 5 = 15 s. The state
// must not be null, since its module index is copied here, and it must outlive the reader.
ImpMultifunctionReadLatest::ImpMultifunctionReadLatest(LibrarySession* session,
                                                       ImpMultifunctionState* state)
    : FifoReader(session, kFifoBlockTimeoutMs, impstatus::kMaximumTimeExceeded),
      ModuleIndex(state->ModuleIndex),
      state_(state) {}

std::int32_t ImpMultifunctionReadLatest::ReadBlock(std::int32_t /*scans*/, std::int32_t /*waitMs*/,
                                                   std::int32_t* read) {
    constexpr std::uint32_t code = RequestCode::MeasurementReadLatestBlock;
    ImpMethod method(*Session, *state_, kReadLatestClass, "ReadBlock");
    ReceivedSamples samples;
    double time = 0.0;
    double fraction = 0.0;
    method.Send(ModuleIndex, code, "");
    method.Receive(ModuleIndex, code, "%4 %a4 %a4 %a4 %8 %8", &samples.words.Count,
                   &samples.words.Data, &samples.countsA.Count, &samples.countsA.Data,
                   &samples.countsB.Count, &samples.countsB.Data, &time, &fraction);
    *read = 1;
    if (!samples.SameLengths()) {
        return ReportFailure(method, impstatus::kReplyArrayLengthsDiffer);
    }
    const std::int32_t status = method.Status();
    if (Discarded(status, TimeoutCode)) {
        return status;
    }
    // Without a sample the scan is taken back, so Read() asks again while time is left. With
    // samples it stays counted: a wanted count of 1 becomes 0 and Read() turns the time-out into
    // success.
    if (status == TimeoutCode && samples.words.Elements().empty()) {
        *read = 0;
        return status;
    }
    if (!samples.AppendTo(Data)) {
        return ReportFailure(method, status::kUnexpectedResponse);
    }
    // Each kept block overwrites these two, whereas Data grows.
    Time = time;
    Fraction = fraction;
    return status;
}

// Makes an unlimited Read() ask for a single scan: its count of -1 becomes 1.
std::int32_t ImpMultifunctionReadLatest::GetFifoCount(std::int32_t* count) {
    ImpMethod method(*Session, *state_, kReadLatestClass, "GetFifoCount");
    if (!method.CheckOutput(count, "fifoCount")) {
        return method.Report();
    }
    *count = 1;
    return status::kSuccess;
}

ImpMultifunctionReadFifo::ImpMultifunctionReadFifo(LibrarySession* session,
                                                   ImpMultifunctionState* state)
    : FifoReader(session, kFifoBlockTimeoutMs, impstatus::kMaximumTimeExceeded),
      ModuleIndex(state->ModuleIndex),
      state_(state) {}

std::int32_t ImpMultifunctionReadFifo::ReadBlock(std::int32_t scans, std::int32_t waitMs,
                                                 std::int32_t* read) {
    constexpr std::uint32_t code = RequestCode::MeasurementReadFifoBlock;
    ImpMethod method(*Session, *state_, kReadFifoClass, "ReadBlock");
    ReceivedSamples samples;
    ReceivedArray<double> times;
    ReceivedArray<double> fractions;
    // A scan count of -1 is sent as it is. For a limit of 25000 ms, Read() passes waits of 10000,
    // 10000 and 5000 as successive blocks time out.
    method.Send(ModuleIndex, code, "%4 %4", &scans, &waitMs);
    method.Receive(ModuleIndex, code, "%4 %a4 %a4 %a4 %a8 %a8", &samples.words.Count,
                   &samples.words.Data, &samples.countsA.Count, &samples.countsA.Data,
                   &samples.countsB.Count, &samples.countsB.Data, &times.Count, &times.Data,
                   &fractions.Count, &fractions.Data);
    *read = 0;
    const std::span<const double> scanTimes = times.Elements();
    const std::span<const double> scanFractions = fractions.Elements();
    // Samples are matched with samples and times with fractions; the two groups are not compared
    // with each other.
    if (!samples.SameLengths() || scanTimes.size() != scanFractions.size()) {
        return ReportFailure(method, impstatus::kReplyArrayLengthsDiffer);
    }
    const std::int32_t status = method.Status();
    if (Discarded(status, TimeoutCode)) {
        return status;
    }
    if (!samples.AppendTo(Data)) {
        return ReportFailure(method, status::kUnexpectedResponse);
    }
    Times.insert(Times.end(), scanTimes.begin(), scanTimes.end());
    Fractions.insert(Fractions.end(), scanFractions.begin(), scanFractions.end());
    *read = static_cast<std::int32_t>(scanTimes.size());
    return status;
}

std::int32_t ImpMultifunctionReadFifo::GetFifoCount(std::int32_t* count) {
    constexpr std::uint32_t code = RequestCode::MeasurementGetFifoCount;
    ImpMethod method(*Session, *state_, kReadFifoClass, "GetFifoCount");
    if (!method.CheckOutput(count, "fifoCount")) {
        return method.Report();
    }
    method.Send(ModuleIndex, code, "");
    method.Receive(ModuleIndex, code, "%4 %4", count);
    if (method.Ok()) {
        // A positive status is returned here too, since Ok() rejects only negative ones.
        return method.Status();
    }
    return method.Report();
}

}  // namespace zelk
