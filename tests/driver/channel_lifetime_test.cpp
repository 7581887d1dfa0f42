// The channel objects as COM objects: their interfaces and names, the references they hold on the
// driver, their life after Close, the errors they report; and calls on channels and on the
// driver from many threads on one session, with Close running in between.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "channel_test_support.h"
#include "com/safe_array.h"
#include "driver/ZelkMultifunctionCounterChannelClass.h"
#include "driver/ZelkMultifunctionDacChannelClass.h"
#include "driver/ZelkMultifunctionDioChannelClass.h"
#include "network_stack.h"

namespace zelk::driver_test {
namespace {

using driver::ChannelTraits;
using driver::ZelkMultifunctionCounterChannel;
using driver::ZelkMultifunctionDacChannel;
using driver::ZelkMultifunctionDioChannel;

constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x8004701D);

ULONG RefCount(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

// Eight threads on one session: one per counter channel (ApertureTime) and per DAC channel
// (Voltage), each running `channelWorker(kind, property, number)`, and the two others given;
// returns once all have ended.
template <class ChannelWorker, class Other, class Last>
void RunEightWorkers(ChannelWorker& channelWorker, Other& other, Last& last) {
    std::vector<std::thread> threads;
    for (int number = 1; number <= kFakeCounters; ++number) {
        threads.emplace_back(channelWorker, Kind::Counter, "ApertureTime", number);
    }
    for (int number = 1; number <= kFakeDacs; ++number) {
        threads.emplace_back(channelWorker, Kind::Dac, "Voltage", number);
    }
    threads.emplace_back(other);
    threads.emplace_back(last);
    EXPECT_EQ(8u, threads.size());
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// A getter's reply that names the channel that asked: channel n gets n / 4.
Reply ChannelValue(const Request& request) {
    std::int32_t number = 0;
    request.Decode("%4", &number);
    double value = number / 4.0;
    return Reply::Values(0, "%8", &value);
}

// Calls counted by their outcome: success with the caller's own value, failure, or success with
// another value (another call's data).
struct CallTally {
    std::atomic<int> succeeded{0};
    std::atomic<int> failed{0};
    std::atomic<int> wrong{0};

    void Count(HRESULT hr, bool ownValue) {
        if (FAILED(hr)) {
            ++failed;
        } else if (hr == S_OK && ownValue) {
            ++succeeded;
        } else {
            ++wrong;
        }
    }
};

// On a thread of the multithreaded apartment: fetches channel `number` of the kind from the driver
// and runs `calls(channel, row)`; a failed fetch counts as a wrong result.
template <class Calls>
void OnOwnChannel(IUnknown* driver, Kind kind, int number, CallTally& tally, Calls calls) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        const KindRow& row = KindOf(kind);
        CComPtr<IUnknown> channel;
        if (row.item(driver, Text(Wide(row.prefix + std::to_string(number))), channel.put()) ==
            S_OK) {
            calls(channel.Get(), row);
        } else {
            ++tally.wrong;
        }
    }
    CoUninitialize();
}

using ChannelObjectTest = ChannelTest;

TEST_F(ChannelObjectTest, AChannelAnswersItsOwnInterfaceAndErrorSupportAndNothingElse) {
    ASSERT_STATUS(S_OK, InitializeSimulated());
    for (const KindRow& kind : kKinds) {
        SCOPED_TRACE(kind.className);
        CComPtr<IUnknown> channel = Channel(kind.kind, std::string(kind.prefix) + "1");
        ASSERT_NE(nullptr, channel.Get());
        CComPtr<IUnknown> identity = Query<IUnknown>(channel, IID_IUnknown);
        CComPtr<IUnknown> own = Query<IUnknown>(channel, *kind.channelIid);
        EXPECT_EQ(identity.Get(), Query<IUnknown>(own, IID_IUnknown).Get());
        CComPtr<ISupportErrorInfo> support =
            Query<ISupportErrorInfo>(channel, IID_ISupportErrorInfo);
        ASSERT_NE(nullptr, support.Get());
        EXPECT_EQ(identity.Get(), Query<IUnknown>(support, IID_IUnknown).Get());
        EXPECT_STATUS(S_OK, support->InterfaceSupportsErrorInfo(*kind.channelIid));

        // The driver's interfaces and the other channel classes' are not this object's.
        std::vector<const IID*> foreign = {&IID_IZelkMultifunction, kind.collectionIid,
                                           &IID_IDispatch, &IID_IProvideClassInfo};
        for (const KindRow& other : kKinds) {
            if (other.kind != kind.kind) {
                foreign.push_back(other.channelIid);
            }
        }
        for (const IID* iid : foreign) {
            void* out = reinterpret_cast<void*>(0x1234);
            EXPECT_STATUS(E_NOINTERFACE, channel->QueryInterface(*iid, &out));
            EXPECT_EQ(nullptr, out);
            EXPECT_STATUS(S_FALSE, support->InterfaceSupportsErrorInfo(*iid));
        }
        EXPECT_STATUS(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IUnknown));
        EXPECT_STATUS(S_FALSE, support->InterfaceSupportsErrorInfo(IID_ISupportErrorInfo));
    }
}

