// The block loop of the FIFO readers, driven by a scripted reader on a simulated session, whose
// network clients carry real connection time-outs.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "implementation/FifoReader.h"
#include "implementation/FifoReaders.h"
#include "library/SlotManager.h"
#include "measurement_test_support.h"

namespace zelk::measurementtest {
namespace {

// Stands for a failure that is not the time-out: the loop has to end on it at once, whether
// ReadBlock returns it or throws it.
constexpr std::int32_t kOtherFailure = StatusCode(0xBAAD0011u);
// What a scripted reader returns once its script has run out, so that no loop runs on.
constexpr std::int32_t kScriptEnded = StatusCode(0x8000DEADu);

// One scripted outcome of ReadBlock. With throws set, status is thrown as a ZelkException and read
// is not handed out.
struct Block {
    std::int32_t status;
    std::int32_t read;
    bool throws = false;
};

// One recorded ReadBlock call: the arguments the loop passed and the connection time-out in force
// at that moment. Comparing lists of these checks the loop's arithmetic and the raised time-out
// together.
struct BlockCall {
    std::int32_t scans;
    std::int32_t waitMs;
    std::int32_t connectionSeconds;
    std::int32_t connectionNanoseconds;

    bool operator==(const BlockCall&) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup and prints it when two call lists
// differ.
void PrintTo(const BlockCall& call, std::ostream* out) {
    *out << "{scans " << call.scans << ", wait " << call.waitMs << " ms, connection "
         << call.connectionSeconds << " s " << call.connectionNanoseconds << " ns}";
}

// The inherited Read runs the loop under test; the overrides here only record what it asks for and
// play back the script, one entry per block.
class ScriptedReader : public FifoReader {
public:
    // kTimedOut goes to the base as the status that marks a timed-out block; another failure
    // status ends the loop.
    ScriptedReader(LibrarySession* session, std::vector<Block> script, std::int32_t fifoCount = 0,
                   std::int32_t blockTimeoutMs = kFifoBlockTimeoutMs)
        : FifoReader(session, blockTimeoutMs, kTimedOut),
          script(std::move(script)),
          fifoCount(fifoCount) {}

    std::int32_t ReadBlock(std::int32_t scans, std::int32_t waitMs, std::int32_t* read) override {
        // The -1 values stay if GetTimeout writes nothing, and then differ from the 15 s and 0 ns
        // that Call expects.
        BlockCall call{scans, waitMs, -1, -1};
        Session->GetSlotManager().GetTimeout(&call.connectionSeconds, &call.connectionNanoseconds);
        calls.push_back(call);
        if (calls.size() > script.size()) {
            // ADD_FAILURE rather than FAIL, because FAIL returns void and this method has to
            // return a status.
            ADD_FAILURE() << "block " << calls.size() << " beyond the script";
            return kScriptEnded;
        }
        // The call is already recorded, so the first block has calls.size() 1 and takes script[0].
        const Block& block = script[calls.size() - 1];
        if (block.throws) {
            throw ZelkException(block.status, "scripted failure");
        }
        *read = block.read;
        return block.status;
    }

    std::int32_t GetFifoCount(std::int32_t* count) override {
        // Counted so that the tests can show that Read asks for the count with -1 and not with an
        // explicit number of scans.
        ++countRequests;
        *count = fifoCount;
        return 0;
    }

    std::vector<Block> script;
    std::int32_t fifoCount;
    std::vector<BlockCall> calls;
    int countRequests = 0;
};

class FifoReaderLoopTest : public RootFixture {
protected:
    void SetUp() override { InitializeSimulated(); }

    // Every block runs with 15 s; the session's own 2.5 s is back afterwards.
    static BlockCall Call(std::int32_t scans, std::int32_t waitMs) {
        // The 15 s come from the reader's block limit of 10000 ms plus 5 s, not from waitMs: a
        // block that waits 300 ms still runs with 15 s.
        return {scans, waitMs, 15, 0};
    }

