// DAC channels: the collection DAC1..DACn and its registration with the state, the six plain
// properties and the CounterChannel property, which travels as a counter channel index. Fake
// mainframes on the program's loopback addresses 10 to 13.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "implementation/MultifunctionDac.h"
#include "implementation/MultifunctionDio.h"
#include "io_test_support.h"

namespace zelk::iotest {
namespace {

// The CounterChannel tests use these two codes twice over: to script the fake's answer and to pick
// its requests out of everything it received. The plain properties carry their codes in
// kDacProperties instead.
constexpr std::uint32_t kPutCounterChannel = 0x90200;
constexpr std::uint32_t kGetCounterChannel = 0x90201;

class DacTest : public RootTest {
protected:
    LibMultifunctionDacChannels& Channels() { return *root->Dac->Channels; }
    // The lookup goes through the collection's Item property, so the first call in a test also
    // counts as the first use of the DAC collection and makes it create its channels.
    LibMultifunctionDacChannel& Channel(const std::string& name) {
        LibMultifunctionDacChannel* channel = Channels().Item.Get(name);
        EXPECT_NE(channel, nullptr) << name;
        return *channel;
    }
    // Positions are 0-based while channel indices are 1-based: DAC1 is Cache(0) and DAC2 is
    // Cache(1). A position past the end throws from at() instead of reading a foreign entry.
    DacChannelCache& Cache(std::size_t position) { return State().DacChannelCaches.at(position); }
};

TEST_F(DacTest, CollectionNamesTwoChannelsAndRegistersItsListWithTheState) {
    InitializeSimulated();
    // The pointer is taken before the first use and read again after it. The size going from 0 to
    // 2 through the same pointer shows that the state refers to the collection's own list and not
    // to a snapshot.
    const ChannelList* list = State().DacChannelList;
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->Size(), 0u);  // nothing created before the first use

