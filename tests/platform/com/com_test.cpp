#include <gtest/gtest.h>

#include <windows.h>

#include <x86intrin.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "../bounded_thread.h"
#include "com/bstr.h"
#include "com/com_object.h"
#include "com/com_ptr.h"
#include "com/critical_section.h"
#include "com/module.h"
#include "com/safe_array.h"
#include "com/thread_local.h"
#include "com/variant.h"
#include "com_test_support.h"
#include "test_objects.h"

namespace {

using namespace zelk::com;
using zelk::test::BoundedThread;
using zelk::test::CountingOuter;
using zelk::test::TestHidden;
using zelk::test::TestObject;
using zelk::test::TestObjectCounters;

class ComObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        TestObjectCounters::finalConstructs = 0;
        TestObjectCounters::finalReleases = 0;
        TestObjectCounters::finalConstructResult = S_OK;
        ASSERT_EQ(0, ModuleLockCount());
    }
    void TearDown() override {
        EXPECT_EQ(0, TestObjectCounters::live);
        EXPECT_EQ(0, ModuleLockCount());
        CoUninitialize();
    }
};

IUnknown* QueryUnknown(IUnknown* object, REFIID iid) {
    IUnknown* result = nullptr;
    EXPECT_STATUS(S_OK, object->QueryInterface(iid, reinterpret_cast<void**>(&result)));
    if (result != nullptr) {
        result->Release();  // the object keeps living through `object`
    }
    return result;
}

