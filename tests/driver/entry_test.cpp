// The entry bodies by the method table: the loaded type libraries agree with the table, and every
// method of the table is called through its virtual-table slot (DispCallFunc, with arguments made
// from the type information) to check the initialised check or its skip, the null checks, the
// zeroed outputs and the error information.
#include <windows.h>

#include <oleauto.h>

#include <map>
#include <string>
#include <vector>

#include "ComMethodTable.h"
#include "channel_kinds.h"
#include "driver_test_support.h"
#include "method_types.h"

namespace zelk::driver_test {
namespace {

using table::Direction;
using table::MethodRow;

// Written with its top bit set, the literal is unsigned; the cast turns it into the negative
// HRESULT that FAILED recognises. Driver methods that need a session are expected to return it,
// and so are channel methods after Close.
constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x8004701D);
constexpr HRESULT kNullPointer = static_cast<HRESULT>(0x80047058);

// One argument of a call: its value, and for a pointer parameter the variable it points to,
// filled with a sentinel that shows whether the call touched it.
struct Argument {
    // Selects which union member is live, and so how Untouched compares it and what the destructor
    // frees.
    VARTYPE pointee = VT_EMPTY;  // VT_EMPTY: passed by value
    // For a pointer parameter this holds the address of variable below as an integer, so an
    // Argument must not move between being filled and the call.
    VARIANT value{};
    // The members share one address, so &variable serves as the output pointer whatever type the
    // method writes through it.
    union {
        VARIANT_BOOL boolean;
        LONG number;
        double real;
        BSTR text;
        IUnknown* object;
    } variable{};
    // A second copy of the BSTR pointer put into variable.text. It lets the call's effect be seen
    // by pointer comparison and keeps the string reachable for freeing after the method has
    // overwritten the variable.
    BSTR sentinelText = nullptr;
    // Set when null was passed instead of the variable's address. The variable still holds its
    // sentinel, so Untouched is true for it.
    bool null = false;
};

// The sentinels differ from zero, so an output that was zeroed can be told from one that was never
// written.
constexpr LONG kSentinelNumber = 0x5A5A5A5A;
constexpr double kSentinelReal = 12.5;
// Neither VARIANT_FALSE (0) nor VARIANT_TRUE (-1), so a method that stores either one is noticed.
constexpr VARIANT_BOOL kSentinelBool = 0x2A;
// An invented address that must never be dereferenced; the destructor of Call compares against it
// before calling Release.
IUnknown* const kSentinelObject = reinterpret_cast<IUnknown*>(0x1230);

// The result of a call by the table, with its arguments as the call left them.
struct Call {
    // Stays in place when Invoke finds no function at the slot, so a call that was never made
    // cannot pass for S_OK or for one of the expected refusals.
    HRESULT hr = E_UNEXPECTED;
    std::vector<Argument> arguments;

    // Compares the variable with the sentinel Invoke put there. A BSTR is compared by pointer, so
    // a new string with the same text still counts as touched. By-value arguments have no variable
    // and give true, which lets the tests loop over all arguments without sorting them first.
    bool Untouched(std::size_t index) const {
        const Argument& a = arguments[index];
        switch (a.pointee) {
            case VT_BOOL:
                return a.variable.boolean == kSentinelBool;
            case VT_I4:
                return a.variable.number == kSentinelNumber;
            case VT_R8:
                return a.variable.real == kSentinelReal;
            case VT_BSTR:
                return a.variable.text == a.sentinelText;
            case VT_UNKNOWN:
                return a.variable.object == kSentinelObject;
            default:
                return true;
        }
    }
    bool Zero(std::size_t index) const {
        const Argument& a = arguments[index];
        switch (a.pointee) {
            case VT_BOOL:
                return a.variable.boolean == VARIANT_FALSE;
            case VT_I4:
                return a.variable.number == 0;
            case VT_R8:
                return a.variable.real == 0.0;
            case VT_BSTR:
                return a.variable.text == nullptr;
            case VT_UNKNOWN:
                return a.variable.object == nullptr;
            default:
                return true;
        }
    }

