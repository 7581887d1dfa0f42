// The IVI-C layer inside the DLL, linked in: status conversion and recording, copy-out on COM
// types, sessions and the resolver template, with a scriptable driver class registered in this
// process (fake_ivi_driver.h) and this program's own session table.
#include <gtest/gtest.h>

#include <windows.h>

#include <oleauto.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "DriverMessages.h"
#include "array_rule_check.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "fake_ivi_driver.h"
#include "guarded_memory.h"
#include "ivi/ivi_session.h"
#include "ivic/IviCComCopyOut.h"
#include "ivic/IviCRecording.h"
#include "ivic/IviCResolvers.h"
#include "ivic/IviCSession.h"
#include "ivic/IviCStatus.h"
#include "status_assertions.h"

namespace {

using namespace zelk::ivic;
using zelk::com::CComBSTR;
using zelk::com::CComPtr;
using zelk::ivic_test::FakeDriverClass;
using zelk::ivic_test::kFakeDriverClsid;
using zelk::ivic_test::SetThreadErrorDescription;
using zelk::ivic_test::SetThreadErrorWithoutDescription;
using zelk::testing::GuardedMemory;
using zelk::testing::Hex;

// Expected for VI_NULL where a driver is needed, for closed sessions and for made-up handles such
// as vi + 1000.
constexpr ViStatus kInvalidSession = Signed32(0xBFFA1190u);

struct Record {
    ViStatus code = 0;
    std::string description;
};

// Reads the code and text stored for a session, or for VI_NULL. The check is an EXPECT because a
// fatal gtest assertion cannot be used in a function that returns a value.
Record ReadRecord(ViSession vi) {
    Record record;
    char text[512] = {};
    EXPECT_STATUS(0, IviSession_GetError(vi, sizeof text, &record.code, text));
    record.description = text;
    return record;
}

// GetErrorInfo takes the object off the thread, so asking changes the state: a second call returns
// false unless a new error object was set in between.
bool ThreadHasErrorObject() {
    CComPtr<IErrorInfo> info;
    return GetErrorInfo(0, info.put()) == S_OK && info != nullptr;
}

// COM in the multithreaded apartment for each test; a session of the session library.
class LayerTest : public ::testing::Test {
protected:
    // COM comes first, as everything after it may use it. Exactly S_OK is required, so a thread
    // whose COM is already initialised (S_FALSE) fails here. The last step drops any error object
    // left from earlier work.
    void SetUp() override {
        ASSERT_STATUS(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        ASSERT_STATUS(0, IviSession_New(&vi));
        SetErrorInfo(0, nullptr);
    }
    // The record of session zero belongs to no disposable session, so it is cleared by hand or it
    // would show up in the next test. The error object is released while COM is still initialised.
    void TearDown() override {
        IviSession_Dispose(vi);
        IviSession_ClearError(VI_NULL);
        SetErrorInfo(0, nullptr);
        CoUninitialize();
    }
    ViSession vi = VI_NULL;
};

// ---- Conversion and recording -------------------------------------------------------------------

struct ConversionCase {
    HRESULT hr;
    ViStatus expected;
};

// Every HRESULT of the conversion table but 0, then codes without a row: S_FALSE, E_FAIL,
// RPC_E_DISCONNECTED (a proxy whose object has gone), 0x7FFF4001.
std::vector<ConversionCase> ConversionCases() {
    std::vector<ConversionCase> cases;
    for (const HResultStatusRow& row : kHResultStatusRows) {
        // The zero row is left out because success records nothing, which SuccessRecordsNothing
        // covers.
        if (row.hresult != 0) {
            cases.push_back({row.hresult, row.status});
        }
    }
    // The first and last codes have the severity bit clear, so COM counts them as successes, yet
    // they too are expected to become kViStatusUnmapped.
    for (const std::uint32_t unmapped : {0x1u, 0x80004005u, 0x80010108u, 0x7FFF4001u}) {
        cases.push_back({static_cast<HRESULT>(unmapped), kViStatusUnmapped});
    }
    return cases;
}

TEST_F(LayerTest, EveryHResultOfTheTableAndOthersConvertAndRecordTheDescription) {
    for (const ConversionCase& c : ConversionCases()) {
        SCOPED_TRACE(Hex(c.hr));
        // The code is part of the text (0x1 gives "why 1"), so a record left by the previous pass
        // cannot satisfy the checks.
        const std::wstring description = L"why " + std::to_wstring(c.hr);
        SetThreadErrorDescription(description);
        EXPECT_STATUS(c.expected, ConvertHResultToViStatus(vi, c.hr));
        const Record record = ReadRecord(vi);
        EXPECT_STATUS(c.expected, record.code);
        // Copying character by character is enough to narrow the text, since it is plain ASCII.
        EXPECT_EQ(std::string(description.begin(), description.end()), record.description);
        EXPECT_FALSE(ThreadHasErrorObject());  // taken off the thread
    }
}

TEST_F(LayerTest, SuccessRecordsNothing) {
    // A known record is planted first, so that "records nothing" shows as an unchanged 77 and
    // "earlier".
    IviSession_SetError(vi, 77, "earlier");
    SetThreadErrorDescription(L"not for a success");
    EXPECT_STATUS(0, ConvertHResultToViStatus(vi, S_OK));
    const Record record = ReadRecord(vi);
    EXPECT_STATUS(77, record.code);
    EXPECT_EQ("earlier", record.description);
}

// The driver's text of an HRESULT, as the copy of the message table beside its ids has it.
std::string MessageTableText(HRESULT hr) {
    // Returns the first row with the code, or the empty string if there is none.
    for (const zelk::framework::MessageTableRow& row : zelk::framework::kMessageTable) {
        if (row.hresult == hr) {
            return row.text;
        }
    }
    return {};
}

// A conversion that finds no error object (none crossed a proxy): a failure records its status
// with the text of the driver's message for the HRESULT, read from the message table of the
// module (this program links the driver's table), inserts as they stand; a code without a
// message records its status with the empty text; a warning keeps the earlier record.
TEST_F(LayerTest, AConversionWithoutErrorObjectRecordsAFailureWithTheDriversMessage) {
    int failures = 0;
    for (const ConversionCase& c : ConversionCases()) {
        SCOPED_TRACE(Hex(c.hr));
        // Planted anew on every pass, because a failure in the pass before has overwritten it.
        IviSession_SetError(vi, 77, "earlier");
        SetErrorInfo(0, nullptr);
        EXPECT_STATUS(c.expected, ConvertHResultToViStatus(vi, c.hr));
        const Record record = ReadRecord(vi);
        // Positive statuses are warnings. They skip the failure count, and the planted record must
        // still be there.
        if (c.expected > 0) {
            EXPECT_STATUS(77, record.code);
            EXPECT_EQ("earlier", record.description);
            continue;
        }
        ++failures;
        EXPECT_STATUS(c.expected, record.code);
        EXPECT_EQ(MessageTableText(c.hr), record.description);
        // Checked in both directions: an unmapped code has no text and a mapped failure has some.
        // Without this, a message absent from the table would go unnoticed, as both sides of the
        // comparison above would be empty.
        EXPECT_EQ(c.expected == kViStatusUnmapped, record.description.empty());
    }
    // A failure row added to or removed from the conversion table changes this total.
    EXPECT_EQ(46, failures);  // 42 failures of the table, four codes without a row
    // Inserts stay as the table has them.
    EXPECT_EQ("ZelkMultifunction: Invalid value '%1' for method '%2', parameter '%3'.",
              DriverMessageText(static_cast<HRESULT>(0x80047010)));
    EXPECT_EQ("", DriverMessageText(static_cast<HRESULT>(0x80004005)));
}

TEST_F(LayerTest, AnErrorObjectWithoutDescriptionRecordsTheEmptyText) {
    IviSession_SetError(vi, 77, "earlier");
    // An error object is present, so its missing description counts as the text. The driver's
    // message is used when there is no error object at all, as the test before this one shows.
    SetThreadErrorWithoutDescription();
    EXPECT_STATUS(0xBFFA4217, ConvertHResultToViStatus(vi, static_cast<HRESULT>(0x80044001)));
    const Record record = ReadRecord(vi);
    EXPECT_STATUS(0xBFFA4217, record.code);
    EXPECT_EQ("", record.description);
}

TEST_F(LayerTest, RecordsGoToSessionZeroAndAnUnknownSessionLosesThem) {
    SetThreadErrorDescription(L"for session zero");
    // VI_NULL is a valid place for a record here, although it is no session that holds a driver.
    EXPECT_STATUS(0xBFFA0060, ConvertHResultToViStatus(VI_NULL, static_cast<HRESULT>(0x80047060)));
    EXPECT_EQ("for session zero", ReadRecord(VI_NULL).description);

    // With nowhere to store the record, the caller still gets the converted status and not the
    // session library's complaint. SetIviCError likewise returns the code it was given.
    SetThreadErrorDescription(L"lost");
    EXPECT_STATUS(0xBFFA0060,
                  ConvertHResultToViStatus(vi + 1000, static_cast<HRESULT>(0x80047060)));
    EXPECT_STATUS(0xBFFA0058, SetIviCError(vi + 1000, kViErrorNullPointer, "lost"));
}

TEST_F(LayerTest, SelectorFailuresRecordTheirOwnTextUnlessTheSessionLibraryRefuses) {
    // The failure carries its own text, which must win over what LookupStatusMessage has for the
    // same status.
    const IviCResult failure{kViErrorSelectorLevels, kSelectorLevelsText};
    EXPECT_STATUS(0xBFFA0063, RecordSelectorFailure(vi, failure));
    const Record record = ReadRecord(vi);
    EXPECT_STATUS(0xBFFA0063, record.code);
    EXPECT_EQ(kSelectorLevelsText, record.description);
    // The standard text of the same status is another one.
    EXPECT_STREQ(
        "The number of levels in the selector is not valid for the %1 repeated capability.",
        LookupStatusMessage(kViErrorSelectorLevels));

    // Differs from ConvertHResultToViStatus: when the record cannot be stored, the session
    // library's status replaces the selector's 0xBFFA0063.
    EXPECT_STATUS(kInvalidSession, RecordSelectorFailure(vi + 1000, failure));
}

TEST_F(LayerTest, AnExportBodyThatThrowsReturnsOutOfMemoryWithItsText) {
    // The lambda needs its return type spelled out, since a body that only throws would be deduced
    // as void.
    EXPECT_STATUS(0xBFFA0056, RunExport(vi, []() -> ViStatus { throw std::bad_alloc(); }));
    const Record record = ReadRecord(vi);
    EXPECT_STATUS(0xBFFA0056, record.code);
    EXPECT_EQ("Could not allocate necessary memory.", record.description);
    // A body that returns normally has its status passed through unchanged.
    EXPECT_STATUS(5, RunExport(vi, [] { return ViStatus{5}; }));
}

// ---- Copy-out on COM types ----------------------------------------------------------------------

struct BufferCase {
    // The size handed to the function, which may be zero or negative; the result is 0 if the text
    // fits, else the size needed with the terminator.
    ViInt32 bufferSize;
    ViInt32 expectedResult;
    std::string expectedBytes;  // written from the buffer's start
};

// The string rule through both BSTR forms: a six-byte value into buffers ending at a no-access
// page, and a padded buffer whose bytes after the written ones stay as they were.
TEST(CopyOutComTest, TheStringRuleForBstrsByTable) {
    using namespace std::string_literals;
    // "123456" needs 7 bytes. Size 4 therefore gets "123" with a terminator and the result 7, and
    // sizes 0 and -1 get no bytes but the same 7. The s suffix keeps the written '\0' inside the
    // expected string, where a plain literal would end before it.
    const BufferCase cases[] = {
        {7, 0, "123456\0"s}, {6, 7, "12345\0"s}, {4, 7, "123\0"s},
        {1, 7, "\0"s},       {0, 7, ""},         {-1, 7, ""},
    };
    CComBSTR value;
    ASSERT_STATUS(S_OK, value.Assign(L"123456"));
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(c.bufferSize);
        // A negative size is clamped for the allocation alone; the functions under test still
        // receive it as it is.
        const std::size_t size = c.bufferSize > 0 ? static_cast<std::size_t>(c.bufferSize) : 0;
        // One pass for the raw BSTR function and one for the CComBSTR one, each with fresh memory
        // so that the second cannot pass on the first one's bytes.
        for (const bool wrapper : {false, true}) {
            GuardedMemory memory(size);
            char* buffer = memory.Data();
            std::fill_n(buffer, size, 'x');
            const ViInt32 result = wrapper ? CopyBstrWrapperToViBuffer(value, buffer, c.bufferSize)
                                           : CopyBstrToViBuffer(value, buffer, c.bufferSize);
            EXPECT_STATUS(c.expectedResult, result);
            EXPECT_EQ(c.expectedBytes, std::string(buffer, c.expectedBytes.size()));

            // Eight bytes more than the function is told of. For size 4 the result must be "123",
            // a terminator and eight untouched 'x', which catches writes that a guard page would
            // miss because they land in valid memory.
            std::string padded(size + 8, 'x');
            EXPECT_STATUS(c.expectedResult, CopyBstrToViBuffer(value, padded.data(), c.bufferSize));
            std::string expected = c.expectedBytes;
            expected.resize(padded.size(), 'x');
            EXPECT_EQ(expected, padded);
        }
    }
    // Without a buffer the needed size comes back even when the stated size would be enough, where
    // a real buffer would give 0.
    EXPECT_STATUS(7, CopyBstrToViBuffer(value, nullptr, 7));
    EXPECT_STATUS(7, CopyBstrWrapperToViBuffer(value, nullptr, 100));
}

TEST(CopyOutComTest, ANullOrEmptySourceIsTheEmptyText) {
    const CComBSTR none;
    // Size 1 is the smallest that holds the empty text, whose terminator takes the one byte.
    for (const ViInt32 size : {1, 5}) {
        char buffer[5] = {'x', 'x', 'x', 'x', 'x'};
        EXPECT_STATUS(0, CopyBstrToViBuffer(nullptr, buffer, size));
        EXPECT_EQ('\0', buffer[0]);
        EXPECT_EQ('x', buffer[1]);
        // Put back so that the wrapper call has to write the terminator itself.
        buffer[0] = 'x';
        EXPECT_STATUS(0, CopyBstrWrapperToViBuffer(none, buffer, size));
        EXPECT_EQ('\0', buffer[0]);
    }
    // The needed size of the empty text is 1, for its terminator.
    EXPECT_STATUS(1, CopyBstrToViBuffer(nullptr, nullptr, 0));
    EXPECT_STATUS(1, CopyBstrWrapperToViBuffer(none, nullptr, 0));
}

TEST(CopyOutComTest, CallerStringsBecomeBstrsANullOneTheNullBstr) {
    // A null string and an empty one stay distinct: the first gives a null BSTR, the second an
    // allocated one of length 0.
    EXPECT_TRUE(ViStringToBstr(nullptr).IsNull());
    const CComBSTR empty = ViStringToBstr("");
    EXPECT_FALSE(empty.IsNull());
    EXPECT_EQ(0u, empty.Length());
    EXPECT_EQ(std::wstring(L"CH1"), std::wstring(ViStringToBstr("CH1", CP_ACP).Get()));
}

// Makes a one-dimensional array that the caller must destroy. Just VT_R8 arrays are filled; for
// other types the values serve to give the length. The result is null if the creation fails.
SAFEARRAY* MakeArray(VARTYPE type, std::vector<double> values, LONG lowerBound = 0) {
    SAFEARRAYBOUND bound{static_cast<ULONG>(values.size()), lowerBound};
    SAFEARRAY* array = SafeArrayCreate(type, 1, &bound);
    if (array != nullptr && type == VT_R8 && !values.empty()) {
        void* data = nullptr;
        SafeArrayAccessData(array, &data);
        std::copy(values.begin(), values.end(), static_cast<double*>(data));
        SafeArrayUnaccessData(array);
    }
    return array;
}

struct ArrayCase {
    const char* what;
    // Owned by the case until the loop of the test destroys it; null stands for no array.
    SAFEARRAY* source;
    ViInt32 arraySize;
    ViStatus expectedStatus;
    std::vector<double> expectedValues;
};

TEST(CopyOutComTest, TheArrayRuleForSafeArraysByTable) {
    const std::vector<double> five = {1.5, 2.5, 3.5, 4.5, 5.5};
    // Two dimensions of two elements each, to be refused although the elements are doubles.
    SAFEARRAYBOUND square[2] = {{2, 0}, {2, 0}};
    // The array size is a limit and not a demand: five values into 3 give the first three with
    // status 0, and into 8 all five. A size of -2 copies nothing and still succeeds. A lower bound
    // of 1 must not shift the values.
    const ArrayCase cases[] = {
        {"five into three", MakeArray(VT_R8, five), 3, 0, {1.5, 2.5, 3.5}},
        {"five into eight", MakeArray(VT_R8, five), 8, 0, five},
        {"five into none", MakeArray(VT_R8, five), -2, 0, {}},
        {"an empty array", MakeArray(VT_R8, {}), 4, 0, {}},
        {"no array", nullptr, 4, 0, {}},
        {"bounds from 1", MakeArray(VT_R8, {7, 8, 9}, 1), 4, 0, {7, 8, 9}},
        {"not doubles", MakeArray(VT_I4, {0, 0, 0}), 4, kViStatusUnmapped, {}},
        {"two dimensions", SafeArrayCreate(VT_R8, 2, square), 4, kViStatusUnmapped, {}},
    };
    for (const ArrayCase& c : cases) {
        SCOPED_TRACE(c.what);
        zelk::testing::ExpectArrayRule<ViInt32>(
            [&](double* array, ViInt32* actual) {
                // The array and the actual size come from ExpectArrayRule, so the lambda adds just
                // the source and the size of the case.
                return CopySafeArrayToViArray(c.source, array, c.arraySize, actual);
            },
            c.arraySize, c.expectedStatus, c.expectedValues);
        if (c.source != nullptr) {
            SafeArrayDestroy(c.source);
        }
    }
}

// The null destination is refused before the source matters, so a real array and a null one give
// the same status. The 77 shows that the actual size was not written.
TEST(CopyOutComTest, ANullCallerArrayFailsAndLeavesTheActualSize) {
    SAFEARRAY* five = MakeArray(VT_R8, {1, 2, 3, 4, 5});
    for (SAFEARRAY* source : {five, static_cast<SAFEARRAY*>(nullptr)}) {
        ViInt32 actual = 77;
        EXPECT_STATUS(0x80000000, CopySafeArrayToViArray(source, nullptr, 5, &actual));
        EXPECT_EQ(77, actual);
    }
    SafeArrayDestroy(five);
}

// ---- Sessions over the scripted driver class ----------------------------------------------------

class SessionTest : public LayerTest {
protected:
    void SetUp() override {
        LayerTest::SetUp();
        driverClass = std::make_unique<FakeDriverClass>(script);  // registration needs COM
        ASSERT_TRUE(driverClass->Registered());
    }
    void TearDown() override {
        // Checked while the class object is still registered and before COM ends, so that a leaked
        // reference is reported here and not met later as an object pointing to a dead script.
        EXPECT_EQ(0, script.alive.load()) << "a driver object was not released";
        EXPECT_EQ(0, script.channelsAlive.load());
        // The class object has to be revoked before the base class uninitialises COM.
        driverClass.reset();
        LayerTest::TearDown();
    }
    ViStatus Open(ViSession* session, const char* resource = "res", const char* options = "opt") {
        // The ID query flag is 2 and not VI_TRUE, so a test can see that any non-zero value
        // arrives at the driver as VARIANT_TRUE.
        return InitWithOptionsImpl(kFakeDriverClsid, resource, 2, VI_FALSE, options, session);
    }

