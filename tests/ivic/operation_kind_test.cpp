// The kinds of the exported operation functions (ivic/IviCOperations.h), linked in and run over
// the scripted driver class: what each kind hands its COM method (converted arguments, the
// incoming values of in/out parameters), how it combines the method's status with the copy into
// the caller's buffer, where a channel loop stops, and that every reference is given back. The
// driver answers the operation interfaces from an object of this file, whose methods write their
// outputs whatever they return, so only the kinds decide what reaches the caller.
#include <gtest/gtest.h>

#include <windows.h>

#include <oleauto.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "com/bstr.h"
#include "fake_ivi_driver.h"
#include "ivi/ivi_session.h"
#include "ivic/IviCOperations.h"
#include "status_assertions.h"

// Test interfaces for the shapes of COM method the kinds call.
enum TestMode { TestModeFirst = 1000 };

// One interface covers four argument shapes: inputs only, an output, an in/out value and a
// returned string. The mode parameter is an enum rather than an integer, so a kind has to convert
// the caller's ViInt32 to the type the method declares.
struct ITestOperations : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Configure(VARIANT_BOOL flag, BSTR text, TestMode mode,
                                                double value) = 0;
    // The implementation below reads the incoming value before it overwrites it, so whoever calls
    // this has to pass an initialised variable. That is how the tests see what an output parameter
    // held on entry.
    virtual HRESULT STDMETHODCALLTYPE get_Value(BSTR name, long* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Exchange(BSTR name, double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Text(long index, BSTR* text) = 0;
};
// No UUID is declared for this interface, so __uuidof cannot name it. A channel is reached only
// through get_Item of the collection, which is the interface the driver is queried for.
struct ITestChannel : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Configure(VARIANT_BOOL flag, BSTR text, TestMode mode,
                                                double value) = 0;
};
struct ITestChannelCollection : public IUnknown {
    // A successful call hands out a channel with one reference already added, which the receiver
    // has to release. On failure the channel pointer is set to null.
    virtual HRESULT STDMETHODCALLTYPE get_Item(BSTR name, ITestChannel** channel) = 0;
};
// {5B1E2C3D-7A40-4E21-9F63-1C0D8E2B4A71}, {5B1E2C3D-7A40-4E21-9F63-1C0D8E2B4A72}
__CRT_UUID_DECL(ITestOperations, 0x5b1e2c3d, 0x7a40, 0x4e21, 0x9f, 0x63, 0x1c, 0x0d, 0x8e, 0x2b,
                0x4a, 0x71)
__CRT_UUID_DECL(ITestChannelCollection, 0x5b1e2c3d, 0x7a40, 0x4e21, 0x9f, 0x63, 0x1c, 0x0d, 0x8e,
                0x2b, 0x4a, 0x72)

namespace {

using namespace zelk::ivic;
using zelk::ivic_test::FakeDriverClass;
using zelk::ivic_test::kFakeDriverClsid;
using zelk::ivic_test::Outcome;
using zelk::testing::Hex;

// Each HRESULT is paired with the status it must become. The sign carries the outcome on both
// sides: 0x80047010 and 0xBFFA0010 have the top bit set and are negative, while 0x00047065 and
// 0x3FFA0065 are positive. Tests for "negative" and for "non-zero" therefore treat a warning
// differently.
constexpr HRESULT kInvalidValue = static_cast<HRESULT>(0x80047010);
constexpr ViStatus kInvalidValueStatus = Signed32(0xBFFA0010u);
constexpr HRESULT kWarning = static_cast<HRESULT>(0x00047065);
constexpr ViStatus kWarningStatus = Signed32(0x3FFA0065u);

// The template argument that tells ConfigureChannels which collection to ask the driver for and
// which interface its items have. The member names are what the template looks up, so they cannot
// be renamed here alone.
struct TestChannelKind {
    using Collection = ITestChannelCollection;
    using Channel = ITestChannel;
    static const IID& CollectionIid() { return __uuidof(ITestChannelCollection); }
};

// Keeps a null BSTR apart from an empty one: null becomes null without quotes, empty becomes ''.
// The length comes from SysStringLen, so a NUL inside the text would not cut the recorded argument
// short.
std::wstring Describe(BSTR text) {
    return text == nullptr ? L"null" : L"'" + std::wstring(text, SysStringLen(text)) + L"'";
}
// Only the presence of an array is recorded, not its contents. That is enough here, because the
// tests expect the read methods to be handed null pointers.
std::wstring Describe(const SAFEARRAY* array) {
    return array == nullptr ? L"null" : L"array";
}

// What a FIFO read hands out for one array: none, `count` values counting up from `first`, or an
// array the layer cannot read as doubles.
struct ReturnedArray {
    // NotDouble is a real array with a different element type, so it exercises the layer's refusal
    // to read it, whereas None exercises a null pointer after a successful call. The two lead to
    // different statuses in the read tests.
    enum class Kind { None, Values, NotDouble };
    Kind kind = Kind::None;
    int count = 0;
    double first = 0.0;
};
// Values(4, 1.0), for example, describes an array holding 1, 2, 3 and 4.
ReturnedArray Values(int count, double first) {
    return {ReturnedArray::Kind::Values, count, first};
}
const ReturnedArray kNoArray{};
const ReturnedArray kNotDouble{ReturnedArray::Kind::NotDouble, 3, 0.0};

// Builds a new array on each call and passes its ownership to the receiver, which must destroy it.
// A null result stands for Kind::None, but it also comes back if the system cannot create the
// array.
SAFEARRAY* MakeArray(const ReturnedArray& returned) {
    if (returned.kind == ReturnedArray::Kind::None) {
        return nullptr;
    }
    SAFEARRAYBOUND bound{static_cast<ULONG>(returned.count), 0};
    if (returned.kind == ReturnedArray::Kind::NotDouble) {
        // The element type is VT_I4, so the count is honoured while `first` plays no part.
        return SafeArrayCreate(VT_I4, 1, &bound);
    }
    SAFEARRAY* array = SafeArrayCreate(VT_R8, 1, &bound);
    double* values = nullptr;
    // The data may be written only between the access and unaccess calls, since the access locks
    // the array. An array left locked could not be destroyed by the receiver.
    if (array != nullptr &&
        SUCCEEDED(SafeArrayAccessData(array, reinterpret_cast<void**>(&values)))) {
        for (int i = 0; i < returned.count; ++i) {
            values[i] = returned.first + i;
        }
        SafeArrayUnaccessData(array);
    }
    return array;
}

// The interfaces the driver lacks, with every call recorded ("Configure(-1, 'a', 1003, 2.5)") and
// every result scripted by method name ("SelfTest", "CH2.Configure"); outputs are written on
// every call.
class Operations final : public IIviDriverUtility,
                         public IIviDriverIdentity,
                         public IIviDriverOperation,
                         public ITestOperations,
                         public ITestChannelCollection,
                         public IZelkMultifunctionMeasurement {
public:
    // A channel is owned by the map in Operations, not by its reference count, so Release does not
    // delete it. Its references are added to the owner's counter, which lets the one check in
    // TearDown cover channels and interfaces together.
    class Channel final : public ITestChannel {
    public:
        Channel(Operations& owner, std::wstring name) : owner_(owner), name_(std::move(name)) {}
        // A channel answers no query at all, so the code under test has to use the pointer from
        // get_Item as it is.
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return ++owner_.references; }
        ULONG STDMETHODCALLTYPE Release() override { return --owner_.references; }
        HRESULT STDMETHODCALLTYPE Configure(VARIANT_BOOL flag, BSTR text, TestMode mode,
                                            double value) override {
            // The channel's name becomes part of the method name, giving "CH2.Configure" both as
            // the recorded call and as the key for its outcome. A test can therefore make one
            // channel fail while the others succeed.
            return owner_.Answer(name_ + L".Configure", Arguments(flag, text, mode, value));
        }

    private:
        Operations& owner_;
        std::wstring name_;
    };