    Call() = default;
    // The destructor frees strings and releases objects, so a copy would do both twice. A move
    // empties the source's vector and leaves its destructor nothing to free.
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    Call(Call&&) = default;
    ~Call() {
        for (Argument& a : arguments) {
            if (a.pointee == VT_BSTR) {
                // If the method left the variable alone, both pointers name the same string, and
                // freeing both would free it twice. A null left by the method is harmless to
                // SysFreeString.
                if (a.variable.text != a.sentinelText) {
                    SysFreeString(a.variable.text);
                }
                SysFreeString(a.sentinelText);
            }
            // An interface pointer handed out by the method carries a reference owned by the
            // caller, which is given back here; null and the sentinel are no objects.
            if (a.pointee == VT_UNKNOWN && a.variable.object != nullptr &&
                a.variable.object != kSentinelObject) {
                a.variable.object->Release();
            }
            // Frees the BSTR of a by-value text input. For pointer parameters the VARIANT holds
            // only an address and owns nothing.
            if (a.pointee == VT_EMPTY) {
                VariantClear(&a.value);
            }
        }
    }
};

// Calls the method of a row on `object` (the row's interface) with neutral inputs and sentinel
// outputs; the pointer parameter at nullIndex (if any) is passed as null.
Call Invoke(IUnknown* object, ITypeInfo* type, const MethodRow& row, int nullIndex = -1) {
    Call call;
    std::vector<FUNCDESC*> held;
    // The descriptions collected in held are released only after the call, because function is
    // read until then.
    const FUNCDESC* function = FunctionAt(type, row.slot, held);
    if (function == nullptr) {
        ADD_FAILURE() << row.interfaceName << "." << row.method << ": no function at its slot";
        return call;
    }
    // Sized once before the loop, since addresses of elements are stored below; growing the vector
    // later would leave those pointers dangling.
    call.arguments.resize(static_cast<std::size_t>(function->cParams));
    // Parallel lists for the slot call: types[i] describes the argument that values[i] points to,
    // in the order of the parameters.
    std::vector<VARTYPE> types;
    std::vector<VARIANT*> values;
    for (int i = 0; i < function->cParams; ++i) {
        Argument& a = call.arguments[static_cast<std::size_t>(i)];
        const TYPEDESC& description = function->lprgelemdescParam[i].tdesc;
        if (description.vt == VT_PTR) {
            a.pointee = BaseType(type, *description.lptdesc);
            // A pointer to a pointer is an interface output, so this overrides the base type found
            // above. Such a parameter nests as VT_PTR, VT_PTR, then the interface's type.
            if (description.lptdesc->vt == VT_PTR) {
                a.pointee = VT_UNKNOWN;  // an interface pointer's address
            }
            switch (a.pointee) {
                case VT_BOOL:
                    a.variable.boolean = kSentinelBool;
                    break;
                case VT_I4:
                    a.variable.number = kSentinelNumber;
                    break;
                case VT_R8:
                    a.variable.real = kSentinelReal;
                    break;
                case VT_BSTR:
                    a.sentinelText = SysAllocString(L"sentinel");
                    a.variable.text = a.sentinelText;
                    break;
                default:
                    a.variable.object = kSentinelObject;
                    break;
            }
            // The default nullIndex of -1 matches no parameter, so every output then gets a real
            // address.
            a.null = i == nullIndex;
            // The address travels as a 64-bit integer, which has the size of a pointer in a 64-bit
            // process.
            V_VT(&a.value) = VT_I8;
            V_I8(&a.value) = a.null ? 0 : reinterpret_cast<LONGLONG>(&a.variable);
            types.push_back(VT_I8);
        } else {
            const VARTYPE vt = BaseType(type, description);
            V_VT(&a.value) = vt;
            // Other by-value inputs keep the zero of the value-initialised VARIANT: number 0,
            // boolean false. A text gets its own BSTR, which the destructor of Call clears.
            if (vt == VT_BSTR) {
                V_BSTR(&a.value) = SysAllocString(L"in");
            }
            types.push_back(vt);
        }
        values.push_back(&a.value);
    }
    call.hr = CallThroughSlot(object, *function, types, values, row.method);
    for (FUNCDESC* f : held) {
        type->ReleaseFuncDesc(f);
    }
    return call;
}

// Gives each test a fresh driver without a session, plus the type libraries that Invoke needs to
// build its arguments. Tests that need a session call Initialize themselves.
class EntryTableTest : public DriverComTest {
protected:
    void SetUp() override {
        DriverComTest::SetUp();
        driver = CreateDriver();
        // A fatal failure here keeps the test body from running, so the tests can use driver
        // without checking it.
        ASSERT_NE(nullptr, driver.Get());
        libraries = std::make_unique<TypeLibraries>();
    }
    void TearDown() override {
        // The COM references must go before the base class calls CoUninitialize; left to the
        // members' destructors they would be released after it.
        libraries.reset();
        driver.Release();
        DriverComTest::TearDown();
    }