    // Declared before driverClass and so destroyed after it, as the factory and the drivers refer
    // to it.
    zelk::ivic_test::Script script;
    std::unique_ptr<FakeDriverClass> driverClass;
};

TEST_F(SessionTest, ASessionHoldsItsDriverUntilCloseEndsBoth) {
    ViSession session = 12345;
    ASSERT_STATUS(0, Open(&session));
    ASSERT_NE(VI_NULL, session);
    EXPECT_EQ(L"res", script.resource);
    EXPECT_EQ(L"opt", script.options);
    EXPECT_EQ(VARIANT_TRUE, script.idQuery);  // any non-zero ViBoolean
    EXPECT_EQ(VARIANT_FALSE, script.reset);
    EXPECT_EQ(1, script.alive.load());  // held by the table entry alone

    // GetDriverFromSession adds a reference of its own. Both local pointers are released before
    // the close, or the driver would outlive it and the count of zero below would fail.
    CComPtr<IUnknown> driver;
    ASSERT_STATUS(0, GetDriverFromSession(session, driver));
    CComPtr<IIviDriver> asDriver;
    EXPECT_STATUS(S_OK, driver.QueryInterface(IID_IIviDriver, asDriver.put()));
    asDriver.Release();
    driver.Release();

    EXPECT_STATUS(0, CloseImpl(session));
    EXPECT_EQ(1, script.closeCalls.load());
    EXPECT_EQ(0, script.alive.load());
    ViAddr data = nullptr;
    EXPECT_STATUS(kInvalidSession, IviSession_GetDataPtr(session, &data));
    // The second close does not reach the driver again, which the unchanged count of 1 confirms.
    EXPECT_STATUS(kInvalidSession, CloseImpl(session));  // nothing left to dispose
    EXPECT_EQ(1, script.closeCalls.load());
}

TEST_F(SessionTest, NullTextsReachInitializeAsNullBstrs) {
    ViSession session = VI_NULL;
    ASSERT_STATUS(0, Open(&session, nullptr, nullptr));
    // nullopt means that the driver saw a null BSTR; an empty text would have a value.
    EXPECT_FALSE(script.resource.has_value());
    EXPECT_FALSE(script.options.has_value());
    EXPECT_STATUS(0, CloseImpl(session));
}

std::wstring Widen(UINT codePage, const std::string& text) {
    CComBSTR wide;
    EXPECT_STATUS(S_OK, wide.AssignNarrow(text, codePage));
    // An empty literal replaces a null pointer, from which a wstring must not be built.
    return std::wstring(wide.Get() != nullptr ? wide.Get() : L"", wide.Length());
}

// The resource name and option string are read in the system's ANSI code page; every other
// text of the layer (caller strings, copied-out values, recorded descriptions) in the calling
// thread's. The thread is given a locale whose ANSI code page differs from the system's.
TEST_F(SessionTest, OnlyTheResourceAndOptionsUseTheSystemCodePage) {
    // Reads the locale when constructed and puts it back when destroyed, so a fatal assertion that
    // leaves the test early does not leave the thread changed.
    struct ThreadLocale {
        LCID before = GetThreadLocale();
        ~ThreadLocale() { SetThreadLocale(before); }
    } const restore;
    const LCID other = GetACP() == 1251 ? 0x0407 : 0x0419;  // German (1252) or Russian (1251)
    ASSERT_TRUE(SetThreadLocale(other));
    // One byte that the two code pages read differently: in 1252 it is an accented Latin letter,
    // in 1251 a Cyrillic one.
    const std::string byte = "\xE9";
    const std::wstring system = Widen(CP_ACP, byte);
    const std::wstring thread = Widen(CP_THREAD_ACP, byte);
    // If both readings were equal, the checks below would pass with either code page and show
    // nothing.
    ASSERT_NE(system, thread) << "the thread's ANSI code page is the system's";

    ViSession session = VI_NULL;
    EXPECT_STATUS(0, Open(&session, byte.c_str(), byte.c_str()));
    EXPECT_EQ(system, script.resource);
    EXPECT_EQ(system, script.options);

    // The wide text comes from the thread's code page, so it returns to the original byte if the
    // recording narrows with that same page.
    SetThreadErrorDescription(thread);
    EXPECT_STATUS(0xBFFA0020, ConvertHResultToViStatus(session, static_cast<HRESULT>(0x80047020)));
    EXPECT_EQ(byte, ReadRecord(session).description);

    EXPECT_EQ(thread, std::wstring(ViStringToBstr(byte.c_str()).Get()));
    CComBSTR value;
    ASSERT_STATUS(S_OK, value.Assign(thread.c_str()));
    char buffer[4] = {};
    // One character and its terminator fit into four bytes, hence 0.
    EXPECT_STATUS(0, CopyBstrToViBuffer(value, buffer, sizeof buffer));
    EXPECT_EQ(byte, std::string(buffer));

    EXPECT_STATUS(0, CloseImpl(session));
}

TEST_F(SessionTest, AFailedInitializeRecordsAgainstSessionZeroAndLeavesNoSession) {
    script.initialize = {static_cast<HRESULT>(0x80047060), L"No resource 'res'."};
    // Starts as a value that is no session, to show that a failure resets it to VI_NULL.
    ViSession session = 12345;
    EXPECT_STATUS(0xBFFA0060, Open(&session));
    EXPECT_EQ(VI_NULL, session);
    // Recorded under VI_NULL because the caller gets no session to ask.
    const Record record = ReadRecord(VI_NULL);
    EXPECT_STATUS(0xBFFA0060, record.code);
    EXPECT_EQ("No resource 'res'.", record.description);
    // A driver that did not initialise is released without a Close call.
    EXPECT_EQ(0, script.closeCalls.load());
    EXPECT_EQ(0, script.alive.load());
}

TEST_F(SessionTest, AWarningOfInitializeOpensTheSessionAndIsRecordedWithIt) {
    struct Case {
        HRESULT hr;
        ViStatus expected;
    };
    // The first code has a warning status of its own. S_FALSE has no row and converts to
    // kViStatusUnmapped, yet the session is open all the same, so here the handle and not the
    // status tells whether there is something to close.
    for (const Case& c :
         {Case{0x00047065, Signed32(0x3FFA0065u)}, Case{S_FALSE, kViStatusUnmapped}}) {
        SCOPED_TRACE(Hex(c.hr));
        script.initialize = {c.hr, L"the warning's text"};
        ViSession session = VI_NULL;
        EXPECT_STATUS(c.expected, Open(&session));
        ASSERT_NE(VI_NULL, session);
        const Record record = ReadRecord(session);
        EXPECT_STATUS(c.expected, record.code);
        EXPECT_EQ("the warning's text", record.description);
        EXPECT_STATUS(0, CloseImpl(session));
    }
}

TEST_F(SessionTest, NothingIsMadeForANullViOrAClassThatIsNotRegistered) {
    // Refused before a driver is created, since there is nowhere to return a session.
    EXPECT_STATUS(0xBFFA0058, Open(nullptr));
    EXPECT_EQ(0, script.created.load());

    IviSession_SetError(VI_NULL, 5, "earlier");
    const CLSID unregistered = {0x1b2c3d4e, 0x0f1a, 0x4b2c, {3, 4, 5, 6, 7, 8, 9, 10}};
    ViSession session = 12345;
    // A failed activation gives the unmapped status and, unlike a failed Initialize, leaves the
    // record of session zero alone.
    EXPECT_STATUS(0x80000000, InitWithOptionsImpl(unregistered, "", 0, 0, "", &session));
    EXPECT_EQ(VI_NULL, session);
    EXPECT_EQ("earlier", ReadRecord(VI_NULL).description);
}

TEST_F(SessionTest, AFailingCloseStillEndsTheSessionAndReturnsItsStatus) {
    struct Case {
        HRESULT hr;
        ViStatus expected;
    };
    // A warning of Close is returned as well, converted, rather than the disposal's 0.
    for (const Case& c : {Case{static_cast<HRESULT>(0x8004701D), Signed32(0xBFFA001Du)},
                          Case{0x00047066, Signed32(0x3FFA0066u)}}) {
        SCOPED_TRACE(Hex(c.hr));
        ViSession session = VI_NULL;
        ASSERT_STATUS(0, Open(&session));
        // Set after the session is open; the answer is read when Close is called.
        script.close = {c.hr, L"not connected"};
        // The status of the driver's Close is what the caller gets, while the session and the
        // driver go away regardless.
        EXPECT_STATUS(c.expected, CloseImpl(session));
        EXPECT_EQ(0, script.alive.load());
        ViAddr data = nullptr;
        EXPECT_STATUS(kInvalidSession, IviSession_GetDataPtr(session, &data));
    }
}

TEST_F(SessionTest, SessionZeroAndUnknownSessionsGetTheLibrarysStatus) {
    // Session zero can hold an error record but no driver, so it is refused like an unknown
    // handle.
    for (const ViSession session : {ViSession{VI_NULL}, ViSession{vi + 1000}}) {
        CComPtr<IUnknown> driver;
        EXPECT_STATUS(kInvalidSession, GetDriverFromSession(session, driver));
        EXPECT_EQ(nullptr, driver.Get());
    }
}

// ---- The resolver template over the scripted collection ----------------------------------------

struct TestKind {
    using Collection = zelk::ivic_test::ITestChannels;
    using Channel = IUnknown;
    // Has to name the same interface as Collection, because the pointer obtained with this IID is
    // used as that type.
    static const IID& CollectionIid() { return zelk::ivic_test::IID_ITestChannels; }
};

class ResolverTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        ASSERT_STATUS(0, Open(&session));
    }
    void TearDown() override {
        // The list holds references to channel objects, and the base class expects none of them to
        // be alive.
        channels.clear();
        EXPECT_STATUS(0, CloseImpl(session));
        SessionTest::TearDown();
    }
    std::vector<std::wstring> Names() const {
        std::vector<std::wstring> names;
        for (const auto& channel : channels) {
            // Channels are compared by the name of the object received, which shows that the right
            // one came back and not merely the right number.
            names.push_back(zelk::ivic_test::ChannelName(channel));
        }
        return names;
    }
    ViSession session = VI_NULL;
    ChannelList<TestKind> channels;
};

