// The error reporter over the driver's message table: texts, HRESULTs, help, source, inserts,
// the fallback text, and the node reports and library-error report built on it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/LibraryErrors.h"
#include "framework_test_support.h"

namespace zelk::test {
namespace {

using framework::CCallContext;
using framework::CCallContextGuard;
using framework::IErrorReporter;
using framework::MessageId;

// Expected in error information for ids from 42 upwards, together with help context 61. Lower ids
// must leave the file name empty and the context 0.
constexpr char kHelpFile[] = "ZelkMultifunction.chm";

// The message's text with %1 .. %3 replaced by the inserts.
std::string Filled(std::string text, const std::vector<std::string>& inserts) {
    // Markers count from 1 while the list counts from 0, so inserts[0] replaces %1. A marker the
    // text lacks is passed over, so three inserts can be handed to a text that uses one. The
    // inserts used in these tests hold no percent sign, so a later round cannot replace part of an
    // earlier insert.
    for (std::size_t i = 0; i < inserts.size(); ++i) {
        const std::string marker = std::string("%").append(std::to_string(i + 1));
        const std::size_t at = text.find(marker);
        if (at != std::string::npos) {
            text.replace(at, marker.size(), inserts[i]);
        }
    }
    return text;
}

// The system's text for a Windows error code, as FormatMessage gives it.
std::string SystemText(DWORD error) {
    char* buffer = nullptr;
    // With ALLOCATE_BUFFER the function stores the address of its own buffer in the pointer, which
    // is why the pointer's address is passed under a cast. IGNORE_INSERTS leaves markers in the
    // system's text as they are, since no arguments are given for them.
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, error, 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    // On failure the length is 0 and the pointer stays null, so the result is an empty string
    // rather than a read through null.
    std::string text(buffer != nullptr ? buffer : "", length);
    // The system allocated the buffer on the local heap, so LocalFree is its counterpart. It
    // accepts null, which covers the failed lookup.
    LocalFree(buffer);
    return text;
}

// Fixture that hands each test the reporter of its own driver and a call context to report from. A
// test that wants reports tied to a call first puts a CCallContextGuard on the stack; the guard
// makes the context the running call until the scope ends. The tests then compare the returned
// HRESULT and the thread's error information with the expected values.
class ReporterTest : public DriverTest {
protected:
    void SetUp() override {
        // driver belongs to the base fixture, so its set-up runs before the reporter is fetched
        // through it.
        DriverTest::SetUp();
        reporter = driver->GetErrorReporter();
    }