TEST_F(ChannelObjectTest, NoClientCanCreateAChannelObject) {
    for (const CLSID* clsid : {&ChannelTraits<ZelkMultifunctionCounterChannel>::kClsid,
                               &ChannelTraits<ZelkMultifunctionDacChannel>::kClsid,
                               &ChannelTraits<ZelkMultifunctionDioChannel>::kClsid}) {
        CComPtr<IUnknown> object;
        const HRESULT hr = CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                            reinterpret_cast<void**>(object.put()));
        EXPECT_TRUE(FAILED(hr)) << testing::Hex(hr);
        EXPECT_EQ(nullptr, object.Get());
    }
}

TEST_F(ChannelObjectTest, AttachedChannelsHoldTwoReferencesEachOnTheDriverUntilClose) {
    const ULONG before = RefCount(driver);
    ASSERT_STATUS(S_OK, InitializeSimulated());
    EXPECT_EQ(before + 2 * (8 + 2 + 16), RefCount(driver));
    {
        // A client's channel reference is the channel's, not the driver's.
        CComPtr<IUnknown> channel = Channel(Kind::Dio, "DIO7");
        EXPECT_EQ(before + 2 * (8 + 2 + 16), RefCount(driver));
    }
    EXPECT_STATUS(S_OK, driver->Close());
    EXPECT_EQ(before, RefCount(driver));
}

TEST_F(ChannelObjectTest, AChannelKeptOverCloseIsRefusedWithoutErrorInformationForGood) {
    ASSERT_STATUS(S_OK, InitializeSimulated());
    CComPtr<IZelkMultifunctionDacChannel> kept;
    {
        CComPtr<IUnknown> found = Channel(Kind::Dac, "DAC2");
        ASSERT_STATUS(S_OK, found->QueryInterface(IID_IZelkMultifunctionDacChannel,
                                                  reinterpret_cast<void**>(kept.put())));
    }
    EXPECT_STATUS(S_OK, kept->put_Voltage(1.5));
    EXPECT_STATUS(S_OK, driver->Close());

    double voltage = 7.0;
    for (int session = 0; session < 2; ++session) {
        SCOPED_TRACE(session == 0 ? "after Close" : "after a new Initialize");
        EXPECT_STATUS(kNotInitialized, kept->get_Voltage(&voltage));
        EXPECT_EQ(7.0, voltage);  // nothing reached the entry's zeroing
        EXPECT_STATUS(kNotInitialized, kept->put_Voltage(2.0));
        EXPECT_FALSE(TakeErrorInformation().present);
        if (session == 0) {
            ASSERT_STATUS(S_OK, InitializeSimulated());
        }
    }
    // The new session's channel works, and is another object.
    CComPtr<IUnknown> fresh = Channel(Kind::Dac, "DAC2");
    EXPECT_NE(static_cast<IUnknown*>(kept.Get()), fresh.Get());
    Value value;
    EXPECT_STATUS(S_OK, GetProperty(fresh, KindOf(Kind::Dac).className, "Voltage", VT_R8, &value));
    EXPECT_EQ(Real(0.0), value);
}