    Operations() {
        // These are the only names get_Item finds. The channel test relies on CH9 being absent.
        for (const wchar_t* name : {L"CH1", L"CH2", L"CH3", L"CH4"}) {
            channels_.emplace(name, std::make_unique<Channel>(*this, name));
        }
    }

    // What a test scripts and reads.
    std::map<std::wstring, Outcome> outcomes;      // missing: S_OK
    std::map<std::wstring, std::wstring> texts;    // the text each method hands out
    long longOut = 0;                              // get_Value, SelfTest, ErrorQuery
    double doubleOut = 0.0;                        // Exchange
    std::map<std::wstring, ReturnedArray> arrays;  // "Data", "Time", "Fraction" of the reads
    double timeOut = 0.0;                          // ReadLatest
    double fractionOut = 0.0;
    std::vector<std::wstring> calls;
    // Starts at zero rather than one, because the fixture owns this object directly. Any balanced
    // use brings it back to zero; a positive rest means a missing Release, a negative one a
    // Release too many.
    std::atomic<long> references{0};

    // IUnknown, for every interface.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        *object = nullptr;
        // Each branch casts to the requested base before the pointer is stored as void*. The bases
        // have separate vtable pointers at different addresses, so storing a plain `this` would
        // make the caller use the wrong table for every interface but the one at the start of the
        // object.
        if (IsEqualIID(iid, IID_IIviDriverUtility)) {
            *object = static_cast<IIviDriverUtility*>(this);
        } else if (IsEqualIID(iid, IID_IIviDriverIdentity)) {
            *object = static_cast<IIviDriverIdentity*>(this);
        } else if (IsEqualIID(iid, IID_IIviDriverOperation)) {
            *object = static_cast<IIviDriverOperation*>(this);
        } else if (IsEqualIID(iid, __uuidof(ITestOperations))) {
            *object = static_cast<ITestOperations*>(this);
        } else if (IsEqualIID(iid, __uuidof(ITestChannelCollection))) {
            *object = static_cast<ITestChannelCollection*>(this);
        } else if (IsEqualIID(iid, __uuidof(IZelkMultifunctionMeasurement))) {
            *object = static_cast<IZelkMultifunctionMeasurement*>(this);
        } else {
            return E_NOINTERFACE;
        }
        // Reached only when an interface was found, so a refused query leaves the count unchanged.
        AddRef();
        return S_OK;
    }
    // This single override serves the AddRef of all the inherited interfaces, so it makes no
    // difference through which one a reference was taken or given back.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }

    // ITestOperations
    HRESULT STDMETHODCALLTYPE Configure(VARIANT_BOOL flag, BSTR text, TestMode mode,
                                        double value) override {
        return Answer(L"Configure", Arguments(flag, text, mode, value));
    }
    HRESULT STDMETHODCALLTYPE get_Value(BSTR name, long* value) override {
        // The arguments are turned into text before the output is overwritten; the other order
        // would record the scripted answer instead of what the kind passed in.
        const std::wstring arguments = Describe(name) + L", " + std::to_wstring(*value);
        *value = longOut;
        return Answer(L"get_Value", arguments);
    }
    HRESULT STDMETHODCALLTYPE Exchange(BSTR name, double* value) override {
        // The incoming value is captured first here as well. With 12.5 from the caller the record
        // reads "Exchange(null, 12.500000)", which proves that the value went in before 0.75 came
        // out.
        const std::wstring arguments = Describe(name) + L", " + std::to_wstring(*value);
        *value = doubleOut;
        return Answer(L"Exchange", arguments);
    }
    HRESULT STDMETHODCALLTYPE get_Text(long index, BSTR* text) override {
        return Text(L"get_Text", std::to_wstring(index), text);
    }

    // ITestChannelCollection
    HRESULT STDMETHODCALLTYPE get_Item(BSTR name, ITestChannel** channel) override {
        // A null name is looked up as the empty string, which keeps std::wstring from being built
        // from a null pointer. No channel has that name, so the result is E_INVALIDARG.
        const auto found = channels_.find(name == nullptr ? L"" : name);
        *channel = nullptr;
        if (found == channels_.end()) {
            // This failure bypasses Answer, so lookups neither appear in `calls` nor can be
            // scripted. The channel test counts on that when it expects an empty call list for a
            // selector that does not resolve.
            return E_INVALIDARG;
        }
        *channel = found->second.get();
        (*channel)->AddRef();
        return S_OK;
    }

    // IZelkMultifunctionMeasurement: the reads hand out their scripted arrays.
    HRESULT STDMETHODCALLTYPE ReadFifo(LONG timeout, LONG scans, SAFEARRAY** data, SAFEARRAY** time,
                                       SAFEARRAY** fraction) override {
        // Whatever the three pointers held on entry is described, then replaced without being
        // destroyed. That is sound only for null on entry, which the expected call text of the
        // tests demands.
        const std::wstring arguments = std::to_wstring(timeout) + L", " + std::to_wstring(scans) +
                                       L", " + Describe(*data) + L", " + Describe(*time) + L", " +
                                       Describe(*fraction);
        *data = MakeArray(arrays[L"Data"]);
        *time = MakeArray(arrays[L"Time"]);
        *fraction = MakeArray(arrays[L"Fraction"]);
        // The arrays have been handed out by now even if the scripted result is a failure. The
        // code under test must then still dispose of them and keep them from the caller.
        return Answer(L"ReadFifo", arguments);
    }
    HRESULT STDMETHODCALLTYPE ReadLatest(LONG timeout, SAFEARRAY** data, double* time,
                                         double* fraction) override {
        const std::wstring arguments = std::to_wstring(timeout) + L", " + Describe(*data) + L", " +
                                       std::to_wstring(*time) + L", " + std::to_wstring(*fraction);
        *data = MakeArray(arrays[L"Data"]);
        *time = timeOut;
        *fraction = fractionOut;
        return Answer(L"ReadLatest", arguments);
    }
    // The methods that return E_NOTIMPL exist because the class could not be instantiated without
    // them. They record nothing, so a kind that called one by mistake would show up through its
    // failure status and a missing entry in `calls`.
    HRESULT STDMETHODCALLTYPE Abort() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ClearFifo() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Initiate() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SendSoftwareTrigger() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_FifoCount(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE
    get_FifoOverflowMode(ZelkMultifunctionFifoOverflowModeEnum*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_FifoOverflowMode(ZelkMultifunctionFifoOverflowModeEnum) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_State(ZelkMultifunctionMeasurementStateEnum*) override {
        return E_NOTIMPL;
    }

    // IIviDriverUtility
    HRESULT STDMETHODCALLTYPE SelfTest(long* result, BSTR* message) override {
        return Query(L"SelfTest", result, message);
    }
    HRESULT STDMETHODCALLTYPE ErrorQuery(long* code, BSTR* message) override {
        return Query(L"ErrorQuery", code, message);
    }
    HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ResetWithDefaults() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Disable() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockObject() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockObject() override { return E_NOTIMPL; }

    // IIviDriverIdentity
    HRESULT STDMETHODCALLTYPE get_Revision(BSTR* text) override {
        // The empty argument text means there is nothing to print before the incoming string, so
        // the record is "get_Revision(null)" with no leading comma.
        return Text(L"get_Revision", L"", text);
    }
    HRESULT STDMETHODCALLTYPE get_InstrumentFirmwareRevision(BSTR* text) override {
        return Text(L"get_InstrumentFirmwareRevision", L"", text);
    }
    HRESULT STDMETHODCALLTYPE get_Description(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Vendor(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_InstrumentManufacturer(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_InstrumentModel(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Identifier(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_SupportedInstrumentModels(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_SpecificationMajorVersion(long*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_SpecificationMinorVersion(long*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_GroupCapabilities(BSTR*) override { return E_NOTIMPL; }

    // IIviDriverOperation
    HRESULT STDMETHODCALLTYPE GetNextCoercionRecord(BSTR* text) override {
        return Text(L"GetNextCoercionRecord", L"", text);
    }
    HRESULT STDMETHODCALLTYPE GetNextInterchangeWarning(BSTR* text) override {
        return Text(L"GetNextInterchangeWarning", L"", text);
    }
    HRESULT STDMETHODCALLTYPE get_LogicalName(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IoResourceDescriptor(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Cache(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Cache(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_InterchangeCheck(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_InterchangeCheck(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_QueryInstrumentStatus(VARIANT_BOOL*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_QueryInstrumentStatus(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_RangeCheck(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_RangeCheck(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_RecordCoercions(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_RecordCoercions(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Simulate(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Simulate(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_DriverSetup(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE InvalidateAllAttributes() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ClearInterchangeWarnings() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ResetInterchangeCheck() override { return E_NOTIMPL; }

private:
    // The text follows std::to_wstring: VARIANT_TRUE prints as -1, the mode as its number and a
    // double with six decimals. A call with true, "abc", 1000 and 2.5 becomes "-1, 'abc', 1000,
    // 2.500000", and the expected strings have to match this format exactly.
    static std::wstring Arguments(VARIANT_BOOL flag, BSTR text, TestMode mode, double value) {
        return std::to_wstring(flag) + L", " + Describe(text) + L", " +
               std::to_wstring(static_cast<long>(mode)) + L", " + std::to_wstring(value);
    }
    // Every scripted method ends here. The call is recorded before the outcome is looked up, so
    // failing calls are listed too, and the callers have already written their outputs, so the
    // HRESULT alone tells the code under test whether to use them.
    HRESULT Answer(const std::wstring& method, const std::wstring& arguments) {
        calls.push_back(method + L"(" + arguments + L")");
        const auto found = outcomes.find(method);
        if (found == outcomes.end()) {
            return S_OK;
        }
        // The description is set just before the failure is returned, as error information belongs
        // to the thread and a later COM call could replace it.
        if (found->second.description) {
            zelk::ivic_test::SetThreadErrorDescription(*found->second.description);
        }
        return found->second.hr;
    }
    // Treats the string as an in/out parameter: describe what came in, free it, then store a new
    // string owned by the receiver. Freeing before describing would read released memory.
    // SysFreeString accepts null, which is what the tests expect the kinds to pass.
    HRESULT Text(const std::wstring& method, const std::wstring& arguments, BSTR* text) {
        const std::wstring described =
            arguments.empty() ? Describe(*text) : arguments + L", " + Describe(*text);
        SysFreeString(*text);
        // A method without a scripted text hands out a null BSTR, while one scripted with an empty
        // text hands out an empty BSTR.
        const auto found = texts.find(method);
        *text = found == texts.end() ? nullptr : SysAllocString(found->second.c_str());
        return Answer(method, described);
    }
    // Saves the incoming number before storing longOut, then lets Text put it in front of the
    // message. An incoming -1 and a null message give "SelfTest(-1, null)".
    HRESULT Query(const std::wstring& method, long* code, BSTR* message) {
        const std::wstring incoming = std::to_wstring(*code);
        *code = longOut;
        return Text(method, incoming, message);
    }

    // The channels are held by pointer and stay at one address for the life of this object, so the
    // raw pointers given out by get_Item remain valid until the fixture is destroyed.
    std::map<std::wstring, std::unique_ptr<Channel>> channels_;
};

// Gives each test a fresh session on the scripted driver class. Tests set outcomes and outputs on
// `operations`, call a kind with `vi`, then compare the caller's variables and the recorded calls.
// A test that loops over cases has to clear `calls` itself when it compares the whole list.
class OperationKindTest : public ::testing::Test {
protected:
    // COM has to be initialised before the class is registered and the session opened, and the
    // script needs its interface before the driver is asked for it. The fatal assertions end the
    // setup at the first step that fails.
    void SetUp() override {
        ASSERT_STATUS(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        // Operations inherits IUnknown once through each interface, so a direct conversion to
        // IUnknown would be ambiguous. Naming one base selects a single path.
        script.otherInterfaces = static_cast<ITestOperations*>(&operations);
        driverClass = std::make_unique<FakeDriverClass>(script);
        ASSERT_TRUE(driverClass->Registered());
        ASSERT_STATUS(0, InitWithOptionsImpl(kFakeDriverClsid, "", 0, 0, "", &vi));
        IviSession_ClearError(vi);
    }
    // The session is closed and the driver class dropped before the counters are read, so
    // references they still held are not reported as leaks. COM is shut down last, after
    // everything that uses it.
    void TearDown() override {
        EXPECT_STATUS(0, CloseImpl(vi));
        driverClass.reset();
        EXPECT_EQ(0, operations.references.load()) << "a reference was not given back";
        EXPECT_EQ(0, script.alive.load());
        IviSession_ClearError(VI_NULL);
        CoUninitialize();
    }
    // Reads the error text stored with the session. The buffer starts zeroed, so the result is an
    // empty string if nothing was written, and a non-zero status from the read is itself reported
    // as a test failure.
    std::string RecordedText() {
        ViStatus code = 0;
        char text[512] = {};
        EXPECT_STATUS(0, IviSession_GetError(vi, sizeof text, &code, text));
        return text;
    }
    // Scripts any result, including warnings and S_OK, not only failures. The whole entry is
    // replaced, so a description from an earlier call is dropped unless it is given again.
    void Fail(const std::wstring& method, HRESULT hr, const wchar_t* description = nullptr) {
        Outcome outcome;
        outcome.hr = hr;
        if (description != nullptr) {
            outcome.description = description;
        }
        operations.outcomes[method] = outcome;
    }

    // Members are destroyed in reverse order, so `operations` and `script` outlive the driver
    // class that is built on them. Moving them below `driverClass` would break that.
    Operations operations;
    zelk::ivic_test::Script script;
    std::unique_ptr<FakeDriverClass> driverClass;
    ViSession vi = VI_NULL;
};

TEST_F(OperationKindTest, PlainConvertsEachArgumentAndReturnsTheConvertedStatus) {
    struct Case {
        ViBoolean flag;
        const char* text;
        ViInt32 mode;
        const wchar_t* expectedCall;
    };
    // Any non-zero ViBoolean has to become VARIANT_TRUE. 0x0100 catches a conversion that looks at
    // the low byte alone, which would see zero. A null text must stay a null BSTR instead of
    // turning into an empty one, and the mode -5 shows that the enum is passed on without a range
    // check.
    const Case cases[] = {
        {VI_TRUE, "abc", 1000, L"Configure(-1, 'abc', 1000, 2.500000)"},
        {VI_FALSE, "", 1001, L"Configure(0, '', 1001, 2.500000)"},
        {0x0100, nullptr, 1003, L"Configure(-1, null, 1003, 2.500000)"},  // high byte only
        {0xFFFF, "x y", -5, L"Configure(-1, 'x y', -5, 2.500000)"},
    };
    for (const Case& c : cases) {
        operations.calls.clear();
        EXPECT_STATUS(0, CallDriver(vi, &ITestOperations::Configure, c.flag, c.text, c.mode, 2.5));
        ASSERT_EQ(1u, operations.calls.size());
        EXPECT_EQ(c.expectedCall, operations.calls[0]);
    }

    Fail(L"Configure", kInvalidValue, L"Invalid value for Configure.");
    // The literals are given their Vi types because the template deduces its argument types; a
    // plain 1 would arrive as int and not select the conversion of a ViBoolean.
    EXPECT_STATUS(kInvalidValueStatus,
                  CallDriver(vi, &ITestOperations::Configure, ViBoolean{1}, "a", ViInt32{1}, 0.0));
    EXPECT_EQ("Invalid value for Configure.", RecordedText());
    Fail(L"Configure", kWarning);
    EXPECT_STATUS(kWarningStatus,
                  CallDriver(vi, &ITestOperations::Configure, ViBoolean{1}, "a", ViInt32{1}, 0.0));

    // A driver without the interface: the converted QueryInterface failure, no call.
    script.otherInterfaces = nullptr;
    // The session was opened while the interface was still available, so this failure shows that
    // the interface is queried when the operation is called and not kept from the start.
    operations.calls.clear();
    EXPECT_STATUS(kViStatusUnmapped,
                  CallDriver(vi, &ITestOperations::Configure, ViBoolean{1}, "a", ViInt32{1}, 0.0));
    EXPECT_TRUE(operations.calls.empty());
}

TEST_F(OperationKindTest, ValueKindsPassZeroOrTheCallersValueAndStoreUnlessNegative) {
    struct Case {
        HRESULT hr;
        ViStatus expected;
        bool stored;
    };
    // S_FALSE is the telling row: it counts as success for SUCCEEDED, yet its converted status is
    // negative and nothing may be stored. The decision therefore has to be made on the converted
    // status and not on the HRESULT.
    const Case cases[] = {
        {S_OK, 0, true},
        {kWarning, kWarningStatus, true},
        {kInvalidValue, kInvalidValueStatus, false},
        {S_FALSE, kViStatusUnmapped, false},  // unmapped: negative
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.hr));
        operations.calls.clear();
        Fail(L"get_Value", c.hr);
        Fail(L"Exchange", c.hr);
        operations.longOut = 42;
        operations.doubleOut = 0.75;

        // 17 differs from both the scripted 42 and zero, so each outcome can be told apart. The
        // recorded call shows 0, not 17, because ValueOut works on a variable of its own and
        // copies it to the caller only afterwards.
        ViInt32 value = 17;
        EXPECT_STATUS(c.expected, ValueOut(vi, Required<ViInt32>{&value, "Parameter V is VI_NULL."},
                                           &ITestOperations::get_Value, "DAC1"));
        EXPECT_EQ(c.stored ? 42 : 17, value);
        // Unlike the plain output above, this value must reach the method, so the expected call
        // contains 12.5 even in the rows where the result is not stored.
        ViReal64 exchanged = 12.5;
        EXPECT_STATUS(c.expected,
                      ValueInOut(vi, Required<ViReal64>{&exchanged, "Parameter V is VI_NULL."},
                                 &ITestOperations::Exchange, nullptr));
        EXPECT_EQ(c.stored ? 0.75 : 12.5, exchanged);
        const std::vector<std::wstring> expected = {L"get_Value('DAC1', 0)",
                                                    L"Exchange(null, 12.500000)"};
        EXPECT_EQ(expected, operations.calls);
    }

    // A null output: the text, no call.
    operations.calls.clear();
    // The message supplied with the pointer ends up as the session's error text, and the check
    // comes before the driver is called, so no method runs whose result could not be delivered.
    EXPECT_STATUS(kViErrorNullPointer,
                  ValueOut(vi, Required<ViInt32>{nullptr, "Parameter RawDac is VI_NULL."},
                           &ITestOperations::get_Value, "DAC1"));
    EXPECT_EQ("Parameter RawDac is VI_NULL.", RecordedText());
    EXPECT_TRUE(operations.calls.empty());
}

TEST_F(OperationKindTest, TextKindsCopyByTheirOwnConditionAndKeepAWarning) {
    operations.texts[L"get_Text"] = L"CH12";  // 5 bytes with the NUL
    operations.texts[L"GetNextCoercionRecord"] = L"CH12";
    struct Case {
        HRESULT hr;
        ViInt32 bufferSize;
        ViStatus textOut;           // the status of each kind
        const char* textOutBuffer;  // nullptr: untouched
        ViStatus inherent;
        const char* inherentBuffer;
    };
    // With a buffer of 3, "CH" and the NUL fit, and the positive status 5 is the size the whole
    // text would need. With a warning the same cut takes place, but the caller sees the warning in
    // place of the 5.
    const Case cases[] = {
        {S_OK, 8, 0, "CH12", 0, "CH12"},
        {S_OK, 3, 5, "CH", 5, "CH"},
        // A warning is returned in preference to the copy's result.
        {kWarning, 3, kWarningStatus, "CH", kWarningStatus, "CH"},
        {kInvalidValue, 8, kInvalidValueStatus, nullptr, kInvalidValueStatus, nullptr},
        // A success code without a status of its own: negative once converted; the inherent kind
        // still copies, since the call succeeded.
        {S_FALSE, 8, kViStatusUnmapped, nullptr, kViStatusUnmapped, "CH12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.hr));
        Fail(L"get_Text", c.hr);
        Fail(L"GetNextCoercionRecord", c.hr);
        // The fill leaves no NUL in the buffer, so an untouched one has to be read with strnlen;
        // plain strlen would run past its end. Untouched then reads as eight x characters.
        char buffer[8];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_STATUS(c.textOut,
                      TextOut(vi, c.bufferSize, buffer, &ITestOperations::get_Text, ViInt32{3}));
        EXPECT_EQ(c.textOutBuffer != nullptr ? c.textOutBuffer : "xxxxxxxx",
                  std::string(buffer, strnlen(buffer, sizeof buffer)));
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_STATUS(c.inherent, InherentTextOut(vi, c.bufferSize, buffer,
                                                  &IIviDriverOperation::GetNextCoercionRecord));
        EXPECT_EQ(c.inherentBuffer != nullptr ? c.inherentBuffer : "xxxxxxxx",
                  std::string(buffer, strnlen(buffer, sizeof buffer)));
    }
    // Both hand in the null BSTR.
    EXPECT_EQ(L"get_Text(3, null)", operations.calls.front());
    EXPECT_EQ(L"GetNextCoercionRecord(null)", operations.calls.back());
}

TEST_F(OperationKindTest, ChannelKindStopsAtTheFirstNonZeroStatusInSelectorOrder) {
    struct Case {
        const char* selector;
        const wchar_t* failing;  // the channel whose call fails (nullptr: none)
        HRESULT hr;
        ViStatus expected;
        std::vector<std::wstring> called;
    };
    // A warning stops the loop just as a failure does, since any non-zero status ends it: with CH2
    // returning one, CH3 and CH4 are not called. "CH4,CH1" keeps the caller's order, and an empty
    // list succeeds without a call. For "CH1,CH9" even CH1 stays unconfigured.
    const Case cases[] = {
        {"CH1-CH4", nullptr, S_OK, 0, {L"CH1", L"CH2", L"CH3", L"CH4"}},
        {"CH4,CH1", nullptr, S_OK, 0, {L"CH4", L"CH1"}},
        {"CH1-CH4", L"CH2", kWarning, kWarningStatus, {L"CH1", L"CH2"}},
        {"CH1-CH4", L"CH3", kInvalidValue, kInvalidValueStatus, {L"CH1", L"CH2", L"CH3"}},
        {"[]", nullptr, S_OK, 0, {}},
        {"CH1-", nullptr, S_OK, kViErrorSelectorBadlyFormed, {}},
        {"CH1,CH9", nullptr, S_OK, kViStatusUnmapped, {}},  // resolved before any call
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        // The outcome key contains the channel name and changes from row to row, so an old entry
        // would not be overwritten. Without this, the warning scripted for CH2 would also stop the
        // following row.
        operations.outcomes.clear();
        operations.calls.clear();
        if (c.failing != nullptr) {
            Fail(std::wstring(c.failing) + L".Configure", c.hr);
        }
        EXPECT_STATUS(c.expected, ConfigureChannels<TestChannelKind>(
                                      vi, c.selector, &ITestChannel::Configure, ViBoolean{0x0100},
                                      nullptr, ViInt32{1001}, 0.5));
        std::vector<std::wstring> expected;
        for (const std::wstring& channel : c.called) {
            expected.push_back(channel + L".Configure(-1, null, 1001, 0.500000)");
        }
        EXPECT_EQ(expected, operations.calls);
    }
}

TEST_F(OperationKindTest, SelfTestWidensTheResultWithItsSignAndStoresItsLow16Bits) {
    const std::wstring longMessage(300, L'm');
    struct Case {
        ViInt16 incoming;
        long returned;
        HRESULT hr;
        const std::wstring message;
        ViStatus expected;
        ViInt16 stored;
        const char* passed;
    };
    // 65537 is 0x10001, whose low 16 bits are 1, and 0x18000 leaves 0x8000, which is -32768 as a
    // ViInt16. On the way in the sign is extended: -1 is passed as -1 and not as 65535. The long
    // message has 300 characters, so 301 bytes with the NUL are needed.
    const Case cases[] = {
        {-1, 65537, S_OK, L"fine", 0, 1, "-1"},
        {-32768, -1, S_OK, L"fine", 0, -1, "-32768"},
        {7, 0x18000, S_OK, L"fine", 0, -32768, "7"},
        // The message cut to 255 characters: the size needed, unless a warning came.
        {0, 3, S_OK, longMessage, 301, 3, "0"},
        {0, 3, kWarning, longMessage, kWarningStatus, 3, "0"},
        // A failure stores nothing.
        {5, 3, kInvalidValue, L"fine", kInvalidValueStatus, 5, "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.returned);
        operations.calls.clear();
        Fail(L"SelfTest", c.hr);
        operations.longOut = c.returned;
        operations.texts[L"SelfTest"] = c.message;
        ViInt16 result = c.incoming;
        // InherentQuery gets no size for this array. 256 bytes are the 255 characters checked
        // below plus the NUL.
        char message[256];
        std::memset(message, 'x', sizeof message);
        EXPECT_STATUS(
            c.expected,
            InherentQuery(vi, Required<ViInt16>{&result, "Parameter TestResult is VI_NULL."},
                          message, &IIviDriverUtility::SelfTest));
        EXPECT_EQ(c.stored, result);
        ASSERT_EQ(1u, operations.calls.size());
        EXPECT_EQ(
            L"SelfTest(" + std::wstring(c.passed, c.passed + std::strlen(c.passed)) + L", null)",
            operations.calls[0]);
        // After a failure the buffer still has its fill and no NUL, so only its first character is
        // examined.
        if (c.hr == kInvalidValue) {
            EXPECT_EQ('x', message[0]);
        } else {
            const std::string expected(c.message.begin(), c.message.end());
            EXPECT_EQ(expected.substr(0, 255), std::string(message));
        }
    }
    // The 32-bit code of error_query passes whole.
    ViInt32 code = INT32_MIN;
    operations.longOut = INT32_MAX;
    Fail(L"ErrorQuery", S_OK);
    char message[256];
    EXPECT_STATUS(0, InherentQuery(vi, Required<ViInt32>{&code, "Parameter ErrorCode is VI_NULL."},
                                   message, &IIviDriverUtility::ErrorQuery));
    EXPECT_EQ(INT32_MAX, code);
    EXPECT_EQ(L"ErrorQuery(-2147483648, null)", operations.calls.back());
}

TEST_F(OperationKindTest, RevisionQueryCutsTheDriverRevisionSilentlyAndReturnsTheFirmwareStatus) {
    const std::wstring longText(300, L'r');
    struct Case {
        const char* what;
        const std::wstring revision;
        HRESULT revisionHr;
        const std::wstring firmware;
        HRESULT firmwareHr;
        ViStatus expected;
        bool driverWritten;
        bool firmwareWritten;
    };
    // The two reads are treated differently. A driver revision cut from 300 to 255 characters, or
    // a warning from that read, does not show in the status, while a firmware text of the same
    // length yields 301. Only a failing driver revision ends the operation early, leaving both
    // buffers untouched.
    const Case cases[] = {
        {"a long driver revision", longText, S_OK, L"FW 1", S_OK, 0, true, true},
        {"a driver revision warning is replaced", L"1.0", kWarning, L"FW 1", S_OK, 0, true, true},
        {"a long firmware revision", L"1.0", S_OK, longText, S_OK, 301, true, true},
        {"a firmware warning", L"1.0", S_OK, longText, kWarning, kWarningStatus, true, true},
        {"a failing firmware read", L"1.0", S_OK, L"FW 1", kInvalidValue, kInvalidValueStatus, true,
         false},
        {"a failing driver revision", L"1.0", kInvalidValue, L"FW 1", S_OK, kInvalidValueStatus,
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        operations.texts[L"get_Revision"] = c.revision;
        operations.texts[L"get_InstrumentFirmwareRevision"] = c.firmware;
        Fail(L"get_Revision", c.revisionHr);
        Fail(L"get_InstrumentFirmwareRevision", c.firmwareHr);
        // Both buffers are passed without a size, so they must have the full 256 bytes the
        // operation may fill. The x fill makes a buffer that was not written recognisable.
        char driverRevision[256];
        char firmwareRevision[256];
        std::memset(driverRevision, 'x', sizeof driverRevision);
        std::memset(firmwareRevision, 'x', sizeof firmwareRevision);
        EXPECT_STATUS(c.expected, RevisionQueryOperation(vi, driverRevision, firmwareRevision));
        const std::string revision(c.revision.begin(), c.revision.end());
        const std::string firmware(c.firmware.begin(), c.firmware.end());
        if (c.driverWritten) {
            EXPECT_EQ(revision.substr(0, 255), std::string(driverRevision));
        } else {
            EXPECT_EQ('x', driverRevision[0]);
        }
        if (c.firmwareWritten) {
            EXPECT_EQ(firmware.substr(0, 255), std::string(firmwareRevision));
        } else {
            EXPECT_EQ('x', firmwareRevision[0]);
        }
    }
}

// The values a caller's array holds after a read: the first `written` counting up from `first`,
// the rest as the caller left them.
std::vector<double> Expected(int written, double first) {
    // The size and the -1.0 fill must match the vectors the read tests hand over, and `written`
    // may not exceed 8. The scripted values start at 1 or above, so a leftover -1.0 cannot be
    // mistaken for a copied one.
    std::vector<double> values(8, -1.0);
    for (int i = 0; i < written; ++i) {
        values[static_cast<std::size_t>(i)] = first + i;
    }
    return values;
}

TEST_F(OperationKindTest, ReadFifoCopiesEachArrayByTheArrayRuleAndReturnsTheFirstNonZeroStatus) {
    // A marker that none of the expected sizes equals, so "not written" stays distinct from a
    // written 0.
    constexpr ViInt32 kUntouched = 77;
    struct Output {
        ReturnedArray returned;
        bool callersArray;  // false: the caller passes a null array
        ViInt32 arraySize;
        ViInt32 actual;  // kUntouched: not written
    };
    struct Case {
        const char* what;
        HRESULT hr;
        Output data;
        Output time;
        Output fraction;
        ViStatus expected;
    };
    // A cut array is no error: 16 values into room for 5 give an actual size of 5 and status 0. A
    // size of 0 or less copies nothing and reports 0. A missing caller's array leaves the actual
    // size alone, whereas an unreadable one sets it to 0. The remaining arrays are still copied
    // after either problem, and the read's own warning takes precedence.
    const Case cases[] = {
        {"more values than room",
         S_OK,
         {Values(16, 1.0), true, 5, 5},
         {Values(16, 100.0), true, 8, 8},
         {Values(3, 1000.0), true, 8, 3},
         0},
        {"sizes 0 and negative, no fraction array returned",
         S_OK,
         {Values(4, 1.0), true, 0, 0},
         {Values(4, 100.0), true, -1, 0},
         {kNoArray, true, 8, 0},
         0},
        {"an unreadable time array",
         S_OK,
         {Values(4, 1.0), true, 8, 4},
         {kNotDouble, true, 8, 0},
         {Values(4, 1000.0), true, 8, 4},
         kViStatusUnmapped},
        {"a warning comes before a missing array",
         kWarning,
         {Values(4, 1.0), false, 8, kUntouched},
         {Values(4, 100.0), true, 8, 4},
         {kNotDouble, true, 8, 0},
         kWarningStatus},
        {"no caller's data array and an unreadable fraction",
         S_OK,
         {Values(4, 1.0), false, 8, kUntouched},
         {Values(2, 100.0), true, 8, 2},
         {kNotDouble, true, 8, 0},
         kViStatusUnmapped},
        {"a failed read",
         kInvalidValue,
         {Values(4, 1.0), true, 8, kUntouched},
         {Values(4, 100.0), true, 8, kUntouched},
         {Values(4, 1000.0), true, 8, kUntouched},
         kInvalidValueStatus},
        {"a success code without a status of its own",
         S_FALSE,
         {Values(4, 1.0), true, 8, kUntouched},
         {Values(4, 100.0), true, 8, kUntouched},
         {Values(4, 1000.0), true, 8, kUntouched},
         kViStatusUnmapped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        operations.calls.clear();
        Fail(L"ReadFifo", c.hr);
        operations.arrays[L"Data"] = c.data.returned;
        operations.arrays[L"Time"] = c.time.returned;
        operations.arrays[L"Fraction"] = c.fraction.returned;
        std::vector<double> data(8, -1.0);
        std::vector<double> time(8, -1.0);
        std::vector<double> fraction(8, -1.0);
        ViInt32 dataActual = kUntouched;
        ViInt32 timeActual = kUntouched;
        ViInt32 fractionActual = kUntouched;
        // Each braced group holds the room, the caller's array and the place for the actual size.
        // The scan count -1 goes through unchanged, as the recorded call below confirms.
        EXPECT_STATUS(
            c.expected,
            ReadFifoOperation(vi, 1000, -1,
                              {c.data.arraySize,
                               c.data.callersArray ? data.data() : nullptr,
                               {&dataActual, "Parameter DataActualSize is VI_NULL."}},
                              {c.time.arraySize,
                               c.time.callersArray ? time.data() : nullptr,
                               {&timeActual, "Parameter TimeActualSize is VI_NULL."}},
                              {c.fraction.arraySize,
                               c.fraction.callersArray ? fraction.data() : nullptr,
                               {&fractionActual, "Parameter FractionActualSize is VI_NULL."}}));
        EXPECT_EQ(c.data.actual, dataActual);
        EXPECT_EQ(c.time.actual, timeActual);
        EXPECT_EQ(c.fraction.actual, fractionActual);
        // Maps the marker to zero copied values, so a read that wrote nothing is compared with an
        // array that is still all -1.0.
        const auto written = [](const Output& output) {
            return output.actual == kUntouched ? 0 : output.actual;
        };
        // The three arrays count from 1, 100 and 1000, so values copied into the wrong caller's
        // array would show up in the comparison.
        EXPECT_EQ(Expected(written(c.data), 1.0), data);
        EXPECT_EQ(Expected(written(c.time), 100.0), time);
        EXPECT_EQ(Expected(written(c.fraction), 1000.0), fraction);
        const std::vector<std::wstring> expectedCalls = {L"ReadFifo(1000, -1, null, null, null)"};
        EXPECT_EQ(expectedCalls, operations.calls);
    }
}

TEST_F(OperationKindTest, ReadLatestWritesTimeAndFractionOnSuccessAndKeepsAWarning) {
    constexpr ViInt32 kUntouched = 77;
    struct Case {
        const char* what;
        HRESULT hr;
        ReturnedArray returned;
        bool callersArray;
        ViInt32 arraySize;
        ViStatus expected;
        ViInt32 actual;  // kUntouched: not written
        bool timeWritten;
    };
    // Time and fraction depend on the converted status of the read alone. A null caller's array or
    // an unreadable one turns the returned status negative, yet both values are written. After
    // S_FALSE they are not, since its converted status is already negative. A warning from the
    // read hides the array's error.
    const Case cases[] = {
        {"more values than room", S_OK, Values(16, 1.0), true, 5, 0, 5, true},
        {"no caller's array", S_OK, Values(4, 1.0), false, 8, kViStatusUnmapped, kUntouched, true},
        {"no caller's array after a warning", kWarning, Values(4, 1.0), false, 8, kWarningStatus,
         kUntouched, true},
        {"an unreadable array", S_OK, kNotDouble, true, 8, kViStatusUnmapped, 0, true},
        {"an unreadable array after a warning", kWarning, kNotDouble, true, 8, kWarningStatus, 0,
         true},
        {"no array returned", S_OK, kNoArray, true, 8, 0, 0, true},
        {"a failed read", kInvalidValue, Values(4, 1.0), true, 8, kInvalidValueStatus, kUntouched,
         false},
        {"a success code without a status of its own", S_FALSE, Values(4, 1.0), true, 8,
         kViStatusUnmapped, kUntouched, false},
    };
    // Set once, because every row returns the same two values. 12.25 and 0.5 are exact in binary,
    // so they can be compared with plain equality.
    operations.timeOut = 12.25;
    operations.fractionOut = 0.5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        operations.calls.clear();
        Fail(L"ReadLatest", c.hr);
        operations.arrays[L"Data"] = c.returned;
        std::vector<double> data(8, -1.0);
        ViInt32 actual = kUntouched;
        // A start value different from zero and from the scripted outputs tells three things
        // apart: not written, written, and wrongly passed in as the incoming argument.
        ViReal64 time = 9.5;
        ViReal64 fraction = 9.5;
        EXPECT_STATUS(c.expected,
                      ReadLatestOperation(vi, 1000,
                                          {c.arraySize,
                                           c.callersArray ? data.data() : nullptr,
                                           {&actual, "Parameter DataActualSize is VI_NULL."}},
                                          {&time, "Parameter Time is VI_NULL."},
                                          {&fraction, "Parameter Fraction is VI_NULL."}));
        EXPECT_EQ(c.actual, actual);
        EXPECT_EQ(Expected(c.actual == kUntouched ? 0 : c.actual, 1.0), data);
        EXPECT_EQ(c.timeWritten ? 12.25 : 9.5, time);
        EXPECT_EQ(c.timeWritten ? 0.5 : 9.5, fraction);
        // The caller's time and fraction are not read: the method receives zeros.
        const std::vector<std::wstring> expectedCalls = {
            L"ReadLatest(1000, null, 0.000000, 0.000000)"};
        EXPECT_EQ(expectedCalls, operations.calls);
    }
}

}  // namespace