    // The row's interface of the driver, or null when the driver's map lacks it.
    CComPtr<IUnknown> InterfaceOf(const MethodRow& row) {
        CComPtr<IUnknown> itf;
        // The result is not checked here: a refused interface shows as a null pointer, which the
        // callers assert on with the row's name in the trace.
        driver->QueryInterface(*row.iid, reinterpret_cast<void**>(itf.put()));
        return itf;
    }

    CComPtr<IZelkMultifunction> driver;
    std::unique_ptr<TypeLibraries> libraries;
};

bool IsDriverRow(const MethodRow& row) {
    return std::string(row.className) == "ZelkMultifunction";
}

TEST_F(EntryTableTest, TheLoadedTypeLibrariesAgreeWithTheTable) {
    // Counted before the comparison because the total is needed at an interface's first row.
    // Comparing it with cFuncs finds methods that the library has and the table lacks, which a
    // check row by row would miss.
    std::map<std::string, int> rowsPerInterface;
    for (const MethodRow& row : table::kMethods) {
        ++rowsPerInterface[row.interfaceName];
    }
    for (const MethodRow& row : table::kMethods) {
        SCOPED_TRACE(std::string(row.interfaceName) + "." + row.method);
        CComPtr<ITypeInfo> type = libraries->Of(*row.iid);
        ASSERT_NE(nullptr, type.Get());
        TYPEATTR* attributes = nullptr;
        ASSERT_STATUS(S_OK, type->GetTypeAttr(&attributes));
        EXPECT_EQ(rowsPerInterface[row.interfaceName], attributes->cFuncs);
        type->ReleaseTypeAttr(attributes);

        std::vector<FUNCDESC*> held;
        const FUNCDESC* function = FunctionAt(type, row.slot, held);
        ASSERT_NE(nullptr, function);
        EXPECT_EQ(row.method, CppName(type, *function));
        // Fatal, because the loop below indexes the library's parameter array by the table's
        // count.
        ASSERT_EQ(row.parameterCount, function->cParams);
        // Element 0 takes the method's own name, leaving room for eight parameters. Entries that
        // GetNames does not fill stay null.
        BSTR names[9] = {};
        UINT named = 0;
        type->GetNames(function->memid, names, 9, &named);
        for (int i = 0; i < row.parameterCount; ++i) {
            const table::ParameterRow& parameter = row.parameters[i];
            const USHORT flags = function->lprgelemdescParam[i].paramdesc.wParamFlags;
            // Both flags are tested first, since an in-out parameter would also satisfy the test
            // for out alone. FIN with FOUT gives InOut, FOUT alone gives Out, and anything else
            // gives In.
            const Direction direction = (flags & PARAMFLAG_FIN) && (flags & PARAMFLAG_FOUT)
                                            ? Direction::InOut
                                        : (flags & PARAMFLAG_FOUT) ? Direction::Out
                                                                   : Direction::In;
            EXPECT_EQ(static_cast<int>(parameter.direction), static_cast<int>(direction))
                << parameter.name;
            // A putter's value has no name in the library.
            if (static_cast<UINT>(i + 1) < named) {
                // Names are shifted by one because of the method's name. A getter with one named
                // parameter has named = 2, so i = 0 is compared with names[1]; a putter with named
                // = 1 fails 1 < 1 and is skipped.
                EXPECT_EQ(parameter.name, TextOf(names[i + 1]));
            }
        }
        // GetNames passes ownership of the strings to the caller; freeing the null entries does
        // nothing.
        for (BSTR& name : names) {
            SysFreeString(name);
        }
        for (FUNCDESC* f : held) {
            type->ReleaseFuncDesc(f);
        }
    }
}

TEST_F(EntryTableTest, WithoutASessionCheckedMethodsRefuseBeforeTouchingTheirOutputs) {
    // Guards against an empty pass: if the filter matched no row, the loop would check nothing and
    // the test would still succeed.
    int checked = 0;
    for (const MethodRow& row : table::kMethods) {
        if (!IsDriverRow(row) || !row.checksInitialized) {
            continue;
        }
        SCOPED_TRACE(std::string(row.interfaceName) + "." + row.method);
        CComPtr<IUnknown> itf = InterfaceOf(row);
        ASSERT_NE(nullptr, itf.Get());
        const Call call = Invoke(itf, libraries->Of(*row.iid), row);
        EXPECT_STATUS(kNotInitialized, call.hr);
        ExpectErrorInformation(*row.iid, MessageText(MessageId::NotInitialized));
        for (std::size_t i = 0; i < call.arguments.size(); ++i) {
            // An output that had already been zeroed would fail here, so this pins the order: the
            // session check comes before any write.
            EXPECT_TRUE(call.Untouched(i)) << row.parameters[i].name;
        }
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

TEST_F(EntryTableTest, WithoutASessionTheOtherMethodsRunAndZeroTheirOutputsFirst) {
    for (const MethodRow& row : table::kMethods) {
        // Initialize would start a session; its entry is covered by the session tests.
        if (!IsDriverRow(row) || row.checksInitialized || std::string(row.method) == "Initialize") {
            continue;
        }
        SCOPED_TRACE(std::string(row.interfaceName) + "." + row.method);
        CComPtr<IUnknown> itf = InterfaceOf(row);
        ASSERT_NE(nullptr, itf.Get());
        const Call call = Invoke(itf, libraries->Of(*row.iid), row);
        // These methods hand out another interface of the same object, so the expected result
        // depends on what the driver answers to QueryInterface and is worked out here from the
        // type information.
        if (std::string(row.bridge) == "self") {
            // The object's own interface of the output's type, or E_NOINTERFACE (output null,
            // no error information) while the driver's map lacks it.
            FUNCDESC* function = nullptr;
            CComPtr<ITypeInfo> type = libraries->Of(*row.iid);
            std::vector<FUNCDESC*> held;
            function = const_cast<FUNCDESC*>(FunctionAt(type, row.slot, held));
            ASSERT_NE(nullptr, function);
            CComPtr<ITypeInfo> outType;
            // Follows the output parameter's type through two pointer levels to the interface's
            // type reference, whose GUID is the IID to ask the driver for.
            ASSERT_STATUS(S_OK, type->GetRefTypeInfo(
                                    function->lprgelemdescParam[0].tdesc.lptdesc->lptdesc->hreftype,
                                    outType.put()));
            TYPEATTR* attributes = nullptr;
            ASSERT_STATUS(S_OK, outType->GetTypeAttr(&attributes));
            // Copied out first, because the attributes are invalid once released.
            const IID outIid = attributes->guid;
            outType->ReleaseTypeAttr(attributes);
            type->ReleaseFuncDesc(function);
            IUnknown* expected = nullptr;
            if (SUCCEEDED(driver->QueryInterface(outIid, reinterpret_cast<void**>(&expected)))) {
                // Only the pointer's value is needed for the comparison below; the fixture's
                // driver reference keeps the object alive.
                expected->Release();
            }
            EXPECT_STATUS(expected != nullptr ? S_OK : E_NOINTERFACE, call.hr);
            // Compares identity: the method must return the very pointer that QueryInterface gives
            // for that IID, or null if it gives none.
            EXPECT_EQ(expected, call.arguments[0].variable.object);
            if (expected == nullptr) {
                EXPECT_FALSE(TakeErrorInformation().present);
            }
            continue;
        }
        EXPECT_STATUS(S_OK, call.hr);
        EXPECT_FALSE(TakeErrorInformation().present);
        for (std::size_t i = 0; i < call.arguments.size(); ++i) {
            const Argument& a = call.arguments[i];
            if (a.pointee == VT_BSTR) {
                EXPECT_NE(nullptr, a.variable.text);  // a text, not the sentinel nor null
                EXPECT_NE(a.sentinelText, a.variable.text);
            } else if (a.pointee != VT_EMPTY) {
                // A changed value is all that can be asked in general: a zero result and a real
                // one both differ from the sentinel.
                EXPECT_FALSE(call.Untouched(i)) << row.parameters[i].name;
            }
        }
    }
}

TEST_F(EntryTableTest, ANullOutputIsRefusedByNameBeforeAnyOutputIsZeroed) {
    // First the methods that skip the initialised check, then, in a simulated session, the rest.
    for (const bool session : {false, true}) {
        // The second pass needs a session, as its methods would otherwise stop at the session
        // check and never reach the null check.
        if (session) {
            CComBSTR resource;
            CComBSTR options;
            ASSERT_STATUS(S_OK, resource.Assign(L""));
            ASSERT_STATUS(S_OK, options.Assign(L"Simulate=true, DriverSetup=slots=(3=x)"));
            ASSERT_STATUS(S_OK,
                          driver->Initialize(resource, VARIANT_FALSE, VARIANT_FALSE, options));
        }
        for (const MethodRow& row : table::kMethods) {
            // Without a session this keeps the rows that skip the check, with one the rows that
            // make it, so each driver row is handled in exactly one pass.
            if (!IsDriverRow(row) || row.checksInitialized != session) {
                continue;
            }
            CComPtr<IUnknown> itf = InterfaceOf(row);
            ASSERT_NE(nullptr, itf.Get());
            // One call for each output, with only that one null. A method with outputs at 1 and 2
            // is called twice, and the error must name the right one each time.
            for (int index = 0; index < row.parameterCount; ++index) {
                const table::ParameterRow& parameter = row.parameters[index];
                if (parameter.direction == Direction::In) {
                    continue;
                }
                SCOPED_TRACE(std::string(row.interfaceName) + "." + row.method + " " +
                             parameter.name);
                const Call call = Invoke(itf, libraries->Of(*row.iid), row, index);
                EXPECT_STATUS(kNullPointer, call.hr);
                // The message names the method and the parameter's traceName, not the name that
                // the type library gives it.
                ExpectErrorInformation(*row.iid, MessageText(MessageId::NullPointer,
                                                             {row.method, parameter.traceName}));
                for (std::size_t i = 0; i < call.arguments.size(); ++i) {
                    // With the second output null, the first must still hold its sentinel; a
                    // method that checked and zeroed its outputs one after the other would fail
                    // here.
                    EXPECT_TRUE(call.Untouched(i));
                }
            }
        }
    }
    EXPECT_STATUS(S_OK, driver->Close());
}

// ---- The channel classes' rows ---------------------------------------------------------------

// The first channel object of a channel class of the table, from the driver's collection.
CComPtr<IUnknown> FirstChannel(IZelkMultifunction* driver, const std::string& className) {
    for (const KindRow& kind : kKinds) {
        if (className == kind.className) {
            // The channel's name is the kind's prefix followed by 1.
            return ChannelOf(driver, kind.kind, std::string(kind.prefix) + "1");
        }
    }
    ADD_FAILURE() << "no channel kind " << className;
    return {};
}

TEST_F(EntryTableTest, ChannelMethodsRefuseNullOutputsByNameAndDetachedChannelsRefuseAll) {
    CComBSTR resource;
    CComBSTR options;
    ASSERT_STATUS(S_OK, resource.Assign(L""));
    ASSERT_STATUS(S_OK, options.Assign(L"Simulate=true, DriverSetup=slots=(3=x)"));
    ASSERT_STATUS(S_OK, driver->Initialize(resource, VARIANT_FALSE, VARIANT_FALSE, options));
    // One channel for each class, reused for all its rows. The map's references also keep the
    // channels alive over Close for the second half of the test.
    std::map<std::string, CComPtr<IUnknown>> channels;
    int rows = 0;
    for (const MethodRow& row : table::kMethods) {
        if (IsDriverRow(row)) {
            continue;
        }
        ++rows;
        // A reference into the map: the first lookup of a class inserts a null pointer, and the
        // assignment below fills that same entry.
        CComPtr<IUnknown>& channel = channels[row.className];
        if (channel == nullptr) {
            channel = FirstChannel(driver, row.className);
            ASSERT_NE(nullptr, channel.Get()) << row.className;
        }
        // The second loop expects each of these rows to refuse after Close, which presupposes this
        // flag.
        EXPECT_TRUE(row.checksInitialized) << row.method;
        for (int index = 0; index < row.parameterCount; ++index) {
            const table::ParameterRow& parameter = row.parameters[index];
            if (parameter.direction == Direction::In) {
                continue;
            }
            SCOPED_TRACE(std::string(row.interfaceName) + "." + row.method + " " + parameter.name);
            // The channel is passed without a QueryInterface for the row's IID, so its pointer
            // must already lead to the virtual table that the row's slot counts in.
            const Call call = Invoke(channel, libraries->Of(*row.iid), row, index);
            EXPECT_STATUS(kNullPointer, call.hr);
            ExpectErrorInformation(
                *row.iid, MessageText(MessageId::NullPointer, {row.method, parameter.traceName}));
            for (std::size_t i = 0; i < call.arguments.size(); ++i) {
                EXPECT_TRUE(call.Untouched(i));
            }
        }
    }
    // 74 rows in total. Adding or removing a channel method in the table means adjusting this sum;
    // it also catches a filter that skips rows unnoticed.
    EXPECT_EQ(51 + 14 + 9, rows);

    // Kept over Close: every method is refused before it looks at its arguments.
    EXPECT_STATUS(S_OK, driver->Close());
    for (const MethodRow& row : table::kMethods) {
        if (IsDriverRow(row)) {
            continue;
        }
        SCOPED_TRACE(std::string(row.interfaceName) + "." + row.method);
        // The first loop has filled the map for each class met here, so the lookup gives a live
        // channel. No output is null this time, which leaves the closed session as the reason to
        // refuse.
        const Call call = Invoke(channels[row.className], libraries->Of(*row.iid), row);
        EXPECT_STATUS(kNotInitialized, call.hr);
        // Unlike the driver's own methods without a session, a detached channel returns the bare
        // status and sets no error information.
        EXPECT_FALSE(TakeErrorInformation().present);
        for (std::size_t i = 0; i < call.arguments.size(); ++i) {
            EXPECT_TRUE(call.Untouched(i)) << row.parameters[i].name;
        }
    }
}

}  // namespace
}  // namespace zelk::driver_test