TEST_F(ChannelObjectTest, AFailingChannelCallNamesItsInterfaceAndTheDriver) {
    ASSERT_STATUS(S_OK, InitializeSimulated());
    struct Case {
        Kind kind;
        const char* property;
        const char* name;
    };
    // Channel names the implementation matches exactly, case included.
    for (const Case c :
         {Case{Kind::Counter, "ReferenceChannel", ""}, Case{Kind::Counter, "IndexChannel", "ch1"},
          Case{Kind::Dac, "CounterChannel", "CH9"}}) {
        SCOPED_TRACE(std::string(c.property) + " '" + c.name + "'");
        const KindRow& kind = KindOf(c.kind);
        CComPtr<IUnknown> channel = Channel(c.kind, std::string(kind.prefix) + "1");
        EXPECT_STATUS(0x80047020, PutProperty(channel, kind.className, c.property, Name(c.name)));
        ExpectErrorInformation(*kind.channelIid, MessageText(MessageId::UnknownChannelName));
    }
    // The empty index channel is "none"; a null BSTR is the empty text.
    CComPtr<IZelkMultifunctionCounterChannel> counter;
    {
        CComPtr<IUnknown> found = Channel(Kind::Counter, "CH1");
        ASSERT_STATUS(S_OK, found->QueryInterface(IID_IZelkMultifunctionCounterChannel,
                                                  reinterpret_cast<void**>(counter.put())));
    }
    EXPECT_STATUS(S_OK, counter->put_IndexChannel(nullptr));
    EXPECT_STATUS(S_OK, counter->put_ReferenceChannel(Text(L"CH2")));
}

// ---- In this process: the classes' names and the children of a session --------------------

class InProcessDriver : public driver::ZelkMultifunction {};

// A driver object of this process (its objects count in this binary's module).
CComPtr<IZelkMultifunction> CreateInProcess(InProcessDriver** object = nullptr) {
    com::CComObject<InProcessDriver>* created = nullptr;
    EXPECT_STATUS(S_OK, com::CComObject<InProcessDriver>::CreateInstance(&created));
    CComPtr<IZelkMultifunction> driver;
    if (created != nullptr) {
        EXPECT_STATUS(S_OK, created->QueryInterface(IID_IZelkMultifunction,
                                                    reinterpret_cast<void**>(driver.put())));
        created->Release();
    }
    if (object != nullptr) {
        *object = created;
    }
    return driver;
}

TEST_F(ChannelObjectTest, InitializeMakesTheChildrenOfEachKindInOrderUnderTheirClassNames) {
    InProcessDriver* object = nullptr;
    CComPtr<IZelkMultifunction> local = CreateInProcess(&object);
    ASSERT_NE(nullptr, local.Get());
    // The kinds in the order Initialize makes them.
    const framework::RepCapTypeEntry* const* types = object->GetRepCapTypes();
    const char* const order[] = {"ZelkMultifunctionDacChannel", "ZelkMultifunctionCounterChannel",
                                 "ZelkMultifunctionDioChannel"};
    for (const char* name : order) {
        ASSERT_NE(nullptr, *types);
        EXPECT_STREQ(name, (*types)->className);
        ++types;
    }
    EXPECT_EQ(nullptr, *types);

    ASSERT_STATUS(S_OK,
                  local->Initialize(Text(L""), VARIANT_FALSE, VARIANT_FALSE, Text(kSimulated)));
    struct Expected {
        const char* className;
        const char* repCapName;
        const char* prefix;
        std::size_t count;
    };
    for (const Expected e : {Expected{"ZelkMultifunctionDacChannel", "DacChannel", "DAC", 2},
                             Expected{"ZelkMultifunctionCounterChannel", "CounterChannel", "CH", 8},
                             Expected{"ZelkMultifunctionDioChannel", "DioChannel", "DIO", 16}}) {
        SCOPED_TRACE(e.className);
        const framework::CNode::ChildArray* children = object->FindChildren(e.className);
        ASSERT_NE(nullptr, children);
        ASSERT_EQ(e.count, children->size());
        for (std::size_t i = 0; i < children->size(); ++i) {
            framework::CRepCap& child = *(*children)[i].Get();
            EXPECT_EQ(e.prefix + std::to_string(i + 1), child.GetPhysicalName());
            EXPECT_EQ(static_cast<int>(i), child.GetIndex());
            EXPECT_STREQ(e.className, child.GetClassName());
            // One text object, every time.
            EXPECT_EQ(child.GetClassName(), (*children)[0]->GetClassName());
            EXPECT_TRUE(child.IsInitialized());
        }
    }
    EXPECT_STREQ("CounterChannel", ZelkMultifunctionCounterChannel::GetRepCapName());
    EXPECT_STREQ("DacChannel", ZelkMultifunctionDacChannel::GetRepCapName());
    EXPECT_STREQ("DioChannel", ZelkMultifunctionDioChannel::GetRepCapName());
    EXPECT_EQ(ZelkMultifunctionDioChannel::GetRepCapName(),
              ZelkMultifunctionDioChannel::GetRepCapName());
    EXPECT_STATUS(S_OK, local->Close());
    EXPECT_EQ(nullptr, object->FindChildren("ZelkMultifunctionDacChannel"));
}

