// The driver object as a COM client sees it, created through the registry from the DLL: its
// interfaces (identities, aliases, error-information support, class information, aggregation),
// the identity texts without a session, and the interface named by errors of concurrent calls.
#include <windows.h>

#include <ocidl.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ComMethodTable.h"
#include "IviDriverTypeLib.h"
#include "counting_outer.h"
#include "driver_test_support.h"

namespace zelk::driver_test {
namespace {

using ComTest = DriverComTest;

// The interfaces of the driver's class in the type library; those without a map row give
// E_NOINTERFACE.
const IID* const kClassInterfaces[] = {
    &IID_IZelkMultifunction,
    &IID_IIviDriver,
    &IID_IIviDriverOperation,
    &IID_IIviDriverIdentity,
    &IID_IIviComponentIdentity,
    &IID_IIviDriverUtility,
    &IID_IZelkMultifunctionCounter,
    &IID_IZelkMultifunctionDac,
    &IID_IZelkMultifunctionDio,
    &IID_IZelkMultifunctionMeasurement,
    &IID_IZelkMultifunctionTrigger,
    &IID_IZelkMultifunctionCalibration,
    &IID_IZelkMultifunctionPlatform,
    &IID_IZelkMultifunctionDacChannels,
    &IID_IZelkMultifunctionCounterChannels,
    &IID_IZelkMultifunctionDioChannels,
    &IID_IZelkMultifunctionCalibrationCounter,
    &IID_IZelkMultifunctionCalibrationDac,
};

// Scans the table in order and returns the first row of the driver class with this interface ID,
// or null when it has none. The tests read that null as "this interface must be refused", so their
// expectations follow the table and not a second list. The class name goes through std::string to
// compare characters, not addresses.
const table::MapRow* FindMapRow(const IID& iid) {
    for (const table::MapRow& row : table::kInterfaceMaps) {
        if (std::string(row.className) == "ZelkMultifunction" && IsEqualGUID(*row.iid, iid)) {
            return &row;
        }
    }
    return nullptr;
}

// Returns the address that QueryInterface gives, or null when the query fails. The reference is
// dropped before returning, so the result is good only while the caller keeps the object alive,
// and the caller must not release it.
IUnknown* Pointer(IUnknown* object, const IID& iid) {
    IUnknown* pointer = nullptr;
    if (SUCCEEDED(object->QueryInterface(iid, reinterpret_cast<void**>(&pointer)))) {
        pointer->Release();  // the object keeps it alive; only its value is compared
    }
    return pointer;
}

// Release returns the count left after it, so an AddRef and Release pair reads the current count
// and leaves it unchanged. The tests compare differences between two readings and do not rely on
// an absolute number.
ULONG RefCount(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

TEST_F(ComTest, QueryInterfaceAnswersTheMapAndNothingElse) {
    CComPtr<IZelkMultifunction> driver = CreateDriver();
    ASSERT_NE(nullptr, driver.Get());
    // COM requires that a query for IID_IUnknown gives the same address through any interface of
    // one object, so this address stands for the object in the comparisons below.
    IUnknown* identity = Pointer(driver, IID_IUnknown);
    ASSERT_NE(nullptr, identity);

    // Every row of the map: answered, by the pointer of its row, with the object's identity.
    for (const table::MapRow& row : table::kInterfaceMaps) {
        if (std::string(row.className) != "ZelkMultifunction") {
            continue;
        }
        SCOPED_TRACE(row.interfaceName);
        IUnknown* pointer = Pointer(driver, *row.iid);
        ASSERT_NE(nullptr, pointer);
        // The lookup cannot give null here, because the row being tested matches its own interface
        // ID. The line also proves that a repeated query gives the same address.
        EXPECT_EQ(pointer, Pointer(driver, *FindMapRow(*row.iid)->iid));
        // Rows with equal pointer text must answer with one address, so an alias in the table is
        // checked against what the object really does. Rows with different text are not required
        // to differ.
        for (const table::MapRow& other : table::kInterfaceMaps) {
            if (std::string(other.pointer) == row.pointer) {
                EXPECT_EQ(pointer, Pointer(driver, *other.iid)) << other.interfaceName;
            }
        }
        // Asking back from the interface just obtained shows that it belongs to the same COM
        // object and was not handed out by a separate one.
        EXPECT_EQ(identity, Pointer(pointer, IID_IUnknown));
    }
    // The aliases the class promises: one pointer for the root and IIviDriver, one for the two
    // identity interfaces.
    EXPECT_EQ(Pointer(driver, IID_IIviDriver), Pointer(driver, IID_IZelkMultifunction));
    EXPECT_EQ(Pointer(driver, IID_IIviComponentIdentity), Pointer(driver, IID_IIviDriverIdentity));

    // The class's other interfaces are not served yet; no dispatch interface, no marshaler.
    std::vector<const IID*> refused = {&IID_IDispatch, &IID_IMarshal, &IID_IClassFactory};
    // Adds the class's interfaces that have no map row. When a row is added to the map, its
    // interface leaves this list and is tested by the loop above instead.
    for (const IID* iid : kClassInterfaces) {
        if (FindMapRow(*iid) == nullptr) {
            refused.push_back(iid);
        }
    }
    for (const IID* iid : refused) {
        // The output starts as a non-null dummy address, so the null check after the call proves
        // that a refused query clears it. The dummy is never dereferenced.
        void* out = reinterpret_cast<void*>(0x1234);
        EXPECT_STATUS(E_NOINTERFACE, driver->QueryInterface(*iid, &out));
        EXPECT_EQ(nullptr, out);
    }
    EXPECT_STATUS(E_POINTER, driver->QueryInterface(IID_IUnknown, nullptr));
}

TEST_F(ComTest, ErrorInformationIsSupportedExactlyForTheMapsInterfaces) {
    CComPtr<IZelkMultifunction> driver = CreateDriver();
    CComPtr<ISupportErrorInfo> support = Query<ISupportErrorInfo>(driver, IID_ISupportErrorInfo);
    ASSERT_NE(nullptr, support.Get());
    for (const IID* iid : kClassInterfaces) {
        // S_FALSE is also a success code, so the exact value has to be compared; a SUCCEEDED check
        // would pass for supported and unsupported interfaces alike.
        const bool mapped = FindMapRow(*iid) != nullptr;
        EXPECT_STATUS(mapped ? S_OK : S_FALSE, support->InterfaceSupportsErrorInfo(*iid));
    }
    // The two class information interfaces are not in kClassInterfaces, so the loop does not reach
    // them and they are checked by hand, as are the three refusals that follow.
    EXPECT_STATUS(S_OK, support->InterfaceSupportsErrorInfo(IID_IProvideClassInfo));
    EXPECT_STATUS(S_OK, support->InterfaceSupportsErrorInfo(IID_IProvideClassInfo2));
    EXPECT_STATUS(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IUnknown));
    EXPECT_STATUS(S_FALSE, support->InterfaceSupportsErrorInfo(IID_ISupportErrorInfo));
    EXPECT_STATUS(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IDispatch));
}

TEST_F(ComTest, ClassInformationComesFromTheRegisteredTypeLibrary) {
    CComPtr<IZelkMultifunction> driver = CreateDriver();
    CComPtr<IProvideClassInfo2> info = Query<IProvideClassInfo2>(driver, IID_IProvideClassInfo2);
    ASSERT_NE(nullptr, info.Get());
    // IProvideClassInfo2 derives from IProvideClassInfo, so one pointer can serve both, and the
    // test requires that it does.
    EXPECT_EQ(static_cast<IUnknown*>(info.Get()), Pointer(driver, IID_IProvideClassInfo));

    CComPtr<ITypeInfo> type;
    ASSERT_STATUS(S_OK, info->GetClassInfo(type.put()));
    TYPEATTR* attributes = nullptr;
    ASSERT_STATUS(S_OK, type->GetTypeAttr(&attributes));
    EXPECT_EQ(TKIND_COCLASS, attributes->typekind);
    EXPECT_TRUE(IsEqualGUID(CLSID_ZelkMultifunction, attributes->guid));
    // For a coclass this field counts the interfaces it lists. The 18 equals the number of entries
    // in kClassInterfaces, so a change to the library's class has to be followed in both places.
    EXPECT_EQ(18, attributes->cImplTypes);
    // The attributes belong to the type information and must go back through the same object,
    // after the last read of their fields.
    type->ReleaseTypeAttr(attributes);
    CComBSTR name;
    // MEMBERID_NIL asks for the name of the type itself instead of one of its members. The null
    // arguments leave out the texts that are not needed.
    ASSERT_STATUS(S_OK,
                  type->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr));
    EXPECT_EQ("ZelkMultifunction", TextOf(name));

