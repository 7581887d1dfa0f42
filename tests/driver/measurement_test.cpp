// IZelkMultifunctionMeasurement through COM: simulated reads with null and with existing arrays,
// state and FIFO count; on the fake mainframe the decoded results, the failures of a read (FIFO
// format, unequal arrays, unknown channel, time-out) that leave the caller's arrays as passed, a
// read without time-out that a dead module still ends while it holds the driver back; and the
// same arrays for a single-threaded apartment through the global interface table.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include "capability_test_support.h"
#include "implementation/SampleDecoding.h"
#include "status_codes.h"

namespace zelk::driver_test {
namespace {

using MeasurementTest = CapabilityTest;

// A Frequency sample of channel 1 (1000 and 2000 counts: 1.0e8) and a Totalize sample of
// channel 2 (its first count).
const std::uint32_t kFrequencyWord = SampleWord::Make(1, 1).bits;
const std::uint32_t kTotalizeWord = SampleWord::Make(2, 0).bits;

// One FIFO block reply: status, sample words, the two count arrays, times and fractions.
struct Block {
    std::int32_t status = 0;
    std::vector<std::uint32_t> words, countsA, countsB;
    std::vector<double> times, fractions;
};

Reply FifoBlockReply(const Block& block) {
    std::int32_t words = static_cast<std::int32_t>(block.words.size());
    std::int32_t a = static_cast<std::int32_t>(block.countsA.size());
    std::int32_t b = static_cast<std::int32_t>(block.countsB.size());
    std::int32_t times = static_cast<std::int32_t>(block.times.size());
    std::int32_t fractions = static_cast<std::int32_t>(block.fractions.size());
    const std::uint32_t* wordData = block.words.data();
    const std::uint32_t* aData = block.countsA.data();
    const std::uint32_t* bData = block.countsB.data();
    const double* timeData = block.times.data();
    const double* fractionData = block.fractions.data();
    return Reply::Values(block.status, "%a4 %a4 %a4 %a8 %a8", &words, &wordData, &a, &aData, &b,
                         &bData, &times, &timeData, &fractions, &fractionData);
}

Reply LatestBlockReply(const Block& block, double time, double fraction) {
    std::int32_t words = static_cast<std::int32_t>(block.words.size());
    std::int32_t a = static_cast<std::int32_t>(block.countsA.size());
    std::int32_t b = static_cast<std::int32_t>(block.countsB.size());
    const std::uint32_t* wordData = block.words.data();
    const std::uint32_t* aData = block.countsA.data();
    const std::uint32_t* bData = block.countsB.data();
    return Reply::Values(block.status, "%a4 %a4 %a4 %8 %8", &words, &wordData, &a, &aData, &b,
                         &bData, &time, &fraction);
}

// Two scans: three samples, two times and fractions.
const Block kTwoScans = {0,
                         {kFrequencyWord, kTotalizeWord, kTotalizeWord},
                         {1000, 42, 7},
                         {2000, 0, 0},
                         {0.5, 1.5},
                         {0.25, 0.75}};
const std::vector<double> kTwoScansData = {1.0e8, 42.0, 7.0};

class MeasurementFakeTest : public MeasurementTest {
protected:
    // A session on the fake, whose module reads the FIFO in format version 2.
    void SetUpFake(int host) {
        InitializeOnFake(host);
        std::int32_t version = 2;
        fake->OnRequest(kSlot, RequestCode::MeasurementGetFifoVersion,
                        Reply::Values(0, "%4", &version));
    }
    // The module's FIFO format version and its reply to the read's block request `code`.
    void ScriptRead(std::int32_t version, std::uint32_t code, const Reply& block) {
        fake->OnRequest(kSlot, RequestCode::MeasurementGetFifoVersion,
                        Reply::Values(0, "%4", &version));
        fake->OnRequest(kSlot, code, block);
    }
};

TEST_F(MeasurementTest, SimulatedReadsGiveEightZerosWithNullOrExistingArraysPassed) {
    InitializeSimulated();
    FreeRecorder& recorder = FreeRecorder::Instance();
    const std::vector<double> zeros(8, 0.0);

    // Null pointers, as the IVI-C layer passes them: three new arrays.
    ArrayVariables fifo;
    ASSERT_STATUS(S_OK, measurement->ReadFifo(1000, 5, &fifo.data, &fifo.time, &fifo.fraction));
    ExpectResultArray(fifo.data, zeros);
    ExpectResultArray(fifo.time, zeros);
    ExpectResultArray(fifo.fraction, zeros);

    // Existing arrays: replaced, and each destroyed by the call.
    SAFEARRAY* const passed[] = {fifo.data, fifo.time, fifo.fraction};
    recorder.Start();
    ASSERT_STATUS(S_OK, measurement->ReadFifo(-1, -1, &fifo.data, &fifo.time, &fifo.fraction));
    recorder.Stop();
    for (SAFEARRAY* array : passed) {
        EXPECT_EQ(1, recorder.FreesOf(array));
    }
    ExpectResultArray(fifo.data, zeros);
    ExpectResultArray(fifo.time, zeros);
    ExpectResultArray(fifo.fraction, zeros);

    ArrayVariables latest;
    double time = 7.0;
    double fraction = 8.0;
    ASSERT_STATUS(S_OK, measurement->ReadLatest(1000, &latest.data, &time, &fraction));
    ExpectResultArray(latest.data, zeros);
    EXPECT_EQ(0.0, time);
    EXPECT_EQ(0.0, fraction);
    SAFEARRAY* const passedLatest = latest.data;
    recorder.Start();
    ASSERT_STATUS(S_OK, measurement->ReadLatest(0, &latest.data, &time, &fraction));
    recorder.Stop();
    EXPECT_EQ(1, recorder.FreesOf(passedLatest));
    ExpectResultArray(latest.data, zeros);
}

TEST_F(MeasurementTest, SimulatedStateOverflowModeAndFifoCountComeFromTheCache) {
    InitializeSimulated();
    ::ZelkMultifunctionMeasurementStateEnum state = {};
    ASSERT_STATUS(S_OK, measurement->get_State(&state));
    EXPECT_EQ(::ZelkMultifunctionMeasurementStateIdle, state);
    long count = -1;
    ASSERT_STATUS(S_OK, measurement->get_FifoCount(&count));
    EXPECT_EQ(0, count);

    ::ZelkMultifunctionFifoOverflowModeEnum mode = {};
    ASSERT_STATUS(S_OK, measurement->get_FifoOverflowMode(&mode));
    EXPECT_EQ(::ZelkMultifunctionFifoOverflowModeStop, mode);
    ASSERT_STATUS(S_OK,
                  measurement->put_FifoOverflowMode(::ZelkMultifunctionFifoOverflowModeOverwrite));
    ASSERT_STATUS(S_OK, measurement->get_FifoOverflowMode(&mode));
    EXPECT_EQ(::ZelkMultifunctionFifoOverflowModeOverwrite, mode);

    for (auto action :
         {&IZelkMultifunctionMeasurement::Initiate,
          &IZelkMultifunctionMeasurement::SendSoftwareTrigger,
          &IZelkMultifunctionMeasurement::Abort, &IZelkMultifunctionMeasurement::ClearFifo}) {
        EXPECT_STATUS(S_OK, (measurement.Get()->*action)());
    }
}

TEST_F(MeasurementTest, ALockedArrayFailsTheReadAndLeavesTheCallersArrays) {
    InitializeSimulated();
    ArrayVariables fifo;
    fifo.data = NewArray({1.0});
    fifo.time = NewArray({2.0});
    SAFEARRAY* const data = fifo.data;
    SAFEARRAY* const time = fifo.time;
    ASSERT_STATUS(S_OK, SafeArrayLock(time));
    EXPECT_STATUS(DISP_E_ARRAYISLOCKED,
                  measurement->ReadFifo(1000, 1, &fifo.data, &fifo.time, &fifo.fraction));
    ASSERT_STATUS(S_OK, SafeArrayUnlock(time));
    EXPECT_EQ(data, fifo.data);
    EXPECT_EQ(time, fifo.time);
    EXPECT_EQ(nullptr, fifo.fraction);
    ExpectResultArray(fifo.data, {1.0});
    ExpectResultArray(fifo.time, {2.0});

    double value = 3.0;
    ASSERT_STATUS(S_OK, SafeArrayLock(data));
    EXPECT_STATUS(DISP_E_ARRAYISLOCKED, measurement->ReadLatest(1000, &fifo.data, &value, &value));
    ASSERT_STATUS(S_OK, SafeArrayUnlock(data));
    EXPECT_EQ(data, fifo.data);
    ExpectResultArray(fifo.data, {1.0});
}

TEST_F(MeasurementFakeTest, ReadFifoAndReadLatestHandOutTheDecodedScans) {
    SetUpFake(0);
    fake->OnRequest(kSlot, RequestCode::MeasurementReadFifoBlock, FifoBlockReply(kTwoScans));
    Block latestScan = kTwoScans;
    latestScan.times.clear();
    latestScan.fractions.clear();
    fake->OnRequest(kSlot, RequestCode::MeasurementReadLatestBlock,
                    LatestBlockReply(latestScan, 12.5, 0.125));

    ArrayVariables fifo;
    fifo.data = NewArray({99.0});
    ASSERT_STATUS(S_OK, measurement->ReadFifo(5000, 2, &fifo.data, &fifo.time, &fifo.fraction));
    ExpectResultArray(fifo.data, kTwoScansData);
    ExpectResultArray(fifo.time, {0.5, 1.5});
    ExpectResultArray(fifo.fraction, {0.25, 0.75});
    const std::vector<Request> blocks = Sent(*fake, RequestCode::MeasurementReadFifoBlock);
    ASSERT_EQ(1u, blocks.size());
    using Pair = std::pair<std::int32_t, std::int32_t>;
    EXPECT_EQ((Pair{2, 5000}), TwoArguments(blocks[0]));  // the scans wanted, the block's wait

    ArrayVariables latest;
    double time = 0.0;
    double fraction = 0.0;
    ASSERT_STATUS(S_OK, measurement->ReadLatest(2000, &latest.data, &time, &fraction));
    ExpectResultArray(latest.data, kTwoScansData);
    EXPECT_EQ(12.5, time);
    EXPECT_EQ(0.125, fraction);

    // A read that delivers no samples gives arrays of no elements, not null pointers.
    fake->OnRequest(kSlot, RequestCode::MeasurementReadFifoBlock,
                    FifoBlockReply({0, {}, {}, {}, {}, {}}));
    ASSERT_STATUS(S_OK, measurement->ReadFifo(1000, 0, &fifo.data, &fifo.time, &fifo.fraction));
    ExpectResultArray(fifo.data, {});
    ExpectResultArray(fifo.time, {});
    ExpectResultArray(fifo.fraction, {});
}

TEST_F(MeasurementFakeTest, AFailedReadReportsItsStatusAndLeavesTheCallersArraysAsPassed) {
    SetUpFake(1);
    const std::uint32_t unknownChannelWord = SampleWord::Make(9, 0).bits;
    const struct {
        const char* name;
        std::int32_t fifoVersion;
        Reply block;
        long timeout;
        HRESULT expected;
        std::string description;
        bool driverSpecific;
    } cases[] = {
        {"another FIFO format version", 3, FifoBlockReply(kTwoScans), 1000,
         kSpecificDriverException,
         LibraryText(0x80094005, "The FIFO version has been Changed, Upgrade your IVI Driver"),
         true},
        {"unequal arrays", 2,
         FifoBlockReply({0, {kTotalizeWord, kTotalizeWord}, {1}, {0, 0}, {0.5}, {0.5}}), 1000,
         kSpecificDriverException,
         LibraryText(0x80094004,
                     "The length of data received OR length of time received are not Equal"),
         true},
        {"a sample of an unknown channel", 2,
         FifoBlockReply({0, {kTotalizeWord, unknownChannelWord}, {1, 2}, {0, 0}, {0.5}, {0.5}}),
         1000, kUnexpectedResponse, MessageText(MessageId::UnexpectedResponse), false},
        {"the time-out", 2, Reply::Status(testing::kTimedOut), 300, kSpecificDriverException,
         LibraryText(0x80098009, "Maximum time exceeded before the operation completed."), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptRead(c.fifoVersion, RequestCode::MeasurementReadFifoBlock, c.block);
        ArrayVariables fifo;
        fifo.data = NewArray({1.0});
        fifo.fraction = NewArray({3.0, 4.0});
        SAFEARRAY* const data = fifo.data;
        SAFEARRAY* const fraction = fifo.fraction;
        EXPECT_STATUS(c.expected,
                      measurement->ReadFifo(c.timeout, 1, &fifo.data, &fifo.time, &fifo.fraction));
        ExpectErrorInformation(IID_IZelkMultifunctionMeasurement, c.description, c.driverSpecific);
        EXPECT_EQ(data, fifo.data);
        EXPECT_EQ(nullptr, fifo.time);
        EXPECT_EQ(fraction, fifo.fraction);
        ExpectResultArray(fifo.data, {1.0});
        ExpectResultArray(fifo.fraction, {3.0, 4.0});
    }

    // ReadLatest: the same for its array. A read that ends by its time-out has already written
    // Time and Fraction (0, as nothing was read).
    const struct {
        const char* name;
        std::int32_t fifoVersion;
        Reply block;
        std::string description;
        bool timeWritten;
    } latestCases[] = {
        {"ReadLatest, another FIFO format version", 3, LatestBlockReply(kTwoScans, 12.5, 0.125),
         LibraryText(0x80094005, "The FIFO version has been Changed, Upgrade your IVI Driver"),
         false},
        {"ReadLatest, the time-out", 2, Reply::Status(testing::kTimedOut),
         LibraryText(0x80098009, "Maximum time exceeded before the operation completed."), true},
    };
    for (const auto& c : latestCases) {
        SCOPED_TRACE(c.name);
        ScriptRead(c.fifoVersion, RequestCode::MeasurementReadLatestBlock, c.block);
        ArrayVariables latest;
        latest.data = NewArray({5.0});
        SAFEARRAY* const data = latest.data;
        double time = 1.0;
        double fraction = 2.0;
        EXPECT_STATUS(kSpecificDriverException,
                      measurement->ReadLatest(300, &latest.data, &time, &fraction));
        ExpectErrorInformation(IID_IZelkMultifunctionMeasurement, c.description, true);
        EXPECT_EQ(data, latest.data);
        ExpectResultArray(latest.data, {5.0});
        if (c.timeWritten) {
            EXPECT_EQ(0.0, time);
            EXPECT_EQ(0.0, fraction);
        }
    }
}

// A read without time-out against a module that stops answering still ends: each block's
// exchange is bounded by the connection's time-out.
TEST_F(MeasurementFakeTest, AReadWithoutTimeOutEndsWhenTheModuleStopsAnswering) {
    SetUpFake(2);
    fake->OnRequest(kSlot, RequestCode::MeasurementReadFifoBlock, Reply::Stall());
    const auto start = std::chrono::steady_clock::now();
    ArrayVariables fifo;
    EXPECT_TRUE(FAILED(measurement->ReadFifo(-1, 1, &fifo.data, &fifo.time, &fifo.fraction)));
    EXPECT_EQ(nullptr, fifo.data);
    EXPECT_EQ(1u, Sent(*fake, RequestCode::MeasurementReadFifoBlock).size());
    // The block's connection time-out (15 s) ends it; far below a minute in any case.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(45));
}

// While a read waits on the module it holds the driver: another call on the driver returns only
// after the read has been let go (here by the fake closing the connection).
TEST_F(MeasurementFakeTest, AWaitingReadHoldsTheDriver) {
    SetUpFake(8);
    fake->OnRequest(kSlot, RequestCode::MeasurementReadFifoBlock, Reply::Stall());

    std::atomic<HRESULT> readResult{S_OK};
    std::thread reader([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ArrayVariables fifo;
        readResult = measurement->ReadFifo(-1, 1, &fifo.data, &fifo.time, &fifo.fraction);
        CoUninitialize();
    });
    for (int i = 0; i < 200 && Sent(*fake, RequestCode::MeasurementReadFifoBlock).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(1u, Sent(*fake, RequestCode::MeasurementReadFifoBlock).size());

    std::atomic<bool> released{false};
    std::atomic<bool> otherCallEndedBeforeRelease{false};
    std::thread other([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        VARIANT_BOOL initialized = VARIANT_FALSE;
        EXPECT_STATUS(S_OK, driver->get_Initialized(&initialized));
        otherCallEndedBeforeRelease = !released;
        CoUninitialize();
    });
    // Time for the other call to reach the driver; a driver left unheld answers it meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    released = true;
    fake->CloseConnections();
    other.join();
    reader.join();

    EXPECT_TRUE(FAILED(readResult.load())) << testing::Hex(readResult.load());
    EXPECT_FALSE(otherCallEndedBeforeRelease.load());
}

// The interface handed to a single-threaded apartment through the global interface table is a
// proxy of the type-library marshaler; ReadFifo through it returns what a direct call returns.
TEST_F(MeasurementFakeTest, ASingleThreadedApartmentGetsTheSameArraysThroughTheInterfaceTable) {
    SetUpFake(3);
    fake->OnRequest(kSlot, RequestCode::MeasurementReadFifoBlock, FifoBlockReply(kTwoScans));
    ArrayVariables direct;
    ASSERT_STATUS(S_OK,
                  measurement->ReadFifo(1000, 2, &direct.data, &direct.time, &direct.fraction));

    CComPtr<IGlobalInterfaceTable> table;
    ASSERT_STATUS(
        S_OK, CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IGlobalInterfaceTable, reinterpret_cast<void**>(table.put())));
    DWORD cookie = 0;
    ASSERT_STATUS(S_OK, table->RegisterInterfaceInGlobal(
                            measurement.Get(), IID_IZelkMultifunctionMeasurement, &cookie));
    ArrayContents data, time, fraction;
    HRESULT proxyResult = E_UNEXPECTED;
    bool isProxy = false;
    std::thread sta([&] {
        ASSERT_STATUS(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        {
            CComPtr<IZelkMultifunctionMeasurement> proxy;
            ASSERT_STATUS(S_OK,
                          table->GetInterfaceFromGlobal(cookie, IID_IZelkMultifunctionMeasurement,
                                                        reinterpret_cast<void**>(proxy.put())));
            isProxy = proxy.Get() != measurement.Get();
            ArrayVariables fifo;
            fifo.data = NewArray({9.0});  // replaced through the proxy as well
            proxyResult = proxy->ReadFifo(1000, 2, &fifo.data, &fifo.time, &fifo.fraction);
            data = ContentsOf(fifo.data);
            time = ContentsOf(fifo.time);
            fraction = ContentsOf(fifo.fraction);
        }
        CoUninitialize();
    });
    sta.join();
    EXPECT_STATUS(S_OK, table->RevokeInterfaceFromGlobal(cookie));

    EXPECT_TRUE(isProxy);
    EXPECT_STATUS(S_OK, proxyResult);
    for (const auto& [name, contents, expected] :
         {std::tuple{"Data", &data, direct.data}, std::tuple{"Time", &time, direct.time},
          std::tuple{"Fraction", &fraction, direct.fraction}}) {
        SCOPED_TRACE(name);
        const ArrayContents directContents = ContentsOf(expected);
        EXPECT_FALSE(contents->null);
        EXPECT_EQ(directContents.type, contents->type);
        EXPECT_EQ(directContents.lower, contents->lower);
        EXPECT_EQ(directContents.upper, contents->upper);
        EXPECT_EQ(directContents.values, contents->values);
    }
    ExpectResultArray(direct.data, kTwoScansData);
}

}  // namespace
}  // namespace zelk::driver_test