    EXPECT_EQ(Channels().Count.Get(), 2);
    EXPECT_EQ(Channels().Name.Get(1), "DAC1");
    EXPECT_EQ(Channels().Name.Get(2), "DAC2");
    EXPECT_EQ(list->Size(), 2u);
    EXPECT_EQ(list->FindFirst("DAC2"), 2);
    // Indices run from 1 to 2, so 0 and 3 are the nearest values outside on either side.
    for (std::int32_t index : {0, 3}) {
        EXPECT_STATUS(StatusCode(0x80047065u),
                      ThrownBy([&] { return Channels().get_Name(index); }).code)
            << index;
    }
    // Names match by exact case, and an unknown name fails with the same status as an index out of
    // range.
    EXPECT_STATUS(StatusCode(0x80047065u),
                  ThrownBy([&] { return Channels().get_Item("dac1"); }).code);
    const ZelkException error = ThrownBy([&] { return Channels().get_Count(nullptr); });
    EXPECT_STATUS(StatusCode(0x80047058u), error.code);
    EXPECT_EQ(error.message,
              "Null pointer passed for method ImpMultifunctionDacChannels::get_Count, "
              "parameter count.");
}

// ---------------------------------------------------------------------------------------------
// The six plain properties, one table.

const auto kDacProperties =
    std::make_tuple(Case("Current", &LibMultifunctionDacChannel::Current, 0x90206, 0x90207,
                         &DacChannelCache::Current, 0.0, 0.012, 0.02),
                    Case<LibMultifunctionDacChannel, DacChannelCache, std::int32_t>(
                        "OutputMode", &LibMultifunctionDacChannel::OutputMode, 0x90208, 0x90209,
                        &DacChannelCache::OutputMode, 1000, 1001, 1001),
                    Case<LibMultifunctionDacChannel, DacChannelCache, std::int32_t>(
                        "DriveMode", &LibMultifunctionDacChannel::DriveMode, 0x9020A, 0x9020B,
                        &DacChannelCache::DriveMode, 1000, 1001, 7),
                    Case("Enabled", &LibMultifunctionDacChannel::Enabled, 0x9020C, 0x9020D,
                         &DacChannelCache::Enabled, false, true, true),
                    Case("Voltage", &LibMultifunctionDacChannel::Voltage, 0x9020E, 0x9020F,
                         &DacChannelCache::Voltage, 0.0, -4.5, 9.75),
                    Case("RefreshInterval", &LibMultifunctionDacChannel::RefreshInterval, 0x90210,
                         0x90211, &DacChannelCache::RefreshInterval, 1.0, 0.25, 2.0));

// A null count as the very first use: the DAC and digital-I/O collections create their channels
// before the output check, the counter collection only for a usable output.
TEST_F(DacTest, GetCountWithNullOutputCreatesChannelsOfDacAndDioButNotOfCounter) {
    InitializeSimulated();
    // With throwing off, get_Count returns its status. Otherwise the exception would leave the
    // lambda below before the size could be read.
    Session().GetErrorQueue().SetThrowFlags(false, false);
    // The size is read from the ChannelList side of the object, not through Count: a Count call
    // with a usable output would itself create the channels and hide the difference between the
    // collections. The parameter is auto because the three collections have different types.
    const auto sizeAfterNullCount = [](auto& collection) {
        EXPECT_STATUS(StatusCode(0x80047058u), collection.get_Count(nullptr));
        return dynamic_cast<const ChannelList&>(collection).Size();
    };
    EXPECT_EQ(sizeAfterNullCount(*root->Dac->Channels), 2u);
    EXPECT_EQ(sizeAfterNullCount(*root->Dio->Channels), 16u);
    EXPECT_EQ(sizeAfterNullCount(*root->Counter->Channels), 0u);
}

TEST_F(DacTest, SimulatedPropertiesStartFromTheDefaultsAndKeepWhatWasSet) {
    InitializeSimulated();
    LibMultifunctionDacChannel& channel = Channel("DAC2");
    // The rows hold double, integer and boolean properties and so have different types. They sit
    // in a tuple, and the lambda takes its row as auto so that it is instantiated for each type.
    ForEachCase(kDacProperties, [&](const auto& row) {
        ExpectSimulatedProperty(channel, 2, State().DacChannelCaches, row);
    });
}

TEST_F(DacTest, ConnectedPropertiesSendTheChannelIndexAndTheValue) {
    // Each connected test has its own host number: 10 here and 11 to 13 below, while the digital
    // I/O tests use 0 to 8. A new test needs a number that is still free.
    InitializeConnected(10);
    LibMultifunctionDacChannel& channel = Channel("DAC2");
    ForEachCase(kDacProperties, [&](const auto& row) {
        ExpectConnectedProperty(channel, 2, State().DacChannelCaches, row);
    });
}

// ---------------------------------------------------------------------------------------------
// CounterChannel

TEST_F(DacTest, PutCounterChannelSendsTheCounterChannelsIndex) {
    InitializeConnected(11);
    // This has to come before any CounterChannel call on the connected session. Without it both
    // directions fail with 0x80094002, as CounterChannelNeedsTheCounterCollectionToHaveBeenUsed
    // shows.
    UseCounterChannels();
    LibMultifunctionDacChannel& channel = Channel("DAC2");

    struct PutCase {
        std::string name;
        std::int32_t status;
        std::int32_t sentCounterIndex;  // -1: nothing sent
        std::string cachedAfter;
    };
    // The order of the rows matters, because the cache is not reset between them. The refused
    // names expect an empty cache only because the empty name ran just before; placed after "CH8",
    // they would have to expect "CH8".
    const std::vector<PutCase> cases = {
        {"CH2", 0, 2, "CH2"},
        {"CH8", 0, 8, "CH8"},
        {"", 0, 0, ""},  // no counter channel
        {"ch2", StatusCode(0x80047020u), -1, ""},
        {"CH9", StatusCode(0x80047020u), -1, ""},
        {"CH2 ", StatusCode(0x80047020u), -1, ""},
    };
    for (const PutCase& row : cases) {
        SCOPED_TRACE("name '" + row.name + "'");
        // The fake keeps the requests of earlier rows, so a row is judged by how much the count
        // grows and not by the count itself.
        const std::size_t sentBefore = Sent(kPutCounterChannel).size();
        EXPECT_STATUS(row.status, StatusOf([&] { return channel.put_CounterChannel(row.name); }));
        const auto sent = Sent(kPutCounterChannel);
        if (row.sentCounterIndex < 0) {
            EXPECT_EQ(sent.size(), sentBefore);
        } else {
            ASSERT_EQ(sent.size(), sentBefore + 1);
            // Both start values differ from what is expected, so a decode that wrote nothing
            // cannot pass. The counter index starts at -1 and not at 0 because 0 is what the empty
            // name really sends.
            std::int32_t dacIndex = 0;
            std::int32_t counterIndex = -1;
            EXPECT_EQ(sent.back().Decode("%4 %4", &dacIndex, &counterIndex), 2);
            EXPECT_EQ(dacIndex, 2);
            EXPECT_EQ(counterIndex, row.sentCounterIndex);
        }
        EXPECT_EQ(Cache(1).CounterChannel, row.cachedAfter);
    }

    // A refused setting is sent but not cached.
    const std::int32_t moduleError = StatusCode(0xBFFA0050u);
    // The loop left the cache empty, so "CH5" would show up there if the refused value were
    // stored. The name itself resolves, which is why the request goes out before the module's
    // status comes back.
    fake->OnRequest(kSlot, kPutCounterChannel, Reply::Status(moduleError));
    const std::size_t sentBefore = Sent(kPutCounterChannel).size();
    EXPECT_STATUS(moduleError, StatusOf([&] { return channel.put_CounterChannel("CH5"); }));
    EXPECT_EQ(Sent(kPutCounterChannel).size(), sentBefore + 1);
    EXPECT_EQ(Cache(1).CounterChannel, "");
}

TEST_F(DacTest, CounterChannelNeedsTheCounterCollectionToHaveBeenUsed) {
    InitializeConnected(12);
    LibMultifunctionDacChannel& channel = Channel("DAC1");
    // The empty name fails as well, although it needs no counter channel and is sent as index 0
    // once the collection has been used. The check therefore does not depend on the name.
    for (const char* name : {"CH2", ""}) {
        EXPECT_STATUS(StatusCode(0x80094002u),
                      StatusOf([&] { return channel.put_CounterChannel(name); }))
            << name;
    }
    std::string name = "untouched";
    EXPECT_STATUS(StatusCode(0x80094002u),
                  StatusOf([&] { return channel.get_CounterChannel(&name); }));
    EXPECT_TRUE(Sent(kPutCounterChannel).empty());
    EXPECT_TRUE(Sent(kGetCounterChannel).empty());
    // "CH1" is the value DAC1's entry starts with, so neither the two failed puts nor the failed
    // get has changed it.
    EXPECT_EQ(Cache(0).CounterChannel, "CH1");
}

TEST_F(DacTest, GetCounterChannelTurnsTheModulesIndexIntoAName) {
    InitializeConnected(13);
    UseCounterChannels();
    LibMultifunctionDacChannel& channel = Channel("DAC1");
    struct GetCase {
        std::int32_t replyIndex;
        std::int32_t status;
        std::string name;         // the output
        std::string cachedAfter;  // the cache starts as "CH1"
    };
    // Index 3 becomes "CH3" and 0 becomes the empty name. 9 is one past the last counter channel,
    // CH8, and -1 lies below the range; both come with a successful reply, so the failure arises
    // on this side when the index is turned into a name.
    for (const GetCase& row : {GetCase{3, 0, "CH3", "CH3"}, GetCase{0, 0, "", ""},
                               GetCase{9, StatusCode(0x80047020u), "", ""},
                               GetCase{-1, StatusCode(0x80047020u), "", ""}}) {
        SCOPED_TRACE(row.replyIndex);
        // The entry is set again for every row because a successful row overwrites it: the first
        // one leaves "CH3" behind.
        Cache(0).CounterChannel = "CH1";
        std::int32_t replyIndex = row.replyIndex;
        fake->OnRequest(kSlot, kGetCounterChannel, Reply::Values(0, "%4", &replyIndex));
        std::string name = "old";
        EXPECT_STATUS(row.status, StatusOf([&] { return channel.get_CounterChannel(&name); }));
        EXPECT_EQ(name, row.name);
        // A failing row must leave the value set at the top of the loop, so cachedAfter counts
        // only where the status is 0.
        EXPECT_EQ(Cache(0).CounterChannel, row.status == 0 ? row.cachedAfter : "CH1");
    }
    std::int32_t dacIndex = 0;
    EXPECT_EQ(Sent(kGetCounterChannel).back().Decode("%4", &dacIndex), 1);
    EXPECT_EQ(dacIndex, 1);

    // A refused read ends with the output empty and the cache unchanged, whatever index came.
    const std::int32_t moduleError = StatusCode(0xBFFA0051u);
    // Index 3 is valid and gave "CH3" above, so the empty output can only come from the error
    // status.
    std::int32_t replyIndex = 3;
    fake->OnRequest(kSlot, kGetCounterChannel, Reply::Values(moduleError, "%4", &replyIndex));
    Cache(0).CounterChannel = "CH1";
    std::string refused = "old";
    EXPECT_STATUS(moduleError, StatusOf([&] { return channel.get_CounterChannel(&refused); }));
    EXPECT_EQ(refused, "");
    EXPECT_EQ(Cache(0).CounterChannel, "CH1");

    const ZelkException error = ThrownBy([&] { return channel.get_CounterChannel(nullptr); });
    EXPECT_STATUS(StatusCode(0x80047058u), error.code);
    EXPECT_EQ(error.message,
              "Null pointer passed for method "
              "ImpMultifunctionDacChannel::get_CounterChannel, parameter "
              "counter_channel.");
}

TEST_F(DacTest, SimulatedCounterChannelResolvesNamesButReadsBackCh0) {
    InitializeSimulated();
    UseCounterChannels();
    LibMultifunctionDacChannel& channel = Channel("DAC1");
    // This read is made on DAC2 so that DAC1's entry is not touched before the Set below.
    EXPECT_EQ(Channel("DAC2").CounterChannel.Get(), "CH0");
    channel.CounterChannel.Set("CH3");
    // The cache must be checked before the next Get, because in simulation the read puts its own
    // answer into the cache: Set leaves "CH3", and the Get further down turns it into "CH0".
    EXPECT_EQ(Cache(0).CounterChannel, "CH3");
    EXPECT_STATUS(StatusCode(0x80047020u),
                  StatusOf([&] { return channel.put_CounterChannel("CH12"); }));
    EXPECT_EQ(channel.CounterChannel.Get(), "CH0");
    EXPECT_EQ(Cache(0).CounterChannel, "CH0");
}

TEST_F(DacTest, EveryOperationWritesItsCallLineWithItsParameterTexts) {
    // The log is created before the session because its path goes into the option string that
    // opens it.
    coretest::TempLog log("io_dac_call_lines_log.txt");
    InitializeSimulated(",logfile=" + log.Path());
    // The put_CounterChannel row needs this call, since its name is resolved against the counter
    // channels.
    UseCounterChannels();
    LibMultifunctionDacChannel& channel = Channel("DAC2");
    std::int32_t number = 0;
    bool flag = false;
    double real = 0;
    std::string text;
    const std::string cls = "ImpMultifunctionDacChannel::";
    // Each row holds the method name, the call and the parameter text expected in its line.
    // Doubles appear with six decimals, so 0.5 becomes "0.500000". The getters expect an empty
    // text because their only parameter is the output.
    ExpectCallLines(
        log,
        {
            {"ImpMultifunctionDacChannels::get_Item", [&] { Channels().get_Item("DAC2"); },
             "DacChannelName = DAC2"},
            {"ImpMultifunctionDacChannels::get_Name", [&] { Channels().get_Name(2); }, "Index = 2"},
            {"ImpMultifunctionDacChannels::get_Count", [&] { Channels().get_Count(&number); }, ""},
            {cls + "put_CounterChannel", [&] { channel.put_CounterChannel("CH3"); },
             "counter_channel = CH3"},
            {cls + "get_CounterChannel", [&] { channel.get_CounterChannel(&text); }, ""},
            {cls + "put_Current", [&] { channel.put_Current(0.5); }, "current = 0.500000"},
            {cls + "get_Current", [&] { channel.get_Current(&real); }, ""},
            {cls + "put_OutputMode", [&] { channel.put_OutputMode(1001); }, "output_mode = 1001"},
            {cls + "get_OutputMode", [&] { channel.get_OutputMode(&number); }, ""},
            {cls + "put_DriveMode", [&] { channel.put_DriveMode(1001); }, "drive_mode = 1001"},
            {cls + "get_DriveMode", [&] { channel.get_DriveMode(&number); }, ""},
            {cls + "put_Enabled", [&] { channel.put_Enabled(true); }, "enable = true"},
            {cls + "get_Enabled", [&] { channel.get_Enabled(&flag); }, ""},
            {cls + "put_RefreshInterval", [&] { channel.put_RefreshInterval(2.0); },
             "refresh_interval = 2.000000"},
            {cls + "get_RefreshInterval", [&] { channel.get_RefreshInterval(&real); }, ""},
            {cls + "put_Voltage", [&] { channel.put_Voltage(-3.5); }, "voltage = -3.500000"},
            {cls + "get_Voltage", [&] { channel.get_Voltage(&real); }, ""},
        });
}

TEST_F(DacTest, BeforeInitializeEveryPropertyFails) {
    InitializeSimulated();
    // The channel is fetched while the session is open, then used after Close. The reference stays
    // usable, and it is the calls that report the closed session.
    LibMultifunctionDacChannel& channel = Channel("DAC1");
    ASSERT_STATUS(0, StatusOf([&] { return root->Close(); }));
    double value = 0;
    std::string name;
    EXPECT_STATUS(StatusCode(0x8004701Du), StatusOf([&] { return channel.put_Voltage(1.0); }));
    EXPECT_STATUS(StatusCode(0x8004701Du), StatusOf([&] { return channel.get_Voltage(&value); }));
    // The counter collection was not used in this test, yet the status is the one for a session
    // that is not initialised, the same as for Voltage.
    EXPECT_STATUS(StatusCode(0x8004701Du),
                  StatusOf([&] { return channel.put_CounterChannel("CH1"); }));
    EXPECT_STATUS(StatusCode(0x8004701Du),
                  StatusOf([&] { return channel.get_CounterChannel(&name); }));
}

}  // namespace
}  // namespace zelk::iotest