// A driver of this process whose name mapping and name qualification run out of memory on
// request, as when the collections' texts cannot be allocated.
class StarvedDriver : public driver::ZelkMultifunction {
public:
    HRESULT VirtualToPhysicalName(std::string_view name, std::string& physical) override {
        return starved ? E_OUTOFMEMORY : ZelkMultifunction::VirtualToPhysicalName(name, physical);
    }
    HRESULT QualifyPhysicalName(std::string_view repCapName, std::string_view physicalName,
                                std::string& qualified) override {
        return starved
                   ? E_OUTOFMEMORY
                   : ZelkMultifunction::QualifyPhysicalName(repCapName, physicalName, qualified);
    }

    bool starved = false;
};

TEST_F(ChannelObjectTest, CollectionTextsThatCannotBeAllocatedAreReportedAsMessage20) {
    com::CComObject<StarvedDriver>* object = nullptr;
    ASSERT_STATUS(S_OK, com::CComObject<StarvedDriver>::CreateInstance(&object));
    CComPtr<IZelkMultifunction> local;
    EXPECT_STATUS(S_OK, object->QueryInterface(IID_IZelkMultifunction,
                                               reinterpret_cast<void**>(local.put())));
    object->Release();
    ASSERT_NE(nullptr, local.Get());
    ASSERT_STATUS(S_OK,
                  local->Initialize(Text(L""), VARIANT_FALSE, VARIANT_FALSE, Text(kSimulated)));
    object->starved = true;
    for (const KindRow& kind : kKinds) {
        SCOPED_TRACE(kind.className);
        BSTR name = nullptr;
        EXPECT_STATUS(0x80047056, kind.name(local, 1, &name));
        EXPECT_EQ(nullptr, name);
        ExpectErrorInformation(*kind.collectionIid, MessageText(MessageId::OutOfMemory));
        IUnknown* found = nullptr;
        EXPECT_STATUS(0x80047056,
                      kind.item(local, Text(Wide(std::string(kind.prefix) + "1")), &found));
        EXPECT_EQ(nullptr, found);
        ExpectErrorInformation(*kind.collectionIid, MessageText(MessageId::OutOfMemory));
    }
    object->starved = false;
    EXPECT_STATUS(S_OK, local->Close());
}

// ---- Threads -------------------------------------------------------------------------------

