// The three resolvers over the real driver: a simulated session of the registered
// ZelkMultifunction class (8 counter, 2 DAC and 16 digital-I/O channels) opened through the
// layer's own session functions.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "com/bstr.h"
#include "com/com_ptr.h"
#include "ivi/ivi_session.h"
#include "ivic/IviCRecording.h"
#include "ivic/IviCResolvers.h"
#include "ivic/IviCSession.h"
#include "status_assertions.h"

namespace {

using namespace zelk::ivic;
using zelk::com::CComBSTR;
using zelk::com::CComPtr;

constexpr const char* kSimulated = "Simulate=true, DriverSetup=slots=(3=multifunction)";

// The COM identity of an object.
IUnknown* Identity(IUnknown* object) {
    CComPtr<IUnknown> identity;
    EXPECT_STATUS(S_OK,
                  object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.put())));
    return identity.Get();  // the object keeps it alive
}

class DriverResolverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_STATUS(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        ASSERT_STATUS(0, InitWithOptionsImpl(CLSID_ZelkMultifunction, "", VI_FALSE, VI_FALSE,
                                             kSimulated, &vi));
        CComPtr<IUnknown> driver;
        ASSERT_STATUS(0, GetDriverFromSession(vi, driver));
        ASSERT_STATUS(S_OK,
                      driver.QueryInterface(IID_IZelkMultifunctionCounterChannels, counters.put()));
        ASSERT_STATUS(S_OK, driver.QueryInterface(IID_IZelkMultifunctionDioChannels, dios.put()));
    }
    void TearDown() override {
        counters.Release();
        dios.Release();
        EXPECT_STATUS(0, CloseImpl(vi));
        CoUninitialize();
    }

    // The identity of the counter channel the collection gives for a name.
    IUnknown* Counter(const wchar_t* name) {
        CComBSTR text;
        EXPECT_STATUS(S_OK, text.Assign(name));
        CComPtr<IZelkMultifunctionCounterChannel> channel;
        EXPECT_STATUS(S_OK, counters->get_Item(text, channel.put()));
        return Identity(channel);
    }

    ViSession vi = VI_NULL;
    CComPtr<IZelkMultifunctionCounterChannels> counters;
    CComPtr<IZelkMultifunctionDioChannels> dios;
};

TEST_F(DriverResolverTest, CounterSelectorsGiveTheCollectionsChannelsInOrder) {
    struct Case {
        const char* selector;
        bool allowRanges;
        std::vector<const wchar_t*> expected;
    };
    const Case cases[] = {
        {"CH1-CH3", true, {L"CH1", L"CH2", L"CH3"}},
        {"[CH8, CH1]", false, {L"CH8", L"CH1"}},
        {"CH2,ch2", false, {L"CH2", L"CH2"}},  // distinct texts, the same channel
        {"CH5:X", false, {L"CH5"}},
        {"[]", false, {}},
        {" ch4\t", false, {L"CH4"}},  // a single plain name, read without the parser
        {"CH2-CH7",
         true,
         {L"CH2", L"CH3", L"CH4", L"CH5", L"CH6", L"CH7"}},  // more than kept in place
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        ChannelList<CounterChannelKind> channels;
        ASSERT_STATUS(0, ResolveCounterChannels(vi, c.selector, c.allowRanges, channels));
        ASSERT_EQ(c.expected.size(), channels.size());
        for (std::size_t i = 0; i < channels.size(); ++i) {
            EXPECT_EQ(Counter(c.expected[i]), Identity(channels[i])) << i;
        }
    }
}

TEST_F(DriverResolverTest, DacAndDioSelectorsResolveThroughTheirCollections) {
    ChannelList<DacChannelKind> dacs;
    EXPECT_STATUS(0, ResolveDacChannels(vi, "DAC1-DAC2", true, dacs));
    EXPECT_EQ(2u, dacs.size());
    ChannelList<DioChannelKind> lines;
    EXPECT_STATUS(0, ResolveDioChannels(vi, "DIO16,DIO1", false, lines));
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(Identity(lines[0]), Identity(lines[1]));
}

TEST_F(DriverResolverTest, AnUnknownNameGivesTheCollectionsConvertedFailureAndText) {
    // What the collection itself answers for the name, and the description it leaves.
    CComBSTR name;
    ASSERT_STATUS(S_OK, name.Assign(L"DIO17"));
    CComPtr<IZelkMultifunctionDioChannel> none;
    const HRESULT hr = dios->get_Item(name, none.put());
    ASSERT_TRUE(FAILED(hr));
    const ViStatus expected = HResultToViStatus(hr);
    std::string description;
    ASSERT_TRUE(TakeThreadErrorDescription(description));

    ChannelList<DioChannelKind> lines;
    EXPECT_STATUS(expected, ResolveDioChannels(vi, "DIO1,DIO17", false, lines));
    EXPECT_EQ(1u, lines.size());  // the channel before the failure stays
    ViStatus code = 0;
    char text[512] = {};
    ASSERT_STATUS(0, IviSession_GetError(vi, sizeof text, &code, text));
    EXPECT_STATUS(expected, code);
    EXPECT_EQ(description, text);

    // A name of another kind is unknown to the counter collection.
    ChannelList<CounterChannelKind> channels;
    EXPECT_STATUS(expected, ResolveCounterChannels(vi, "DAC1", false, channels));
    EXPECT_TRUE(channels.empty());
}

TEST_F(DriverResolverTest, AGetterSelectorRefusesARange) {
    ChannelList<CounterChannelKind> channels;
    EXPECT_STATUS(kViErrorSelectorBadlyFormed,
                  ResolveCounterChannels(vi, "CH1-CH2", false, channels));
    EXPECT_TRUE(channels.empty());
}

}  // namespace