    // Obtained from driver and not released here, so it is used only while the fixture's driver
    // exists.
    IErrorReporter* reporter = nullptr;
    // Under a guard, the interface id turns up as the iid of the error information, and the method
    // name fills texts whose report names no method, as in "Null pointer passed for method
    // 'put_Level'".
    const CCallContext context{IID_IFakeDriver, "IFakeDriver", "put_Level"};
};

TEST_F(ReporterTest, EveryMessageOfTheTableGivesItsTextHresultAndHelp) {
    const CCallContextGuard guard(driver, context);
    for (const framework::MessageTableRow& row : framework::kMessageTable) {
        SCOPED_TRACE(row.name);
        // Every row gets three inserts however many its text uses. Filled skips the unused ones,
        // and the reporter must do the same for the descriptions to match.
        const std::vector<std::string> inserts = {"one", "two", "three"};
        const HRESULT hr = reporter->ReportError(row.id, {"one", "two", "three"});
        // A row with HRESULT 0 cannot be returned as it is, because the caller would see success.
        // The Success row therefore comes back as DISP_E_EXCEPTION.
        EXPECT_STATUS(row.hresult == 0 ? DISP_E_EXCEPTION : row.hresult, hr);
        const ErrorInformation info = TakeErrorInformation();
        ASSERT_TRUE(info.present);
        EXPECT_EQ(Filled(row.text, inserts), info.description);
        EXPECT_EQ(IID_IFakeDriver, info.iid);
        // The boundary lies between ids 41 and 42: a report of 41 carries no help file and context
        // 0, a report of 42 carries the help file and context 61.
        const bool driverSpecific = static_cast<std::uint32_t>(row.id) >= 42;
        EXPECT_EQ(driverSpecific ? kHelpFile : "", info.helpFile);
        EXPECT_EQ(driverSpecific ? 61u : 0u, info.helpContext);
    }
}

// The message-table resource itself (name 1, English United States), as a client's FormatMessage
// reads it: one Unicode entry per id of the table, its text ending in CR LF.
TEST_F(ReporterTest, TheResourceHoldsEveryTextAsUnicodeEndingInCrLf) {
    const HMODULE module = framework::FrameworkModule();
    // Type 11 is RT_MESSAGETABLE. The exact language is asked for, so an entry under another
    // language does not satisfy the lookup.
    const HRSRC found = FindResourceExW(module, MAKEINTRESOURCEW(11), MAKEINTRESOURCEW(1),
                                        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    ASSERT_NE(nullptr, found);
    const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
    ASSERT_NE(nullptr, data);
    const auto* table = reinterpret_cast<const MESSAGE_RESOURCE_DATA*>(data);
    for (const framework::MessageTableRow& row : framework::kMessageTable) {
        SCOPED_TRACE(row.name);
        const auto id = static_cast<DWORD>(row.id);
        const MESSAGE_RESOURCE_BLOCK* block = nullptr;
        // A message table is split into blocks, each covering an unbroken run of ids. A gap such
        // as the one at 46 needs a new block, so the block has to be searched for rather than
        // taken as the first.
        for (DWORD b = 0; b < table->NumberOfBlocks; ++b) {
            if (table->Blocks[b].LowId <= id && id <= table->Blocks[b].HighId) {
                block = &table->Blocks[b];
            }
        }
        ASSERT_NE(nullptr, block);
        // OffsetToEntries counts from the start of the resource data, not from the block, hence
        // the byte pointer to the whole resource.
        const BYTE* at = data + block->OffsetToEntries;
        // Entries differ in length and have no index, so the wanted one is reached by stepping
        // over those before it. In a block that starts at 47, id 49 takes two steps. Length covers
        // the entry's header, text and padding.
        for (DWORD skip = block->LowId; skip < id; ++skip) {
            at += reinterpret_cast<const MESSAGE_RESOURCE_ENTRY*>(at)->Length;
        }
        const auto* entry = reinterpret_cast<const MESSAGE_RESOURCE_ENTRY*>(at);
        EXPECT_EQ(MESSAGE_RESOURCE_UNICODE, entry->Flags);
        // Length counts bytes and includes the header, so the offset of Text is taken off and the
        // rest halved to get UTF-16 units. An entry of 24 bytes with its text at offset 4 gives
        // (24 - 4) / 2 = 10 characters.
        std::wstring text(reinterpret_cast<const wchar_t*>(entry->Text),
                          (entry->Length - offsetof(MESSAGE_RESOURCE_ENTRY, Text)) / 2);
        text.erase(text.find_last_not_of(L'\0') + 1);  // padding
        const std::string expected = std::string(row.text) + "\r\n";
        // Widening character by character gives the right UTF-16 text only while the table's texts
        // are plain ASCII.
        EXPECT_EQ(std::wstring(expected.begin(), expected.end()), text);
    }
}

// Ids and HRESULTs as the driver's interface documents them, checked against the table.
TEST_F(ReporterTest, TheTableHoldsTheDocumentedIdsAndHresults) {
    // A run of ids whose HRESULTs rise by one with each id. A new range starts wherever the ids or
    // the HRESULTs jump.
    struct Range {
        std::uint32_t firstId, lastId;
        std::uint32_t firstHresult;
    };
    const Range ranges[] = {
        {1, 1, 0x00000000},   {2, 6, 0x80047000},   {7, 7, 0x8004700B},   {8, 11, 0x80047010},
        {12, 12, 0x8004701D}, {13, 13, 0x80047020}, {14, 14, 0x80047023}, {15, 15, 0x80047044},
        {16, 19, 0x80047049}, {20, 23, 0x80047056}, {24, 36, 0x8004705B}, {37, 41, 0x00047065},
        {42, 44, 0x80044214}, {45, 45, 0x80044211}, {47, 47, 0x80044212}, {48, 48, 0x80044001},
        {49, 49, 0x80044218},
    };
    std::size_t rows = 0;
    for (const Range& range : ranges) {
        // rows counts the ids looked up, across all ranges, for the size check after the loops.
        for (std::uint32_t id = range.firstId; id <= range.lastId; ++id, ++rows) {
            const framework::MessageTableRow* row = framework::FindMessage(MessageId(id));
            ASSERT_NE(nullptr, row) << id;
            // For the range {2, 6, 0x80047000}, id 4 must have 0x80047000 + (4 - 2) = 0x80047002.
            EXPECT_STATUS(range.firstHresult + (id - range.firstId), row->hresult) << id;
        }
    }
    // The ranges cover 48 ids, each found by its own lookup. An equal table size shows that the
    // table holds no row beyond them; a row added to the table therefore needs a range here too.
    EXPECT_EQ(std::size(framework::kMessageTable), rows);
    EXPECT_EQ(nullptr, framework::FindMessage(MessageId(46)));
}

// Each case holds a function that makes one report, so the report runs inside the loop and its
// error information can be read before the next report replaces it.
TEST_F(ReporterTest, OperationsGiveTheDocumentedTexts) {
    const CCallContextGuard guard(driver, context);
    struct Case {
        const char* expected;
        std::uint32_t expectedHr;
        HRESULT (*report)(IErrorReporter&);
    };
    // An empty detail adds nothing, while "second call" follows the text after a CR LF. The insert
    // "%1" must come out unchanged, which shows that inserted text is not expanded a second time.
    // ResetNotSupported returns 0x00047066, a code without the failure bit, and must still leave
    // error information.
    const Case cases[] = {
        {"ZelkMultifunction: Instrument error detected.  Use ErrorQuery() to determine error(s).",
         0x80047001, [](IErrorReporter& r) { return r.InstrumentStatus({}); }},
        {"ZelkMultifunction: The driver is already initialized.\r\nsecond call", 0x80047061,
         [](IErrorReporter& r) { return r.AlreadyInitialized("second call"); }},
        {"ZelkMultifunction: The driver is already initialized.", 0x80047061,
         [](IErrorReporter& r) { return r.AlreadyInitialized({}); }},
        {"ZelkMultifunction: Invalid value 'True' for method 'Initialize', parameter 'IdQuery'.",
         0x80047010,
         [](IErrorReporter& r) { return r.InvalidValue("Initialize", "IdQuery", true, {}); }},
        {"ZelkMultifunction: The '%1' name in the option string is unknown.", 0x8004704B,
         [](IErrorReporter& r) { return r.BadOptionName("%1", {}); }},
        {"ZelkMultifunction: library text", 0x80044001,
         [](IErrorReporter& r) {
             // The text of this message is its insert, so the description is the prefix followed
             // by what the caller passed.
             return r.ReportError(MessageId::SpecificDriverException, {"library text"});
         }},
        {"ZelkMultifunction: I/O error: .", 0x80044214,
         [](IErrorReporter& r) { return r.IoGeneral({}); }},
        {"ZelkMultifunction: Null pointer passed for method 'put_Level', parameter 'val'.",
         0x80047058, [](IErrorReporter& r) { return r.NullPointer("val", {}); }},
        {"ZelkMultifunction: Does not support this class-compliant feature: Enumeration value "
         "'VARIANT_TRUE' passed as the value for parameter 'val' in method "
         "'put_InterchangeCheck'.",
         0x80047013,
         [](IErrorReporter& r) {
             // The method named in the text is the argument, not the put_Level of the running
             // call, because this report takes the method explicitly.
             return r.ValueNotSupported("VARIANT_TRUE", "val", "put_InterchangeCheck", {});
         }},
        {"ZelkMultifunction: The range '1-9' is not valid for the repeated capability "
         "'CounterChannel'.",
         0x80047064,
         [](IErrorReporter& r) { return r.InvalidRangeInSelector("1-9", "CounterChannel", {}); }},
        {"ZelkMultifunction: Does not support this class-compliant feature: method 'put_Level'.",
         0x80047011, [](IErrorReporter& r) { return r.FunctionNotSupported({}); }},
        {"ZelkMultifunction: Does not support this class-compliant feature: property "
         "'get_NativeCHandle'.",
         0x80047012,
         [](IErrorReporter& r) { return r.AttributeNotSupported("get_NativeCHandle", {}); }},
        {"ZelkMultifunction: Invalid value '0' for method 'put_Level', parameter 'Index'.",
         0x80047010, [](IErrorReporter& r) { return r.InvalidValue("Index", 0, "%d", {}); }},
        {"ZelkMultifunction: Invalid value 'wide' for method 'M', parameter 'P'.", 0x80047010,
         [](IErrorReporter& r) { return r.InvalidValue("M", "P", L"wide", {}); }},
        {"ZelkMultifunction: Reset is not supported by this instrument.", 0x00047066,
         [](IErrorReporter& r) { return r.ResetNotSupported({}); }},
        {"ZelkMultifunction: Success.", 0x80020009,
         [](IErrorReporter& r) { return r.ReportError(MessageId::Success); }},
        // Fewer inserts than the text has: the rest read empty, never garbage.
        {"ZelkMultifunction: Invalid value 'v' for method '', parameter ''.", 0x80047010,
         [](IErrorReporter& r) { return r.ReportError(MessageId::InvalidValue, {"v"}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_STATUS(c.expectedHr, c.report(*reporter));
        // Taking the information also clears it from the thread. IoGeneral inserts a description
        // it finds pending there, so one left by the case before would spoil the expected "I/O
        // error: .".
        const ErrorInformation info = TakeErrorInformation();
        EXPECT_TRUE(info.present);
        EXPECT_EQ(c.expected, info.description);
    }
}

TEST_F(ReporterTest, DriverSpecificReportsCarryTheHelpFile) {
    const CCallContextGuard guard(driver, context);
    // The driver's own reporter type, needed because the reports called below are made through it
    // and not through the IErrorReporter pointer.
    driver::CZelkMultifunctionErrorReporter& own = *driver->Reporter();
    struct Case {
        std::uint32_t hr;
        const char* description;
        HRESULT result;
    };
    // The reports are made here, while the array is filled. A braced list is evaluated from left
    // to right, so WrappedDriverError runs last and its information is what remains on the thread.
    const Case cases[] = {
        {0x80044211, "ZelkMultifunction: Personality is not active.", own.PersonalityNotActive({})},
        {0x80044212, "ZelkMultifunction: Personality is not installed.\r\nslot 3",
         own.PersonalityNotInstalled("slot 3")},
        {0x80044001, "ZelkMultifunction: Network time-out.",
         own.SpecificDriverException("Network time-out.", {})},
        {0x80044218, "ZelkMultifunction: Error in call to wrapped driver: ViStatus = -1074003951.",
         own.WrappedDriverError("-1074003951", {})},
    };
    // Each report replaces the thread's error information: the last one is read back, every
    // result is checked.
    for (const Case& c : cases) {
        EXPECT_STATUS(c.hr, c.result) << c.description;
    }
    const ErrorInformation info = TakeErrorInformation();
    // Index 3 is the last report made. If a case is appended, this index has to move with it.
    EXPECT_EQ(cases[3].description, info.description);
    EXPECT_EQ(kHelpFile, info.helpFile);
    EXPECT_EQ(61u, info.helpContext);
}

TEST_F(ReporterTest, AnIdTheTableLacksGivesTheBoundedFallbackText) {
    const CCallContextGuard guard(driver, context);
    // An empty system text would make the check of the reason below pass without proving anything,
    // so its presence is required first.
    ASSERT_NE("", SystemText(ERROR_MR_MID_NOT_FOUND));
    // Id 46 is the gap inside the table and 50 lies past its last id, 49. Both must take the same
    // fallback.
    for (std::uint32_t id : {46u, 50u}) {
        // The text is filled beforehand to show that a failed lookup empties it instead of leaving
        // the old content.
        std::string text = "kept?";
        EXPECT_STATUS(DISP_E_EXCEPTION, reporter->FormatMessageText(MessageId(id), {}, text));
        EXPECT_EQ("", text);
        const ErrorInformation info = TakeErrorInformation();
        ASSERT_TRUE(info.present);
        // A call context is in force, yet the fallback names no interface and no help.
        EXPECT_EQ(GUID_NULL, info.iid);
        EXPECT_EQ("", info.helpFile);
        EXPECT_EQ(0u, info.helpContext);
        // For id 46 the description reads "Resource ID = 46", then "Language ID = 0", then the
        // reason in quotes. These lines are separated by a bare LF, unlike the CR LF before a
        // detail.
        const std::string expectedStart =
            "Internal Error: Unable to retrieve and format error message from message table.\n"
            "Resource ID = " +
            std::to_string(id) + "\nLanguage ID = 0\nReason = '";
        // The reason is the system's text for the error of the failed lookup.
        EXPECT_EQ(expectedStart + SystemText(ERROR_MR_MID_NOT_FOUND) + "'", info.description);
        // The description must stay within 499 characters, with the system's text included.
        EXPECT_LE(info.description.size(), 499u);
    }
    // Setting information for an unknown id is refused with E_UNEXPECTED even though a ready text
    // is passed.
    EXPECT_STATUS(E_UNEXPECTED, reporter->SetErrorInfoForMessage(MessageId(50), "text"));
    EXPECT_EQ(0u, TakeErrorInformation().helpContext);
}

TEST_F(ReporterTest, WithoutARunningCallAReportSetsNothingAndFails) {
    // No guard is on the stack here, so the reporter has no interface or method to report for. It
    // returns E_FAIL and leaves the thread without error information.
    EXPECT_STATUS(E_FAIL, reporter->NotInitialized({}));
    EXPECT_FALSE(TakeErrorInformation().present);
    // ReportText needs no running call: it returns the code it was given and sets the text without
    // a prefix, under a null interface id.
    EXPECT_STATUS(E_ABORT, reporter->ReportText(E_ABORT, "plain"));
    const ErrorInformation info = TakeErrorInformation();
    EXPECT_EQ("plain", info.description);
    EXPECT_EQ(GUID_NULL, info.iid);
    // Reporting S_OK would tell the caller that nothing failed, so it is turned into
    // DISP_E_EXCEPTION, as with the zero row of the table.
    EXPECT_STATUS(DISP_E_EXCEPTION, reporter->ReportText(S_OK, "zero"));
    // Taken without a check, so that the text does not stay pending on the thread for a later
    // test.
    TakeErrorInformation();
}

TEST_F(ReporterTest, TheSourceIsTheProgIdRegisteredForTheClass) {
    const CCallContextGuard guard(driver, context);
    // With no ProgID registered for the class, the source is empty and the report is made all the
    // same.
    reporter->NotInitialized({});
    EXPECT_EQ("", TakeErrorInformation().source);

    wchar_t clsid[64];
    // The braced text form of a GUID takes 39 characters with its terminator, so 64 are enough. A
    // return of 0 would mean the buffer was too small.
    ASSERT_GT(StringFromGUID2(CLSID_FakeDriver, clsid, 64), 0);
    const std::wstring key = std::wstring(L"CLSID\\") + clsid + L"\\ProgID";
    HKEY handle = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0,
                                             KEY_WRITE, nullptr, &handle, nullptr));
    const wchar_t progId[] = L"Zelk.FakeDriver.1";
    // A REG_SZ value is stored with its terminator. sizeof counts bytes and includes it, as the
    // function expects.
    RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(progId),
                   sizeof progId);
    RegCloseKey(handle);

    // The same report now finds the new registration, so the empty source of the first report was
    // not kept for later ones.
    reporter->NotInitialized({});
    EXPECT_EQ("Zelk.FakeDriver.1", TakeErrorInformation().source);
    // Removes the class's whole subtree, so that other tests again find no ProgID.
    EXPECT_EQ(ERROR_SUCCESS,
              RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + clsid).c_str()));
}

// ---- Node reports -----------------------------------------------------------------------------

TEST_F(ReporterTest, NodeInvalidValueReportsFormatEachTypeAsDocumented) {
    const CCallContextGuard guard(driver, context);
    struct Case {
        const char* valueText;
        HRESULT (*report)(FakeDriver&);
    };
    // Here true is written as 1, unlike the reporter's own InvalidValue, which writes True. The
    // float 0.1f is widened to double first, and fifteen significant digits then show its rounding
    // error: 0.100000001490116. The double 0.1 stays 0.1.
    const Case cases[] = {
        {"1", [](FakeDriver& d) { return d.ReportInvalidValue("M", "P", true); }},
        {"0", [](FakeDriver& d) { return d.ReportInvalidValue("M", "P", false); }},
        {"-5", [](FakeDriver& d) { return d.ReportInvalidValue("M", "P", std::int16_t{-5}); }},
        {"-2147483648",
         [](FakeDriver& d) { return d.ReportInvalidValue("M", "P", std::int32_t{INT32_MIN}); }},
        {"0.1", [](FakeDriver& d) { return d.ReportInvalidValue("M", "P", 0.1); }},
        {"1e-20", [](FakeDriver& d) { return d.ReportInvalidValue("M", "P", 1e-20); }},
        {"0.100000001490116", [](FakeDriver& d) { return d.ReportInvalidValue("M", "P", 0.1f); }},
        {"narrow", [](FakeDriver& d) { return d.ReportInvalidValue("M", "P", "narrow"); }},
        {"wide", [](FakeDriver& d) { return d.ReportInvalidValue("M", "P", L"wide"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.valueText);
        EXPECT_STATUS(0x80047010, c.report(*driver));
        EXPECT_EQ(std::string("ZelkMultifunction: Invalid value '") + c.valueText +
                      "' for method 'M', parameter 'P'.",
                  TakeErrorInformation().description);
    }
}

TEST_F(ReporterTest, NodeIoErrorPutsTheThreadsErrorDescriptionAfterTheLineBreak) {
    const CCallContextGuard guard(driver, context);
    // Nothing is pending on the thread, so the insert is empty and no line break is added.
    EXPECT_STATUS(0x80044214, driver->ReportIoError());
    ErrorInformation info = TakeErrorInformation();
    EXPECT_EQ("ZelkMultifunction: I/O error: .", info.description);
    EXPECT_EQ(kHelpFile, info.helpFile);
    EXPECT_EQ(61u, info.helpContext);

    // Leaves a description pending on the thread, which the next report picks up.
    driver->GetErrorReporter()->ReportText(E_FAIL, "socket closed by peer");
    // The node's report leaves the insert empty and appends the pending description as the detail,
    // giving ": ." followed by the second line.
    EXPECT_STATUS(0x80044215, driver->ReportIoTimeout());
    info = TakeErrorInformation();
    EXPECT_EQ("ZelkMultifunction: I/O timeout error: .\r\nsocket closed by peer", info.description);

    // The reporter's own form takes the description as the insert.
    driver->GetErrorReporter()->ReportText(E_FAIL, "no route");
    // Here the pending description "no route" becomes the insert, and the argument "detail" takes
    // the place after the line break.
    EXPECT_STATUS(0x80044214, reporter->IoGeneral("detail"));
    EXPECT_EQ("ZelkMultifunction: I/O error: no route.\r\ndetail",
              TakeErrorInformation().description);
}

// ---- Library-error report -----------------------------------------------------------------------

// The map as the driver documents it: library code, message id, inserts.
struct MapRow {
    std::uint32_t code;
    std::int32_t id;
    std::int32_t inserts;
};
// The order matters, because the map is compared position by position. Each code equals the table
// HRESULT of its id: id 30 lies in the range that starts at 24 with 0x8004705B, and 0x8004705B + 6
// = 0x80047061.
constexpr MapRow kDocumentedMap[] = {
    {0x00000000, 0, 0},  {0x80047061, 30, 0}, {0x8004704B, 18, 1}, {0x8004704C, 19, 1},
    {0x80047066, 35, 0}, {0x80047062, 31, 0}, {0x80047002, 4, 0},  {0x80047000, 2, 0},
    {0x80047044, 15, 0}, {0x8004705B, 24, 0}, {0x8004705E, 27, 0}, {0x80047001, 3, 0},
    {0x8004705C, 25, 0}, {0x80047063, 32, 1}, {0x8004700B, 7, 0},  {0x80047064, 33, 2},
    {0x80047010, 8, 3},  {0x80047011, 9, 1},  {0x80047049, 16, 0}, {0x8004704A, 17, 0},
    {0x8004701D, 12, 0}, {0x80047058, 22, 2}, {0x80047057, 21, 0}, {0x80047056, 20, 0},
    {0x80047012, 10, 1}, {0x80047003, 5, 0},  {0x8004705F, 28, 0}, {0x80047060, 29, 0},
    {0x8004705D, 26, 0}, {0x80047023, 14, 0}, {0x80047059, 23, 0}, {0x80047020, 13, 0},
    {0x80047065, 34, 0}, {0x80047067, 36, 0}, {0x80047013, 11, 3}, {0x80047004, 6, 0},
    {0x00047068, 40, 0}, {0x00047065, 37, 0}, {0x00047066, 38, 0}, {0x00047069, 41, 0},
    {0x00047067, 39, 0},
};

TEST_F(ReporterTest, TheLibraryMapHoldsTheDocumentedRowsInOrder) {
    const framework::LibraryErrorMapEntry* row = framework::IviLibraryErrorMap;
    for (const MapRow& expected : kDocumentedMap) {
        EXPECT_STATUS(expected.code, row->libraryCode);
        EXPECT_EQ(expected.id, row->messageId) << zelk::testing::Hex(expected.code);
        EXPECT_EQ(expected.inserts, row->insertCount) << zelk::testing::Hex(expected.code);
        ++row;
    }
    // After the last documented row comes the entry with code -1 that ends the map, so an extra
    // row would fail here. The driver's own map begins with that entry and is thus empty.
    EXPECT_EQ(-1, row->libraryCode);
    EXPECT_EQ(-1, framework::DriverLibraryErrorMap[0].libraryCode);
}

TEST_F(ReporterTest, EveryRowOfTheLibraryMapReportsItsMessageWithItsInserts) {
    const CCallContextGuard guard(driver, context);
    const std::vector<std::string> arguments = {"first", "second", "third", "fourth"};
    for (const MapRow& row : kDocumentedMap) {
        // Code 0 means no error and produces no message; the next test covers it.
        if (row.code == 0) {
            continue;
        }
        SCOPED_TRACE(zelk::testing::Hex(row.code));
        // Four arguments are supplied although no row uses more than three, so that surplus ones
        // are present in every case. The cast keeps the bits: codes with the top bit set become
        // negative.
        ZelkException record(static_cast<std::int32_t>(row.code), "library message",
                             ErrorArguments("first", "second", "third", "fourth"));
        bool handled = false;
        EXPECT_STATUS(row.code,
                      driver->ReportLibraryError(record, framework::IviLibraryErrorMap, handled));
        EXPECT_TRUE(handled);
        // A row takes only its first arguments. 0x80047064 has two inserts, so its text shows
        // "first" and "second" while "third" and "fourth" are dropped.
        const std::vector<std::string> used(arguments.begin(), arguments.begin() + row.inserts);
        // The expected description is the table's text alone; the record's own "library message"
        // must not appear in it.
        EXPECT_EQ(Filled(framework::FindMessage(MessageId(row.id))->text, used),
                  TakeErrorInformation().description);
    }
}

TEST_F(ReporterTest, LibraryReportOfCodeZeroOrAnUnknownCodeSetsNothing) {
    const CCallContextGuard guard(driver, context);
    bool handled = false;
    // A record without an error counts as handled: there is nothing to report and nothing left for
    // the caller to do.
    EXPECT_STATUS(
        S_OK, driver->ReportLibraryError(ZelkException(), framework::IviLibraryErrorMap, handled));
    EXPECT_TRUE(handled);
    EXPECT_FALSE(TakeErrorInformation().present);

    // As a signed number this code is -49141. Neither map has a row for it, so the report returns
    // S_OK and clears handled, which is how the caller learns that the error is still unreported.
    const ZelkException network(static_cast<std::int32_t>(0xFFFF400B), "network text");
    EXPECT_STATUS(S_OK,
                  driver->ReportLibraryError(network, framework::IviLibraryErrorMap, handled));
    EXPECT_FALSE(handled);
    EXPECT_STATUS(S_OK,
                  driver->ReportLibraryError(network, framework::DriverLibraryErrorMap, handled));
    EXPECT_FALSE(handled);
    EXPECT_FALSE(TakeErrorInformation().present);

    // A row asking for more than three inserts reports the report's own invalid value.
    const framework::LibraryErrorMapEntry wide[] = {{0x1234, 48, 4}, {-1, 0, 0}};
    EXPECT_STATUS(0x80047010,
                  driver->ReportLibraryError(ZelkException(0x1234, "x"), wide, handled));
    EXPECT_TRUE(handled);
    EXPECT_EQ(
        "ZelkMultifunction: Invalid value '4' for method 'ReportLibraryError', parameter "
        "'library arguments count'.",
        TakeErrorInformation().description);
}

}  // namespace
}  // namespace zelk::test