    // No event source.
    GUID source = IID_IUnknown;
    // The GUID starts as a non-zero value, so finding GUID_NULL afterwards shows that the failing
    // call cleared it.
    EXPECT_STATUS(E_FAIL, info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source));
    EXPECT_TRUE(IsEqualGUID(GUID_NULL, source));
}

TEST_F(ComTest, InterfaceGettersHandOutTheObjectsOwnInterfacesWithOneReferenceEach) {
    CComPtr<IZelkMultifunction> driver = CreateDriver();
    IUnknown* operationPointer = Pointer(driver, IID_IIviDriverOperation);
    // Read after Pointer has given its reference back, so the base count holds no trace of that
    // query.
    const ULONG before = RefCount(driver);
    CComPtr<IIviDriverOperation> first;
    CComPtr<IIviDriverOperation> second;
    ASSERT_STATUS(S_OK, driver->get_DriverOperation(first.put()));
    ASSERT_STATUS(S_OK, driver->get_DriverOperation(second.put()));
    EXPECT_EQ(operationPointer, static_cast<IUnknown*>(first.Get()));
    EXPECT_EQ(first.Get(), second.Get());
    // Both getters return the same address, yet two references must be counted, because the two
    // smart pointers release separately. Once both have done so, the count is back at its base.
    EXPECT_EQ(before + 2, RefCount(driver));
    first.Release();
    second.Release();
    EXPECT_EQ(before, RefCount(driver));

    CComPtr<IIviDriverIdentity> identity;
    ASSERT_STATUS(S_OK, driver->get_Identity(identity.put()));
    EXPECT_EQ(Pointer(driver, IID_IIviDriverIdentity), static_cast<IUnknown*>(identity.Get()));
    CComPtr<IIviDriverUtility> utility;
    ASSERT_STATUS(S_OK, driver->get_Utility(utility.put()));
    EXPECT_EQ(Pointer(driver, IID_IIviDriverUtility), static_cast<IUnknown*>(utility.Get()));
}

