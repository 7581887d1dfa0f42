// Digital I/O: the port word, the DIO channel collection and the channel properties, simulated and
// against a fake mainframe (the program's loopback addresses 0 to 8).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "implementation/MultifunctionDio.h"
#include "io_test_support.h"

namespace zelk::iotest {
namespace {

// Together with Data's two codes and the getter of Polarity, which stand as plain numbers in
// kDioProperties, these fill the range 0x90100 to 0x90109 that the Configure test filters by.
constexpr std::uint32_t kDioRead = 0x90108;
constexpr std::uint32_t kDioWrite = 0x90109;
constexpr std::uint32_t kPutDirection = 0x90102;
constexpr std::uint32_t kGetDirection = 0x90103;
constexpr std::uint32_t kPutPolarity = 0x90104;
constexpr std::uint32_t kPutRange = 0x90106;
constexpr std::uint32_t kGetRange = 0x90107;

class DioTest : public RootTest {
protected:
    LibMultifunctionDio& Dio() { return *root->Dio; }
    LibMultifunctionDioChannels& Channels() { return *root->Dio->Channels; }
    LibMultifunctionDioChannel& Channel(const std::string& name) {
        LibMultifunctionDioChannel* channel = Channels().Item.Get(name);
        EXPECT_NE(channel, nullptr) << name;
        return *channel;
    }
    // The argument is what the caller's variable holds before the read. It defaults to all ones so
    // that bits left over from the caller would show; tests whose module answers with high bits
    // set pass 0 instead, so that ones can only come from the reply.
    std::uint32_t ReadWord(std::uint32_t before = 0xFFFFFFFFu) {
        std::uint32_t word = before;
        EXPECT_STATUS(0, StatusOf([&] { return Dio().Read(&word); }));
        return word;
    }
    // Gives one bit for each cache entry in channel order, so position 0 is DIO1. Comparing the
    // whole vector also catches a write that landed on the wrong channel or a changed number of
    // entries.
    std::vector<bool> CachedBits() {
        std::vector<bool> bits;
        for (const DioChannelCache& cache : State().DioChannelCaches) {
            bits.push_back(cache.Data);
        }
        return bits;
    }
};

TEST_F(DioTest, SimulatedWriteThenReadKeepsOnlyTheSixteenChannelBits) {
    InitializeSimulated();
    // 0x1A005 has bits 0, 2, 13, 15 and 16 set. The first four are DIO1, DIO3, DIO14 and DIO16;
    // bit 16 is there to be dropped, so the read returns 0xA005.
    ASSERT_STATUS(0, StatusOf([&] { return Dio().Write(0x1A005u); }));

    // Bits 16 to 31 belong to no channel: a simulated read returns the cached bits alone,
    // whatever the caller's word held.
    EXPECT_STATUS(0x0000A005, static_cast<std::int32_t>(ReadWord(0xFFFFFFFFu)));
    for (int index = 1; index <= 16; ++index) {
        const std::string name = "DIO" + std::to_string(index);
        // Bit n of the word belongs to channel n + 1, hence 1, 3, 14 and 16 for bits 0, 2, 13 and
        // 15.
        const bool expected = index == 1 || index == 3 || index == 14 || index == 16;
        EXPECT_EQ(Channel(name).Data.Get(), expected) << name;
    }
}

TEST_F(DioTest, ConnectedWriteSendsTheWordAndReadTakesTheModulesWord) {
    InitializeConnected(0);
    // The upper half 0xDEAD belongs to no channel but must still reach the module: a connected
    // write does not mask the word as a simulated read does.
    ASSERT_STATUS(0, StatusOf([&] { return Dio().Write(0xDEAD0003u); }));
    const auto writes = Sent(kDioWrite);
    ASSERT_EQ(writes.size(), 1u);
    std::uint32_t sentWord = 0;
    EXPECT_EQ(writes[0].Decode("%4", &sentWord), 1);
    // Four bytes are the word alone. Unlike the channel properties, the port operations send no
    // channel index.
    EXPECT_EQ(writes[0].arguments.size(), 4u);
    EXPECT_STATUS(static_cast<std::int32_t>(0xDEAD0003u), static_cast<std::int32_t>(sentWord));

    // The module's word is passed on whole, bits 16 to 31 included; the channels take bits 0-15.
    std::uint32_t moduleWord = 0xFFFF8002u;
    fake->OnRequest(kSlot, kDioRead, Reply::Values(0, "%4", &moduleWord));
    // The variable starts at 0, so the high bits of the result must have come from the module.
    EXPECT_STATUS(static_cast<std::int32_t>(0xFFFF8002u), static_cast<std::int32_t>(ReadWord(0)));
    const auto reads = Sent(kDioRead);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_TRUE(reads[0].arguments.empty());
    // 0x8002 has bits 1 and 15 set, which are DIO2 and DIO16. DIO1 must be false although the word
    // written earlier had bit 0 set, so the read replaces the bits and does not merge them.
    std::vector<bool> expected(16, false);
    expected[1] = true;
    expected[15] = true;
    EXPECT_EQ(CachedBits(), expected);
}

TEST_F(DioTest, FailedPortExchangesLeaveTheCacheAlone) {
    InitializeConnected(1);
    ASSERT_STATUS(0, StatusOf([&] { return Dio().Write(0x00FFu); }));
    // The snapshot is taken after a successful write of 0x00FF. The word in the failing exchanges,
    // 0xFF00, differs from it in all 16 channel bits, so taking over even one of them would change
    // the result.
    const std::vector<bool> before = CachedBits();

    const std::int32_t moduleError = StatusCode(0xBFFA0011u);
    std::uint32_t moduleWord = 0xFF00u;
    fake->OnRequest(kSlot, kDioWrite, Reply::Status(moduleError));
    // The reply carries a word as well as the error, so this checks that the status wins over a
    // value that did arrive.
    fake->OnRequest(kSlot, kDioRead, Reply::Values(moduleError, "%4", &moduleWord));
    EXPECT_STATUS(moduleError, ThrownBy([&] { return Dio().Write(0xFF00u); }).code);
    std::uint32_t word = 0;
    EXPECT_STATUS(moduleError, ThrownBy([&] { return Dio().Read(&word); }).code);
    EXPECT_EQ(CachedBits(), before);
}

// The port word covers as many channels as the module has, at most 16: a module with fewer
// channels never has cache entries beyond its count touched, and channels past the sixteenth are
// not part of the word.
struct PortWidthCase {
    int host;
    std::int32_t dioCount;
    std::uint32_t simulatedReadBack;  // after writing 0xFFFFFFFF
};

// Derives from WithParamInterface and not from TestWithParam, because DioTest already brings the
// test base class and TestWithParam would add a second one.
class DioPortWidthTest : public DioTest, public ::testing::WithParamInterface<PortWidthCase> {};

TEST_P(DioPortWidthTest, PortTouchesOnlyTheChannelsThatExist) {
    const PortWidthCase& param = GetParam();
    // The third number in the braces is the digital I/O channel count, which sets the size of the
    // cache vector.
    InitializeConnected(param.host, {8, 2, param.dioCount});
    ASSERT_EQ(State().DioChannelCaches.size(), static_cast<std::size_t>(param.dioCount));

    std::uint32_t moduleWord = 0xFFFFFFFFu;
    fake->OnRequest(kSlot, kDioRead, Reply::Values(0, "%4", &moduleWord));
    // -1 is 0xFFFFFFFF as a signed value: the caller gets the module's whole word even when the
    // module has only 4 channels.
    EXPECT_STATUS(-1, static_cast<std::int32_t>(ReadWord(0)));
    // With 4 channels this gives 4 and every entry becomes true. With 20 it gives 16, and the
    // entries at positions 16 to 19 must stay false because the word does not cover them.
    const std::size_t lines = std::min<std::size_t>(16, static_cast<std::size_t>(param.dioCount));
    std::vector<bool> expected(static_cast<std::size_t>(param.dioCount), false);
    std::fill(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(lines), true);
    EXPECT_EQ(CachedBits(), expected);

    // Switched to simulation, the port answers from the cache of the channels that exist.
    ASSERT_STATUS(0, Session().SetSimulate(true));
    // Clears the bits left by the read above, so that the next write has to set them itself.
    ASSERT_STATUS(0, StatusOf([&] { return Dio().Write(0u); }));
    ASSERT_STATUS(0, StatusOf([&] { return Dio().Write(0xFFFFFFFFu); }));
    // Now the word is built from the cache and not passed through: 4 channels give 0x0000000F, and
    // 20 channels give 0x0000FFFF, since those past the sixteenth have no bit.
    EXPECT_STATUS(static_cast<std::int32_t>(param.simulatedReadBack),
                  static_cast<std::int32_t>(ReadWord(0)));
    EXPECT_EQ(CachedBits(), expected);
    // Writing all 32 bits must not make the vector grow.
    EXPECT_EQ(State().DioChannelCaches.size(), static_cast<std::size_t>(param.dioCount));
}

// One count lies below the 16 bits of the port word and one above it, so each side of the limit is
// covered. The two rows use different hosts.
INSTANTIATE_TEST_SUITE_P(ModuleCounts, DioPortWidthTest,
                         ::testing::Values(PortWidthCase{2, 4, 0x0000000Fu},
                                           PortWidthCase{3, 20, 0x0000FFFFu}));

TEST_F(DioTest, ReadRefusesANullWordAndSendsNothing) {
    InitializeConnected(4);
    const ZelkException error = ThrownBy([&] { return Dio().Read(nullptr); });
    EXPECT_STATUS(StatusCode(0x80047058u), error.code);
    EXPECT_EQ(error.message,
              "Null pointer passed for method ImpMultifunctionDio::Read, parameter data.");
    // The null check comes before the exchange, so the module never sees a request.
    EXPECT_TRUE(Sent(kDioRead).empty());
}

TEST_F(DioTest, BeforeInitializeEveryExchangeFailsAndTheCollectionFindsNothing) {
    std::uint32_t word = 0;
    // -1 can be no real count. Finding it again after the failed get_Count shows that the call
    // left the output alone.
    std::int32_t count = -1;
    bool data = false;
    EXPECT_STATUS(StatusCode(0x8004701Du), StatusOf([&] { return Dio().Read(&word); }));
    EXPECT_STATUS(StatusCode(0x8004701Du), StatusOf([&] { return Dio().Write(1u); }));
    EXPECT_STATUS(StatusCode(0x8004701Du), StatusOf([&] { return Channels().get_Count(&count); }));
    EXPECT_EQ(count, -1);
    // Item and Name check no connection: before the first Initialize the count is 0.
    EXPECT_STATUS(StatusCode(0x80047065u),
                  ThrownBy([&] { return Channels().get_Item("DIO1"); }).code);
    EXPECT_STATUS(StatusCode(0x80047065u), ThrownBy([&] { return Channels().get_Name(1); }).code);

    // Nothing was created, so the first use after Initialize builds all 16.
    InitializeSimulated();
    // The lookups that failed before Initialize must not have fixed the collection at 0 channels,
    // or DIO1 would not be found here.
    ASSERT_STATUS(0, StatusOf([&] { return Channel("DIO1").get_Data(&data); }));
    EXPECT_EQ(Channels().Count.Get(), 16);
}

TEST_F(DioTest, CollectionNamesChannelsDio1ToDio16AndMatchesNamesExactly) {
    InitializeSimulated();
    EXPECT_EQ(Channels().Count.Get(), 16);
    EXPECT_EQ(Channels().Name.Get(1), "DIO1");
    EXPECT_EQ(Channels().Name.Get(16), "DIO16");
    for (std::int32_t index : {0, 17, -1}) {
        EXPECT_STATUS(StatusCode(0x80047065u),
                      ThrownBy([&] { return Channels().get_Name(index); }).code)
            << index;
    }
    // These are a wrong case, a number past the last channel, a name without number, a trailing
    // blank and the empty name. All must fail like an index out of range, with no trimming and no
    // prefix match.
    for (const char* name : {"dio1", "DIO17", "DIO", "DIO1 ", ""}) {
        EXPECT_STATUS(StatusCode(0x80047065u),
                      ThrownBy([&] { return Channels().get_Item(name); }).code)
            << name;
    }
    // The channel found by name writes the cache entry of its own index.
    Channel("DIO3").Data.Set(true);
    EXPECT_TRUE(State().DioChannelCaches[2].Data);
    const std::vector<bool> bits = CachedBits();
    // Exactly one true bit means that setting DIO3 changed no other channel.
    EXPECT_EQ(std::count(bits.begin(), bits.end(), true), 1);

    const ZelkException error = ThrownBy([&] { return Channels().get_Count(nullptr); });
    EXPECT_STATUS(StatusCode(0x80047058u), error.code);
    EXPECT_EQ(error.message,
              "Null pointer passed for method ImpMultifunctionDioChannels::get_Count, "
              "parameter value.");
}

TEST_F(DioTest, EveryOperationWritesItsCallLineWithItsParameterTexts) {
    coretest::TempLog log("io_dio_call_lines_log.txt");
    InitializeSimulated(",logfile=" + log.Path());
    LibMultifunctionDioChannel& channel = Channel("DIO3");
    std::uint32_t word = 0;
    std::int32_t number = 0;
    bool flag = false;
    double real = 0;
    // The port word is logged in hex without leading zeros and as the caller passed it, so bit 16
    // of 0x1A005 appears although no channel takes it. Configure lists its three parameters in a
    // single text, separated by commas.
    ExpectCallLines(
        log,
        {
            {"ImpMultifunctionDio::Write", [&] { Dio().Write(0x1A005u); }, "data = 0x1A005"},
            {"ImpMultifunctionDio::Read", [&] { Dio().Read(&word); }, ""},
            {"ImpMultifunctionDioChannels::get_Item", [&] { Channels().get_Item("DIO3"); },
             "DioChannelName = DIO3"},
            {"ImpMultifunctionDioChannels::get_Name", [&] { Channels().get_Name(12); },
             "Index = 12"},
            {"ImpMultifunctionDioChannels::get_Count", [&] { Channels().get_Count(&number); }, ""},
            {"ImpMultifunctionDioChannel::put_Data", [&] { channel.put_Data(true); },
             "ch_data = true"},
            {"ImpMultifunctionDioChannel::get_Data", [&] { channel.get_Data(&flag); }, ""},
            {"ImpMultifunctionDioChannel::put_Direction", [&] { channel.put_Direction(1001); },
             "ch_direction = 1001"},
            {"ImpMultifunctionDioChannel::get_Direction", [&] { channel.get_Direction(&number); },
             ""},
            {"ImpMultifunctionDioChannel::put_Polarity", [&] { channel.put_Polarity(1001); },
             "ch_polarity = 1001"},
            {"ImpMultifunctionDioChannel::get_Polarity", [&] { channel.get_Polarity(&number); },
             ""},
            {"ImpMultifunctionDioChannel::put_Range", [&] { channel.put_Range(2.5); },
             "ch_range = 2.500000"},
            {"ImpMultifunctionDioChannel::get_Range", [&] { channel.get_Range(&real); }, ""},
            {"ImpMultifunctionDioChannel::Configure", [&] { channel.Configure(1000, 1001, -1.25); },
             "direction = 1000, polarity = 1001, range = -1.250000"},
        });
}

// ---------------------------------------------------------------------------------------------
// The four channel properties, one table.

const auto kDioProperties =
    std::make_tuple(Case("Data", &LibMultifunctionDioChannel::Data, 0x90100, 0x90101,
                         &DioChannelCache::Data, false, true, true),
                    Case<LibMultifunctionDioChannel, DioChannelCache, std::int32_t>(
                        "Direction", &LibMultifunctionDioChannel::Direction, kPutDirection,
                        kGetDirection, &DioChannelCache::Direction, 1000, 1001, 5),
                    Case<LibMultifunctionDioChannel, DioChannelCache, std::int32_t>(
                        "Polarity", &LibMultifunctionDioChannel::Polarity, kPutPolarity, 0x90105,
                        &DioChannelCache::Polarity, 1000, 1001, 1001),
                    Case("Range", &LibMultifunctionDioChannel::Range, kPutRange, kGetRange,
                         &DioChannelCache::Range, 0.0, 5.5, 12.25));

TEST_F(DioTest, SimulatedPropertiesStartFromTheDefaultsAndKeepWhatWasSet) {
    InitializeSimulated();
    // DIO16 is the last channel: index 16 on the wire and position 15 in the cache. Confusing the
    // two would reach past the end or hit DIO15.
    LibMultifunctionDioChannel& channel = Channel("DIO16");
    ForEachCase(kDioProperties, [&](const auto& row) {
        ExpectSimulatedProperty(channel, 16, State().DioChannelCaches, row);
    });
}

TEST_F(DioTest, ConnectedPropertiesSendTheChannelIndexAndTheValue) {
    InitializeConnected(5);
    LibMultifunctionDioChannel& channel = Channel("DIO16");
    ForEachCase(kDioProperties, [&](const auto& row) {
        ExpectConnectedProperty(channel, 16, State().DioChannelCaches, row);
    });

    // Any non-zero byte reads as true.
    std::uint8_t one = 0x01;
    fake->OnRequest(kSlot, 0x90101, Reply::Values(0, "%1", &one));
    // The rows above ran on DIO16 only, so the true value in DIO2's entry comes from this reply.
    EXPECT_TRUE(Channel("DIO2").Data.Get());
    EXPECT_TRUE(State().DioChannelCaches[1].Data);
}

// Values are not checked here: the module's status decides whether the cache takes them.
TEST_F(DioTest, ModuleStatusDecidesWhetherTheCacheTakesAValue) {
    struct StatusCase {
        std::int32_t moduleStatus;
        std::int32_t cachedAfter;
    };
    InitializeConnected(6);
    LibMultifunctionDioChannel& channel = Channel("DIO4");
    // The sign of the status decides. 0xBFFA0001 is negative as a 32-bit integer, so the cache
    // keeps 1000; 0x3FFA0002 is positive, a warning, so 5 is stored just as with status 0, and the
    // warning is still returned.
    for (const StatusCase& row :
         {StatusCase{StatusCode(0xBFFA0001u), 1000}, StatusCase{0x3FFA0002, 5}, StatusCase{0, 5}}) {
        // Set back for every row, or the 5 stored by one row would hide what the next one does.
        State().DioChannelCaches[3].Direction = 1000;
        fake->OnRequest(kSlot, kPutDirection, Reply::Status(row.moduleStatus));
        EXPECT_STATUS(row.moduleStatus, StatusOf([&] { return channel.put_Direction(5); }));
        EXPECT_EQ(State().DioChannelCaches[3].Direction, row.cachedAfter) << Hex(row.moduleStatus);
    }
    std::int32_t sent = 0;
    std::int32_t index = 0;
    ASSERT_EQ(Sent(kPutDirection).size(), 3u);
    // The first request is the one the module refused. It carried the 5 all the same, so nothing
    // was held back before sending.
    EXPECT_EQ(Sent(kPutDirection)[0].Decode("%4 %4", &index, &sent), 2);
    EXPECT_EQ(sent, 5);
}

// Every getter copies the cached value into the caller's variable before the reply; a reply that
// carries a value replaces it even with an error status, but only a success updates the cache.
TEST_F(DioTest, FailedGettersLeaveTheRepliedValueInTheOutputAndTheCacheUnchanged) {
    InitializeConnected(7);
    // Throwing is switched off so that the getters return their status and the outputs can be
    // examined straight after the call.
    Session().GetErrorQueue().SetThrowFlags(false, false);
    const std::int32_t moduleError = StatusCode(0xBFFA0003u);
    std::int32_t direction = 1001;
    double range = 9.5;
    fake->OnRequest(kSlot, kGetDirection, Reply::Values(moduleError, "%4", &direction));
    fake->OnRequest(kSlot, kGetRange, Reply::Values(moduleError, "%8", &range));

    LibMultifunctionDioChannel& channel = Channel("DIO5");
    // 77 and -1.0 are neither the cached values (1000 and 0.0) nor the replied ones (1001 and
    // 9.5), so the result tells where it came from.
    std::int32_t directionOut = 77;
    double rangeOut = -1.0;
    EXPECT_STATUS(moduleError, channel.get_Direction(&directionOut));
    EXPECT_EQ(directionOut, 1001);
    EXPECT_STATUS(moduleError, channel.get_Range(&rangeOut));
    EXPECT_EQ(rangeOut, 9.5);
    EXPECT_EQ(State().DioChannelCaches[4].Direction, 1000);
    EXPECT_EQ(State().DioChannelCaches[4].Range, 0.0);

    // A reply without its value leaves the preloaded cache value in the output.
    const std::int32_t kValueCountMismatch = StatusCode(0xBAAD002Cu);
    fake->OnRequest(kSlot, 0x90105, Reply::WithoutArguments());
    std::int32_t polarityOut = 77;
    // The module sent no error here; the status comes from the value count not matching the
    // format. The output becomes 1000, the cached value, and does not stay at 77.
    EXPECT_STATUS(kValueCountMismatch, channel.get_Polarity(&polarityOut));
    EXPECT_EQ(polarityOut, 1000);
    EXPECT_EQ(State().DioChannelCaches[4].Polarity, 1000);
}

TEST_F(DioTest, ConfigureSetsDirectionPolarityAndRangeAndStopsAtTheFirstFailure) {
    InitializeConnected(8);
    LibMultifunctionDioChannel& channel = Channel("DIO7");
    ASSERT_STATUS(0, StatusOf([&] { return channel.Configure(1001, 1000, 3.3); }));
    std::vector<std::uint32_t> codes;
    for (const Request& request : fake->Requests()) {
        // Keeps only the digital I/O codes, in the order of arrival, from everything the fake
        // received during the session.
        if (request.code >= 0x90100 && request.code <= 0x90109) {
            codes.push_back(request.code);
        }
    }
    // Configure has no code of its own: it is three ordinary property writes, and this order
    // decides what has been applied when one of them fails.
    EXPECT_EQ(codes, (std::vector<std::uint32_t>{kPutDirection, kPutPolarity, kPutRange}));
    EXPECT_EQ(State().DioChannelCaches[6].Range, 3.3);

    const std::int32_t moduleError = StatusCode(0xBFFA0004u);
    // Only polarity is refused. Direction has then already gone from 1001 to 1000 and is not taken
    // back, polarity keeps its 1000, and range is never sent.
    fake->OnRequest(kSlot, kPutPolarity, Reply::Status(moduleError));
    EXPECT_STATUS(moduleError, ThrownBy([&] { return channel.Configure(1000, 1001, 7.0); }).code);
    EXPECT_EQ(State().DioChannelCaches[6].Direction, 1000);  // set before the failure
    EXPECT_EQ(State().DioChannelCaches[6].Polarity, 1000);
    EXPECT_EQ(Sent(kPutRange).size(), 1u);  // only the first Configure's

    // With throwing off, the failing status is reported once more and returned.
    Session().GetErrorQueue().SetThrowFlags(false, false);
    // Without an exception to end the call, Configure has to stop on the returned status itself.
    // The unchanged count of range requests shows that it does.
    EXPECT_STATUS(moduleError, channel.Configure(1000, 1001, 7.0));
    EXPECT_EQ(Sent(kPutRange).size(), 1u);
}

}  // namespace
}  // namespace zelk::iotest