// The fake mainframe sees each request complete before the next one arrives: a check of the
// check itself, with two requests sent back to back past the session.
TEST(FakeMainframeOverlap, ARequestSentInsideAnExchangeIsCounted) {
    FakeMainframe fake(LoopbackHost(6));
    constexpr std::uint32_t kCode = 0x90108;
    fake.OnRequest(3, kCode, Reply::Status(0).Delay(std::chrono::milliseconds(100)));
    stack::SocketsStartup sockets;
    stack::NodeAddressList addresses;
    stack::NodeAddressList ok;
    stack::NodeAddressList failed;
    stack::AddNodeAddress(&addresses, fake.Address(3).c_str());
    stack::NetworkClient* raw = nullptr;
    ASSERT_STATUS(0, stack::CreateNetworkClient(&raw, 0, &addresses, &ok, &failed));
    stack::NetworkClientPtr client(raw);
    const stack::TimeValue timeout{2, 0};
    stack::SetClientTimeout(client.get(), &timeout);
    auto exchange = [&](int count) {
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(0, stack::SendOperation(client.get(), 0, kCode, ""));
        }
        for (int i = 0; i < count; ++i) {
            std::int32_t node = 0;
            std::int32_t status = -1;
            EXPECT_EQ(1, stack::ReceiveOperationResponse(client.get(), &node,
                                                         stack::ReplyCode(kCode), "%4", &status));
        }
    };
    exchange(1);
    exchange(1);
    EXPECT_EQ(0, fake.OverlappingRequests());
    exchange(2);
    EXPECT_EQ(1, fake.OverlappingRequests());
    stack::ClearAddressList(&ok);
    stack::ClearAddressList(&failed);
}

// Calls on channels of every kind and on the driver, each thread with its own channel and values,
// against one session, with slow reads of the driver among them (the port word, and a FIFO block
// where the driver has the measurement interface): every call succeeds with its own values, and
// no request reaches the mainframe while another call's exchange is still open.
TEST_F(ChannelTest, ChannelAndDriverCallsOnManyThreadsNeverInterleaveOnTheSession) {
    ASSERT_STATUS(S_OK, InitializeOnFake(7));
    using namespace RequestCode;
    // Each getter answers a value of the channel that asked (a data bit: true for the odd
    // channels).
    fake->OnRequest(3, CounterChannelGetApertureTime, ChannelValue);
    fake->OnRequest(3, DacChannelGetVoltage, ChannelValue);
    fake->OnRequest(3, DioChannelGetData, [](const Request& request) {
        std::int32_t number = 0;
        request.Decode("%4", &number);
        std::uint8_t odd = number % 2;
        return Reply::Values(0, "%1", &odd);
    });
    // The slow calls: the module answers them late.
    constexpr std::chrono::milliseconds kSlow(60);
    std::int32_t word = 0x1234;
    fake->OnRequest(3, DioRead, Reply::Values(0, "%4", &word).Delay(kSlow));
    test::ScriptOneScanFifo(*fake, 3, 2.5, kSlow);
    CComPtr<IZelkMultifunctionMeasurement> measurement;
    const bool measures = SUCCEEDED(driver->get_Measurement(measurement.put()));
    measurement.Release();

    constexpr int kRounds = 12;
    std::atomic<int> failures{0};
    auto check = [&](bool good) {
        if (!good) {
            ++failures;
        }
    };
    // A thread of its own for one channel: it fetches the channel, then puts values that name
    // the channel and reads the module's answer.
    auto channelWorker = [&](Kind kind, const char* property, int number) {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        {
            const KindRow& row = KindOf(kind);
            CComPtr<IUnknown> channel;
            check(row.item(driver, Text(Wide(row.prefix + std::to_string(number))),
                           channel.put()) == S_OK);
            for (int i = 0; channel != nullptr && i < kRounds; ++i) {
                check(PutProperty(channel, row.className, property, Real(number * 1000.0 + i)) ==
                      S_OK);
                Value value;
                check(GetProperty(channel, row.className, property, VT_R8, &value) == S_OK &&
                      value == Real(number / 4.0));
            }
        }
        CoUninitialize();
    };
    // Every digital-I/O channel in turn, each fetched anew.
    auto dioWorker = [&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        for (int i = 0; i < kRounds; ++i) {
            const int number = 1 + i % kFakeDios;
            CComPtr<IUnknown> channel;
            Value data;
            check(KindOf(Kind::Dio).item(driver, Text(L"DIO" + std::to_wstring(number)),
                                         channel.put()) == S_OK &&
                  GetProperty(channel, KindOf(Kind::Dio).className, "Data", VT_BOOL, &data) ==
                      S_OK &&
                  data == Bool(number % 2 != 0 ? -1 : 0));
        }
        CoUninitialize();
    };
    // The driver's own calls: the slow reads, a port write, a text of the session.
    auto driverWorker = [&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        {
            CComPtr<IZelkMultifunctionDio> dio;
            CComPtr<IIviDriverIdentity> identity;
            check(driver->get_Dio(dio.put()) == S_OK &&
                  driver->get_Identity(identity.put()) == S_OK);
            CComPtr<IZelkMultifunctionMeasurement> fifo;
            if (measures) {
                check(driver->get_Measurement(fifo.put()) == S_OK);
            }
            for (int i = 0; dio != nullptr && identity != nullptr && i < kRounds / 2; ++i) {
                long data = 0;
                check(dio->Read(&data) == S_OK && data == 0x1234);
                check(dio->Write(0x100 + i) == S_OK);
                CComBSTR model;
                check(identity->get_InstrumentModel(model.put()) == S_OK &&
                      TextOf(model) == "qm4700-7316");
                if (fifo != nullptr) {
                    com::CComSafeArray<double> values;
                    com::CComSafeArray<double> times;
                    com::CComSafeArray<double> fractions;
                    std::vector<double> scanTimes;
                    check(fifo->ReadFifo(5000, 1, values.put(), times.put(), fractions.put()) ==
                              S_OK &&
                          SUCCEEDED(times.CopyTo(scanTimes)) &&
                          scanTimes == std::vector<double>{2.5});
                }
            }
        }
        CoUninitialize();
    };

    const std::size_t before = fake->RequestCount();
    RunEightWorkers(channelWorker, dioWorker, driverWorker);
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0, fake->OverlappingRequests());
    EXPECT_EQ(0, fake->ProtocolErrors());

    // Every put carried its own channel's value.
    const std::vector<Request> requests = fake->Requests();
    const std::size_t puts = (kFakeCounters + kFakeDacs) * kRounds;
    std::size_t seen = 0;
    for (std::size_t i = before; i < requests.size(); ++i) {
        const Request& request = requests[i];
        if (request.code != CounterChannelPutApertureTime && request.code != DacChannelPutVoltage) {
            continue;
        }
        std::int32_t number = 0;
        double value = 0.0;
        EXPECT_EQ(2, request.Decode("%4 %8", &number, &value));
        EXPECT_EQ(number, static_cast<std::int32_t>(value / 1000.0)) << value;
        ++seen;
    }
    EXPECT_EQ(puts, seen);
}