TEST_F(ResolverTest, SelectorsResolveToTheirChannelsInOrder) {
    struct Case {
        const char* selector;
        bool allowRanges;
        std::vector<std::wstring> expected;
    };
    // Blanks and brackets around entries are dropped, and the written order is kept, so " [ CH2
    // ,\tCH1 ] " gives CH2 before CH1. A range includes both ends: "[CH1-CH2,CH4]" gives three
    // channels. The last three selectors succeed with no channels and no call to the driver.
    const Case cases[] = {
        {"CH1", false, {L"CH1"}},
        {"CH1,CH2", false, {L"CH1", L"CH2"}},
        {" [ CH2 ,\tCH1 ] ", false, {L"CH2", L"CH1"}},
        {"CH1-CH3", true, {L"CH1", L"CH2", L"CH3"}},
        {"[CH1-CH2,CH4]", true, {L"CH1", L"CH2", L"CH4"}},
        {"CH1:X", false, {L"CH1"}},  // further levels are checked, then not used
        {"  ", false, {}},
        {"[]", false, {}},
        {":", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        channels.clear();
        script.itemNames.clear();
        // Set back for each case, so that the count below belongs to this selector.
        script.collectionQueries = 0;
        EXPECT_STATUS(0, ResolveChannels<TestKind>(session, c.selector, c.allowRanges, channels));
        EXPECT_EQ(c.expected, Names());
        // Item is asked for the names in the same order as the channels are returned, with no
        // extra or repeated calls.
        EXPECT_EQ(c.expected, script.itemNames);
        // The driver object is fetched, and its collection asked for, once per entry.
        EXPECT_EQ(static_cast<int>(c.expected.size()), script.collectionQueries.load());
    }
}

TEST_F(ResolverTest, TheEmptySelectorAsksForTheEmptyName) {
    // The empty name is not among the scripted channels, so the fake answers it with this outcome.
    script.unknownChannel = {static_cast<HRESULT>(0x80047044), L"A channel name is required."};
    // A null selector behaves like "". Both differ from "  ", which resolves to nothing without
    // asking the driver.
    for (const char* selector : {"", static_cast<const char*>(nullptr)}) {
        script.itemNames.clear();
        EXPECT_STATUS(0xBFFA0044, ResolveChannels<TestKind>(session, selector, false, channels));
        EXPECT_EQ(std::vector<std::wstring>{L""}, script.itemNames);
        EXPECT_EQ("A channel name is required.", ReadRecord(session).description);
    }
}

TEST_F(ResolverTest, ASelectorFailureIsRecordedWithItsOwnTextBeforeAnyCall) {
    struct Case {
        const char* selector;
        bool allowRanges;
        ViStatus expected;
        const char* text;
    };
    // Items far longer than any name, which the scanner reads in one pass.
    const std::string longItem = std::string(1 << 20, 'A') + "1-";
    // The upper number has 6000 digits, more than any built-in integer type can hold, and must end
    // as a range failure.
    const std::string longRange = "CH1-CH" + std::string(6000, '9');
    // A range is badly formed where ranges are not allowed, and a range failure where they are but
    // the ends run downwards. In "a,b:c" the entries differ in their number of levels. The last
    // two cases point into the strings above, which must therefore outlive the table.
    const Case cases[] = {
        {"CH1-CH3", false, kViErrorSelectorBadlyFormed, kSelectorBadlyFormedText},
        {"CH3-CH1", true, kViErrorSelectorRange, kSelectorRangeText},
        {"a,b:c", false, kViErrorSelectorLevels, kSelectorLevelsText},
        {"CH1-CH5000", true, kViErrorSelectorRange, kSelectorRangeText},
        {longItem.c_str(), true, kViErrorSelectorBadlyFormed, kSelectorBadlyFormedText},
        {longRange.c_str(), true, kViErrorSelectorRange, kSelectorRangeText},
    };
    for (const Case& c : cases) {
        // Shortened because the long selectors would flood the failure output.
        SCOPED_TRACE(std::string(c.selector).substr(0, 20));
        EXPECT_STATUS(c.expected,
                      ResolveChannels<TestKind>(session, c.selector, c.allowRanges, channels));
        const Record record = ReadRecord(session);
        EXPECT_STATUS(c.expected, record.code);
        EXPECT_EQ(c.text, record.description);
        // Nothing is resolved in part: the whole selector is checked before the first channel is
        // fetched.
        EXPECT_TRUE(channels.empty());
        EXPECT_TRUE(script.itemNames.empty());
    }
}

TEST_F(ResolverTest, AFailingItemEndsTheResolutionAndKeepsTheChannelsBeforeIt) {
    // CH1 is resolved, CH9 is unknown and fails with 0x80047020, converted to 0xBFFA0020, and CH2
    // is not asked for any more. The caller finds CH1 in the list despite the failure.
    EXPECT_STATUS(0xBFFA0020, ResolveChannels<TestKind>(session, "CH1,CH9,CH2", false, channels));
    EXPECT_EQ(std::vector<std::wstring>{L"CH1"}, Names());
    EXPECT_EQ((std::vector<std::wstring>{L"CH1", L"CH9"}), script.itemNames);
    EXPECT_EQ("Unknown channel name 'x'.", ReadRecord(session).description);

    // An Item that succeeds without an object: 0x80000000, nothing recorded.
    channels.clear();
    // The fake sets no error object for "null", so the planted record must survive the failure.
    IviSession_SetError(session, 5, "earlier");
    EXPECT_STATUS(0x80000000, ResolveChannels<TestKind>(session, "CH2,null", false, channels));
    EXPECT_EQ(std::vector<std::wstring>{L"CH2"}, Names());
    EXPECT_EQ("earlier", ReadRecord(session).description);
}

TEST_F(ResolverTest, ADriverWithoutTheCollectionGivesTheConvertedStatus) {
    // The driver now refuses the query for the collection, so the failure comes before any Item
    // call and the list stays empty.
    script.answersChannels = false;
    EXPECT_STATUS(0x80000000, ResolveChannels<TestKind>(session, "CH1", false, channels));
    EXPECT_TRUE(channels.empty());
    EXPECT_TRUE(script.itemNames.empty());
    // A session that is gone: the session library's status.
    EXPECT_STATUS(kInvalidSession,
                  ResolveChannels<TestKind>(session + 1000, "CH1", false, channels));
}

}  // namespace
