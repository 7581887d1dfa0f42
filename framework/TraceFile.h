// The session's XML method-trace file and its plug-ins. Each driver object owns one CTraceFile
// (CDriver::GetTraceFile); the method trace (MethodTrace.h) writes one "Method" element into it
// per traced top-level COM call.
//
// Use by the root driver:
//   - Initialize, after loading the configuration: read the driver's Identifier, then
//         hr = traceFile->Start(identifier, settings);
//     where `settings` holds the DriverSetup keys Trace, TraceName, TraceSizeMax, TraceArray,
//     TraceArraySizeMax, TraceSaveInterval and TraceTransform (TraceSettings: its defaults are
//     those of a DriverSetup text that names none of them). Start stores the settings, loads the
//     plug-ins afresh and, with Trace on, opens a new file; its failure fails Initialize.
//   - Close, and an Initialize that fails after the trace started: traceFile->RequestClose().
//     The file is finished (end of "TraceRecords") and closed at the end of the trace record of
//     the running call, or of the outermost traced call on this thread.
//
// The file (bytes as written, in the thread's ANSI code page):
//     <?xml version="1.0"?>CR LF
//     <?xml-stylesheet type="text/xsl" href="file:\\<stylesheet path>"?>CR LF  (when it exists)
//     <TraceRecords>CR LF
//     one "Method" element per traced top-level call, each on its own lines
//     </TraceRecords>CR LF         ("<TraceRecords/>" CR LF when no record was written)
//
// Threads: calls on the driver and on its channels may trace at the same time. A thread's record,
// with the records of the calls nested in it, is assembled in a buffer (CTraceRecordWriter) owned
// by that thread's outermost method trace and appended whole under the file's own lock, so
// records never interleave; plug-ins are called after, outside the lock. A record whose file was
// closed (or replaced by a new one) while it was assembled is dropped.
#pragma once

#include <windows.h>

#include <oaidl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "com/com_ptr.h"
#include "framework/TraceClock.h"
#include "sync/slim_lock.h"

namespace zelk::framework {

// The trace keys of the DriverSetup text, with the values that stand when it names none.
struct TraceSettings {
    bool trace = false;                   // Trace: tracing on
    std::string traceName;                // TraceName: the file name asked for
    std::int32_t traceSizeMax = 1000000;  // TraceSizeMax: bytes; negative sets no limit
    bool traceArray = false;              // TraceArray: write one-dimensional array elements
    std::int32_t traceArraySizeMax = 10;  // TraceArraySizeMax: at most this many elements
    std::int32_t traceSaveInterval = 1;   // TraceSaveInterval: minutes between flushes
    std::string traceTransform;           // TraceTransform: stylesheet name or path
};

enum class TraceFileState : std::int32_t {
    Open = 0,       // every traced call writes its record
    Closed = 1,     // never opened, or closed; nothing is written
    SizeLimit = 2,  // the file grew beyond TraceSizeMax; nothing is written, the file stays open
};

// The XML elements of one record as text: "Method" and its children, indented one tab per
// enclosing element ("TraceRecords" counts), attributes escaped (& < "). A start tag stays open
// for attributes until the element's first child starts or the element ends. No operation
// throws: running out of memory marks the record failed, and a failed record is not written.
class CTraceRecordWriter {
public:
    CTraceRecordWriter(bool traceArray, std::int32_t traceArraySizeMax) noexcept
        : m_traceArray(traceArray), m_traceArraySizeMax(traceArraySizeMax) {}

    void StartElement(std::string_view name) noexcept;
    // Only while a start tag is open; otherwise nothing happens.
    void WriteAttribute(std::string_view name, std::string_view value) noexcept;
    void EndElement() noexcept;

    // No element of the record is open (the record is complete, or nothing was started).
    bool IsComplete() const noexcept { return m_elements.empty(); }
    bool Failed() const noexcept { return m_failed; }
    // Marks the record failed (a part of it could not be formatted).
    void Fail() noexcept { m_failed = true; }
    const std::string& Text() const noexcept { return m_text; }

    // The array settings that stood when the record started.
    bool TraceArray() const noexcept { return m_traceArray; }
    std::int32_t TraceArraySizeMax() const noexcept { return m_traceArraySizeMax; }

private:
    struct Element {
        std::string name;
        bool hasChildren = false;
    };
    // The open elements, innermost last; "TraceRecords" is open below all of them.
    std::size_t Depth() const noexcept { return m_elements.size() + 1; }

    std::string m_text;
    std::vector<Element> m_elements;
    bool m_startTagOpen = false;
    bool m_failed = false;
    bool m_traceArray;
    std::int32_t m_traceArraySizeMax;
};

// What a method trace learns when it asks to write a record: whether it may, the file it writes
// into (a generation number) and the array settings.
struct TraceRecordTicket {
    bool write = false;
    std::uint64_t generation = 0;
    bool traceArray = false;
    std::int32_t traceArraySizeMax = 0;
};

class CTraceFile {
public:
    // Closed, the default settings, the system clock; the process id is read now.
    CTraceFile() noexcept;
    // Releases the plug-ins; an open file is closed without the end of "TraceRecords".
    ~CTraceFile();
    CTraceFile(const CTraceFile&) = delete;
    CTraceFile& operator=(const CTraceFile&) = delete;