// Eight threads on one session as above, with a short time-out and every fifth reply of each
// getter coming after its caller gave up: a call either succeeds with its own channel's value or
// fails, and never reports success with the data of a reply that belonged to another call.
TEST_F(ChannelTest, LateRepliesAmongManyThreadsNeverBecomeAnotherCallsResult) {
    ASSERT_STATUS(S_OK, InitializeOnFake(11, L"", 250));
    using namespace RequestCode;
    constexpr std::chrono::milliseconds kLate(1000);
    // Each getter answers a value of the channel that asked (the data bit of the odd channels),
    // every fifth reply of its code late.
    auto lateEveryFifth = [kLate](std::function<Reply(const Request&)> answer) {
        auto count = std::make_shared<std::atomic<int>>(0);
        return [count, answer, kLate](const Request& request) {
            Reply reply = answer(request);
            return ++*count % 5 == 0 ? reply.Delay(kLate) : reply;
        };
    };
    fake->OnRequest(3, CounterChannelGetApertureTime, lateEveryFifth(ChannelValue));
    fake->OnRequest(3, DacChannelGetVoltage, lateEveryFifth(ChannelValue));
    fake->OnRequest(3, DioChannelGetData, lateEveryFifth([](const Request& request) {
                        std::int32_t number = 0;
                        request.Decode("%4", &number);
                        std::uint8_t odd = number % 2;
                        return Reply::Values(0, "%1", &odd);
                    }));
    std::int32_t word = 0x1234;
    fake->OnRequest(3, DioRead, lateEveryFifth([word](const Request&) mutable {
                        return Reply::Values(0, "%4", &word);
                    }));

    constexpr int kRounds = 6;
    // A failure is fine; a success must carry the caller's own value.
    CallTally tally;
    auto channelWorker = [&](Kind kind, const char* property, int number) {
        OnOwnChannel(driver, kind, number, tally, [&](IUnknown* channel, const KindRow& row) {
            for (int i = 0; i < kRounds; ++i) {
                Value value;
                const HRESULT hr = GetProperty(channel, row.className, property, VT_R8, &value);
                tally.Count(hr, value == Real(number / 4.0));
                SetErrorInfo(0, nullptr);
            }
        });
    };
    auto dioWorker = [&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        for (int i = 0; i < kRounds; ++i) {
            const int number = 1 + i % kFakeDios;
            CComPtr<IUnknown> channel;
            Value data;
            const HRESULT hr =
                KindOf(Kind::Dio).item(driver, Text(L"DIO" + std::to_wstring(number)),
                                       channel.put()) == S_OK
                    ? GetProperty(channel, KindOf(Kind::Dio).className, "Data", VT_BOOL, &data)
                    : E_FAIL;
            tally.Count(hr, data == Bool(number % 2 != 0 ? -1 : 0));
            SetErrorInfo(0, nullptr);
        }
        CoUninitialize();
    };
    auto portWorker = [&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        {
            CComPtr<IZelkMultifunctionDio> dio;
            if (driver->get_Dio(dio.put()) != S_OK) {
                ++tally.wrong;
            }
            for (int i = 0; dio != nullptr && i < kRounds; ++i) {
                long data = 0;
                const HRESULT hr = dio->Read(&data);
                tally.Count(hr, data == 0x1234);
                SetErrorInfo(0, nullptr);
            }
        }
        CoUninitialize();
    };

    RunEightWorkers(channelWorker, dioWorker, portWorker);
    EXPECT_EQ(0, tally.wrong.load());
    EXPECT_GT(tally.failed.load(), 0) << "no reply came late";
    EXPECT_GT(tally.succeeded.load(), 0);
    EXPECT_EQ(0, fake->ProtocolErrors());
}

