// The repeated-capability collections of the root driver: a channel by (virtual) name, a channel's
// name by position, the count of a kind.
#include <gtest/gtest.h>

#include <string>

#include "driver_test_support.h"
#include "fake_config_store.h"

namespace zelk::test {
namespace {

using framework::CCallContext;
using framework::CCallContextGuard;

// These tests look up counter, DAC and digital I/O channels directly on the driver, by name and by
// position, and count them. The fixture's templates turn a result or a failing status into one
// comparable value, so successes and failures can stand in the same table. Collections exist
// between a successful Init and Close, so the tests initialize first, and the one that does not
// expects E_UNEXPECTED. Channel counts and store contents must be arranged before Init, which
// reads them.
class CollectionsTest : public RootDriverTest {
protected:
    // The physical name of the channel found by a name, or the failure as "0x...".
    template <class Channel>
    std::string Item(std::string_view name) {
        com::CComPtr<IFakeChannel> channel;
        const com::CComBSTR wide = Wide(name);
        const HRESULT hr = driver->GetRepCapItem<Channel>(wide, channel.put(), IID_IFakeChannel);
        if (FAILED(hr)) {
            // A failed lookup must leave the caller's pointer null.
            EXPECT_EQ(nullptr, channel.Get());
            return testing::Hex(hr);
        }
        com::CComBSTR physical;
        // The name is asked of the channel itself, so the result shows which object was found and
        // does not merely echo the argument.
        EXPECT_STATUS(S_OK, channel->get_Name(physical.put()));
        return Narrow(physical);
    }
    // The name at an index, or the failure as "0x...".
    template <class Channel>
    std::string Name(long index) {
        com::CComBSTR name;
        const HRESULT hr = driver->GetRepCapItemName<Channel>(index, name.put());
        return FAILED(hr) ? testing::Hex(hr) : Narrow(name);
    }
    template <class Channel>
    long Count() {
        // An untouched count stays -1 and so differs from the 0 of an empty collection.
        long count = -1;
        const HRESULT hr = driver->GetRepCapCount<Channel>(&count);
        // A failing HRESULT is negative as a long, so it cannot be mistaken for a count.
        return FAILED(hr) ? hr : count;
    }
};

TEST_F(CollectionsTest, ChannelsAreFoundByNameWithoutRegardToCaseOrSurroundingBlanks) {
    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", "Simulate=true"));
    const DirectCall call(driver);
    // The second column is the channel's own name or the failure text. "DAC1" fails although such
    // a channel exists, because the lookup stays within the counter kind.
    const struct {
        const char* name;
        std::string counter;
    } cases[] = {
        {"CH1", "CH1"},          {" ch1 ", "CH1"},   {"Ch8", "CH8"},
        {"CH9", "0x80047067"},   {"", "0x80047067"}, {"   ", "0x80047067"},
        {"\tCH1", "0x80047067"},  // only blanks are trimmed
        {"DAC1", "0x80047067"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.counter, Item<FakeCounterChannel>(c.name)) << "'" << c.name << "'";
    }
    EXPECT_EQ("ZelkMultifunction: Unknown physical repeated capability selector.",
              TakeErrorInformation().description);
    EXPECT_EQ("DAC2", Item<FakeDacChannel>("dac2"));
    EXPECT_EQ("DIO16", Item<FakeDioChannel>("DIO16"));

    // The channel handed out carries a reference for the caller.
    com::CComPtr<IFakeChannel> channel;
    ASSERT_STATUS(S_OK, driver->GetRepCapItem<FakeCounterChannel>(Wide("CH2"), channel.put(),
                                                                  IID_IFakeChannel));
    EXPECT_EQ(2u, RefCount(channel));  // the child array's and ours
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments. The interface type is spelled out because nullptr gives nothing to deduce
    // it from.
    EXPECT_STATUS(E_POINTER, (driver->GetRepCapItem<FakeCounterChannel, IFakeChannel>(
                                 Wide("CH2"), nullptr, IID_IFakeChannel)));
    // A null result pointer yields a bare status, whereas an unknown name above also left a
    // description.
    EXPECT_FALSE(TakeErrorInformation().present);
    com::CComPtr<IFakeChannel> none;  // the null BSTR is the empty name
    EXPECT_STATUS(0x80047067,
                  driver->GetRepCapItem<FakeCounterChannel>(nullptr, none.put(), IID_IFakeChannel));
}

TEST_F(CollectionsTest, AnEmptyNameFindsTheOnlyChannelOfAKind) {
    // Set before Init, because the collections do not exist until then.
    driver->dacCount = 1;
    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", "Simulate=true"));
    const DirectCall call(driver);
    EXPECT_EQ("DAC1", Item<FakeDacChannel>(""));
    EXPECT_EQ("DAC1", Item<FakeDacChannel>("  "));
    // With eight counters the empty name is ambiguous and finds none.
    EXPECT_EQ("0x80047067", Item<FakeCounterChannel>(""));
}

// A kind whose module reports no channel still has its (empty) collection.
TEST_F(CollectionsTest, AKindWithoutChannelsHasAnEmptyCollection) {
    driver->dacCount = 0;
    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", "Simulate=true"));
    const DirectCall call(driver);
    // Zero with success, in contrast to the E_UNEXPECTED of a driver that is not initialized.
    EXPECT_EQ(0, Count<FakeDacChannel>());
    EXPECT_EQ("0x80047067", Item<FakeDacChannel>(""));
    EXPECT_EQ("0x80047010", Name<FakeDacChannel>(1));
}

TEST_F(CollectionsTest, NamesByPositionCountsAndTheSimulatedKinds) {
    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", "Simulate=true"));
    const DirectCall call(driver);
    EXPECT_EQ(2, Count<FakeDacChannel>());
    EXPECT_EQ(8, Count<FakeCounterChannel>());
    EXPECT_EQ(16, Count<FakeDioChannel>());
    EXPECT_EQ("DAC1", Name<FakeDacChannel>(1));
    EXPECT_EQ("DAC2", Name<FakeDacChannel>(2));
    EXPECT_EQ("CH1", Name<FakeCounterChannel>(1));
    EXPECT_EQ("CH8", Name<FakeCounterChannel>(8));
    EXPECT_EQ("DIO16", Name<FakeDioChannel>(16));
    // Positions run from 1 to 8 for the counters, so these are the two sides of that range and a
    // negative value.
    for (long index : {0L, 9L, -1L}) {
        EXPECT_EQ("0x80047010", Name<FakeCounterChannel>(index)) << index;
    }
    // The report names the running method.
    static const CCallContext context(IID_IIviDriver, "ICounterChannels", "get_Name");
    {
        // The method name in the report comes from this context, so the failing call has to happen
        // while the guard is alive.
        const CCallContextGuard guard(driver, context);
        EXPECT_EQ("0x80047010", Name<FakeCounterChannel>(9));
    }
    EXPECT_EQ("ZelkMultifunction: Invalid value '9' for method 'get_Name', parameter 'Index'.",
              TakeErrorInformation().description);
    // Position 1 is valid, which leaves the null pointer as the cause of the failure.
    EXPECT_STATUS(E_POINTER, driver->GetRepCapItemName<FakeCounterChannel>(1, nullptr));
    EXPECT_STATUS(E_POINTER, driver->GetRepCapCount<FakeCounterChannel>(nullptr));
    EXPECT_FALSE(TakeErrorInformation().present);

    const framework::CNode::ChildArray& dacs = *driver->FindChildren("FakeDacChannel");
    // GetIndex counts from 0 while the positions above count from 1: index 0 is "DAC1".
    EXPECT_EQ(0, dacs[0]->GetIndex());
    EXPECT_EQ(1, dacs[1]->GetIndex());
}

TEST_F(CollectionsTest, BeforeInitializeAndAfterCloseThereIsNoCollection) {
    EXPECT_EQ("0x8000FFFF", Item<FakeCounterChannel>("CH1"));
    EXPECT_EQ("0x8000FFFF", Name<FakeCounterChannel>(1));
    EXPECT_EQ(static_cast<long>(E_UNEXPECTED), Count<FakeCounterChannel>());
    // Once closed, the driver must answer just as it did before its first Initialize.
    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", ""));
    ASSERT_STATUS(S_OK, itf->Close());
    EXPECT_EQ("0x8000FFFF", Item<FakeCounterChannel>("CH1"));
    EXPECT_EQ("0x8000FFFF", Name<FakeDioChannel>(1));
    EXPECT_EQ(static_cast<long>(E_UNEXPECTED), Count<FakeDacChannel>());
    EXPECT_FALSE(TakeErrorInformation().present);
}

TEST_F(CollectionsTest, VirtualAndQualifiedNamesFromTheStore) {
    FakeConfigStore store;
    com::CComPtr<ConfigObject> module = MakeModule(L"M");
    // The qualified names are matched with case: the second entry qualifies no channel.
    module->Set(L"PhysicalNames",
                MakeCollection()
                    ->Add(MakePhysicalName(L"CounterChannel!!CH1", L"CounterChannel"))
                    .Add(MakePhysicalName(L"counterchannel!!CH3", L"CounterChannel")));
    store.AddSession(L"S1")
        .Set(L"SoftwareModule", module)
        .Set(L"VirtualNames", MakeCollection()
                                  ->Add(MakeVirtualName(L"Second", L"CounterChannel!!CH2"))
                                  .Add(MakeVirtualName(L"Out", L"dac2"))
                                  .Add(MakeVirtualName(L"In", L"DIO", {{1, 4, 13}})));
    ASSERT_STATUS(S_OK, Init("S1", "Simulate=true"));
    const DirectCall call(driver);
    // "second" maps to "CounterChannel!!CH2", and the part after "!!" selects the channel.
    EXPECT_EQ("CH2", Item<FakeCounterChannel>("second"));
    EXPECT_EQ("DAC2", Item<FakeDacChannel>(" OUT "));
    // The range holds first number, last number and first physical number, so In4 is 13 + (4 - 1)
    // = 16. In5 lies past the range and stays unmapped.
    EXPECT_EQ("DIO16", Item<FakeDioChannel>("in4"));
    EXPECT_EQ("0x80047067", Item<FakeDioChannel>("in5"));
    // Names by position carry the qualifier where the module lists one. CH3 below stays bare
    // because its entry is written in lower case.
    EXPECT_EQ("CounterChannel!!CH1", Name<FakeCounterChannel>(1));
    EXPECT_EQ("CH2", Name<FakeCounterChannel>(2));
    EXPECT_EQ("CH3", Name<FakeCounterChannel>(3));
    EXPECT_EQ("DAC1", Name<FakeDacChannel>(1));

    // The channel's path shows its virtual name.
    std::string path;
    // Element 14 is DIO15, and 15 - 13 + 1 = 3 gives In3.
    EXPECT_STATUS(S_OK, (*driver->FindChildren("FakeDioChannel"))[14]->GetPath(path));
    EXPECT_EQ("FakeDioChannel[In3]", path);
}

}  // namespace
}  // namespace zelk::test
