// The generic COM entry body on the fake driver and its channels, and the call context it links.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "bounded_thread.h"
#include "framework_test_support.h"

namespace zelk::test {
namespace {

using framework::CCallContext;
using framework::CCallContextGuard;
using framework::CNode;

// Adds the cleanup of the counter channels' step and a probe of the call context to the driver
// fixture.
class EntryTest : public DriverTest {
protected:
    // The step belongs to the class, not to one channel, and the tests store lambdas in it that
    // capture their locals by reference. Left set, it would reach into a finished test's stack
    // when a later test calls Act. It is cleared before the base teardown starts.
    void TearDown() override {
        FakeCounterChannel::runStep = nullptr;
        DriverTest::TearDown();
    }

    // The current call of the driver on this thread, as "<display name>".
    std::string CurrentCall() {
        // The lookup fails when no call of the driver runs on this thread, and that failure is
        // what turns into "none".
        const CCallContext* context = nullptr;
        return SUCCEEDED(driver->GetCallContext(&context)) ? context->GetDisplayName() : "none";
    }
};

// get_Level asks for the initialised check and get_Ready skips it, so the same fresh driver
// refuses the first call and answers the second.
TEST_F(EntryTest, UninitialisedDriverAnswersMessage12UnlessTheMethodSkipsTheCheck) {
    double level = 5.0;
    EXPECT_STATUS(0x8004701D, itf->get_Level(&level));
    EXPECT_EQ(5.0, level);  // the check comes before the outputs are zeroed
    const ErrorInformation info = TakeErrorInformation();
    EXPECT_TRUE(info.present);
    EXPECT_EQ(IID_IFakeDriver, info.iid);
    EXPECT_EQ("ZelkMultifunction: A connection to the instrument has not been established.",
              info.description);

    // Starts as the opposite of the expected answer, so VARIANT_FALSE shows that the method really
    // wrote it.
    VARIANT_BOOL ready = VARIANT_TRUE;
    EXPECT_STATUS(S_OK, itf->get_Ready(&ready));
    EXPECT_EQ(VARIANT_FALSE, ready);
    EXPECT_FALSE(TakeErrorInformation().present);
}

// Describe lists its parameters as index, name, count. With both pointers null the report
// therefore names "name", and "count" is named only when it is the sole null.
TEST_F(EntryTest, TheFirstNullPointerInParameterOrderIsReportedAndTheBridgeNotCalled) {
    // Describe requires an initialised driver; without this the initialised check could answer in
    // place of the null check.
    driver->SetInitialized(true);
    struct Case {
        bool nullName, nullCount;
        const char* parameter;
    };
    for (const Case& c :
         {Case{true, false, "name"}, Case{false, true, "count"}, Case{true, true, "name"}}) {
        // Arbitrary non-null bits, never dereferenced or freed: an out parameter may hold anything
        // on entry.
        BSTR name = reinterpret_cast<BSTR>(0x1234);
        long count = 77;
        EXPECT_STATUS(0x80047058, itf->Describe(3, c.nullName ? nullptr : &name,
                                                c.nullCount ? nullptr : &count));
        EXPECT_EQ(std::string("ZelkMultifunction: Null pointer passed for method 'Describe', "
                              "parameter '") +
                      c.parameter + "'.",
                  TakeErrorInformation().description);
        EXPECT_EQ(77, count);  // nothing zeroed, no bridge
    }
    EXPECT_STATUS(0x80047058, itf->get_Ready(nullptr));  // skipping the check skips no null check
    EXPECT_EQ("ZelkMultifunction: Null pointer passed for method 'get_Ready', parameter 'val'.",
              TakeErrorInformation().description);
    driver->SetInitialized(false);
}

// Out parameters are cleared before the body runs, so a failing method still hands back null and
// 0. An InOut parameter carries input and must reach the body unchanged.
TEST_F(EntryTest, OutputsAreZeroedBeforeTheBridgeAndInOutValuesAreNot) {
    driver->SetInitialized(true);
    BSTR name = reinterpret_cast<BSTR>(0x1234);  // an uninitialised out value: never freed
    long count = 77;
    // Index -1 makes DescribeImpl return before it writes either output, so the null and the 0
    // checked below can only come from the entry code.
    EXPECT_STATUS(0x80047010, itf->Describe(-1, &name, &count));  // the bridge fails
    EXPECT_EQ(nullptr, name);
    EXPECT_EQ(0, count);
    EXPECT_EQ("ZelkMultifunction: Invalid value '-1' for method 'Describe', parameter 'index'.",
              TakeErrorInformation().description);

    EXPECT_STATUS(S_OK, itf->Describe(4, &name, &count));
    EXPECT_STREQ(L"CH4", name);
    EXPECT_EQ(4, count);
    // The name was allocated for the caller, who has to free it.
    SysFreeString(name);

    // Adjust doubles what it receives: 21 becomes 42. Had the entry zeroed the value first, the
    // result would be 0.
    long value = 21;
    EXPECT_STATUS(S_OK, itf->Adjust(&value));
    EXPECT_EQ(42, value);
    driver->SetInitialized(false);
}

TEST_F(EntryTest, TheThreadsErrorInformationIsClearedOnEntry) {
    driver->SetInitialized(true);
    driver->GetErrorReporter()->ReportText(E_FAIL, "left over");
    // A call that succeeds must leave no error information on the thread, or a client would read
    // an older failure as belonging to this call.
    EXPECT_STATUS(S_OK, itf->put_Level(2.5));
    EXPECT_FALSE(TakeErrorInformation().present);
    double level = 0.0;
    EXPECT_STATUS(S_OK, itf->get_Level(&level));
    EXPECT_EQ(2.5, level);
    driver->SetInitialized(false);
}

// No C++ exception may cross a COM method boundary. A failed allocation keeps its own status, and
// everything else shares the general one. Run skips the initialised check, so the driver needs no
// setup here.
TEST_F(EntryTest, ExceptionsFromTheBridgeBecomeMessages20And2UnderTheMethodsContext) {
    struct Case {
        std::uint32_t hr;
        const char* description;
        RunStep step;
    };
    // The last case throws a plain int, which has no std::exception base, so it is answered
    // properly only if the entry catches every type.
    const Case cases[] = {
        {0x80047056, "ZelkMultifunction: Could not allocate necessary memory.",
         [](CNode&, long) -> HRESULT { throw std::bad_alloc(); }},
        {0x80047000, "ZelkMultifunction: Unrecoverable failure.",
         [](CNode&, long) -> HRESULT { throw std::runtime_error("bridge"); }},
        {0x80047000, "ZelkMultifunction: Unrecoverable failure.",
         [](CNode&, long) -> HRESULT { throw 42; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        driver->runStep = c.step;
        EXPECT_STATUS(c.hr, itf->Run(1));
        const ErrorInformation info = TakeErrorInformation();
        EXPECT_EQ(c.description, info.description);
        EXPECT_EQ(IID_IFakeDriver, info.iid);
    }
}

// The driver's Run calls a channel's Act on the same thread, so two contexts are linked at once.
// The lookup must yield the inner one during Act and the outer one before and after it.
TEST_F(EntryTest, NestedCallsLinkTheirOwnContextAndTheOuterOneIsCurrentAgainAfterwards) {
    ASSERT_STATUS(S_OK, driver->AttachTree());
    com::CComPtr<IFakeChannel> channel = ChannelOf(*driver, "FakeCounterChannel", 0);
    std::vector<std::string> seen;
    // Runs inside Act. It notes the current call as the channel's node sees it, then fails with a
    // report, so that the error information shows which interface was taken.
    FakeCounterChannel::runStep = [&](CNode& node, long) {
        const CCallContext* context = nullptr;
        node.GetCallContext(&context);
        seen.push_back(context->GetDisplayName());
        return node.ReportError(framework::MessageId::UnknownChannelName);
    };
    // Runs inside Run and notes the call on both sides of the nested one. The error information is
    // taken here, before Run returns, while it is still that of Act.
    driver->runStep = [&](CNode&, long) {
        seen.push_back(CurrentCall());
        const HRESULT inner = channel->Act(1);
        const ErrorInformation info = TakeErrorInformation();
        EXPECT_EQ(IID_IFakeChannel, info.iid);  // the innermost running call's interface
        seen.push_back(CurrentCall());
        return inner;
    };
    // The driver's step returns the channel's status unchanged, so the client of Run sees the
    // inner failure code.
    EXPECT_STATUS(0x80047020, itf->Run(1));
    EXPECT_EQ((std::vector<std::string>{"IFakeDriver.Run", "IFakeChannel.Act", "IFakeDriver.Run"}),
              seen);
    // Both guards have unlinked by now: the driver finds no call, and the thread's chain is empty.
    EXPECT_EQ("none", CurrentCall());
    EXPECT_EQ(0u, CCallContextGuard::ThreadDepth());
}

// A property's getter and setter share one display name, as the "get_" or "put_" prefix is
// dropped. The comparison is case-sensitive, so "GET_ApertureTime" stays whole, and the method
// name itself keeps its prefix in each case.
TEST_F(EntryTest, DisplayNamesDropAGetOrPutPrefixWithCaseOnly) {
    struct Case {
        const char* method;
        const char* display;
    };
    for (const Case& c :
         {Case{"get_ApertureTime", "IZelkMultifunctionCounterChannel.ApertureTime"},
          Case{"put_ApertureTime", "IZelkMultifunctionCounterChannel.ApertureTime"},
          Case{"GET_ApertureTime", "IZelkMultifunctionCounterChannel.GET_ApertureTime"},
          Case{"Configure", "IZelkMultifunctionCounterChannel.Configure"}}) {
        const CCallContext context(IID_IFakeChannel, "IZelkMultifunctionCounterChannel", c.method);
        EXPECT_EQ(c.display, context.GetDisplayName());
        EXPECT_EQ(c.method, context.GetMethodName());
    }
    const CCallContext initialize(IID_IFakeDriver, "IIviDriver", "Initialize");
    EXPECT_EQ("IIviDriver.Initialize", initialize.GetDisplayName());
}

// The client's pointer outlives the channel's place in the tree. Calls on it must then be refused
// before the body runs.
TEST_F(EntryTest, ADetachedChannelAnswers0x8004701DWithoutErrorInformationOrContext) {
    ASSERT_STATUS(S_OK, driver->AttachTree());
    // Positions count from 0 and physical names from 1, so position 15 is "DIO16".
    com::CComPtr<IFakeChannel> channel = ChannelOf(*driver, "FakeDioChannel", 15);
    BSTR name = nullptr;
    ASSERT_STATUS(S_OK, channel->get_Name(&name));
    EXPECT_STREQ(L"DIO16", name);
    SysFreeString(name);
    bool ran = false;
    FakeDioChannel::runStep = [&](CNode&, long) {
        ran = true;
        return S_OK;
    };

    // The smart pointer still holds the channel, so the object survives the detach and can be
    // called.
    ASSERT_STATUS(S_OK, driver->DetachTree());
    driver->GetErrorReporter()->ReportText(E_FAIL, "left over");
    EXPECT_STATUS(0x8004701D, channel->Act(1));
    // The step would have set the flag; a refused call never gets that far.
    EXPECT_FALSE(ran);
    EXPECT_FALSE(TakeErrorInformation().present);
    // The step captures a local by reference, and the fixture's teardown clears only the counter
    // channels' step.
    FakeDioChannel::runStep = nullptr;
}

// Calls on the driver and on a channel that run at the same time each report with their own
// call's interface and method.
TEST_F(EntryTest, TwoThreadsCallingAtOnceEachReportTheirOwnCall) {
    // The events force one order: the channel's step is inside, the driver's step is inside, the
    // channel reports, the driver reports, the channel returns. Both calls are thus open during
    // each report, and a context shared between threads would put the wrong method name into one
    // of them.
    ASSERT_STATUS(S_OK, driver->AttachTree());
    com::CComPtr<IFakeChannel> channel = ChannelOf(*driver, "FakeCounterChannel", 2);
    // The events are manual-reset and stay signalled, so a Set that comes before its Wait is not
    // lost. Each wait ends after 5 seconds, which makes a broken order fail the test instead of
    // hanging it.
    struct Event {
        HANDLE handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ~Event() { CloseHandle(handle); }
        void Set() { SetEvent(handle); }
        bool Wait() { return WaitForSingleObject(handle, 5000) == WAIT_OBJECT_0; }
    } channelInside, driverInside, channelReported, driverReported;

    FakeCounterChannel::runStep = [&](CNode& node, long) {
        channelInside.Set();
        EXPECT_TRUE(driverInside.Wait());
        const HRESULT hr = node.GetErrorReporter()->InvalidValue("step", 1, "%d", {});
        channelReported.Set();
        EXPECT_TRUE(driverReported.Wait());
        return hr;
    };
    driver->runStep = [&](CNode& node, long) {
        EXPECT_TRUE(channelInside.Wait());
        driverInside.Set();
        EXPECT_TRUE(channelReported.Wait());
        const HRESULT hr = node.GetErrorReporter()->InvalidValue("step", 2, "%d", {});
        driverReported.Set();
        return hr;
    };

    HRESULT channelResult = S_OK;
    ErrorInformation channelInfo;
    {
        // COM error information is kept per thread, so the worker has to take its own before it
        // ends. The driver's is taken on the test thread below.
        BoundedThread thread([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            channelResult = channel->Act(1);
            channelInfo = TakeErrorInformation();
            CoUninitialize();
        });
        EXPECT_STATUS(0x80047010, itf->Run(2));
        // The worker writes channelResult and channelInfo, so they may be read only after it has
        // ended.
        ASSERT_TRUE(thread.Join());
    }
    const ErrorInformation driverInfo = TakeErrorInformation();
    EXPECT_STATUS(0x80047010, channelResult);
    EXPECT_EQ(IID_IFakeChannel, channelInfo.iid);
    EXPECT_EQ("ZelkMultifunction: Invalid value '1' for method 'Act', parameter 'step'.",
              channelInfo.description);
    EXPECT_EQ(IID_IFakeDriver, driverInfo.iid);
    EXPECT_EQ("ZelkMultifunction: Invalid value '2' for method 'Run', parameter 'step'.",
              driverInfo.description);
}

// A channel call holds its own reference on the driver: detaching the channel and releasing the
// driver on another thread meanwhile cannot free the driver under the call.
TEST_F(EntryTest, AChannelCallKeepsTheDriverAliveWhileItIsDetachedElsewhere) {
    // The worker enters Act and stops in the step. The test thread then detaches the tree and
    // drops the client's last reference, and only after that lets the step go on to count the
    // living drivers.
    ASSERT_STATUS(S_OK, driver->AttachTree());
    com::CComPtr<IFakeChannel> channel = ChannelOf(*driver, "FakeDacChannel", 0);
    HANDLE inside = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE detached = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A value no count can have, so a step that never ran cannot pass for a result.
    long driversDuringCall = -1;
    FakeDacChannel::runStep = [&](CNode& node, long) {
        SetEvent(inside);
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(detached, 5000));
        driversDuringCall = FakeRecord::liveDrivers.load();
        // The detach has already cut the link to the root, so the count of 1 does not depend on
        // the channel still pointing at its driver.
        EXPECT_EQ(nullptr, node.GetRoot());
        return S_OK;
    };
    HRESULT result = E_FAIL;
    {
        BoundedThread thread([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            result = channel->Act(1);
            CoUninitialize();
        });
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(inside, 5000));
        EXPECT_STATUS(S_OK, driver->DetachTree());
        itf.Release();  // the client's last reference
        // The fixture's raw pointer holds no reference. It must not be used once the driver may be
        // gone, which includes the teardown.
        driver = nullptr;
        // Signalled only after the release, so the step cannot count the driver while the client
        // still holds it.
        SetEvent(detached);
        ASSERT_TRUE(thread.Join());
    }
    EXPECT_STATUS(S_OK, result);
    // One driver during the call and none after it: the call's own reference was the last. The
    // channel pointer is still held here, so a detached channel alone does not keep the driver
    // alive.
    EXPECT_EQ(1, driversDuringCall);
    EXPECT_EQ(0, FakeRecord::liveDrivers.load());
    FakeDacChannel::runStep = nullptr;
    CloseHandle(inside);
    CloseHandle(detached);
}

TEST_F(EntryTest, WithoutARunningCallTheDriverHasNoContext) {
    // A junk value, so the null below proves that the failing lookup writes its output too.
    const CCallContext* context = reinterpret_cast<const CCallContext*>(0x1);
    EXPECT_STATUS(E_FAIL, driver->GetCallContext(&context));
    EXPECT_EQ(nullptr, context);
    // A guard given no driver links nothing.
    const CCallContext unused(IID_IFakeDriver, "IFakeDriver", "Run");
    // The guard is still in scope when the depth is read, so the 0 means it never linked, not that
    // it has already unlinked.
    const CCallContextGuard guard(nullptr, unused);
    EXPECT_EQ(0u, CCallContextGuard::ThreadDepth());
}

}  // namespace
}  // namespace zelk::test