// Six threads on one session, each reading its own channel with a short time-out, while the module
// falls silent for longer than a late reply was once awaited (sixteen times its caller's wait)
// and then answers every queued request in order: no call reports success with another
// channel's value, and once the module answers again, every thread's calls succeed.
TEST_F(ChannelTest, QueuedRepliesAfterALongSilenceAmongManyThreadsNeverBecomeAnotherCallsResult) {
    ASSERT_STATUS(S_OK, InitializeOnFake(12, L"", 250));
    constexpr std::chrono::milliseconds kBefore(500);
    constexpr std::chrono::milliseconds kSilence(6000);
    constexpr std::chrono::milliseconds kAfter(2000);
    // Set, the next reply of a getter is held until the gate opens: the module answers nothing
    // meanwhile, then everything queued, in order.
    auto silence = std::make_shared<std::atomic<bool>>(false);
    auto gate = std::make_shared<std::atomic<bool>>(false);
    auto silentOnce = [silence, gate](const Request& request) {
        Reply reply = ChannelValue(request);
        return silence->exchange(false) ? reply.HeldUntil(gate) : reply;
    };
    fake->OnRequest(3, RequestCode::CounterChannelGetApertureTime, silentOnce);
    fake->OnRequest(3, RequestCode::DacChannelGetVoltage, silentOnce);

    std::atomic<bool> stop{false};
    CallTally tally;
    std::atomic<int> lastCallsFailed{0};
    auto channelWorker = [&](Kind kind, const char* property, int number) {
        OnOwnChannel(driver, kind, number, tally, [&](IUnknown* channel, const KindRow& row) {
            HRESULT hr = E_FAIL;
            // Bounded by the stop below and by a count far above what its time holds.
            for (int i = 0; !stop && i < 5000; ++i) {
                Value value;
                hr = GetProperty(channel, row.className, property, VT_R8, &value);
                tally.Count(hr, value == Real(number / 4.0));
                SetErrorInfo(0, nullptr);
            }
            if (FAILED(hr)) {
                ++lastCallsFailed;
            }
        });
    };
    std::vector<std::thread> threads;
    for (int number = 1; number <= kFakeCounters; ++number) {
        threads.emplace_back(channelWorker, Kind::Counter, "ApertureTime", number);
    }
    for (int number = 1; number <= kFakeDacs; ++number) {
        threads.emplace_back(channelWorker, Kind::Dac, "Voltage", number);
    }
    std::this_thread::sleep_for(kBefore);
    *silence = true;
    std::this_thread::sleep_for(kSilence);
    *gate = true;
    std::this_thread::sleep_for(kAfter);
    stop = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, tally.wrong.load());
    EXPECT_GT(tally.failed.load(), 0) << "the module was never silent";
    EXPECT_GT(tally.succeeded.load(), 0);
    EXPECT_EQ(0, lastCallsFailed.load());
    EXPECT_EQ(0, fake->ProtocolErrors());
}

