/*
 * Checks a measurement capability in two settings: on a simulated session, where fixed values and
 * a cache answer, and against a fake mainframe whose replies are scripted by request code. The
 * simulated tests go through the root's Measurement(), while the fake ones call an
 * ImpMultifunctionMeasurement built on the fixture's session and state. A test scripts replies,
 * makes a call, then compares status, outputs, cached state and the requests the fake received.
 * Scripts must be in place before the call that uses them, and a later script for the same code
 * replaces the earlier one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "implementation/FifoReaders.h"
#include "implementation/SampleDecoding.h"
#include "library/SlotManager.h"
#include "measurement_test_support.h"

namespace zelk::measurementtest {
namespace {

using MeasurementSimulatedTest = RootFixture;

// Every operation of the measurement capability, by name, in the order of its interface; the
// outputs are the caller's.
std::vector<std::pair<const char*, Operation>> EveryOperation(
    LibMultifunctionMeasurement& m, std::int32_t timeoutMs, std::int32_t scans, std::int32_t& value,
    std::vector<double>& data, std::vector<double>& times, std::vector<double>& fractions,
    double& time, double& fraction) {
    // The lambdas run after this function has returned. Capturing the reference parameters by
    // reference is sound because they name the caller's objects, which must outlive the list.
    // timeoutMs and scans are this function's own copies, so they are captured by value; by
    // reference they would dangle.
    return {
        {"put_FifoOverflowMode", [&m] { return m.put_FifoOverflowMode(1001); }},
        {"get_FifoOverflowMode", [&] { return m.get_FifoOverflowMode(&value); }},
        {"get_FifoCount", [&] { return m.get_FifoCount(&value); }},
        {"get_State", [&] { return m.get_State(&value); }},
        {"Abort", [&m] { return m.Abort(); }},
        {"ClearFifo", [&m] { return m.ClearFifo(); }},
        {"Initiate", [&m] { return m.Initiate(); }},
        {"SendSoftwareTrigger", [&m] { return m.SendSoftwareTrigger(); }},
        {"ReadLatest", [&, timeoutMs] { return m.ReadLatest(timeoutMs, data, &time, &fraction); }},
        {"ReadFifo",
         [&, timeoutMs, scans] { return m.ReadFifo(timeoutMs, scans, data, times, fractions); }},
    };
}

// The outputs start with distinct values, so a write by a refused operation would show up in the
// comparisons after the calls.
TEST_F(MeasurementSimulatedTest, EveryOperationNeedsAnInitializedSession) {
    std::int32_t value = 77;
    std::vector<double> data = {1.5};
    std::vector<double> times = {2.5};
    std::vector<double> fractions = {3.5};
    double time = 4.5;
    double fraction = 5.5;
    ExpectEachFailsWith(kNotInitialized, EveryOperation(Measurement(), 100, 5, value, data, times,
                                                        fractions, time, fraction));
    EXPECT_EQ(value, 77);
    EXPECT_EQ(data, std::vector<double>{1.5});
    EXPECT_EQ(times, std::vector<double>{2.5});
    EXPECT_EQ(fractions, std::vector<double>{3.5});
    EXPECT_EQ(time, 4.5);
    EXPECT_EQ(fraction, 5.5);
}

// The first read gives the 0 the cache starts with and leaves 100 behind, which later reads
// return. The output is set back to -5 before each call, so a call that wrote nothing could not
// pass on the value left by the one before.
TEST_F(MeasurementSimulatedTest, FifoCountIsZeroFirstThenAHundred) {
    InitializeSimulated();
    std::int32_t count = -5;
    EXPECT_STATUS(0, StatusOf([&] { return Measurement().get_FifoCount(&count); }));
    EXPECT_EQ(count, 0);
    for (int call = 0; call < 3; ++call) {
        count = -5;
        EXPECT_STATUS(0, StatusOf([&] { return Measurement().get_FifoCount(&count); }));
        // The loop starts after the first read, so its pass 0 is call 2 in the message.
        EXPECT_EQ(count, 100) << "call " << call + 2;
    }
    // The property reads the same cache entry as the getter.
    EXPECT_EQ(Measurement().FifoCount.Get(), 100);
}

TEST_F(MeasurementSimulatedTest, StateAndOverflowModeComeFromTheCache) {
    InitializeSimulated();
    std::int32_t value = 0;
    EXPECT_STATUS(0, StatusOf([&] { return Measurement().get_State(&value); }));
    EXPECT_EQ(value, 1000);
    EXPECT_EQ(Measurement().State.Get(), 1000);

    EXPECT_STATUS(0, StatusOf([&] { return Measurement().get_FifoOverflowMode(&value); }));
    EXPECT_EQ(value, 1000);
    // The setter and the property write the same entry: 1001 goes in through the method and comes
    // back through the getter, then 1000 goes in and out through the property.
    EXPECT_STATUS(0, StatusOf([&] { return Measurement().put_FifoOverflowMode(1001); }));
    EXPECT_STATUS(0, StatusOf([&] { return Measurement().get_FifoOverflowMode(&value); }));
    EXPECT_EQ(value, 1001);
    Measurement().FifoOverflowMode.Set(1000);
    EXPECT_EQ(Measurement().FifoOverflowMode.Get(), 1000);
}

// The measurement's cache entries belong to the root, not to one connection.
TEST_F(MeasurementSimulatedTest, CachedValuesOutliveCloseAndANewInitialize) {
    InitializeSimulated();
    std::int32_t value = -1;
    // This read returns 0 but moves the cached count to 100, which is the value looked for after
    // the second initialize.
    ASSERT_STATUS(0, StatusOf([&] { return Measurement().get_FifoCount(&value); }));
    ASSERT_EQ(value, 0);
    ASSERT_STATUS(0, StatusOf([&] { return Measurement().put_FifoOverflowMode(1001); }));
    ASSERT_STATUS(0, StatusOf([&] { return root->Close(); }));
    InitializeSimulated();
    // Entries reset by Close or by the new session would give 0 here, as on a first read, and 1000
    // for the mode below.
    EXPECT_EQ(Measurement().FifoCount.Get(), 100);
    EXPECT_EQ(Measurement().FifoOverflowMode.Get(), 1001);
}

TEST_F(MeasurementSimulatedTest, ActionsSucceedWithoutEffect) {
    InitializeSimulated();
    LibMultifunctionMeasurement& m = Measurement();
    // Initiate comes after Abort, so a state change it made could not be undone by Abort before
    // the check at the end.
    for (const auto& action : std::vector<std::function<std::int32_t()>>{
             [&] { return m.Abort(); }, [&] { return m.ClearFifo(); }, [&] { return m.Initiate(); },
             [&] { return m.SendSoftwareTrigger(); }}) {
        EXPECT_STATUS(0, StatusOf(action));
    }
    EXPECT_EQ(m.State.Get(), 1000);
}

// The message must name the method and the parameter exactly. ReadLatest has two pointer outputs,
// so it is tried with one null and the other valid, both ways round.
TEST_F(MeasurementSimulatedTest, NullOutputsAreRefusedNamingMethodAndParameter) {
    InitializeSimulated();
    std::vector<double> data;
    double value = 0.0;
    LibMultifunctionMeasurement& m = Measurement();
    ExpectNullOutputRefusals({
        {[&] { return m.get_FifoOverflowMode(nullptr); },
         "Null pointer passed for method ImpMultifunctionMeasurement::get_FifoOverflowMode, "
         "parameter overflow_mode."},
        {[&] { return m.get_FifoCount(nullptr); },
         "Null pointer passed for method ImpMultifunctionMeasurement::get_FifoCount, parameter "
         "count."},
        {[&] { return m.get_State(nullptr); },
         "Null pointer passed for method ImpMultifunctionMeasurement::get_State, parameter "
         "state."},
        {[&] { return m.ReadLatest(0, data, nullptr, &value); },
         "Null pointer passed for method ImpMultifunctionMeasurement::ReadLatest, parameter "
         "time."},
        {[&] { return m.ReadLatest(0, data, &value, nullptr); },
         "Null pointer passed for method ImpMultifunctionMeasurement::ReadLatest, parameter "
         "fraction."},
    });
    // The vector passed to the refused ReadLatest calls was valid, yet nothing was appended: the
    // null check comes before the simulated zeros are stored.
    EXPECT_TRUE(data.empty());
    // A refused count read leaves the count cache as it was: the next read still gives 0.
    std::int32_t count = -1;
    EXPECT_STATUS(0, StatusOf([&] { return m.get_FifoCount(&count); }));
    EXPECT_EQ(count, 0);
}

// The time and fraction start at 7.0 and 8.0 so that the zeros found afterwards must have been
// written by the call.
TEST_F(MeasurementSimulatedTest, ReadLatestGivesEightZeros) {
    InitializeSimulated();
    std::vector<double> data;
    double time = 7.0;
    double fraction = 8.0;
    EXPECT_STATUS(0,
                  StatusOf([&] { return Measurement().ReadLatest(1000, data, &time, &fraction); }));
    EXPECT_EQ(data, std::vector<double>(8, 0.0));
    EXPECT_EQ(time, 0.0);
    EXPECT_EQ(fraction, 0.0);

    // The zeros are appended: a second read adds its eight after the first's.
    EXPECT_STATUS(0,
                  StatusOf([&] { return Measurement().ReadLatest(1000, data, &time, &fraction); }));
    EXPECT_EQ(data, std::vector<double>(16, 0.0));
}

TEST_F(MeasurementSimulatedTest, ReadFifoAppendsEightZerosToEachVectorWhateverTheScans) {
    InitializeSimulated();
    // The scan counts cover -1, zero, one and a large number; the simulated read gives eight
    // values for each of them.
    for (const std::int32_t scans : {-1, 0, 1, 500}) {
        std::vector<double> data = {9.0};
        std::vector<double> times;
        std::vector<double> fractions;
        EXPECT_STATUS(
            0, StatusOf([&] { return Measurement().ReadFifo(-1, scans, data, times, fractions); }));
        // One value was there before and eight zeros are appended, so nine entries are expected
        // with the 9.0 still in front. Against the fake mainframe a successful read replaces the
        // old contents instead.
        std::vector<double> expectedData(9, 0.0);
        expectedData[0] = 9.0;
        EXPECT_EQ(data, expectedData) << "scans " << scans;
        EXPECT_EQ(times, std::vector<double>(8, 0.0)) << "scans " << scans;
        EXPECT_EQ(fractions, std::vector<double>(8, 0.0)) << "scans " << scans;
    }
}

TEST_F(MeasurementSimulatedTest, OperationsTraceTheirNamesAndNoParameter) {
    InitializeSimulated();
    // The log is opened after the initialize, so the calls made to initialize are not among the
    // lines counted below.
    coretest::TempLog log("zelk_f_measurement_trace_log.txt");
    ASSERT_STATUS(0, StatusOf([&] { return Platform().OpenLogFile(log.Path(), "w"); }));
    std::int32_t value = 0;
    std::vector<double> data, times, fractions;
    double time = 0.0, fraction = 0.0;
    // The list is kept in a variable because its order and names serve twice: to run the
    // operations and to match the log lines.
    const std::vector<std::pair<const char*, Operation>> operations =
        EveryOperation(Measurement(), 1000, 4, value, data, times, fractions, time, fraction);
    for (const auto& [name, operation] : operations) {
        ASSERT_STATUS(0, StatusOf(operation)) << name;
    }
    // Closing comes before the log is read and adds the last line that the count below allows for.
    ASSERT_STATUS(0, StatusOf([&] { return Platform().CloseLogFile(); }));

    // Between OpenLogFile's and CloseLogFile's lines, one line per operation that ends right
    // after the name and the blanks that precede the (absent) parameters.
    const std::vector<std::string> lines = log.Lines();
    // Ten operations and the two log calls make twelve lines. This is an assertion that stops the
    // test, because the loop indexes lines[i + 1] and would run past the end of a shorter log.
    ASSERT_EQ(lines.size(), operations.size() + 2);
    for (std::size_t i = 0; i < operations.size(); ++i) {
        const std::string ending =
            std::string("  ImpMultifunctionMeasurement::") + operations[i].first + "    ";
        const std::string& line = lines[i + 1];
        EXPECT_EQ(line.rfind("Function call:  ", 0), 0u) << line;
        // Stops the test before the subtraction below, which would wrap round to a huge unsigned
        // position if the line were shorter than the ending.
        ASSERT_GE(line.size(), ending.size()) << line;
        EXPECT_EQ(line.substr(line.size() - ending.size()), ending) << line;
    }
}

// ---------------------------------------------------------------------------------------------
// Against a fake mainframe.

constexpr int kHost = 0;
// The failures expected from the reads: arrays of one block that disagree in length, a FIFO
// version other than 2, and a sample with a channel outside 1 to 8. kModuleFailure is the status
// the fake itself sends when a test wants the module to fail.
constexpr std::int32_t kLengthsDiffer = StatusCode(0x80094004u);
constexpr std::int32_t kVersionChanged = StatusCode(0x80094005u);
constexpr std::int32_t kUnexpectedResponse = StatusCode(0x80047059u);
constexpr std::int32_t kModuleFailure = StatusCode(0x80098004u);

// Request codes serve both to script the fake's replies and to pick out the requests it received.
constexpr std::uint32_t kFifoCountCode = 0x90400;
constexpr std::uint32_t kLatestBlockCode = 0x90405;
constexpr std::uint32_t kFifoBlockCode = 0x90406;
constexpr std::uint32_t kFifoVersionCode = 0x90408;
constexpr std::uint32_t kStateCode = 0x90409;

// A Frequency sample of channel 1 and a Totalize sample of channel 8.
const std::uint32_t kFrequencyWord = SampleWord::Make(1, 1).bits;
// A Totalize sample decodes to its A count, 42 to 42.0, so tests using this word can read the
// expected data straight from countsA.
const std::uint32_t kTotalizeWord = SampleWord::Make(8, 0).bits;

// The arrays of one block reply.
struct Block {
    // Tests fill blocks by position, so the order of these fields matters: {0, {kTotalizeWord},
    // {7}, {0}, {1.5}, {0.75}} is status, words, A counts, B counts, times and fractions.
    std::int32_t status = 0;
    // The words and the two count arrays run in parallel with one entry per sample, while times
    // and fractions have one entry per scan. Two words with a single time are therefore one scan
    // of two samples.
    std::vector<std::uint32_t> words;
    std::vector<std::uint32_t> countsA;
    std::vector<std::uint32_t> countsB;
    std::vector<double> times;      // FIFO blocks
    std::vector<double> fractions;  // FIFO blocks
    // These two come last, so a latest-scan block has to give empty braces for times and fractions
    // before it can set them.
    double time = 0.0;              // latest-scan blocks
    double fraction = 0.0;          // latest-scan blocks
};

// The length and data pointer that a "%a4" item of a reply takes. It does not own the values: the
// vector must stay alive and unchanged in size while this is in use.
struct ArrayArgument {
    explicit ArrayArgument(const std::vector<std::uint32_t>& values)
        : count(static_cast<std::int32_t>(values.size())), data(values.data()) {}
    std::int32_t count;
    const std::uint32_t* data;
};

// The same pair for "%a8" items, whose elements are doubles; the vector must likewise outlive it.
struct DoubleArrayArgument {
    explicit DoubleArrayArgument(const std::vector<double>& values)
        : count(static_cast<std::int32_t>(values.size())), data(values.data()) {}
    std::int32_t count;
    const double* data;
};

// A block that carries its status alone.
Block StatusOnly(std::int32_t status) {
    // The arrays stay empty and so agree in length, which lets a read get past the length check
    // and act on the status.
    Block block;
    block.status = status;
    return block;
}

// Each array takes its length from its own vector, so a test can send arrays that disagree. Values
// is given the address of the length and of the data pointer, which is why the arguments are named
// locals rather than temporaries.
Reply FifoBlockReply(const Block& block) {
    ArrayArgument words(block.words), a(block.countsA), b(block.countsB);
    DoubleArrayArgument times(block.times), fractions(block.fractions);
    return Reply::Values(block.status, "%a4 %a4 %a4 %a8 %a8", &words.count, &words.data, &a.count,
                         &a.data, &b.count, &b.data, &times.count, &times.data, &fractions.count,
                         &fractions.data);
}

// Unlike a FIFO block, this carries one time and one fraction as plain doubles, since it describes
// a single scan.
Reply LatestBlockReply(const Block& block) {
    ArrayArgument words(block.words), a(block.countsA), b(block.countsB);
    return Reply::Values(block.status, "%a4 %a4 %a4 %8 %8", &words.count, &words.data, &a.count,
                         &a.data, &b.count, &b.data, &block.time, &block.fraction);
}

// The scans wanted and the wait of every FIFO block request the fake received.
std::vector<std::pair<std::int32_t, std::int32_t>> BlockArguments(
    const std::vector<Request>& requests) {
    std::vector<std::pair<std::int32_t, std::int32_t>> arguments;
    for (const Request& request : requests) {
        // If decoding fails, the check below reports it and a pair is still added, so the result
        // keeps one entry per request.
        std::int32_t scans = 0;
        std::int32_t wait = 0;
        EXPECT_EQ(request.Decode("%4 %4", &scans, &wait), 2);
        arguments.emplace_back(scans, wait);
    }
    return arguments;
}

// Connects a session to the fake and puts the measurement on top of it. Since the tests hold the
// session and the cached state as well, they can check what a call leaves behind, such as the
// connection time-out and the cache entries.
class MeasurementFakeTest : public ConnectedFixture {
protected:
    void SetUp() override {
        // Connecting comes first because the following steps need the fake and the session. The
        // version reply must be scripted before a read, as reads stop with kVersionChanged unless
        // it is 2.
        Connect(kHost);
        SetFifoVersion(2);
        measurement = std::make_unique<ImpMultifunctionMeasurement>(&Session(), &State());
    }

    // Replaces the version reply from here on, so a test can override the 2 that SetUp gave.
    void SetFifoVersion(std::int32_t version) {
        fake->OnRequest(kSlot, kFifoVersionCode, Reply::Values(0, "%4", &version));
    }

    // Answers the FIFO block requests with the blocks in turn; once they are spent, with a
    // failure, so that no read runs on.
    void AnswerFifoBlocks(std::vector<Block> blocks) {
        AnswerBlocks(kFifoBlockCode, blocks, FifoBlockReply);
    }
    void AnswerLatestBlocks(std::vector<Block> blocks) {
        AnswerBlocks(kLatestBlockCode, blocks, LatestBlockReply);
    }

    // The session's connection time-out is the one it had before the read.
    void ExpectFormerConnectionTimeout() {
        // The -1 values cannot be mistaken for a real answer. The expected time-out is 0 seconds
        // and 300000000 nanoseconds, that is 0.3 s; a value left over from a read's longer wait
        // would differ.
        std::int32_t seconds = -1;
        std::int32_t nanoseconds = -1;
        ASSERT_STATUS(0, Session().GetSlotManager().GetTimeout(&seconds, &nanoseconds));
        EXPECT_EQ(seconds, 0);
        EXPECT_EQ(nanoseconds, 300000000);
    }

    std::unique_ptr<ImpMultifunctionMeasurement> measurement;

private:
    // Shared core of the two scripts above; make turns a block into the reply format of its
    // request code. With two blocks, requests 0 and 1 get them and request 2 gets kModuleFailure.
    void AnswerBlocks(std::uint32_t code, std::vector<Block> blocks, Reply (*make)(const Block&)) {
        // The counter and the blocks are held through shared pointers so that copies of the
        // handler advance one common position, and because an atomic cannot itself be copied into
        // the handler. The atomic keeps the count right whichever thread runs the handler.
        auto next = std::make_shared<std::atomic<std::size_t>>(0);
        auto script = std::make_shared<std::vector<Block>>(std::move(blocks));
        // Installing a new handler brings a fresh counter, so tests that script again inside a
        // loop start at their first block.
        fake->OnRequest(kSlot, code, [next, script, make](const Request&) {
            const std::size_t index = (*next)++;
            if (index >= script->size()) {
                return Reply::Status(kModuleFailure);
            }
            return make((*script)[index]);
        });
    }
};

TEST_F(MeasurementFakeTest, FifoVersionOtherThanTwoFailsBeforeAnyBlock) {
    SetFifoVersion(3);
    std::vector<double> data = {1.0}, times, fractions;
    double time = 5.0, fraction = 6.0;
    EXPECT_STATUS(kVersionChanged,
                  StatusOf([&] { return measurement->ReadFifo(1000, 2, data, times, fractions); }));
    EXPECT_STATUS(kVersionChanged,
                  StatusOf([&] { return measurement->ReadLatest(1000, data, &time, &fraction); }));
    // Two version requests for two reads show that the answer is asked for again by each read and
    // not remembered.
    EXPECT_EQ(Sent(kFifoVersionCode).size(), 2u);
    EXPECT_TRUE(Sent(kFifoBlockCode).empty());
    EXPECT_TRUE(Sent(kLatestBlockCode).empty());
    EXPECT_TRUE(Sent(kFifoCountCode).empty());
    // The failure is thrown here, and a thrown failure leaves the caller's outputs as they were.
    EXPECT_EQ(data, std::vector<double>{1.0});
    EXPECT_EQ(time, 5.0);
    EXPECT_EQ(fraction, 6.0);
}

TEST_F(MeasurementFakeTest, ReadFifoDecodesEverySampleAndKeepsOneTimePerScan) {
    // Two scans are wanted. The first block holds one scan with two samples and the second block
    // the other scan with one sample, so the result has three values but two times.
    AnswerFifoBlocks({{0, {kFrequencyWord, kTotalizeWord}, {1000, 42}, {2000, 0}, {0.5}, {0.25}},
                      {0, {kTotalizeWord}, {7}, {0}, {1.5}, {0.75}}});
    std::vector<double> data = {99.0}, times = {99.0}, fractions;
    ASSERT_STATUS(0,
                  StatusOf([&] { return measurement->ReadFifo(5000, 2, data, times, fractions); }));
    // The Frequency sample with counts 1000 and 2000 decodes to 1.0e8. The 99.0 put in beforehand
    // is gone, since a successful read replaces the contents.
    EXPECT_EQ(data, (std::vector<double>{1.0e8, 42.0, 7.0}));
    EXPECT_EQ(times, (std::vector<double>{0.5, 1.5}));
    EXPECT_EQ(fractions, (std::vector<double>{0.25, 0.75}));
    // The second request asks for the one scan still wanted. Its wait is still 5000, because a
    // block that ends without the time-out status spends nothing of the time-out.
    EXPECT_EQ(BlockArguments(Sent(kFifoBlockCode)),
              (std::vector<std::pair<std::int32_t, std::int32_t>>{{2, 5000}, {1, 5000}}));
    ExpectFormerConnectionTimeout();
}

// A caller that passes the same vectors to every read, as the driver's bridge does, has its reads
// take turns on two sets of storage: each read's own values, and no fresh memory after the first
// two reads.
TEST_F(MeasurementFakeTest, ReadsIntoTheSameVectorsTakeTurnsOnTwoSetsOfStorage) {
    // Each read wants two scans and this block delivers both, so four reads use up exactly four
    // blocks.
    const Block twoScans = {0,          {kTotalizeWord, kTotalizeWord}, {1, 2}, {0, 0}, {0.5, 1.0},
                            {0.25, 0.5}};
    AnswerFifoBlocks(std::vector<Block>(4, twoScans));
    std::vector<double> data, times, fractions;
    std::vector<std::vector<const double*>> storage;
    for (int read = 0; read < 4; ++read) {
        ASSERT_STATUS(
            0, StatusOf([&] { return measurement->ReadFifo(1000, 2, data, times, fractions); }));
        EXPECT_EQ(data, (std::vector<double>{1.0, 2.0})) << "read " << read;
        EXPECT_EQ(times, (std::vector<double>{0.5, 1.0})) << "read " << read;
        EXPECT_EQ(fractions, (std::vector<double>{0.25, 0.5})) << "read " << read;
        // Only the addresses are noted, after the values have been checked, so that the later
        // reads can be compared with the earlier ones.
        storage.push_back({data.data(), times.data(), fractions.data()});
    }
    // Copying the results into the caller's vectors would normally keep their storage from read to
    // read. Handing vectors over instead gives reads 0 and 2 one set and reads 1 and 3 the other.
    // The equalities require all three vectors to match.
    EXPECT_NE(storage[0], storage[1]);
    EXPECT_EQ(storage[2], storage[0]);
    EXPECT_EQ(storage[3], storage[1]);
}

TEST_F(MeasurementFakeTest, ReadFifoWithScansMinusOneAsksTheFifoCountFirst) {
    // Three scans are waiting, so -1 turns into a request for 3 scans, and the block scripted
    // below completes it. The time-out of -1 gives a block wait of 10000.
    std::int32_t waiting = 3;
    fake->OnRequest(kSlot, kFifoCountCode, Reply::Values(0, "%4", &waiting));
    AnswerFifoBlocks({{0,
                       {kTotalizeWord, kTotalizeWord, kTotalizeWord},
                       {1, 2, 3},
                       {0, 0, 0},
                       {0.1, 0.2, 0.3},
                       {0.0, 0.0, 0.0}}});
    std::vector<double> data, times, fractions;
    ASSERT_STATUS(0,
                  StatusOf([&] { return measurement->ReadFifo(-1, -1, data, times, fractions); }));
    // The full list, not just one code, is compared, which fixes the order: version, count, then
    // block. It also shows that SetUp leaves no request of its own in the list.
    const std::vector<Request> requests = fake->Requests();
    std::vector<std::uint32_t> codes;
    for (const Request& request : requests) {
        codes.push_back(request.code);
    }
    EXPECT_EQ(codes,
              (std::vector<std::uint32_t>{kFifoVersionCode, kFifoCountCode, kFifoBlockCode}));
    EXPECT_EQ(BlockArguments(Sent(kFifoBlockCode)),
              (std::vector<std::pair<std::int32_t, std::int32_t>>{{3, 10000}}));
    EXPECT_EQ(data, (std::vector<double>{1.0, 2.0, 3.0}));
    // The reader's count request leaves the capability's FIFO count cache alone.
    EXPECT_EQ(State().FifoCount, 0);
}

TEST_F(MeasurementFakeTest, TimedOutBlocksSpendTheTimeoutInBlocksOfTenSeconds) {
    // Four blocks are scripted though three are expected. A surplus request would time out like
    // the others and appear in the list of arguments, rather than change the final status to the
    // script's failure.
    AnswerFifoBlocks({StatusOnly(kTimedOut), StatusOnly(kTimedOut), StatusOnly(kTimedOut),
                      StatusOnly(kTimedOut)});
    std::vector<double> data, times, fractions;
    EXPECT_STATUS(kTimedOut, StatusOf([&] {
                      return measurement->ReadFifo(25000, 4, data, times, fractions);
                  }));
    // A wait is what is left of the time-out, at most 10000: 25000 leaves 15000, then 5000, and
    // the third block spends the rest. The scans wanted stay at 4 because no block brought one.
    EXPECT_EQ(
        BlockArguments(Sent(kFifoBlockCode)),
        (std::vector<std::pair<std::int32_t, std::int32_t>>{{4, 10000}, {4, 10000}, {4, 5000}}));
    ExpectFormerConnectionTimeout();
}

// With a time-out of 0 the module is still asked once, with a wait of 0. The second scripted block
// stays unused, so an extra request would be seen in the arguments.
TEST_F(MeasurementFakeTest, ZeroTimeoutReadsOneBlockWithoutWaiting) {
    AnswerFifoBlocks({StatusOnly(kTimedOut), StatusOnly(kTimedOut)});
    std::vector<double> data, times, fractions;
    EXPECT_STATUS(kTimedOut,
                  StatusOf([&] { return measurement->ReadFifo(0, 4, data, times, fractions); }));
    EXPECT_EQ(BlockArguments(Sent(kFifoBlockCode)),
              (std::vector<std::pair<std::int32_t, std::int32_t>>{{4, 0}}));
}

TEST_F(MeasurementFakeTest, ScansThatComeWithTheTimeoutStatusAreKept) {
    // The first block delivers one of three scans and times out. Its scan counts, leaving 2 to ask
    // for, and its 10000 are spent, leaving 15000, which is again cut to 10000.
    AnswerFifoBlocks(
        {{kTimedOut, {kTotalizeWord}, {11}, {0}, {0.5}, {0.05}},
         {0, {kTotalizeWord, kTotalizeWord}, {12, 13}, {0, 0}, {1.0, 1.5}, {0.1, 0.15}}});
    std::vector<double> data, times, fractions;
    ASSERT_STATUS(
        0, StatusOf([&] { return measurement->ReadFifo(25000, 3, data, times, fractions); }));
    EXPECT_EQ(data, (std::vector<double>{11.0, 12.0, 13.0}));
    EXPECT_EQ(times, (std::vector<double>{0.5, 1.0, 1.5}));
    EXPECT_EQ(fractions, (std::vector<double>{0.05, 0.1, 0.15}));
    EXPECT_EQ(BlockArguments(Sent(kFifoBlockCode)),
              (std::vector<std::pair<std::int32_t, std::int32_t>>{{3, 10000}, {2, 10000}}));
}

// A latest read wants one scan. Once that has arrived the read is complete and returns 0, although
// the block's own status was the time-out, and no second block is requested.
TEST_F(MeasurementFakeTest, TheLastScansComingWithTheTimeoutStatusCompleteTheRead) {
    AnswerLatestBlocks({{kTimedOut, {kTotalizeWord}, {21}, {0}, {}, {}, 4.5, 0.5}});
    std::vector<double> data;
    double time = -1.0, fraction = -1.0;
    ASSERT_STATUS(0,
                  StatusOf([&] { return measurement->ReadLatest(500, data, &time, &fraction); }));
    EXPECT_EQ(data, std::vector<double>{21.0});
    EXPECT_EQ(time, 4.5);
    EXPECT_EQ(fraction, 0.5);
    EXPECT_EQ(Sent(kLatestBlockCode).size(), 1u);
}

TEST_F(MeasurementFakeTest, UnequalArrayLengthsFailTheRead) {
    // In turn the A counts are too short, the B counts too long, and the times and fractions
    // unequal.
    const std::vector<Block> fifoCases = {
        {0, {kTotalizeWord, kTotalizeWord}, {1}, {0, 0}, {0.5, 0.5}, {0.5, 0.5}},
        {0, {kTotalizeWord}, {1}, {0, 0}, {0.5}, {0.5}},
        {0, {kTotalizeWord}, {1}, {0}, {0.5, 1.0}, {0.5}},
        // Also when the status is an error: the lengths are checked first.
        {kModuleFailure, {kTotalizeWord}, {}, {}, {}, {}},
    };
    for (std::size_t i = 0; i < fifoCases.size(); ++i) {
        // Scripting inside the loop gives each case its own first block. The following check of
        // the time-out then covers the way out by a failed length check.
        AnswerFifoBlocks({fifoCases[i]});
        std::vector<double> data, times, fractions;
        EXPECT_STATUS(kLengthsDiffer, StatusOf([&] {
                          return measurement->ReadFifo(1000, 1, data, times, fractions);
                      }))
            << "FIFO case " << i;
        ExpectFormerConnectionTimeout();
    }
    // The latest-scan block has just three arrays to compare; here the B counts are one short.
    AnswerLatestBlocks({{0, {kTotalizeWord, kTotalizeWord}, {1, 2}, {0}, {}, {}}});
    std::vector<double> data;
    double time = 0.0, fraction = 0.0;
    EXPECT_STATUS(kLengthsDiffer,
                  StatusOf([&] { return measurement->ReadLatest(1000, data, &time, &fraction); }));
}

// With throwing off the failure is returned; the values of the blocks before the bad one are not.
TEST_F(MeasurementFakeTest, ABadBlockFailsTheWholeReadWithoutTheEarlierBlocksValues) {
    // With both flags false, failures come back as return values, so the reads below are called
    // directly and not through StatusOf.
    Session().GetErrorQueue().SetThrowFlags(false, false);
    const Block good = {0, {kTotalizeWord}, {1}, {0}, {0.5}, {0.5}};
    // One bad block fails on its array lengths and the other on its sample word, which has equal
    // lengths but channel 9. Both follow a good block whose value 1.0 must not reach the caller.
    const std::vector<std::pair<Block, std::int32_t>> badBlocks = {
        {{0, {kTotalizeWord}, {1}, {0, 0}, {0.5}, {0.5}}, kLengthsDiffer},
        {{0, {SampleWord::Make(9, 0).bits}, {1}, {0}, {0.5}, {0.5}}, kUnexpectedResponse},
    };
    for (const auto& [bad, expected] : badBlocks) {
        AnswerFifoBlocks({good, bad});
        std::vector<double> data = {7.0}, times = {7.0}, fractions = {7.0};
        EXPECT_STATUS(expected, measurement->ReadFifo(1000, 2, data, times, fractions));
        // The 7.0 values are gone as well: a returned failure empties the vectors, whereas a
        // thrown one leaves the caller's contents alone.
        EXPECT_TRUE(data.empty() && times.empty() && fractions.empty())
            << Hex(expected) << ": " << data.size() << " values, " << times.size() << " times";
        ExpectFormerConnectionTimeout();
    }
}

// 0 and 9 lie just outside the channels 1 to 8, whose two ends are used by the good sample words
// of the other tests.
TEST_F(MeasurementFakeTest, SampleOfChannelZeroOrNineFailsTheRead) {
    for (const std::uint32_t channel : {0u, 9u}) {
        const std::uint32_t word = SampleWord::Make(channel, 0).bits;
        // The bad word comes second in the scan, after a sample that decodes, so a check of the
        // first sample alone would not notice it.
        AnswerFifoBlocks({{0, {kTotalizeWord, word}, {1, 2}, {0, 0}, {0.5}, {0.5}}});
        std::vector<double> data = {5.0}, times, fractions;
        EXPECT_STATUS(kUnexpectedResponse, StatusOf([&] {
                          return measurement->ReadFifo(1000, 1, data, times, fractions);
                      }))
            << "channel " << channel;
        // The failure is thrown, so neither the good sample's value nor an emptied vector reaches
        // the caller.
        EXPECT_EQ(data, std::vector<double>{5.0}) << "channel " << channel;

        AnswerLatestBlocks({{0, {word}, {1}, {0}, {}, {}}});
        double time = 0.0, fraction = 0.0;
        EXPECT_STATUS(kUnexpectedResponse, StatusOf([&] {
                          return measurement->ReadLatest(1000, data, &time, &fraction);
                      }))
            << "channel " << channel;
    }
}

TEST_F(MeasurementFakeTest, ConnectionTimeoutIsRestoredAfterSuccessFailureAndException) {
    // Success.
    AnswerFifoBlocks({{0, {kTotalizeWord}, {1}, {0}, {0.5}, {0.5}}});
    std::vector<double> data, times, fractions;
    ASSERT_STATUS(0,
                  StatusOf([&] { return measurement->ReadFifo(1000, 1, data, times, fractions); }));
    ExpectFormerConnectionTimeout();

    // A failure returned while the error queue does not throw.
    Session().GetErrorQueue().SetThrowFlags(false, false);
    AnswerFifoBlocks({StatusOnly(kModuleFailure)});
    EXPECT_STATUS(kModuleFailure, measurement->ReadFifo(1000, 1, data, times, fractions));
    ExpectFormerConnectionTimeout();
    // Throwing has to be on again, or the last case would return its failure and the exception
    // path would go untested.
    Session().GetErrorQueue().SetThrowFlags(true, false);

    // An exception thrown inside a block (its arrays disagree) leaves the read.
    AnswerFifoBlocks({{0, {kTotalizeWord}, {}, {}, {0.5}, {0.5}}});
    // Called without StatusOf so that the exception itself arrives here. One word against no
    // counts makes the length check throw while the read's own time-out is in force.
    EXPECT_THROW(measurement->ReadFifo(1000, 1, data, times, fractions), ZelkException);
    ExpectFormerConnectionTimeout();
}

TEST_F(MeasurementFakeTest, ReadLatestGivesTheDecodedScanWithItsTimeAndFraction) {
    AnswerLatestBlocks(
        {{0, {kFrequencyWord, kTotalizeWord}, {1000, 9}, {2000, 0}, {}, {}, 12.5, 0.125}});
    std::vector<double> data = {3.0};
    double time = 0.0, fraction = 0.0;
    ASSERT_STATUS(0,
                  StatusOf([&] { return measurement->ReadLatest(2000, data, &time, &fraction); }));
    // The old 3.0 is replaced by the decoded scan, with one value per sample.
    EXPECT_EQ(data, (std::vector<double>{1.0e8, 9.0}));
    EXPECT_EQ(time, 12.5);
    EXPECT_EQ(fraction, 0.125);
    EXPECT_EQ(Sent(kLatestBlockCode).size(), 1u);
    // A latest read needs no count from the module, as its reader takes the number of scans to be
    // one.
    EXPECT_TRUE(Sent(kFifoCountCode).empty());
    ExpectFormerConnectionTimeout();
}

// The block carries 8.0 and 9.0 with its failure, but the caller gets 0.0 for both: neither the
// reply's values nor the 7.0 put in beforehand. The vector is emptied too.
TEST_F(MeasurementFakeTest, ReadLatestWritesTimeAndFractionAlsoForAReturnedFailure) {
    Session().GetErrorQueue().SetThrowFlags(false, false);
    AnswerLatestBlocks({{kModuleFailure, {}, {}, {}, {}, {}, 8.0, 9.0}});
    std::vector<double> data = {3.0};
    double time = 7.0, fraction = 7.0;
    EXPECT_STATUS(kModuleFailure, measurement->ReadLatest(2000, data, &time, &fraction));
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(time, 0.0);
    EXPECT_EQ(fraction, 0.0);
}

// The caller gets the module's 7, while the cache entry becomes 100 whatever the module reported.
// That entry is therefore not a copy of the last count.
TEST_F(MeasurementFakeTest, FifoCountReturnsTheModulesCountAndCachesAHundred) {
    std::int32_t waiting = 7;
    fake->OnRequest(kSlot, kFifoCountCode, Reply::Values(0, "%4", &waiting));
    std::int32_t count = 0;
    ASSERT_STATUS(0, StatusOf([&] { return measurement->get_FifoCount(&count); }));
    EXPECT_EQ(count, 7);
    EXPECT_EQ(State().FifoCount, 100);
}

TEST_F(MeasurementFakeTest, StateReplyWithAnErrorLeavesOutputAndCache) {
    std::int32_t acquiring = 1002;
    // The reply carries a usable 1002 along with its error, so the test shows that the status
    // decides and not the presence of a value.
    fake->OnRequest(kSlot, kStateCode, Reply::Values(kModuleFailure, "%4", &acquiring));
    State().MeasurementState = 1001;
    std::int32_t state = 5;
    EXPECT_STATUS(kModuleFailure, StatusOf([&] { return measurement->get_State(&state); }));
    EXPECT_EQ(state, 5);
    EXPECT_EQ(State().MeasurementState, 1001);

    // The same value with status 0 is then accepted, both in the output and in the cache.
    fake->OnRequest(kSlot, kStateCode, Reply::Values(0, "%4", &acquiring));
    ASSERT_STATUS(0, StatusOf([&] { return measurement->get_State(&state); }));
    EXPECT_EQ(state, 1002);
    EXPECT_EQ(State().MeasurementState, 1002);
}

TEST_F(MeasurementFakeTest, GettersWhoseReplyLacksItsValuesFailAndKeepOutputAndCache) {
    // One row per getter. The cache entry is a pointer to member, so one loop body can set and
    // check a different field of the state for each getter.
    struct Case {
        const char* name;
        std::uint32_t code;
        std::int32_t ImpMultifunctionState::*cache;
        std::function<std::int32_t(std::int32_t*)> get;
    };
    const std::vector<Case> cases = {
        {"get_State", kStateCode, &ImpMultifunctionState::MeasurementState,
         [&](std::int32_t* out) { return measurement->get_State(out); }},
        {"get_FifoOverflowMode", 0x90402, &ImpMultifunctionState::FifoOverflowMode,
         [&](std::int32_t* out) { return measurement->get_FifoOverflowMode(out); }},
        {"get_FifoCount", kFifoCountCode, &ImpMultifunctionState::FifoCount,
         [&](std::int32_t* out) { return measurement->get_FifoCount(out); }},
    };
    for (const Case& c : cases) {
        // A reply without its argument frame counts 3 values, not the 2 of "%4 %4".
        fake->OnRequest(kSlot, c.code, Reply::WithoutArguments());
        // Three different numbers keep the sources apart: 1001 in the cache, -7 in the output and
        // 1002 in the later good reply.
        State().*c.cache = 1001;
        std::int32_t output = -7;
        EXPECT_STATUS(StatusCode(0xBAAD002Cu), StatusOf([&] { return c.get(&output); })) << c.name;
        EXPECT_EQ(output, -7) << c.name;
        EXPECT_EQ(State().*c.cache, 1001) << c.name;

        std::int32_t received = 1002;
        // A complete reply for the same code shows that the earlier failure does not stop the
        // getter from working.
        fake->OnRequest(kSlot, c.code, Reply::Values(0, "%4", &received));
        ASSERT_STATUS(0, StatusOf([&] { return c.get(&output); })) << c.name;
        EXPECT_EQ(output, 1002) << c.name;
    }
    // State and overflow mode are cached as received, but the FIFO count is cached as 100 although
    // the module sent 1002.
    EXPECT_EQ(State().MeasurementState, 1002);
    EXPECT_EQ(State().FifoOverflowMode, 1002);
    EXPECT_EQ(State().FifoCount, 100);
}

TEST_F(MeasurementFakeTest, ReadLatestSendsNoArgumentsAndWaitsWhileBlocksTimeOutEmpty) {
    AnswerLatestBlocks({StatusOnly(kTimedOut), StatusOnly(kTimedOut), StatusOnly(kTimedOut),
                        StatusOnly(kTimedOut)});
    std::vector<double> data = {1.0};
    double time = 3.0, fraction = 4.0;
    EXPECT_STATUS(kTimedOut,
                  StatusOf([&] { return measurement->ReadLatest(25000, data, &time, &fraction); }));
    const std::vector<Request> blocks = Sent(kLatestBlockCode);
    // Three blocks match a time-out of 25000 spent as 10000, 10000 and 5000. The waits cannot be
    // read from the requests as they can for the FIFO, because these carry no arguments.
    EXPECT_EQ(blocks.size(), 3u);
    for (const Request& block : blocks) {
        EXPECT_TRUE(block.arguments.empty()) << block.arguments.size() << " argument bytes";
    }
    ExpectFormerConnectionTimeout();
}

// The two readers differ in how they find the number of scans: the latest reader answers 1 without
// asking the module, and the FIFO reader sends a count request.
TEST_F(MeasurementFakeTest, ReadersCountTheFifoTheirOwnWay) {
    ImpMultifunctionReadLatest latest(&Session(), &State());
    std::int32_t count = -1;
    EXPECT_STATUS(0, latest.GetFifoCount(&count));
    EXPECT_EQ(count, 1);

    std::int32_t waiting = 42;
    fake->OnRequest(kSlot, kFifoCountCode, Reply::Values(0, "%4", &waiting));
    ImpMultifunctionReadFifo fifo(&Session(), &State());
    EXPECT_STATUS(0, fifo.GetFifoCount(&count));
    EXPECT_EQ(count, 42);
    // One request after both calls shows that the latest reader sent none.
    EXPECT_EQ(Sent(kFifoCountCode).size(), 1u);

    fake->OnRequest(kSlot, kFifoCountCode, Reply::Status(kModuleFailure));
    EXPECT_STATUS(kModuleFailure, StatusOf([&] { return fifo.GetFifoCount(&count); }));

    ExpectNullOutputRefusals({
        {[&] { return latest.GetFifoCount(nullptr); },
         "Null pointer passed for method ImpMultifunctionReadLatest::GetFifoCount, parameter "
         "fifoCount."},
        {[&] { return fifo.GetFifoCount(nullptr); },
         "Null pointer passed for method ImpMultifunctionReadFifo::GetFifoCount, parameter "
         "fifoCount."},
    });
    // The two requests are the successful count and the failed one; the refused null calls sent
    // nothing.
    EXPECT_EQ(Sent(kFifoCountCode).size(), 2u);
    // Neither reader touched the cached count, which the capability's own getter would have set to
    // 100.
    EXPECT_EQ(State().FifoCount, 0);

    // A warning comes back unreported: the error queue records nothing.
    std::int32_t more = 43;
    fake->OnRequest(kSlot, kFifoCountCode, Reply::Values(5, "%4", &more));
    // Noted just before the call, so entries left by the failures above do not matter.
    const std::size_t recorded = Session().GetErrorQueue().GetEntryCount();
    EXPECT_STATUS(5, fifo.GetFifoCount(&count));
    EXPECT_EQ(count, 43);
    EXPECT_EQ(Session().GetErrorQueue().GetEntryCount(), recorded);
}

TEST_F(MeasurementFakeTest, FailedFifoCountOfReadFifoWithScansMinusOne) {
    fake->OnRequest(kSlot, kFifoCountCode, Reply::Status(kModuleFailure));
    std::vector<double> data, times, fractions;

    // Thrown by the count's own report: no block is read.
    EXPECT_STATUS(kModuleFailure, StatusOf([&] {
                      return measurement->ReadFifo(1000, -1, data, times, fractions);
                  }));
    // The exception leaves the read between the count and its first block, and the former time-out
    // must be back even then.
    EXPECT_TRUE(Sent(kFifoBlockCode).empty());
    ExpectFormerConnectionTimeout();

    // Returned while nothing throws: the count's status is not used, and the read asks for any
    // number of scans.
    Session().GetErrorQueue().SetThrowFlags(false, false);
    AnswerFifoBlocks({{0, {kTotalizeWord}, {5}, {0}, {0.5}, {0.25}}});
    EXPECT_STATUS(0, measurement->ReadFifo(1000, -1, data, times, fractions));
    // The -1 goes to the module unchanged, with the whole time-out of 1000 as its wait. One block
    // with a single scan then ends the read successfully.
    EXPECT_EQ(BlockArguments(Sent(kFifoBlockCode)),
              (std::vector<std::pair<std::int32_t, std::int32_t>>{{-1, 1000}}));
    EXPECT_EQ(data, std::vector<double>{5.0});
}

TEST_F(MeasurementFakeTest, ActionsAndTheOverflowModeSendTheirRequests) {
    // No replies are scripted here; the fake's answer to these requests counts as success.
    ASSERT_STATUS(0, StatusOf([&] { return measurement->Initiate(); }));
    ASSERT_STATUS(0, StatusOf([&] { return measurement->SendSoftwareTrigger(); }));
    ASSERT_STATUS(0, StatusOf([&] { return measurement->Abort(); }));
    ASSERT_STATUS(0, StatusOf([&] { return measurement->ClearFifo(); }));
    ASSERT_STATUS(0, StatusOf([&] { return measurement->put_FifoOverflowMode(1001); }));
    const std::vector<Request> requests = fake->Requests();
    ASSERT_EQ(requests.size(), 5u);
    // In the order of the calls above: initiate, software trigger, abort, clear, and the overflow
    // mode's setter. The exact count checked before keeps the index within this array.
    const std::uint32_t codes[] = {0x90407, 0x90502, 0x90403, 0x90404, 0x90401};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].code, codes[i]) << "request " << i;
    }
    std::int32_t mode = 0;
    // The mode travels as the single argument of the last request, and Decode returns the number
    // of values it read.
    EXPECT_EQ(requests[4].Decode("%4", &mode), 1);
    EXPECT_EQ(mode, 1001);
    EXPECT_TRUE(requests[0].arguments.empty());
    // A successful setter also stores the mode in the cache.
    EXPECT_EQ(State().FifoOverflowMode, 1001);
}

}  // namespace
}  // namespace zelk::measurementtest
