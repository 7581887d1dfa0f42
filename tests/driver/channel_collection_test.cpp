// The driver's channel collections (Count, Name, Item of the three collection interfaces), the
// capability interfaces that hand them out, and the digital-I/O port word (Read, Write).
#include <cstdint>
#include <string>

#include "channel_test_support.h"

namespace zelk::driver_test {
namespace {

// These literals do not fit a signed 32-bit HRESULT, hence the casts. The set top bit makes each
// one negative, so FAILED holds for it.
constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x8004701D);
constexpr HRESULT kInvalidValue = static_cast<HRESULT>(0x80047010);
constexpr HRESULT kUnknownSelector = static_cast<HRESULT>(0x80047067);

// COM requires a query for IID_IUnknown to give the same pointer through whichever interface of an
// object it is asked, so comparing two results tells whether two interface pointers belong to one
// object. The result is null when the query fails. It carries no reference of its own, so callers
// must neither release it nor use it beyond a comparison.
IUnknown* Identity(IUnknown* object) {
    IUnknown* identity = nullptr;
    if (SUCCEEDED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)))) {
        identity->Release();  // the caller's own reference keeps it alive; only compared
    }
    return identity;
}

using CollectionTest = ChannelTest;

TEST_F(CollectionTest, CountsAndNamesOfASimulatedSession) {
    ASSERT_STATUS(S_OK, InitializeSimulated());
    for (const KindRow& kind : kKinds) {
        SCOPED_TRACE(kind.className);
        // The count starts at -1, a value no collection reports, so a call that succeeds without
        // writing its output fails the comparison.
        long count = -1;
        ASSERT_STATUS(S_OK, kind.count(driver, &count));
        EXPECT_EQ(kind.simulatedCount, count);
        // Indexes are one-based and line up with the number in the name: index 2 of the DAC
        // collection is DAC2.
        for (long index = 1; index <= count; ++index) {
            CComBSTR name;
            EXPECT_STATUS(S_OK, kind.name(driver, index, name.put()));
            EXPECT_EQ(kind.prefix + std::to_string(index), TextOf(name));
        }
        // Both sides of the valid range 1 to count are tried. With the two DAC channels of a
        // simulated session the indexes are 0, -1 and 3.
        for (const long index : {0L, -1L, count + 1}) {
            SCOPED_TRACE(index);
            // A raw BSTR is used because a CComBSTR would try to free this made-up pointer.
            // Starting from a non-null value shows that the failing call really writes null, which
            // a variable already at null could not show.
            BSTR name = reinterpret_cast<BSTR>(0x1);  // zeroed by the entry body
            EXPECT_STATUS(kInvalidValue, kind.name(driver, index, &name));
            EXPECT_EQ(nullptr, name);
            // The message quotes the refused index as text, so it is built anew for each pass.
            ExpectErrorInformation(
                *kind.collectionIid,
                MessageText(MessageId::InvalidValue, {std::to_string(index), "get_Name", "Index"}));
        }
    }
}

TEST_F(CollectionTest, CountsOfASessionOnTheFakeMainframeAreTheModules) {
    ASSERT_STATUS(S_OK, InitializeOnFake(3));
    // The loop below picks the expected value by the numeric value of Kind, so the order here must
    // follow its enumerators: counter, DAC, digital I/O.
    const long expected[] = {kFakeCounters, kFakeDacs, kFakeDios};
    for (const KindRow& kind : kKinds) {
        long count = -1;
        EXPECT_STATUS(S_OK, kind.count(driver, &count));
        EXPECT_EQ(expected[static_cast<int>(kind.kind)], count) << kind.className;
    }
}