// Close (and the last client release of the driver) while other threads call channels: every call
// completes or is refused as not initialised, nothing crashes, and every object goes in the end.
TEST_F(ChannelTest, CloseDuringChannelCallsLetsEachCallCompleteOrBeRefused) {
    driver.Release();  // this test's driver lives in this process
    const LONG objectsBefore = com::ModuleLockCount();
    constexpr int kRounds = 16;
    constexpr int kMaxCalls = 4000;
    std::atomic<int> unexpected{0};
    std::atomic<int> completed{0};
    std::atomic<int> refused{0};
    for (int round = 0; round < kRounds; ++round) {
        CComPtr<IZelkMultifunction> local = CreateInProcess();
        ASSERT_NE(nullptr, local.Get());
        ASSERT_STATUS(S_OK,
                      local->Initialize(Text(L""), VARIANT_FALSE, VARIANT_FALSE, Text(kSimulated)));
        std::vector<CComPtr<IUnknown>> channels = {
            ChannelOf(local, Kind::Counter, "CH1"), ChannelOf(local, Kind::Counter, "CH8"),
            ChannelOf(local, Kind::Dac, "DAC2"), ChannelOf(local, Kind::Dio, "DIO16")};
        std::atomic<int> started{0};
        std::vector<std::thread> workers;
        for (std::size_t w = 0; w < channels.size(); ++w) {
            const KindRow& kind = KindOf(w < 2 ? Kind::Counter : w == 2 ? Kind::Dac : Kind::Dio);
            const char* property = w < 2 ? "Level" : w == 2 ? "Voltage" : "Range";
            workers.emplace_back([&, w, property, className = kind.className] {
                CoInitializeEx(nullptr, COINIT_MULTITHREADED);
                ++started;
                int refusals = 0;
                for (int i = 0; i < kMaxCalls && refusals < 20; ++i) {
                    Value value;
                    const HRESULT hr =
                        i % 2 == 0 ? PutProperty(channels[w], className, property, Real(i))
                                   : GetProperty(channels[w], className, property, VT_R8, &value);
                    if (hr == S_OK) {
                        ++completed;
                    } else if (hr == kNotInitialized) {
                        ++refused;
                        ++refusals;
                    } else {
                        ++unexpected;
                    }
                    SetErrorInfo(0, nullptr);
                }
                CoUninitialize();
            });
        }
        while (started.load() < static_cast<int>(workers.size())) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 4));
        EXPECT_STATUS(S_OK, local->Close());
        if (round % 2 == 1) {
            local.Release();  // the last client reference, while calls may still run
        }
        for (std::thread& worker : workers) {
            worker.join();
        }
    }
    EXPECT_EQ(0, unexpected.load());
    EXPECT_GT(completed.load(), 0);
    EXPECT_GT(refused.load(), 0);
    EXPECT_EQ(objectsBefore, com::ModuleLockCount());
}

}  // namespace
}  // namespace zelk::driver_test