TEST_F(ComTest, AnAggregatedDriverCountsTheReferencesItHandsOutOnItsOuterObject) {
    test::CountingOuter outer;
    CComPtr<IUnknown> inner;
    // COM allows an aggregated object to be created only with a request for IID_IUnknown. The
    // pointer received is the inner object's own IUnknown, through which the outer object controls
    // its lifetime.
    ASSERT_STATUS(S_OK, CoCreateInstance(CLSID_ZelkMultifunction, &outer, CLSCTX_INPROC_SERVER,
                                         IID_IUnknown, reinterpret_cast<void**>(inner.put())));
    outer.inner = inner.Get();
    IZelkMultifunction* root = nullptr;
    ASSERT_STATUS(S_OK,
                  inner->QueryInterface(IID_IZelkMultifunction, reinterpret_cast<void**>(&root)));
    // The count on the outer object goes from 2 with the root interface, to 3 with the utility
    // interface, and back to 1 after the releases. A reference counted on the inner object instead
    // would show up as a lower number here.
    EXPECT_EQ(2, outer.references);
    IIviDriverUtility* utility = nullptr;
    ASSERT_STATUS(S_OK, root->get_Utility(&utility));
    EXPECT_EQ(3, outer.references);
    // The handed-out interface answers for the aggregate.
    IUnknown* identity = nullptr;
    ASSERT_STATUS(S_OK, utility->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
    // Were the inner object's own IUnknown returned here, a client could tell the two objects
    // apart, which breaks the COM identity rule for aggregates.
    EXPECT_EQ(static_cast<IUnknown*>(&outer), identity);
    identity->Release();
    utility->Release();
    root->Release();
    EXPECT_EQ(1, outer.references);
    // Locals are destroyed in reverse order, so the inner pointer is released while the outer
    // object still exists. Clearing the member first leaves the outer object without a pointer to
    // a driver that is going away.
    outer.inner = nullptr;
}

// One area property of the root interface, called through its own interface type: the pointer
// it hands out in *area (a null area passes a null output).
template <class Interface, HRESULT (STDMETHODCALLTYPE IZelkMultifunction::*Get)(Interface**)>
HRESULT GetArea(IZelkMultifunction* driver, IUnknown** area) {
    // The getter needs an output of its exact interface type, so the pointer lands in a typed
    // local and is then converted to IUnknown. Taking the getter as a template argument gives the
    // instantiations one plain signature, which lets a table hold them as ordinary function
    // pointers.
    Interface* handedOut = nullptr;
    const HRESULT hr = (driver->*Get)(area != nullptr ? &handedOut : nullptr);
    if (area != nullptr) {
        *area = handedOut;
    }
    return hr;
}

TEST_F(ComTest, TheRootPropertiesHandOutTheDriversAreaInterfacesWhateverTheSession) {
    CComPtr<IZelkMultifunction> driver = CreateDriver();
    struct Area {
        const char* method;
        const IID* iid;
        HRESULT (*get)(IZelkMultifunction* driver, IUnknown** area);
    };
    const Area areas[] = {
        {"get_Counter", &IID_IZelkMultifunctionCounter,
         &GetArea<IZelkMultifunctionCounter, &IZelkMultifunction::get_Counter>},
        {"get_Dac", &IID_IZelkMultifunctionDac,
         &GetArea<IZelkMultifunctionDac, &IZelkMultifunction::get_Dac>},
        {"get_Dio", &IID_IZelkMultifunctionDio,
         &GetArea<IZelkMultifunctionDio, &IZelkMultifunction::get_Dio>},
        {"get_Measurement", &IID_IZelkMultifunctionMeasurement,
         &GetArea<IZelkMultifunctionMeasurement, &IZelkMultifunction::get_Measurement>},
        {"get_Trigger", &IID_IZelkMultifunctionTrigger,
         &GetArea<IZelkMultifunctionTrigger, &IZelkMultifunction::get_Trigger>},
        {"get_Calibration", &IID_IZelkMultifunctionCalibration,
         &GetArea<IZelkMultifunctionCalibration, &IZelkMultifunction::get_Calibration>},
        {"get_Platform", &IID_IZelkMultifunctionPlatform,
         &GetArea<IZelkMultifunctionPlatform, &IZelkMultifunction::get_Platform>},
    };
    // No initialised check: before Initialize, in a session and after Close alike.
    for (const char* state : {"before Initialize", "in a session", "after Close"}) {
        SCOPED_TRACE(state);
        // The states build on one driver and must run in the listed order: the first pass changes
        // nothing, the second opens the simulated session and the third closes it.
        if (std::string(state) == "in a session") {
            ASSERT_STATUS(S_OK,
                          driver->Initialize(Text(L""), VARIANT_FALSE, VARIANT_FALSE,
                                             Text(L"Simulate=true, DriverSetup=slots=(3=x)")));
        } else if (std::string(state) == "after Close") {
            ASSERT_STATUS(S_OK, driver->Close());
        }
        for (const Area& area : areas) {
            SCOPED_TRACE(area.method);
            // Read anew for each property, so a reference lost or leaked by one getter does not
            // upset the counts of the next.
            const ULONG before = RefCount(driver);
            IUnknown* first = nullptr;
            IUnknown* second = nullptr;
            EXPECT_STATUS(S_OK, area.get(driver, &first));
            EXPECT_STATUS(S_OK, area.get(driver, &second));
            EXPECT_FALSE(TakeErrorInformation().present);
            // The driver's own interface, one reference per call.
            EXPECT_EQ(Pointer(driver, *area.iid), first);
            EXPECT_EQ(first, second);
            EXPECT_EQ(before + 2, RefCount(driver));
            // The expectations above do not stop the test when they fail, so a getter that gave no
            // pointer must not lead to a call through null.
            if (first != nullptr) {
                first->Release();
            }
            if (second != nullptr) {
                second->Release();
            }
            EXPECT_EQ(before, RefCount(driver));

            // A null output is refused in the three states too, and the error text names the
            // called method and its parameter.
            EXPECT_STATUS(0x80047058, area.get(driver, nullptr));
            ExpectErrorInformation(IID_IZelkMultifunction,
                                   MessageText(MessageId::NullPointer, {area.method, "val"}));
        }
    }
    // Only the methods behind them need the session.
    CComPtr<IZelkMultifunctionMeasurement> measurement;
    ASSERT_STATUS(S_OK, driver->get_Measurement(measurement.put()));
    long count = -1;
    // The loop has left the driver closed by now, so getting the measurement interface succeeds
    // while reading through it fails as not initialized.
    EXPECT_STATUS(0x8004701D, measurement->get_FifoCount(&count));
    ExpectErrorInformation(IID_IZelkMultifunctionMeasurement,
                           MessageText(MessageId::NotInitialized));
}

TEST_F(ComTest, IdentityWithoutASessionAnswersTheDriversTextsThroughBothInterfaces) {
    CComPtr<IZelkMultifunction> driver = CreateDriver();
    CComPtr<IIviDriverIdentity> identity =
        Query<IIviDriverIdentity>(driver, IID_IIviDriverIdentity);
    CComPtr<IIviComponentIdentity> component =
        Query<IIviComponentIdentity>(driver, IID_IIviComponentIdentity);
    struct TextCase {
        const char* name;
        HRESULT (STDMETHODCALLTYPE IIviDriverIdentity::*get)(BSTR*);
        const char* expected;
    };
    const TextCase texts[] = {
        {"Description", &IIviDriverIdentity::get_Description,
         "Software driver for Ostrel Multifunction instruments"},
        {"Revision", &IIviDriverIdentity::get_Revision, "3.13.0.0"},
        {"Vendor", &IIviDriverIdentity::get_Vendor, "Ostrel Daravezador Corporation"},
        {"Identifier", &IIviDriverIdentity::get_Identifier, "ZelkMultifunction"},
        {"SupportedInstrumentModels", &IIviDriverIdentity::get_SupportedInstrumentModels,
         "qm4700-7316"},
    };
    for (const TextCase& c : texts) {
        SCOPED_TRACE(c.name);
        CComBSTR value;
        // The parentheses are needed because a function call binds tighter than the
        // pointer-to-member operator.
        EXPECT_STATUS(S_OK, (identity.Get()->*c.get)(value.put()));
        EXPECT_EQ(c.expected, TextOf(value));
    }
    CComBSTR vendor;
    EXPECT_STATUS(S_OK, component->get_Vendor(vendor.put()));
    EXPECT_EQ("Ostrel Daravezador Corporation", TextOf(vendor));
    long version = -1;
    EXPECT_STATUS(S_OK, identity->get_SpecificationMajorVersion(&version));
    EXPECT_EQ(0, version);
    // Set back to -1 so that the zero left by the major version cannot pass for an answer from the
    // minor version.
    version = -1;
    EXPECT_STATUS(S_OK, identity->get_SpecificationMinorVersion(&version));
    EXPECT_EQ(0, version);

    // The instrument's identity needs a session.
    CComBSTR model;
    EXPECT_STATUS(0x8004701D, identity->get_InstrumentModel(model.put()));
    // COM keeps error information per thread and a later call can replace it, so it is checked
    // right after the call that failed.
    ExpectErrorInformation(IID_IIviDriverIdentity, MessageText(MessageId::NotInitialized));
    EXPECT_STATUS(0x8004701D, identity->get_GroupCapabilities(model.put()));
    ExpectErrorInformation(IID_IIviDriverIdentity, MessageText(MessageId::NotInitialized));
}

TEST_F(ComTest, ConcurrentFailingCallsEachReportTheirOwnInterface) {
    CComPtr<IZelkMultifunction> driver = CreateDriver();
    CComPtr<IIviDriverUtility> utility = Query<IIviDriverUtility>(driver, IID_IIviDriverUtility);
    CComPtr<IIviDriverIdentity> identity =
        Query<IIviDriverIdentity>(driver, IID_IIviDriverIdentity);
    constexpr int kRounds = 300;
    // The worker threads only count, and the main thread asserts on the totals. A round can add
    // two, one for a wrong status and one for wrong error information, so 300 rounds on two
    // threads give at most 1200.
    std::atomic<int> wrong{0};
    std::atomic<int> done{0};
    auto run = [&](auto call, const IID& iid) {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        for (int i = 0; i < kRounds; ++i) {
            if (call() != static_cast<HRESULT>(0x8004701D)) {
                ++wrong;
            }
            // Taken on the calling thread straight after its own call. If the driver kept the
            // failing interface in state shared by both threads, one thread would at times find
            // the other's interface ID here.
            const ErrorInformation info = TakeErrorInformation();
            if (!info.present || !IsEqualGUID(iid, info.iid)) {
                ++wrong;
            }
        }
        ++done;
        CoUninitialize();
    };
    // The lambdas capture the interface pointers by reference, which holds because both threads
    // are joined before those locals go out of scope.
    std::thread resets(
        run, [&] { return utility->Reset(); }, std::cref(IID_IIviDriverUtility));
    std::thread models(
        run,
        [&] {
            CComBSTR model;
            return identity->get_InstrumentModel(model.put());
        },
        std::cref(IID_IIviDriverIdentity));
    resets.join();
    models.join();
    // Shows that both loops ran to their end; without it, a count of zero errors could also come
    // from a thread that did no work.
    EXPECT_EQ(2, done.load());
    EXPECT_EQ(0, wrong.load());
}

}  // namespace
}  // namespace zelk::driver_test
