// The trace file's life: names, the stylesheet instruction (registry value and folders set and
// removed in the test prefix), the size limit and save intervals, closing, starting again, and
// calls on two threads at once.
#include <gtest/gtest.h>

#include <windows.h>

#include <msxml2.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "bounded_thread.h"
#include "com/bstr.h"
#include "framework/TraceFile.h"
#include "trace_test_support.h"

// The DOM document interface of the system's XML parser (its IID is not in a library here).
extern "C" const IID IID_IXMLDOMDocument2 = {
    0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

namespace zelk::test {
namespace {

using framework::CTraceFile;
using framework::TraceFileState;
using framework::TraceSettings;

// The company name of this test program's version resource.
constexpr const char* kCompany = "Zelk Trace Test Company";
// The end of a file that holds at least one record. A file without records ends in "/>" instead,
// because the head leaves the root's start tag open.
constexpr std::string_view kClose = "</TraceRecords>\r\n";

// HKEY_LOCAL_MACHINE\SOFTWARE\IVI, value IviStandardRootDir, set for the scope; the value (and the
// key, when this made it) is removed at the end.
class IviRootValue {
public:
    // The type, bytes and size are passed on unchecked, so a test can also store a value of the
    // wrong type or one that is too long.
    IviRootValue(DWORD type, const void* data, DWORD size) {
        DWORD disposition = 0;
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\IVI", 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &m_key, &disposition));
        // Remembers whether the key was there before, because only a key made here may be deleted
        // at the end.
        m_createdKey = disposition == REG_CREATED_NEW_KEY;
        EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(m_key, "IviStandardRootDir", 0, type,
                                                static_cast<const BYTE*>(data), size));
    }
    // The size of a registry text includes its terminator, hence the one added to the length.
    explicit IviRootValue(const std::string& root)
        : IviRootValue(REG_SZ, root.c_str(), static_cast<DWORD>(root.size() + 1)) {}
    // The value goes first, through the open handle. The key itself is deleted after the handle is
    // closed, and only if this object created it, so a key that already existed keeps its other
    // values.
    ~IviRootValue() {
        RegDeleteValueA(m_key, "IviStandardRootDir");
        RegCloseKey(m_key);
        if (m_createdKey) {
            RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\IVI");
        }
    }
    // A copy would hold the same handle and close it a second time.
    IviRootValue(const IviRootValue&) = delete;
    IviRootValue& operator=(const IviRootValue&) = delete;

private:
    HKEY m_key = nullptr;
    bool m_createdKey = false;
};

std::string ThisProgram() {
    char path[MAX_PATH] = {};
    // A null module means the running program itself. The buffer is zeroed, so a failed call gives
    // an empty path.
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

// The second line of a trace file when it is a stylesheet instruction, else empty.
std::string StylesheetLine(const std::string& content) {
    const std::string_view declaration = "<?xml version=\"1.0\"?>\r\n";
    if (!content.starts_with(declaration)) {
        // A text of its own, so that a damaged file is not mistaken for one that merely has no
        // stylesheet instruction.
        return "(no declaration)";
    }
    // The search starts behind the declaration and so finds the end of the second line. Without a
    // further line break, substr takes the rest of the content.
    const std::size_t end = content.find("\r\n", declaration.size());
    const std::string line = content.substr(declaration.size(), end - declaration.size());
    return line.starts_with("<?xml-stylesheet") ? line : std::string();
}

using TraceFileTest = TraceTest;

// ---- Names -------------------------------------------------------------------------------------

TEST_F(TraceFileTest, FileNamesGainXmlOnlyWithoutExtensionAndLandInTheCurrentFolder) {
    // Relative names are resolved against the current folder, so it is switched to the scratch
    // folder while this object lives.
    const CurrentFolder current(scratch.Path());
    // The scratch path without its last component, which is where a name starting with "..\" must
    // land.
    const std::string parent = scratch.Path().substr(0, scratch.Path().rfind('\\'));
    struct Case {
        const char* traceName;
        std::string expected;
    };
    // Only the last component decides about the extension: "sub.d\deep" gains .xml although its
    // folder has a dot. An existing extension stays, whatever its case, and a full path does not
    // depend on the current folder.
    const Case cases[] = {
        {"mytrace", scratch / "mytrace.xml"},
        {"mytrace.txt", scratch / "mytrace.txt"},
        {"MyTrace.XML", scratch / "MyTrace.XML"},
        {"sub.d\\deep", scratch / "sub.d\\deep.xml"},
        {"..\\up", parent + "\\up.xml"},
        {"C:\\traces\\run", "C:\\traces\\run.xml"},
        {"C:\\traces\\run.log", "C:\\traces\\run.log"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, CTraceFile::MakeFileName(c.traceName)) << c.traceName;
    }
    TraceSettings settings;
    settings.traceName = "mytrace";
    ASSERT_STATUS(S_OK, StartTrace(settings));
    EXPECT_EQ(scratch / "mytrace.xml", File().GetFileName());
    // Opening writes the head at once, before any call has been traced.
    EXPECT_EQ(std::string(kTraceHead), ReadFileBytes(scratch / "mytrace.xml"));
}

TEST_F(TraceFileTest, WithoutTraceNameTheFileIsNamedByBaseNameAndOpeningTime) {
    const CurrentFolder current(scratch.Path());
    TraceSettings settings;
    // Tracing is switched on without a name, which makes Start build one from the base name and
    // the clock.
    settings.trace = true;
    ASSERT_STATUS(S_OK, File().Start("FakeDriver", settings));
    EXPECT_EQ(scratch / "FakeDriver_2026-12-15_02-19-12.xml", File().GetFileName());
    EXPECT_EQ(std::string(kTraceHead), ReadFileBytes(File().GetFileName()));
    // 1798761600 seconds are 20819 whole days after 1970-01-01, which is midnight on 2027-01-01.
    // Each part of the name is padded to a fixed width.
    EXPECT_EQ(scratch / "Base_2027-01-01_00-00-00.xml",
              File().MakeTimestampedFileName("Base", 1798761600));
}

TEST_F(TraceFileTest, CreatingTheFileFailsWithTheWin32Error) {
    TraceSettings settings;
    // The folders do not exist, and opening the trace must not create them: the system's error
    // comes back as an HRESULT.
    settings.traceName = scratch / "missing\\folder\\trace.xml";
    EXPECT_STATUS(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), StartTrace(settings));
    EXPECT_EQ(TraceFileState::Closed, File().GetState());
    ASSERT_STATUS(S_OK, itf->put_Level(1.0));  // nothing to write into, nothing breaks
}

// ---- Stylesheet
// ----------------------------------------------------------------------------------

// "{root}" in a case's text stands for the case's own folder.
std::string Expand(std::string text, const std::string& root) {
    // Replaces the first marker only, which is enough as no case has two. The 6 is the length of
    // "{root}", and a text without the marker passes through unchanged.
    const std::size_t at = text.find("{root}");
    return at == std::string::npos ? text : text.replace(at, 6, root);
}

TEST_F(TraceFileTest, TheStylesheetInstructionNamesAnExistingStylesheet) {
    // The folder used for this program's company below the case's root, where the registry value
    // points to "ivi".
    const std::string company = std::string("ivi\\Components\\") + kCompany;
    struct Case {
        const char* what;
        bool rootValue;          // IviStandardRootDir = {root}\ivi
        std::string folder;      // made below {root} (may be empty)
        std::string stylesheet;  // made below {root} (may be empty)
        std::string transform;   // TraceTransform
        std::string resolved;    // the stylesheet path after the start
        bool instruction;
    };
    // With the root value set, an existing company folder wins even if it holds no stylesheet; the
    // default folder is used only when the company folder is missing. Without the value the
    // default is relative to the current folder. The path is resolved in each case, but the
    // instruction is written only if the file exists.
    const Case cases[] = {
        {"no root, nothing there", false, "", "", "", "Components\\Tarnwick\\trace.xslt", false},
        {"no root, relative default there", false, "Components\\Tarnwick",
         "Components\\Tarnwick\\trace.xslt", "", "Components\\Tarnwick\\trace.xslt", true},
        {"company folder without stylesheet", true, company, "", "",
         "{root}\\" + company + "\\trace.xslt", false},
        {"company stylesheet", true, company, company + "\\trace.xslt", "",
         "{root}\\" + company + "\\trace.xslt", true},
        {"no company folder: the default folder", true, "ivi\\Components\\Tarnwick",
         "ivi\\Components\\Tarnwick\\trace.xslt", "",
         "{root}\\ivi\\Components\\Tarnwick\\trace.xslt", true},
        {"a bare name gains .xslt", true, company, company + "\\custom.xslt", "custom",
         "{root}\\" + company + "\\custom.xslt", true},
        {"a bare name keeps its extension", true, company, company + "\\other.xsl", "other.xsl",
         "{root}\\" + company + "\\other.xsl", true},
        {"a path is used as it is", false, "styles", "styles\\mine", "{root}\\styles\\mine",
         "{root}\\styles\\mine", true},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScratchFolder root;  // each case in a folder of its own, also the current one
        const CurrentFolder current(root.Path());
        ASSERT_TRUE(c.folder.empty() || root.MakeFolder(c.folder));
        ASSERT_TRUE(c.stylesheet.empty() || WriteSmallFile(root / c.stylesheet, "<xsl/>"));
        // Set only for the cases that need it, and destroyed at the end of each round, so the next
        // case starts without the registry value.
        std::unique_ptr<IviRootValue> value;
        if (c.rootValue) {
            value = std::make_unique<IviRootValue>(root / "ivi");
        }
        TraceSettings settings;
        settings.traceTransform = Expand(c.transform, root.Path());
        // The counter gives each case its own trace file: style1.xml, style2.xml and so on.
        ASSERT_STATUS(S_OK, StartTrace(settings, "style" + std::to_string(++run) + ".xml"));
        const std::string resolved = Expand(c.resolved, root.Path());
        // The start replaces the setting by the resolved path, also when no stylesheet exists
        // there.
        EXPECT_EQ(resolved, File().GetSettings().traceTransform);
        EXPECT_EQ(c.instruction
                      ? "<?xml-stylesheet type=\"text/xsl\" href=\"file:\\\\" + resolved + "\"?>"
                      : std::string(),
                  StylesheetLine(ReadFileBytes(File().GetFileName())));
        // A start is refused while a file is open, so each case has to finish its own.
        CloseNow();
    }
}

TEST(TracePathTest, CompanyNameComesFromTheVersionResourceOfTheModuleHoldingTheCode) {
    EXPECT_EQ(kCompany, framework::GetModuleCompanyName());
    EXPECT_EQ("Method trace tests",
              framework::GetFileVersionString(ThisProgram(), "FileDescription"));
    // A missing key, a file without a version resource and a missing file all give an empty text,
    // so callers need no separate error path.
    EXPECT_EQ("", framework::GetFileVersionString(ThisProgram(), "NoSuchKey"));
    const ScratchFolder scratch;
    ASSERT_TRUE(WriteSmallFile(scratch / "plain.txt", "no resources"));
    EXPECT_EQ("", framework::GetFileVersionString(scratch / "plain.txt", "CompanyName"));
    EXPECT_EQ("", framework::GetFileVersionString(scratch / "missing.dll", "CompanyName"));
}

TEST(TracePathTest, IviStandardRootDirIsReadOnlyAsAShortNullTerminatedText) {
    EXPECT_EQ("", framework::GetIviStandardRootDir());  // the prefix has none
    // With its terminator this takes 301 bytes, more than the 260 that are accepted.
    const std::string tooLong(300, 'x');
    const DWORD number = 5;
    struct Case {
        const char* what;
        DWORD type;
        const void* data;
        DWORD size;
        std::string expected;
    };
    // The sizes include the terminator: "C:\IVI" has 6 characters and is stored as 7 bytes. An
    // expandable text is returned with its variable name untouched.
    const Case cases[] = {
        {"text", REG_SZ, "C:\\IVI", 7, "C:\\IVI"},
        {"expandable, not expanded", REG_EXPAND_SZ, "%TEMP%\\IVI", 11, "%TEMP%\\IVI"},
        {"a number", REG_DWORD, &number, sizeof number, ""},
        {"longer than 260 bytes", REG_SZ, tooLong.c_str(), 301, ""},
    };
    for (const Case& c : cases) {
        // Lives for one round, so the value is removed before the next case writes its own.
        const IviRootValue value(c.type, c.data, c.size);
        EXPECT_EQ(c.expected, framework::GetIviStandardRootDir()) << c.what;
    }
    // Shows that the last case has left nothing behind for other tests.
    EXPECT_EQ("", framework::GetIviStandardRootDir());
}

// ---- Size limit, save interval, close
// ---------------------------------------------------------------

TEST_F(TraceFileTest, TraceSizeMaxZeroStopsAfterTheFirstRecordAndCloseStillEndsTheRoot) {
    TraceSettings settings;
    // The size is checked after a record is written, so even a limit of 0 lets one whole record
    // through.
    settings.traceSizeMax = 0;
    ASSERT_STATUS(S_OK, StartTrace(settings));
    ASSERT_STATUS(S_OK, itf->put_Level(1.0));
    EXPECT_EQ(TraceFileState::SizeLimit, File().GetState());
    const std::string first = Records();
    ASSERT_STATUS(S_OK, itf->put_Level(2.0));
    EXPECT_EQ(first, Records());  // not even the start of a record
    // Only asks for the close. The file is finished at the end of the next call, even though the
    // size limit keeps that call from being recorded.
    File().RequestClose();
    ASSERT_STATUS(S_OK, itf->put_Level(3.0));  // not traced; carries the close out
    EXPECT_EQ(first + std::string(kClose), Records());
    EXPECT_EQ(TraceFileState::Closed, File().GetState());
}

TEST_F(TraceFileTest, TheSizeIsCheckedAfterARecordOncePerSaveInterval) {
    // 420 bytes hold the head and one record of put_Level, not two.
    struct Case {
        std::int32_t interval;
        std::int64_t advance;  // seconds before the third call
        TraceFileState afterSecond;
        TraceFileState afterThird;
    };
    // An interval of 0 or less checks after each record, so the second call already meets the
    // limit. With 1 minute, 59 seconds are too few and 60 are enough; with 90 minutes the step
    // lies between 5399 and 5400 seconds.
    const Case cases[] = {
        {0, 0, TraceFileState::SizeLimit, TraceFileState::SizeLimit},
        {-1, 0, TraceFileState::SizeLimit, TraceFileState::SizeLimit},
        {1, 59, TraceFileState::Open, TraceFileState::Open},
        {1, 60, TraceFileState::Open, TraceFileState::SizeLimit},
        {90, 90 * 60 - 1, TraceFileState::Open, TraceFileState::Open},
        {90, 90 * 60, TraceFileState::Open, TraceFileState::SizeLimit},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.interval << " min, " << c.advance << " s");
        // Far beyond the last check of the case before: the first record is always checked.
        clock.now = FakeClock::kStart + ++run * 10000000LL;
        TraceSettings settings;
        settings.traceSizeMax = 420;
        settings.traceSaveInterval = c.interval;
        ASSERT_STATUS(S_OK, StartTrace(settings, "interval" + std::to_string(run) + ".xml"));
        ASSERT_STATUS(S_OK, itf->put_Level(1.0));
        // This check finds the file within 420 bytes and starts the interval.
        EXPECT_EQ(TraceFileState::Open, File().GetState());
        ASSERT_STATUS(S_OK, itf->put_Level(2.0));
        // With an interval of a minute or more the file is now past its limit but stays open,
        // because no check is due yet.
        EXPECT_EQ(c.afterSecond, File().GetState());
        // The advance is measured from the first call's check, since the clock stood still between
        // the first two calls.
        clock.now += c.advance;
        ASSERT_STATUS(S_OK, itf->put_Level(3.0));
        EXPECT_EQ(c.afterThird, File().GetState());
        CloseNow();
    }
    // A negative TraceSizeMax sets no limit.
    TraceSettings unlimited;
    // With an interval of 0 the size would be checked after every record, so staying open is due
    // to the negative limit alone.
    unlimited.traceSizeMax = -1;
    unlimited.traceSaveInterval = 0;
    ASSERT_STATUS(S_OK, StartTrace(unlimited, "unlimited.xml"));
    for (int i = 0; i < 3; ++i) {
        ASSERT_STATUS(S_OK, itf->put_Level(i));
    }
    EXPECT_EQ(TraceFileState::Open, File().GetState());
}

TEST_F(TraceFileTest, ACloseIsCarriedOutAtTheEndOfTheRecordOfTheCallThatAskedForIt) {
    ASSERT_STATUS(S_OK, StartTrace());
    // The step function runs inside Run, which passes its own argument as step. The request is
    // therefore made while Run's record is still being written.
    driver->runStep = [&](framework::CNode&, long step) {
        File().RequestClose();
        EXPECT_EQ(TraceFileState::Open, File().GetState());
        // The nested call finishes its record first. If it carried out the close, the root would
        // end in the middle of Run's record.
        return step == 2 ? itf->put_Level(5.0) : S_OK;  // a nested call does not close it
    };
    ASSERT_STATUS(S_OK, itf->Run(2));
    driver->runStep = nullptr;
    EXPECT_EQ(TraceFileState::Closed, File().GetState());
    const std::string records = Records();
    // One tab before the end tag marks a top-level record, so the last thing before the root's end
    // is Run's own record. The nested call is indented by two tabs.
    EXPECT_TRUE(records.ends_with("\t</Method>\r\n" + std::string(kClose))) << records;
    EXPECT_NE(std::string::npos, records.find("\t\t<Method Name=\"put_Level\""));
    ASSERT_STATUS(S_OK, itf->put_Level(6.0));  // closed: nothing more
    EXPECT_EQ(records, Records());
}

TEST_F(TraceFileTest, CallsInsideACallThatStartedBeforeTheFileOpenedAreTopLevelRecords) {
    // As Initialize does: start the trace, call Reset, and on a later failure ask for the close,
    // which the untraced outer call's end carries out.
    driver->runStep = [&](framework::CNode&, long) {
        // The file opens while Run is already under way. Run therefore has no record, and
        // put_Level must be written as if it were called from outside.
        EXPECT_STATUS(S_OK, StartTrace());
        EXPECT_STATUS(S_OK, itf->put_Level(1.0));
        File().RequestClose();
        // The failure has to pass through to Run's caller, and the close must be carried out on
        // this path too.
        return E_FAIL;
    };
    EXPECT_STATUS(E_FAIL, itf->Run(1));
    driver->runStep = nullptr;
    EXPECT_EQ(TraceFileState::Closed, File().GetState());
    const std::string records = Records();
    // The records begin with ">" because the head leaves the root's start tag unfinished and the
    // first record completes it. The single tab shows that put_Level is at top level.
    EXPECT_TRUE(records.starts_with(">\r\n\t<Method Name=\"put_Level\"")) << records;
    EXPECT_TRUE(records.ends_with("\t</Method>\r\n" + std::string(kClose))) << records;
    EXPECT_EQ(std::string::npos, records.find("\"Run\""));
}

TEST_F(TraceFileTest, ACloseIsCarriedOutEvenWhenTheFlushFails) {
    // The null device takes every write but refuses to flush.
    TraceSettings settings;
    // The name gains .xml like any other, and Windows still takes it for the null device.
    settings.traceName = "C:\\NUL";
    ASSERT_STATUS(S_OK, StartTrace(settings));
    EXPECT_EQ("C:\\NUL.xml", File().GetFileName());
    ASSERT_STATUS(S_OK, itf->put_Level(1.0));
    File().RequestClose();
    // The end of this call carries out the close. The failing flush must neither reach the caller
    // nor keep the file in the open state.
    ASSERT_STATUS(S_OK, itf->put_Level(2.0));
    EXPECT_EQ(TraceFileState::Closed, File().GetState());
    EXPECT_STATUS(S_OK, StartTrace());  // not refused as still open
}

TEST_F(TraceFileTest, AFileWithoutRecordsEndsAsAnEmptyRoot) {
    ASSERT_STATUS(S_OK, StartTrace());
    CloseNow();
    // The head's open start tag lets an empty file end in "/>", so it is still well-formed XML.
    EXPECT_EQ(std::string(kTraceHead) + "/>\r\n", ReadFileBytes(File().GetFileName()));
}

TEST_F(TraceFileTest, StartingAgain) {
    // While open: refused, the file goes on.
    ASSERT_STATUS(S_OK, StartTrace({}, "first.xml"));
    // A second start is refused before anything is created: the name stays the first one and no
    // second file appears.
    EXPECT_STATUS(E_UNEXPECTED, StartTrace({}, "second.xml"));
    EXPECT_EQ(scratch / "first.xml", File().GetFileName());
    EXPECT_FALSE(FileExists(scratch / "second.xml"));
    ASSERT_STATUS(S_OK, itf->put_Level(1.0));

    // After a close: a new file.
    CloseNow();
    ASSERT_STATUS(S_OK, StartTrace({}, "third.xml"));
    EXPECT_EQ(TraceFileState::Open, File().GetState());
    EXPECT_TRUE(ReadFileBytes(scratch / "first.xml").ends_with(kClose));

    // At the size limit: the earlier file is finished and a new one opened.
    TraceSettings tiny;
    // With this limit the state turns to SizeLimit after one record.
    tiny.traceSizeMax = 0;
    tiny.traceSaveInterval = 0;  // the last check was moments ago
    CloseNow();
    ASSERT_STATUS(S_OK, StartTrace(tiny, "fourth.xml"));
    ASSERT_STATUS(S_OK, itf->put_Level(2.0));
    ASSERT_EQ(TraceFileState::SizeLimit, File().GetState());
    // A file at its limit does not block a start, unlike an open one. The start first writes the
    // old file's end tag and then opens the new file.
    ASSERT_STATUS(S_OK, StartTrace({}, "fifth.xml"));
    EXPECT_EQ(TraceFileState::Open, File().GetState());
    EXPECT_EQ(scratch / "fifth.xml", File().GetFileName());
    EXPECT_TRUE(
        ReadFileBytes(scratch / "fourth.xml").ends_with("\t</Method>\r\n" + std::string(kClose)));
    EXPECT_TRUE(DeleteFileA((scratch / "fourth.xml").c_str()));  // no handle left on it
}

TEST_F(TraceFileTest, TraceOffOpensNothingAndGivesUpAHeldFileAtTheNextClose) {
    // Tracing is off in default settings, so Start succeeds without opening a file or making a
    // name.
    TraceSettings off;
    ASSERT_STATUS(S_OK, File().Start("FakeDriver", off));
    EXPECT_EQ(TraceFileState::Closed, File().GetState());
    EXPECT_EQ("", File().GetFileName());

    ASSERT_STATUS(S_OK, StartTrace({}, "held.xml"));
    ASSERT_STATUS(S_OK, itf->put_Level(1.0));
    // Switching tracing off reports Closed at once, but the file on disk gets no end tag yet.
    ASSERT_STATUS(S_OK, File().Start("FakeDriver", off));
    EXPECT_EQ(TraceFileState::Closed, File().GetState());
    const std::string held = Records();
    ASSERT_STATUS(S_OK, itf->put_Level(2.0));
    // Calls made after the switch add no records, although the file is not finished.
    EXPECT_EQ(held, Records());
    CloseNow();
    // Only the close writes the end tag, so the held file becomes a complete document here.
    EXPECT_EQ(held + std::string(kClose), Records());
}

TEST_F(TraceFileTest, ADestroyedDriverClosesItsFileWithoutEndingTheRoot) {
    std::string name;
    {
        FakeDriver* other = nullptr;
        // This pointer holds the reference to the second driver, while other only gives access to
        // the same object. Leaving the block releases the reference and destroys the driver with
        // its trace file still open.
        com::CComPtr<IFakeDriver> second = CreateFakeDriver(&other);
        ASSERT_NE(nullptr, second.Get());
        other->SetInitialized(true);
        other->GetTraceFile()->SetClock(&clock);
        TraceSettings settings;
        settings.trace = true;
        settings.traceName = scratch / "destroyed";
        ASSERT_STATUS(S_OK, other->GetTraceFile()->Start("FakeDriver", settings));
        // Read back from the trace file because the name has no extension and gains .xml. It is
        // kept outside the block for use after the driver is gone.
        name = other->GetTraceFile()->GetFileName();
        ASSERT_STATUS(S_OK, second->put_Level(1.0));
    }
    const std::string content = ReadFileBytes(name);
    // The content stops after the last whole record: destruction does not write the root's end
    // tag.
    EXPECT_TRUE(content.ends_with("\t</Method>\r\n")) << content;
    // Windows refuses to delete a file that is still held open without delete sharing, so success
    // shows that the handle was closed.
    EXPECT_TRUE(DeleteFileA(name.c_str()));
}

// ---- Threads
// -------------------------------------------------------------------------------------

// What the system's XML parser makes of a trace file.
struct ParsedTrace {
    bool parsed = false;
    long methods = 0;       // every "Method" element, nested ones included
    long wholeMethods = 0;  // those whose last two children are "HRESULT" and "Execution"
    // "Method" elements directly below the root.
    long topLevel = 0;
};

// Returns -1 when the query fails, which cannot be mistaken for a query that matched nothing.
long CountNodes(IXMLDOMDocument2* document, const wchar_t* path) {
    com::CComBSTR query;
    com::CComPtr<IXMLDOMNodeList> nodes;
    long length = -1;
    if (SUCCEEDED(query.Assign(path)) && SUCCEEDED(document->selectNodes(query, nodes.put())) &&
        nodes != nullptr) {
        nodes->get_length(&length);
    }
    return length;
}

// Needs COM initialized on the calling thread. A missing parser is recorded as a test failure,
// whereas content that does not parse only leaves parsed false for the caller to check.
ParsedTrace ParseTrace(const std::string& content) {
    ParsedTrace result;
    CLSID documentClass;
    com::CComPtr<IXMLDOMDocument2> document;
    if (FAILED(CLSIDFromProgID(L"Msxml2.DOMDocument.3.0", &documentClass)) ||
        FAILED(CoCreateInstance(documentClass, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                                reinterpret_cast<void**>(document.put())))) {
        ADD_FAILURE() << "no XML parser";
        return result;
    }
    com::CComBSTR text;
    com::CComBSTR property;
    // The parser of this version uses an older pattern language by default. The queries below rely
    // on XPath functions such as last(), so the language is set before any query runs.
    com::CComVariant language = com::CComVariant::FromBstr(SysAllocString(L"XPath"));
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // loadXML reports malformed content with S_FALSE, which FAILED does not catch, so its loaded
    // flag is tested as well.
    if (FAILED(text.AssignNarrow(content, CP_ACP)) ||
        FAILED(property.Assign(L"SelectionLanguage")) ||
        FAILED(document->setProperty(property, language)) ||
        FAILED(document->loadXML(text, &loaded)) || loaded != VARIANT_TRUE) {
        return result;
    }
    result.parsed = true;
    result.methods = CountNodes(document, L"//Method");
    // A record is whole when its second-last child is HRESULT and its last is Execution. If
    // another thread's output had landed inside a record, or its end were missing, this pattern
    // would not hold.
    result.wholeMethods = CountNodes(
        document, L"//Method[*[last()-1][self::HRESULT] and *[last()][self::Execution]]");
    result.topLevel = CountNodes(document, L"/TraceRecords/Method");
    return result;
}

TEST_F(TraceFileTest, CallsOnTwoThreadsAtOnceLeaveEveryRecordWhole) {
    ASSERT_STATUS(S_OK, StartTrace());
    constexpr int kCalls = 500;
    const com::CComPtr<IFakeChannel> channel = ChannelOf(*driver, "FakeDioChannel", 5);
    ASSERT_NE(nullptr, channel.Get());
    // Each Run makes one nested put_Level, so the trace also holds records inside records.
    driver->runStep = [&](framework::CNode&, long step) { return itf->put_Level(step); };
    // Both threads add to the count, so it is atomic. It is checked after they have been joined.
    std::atomic<int> failures{0};
    {
        BoundedThread onDriver([&] {
            // COM is initialized per thread, so each thread does it for itself and undoes it at
            // its end.
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            for (int i = 0; i < kCalls; ++i) {
                // Every tenth call is a Run: 50 of the 500.
                const HRESULT hr = i % 10 == 0 ? itf->Run(i) : itf->put_Level(i);
                failures += FAILED(hr) ? 1 : 0;
            }
            CoUninitialize();
        });
        BoundedThread onChannel([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            for (int i = 0; i < kCalls; ++i) {
                long value = 0;
                failures += FAILED(channel->get_Value(&value)) ? 1 : 0;
            }
            CoUninitialize();
        });
        // The joins are bounded, so a deadlock between the two threads shows as a failed test and
        // not as a hang.
        EXPECT_TRUE(onDriver.Join(60000));
        EXPECT_TRUE(onChannel.Join(60000));
    }
    // Reset after the threads' block has ended, because they call the function until then.
    driver->runStep = nullptr;
    EXPECT_EQ(0, failures.load());
    CloseNow();
    const ParsedTrace parsed = ParseTrace(ReadFileBytes(File().GetFileName()));
    ASSERT_TRUE(parsed.parsed);
    // Each thread makes 500 calls from outside, 1000 in all; the nested ones do not count here.
    EXPECT_EQ(2 * kCalls, parsed.topLevel);
    // The 1000 top-level calls and the 50 put_Level calls nested in Run give 1050.
    EXPECT_EQ(2 * kCalls + kCalls / 10, parsed.methods);
    EXPECT_EQ(parsed.methods, parsed.wholeMethods);
}

TEST_F(TraceFileTest, ARecordWhoseFileClosedWhileItRanIsDropped) {
    ASSERT_STATUS(S_OK, StartTrace());
    const com::CComPtr<IFakeChannel> channel = ChannelOf(*driver, "FakeCounterChannel", 0);
    ASSERT_NE(nullptr, channel.Get());
    // Both events are manual-reset and start unset, so a signal given before the other thread
    // waits is not lost.
    const HANDLE inside = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const HANDLE proceed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Holds Act in the middle of its call: it signals that it has begun, then waits until the main
    // thread has closed one file and opened the next. The wait ends after ten seconds with a
    // failure, so the thread cannot hang.
    FakeCounterChannel::runStep = [&](framework::CNode&, long) {
        SetEvent(inside);
        return WaitForSingleObject(proceed, 10000) == WAIT_OBJECT_0 ? S_OK : E_FAIL;
    };
    {
        BoundedThread caller([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            EXPECT_STATUS(S_OK, channel->Act(1));
            CoUninitialize();
        });
        // The close may be requested only once Act is inside its call; otherwise its record might
        // not belong to the first file.
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(inside, 10000));
        File().RequestClose();
        ASSERT_STATUS(S_OK, itf->put_Level(1.0));  // its record ends the file
        // The new file is opened before Act finishes, so Act's late record could end up in it if
        // records were not tied to the file they began with.
        ASSERT_STATUS(S_OK, StartTrace({}, "next.xml"));
        SetEvent(proceed);
        EXPECT_TRUE(caller.Join(10000));
    }
    // The function is a static member and refers to this test's local events, so it must be
    // cleared before they go out of scope.
    FakeCounterChannel::runStep = nullptr;
    CloseHandle(inside);
    CloseHandle(proceed);
    const std::string first = ReadFileBytes(scratch / "trace.xml");
    // No part of Act's record may reach the first file, which had already received its end tag
    // when Act finished.
    EXPECT_EQ(std::string::npos, first.find("Act")) << first;
    EXPECT_TRUE(first.ends_with("\t</Method>\r\n" + std::string(kClose)));
    EXPECT_EQ(std::string(kTraceHead), ReadFileBytes(File().GetFileName()));  // nor in the next
}

}  // namespace
}  // namespace zelk::test