TEST_F(CollectionTest, ItemIgnoresCaseAndBlanksButNotTheKind) {
    ASSERT_STATUS(S_OK, InitializeSimulated());
    for (const KindRow& kind : kKinds) {
        SCOPED_TRACE(kind.className);
        // The second channel is looked up, so an Item that simply returned the first channel would
        // not pass.
        const std::string second = std::string(kind.prefix) + "2";
        CComPtr<IUnknown> exact = ChannelOf(driver, kind.kind, second);
        ASSERT_NE(nullptr, exact.Get());
        // A channel is a COM object of its own, unlike the collections, which share the driver's
        // identity.
        EXPECT_NE(Identity(driver), Identity(exact));
        std::string lower = second;
        for (char& c : lower) {
            // std::tolower is undefined for negative values other than EOF, so the character
            // passes through unsigned char first.
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        // A name qualified by the repeated capability ("DacChannel!!DAC2") is its physical name.
        const std::string qualified =
            std::string(kind.className).substr(std::string("ZelkMultifunction").size()) + "!!" +
            lower;
        // For DAC2 the names tried are dac2 with blanks on both sides, DAC2 after three blanks,
        // plain dac2, and DacChannel!!dac2.
        for (const std::string& name : {" " + lower + "  ", "   " + second, lower, qualified}) {
            CComPtr<IUnknown> found;
            EXPECT_STATUS(S_OK, kind.item(driver, Text(Wide(name)), found.put())) << name;
            // Equal pointers show that a repeated lookup hands out the existing channel object and
            // does not make a new one.
            EXPECT_EQ(exact.Get(), found.Get()) << name;
        }
        // Another kind's name, the empty name (no kind has exactly one channel here), null.
        const std::string other = kind.kind == Kind::Counter ? "DAC1" : "CH1";
        // Detach takes each string out of its temporary, which would otherwise free it before the
        // loop runs. The loop then owns the string and releases it with SysFreeString, which
        // accepts null.
        for (const BSTR name :
             {static_cast<BSTR>(Text(Wide(other)).Detach()), static_cast<BSTR>(Text(L"").Detach()),
              static_cast<BSTR>(Text(L"  ").Detach()), BSTR{nullptr}}) {
            IUnknown* found = nullptr;
            EXPECT_STATUS(kUnknownSelector, kind.item(driver, name, &found));
            EXPECT_EQ(nullptr, found);
            ExpectErrorInformation(*kind.collectionIid,
                                   MessageText(MessageId::UnknownPhysicalIdentifier));
            SysFreeString(name);
        }
    }
}

TEST_F(CollectionTest, AnEmptyNameFindsTheOnlyChannelOfAKind) {
    fake = std::make_unique<FakeMainframe>(LoopbackHost(4));
    // The module is scripted before the session opens, since the driver takes its channel counts
    // from the module.
    ScriptModule(*fake, 1);  // one DAC channel
    ASSERT_STATUS(S_OK, driver->Initialize(Text(L"TCPIP0::" + Wide(fake->Host()) + L"::INSTR"),
                                           VARIANT_FALSE, VARIANT_FALSE,
                                           Text(L"DriverSetup=slots=(3=x),qm4700timeout=2000")));
    CComPtr<IUnknown> only = ChannelOf(driver, Kind::Dac, "DAC1");
    // A null name and one of blanks alone both count as empty, and both resolve to DAC1.
    for (const BSTR name : {BSTR{nullptr}, static_cast<BSTR>(Text(L" ").Detach())}) {
        CComPtr<IUnknown> found;
        EXPECT_STATUS(S_OK, KindOf(Kind::Dac).item(driver, name, found.put()));
        EXPECT_EQ(only.Get(), found.Get());
        SysFreeString(name);
    }
    CComPtr<IUnknown> found;
    // The shortcut counts only channels of the kind asked for: the single DAC channel does not
    // help a lookup among the counters.
    EXPECT_STATUS(kUnknownSelector, KindOf(Kind::Counter).item(driver, nullptr, found.put()));
    TakeErrorInformation();
}

// A module without counter channels: the counter collection is empty but answers, and a DAC
// channel's counter channel is refused, before anything is sent, with the library's own status
// and text.
TEST_F(CollectionTest, AModuleWithoutCounterChannelsHasAnEmptyCounterCollection) {
    fake = std::make_unique<FakeMainframe>(LoopbackHost(10));
    test::ScriptModuleConfiguration(*fake, 3, 0, kFakeDacs, kFakeDios);
    ASSERT_STATUS(S_OK, driver->Initialize(Text(L"TCPIP0::" + Wide(fake->Host()) + L"::INSTR"),
                                           VARIANT_FALSE, VARIANT_FALSE,
                                           Text(L"DriverSetup=slots=(3=x),qm4700timeout=2000")));
    const KindRow& counters = KindOf(Kind::Counter);
    long count = -1;
    EXPECT_STATUS(S_OK, counters.count(driver, &count));
    EXPECT_EQ(0, count);
    BSTR name = nullptr;
    // With a count of 0 the valid range 1 to count is empty, so even index 1 is refused.
    EXPECT_STATUS(kInvalidValue, counters.name(driver, 1, &name));
    EXPECT_EQ(nullptr, name);
    ExpectErrorInformation(*counters.collectionIid,
                           MessageText(MessageId::InvalidValue, {"1", "get_Name", "Index"}));
    IUnknown* found = nullptr;
    // The empty name needs exactly one channel to choose, so no channels at all is refused with
    // the same status as several.
    EXPECT_STATUS(kUnknownSelector, counters.item(driver, nullptr, &found));
    EXPECT_EQ(nullptr, found);
    ExpectErrorInformation(*counters.collectionIid,
                           MessageText(MessageId::UnknownPhysicalIdentifier));

    const KindRow& dacs = KindOf(Kind::Dac);
    CComPtr<IUnknown> dac = ChannelOf(driver, Kind::Dac, "DAC1");
    // This baseline covers both the put and the get below; the comparison at the end fails if
    // either one sent a request.
    const std::size_t before = fake->RequestCount();
    // The returned status is the general one for library errors. The library's own code,
    // 0x80094002, appears only in the message text.
    EXPECT_STATUS(0x80044001, PutProperty(dac, dacs.className, "CounterChannel", Name("CH1")));
    ExpectErrorInformation(*dacs.channelIid,
                           MessageText(MessageId::SpecificDriverException,
                                       {"Driver error code 0x80094002 : There is no reference "
                                        "created to the Counter Channel."}),
                           true);
    Value value;
    EXPECT_STATUS(0x80044001, GetProperty(dac, dacs.className, "CounterChannel", VT_BSTR, &value));
    // The failing getter still fills its output, with the literal text (null) and not with a null
    // or empty string.
    EXPECT_EQ(Name("(null)"), value);
    TakeErrorInformation();
    EXPECT_EQ(before, fake->RequestCount());
}

TEST_F(CollectionTest, ChannelsIsTheDriverItselfAndWorksWithoutASession) {
    CComPtr<IZelkMultifunctionCounter> counter =
        Query<IZelkMultifunctionCounter>(driver, IID_IZelkMultifunctionCounter);
    CComPtr<IZelkMultifunctionDac> dac =
        Query<IZelkMultifunctionDac>(driver, IID_IZelkMultifunctionDac);
    CComPtr<IZelkMultifunctionDio> dio =
        Query<IZelkMultifunctionDio>(driver, IID_IZelkMultifunctionDio);
    CComPtr<IZelkMultifunctionCounterChannels> counters;
    CComPtr<IZelkMultifunctionDacChannels> dacs;
    CComPtr<IZelkMultifunctionDioChannels> dios;
    // Handing out a collection needs no session. The pointers taken here stay in use before,
    // during and after the session below.
    ASSERT_STATUS(S_OK, counter->get_Channels(counters.put()));
    ASSERT_STATUS(S_OK, dac->get_Channels(dacs.put()));
    ASSERT_STATUS(S_OK, dio->get_Channels(dios.put()));
    for (IUnknown* collection :
         {static_cast<IUnknown*>(counters.Get()), static_cast<IUnknown*>(dacs.Get()),
          static_cast<IUnknown*>(dios.Get())}) {
        EXPECT_EQ(Identity(driver), Identity(collection));
    }
    // The capability interfaces come from the root interface too.
    CComPtr<IZelkMultifunctionDac> fromRoot;
    ASSERT_STATUS(S_OK, driver->get_Dac(fromRoot.put()));
    EXPECT_EQ(dac.Get(), fromRoot.Get());

    long count = -1;
    // The session is checked when the collection is used, not when it is obtained.
    EXPECT_STATUS(kNotInitialized, dacs->get_Count(&count));
    ExpectErrorInformation(IID_IZelkMultifunctionDacChannels,
                           MessageText(MessageId::NotInitialized));
    EXPECT_EQ(-1, count);  // refused before the output is touched
    EXPECT_STATUS(0x80047058, counter->get_Channels(nullptr));
    ExpectErrorInformation(IID_IZelkMultifunctionCounter,
                           MessageText(MessageId::NullPointer, {"get_Channels", "val"}));

    ASSERT_STATUS(S_OK, InitializeSimulated());
    EXPECT_STATUS(S_OK, dacs->get_Count(&count));
    EXPECT_EQ(2, count);
    EXPECT_STATUS(S_OK, driver->Close());
    // Closing the session returns the same interface pointer to the refusing state it had before
    // Initialize.
    EXPECT_STATUS(kNotInitialized, dacs->get_Count(&count));
    TakeErrorInformation();
}

// ---- The port word -------------------------------------------------------------------------

TEST_F(CollectionTest, ThePortWordOfASimulatedSessionIsTheFirstSixteenDataBits) {
    ASSERT_STATUS(S_OK, InitializeSimulated());
    CComPtr<IZelkMultifunctionDio> dio =
        Query<IZelkMultifunctionDio>(driver, IID_IZelkMultifunctionDio);
    // The value read is the written one masked with 0xFFFF: 0x10001 loses bit 16 and gives 0x1,
    // and -1 gives 65535, without sign extension.
    struct Case {
        long written;
        long read;
    };
    // Bits 16 and up are sent but not kept.
    for (const Case c : {Case{0x5, 0x5}, Case{0x10001, 0x1}, Case{-1, 0xFFFF}, Case{0, 0}}) {
        SCOPED_TRACE(c.written);
        ASSERT_STATUS(S_OK, dio->Write(c.written));
        long data = 0x7A7A0000;  // never used as input
        ASSERT_STATUS(S_OK, dio->Read(&data));
        EXPECT_EQ(c.read, data);
    }
    // The word and the channels' data bits are one cache.
    ASSERT_STATUS(S_OK, dio->Write(0x5));
    // Channel n is bit n-1 of the word. 0x5 has bits 0 and 2 set, so DIO1 and DIO3 read true and
    // the other fourteen read false.
    for (long channel = 1; channel <= 16; ++channel) {
        Value bit;
        EXPECT_STATUS(S_OK,
                      GetProperty(ChannelOf(driver, Kind::Dio, "DIO" + std::to_string(channel)),
                                  KindOf(Kind::Dio).className, "Data", VT_BOOL, &bit));
        EXPECT_EQ(Bool(channel == 1 || channel == 3 ? -1 : 0), bit) << channel;
    }
    // DIO16 is bit 15, so setting it adds 0x8000 to the 0x5 already there and must leave the other
    // bits alone, which gives 0x8005.
    EXPECT_STATUS(S_OK, PutProperty(ChannelOf(driver, Kind::Dio, "DIO16"),
                                    KindOf(Kind::Dio).className, "Data", Bool(-1)));
    long data = 0;
    EXPECT_STATUS(S_OK, dio->Read(&data));
    EXPECT_EQ(0x8005, data);

    EXPECT_STATUS(0x80047058, dio->Read(nullptr));
    ExpectErrorInformation(IID_IZelkMultifunctionDio,
                           MessageText(MessageId::NullPointer, {"Read", "Data"}));
}

TEST_F(CollectionTest, ThePortWordOnTheFakeMainframe) {
    ASSERT_STATUS(S_OK, InitializeOnFake(5));
    CComPtr<IZelkMultifunctionDio> dio =
        Query<IZelkMultifunctionDio>(driver, IID_IZelkMultifunctionDio);
    // Write sends the whole word.
    std::size_t before = fake->RequestCount();
    // Bit 16 is set in this value, so a driver that cut the word to sixteen bits before sending
    // would deliver 0x2345 and fail.
    ASSERT_STATUS(S_OK, dio->Write(0x12345));
    // The request must have been recorded before it is indexed below. The ASSERT ends the test if
    // it never arrives, which keeps the index within the list.
    ASSERT_TRUE(fake->WaitForRequests(before + 1));
    Request request = fake->Requests()[before];
    EXPECT_EQ(RequestCode::DioWrite, request.code);
    std::int32_t word = 0;
    EXPECT_EQ(1, request.Decode("%4", &word));
    EXPECT_EQ(0x12345, word);

    // Read answers the module's word, whatever Data held.
    std::int32_t reply = 0x2A;
    fake->OnRequest(3, RequestCode::DioRead, Reply::Values(0, "%4", &reply));
    long data = 0x7A7A;
    // The baseline is taken again because the list of requests keeps growing; the old value would
    // point at the write.
    before = fake->RequestCount();
    ASSERT_STATUS(S_OK, dio->Read(&data));
    EXPECT_EQ(0x2A, data);
    ASSERT_TRUE(fake->WaitForRequests(before + 1));
    EXPECT_EQ(RequestCode::DioRead, fake->Requests()[before].code);

    // A failing read leaves Data as the caller gave it.
    fake->OnRequest(3, RequestCode::DioRead, Reply::Status(StatusCode(0x80098004u)));
    // The preset is restored because the successful read above overwrote it with 0x2A.
    data = 0x7A7A;
    // The module's failure status is not returned as it is: the caller sees the general library
    // error instead.
    EXPECT_STATUS(0x80044001, dio->Read(&data));
    EXPECT_EQ(0x7A7A, data);
    const ErrorInformation info = TakeErrorInformation();
    EXPECT_TRUE(IsEqualGUID(IID_IZelkMultifunctionDio, info.iid));
}

}  // namespace
}  // namespace zelk::driver_test