TEST_F(ComObjectTest, QueryInterfaceKeepsIdentityAndAnswersAliasesWithOnePointer) {
    CComPtr<ITestGamma> gamma;
    ASSERT_STATUS(S_OK, CComObject<TestObject>::CreateInstance(
                            IID_ITestGamma, reinterpret_cast<void**>(gamma.put())));
    IUnknown* identity = QueryUnknown(gamma, IID_IUnknown);
    for (const IID* iid : {&IID_ISupportErrorInfo, &IID_IProvideClassInfo, &IID_IProvideClassInfo2,
                           &IID_ITestAlpha, &IID_ITestBeta, &IID_ITestGamma}) {
        IUnknown* itf = QueryUnknown(gamma, *iid);
        ASSERT_NE(nullptr, itf);
        EXPECT_EQ(identity, QueryUnknown(itf, IID_IUnknown));
    }
    EXPECT_EQ(QueryUnknown(gamma, IID_ITestAlpha), QueryUnknown(gamma, IID_ITestBeta));
    EXPECT_EQ(QueryUnknown(gamma, IID_IProvideClassInfo),
              QueryUnknown(gamma, IID_IProvideClassInfo2));
    EXPECT_EQ(identity, QueryUnknown(gamma, IID_ISupportErrorInfo));  // the first row
    EXPECT_NE(QueryUnknown(gamma, IID_ITestAlpha), QueryUnknown(gamma, IID_ITestGamma));

    void* out = reinterpret_cast<void*>(0x1234);
    EXPECT_STATUS(E_NOINTERFACE, gamma->QueryInterface(IID_IDispatch, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_STATUS(E_POINTER, gamma->QueryInterface(IID_ITestAlpha, nullptr));
}

TEST_F(ComObjectTest, ReferencesBalanceAndTheLastReleaseRunsFinalRelease) {
    CComObject<TestObject>* object = nullptr;
    ASSERT_STATUS(S_OK, CComObject<TestObject>::CreateInstance(&object));
    EXPECT_EQ(1, TestObjectCounters::live);
    EXPECT_EQ(1, TestObjectCounters::finalConstructs);
    EXPECT_EQ(1, ModuleLockCount());

    ITestAlpha* alpha = nullptr;
    ASSERT_STATUS(S_OK, object->QueryInterface(IID_ITestAlpha, reinterpret_cast<void**>(&alpha)));
    EXPECT_EQ(3u, alpha->AddRef());
    EXPECT_EQ(2u, alpha->Release());
    EXPECT_EQ(1u, alpha->Release());
    EXPECT_EQ(0, TestObjectCounters::finalReleases);
    EXPECT_EQ(0u, object->Release());
    EXPECT_EQ(1, TestObjectCounters::finalReleases);
    EXPECT_EQ(0, TestObjectCounters::live);
}

TEST_F(ComObjectTest, FailedCreationLeavesNothingBehind) {
    void* out = reinterpret_cast<void*>(0x1234);
    EXPECT_STATUS(E_NOINTERFACE, CComObject<TestObject>::CreateInstance(IID_IDispatch, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(1, TestObjectCounters::finalReleases);

    TestObjectCounters::finalConstructResult = E_ACCESSDENIED;
    out = reinterpret_cast<void*>(0x1234);
    EXPECT_STATUS(E_ACCESSDENIED, CComObject<TestObject>::CreateInstance(IID_ITestAlpha, &out));
    EXPECT_EQ(nullptr, out);
    // FinalRelease runs after a failed FinalConstruct too.
    EXPECT_EQ(2, TestObjectCounters::finalConstructs);
    EXPECT_EQ(2, TestObjectCounters::finalReleases);

    CountingOuter outer;
    out = reinterpret_cast<void*>(0x1234);
    EXPECT_STATUS(E_ACCESSDENIED, CreateAggregatableObject<TestObject>(&outer, IID_IUnknown, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(3, TestObjectCounters::finalReleases);
    EXPECT_EQ(1, outer.references);
}

TEST_F(ComObjectTest, AggregatedObjectHandsItsReferencesAndIdentityToTheOuterUnknown) {
    CountingOuter outer;
    ASSERT_STATUS(S_OK, CreateAggregatableObject<TestObject>(
                            &outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)));
    EXPECT_EQ(1, TestObjectCounters::live);
    EXPECT_EQ(0, outer.addRefs);

    ITestAlpha* alpha = nullptr;
    ASSERT_STATUS(S_OK, outer.QueryInterface(IID_ITestAlpha, reinterpret_cast<void**>(&alpha)));
    EXPECT_EQ(2, outer.references);  // the inner object's interface counts on the outer object
    EXPECT_EQ(static_cast<IUnknown*>(&outer), QueryUnknown(alpha, IID_IUnknown));

    ITestGamma* gamma = nullptr;
    ASSERT_STATUS(S_OK, alpha->QueryInterface(IID_ITestGamma, reinterpret_cast<void**>(&gamma)));
    EXPECT_EQ(3, outer.references);
    long reached = 0;
    EXPECT_STATUS(S_OK, gamma->LockNested(2, &reached));
    EXPECT_EQ(1, reached);
    gamma->Release();
    alpha->Release();
    EXPECT_EQ(1, outer.references);
    EXPECT_EQ(outer.addRefs, outer.releases);

    // The non-delegating unknown answers IUnknown with itself and ends the inner object.
    EXPECT_EQ(outer.inner, QueryUnknown(outer.inner, IID_IUnknown));
    EXPECT_EQ(1, outer.references);
    EXPECT_EQ(0u, outer.inner->Release());
    EXPECT_EQ(1, TestObjectCounters::finalReleases);
    EXPECT_EQ(1, outer.references);
}

TEST_F(ComObjectTest, ClassFactoryRefusesAnOuterUnknownAskingForMoreThanIUnknown) {
    CComPtr<IClassFactory> aggregatable;
    CComPtr<IClassFactory> plain;
    ASSERT_STATUS(S_OK, ClassFactory::Create(&TestObject::CreateInstance, aggregatable.put()));
    ASSERT_STATUS(S_OK, ClassFactory::Create(&CreateObject<TestHidden>, plain.put()));
    CountingOuter outer;
    struct Case {
        IClassFactory* factory;
        IUnknown* outer;
        const IID* iid;
        HRESULT expected;
    };
    const Case cases[] = {
        {aggregatable, nullptr, &IID_ITestAlpha, S_OK},
        {aggregatable, nullptr, &IID_IUnknown, S_OK},
        {aggregatable, nullptr, &IID_IDispatch, E_NOINTERFACE},
        {aggregatable, &outer, &IID_IUnknown, S_OK},
        {aggregatable, &outer, &IID_ITestAlpha, CLASS_E_NOAGGREGATION},
        {plain, nullptr, &IID_ITestGamma, S_OK},
        {plain, &outer, &IID_IUnknown, CLASS_E_NOAGGREGATION},
        {plain, &outer, &IID_ITestGamma, CLASS_E_NOAGGREGATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
        void* out = reinterpret_cast<void*>(0x1234);
        EXPECT_STATUS(c.expected, c.factory->CreateInstance(c.outer, *c.iid, &out));
        EXPECT_EQ(c.expected == S_OK, out != nullptr);
        if (out != nullptr) {
            static_cast<IUnknown*>(out)->Release();
        }
        EXPECT_EQ(0, TestObjectCounters::live);
    }
    EXPECT_EQ(1, outer.references);
    EXPECT_STATUS(E_POINTER, aggregatable->CreateInstance(nullptr, IID_IUnknown, nullptr));

    EXPECT_STATUS(S_OK, plain->LockServer(TRUE));
    EXPECT_EQ(1, ModuleLockCount());
    EXPECT_STATUS(S_OK, plain->LockServer(FALSE));
}

TEST_F(ComObjectTest, SupportErrorInfoAnswersTheMappedInterfacesOnly) {
    CComPtr<ISupportErrorInfo> info;
    ASSERT_STATUS(S_OK, CComObject<TestObject>::CreateInstance(
                            IID_ISupportErrorInfo, reinterpret_cast<void**>(info.put())));
    struct Case {
        const IID* iid;
        HRESULT expected;
    };
    const Case cases[] = {
        {&IID_ITestAlpha, S_OK},           {&IID_ITestBeta, S_OK},
        {&IID_ITestGamma, S_OK},           {&IID_IProvideClassInfo, S_OK},
        {&IID_IProvideClassInfo2, S_OK},   {&IID_IUnknown, S_FALSE},
        {&IID_ISupportErrorInfo, S_FALSE}, {&IID_IDispatch, S_FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
        EXPECT_STATUS(c.expected, info->InterfaceSupportsErrorInfo(*c.iid));
    }
}

TEST_F(ComObjectTest, ProvideClassInfo2ReportsNoSourceInterface) {
    CComPtr<IProvideClassInfo2> info;
    ASSERT_STATUS(S_OK, CComObject<TestObject>::CreateInstance(
                            IID_IProvideClassInfo2, reinterpret_cast<void**>(info.put())));
    GUID guid = IID_ITestAlpha;
    EXPECT_STATUS(E_FAIL, info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &guid));
    EXPECT_TRUE(IsEqualGUID(GUID_NULL, guid));
    EXPECT_STATUS(E_INVALIDARG, info->GetGUID(7, &guid));
    EXPECT_STATUS(E_POINTER, info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, nullptr));
    EXPECT_STATUS(E_POINTER, info->GetClassInfo(nullptr));
}

TEST_F(ComObjectTest, ObjectLockIsReenteredByItsThreadAndExcludesOtherThreads) {
    CComObject<TestObject>* object = nullptr;
    ASSERT_STATUS(S_OK, CComObject<TestObject>::CreateInstance(&object));
    CComPtr<ITestGamma> gamma;
    ASSERT_STATUS(S_OK, object->QueryInterface(IID_ITestGamma, reinterpret_cast<void**>(&gamma)));
    object->Release();

    long reached = 0;
    EXPECT_STATUS(S_OK, gamma->LockNested(5, &reached));  // five nested holds on one thread
    EXPECT_EQ(1, reached);

    object->Lock();
    object->Lock();
    std::atomic<bool> otherDone{false};
    BoundedThread other([&] {
        long depth = 0;
        gamma->LockNested(1, &depth);
        otherDone = true;
    });
    Sleep(100);
    EXPECT_FALSE(otherDone.load());
    object->Unlock();
    Sleep(100);
    EXPECT_FALSE(otherDone.load());  // still held once
    object->Unlock();
    EXPECT_TRUE(other.Join());
    EXPECT_TRUE(otherDone.load());
}

// Many threads on one slim lock and on one recursive lock, holders giving up their processor now
// and then so that waiters sleep: every increment made under the lock is kept (exclusion), and
// every thread ends (no waiter sleeps through the last release).
TEST(SlimLockTest, ManyThreadsExcludeEachOtherAndNoneSleepsForever) {
    constexpr int kThreads = 12;
    constexpr int kRounds = 20000;
    CComSlimLock slim;
    CComRecursiveSlimLock recursive;
    long slimCount = 0;       // guarded by slim only
    long recursiveCount = 0;  // guarded by recursive only
    std::vector<std::unique_ptr<BoundedThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(std::make_unique<BoundedThread>([&] {
            for (int i = 0; i < kRounds; ++i) {
                // Now and then the holder gives up its processor, so waiters outlast their spin.
                const bool yield = i % 64 == 0;
                {
                    const CComCritSecLock<CComSlimLock> lock(slim);
                    slimCount = slimCount + 1;
                    if (yield) {
                        SwitchToThread();
                    }
                }
                const CComCritSecLock<CComRecursiveSlimLock> outer(recursive);
                const CComCritSecLock<CComRecursiveSlimLock> inner(recursive);
                recursiveCount = recursiveCount + 1;
                if (yield) {
                    SwitchToThread();
                }
            }
        }));
    }
    for (auto& thread : threads) {
        ASSERT_TRUE(thread->Join(60000));
    }
    EXPECT_EQ(kThreads * kRounds, slimCount);
    EXPECT_EQ(kThreads * kRounds, recursiveCount);
}

// A lock held far longer than a waiter watches it: the waiters go to sleep, and once it is given
// back every one of them takes it in turn.
TEST(SlimLockTest, WaitersOfALongHeldLockAllPassOnceItIsGivenBack) {
    constexpr int kWaiters = 6;
    CComSlimLock slim;
    std::atomic<int> passed{0};
    slim.Lock();
    std::vector<std::unique_ptr<BoundedThread>> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.push_back(std::make_unique<BoundedThread>([&] {
            const CComCritSecLock<CComSlimLock> lock(slim);
            ++passed;
        }));
    }
    Sleep(100);
    EXPECT_EQ(0, passed.load());
    slim.Unlock();
    for (auto& waiter : waiters) {
        ASSERT_TRUE(waiter->Join(10000));
    }
    EXPECT_EQ(kWaiters, passed.load());
}

// Takes the lock again and again, holding it `holdMs` each time, until `stop` is set: `looping`
// once it has had the lock, `timedOut` when 10 s passed first.
void TakeAgainAndAgain(CComSlimLock& slim, DWORD holdMs, const std::atomic<bool>& stop,
                       std::atomic<bool>& looping, std::atomic<bool>& timedOut) {
    const ULONGLONG deadline = GetTickCount64() + 10000;
    while (!stop.load()) {
        if (GetTickCount64() >= deadline) {
            timedOut = true;
            return;
        }
        const CComCritSecLock<CComSlimLock> lock(slim);
        looping = true;
        if (holdMs != 0) {
            Sleep(holdMs);
        }
    }
}

// A thread that takes the lock again and again, holding it for no time or for milliseconds, does
// not keep a waiting thread out: the waiter gets the lock while the other is still at it.
TEST(SlimLockTest, AThreadThatKeepsTakingTheLockLetsAWaiterIn) {
    for (const DWORD holdMs : {0u, 3u, 10u}) {
        SCOPED_TRACE(holdMs);
        CComSlimLock slim;
        std::atomic<bool> looping{false};
        std::atomic<bool> waiterIn{false};
        std::atomic<bool> takerTimedOut{false};
        BoundedThread taker(
            [&] { TakeAgainAndAgain(slim, holdMs, waiterIn, looping, takerTimedOut); });
        for (int i = 0; i < 1000 && !looping.load(); ++i) {
            Sleep(1);
        }
        ASSERT_TRUE(looping.load());
        BoundedThread waiter([&] {
            const CComCritSecLock<CComSlimLock> lock(slim);
            waiterIn = true;
        });
        ASSERT_TRUE(waiter.Join(15000));
        ASSERT_TRUE(taker.Join(15000));
        EXPECT_TRUE(waiterIn.load());
        EXPECT_FALSE(takerTimedOut.load());
    }
}

// Six threads take the lock again and again, holding it for a few microseconds or for four slices
// and coming back after up to some twenty microseconds, a quarter of the takings tried first. Of
// any two waits (1 ms or longer) that began 1 ms apart or more, the earlier ends first: no
// overtaking among sleepers (a lock whose arriving threads took the wakes meant for sleepers had
// six to seven in a hundred such pairs the wrong way round). And no wait lasts longer than a
// generous multiple of the bound, (waiting threads) x (slice + longest hold).
TEST(SlimLockTest, WaitersAreServedInTheOrderTheyCameWithinTheBound) {
    constexpr int kThreads = 6;
    constexpr int kTakings = 40;
    constexpr double kApartMs = 1;
    constexpr double kGenerosity = 8;  // room for a loaded machine's scheduling delays
    // A time-stamp counter runs at 1 GHz or faster.
    constexpr double kLongestSliceMs = CComSlimLock::kSliceTicks / 1e6;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const auto nowMs = [&] {
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);
        return 1e3 * static_cast<double>(counter.QuadPart) /
               static_cast<double>(frequency.QuadPart);
    };
    const auto spin = [](unsigned long long ticks) {
        const unsigned long long start = __rdtsc();
        while (__rdtsc() - start < ticks) {
            YieldProcessor();
        }
    };
    struct Wait {
        double began;
        double ms;
        int taking;  // the lock's taking that ended it
    };
    CComSlimLock slim;
    int takings = 0;  // guarded by slim
    std::vector<std::vector<Wait>> waits(kThreads);
    std::vector<double> longestHoldMs(kThreads);
    std::vector<std::unique_ptr<BoundedThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(std::make_unique<BoundedThread>([&, t] {
            std::uint64_t random = 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(t + 1);
            for (int i = 0; i < kTakings; ++i) {
                random ^= random << 13;
                random ^= random >> 7;
                random ^= random << 17;
                const double began = nowMs();
                const bool waited = i % 4 != 0 || !slim.TryLock();
                if (waited) {
                    slim.Lock();
                }
                const double held = nowMs();
                if (waited) {
                    waits[static_cast<std::size_t>(t)].push_back({began, held - began, takings});
                }
                ++takings;
                spin(random % 3 == 0 ? 4 * CComSlimLock::kSliceTicks : (random % 3) * 5000);
                double& longest = longestHoldMs[static_cast<std::size_t>(t)];
                longest = std::max(longest, nowMs() - held);
                slim.Unlock();
                spin((random >> 8) % 60000);
            }
        }));
    }
    for (auto& thread : threads) {
        ASSERT_TRUE(thread->Join(30000));
    }
    std::vector<Wait> all;
    for (const std::vector<Wait>& of : waits) {
        all.insert(all.end(), of.begin(), of.end());
    }
    int pairs = 0;
    int overtaken = 0;
    for (const Wait& earlier : all) {
        for (const Wait& later : all) {
            if (earlier.ms >= kApartMs && later.ms >= kApartMs &&
                later.began >= earlier.began + kApartMs) {
                ++pairs;
                overtaken += later.taking < earlier.taking ? 1 : 0;
            }
        }
    }
    EXPECT_LE(overtaken * 100, pairs) << overtaken << " of " << pairs << " pairs overtaken";
    const double longestHold = *std::max_element(longestHoldMs.begin(), longestHoldMs.end());
    const double bound = (kThreads - 1) * (kLongestSliceMs + longestHold);
    for (const Wait& wait : all) {
        EXPECT_LE(wait.ms, kGenerosity * bound)
            << "bound " << bound << " ms (longest hold " << longestHold << " ms)";
    }
}

// A waiter that stops running in its turn (suspended here; a terminated one alike) does not keep
// the lock from the others, though the lock was kept for it: once its turn has stood idle for two
// looks, the next waiter has it. Running again, it waits anew and gets the lock.
TEST(SlimLockTest, AWaiterThatStopsRunningInItsTurnDoesNotKeepOthersOut) {
    CComSlimLock slim;
    std::atomic<bool> stoppedIn{false};
    std::atomic<bool> otherIn{false};
    slim.Lock();
    BoundedThread stopped([&] {
        const CComCritSecLock<CComSlimLock> lock(slim);
        stoppedIn = true;
    });
    Sleep(100);  // it waits, long past its slice: the lock is kept for it
    ASSERT_NE(static_cast<DWORD>(-1), SuspendThread(stopped.Handle())) << GetLastError();
    BoundedThread other([&] {
        const CComCritSecLock<CComSlimLock> lock(slim);
        otherIn = true;
    });
    Sleep(20);
    slim.Unlock();
    EXPECT_TRUE(other.Join(10000));
    EXPECT_TRUE(otherIn.load());
    EXPECT_FALSE(stoppedIn.load());
    ResumeThread(stopped.Handle());
    EXPECT_TRUE(stopped.Join(10000));
    EXPECT_TRUE(stoppedIn.load());
}

// The same for a sleeper that stops before its turn comes, while another thread takes the lock
// again and again: the thread behind the stopped one gets in all the same.
TEST(SlimLockTest, AWaiterThatStopsRunningBeforeItsTurnDoesNotKeepOthersOut) {
    CComSlimLock slim;
    std::atomic<bool> stoppedIn{false};
    std::atomic<bool> behindIn{false};
    std::atomic<bool> takerIn{false};
    std::atomic<bool> takerTimedOut{false};
    slim.Lock();
    // Waits first, then takes the lock again and again until the thread behind is in.
    BoundedThread taker([&] { TakeAgainAndAgain(slim, 1, behindIn, takerIn, takerTimedOut); });
    Sleep(50);
    BoundedThread stopped([&] {
        const CComCritSecLock<CComSlimLock> lock(slim);
        stoppedIn = true;
    });
    Sleep(50);
    BoundedThread behind([&] {
        const CComCritSecLock<CComSlimLock> lock(slim);
        behindIn = true;
    });
    Sleep(50);  // all three wait, in that order
    ASSERT_NE(static_cast<DWORD>(-1), SuspendThread(stopped.Handle())) << GetLastError();
    slim.Unlock();
    EXPECT_TRUE(behind.Join(10000));
    EXPECT_TRUE(behindIn.load());
    EXPECT_TRUE(takerIn.load());
    EXPECT_FALSE(takerTimedOut.load());
    EXPECT_FALSE(stoppedIn.load());
    EXPECT_TRUE(taker.Join(10000));
    ResumeThread(stopped.Handle());
    EXPECT_TRUE(stopped.Join(10000));
    EXPECT_TRUE(stoppedIn.load());
}

TEST(SlimLockTest, TryLockTakesOnlyAFreeLock) {
    CComSlimLock slim;
    ASSERT_TRUE(slim.TryLock());
    bool takenElsewhere = true;
    BoundedThread other([&] { takenElsewhere = slim.TryLock(); });
    ASSERT_TRUE(other.Join());
    EXPECT_FALSE(takenElsewhere);
    EXPECT_FALSE(slim.TryLock());  // not recursive
    slim.Unlock();
    EXPECT_TRUE(slim.TryLock());
    slim.Unlock();
}

TEST(ComModuleTest, ClassObjectsNeedAnInitialisedModule) {
    const ObjectMapEntry map[] = {{&CLSID_TestObject, &TestObject::CreateInstance, 0}};
    ComModule module(map, 0);
    void* out = reinterpret_cast<void*>(0x1234);
    EXPECT_STATUS(E_UNEXPECTED,
                  module.DllGetClassObject(CLSID_TestObject, IID_IClassFactory, &out));
    EXPECT_EQ(nullptr, out);
    module.Initialize(GetModuleHandleW(nullptr));
    EXPECT_STATUS(E_POINTER,
                  module.DllGetClassObject(CLSID_TestObject, IID_IClassFactory, nullptr));
    EXPECT_STATUS(S_OK, module.DllGetClassObject(CLSID_TestObject, IID_IClassFactory, &out));
    ASSERT_NE(nullptr, out);
    static_cast<IClassFactory*>(out)->Release();
}

TEST(ComRaiiTest, ComPtrOwnsExactlyOneReference) {
    CComObject<TestObject>* object = nullptr;
    ASSERT_STATUS(S_OK, CComObject<TestObject>::CreateInstance(&object));
    {
        CComPtr<ITestAlpha> first(object);
        CComPtr<ITestAlpha> copy = first;
        CComPtr<ITestAlpha> moved = std::move(copy);
        EXPECT_EQ(nullptr, copy.Get());
        EXPECT_EQ(4u, object->AddRef());  // the creator's, first's and moved's, plus this one
        object->Release();
        ITestAlpha* raw = moved.Detach();
        CComPtr<ITestAlpha> attached;
        attached.Attach(raw);
        ITestAlpha* handed = nullptr;
        EXPECT_STATUS(S_OK, attached.CopyTo(&handed));
        EXPECT_EQ(raw, handed);
        handed->Release();
        CComPtr<ITestGamma> gamma;
        EXPECT_STATUS(S_OK, attached.QueryInterface(IID_ITestGamma, gamma.put()));
        EXPECT_NE(nullptr, gamma.Get());
    }
    EXPECT_EQ(0u, object->Release());
    EXPECT_EQ(0, TestObjectCounters::live);
}

TEST(ComRaiiTest, BstrConvertsNarrowTextAndKeepsNullAndEmptyApart) {
    CComBSTR text;
    EXPECT_TRUE(text.IsNull());
    std::string narrow = "unchanged";
    EXPECT_STATUS(S_OK, text.ToNarrow(CP_UTF8, narrow));
    EXPECT_EQ("", narrow);

    EXPECT_STATUS(S_OK, text.AssignNarrow("", CP_ACP));
    EXPECT_FALSE(text.IsNull());
    EXPECT_EQ(0u, text.Length());

    EXPECT_STATUS(S_OK, text.AssignNarrow("Gr\xC3\xBC\xC3\x9F"
                                          "e",
                                          CP_UTF8));
    EXPECT_STREQ(L"Gr\u00FC\u00DFe", text.Get());
    EXPECT_STATUS(S_OK, text.ToNarrow(CP_UTF8, narrow));
    EXPECT_EQ(
        "Gr\xC3\xBC\xC3\x9F"
        "e",
        narrow);

    BSTR copy = nullptr;
    EXPECT_STATUS(S_OK, text.CopyTo(&copy));
    EXPECT_NE(text.Get(), copy);
    EXPECT_STREQ(text.Get(), copy);
    SysFreeString(copy);

    EXPECT_STATUS(S_OK, text.Assign(static_cast<const OLECHAR*>(nullptr)));
    EXPECT_TRUE(text.IsNull());
    EXPECT_STATUS(S_OK, text.CopyTo(&copy));
    EXPECT_EQ(nullptr, copy);
}

TEST(ComRaiiTest, VariantCopiesDeeplyAndDetachesIntoATarget) {
    CComBSTR source;
    ASSERT_STATUS(S_OK, source.Assign(L"trace"));
    CComVariant original = CComVariant::FromBstr(source.Detach());
    CComVariant copy;
    ASSERT_STATUS(S_OK, copy.Copy(&original));
    EXPECT_EQ(VT_BSTR, copy.vt);
    EXPECT_NE(original.bstrVal, copy.bstrVal);
    EXPECT_STREQ(L"trace", copy.bstrVal);

    VARIANT target;
    VariantInit(&target);
    EXPECT_STATUS(S_OK, copy.Detach(&target));
    EXPECT_EQ(VT_EMPTY, copy.vt);
    EXPECT_STREQ(L"trace", target.bstrVal);
    VariantClear(&target);

    EXPECT_EQ(VARIANT_TRUE, CComVariant::FromBool(true).boolVal);
    EXPECT_EQ(VT_I4, CComVariant(LONG{-5}).vt);
}

TEST(ComRaiiTest, SafeArrayHoldsExactlyTheValuesFromIndexZero) {
    const std::vector<double> values{1.5, -2.0, 3.25};
    CComSafeArray<double> array;
    ASSERT_STATUS(S_OK, array.CreateFrom(values));
    LONG lower = -1;
    LONG upper = -1;
    ASSERT_STATUS(S_OK, array.GetBounds(lower, upper));
    EXPECT_EQ(0, lower);
    EXPECT_EQ(2, upper);
    std::vector<double> read;
    ASSERT_STATUS(S_OK, array.CopyTo(read));
    EXPECT_EQ(values, read);

    ASSERT_STATUS(S_OK, array.CreateFrom({}));
    ASSERT_STATUS(S_OK, array.GetBounds(lower, upper));
    EXPECT_EQ(-1, upper);
    ASSERT_STATUS(S_OK, array.CopyTo(read));
    EXPECT_TRUE(read.empty());

    SAFEARRAYBOUND bound{2, 0};
    array.Attach(SafeArrayCreate(VT_I4, 1, &bound));
    EXPECT_STATUS(E_INVALIDARG, array.CopyTo(read));
    array.Destroy();
    EXPECT_STATUS(E_POINTER, array.GetBounds(lower, upper));
}

TEST(ComRaiiTest, ThreadLocalGivesEachThreadItsOwnValue) {
    CThreadLocal<bool> flag;
    ASSERT_TRUE(flag.IsValid());
    bool* mine = flag.GetValue();
    ASSERT_NE(nullptr, mine);
    EXPECT_FALSE(*mine);
    *mine = true;
    EXPECT_EQ(mine, flag.GetValue());

    bool otherSawFalse = false;
    bool* otherValue = nullptr;
    BoundedThread other([&] {
        otherValue = flag.GetValue();
        otherSawFalse = otherValue != nullptr && !*otherValue;
        delete otherValue;  // a thread's value outlives it; the test frees this one itself
    });
    ASSERT_TRUE(other.Join());
    EXPECT_TRUE(otherSawFalse);
    EXPECT_NE(mine, otherValue);
    EXPECT_TRUE(*flag.GetValue());
}

}  // namespace