    void ExpectFormerTimeout() {
        std::int32_t seconds = -1;
        std::int32_t nanoseconds = -1;
        ASSERT_STATUS(0, Session().GetSlotManager().GetTimeout(&seconds, &nanoseconds));
        EXPECT_EQ(seconds, 2);
        EXPECT_EQ(nanoseconds, 500000000);
    }
};

// Construction only computes the time-out, 10000 ms + 5 s = 15 s. The session keeps its own value
// until Read applies the new one.
TEST_F(FifoReaderLoopTest, ConnectionTimeoutIsTheBlockWaitPlusFiveSeconds) {
    ScriptedReader reader(&Session(), {});
    EXPECT_EQ(reader.BlockTimeoutMs, 10000);
    EXPECT_EQ(reader.TimeoutCode, kTimedOut);
    EXPECT_EQ(reader.ConnectionTimeoutSeconds, 15);
    EXPECT_EQ(reader.ConnectionTimeoutNanoseconds, 0);
    ExpectFormerTimeout();
}

// Each wait is the smaller of the time left and 10000 ms, and only a timed-out block reduces the
// time left: 25000 ms gives waits of 10000, 10000 and 5000. A time-out of -1 sets no limit, while
// 0 still tries one block with wait 0.
TEST_F(FifoReaderLoopTest, OnlyTimedOutBlocksSpendTheTimeout) {
    struct Case {
        const char* name;
        std::int32_t count;
        std::int32_t timeoutMs;
        std::vector<Block> script;
        std::int32_t result;
        std::vector<BlockCall> calls;
    };
    // TimeoutBetweenDeliveries traced: of 10 scans in 15000 ms, the first block brings 4 and costs
    // nothing, the second times out and costs 10000, so the last asks for 6 scans with 5000 ms.
    const std::vector<Case> cases = {
        {"TimeoutSpentInThreeBlocks",
         4,
         25000,
         {{kTimedOut, 0}, {kTimedOut, 0}, {kTimedOut, 0}},
         kTimedOut,
         {Call(4, 10000), Call(4, 10000), Call(4, 5000)}},
        {"ZeroTimeoutOneBlock", 4, 0, {{kTimedOut, 0}}, kTimedOut, {Call(4, 0)}},
        {"ShortTimeoutOneBlock", 4, 300, {{kTimedOut, 0}}, kTimedOut, {Call(4, 300)}},
        {"NoLimitWaitsBlockAfterBlock",
         4,
         -1,
         {{kTimedOut, 0}, {kTimedOut, 0}, {kTimedOut, 0}, {0, 4}},
         0,
         {Call(4, 10000), Call(4, 10000), Call(4, 10000), Call(4, 10000)}},
        {"DeliveringBlocksDoNotSpendTime",
         10,
         3000,
         {{0, 4}, {0, 5}, {0, 1}},
         0,
         {Call(10, 3000), Call(6, 3000), Call(1, 3000)}},
        {"TimeoutBetweenDeliveries",
         10,
         15000,
         {{0, 4}, {kTimedOut, 0}, {0, 6}},
         0,
         {Call(10, 10000), Call(6, 10000), Call(6, 5000)}},
        {"OtherFailureEndsTheLoop",
         10,
         -1,
         {{0, 4}, {kOtherFailure, 0}},
         kOtherFailure,
         {Call(10, 10000), Call(6, 10000)}},
        {"WarningIsReturned", 3, 1000, {{0x12, 3}}, 0x12, {Call(3, 1000)}},
        {"ZeroScansReadsOneBlock", 0, 1000, {{0, 0}}, 0, {Call(0, 1000)}},
        // Scans that come with the time-out status count.
        {"TimedOutBlockScansCount",
         5,
         25000,
         {{kTimedOut, 2}, {0, 3}},
         0,
         {Call(5, 10000), Call(3, 10000)}},
        {"TimedOutBlockCompletesTheScans", 2, 10000, {{kTimedOut, 2}}, 0, {Call(2, 10000)}},
        {"TimedOutBlockWithSomeScansWhenTimeIsSpent",
         5,
         10000,
         {{kTimedOut, 2}},
         kTimedOut,
         {Call(5, 10000)}},
    };
    for (const Case& c : cases) {
        ScriptedReader reader(&Session(), c.script);
        EXPECT_STATUS(c.result, reader.Read(c.count, c.timeoutMs)) << c.name;
        EXPECT_EQ(reader.calls, c.calls) << c.name;
        // An explicit count, 0 included, goes to the blocks as it is, without a look at the FIFO.
        EXPECT_EQ(reader.countRequests, 0) << c.name;
        ExpectFormerTimeout();
    }
}

// The count of 7 replaces the -1: the first block asks for 7 and brings 3, the second asks for the
// remaining 4.
TEST_F(FifoReaderLoopTest, CountMinusOneAsksTheFifoCountFirst) {
    ScriptedReader reader(&Session(), {{0, 3}, {0, 4}}, 7);
    EXPECT_STATUS(0, reader.Read(-1, 1000));
    EXPECT_EQ(reader.countRequests, 1);
    EXPECT_EQ(reader.calls, (std::vector<BlockCall>{Call(7, 1000), Call(4, 1000)}));
}

// With a count of 0 the blocks are asked for -1 scans. Empty blocks neither end the loop nor cost
// time; the one time-out takes 10000 of the 20000 ms, so the last two blocks may still wait 10000
// each.
TEST_F(FifoReaderLoopTest, EmptyFifoReadsUntilTheFirstBlockWithScans) {
    ScriptedReader reader(&Session(), {{0, 0}, {kTimedOut, 0}, {0, 0}, {0, 2}}, 0);
    EXPECT_STATUS(0, reader.Read(-1, 20000));
    EXPECT_EQ(reader.countRequests, 1);
    EXPECT_EQ(reader.calls, (std::vector<BlockCall>{Call(-1, 10000), Call(-1, 10000),
                                                    Call(-1, 10000), Call(-1, 10000)}));
}

// A block wait of -6 s makes a connection time-out of -1 s, which no client takes: the read ends
// with that failure before any block, and the former time-out stays.
TEST_F(FifoReaderLoopTest, ConnectionTimeoutThatCannotBeSetEndsTheReadBeforeAnyBlock) {
    ScriptedReader reader(&Session(), {{0, 1}}, 0, -6000);
    ASSERT_EQ(reader.ConnectionTimeoutSeconds, -1);
    EXPECT_STATUS(StatusCode(0xBAAD002Au), StatusOf([&] { return reader.Read(1, 1000); }));
    EXPECT_TRUE(reader.calls.empty());
    ExpectFormerTimeout();
}

// The first block brings 1 of 5 scans and the second throws, so the former time-out has to come
// back while the exception leaves Read.
TEST_F(FifoReaderLoopTest, ConnectionTimeoutIsRestoredWhenABlockThrows) {
    ScriptedReader reader(&Session(), {{0, 1}, {kOtherFailure, 0, true}});
    EXPECT_STATUS(kOtherFailure, StatusOf([&] { return reader.Read(5, 1000); }));
    EXPECT_EQ(reader.calls, (std::vector<BlockCall>{Call(5, 1000), Call(4, 1000)}));
    ExpectFormerTimeout();
}

}  // namespace
}  // namespace zelk::measurementtest
