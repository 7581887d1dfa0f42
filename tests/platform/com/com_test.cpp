/*
 * Exercises the COM support code from the caller's side: identity, reference counts, aggregation,
 * class factories, the object lock, the module's class objects and the owning wrappers. Tests on
 * ComObjectTest run in the multithreaded apartment, between a reset of the shared static counters
 * and a check that no object and no module lock is left. The ComModuleTest and ComRaiiTest cases
 * stand outside the fixture: they initialise no apartment and reset no counter, so they have to
 * release whatever they create themselves. Helpers and tests use plain interface pointers where a
 * count is under test, and CComPtr where only the lifetime matters.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "../bounded_thread.h"
#include "com/bstr.h"
#include "com/com_object.h"
#include "com/com_ptr.h"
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
    // `live` is not reset here: an object left over from an earlier test shows up in TearDown. The
    // assertion on the lock count likewise stops a test from starting on top of an unbalanced
    // lock.
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        TestObjectCounters::finalConstructs = 0;
        TestObjectCounters::finalReleases = 0;
        TestObjectCounters::finalConstructResult = S_OK;
        ASSERT_EQ(0, ModuleLockCount());
    }
    // Runs after the test body has returned, so CComPtr locals have already let go when the counts
    // are checked. CoUninitialize comes last, with the apartment still there for the checks.
    void TearDown() override {
        EXPECT_EQ(0, TestObjectCounters::live);
        EXPECT_EQ(0, ModuleLockCount());
        CoUninitialize();
    }
};

// Returns a pointer to compare, without a reference of its own: the caller must hold `object` for
// as long as it uses the result and must not release it. On failure the expectation is recorded
// and the test goes on. Reading any interface as IUnknown works because each COM interface begins
// with the three IUnknown methods.
IUnknown* QueryUnknown(IUnknown* object, REFIID iid) {
    IUnknown* result = nullptr;
    EXPECT_STATUS(S_OK, object->QueryInterface(iid, reinterpret_cast<void**>(&result)));
    if (result != nullptr) {
        result->Release();  // the object keeps living through `object`
    }
    return result;
}

// COM tells objects apart by their IUnknown pointer, so a query for it has to give the same
// address from every interface. Other interfaces may have different addresses, or share one where
// one extends the other.
TEST_F(ComObjectTest, QueryInterfaceKeepsIdentityAndAnswersAliasesWithOnePointer) {
    CComPtr<ITestGamma> gamma;
    ASSERT_STATUS(S_OK, CComObject<TestObject>::CreateInstance(
                            IID_ITestGamma, reinterpret_cast<void**>(gamma.put())));
    IUnknown* identity = QueryUnknown(gamma, IID_IUnknown);
    for (const IID* iid : {&IID_ISupportErrorInfo, &IID_IProvideClassInfo, &IID_IProvideClassInfo2,
                           &IID_ITestAlpha, &IID_ITestBeta, &IID_ITestGamma}) {
        IUnknown* itf = QueryUnknown(gamma, *iid);
        ASSERT_NE(nullptr, itf);
        // Asked through the interface just obtained, not through gamma, so each interface's own
        // QueryInterface is put to the test.
        EXPECT_EQ(identity, QueryUnknown(itf, IID_IUnknown));
    }
    EXPECT_EQ(QueryUnknown(gamma, IID_ITestAlpha), QueryUnknown(gamma, IID_ITestBeta));
    EXPECT_EQ(QueryUnknown(gamma, IID_IProvideClassInfo),
              QueryUnknown(gamma, IID_IProvideClassInfo2));
    EXPECT_EQ(identity, QueryUnknown(gamma, IID_ISupportErrorInfo));  // the first row
    EXPECT_NE(QueryUnknown(gamma, IID_ITestAlpha), QueryUnknown(gamma, IID_ITestGamma));

    // A value that is not null, so that the check below can tell a cleared out pointer from an
    // untouched one. The other tests use it the same way.
    void* out = reinterpret_cast<void*>(0x1234);
    EXPECT_STATUS(E_NOINTERFACE, gamma->QueryInterface(IID_IDispatch, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_STATUS(E_POINTER, gamma->QueryInterface(IID_ITestAlpha, nullptr));
}

// Follows one count through two pointers: 1 after creation, 2 after QueryInterface, 3 after
// AddRef, then down to 0 by three releases.
TEST_F(ComObjectTest, ReferencesBalanceAndTheLastReleaseRunsFinalRelease) {
    CComObject<TestObject>* object = nullptr;
    ASSERT_STATUS(S_OK, CComObject<TestObject>::CreateInstance(&object));
    EXPECT_EQ(1, TestObjectCounters::live);
    EXPECT_EQ(1, TestObjectCounters::finalConstructs);
    EXPECT_EQ(1, ModuleLockCount());

    ITestAlpha* alpha = nullptr;
    ASSERT_STATUS(S_OK, object->QueryInterface(IID_ITestAlpha, reinterpret_cast<void**>(&alpha)));
    // The creator's reference, QueryInterface's and this one: the count belongs to the object, not
    // to the interface.
    EXPECT_EQ(3u, alpha->AddRef());
    EXPECT_EQ(2u, alpha->Release());
    EXPECT_EQ(1u, alpha->Release());
    EXPECT_EQ(0, TestObjectCounters::finalReleases);
    // Gives back the creator's reference, the last one. `object` and `alpha` both dangle from here
    // on, so only the static counters are read afterwards.
    EXPECT_EQ(0u, object->Release());
    EXPECT_EQ(1, TestObjectCounters::finalReleases);
    EXPECT_EQ(0, TestObjectCounters::live);
}

TEST_F(ComObjectTest, FailedCreationLeavesNothingBehind) {
    void* out = reinterpret_cast<void*>(0x1234);
    // FinalConstruct succeeds here and only the query for the interface fails, so the finished
    // object has to be torn down again, with one FinalRelease.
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
    // The aggregated path has to clean up as well: the third FinalRelease shows that the inner
    // object ended, and the count of 1 that the outer object kept no reference from it.
    EXPECT_STATUS(E_ACCESSDENIED, CreateAggregatableObject<TestObject>(&outer, IID_IUnknown, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(3, TestObjectCounters::finalReleases);
    EXPECT_EQ(1, outer.references);
}

// The outer object starts with one reference. Every interface of the inner object except its
// non-delegating unknown forwards AddRef, Release and QueryInterface to the outer one.
TEST_F(ComObjectTest, AggregatedObjectHandsItsReferencesAndIdentityToTheOuterUnknown) {
    CountingOuter outer;
    ASSERT_STATUS(S_OK, CreateAggregatableObject<TestObject>(
                            &outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)));
    EXPECT_EQ(1, TestObjectCounters::live);
    // The inner object must not count its pointer to the outer one: the outer object holds the
    // inner, and two counted references would keep each other alive for ever.
    EXPECT_EQ(0, outer.addRefs);

    ITestAlpha* alpha = nullptr;
    ASSERT_STATUS(S_OK, outer.QueryInterface(IID_ITestAlpha, reinterpret_cast<void**>(&alpha)));
    EXPECT_EQ(2, outer.references);  // the inner object's interface counts on the outer object
    // Seen through alpha, the identity is the outer object's, so a client cannot tell that the
    // interface comes from an inner object.
    EXPECT_EQ(static_cast<IUnknown*>(&outer), QueryUnknown(alpha, IID_IUnknown));

    ITestGamma* gamma = nullptr;
    ASSERT_STATUS(S_OK, alpha->QueryInterface(IID_ITestGamma, reinterpret_cast<void**>(&gamma)));
    // The outer object's own reference, alpha's and gamma's. The query went through alpha, yet it
    // too counts on the outer object.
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
    // The one reference from creation, counted by the inner object itself. It is released after
    // alpha and gamma, which point into that object.
    EXPECT_EQ(0u, outer.inner->Release());
    EXPECT_EQ(1, TestObjectCounters::finalReleases);
    EXPECT_EQ(1, outer.references);
}

// With an outer object only IUnknown may be asked for: the outer needs the non-delegating unknown
// to control the inner object, and any other interface would already forward to the outer. The
// plain factory refuses an outer object whatever the interface.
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
        // The index comes from the distance to the start of the table, so the row with the outer
        // object and S_OK is reported as case 3.
        SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
        void* out = reinterpret_cast<void*>(0x1234);
        EXPECT_STATUS(c.expected, c.factory->CreateInstance(c.outer, *c.iid, &out));
        EXPECT_EQ(c.expected == S_OK, out != nullptr);
        if (out != nullptr) {
            // The only reference to the new object, so `live` has to be back at 0 before the next
            // row.
            static_cast<IUnknown*>(out)->Release();
        }
        EXPECT_EQ(0, TestObjectCounters::live);
    }
    EXPECT_EQ(1, outer.references);
    EXPECT_STATUS(E_POINTER, aggregatable->CreateInstance(nullptr, IID_IUnknown, nullptr));

    EXPECT_STATUS(S_OK, plain->LockServer(TRUE));
    // Both factories are alive at this point and the count is still 1: only LockServer counts
    // here, not the factories themselves. The call with FALSE restores the 0 that TearDown
    // expects.
    EXPECT_EQ(1, ModuleLockCount());
    EXPECT_STATUS(S_OK, plain->LockServer(FALSE));
}

// IUnknown and ISupportErrorInfo get S_FALSE although the object answers QueryInterface for both;
// so does IDispatch, which it lacks.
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
    // Starts as a real identifier, so that the comparison with GUID_NULL proves that the failing
    // call cleared it.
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
    // gamma now holds the only reference; `object` stays usable for Lock and Unlock below just
    // because gamma lives to the end of the test.
    object->Release();

    long reached = 0;
    EXPECT_STATUS(S_OK, gamma->LockNested(5, &reached));  // five nested holds on one thread
    EXPECT_EQ(1, reached);

    // Held twice, so that a single Unlock must not let the other thread in.
    object->Lock();
    object->Lock();
    std::atomic<bool> otherDone{false};
    BoundedThread other([&] {
        long depth = 0;
        gamma->LockNested(1, &depth);
        otherDone = true;
    });
    // Gives the other thread time to reach the lock; had it got through, it would have set
    // otherDone.
    Sleep(100);
    EXPECT_FALSE(otherDone.load());
    object->Unlock();
    Sleep(100);
    EXPECT_FALSE(otherDone.load());  // still held once
    object->Unlock();
    // Joined before the locals go out of scope, since the thread's function refers to gamma and
    // otherDone by reference.
    EXPECT_TRUE(other.Join());
    EXPECT_TRUE(otherDone.load());
}

// The order of calls is the point: the same request fails with E_UNEXPECTED before Initialize and
// succeeds after it.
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
        // Detach gives up the pointer without a Release and Attach takes it without an AddRef, so
        // the count stays at 3 across the two.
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
    // Outside the block, once its smart pointers are gone: the result is 0 only if each of them
    // gave back exactly the reference it owned.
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

    // The literal is split before the last letter because a hexadecimal escape takes in every hex
    // digit that follows, and `e` is one. The 7 bytes become 5 UTF-16 units: C3 BC gives U+00FC
    // and C3 9F gives U+00DF.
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
    // The copy is a string of its own, which the caller frees with SysFreeString.
    EXPECT_NE(text.Get(), copy);
    EXPECT_STREQ(text.Get(), copy);
    SysFreeString(copy);

    EXPECT_STATUS(S_OK, text.Assign(static_cast<const OLECHAR*>(nullptr)));
    EXPECT_TRUE(text.IsNull());
    // `copy` still holds the address freed above, so the null check shows that CopyTo writes its
    // result for a null string too.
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
    // Each variant needs its own string, as each clears its own; a shared pointer would be freed
    // twice.
    EXPECT_NE(original.bstrVal, copy.bstrVal);
    EXPECT_STREQ(L"trace", copy.bstrVal);

    VARIANT target;
    VariantInit(&target);
    EXPECT_STATUS(S_OK, copy.Detach(&target));
    // The string now belongs to target alone, so VariantClear below frees it and the destructor of
    // `copy` finds nothing to free.
    EXPECT_EQ(VT_EMPTY, copy.vt);
    EXPECT_STREQ(L"trace", target.bstrVal);
    VariantClear(&target);

    // VARIANT_TRUE is -1, so a plain conversion of true to 1 would fail here.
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
    // Bounds are inclusive: three values from index 0 end at 2. With no values the upper bound
    // becomes 0 + 0 - 1 = -1, as checked below.
    EXPECT_EQ(2, upper);
    std::vector<double> read;
    ASSERT_STATUS(S_OK, array.CopyTo(read));
    EXPECT_EQ(values, read);

    ASSERT_STATUS(S_OK, array.CreateFrom({}));
    ASSERT_STATUS(S_OK, array.GetBounds(lower, upper));
    EXPECT_EQ(-1, upper);
    // `read` still holds the three earlier values, so this also shows that CopyTo empties its
    // target.
    ASSERT_STATUS(S_OK, array.CopyTo(read));
    EXPECT_TRUE(read.empty());

    SAFEARRAYBOUND bound{2, 0};
    array.Attach(SafeArrayCreate(VT_I4, 1, &bound));
    // The element type has to be checked before copying: two VT_I4 elements take 8 bytes, while
    // two doubles would read 16.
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
    // The value is made once per thread; later calls on that thread return the same address.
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
    // Only the addresses are compared, as the other value is already freed. They must differ
    // because `mine` was still allocated when the other value was made.
    EXPECT_NE(mine, otherValue);
    EXPECT_TRUE(*flag.GetValue());
}

}  // namespace