    // ---- The root driver's operations --------------------------------------------------------
    // Stores the settings (Trace off while a file is held makes the state closed; the handle is
    // then kept until a close is carried out) and the base name (the driver's Identifier), loads
    // the plug-ins afresh (LoadPlugins), then, with Trace on: E_UNEXPECTED when the file is open;
    // otherwise a file still held (at its size limit) is finished and closed, and a new one is
    // opened: TraceName through MakeFileName, else MakeTimestampedFileName(base name, now).
    // Returns the failure of LoadPlugins, or of creating the file (the state is then closed),
    // else S_OK.
    HRESULT Start(std::string_view baseName, const TraceSettings& settings);
    // Asks for the file to be finished and closed at the end of the current record.
    void RequestClose() noexcept;

    // ---- Settings and state (for the driver and for tests) -------------------------------------
    TraceFileState GetState() const noexcept;
    TraceSettings GetSettings() const;  // TraceTransform resolved once a file opened
    std::string GetFileName() const;    // the file opened last; empty before
    std::size_t GetPluginCount() const noexcept;
    // The clock of this file (the system's unless replaced); a replacement must outlive the file.
    TraceClock& Clock() const noexcept { return *m_clock.load(std::memory_order_acquire); }
    void SetClock(TraceClock* clock) noexcept;

    // ---- Parts of Start, public for their own use and tests ---------------------------------
    // Releases the plug-ins and creates every class of the trace plug-in category that offers
    // IDispatch (others are skipped); the failure of the category manager or its enumeration.
    HRESULT LoadPlugins();
    // ".xml" added to a name without extension; a relative name is put in the current folder.
    static std::string MakeFileName(std::string_view traceName);
    // "<base name>_<local %Y-%m-%d_%H-%M-%S>.xml" in the current folder.
    std::string MakeTimestampedFileName(std::string_view baseName, std::int64_t time) const;
    // ".xslt" added to a name without extension, put in GetComponentsFolder().
    static std::string MakeStylesheetPath(std::string_view name);

    // ---- The method trace's operations ---------------------------------------------------------
    // Whether a record started now is written (the state is open), and into which file.
    TraceRecordTicket BeginRecord() noexcept;
    // The end of a top-level record: appends the record (when it was written in full and the file
    // it started in is still held), does the after-record work (flush and size check of a
    // written record; a requested close), then hands the record to the plug-ins outside the lock.
    // `record` is null for a call that wrote nothing.
    void EndRecord(const TraceRecordTicket& ticket, const CTraceRecordWriter* record) noexcept;

private:
    struct PluginSet {
        std::vector<com::CComPtr<IDispatch>> plugins;
        std::string baseName;
        DWORD processId = 0;
    };

    HRESULT Open(const std::string& fileName);   // under m_lock
    void Write(std::string_view text) noexcept;  // under m_lock; failures ignored
    void AfterRecord(bool written) noexcept;     // under m_lock
    void FinishFile() noexcept;                  // under m_lock: end of the root, handle closed
    static void NotifyPlugins(const PluginSet& plugins, std::string_view record) noexcept;
    // Under m_lock, after every change of the state or of a requested close.
    void UpdateActive() noexcept;

    // Every field below. A slim lock, not std::mutex, whose waits with mingw-w64's posix threads
    // are kernel events (a server round trip each under Wine): every traced and untraced call
    // takes it twice, channel calls on several threads at once.
    mutable sync::SlimLock m_lock;
    TraceSettings m_settings;
    std::string m_baseName;
    bool m_closeRequested = false;
    std::int64_t m_startTime = 0;
    std::int64_t m_lastCheckTime = 0;
    DWORD m_processId;
    TraceFileState m_state = TraceFileState::Closed;
    HANDLE m_file = INVALID_HANDLE_VALUE;
    std::string m_fileName;
    std::uint64_t m_generation = 0;  // counts the files opened; a record names its file by it
    bool m_rootStartTagOpen = false;
    std::shared_ptr<const PluginSet> m_plugins;
    std::atomic<TraceClock*> m_clock;
    // The state is Open or a close is requested: only then has a record's begin or end anything
    // to do, so the many untraced calls (on several threads at once) do not take m_lock.
    std::atomic<bool> m_active{false};
};

// ---- Path functions: each answers an empty text on any failure --------------------------------
// The current folder (at most 260 characters).
std::string GetCurrentDirectoryPath();
// HKEY_LOCAL_MACHINE\SOFTWARE\IVI, value IviStandardRootDir (REG_SZ or REG_EXPAND_SZ, not
// expanded, at most 260 bytes with its terminating null).
std::string GetIviStandardRootDir();
// The CompanyName of the version resource of the module that holds this code (the driver DLL).
std::string GetModuleCompanyName();
// A string of a file's version resource, in its first language and code page.
std::string GetFileVersionString(const std::string& file, std::string_view key);
// <IviStandardRootDir>\Components\<company name> when that folder exists, else
// <IviStandardRootDir>\Components\Tarnwick (relative to the current folder without a root).
std::string GetComponentsFolder();

}  // namespace zelk::framework
