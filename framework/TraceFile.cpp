/*
 * Writes a method trace as one XML file and hands written records on to trace plug-ins. Starting
 * loads the plug-ins, opens the file and leaves the root element's start tag open; a traced call
 * then takes a ticket, has its record built as text, and gives both back to be appended. One lock
 * guards the file, state, settings and plug-in set, while an atomic flag lets calls skip the lock
 * when there is nothing to do. A close is merely requested: the next record to end carries it out,
 * even one that is not written.
 */
#include "framework/TraceFile.h"

#include <comcat.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>
#include <vector>

#include "com/bstr.h"
#include "framework/ErrorReporter.h"
#include "framework/TracePluginCategory.h"

namespace zelk::framework {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kRootName = "TraceRecords";
constexpr std::string_view kDefaultStylesheet = "trace.xslt";
constexpr std::string_view kDefaultCompanyFolder = "Tarnwick";
// Plug-in class ids are fetched from the category's enumerator in batches of this many.
constexpr ULONG kPluginBatch = 64;

// The id of this process through kernel32's GetProcessId, looked up once; 0 where it is missing.
DWORD CurrentProcessId() noexcept {
    using GetProcessIdFunction = DWORD(WINAPI*)(HANDLE);
    // kernel32 is loaded in every Windows process, so the module handle needs no reference of its
    // own and the function pointer stays valid.
    static const auto getProcessId = [] {
        const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        const FARPROC found = kernel != nullptr ? GetProcAddress(kernel, "GetProcessId") : nullptr;
        return reinterpret_cast<GetProcessIdFunction>(reinterpret_cast<void (*)()>(found));
    }();
    return getProcessId != nullptr ? getProcessId(GetCurrentProcess()) : 0;
}

// A file name extension (from the last "." of the last path component), or empty.
std::string_view Extension(const std::string& path) {
    // Without an extension the function returns a pointer to the terminating null, which makes an
    // empty view. The view points into path, so path must outlive it.
    return PathFindExtensionA(path.c_str());
}

// `name` below `folder` (folder empty: name itself); empty when the result is too long.
std::string Combine(const std::string& folder, const std::string& name) {
    if (folder.empty()) {
        return name;
    }
    // PathCombineA expects a buffer of MAX_PATH characters and returns null when the result does
    // not fit.
    char combined[MAX_PATH] = {};
    return PathCombineA(combined, folder.c_str(), name.c_str()) != nullptr ? std::string(combined)
                                                                           : std::string();
}

// Makes a value fit for an attribute in double quotes: a<"b" becomes a&lt;&quot;b&quot;. XML
// allows > and the single quote to stand there as they are.
void AppendEscaped(std::string& text, std::string_view value) {
    for (const char c : value) {
        switch (c) {
            case '&':
                text += "&amp;";
                break;
            case '<':
                text += "&lt;";
                break;
            case '"':
                text += "&quot;";
                break;
            default:
                text += c;
        }
    }
}

// Owns an opened registry key for a scope. A failed open leaves it null, so users must test Get()
// before reading.
class RegistryKey {
public:
    RegistryKey(HKEY parent, const char* path, REGSAM access) noexcept {
        if (RegOpenKeyExA(parent, path, 0, access, &m_key) != ERROR_SUCCESS) {
            m_key = nullptr;
        }
    }
    ~RegistryKey() {
        if (m_key != nullptr) {
            RegCloseKey(m_key);
        }
    }
    // A copy would close the same key twice.
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    HKEY Get() const noexcept { return m_key; }

private:
    HKEY m_key = nullptr;
};

}  // namespace

// ---- CTraceRecordWriter ----------------------------------------------------------------------

void CTraceRecordWriter::StartElement(std::string_view name) noexcept {
    // Running out of memory sets m_failed instead of throwing. EndRecord refuses a failed record,
    // so half-built text never reaches the file.
    try {
        // The first child ends its parent's start tag and marks the parent as needing a separate
        // end tag. A second child finds the tag already ended, because EndElement of the first one
        // cleared m_startTagOpen.
        if (m_startTagOpen && !m_elements.empty()) {
            m_text += '>';
            m_text += kLineEnd;
            m_elements.back().hasChildren = true;
        }
        // Depth is read before the push here and after the pop in EndElement, which gives both
        // tags of an element the same indent.
        m_text.append(Depth(), '\t');
        m_text += '<';
        m_text += name;
        m_elements.push_back(Element{std::string(name), false});
        m_startTagOpen = true;
    } catch (const std::bad_alloc&) {
        m_failed = true;
    }
}

void CTraceRecordWriter::WriteAttribute(std::string_view name, std::string_view value) noexcept {
    // Attributes belong inside a start tag. Once a child has been started and ended, or the
    // element itself has ended, the call is ignored.
    if (!m_startTagOpen) {
        return;
    }
    try {
        m_text += ' ';
        m_text += name;
        m_text += "=\"";
        AppendEscaped(m_text, value);
        m_text += '"';
    } catch (const std::bad_alloc&) {
        m_failed = true;
    }
}

void CTraceRecordWriter::EndElement() noexcept {
    if (m_elements.empty()) {
        return;
    }
    try {
        // The element is moved out before the pop because its name is still needed for the end
        // tag.
        const Element element = std::move(m_elements.back());
        m_elements.pop_back();
        // An element without children ends as "<Name/>"; one with children gets "</Name>" on its
        // own line.
        if (element.hasChildren) {
            m_text.append(Depth(), '\t');
            m_text += "</";
            m_text += element.name;
            m_text += '>';
        } else {
            m_text += "/>";
        }
        m_text += kLineEnd;
    } catch (const std::bad_alloc&) {
        m_failed = true;
    }
    // Set outside the try so that it holds after a memory failure too. The parent's start tag was
    // ended when this child began, so a following sibling must not end it again.
    m_startTagOpen = false;
}

// ---- CTraceFile
// ----------------------------------------------------------------------------------

CTraceFile::CTraceFile() noexcept : m_processId(CurrentProcessId()), m_clock(&SystemTraceClock()) {}

CTraceFile::~CTraceFile() {
    if (m_file != INVALID_HANDLE_VALUE) {
        CloseHandle(m_file);
    }
}

// Works in three steps: store the settings under the lock, load plug-ins without it, then open the
// file under it again. With tracing off it returns S_OK without opening a file; with one already
// open it returns E_UNEXPECTED.
HRESULT CTraceFile::Start(std::string_view baseName, const TraceSettings& settings) {
    try {
        {
            const sync::ScopedLock<sync::SlimLock> lock(m_lock);
            m_settings = settings;
            m_baseName = baseName;
            if (!m_settings.trace) {
                m_state = TraceFileState::Closed;  // a held file waits for a close
                UpdateActive();
            }
        }
        // The lock is released first because LoadPlugins takes it itself, and because creating
        // plug-ins runs code from outside. Plug-ins are loaded even when tracing is off, and a
        // failure here means no file is opened.
        HRESULT hr = LoadPlugins();
        if (FAILED(hr)) {
            return hr;
        }
        // The settings and state are tested afresh, since another thread may have changed them
        // while the lock was free.
        const sync::ScopedLock<sync::SlimLock> lock(m_lock);
        if (!m_settings.trace) {
            return S_OK;
        }
        if (m_state == TraceFileState::Open) {
            return E_UNEXPECTED;
        }
        FinishFile();  // one at its size limit is ended, not left without an owner
        m_state = TraceFileState::Closed;
        UpdateActive();
        // One reading serves both the file name and m_startTime, so the two cannot disagree.
        const std::int64_t now = Clock().Now();
        const std::string fileName = m_settings.traceName.empty()
                                         ? MakeTimestampedFileName(m_baseName, now)
                                         : MakeFileName(m_settings.traceName);
        // A failed open leaves the state Closed, as set above, so Start can be called again.
        hr = Open(fileName);
        if (FAILED(hr)) {
            return hr;
        }
        m_startTime = now;
        m_state = TraceFileState::Open;
        UpdateActive();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

void CTraceFile::RequestClose() noexcept {
    const sync::ScopedLock<sync::SlimLock> lock(m_lock);
    // The file is not touched here. The flag makes the trace active, so the next EndRecord goes
    // past its early return and AfterRecord does the closing, even when the state is already
    // Closed.
    m_closeRequested = true;
    UpdateActive();
}

TraceFileState CTraceFile::GetState() const noexcept {
    const sync::ScopedLock<sync::SlimLock> lock(m_lock);
    return m_state;
}

TraceSettings CTraceFile::GetSettings() const {
    // The settings are copied under the lock because Open may rewrite the stylesheet path in them.
    const sync::ScopedLock<sync::SlimLock> lock(m_lock);
    return m_settings;
}

std::string CTraceFile::GetFileName() const {
    const sync::ScopedLock<sync::SlimLock> lock(m_lock);
    return m_fileName;
}

std::size_t CTraceFile::GetPluginCount() const noexcept {
    const sync::ScopedLock<sync::SlimLock> lock(m_lock);
    // The set is null until a load has succeeded, and again while a new load runs.
    return m_plugins != nullptr ? m_plugins->plugins.size() : 0;
}

void CTraceFile::SetClock(TraceClock* clock) noexcept {
    // Null brings the system's clock back. The pointer is not owned, so a clock given here must
    // outlive its use by the trace.
    m_clock.store(clock != nullptr ? clock : &SystemTraceClock(), std::memory_order_release);
}

// Fills a private set and publishes it whole at the end, so no reader sees a half-loaded one. If
// the category manager or the enumeration fails, no set is left.
HRESULT CTraceFile::LoadPlugins() {
    auto loaded = std::make_shared<PluginSet>();
    {
        const sync::ScopedLock<sync::SlimLock> lock(m_lock);
        // This drops only the trace's own reference. An EndRecord that is notifying plug-ins holds
        // another, so the old set lives until it is done.
        m_plugins.reset();
        loaded->baseName = m_baseName;
        loaded->processId = m_processId;
    }
    com::CComPtr<ICatInformation> categories;
    // COM must be initialised on the calling thread; otherwise this fails, and Start with it.
    HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL,
                                  IID_ICatInformation, reinterpret_cast<void**>(categories.put()));
    if (FAILED(hr)) {
        return hr;
    }
    CATID category = CATID_ZelkTracePlugin;
    com::CComPtr<IEnumGUID> classes;
    hr = categories->EnumClassesOfCategories(1, &category, 0, nullptr, classes.put());
    if (FAILED(hr)) {
        return hr;
    }
    for (;;) {
        CLSID ids[kPluginBatch];
        ULONG fetched = 0;
        hr = classes->Next(kPluginBatch, ids, &fetched);
        // The smaller count keeps the loop inside ids even if an enumerator reports more than was
        // asked for.
        for (ULONG i = 0; i < std::min(fetched, kPluginBatch); ++i) {
            com::CComPtr<IUnknown> object;
            com::CComPtr<IDispatch> dispatch;
            // A class that cannot be created or has no IDispatch is passed over, so one broken
            // plug-in does not stop the rest.
            if (SUCCEEDED(CoCreateInstance(ids[i], nullptr, CLSCTX_ALL, IID_IUnknown,
                                           reinterpret_cast<void**>(object.put()))) &&
                SUCCEEDED(object.QueryInterface(IID_IDispatch, dispatch.put()))) {
                loaded->plugins.push_back(std::move(dispatch));
            }
        }
        // The last batch can arrive together with S_FALSE, so the result is tested after the batch
        // is used. With 70 classes the first call gives 64 and S_OK, the second 6 and S_FALSE.
        if (hr != S_OK || fetched == 0) {
            break;
        }
    }
    const sync::ScopedLock<sync::SlimLock> lock(m_lock);
    m_plugins = std::move(loaded);
    return S_OK;
}

std::string CTraceFile::MakeFileName(std::string_view traceName) {
    std::string name(traceName);
    // "run" becomes run.xml, while "run.log" keeps its extension.
    if (Extension(name).empty()) {
        name += ".xml";
    }
    // A relative name is fixed to the directory current at this moment, so the stored file name is
    // a full path. A full path given by the user is kept.
    if (PathIsRelativeA(name.c_str())) {
        name = Combine(GetCurrentDirectoryPath(), name);
    }
    return name;
}

std::string CTraceFile::MakeTimestampedFileName(std::string_view baseName,
                                                std::int64_t time) const {
    std::tm local{};
    char stamp[64] = {};
    // The stamp has hyphens between its parts because Windows file names cannot hold colons. An
    // empty name on failure makes the open fail, which Start then returns.
    if (!Clock().LocalTime(time, local) ||
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local) == 0) {
        return {};
    }
    std::string name(baseName);
    name.append("_").append(stamp).append(".xml");
    return Combine(GetCurrentDirectoryPath(), name);
}

std::string CTraceFile::MakeStylesheetPath(std::string_view name) {
    std::string file(name);
    // "trace" and "trace.xslt" therefore name the same file.
    if (Extension(file).empty()) {
        file += ".xslt";
    }
    return Combine(GetComponentsFolder(), file);
}

void CTraceFile::UpdateActive() noexcept {
    // Active means an open file or a close still to be carried out. Call this under m_lock after
    // changing either one, or BeginRecord and EndRecord will take the wrong early return.
    m_active.store(m_state == TraceFileState::Open || m_closeRequested, std::memory_order_release);
}

TraceRecordTicket CTraceFile::BeginRecord() noexcept {
    if (!m_active.load(std::memory_order_acquire)) {
        return {};  // nothing is written: the lock is not taken
    }
    const sync::ScopedLock<sync::SlimLock> lock(m_lock);
    // The ticket fixes what holds at the start of the call. The generation ties the record to the
    // current file, and the array settings stay the same for the whole record even if Start
    // changes them meanwhile.
    return TraceRecordTicket{m_state == TraceFileState::Open, m_generation, m_settings.traceArray,
                             m_settings.traceArraySizeMax};
}

void CTraceFile::EndRecord(const TraceRecordTicket& ticket,
                           const CTraceRecordWriter* record) noexcept {
    // A record with a write ticket goes on even when the trace is no longer active, so a call
    // begun before the size limit was reached can still be recorded.
    if ((record == nullptr || !ticket.write) && !m_active.load(std::memory_order_acquire)) {
        return;  // nothing to append and no close to carry out
    }
    std::shared_ptr<const PluginSet> plugins;
    {
        const sync::ScopedLock<sync::SlimLock> lock(m_lock);
        // The generations must match so that a record begun for one file is not put into the next:
        // a ticket from generation 5 is refused once a new open has made it 6. The state is not
        // tested, since a file past its limit still takes records already begun.
        const bool written = record != nullptr && ticket.write && !record->Failed() &&
                             record->IsComplete() && m_file != INVALID_HANDLE_VALUE &&
                             ticket.generation == m_generation;
        if (written) {
            // The root's start tag is ended by the first record. Until then FinishFile can still
            // write an empty root element.
            if (m_rootStartTagOpen) {
                Write(">");
                Write(kLineEnd);
                m_rootStartTagOpen = false;
            }
            Write(record->Text());
            // Copying the shared pointer keeps the set alive after the lock is released, even if
            // Start loads another.
            plugins = m_plugins;
        }
        // Called for unwritten records as well, since a requested close may be waiting.
        AfterRecord(written);
    }
    // Plug-ins are called after the lock is released: they may be slow, or cause traced calls that
    // need the lock themselves. The plugins pointer is set only for a written record, so record is
    // not null here.
    if (plugins != nullptr && !plugins->plugins.empty()) {
        NotifyPlugins(*plugins, record->Text());
    }
}

HRESULT CTraceFile::Open(const std::string& fileName) {
    // Others may read the file while it is being written, but not write to it. An existing file of
    // the same name is emptied.
    const HANDLE file = CreateFileA(fileName.c_str(), FILE_WRITE_DATA, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    m_file = file;
    m_fileName = fileName;
    // Tickets given out for an earlier file stop matching from here on.
    ++m_generation;
    Write("<?xml version=\"1.0\"?>");
    Write(kLineEnd);

    // Taken by reference, so the resolved path goes back into the settings and GetSettings shows
    // it. No name means the default stylesheet; a bare name such as "mine" is looked up as
    // mine.xslt in the components folder; a name with a separator or colon is used as given.
    std::string& transform = m_settings.traceTransform;
    if (transform.empty()) {
        transform = MakeStylesheetPath(kDefaultStylesheet);
    } else if (transform.find_first_of("\\/:") == std::string::npos) {
        transform = MakeStylesheetPath(transform);
    }
    // The stylesheet line is left out when the file does not exist, and the trace is still opened.
    if (!transform.empty() && PathFileExistsA(transform.c_str())) {
        Write("<?xml-stylesheet type=\"text/xsl\" href=\"file:\\\\");
        Write(transform);
        Write("\"?>");
        Write(kLineEnd);
    }
    // The tag is left without its ">" until it is known whether any record follows.
    Write("<");
    Write(kRootName);
    m_rootStartTagOpen = true;
    return S_OK;
}

void CTraceFile::Write(std::string_view text) noexcept {
    // WriteFile may take only part of the text, so the loop goes on with the rest. Its length is a
    // DWORD, hence pieces of at most 1 GiB.
    while (!text.empty() && m_file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        const DWORD size = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
        // Zero bytes written counts as failure, or the loop might never end. The rest of the text
        // is dropped and the caller is not told.
        if (!WriteFile(m_file, text.data(), size, &written, nullptr) || written == 0) {
            return;
        }
        text.remove_prefix(written);
    }
}

void CTraceFile::AfterRecord(bool written) noexcept {
    if (written) {
        const std::int64_t now = Clock().Now();
        // The division counts whole minutes: with an interval of 5, 299 seconds give 4 and no
        // check, 300 give 5 and a check. The buffers are flushed before the size is read.
        if ((now - m_lastCheckTime) / 60 >= m_settings.traceSaveInterval &&
            FlushFileBuffers(m_file)) {
            LARGE_INTEGER size{};
            // A size that cannot be read counts as exceeded. A negative limit turns into a huge
            // unsigned number, so it is never reached.
            const bool exceeds =
                !GetFileSizeEx(m_file, &size) ||
                static_cast<std::uint64_t>(size.QuadPart) >
                    static_cast<std::uint64_t>(static_cast<std::int64_t>(m_settings.traceSizeMax));
            // A file held after tracing was switched off is in state Closed and must not move to
            // SizeLimit.
            const bool limitApplies = m_settings.trace && m_state != TraceFileState::Closed;
            if (exceeds && limitApplies) {
                // No new write tickets are given from now on, but the file stays open until a
                // close is carried out or Start finishes it.
                m_state = TraceFileState::SizeLimit;
                UpdateActive();
            }
            // When the size is exceeded but the limit does not apply, the time is left alone, so
            // the next written record checks again.
            if (!exceeds || limitApplies) {
                m_lastCheckTime = now;
            }
        }
    }
    // Carried out even when the flush or the size check failed: a close must not wait for a
    // record that may never come.
    if (m_closeRequested) {
        FinishFile();
        // Cleared before UpdateActive, which would otherwise leave the trace active with nothing
        // left to close.
        m_closeRequested = false;
        m_state = TraceFileState::Closed;
        UpdateActive();
    }
}

void CTraceFile::FinishFile() noexcept {
    // Without a file there is nothing to finish, so Start and AfterRecord can call this in any
    // state.
    if (m_file == INVALID_HANDLE_VALUE) {
        return;
    }
    // With no records the file ends as <TraceRecords/>; otherwise the end tag is written in full.
    if (m_rootStartTagOpen) {
        Write("/>");
    } else {
        Write("</");
        Write(kRootName);
        Write(">");
    }
    Write(kLineEnd);
    CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
    m_rootStartTagOpen = false;
}

void CTraceFile::NotifyPlugins(const PluginSet& plugins, std::string_view record) noexcept {
    // Leading indentation is cut off, so plug-ins receive text that begins with the element
    // itself.
    const std::size_t start = record.find('<');
    if (start == std::string_view::npos) {
        return;
    }
    com::CComBSTR text;
    com::CComBSTR baseName;
    if (FAILED(text.AssignNarrow(record.substr(start), CP_THREAD_ACP)) ||
        FAILED(baseName.AssignNarrow(plugins.baseName, CP_THREAD_ACP))) {
        return;
    }
    // The arguments last first: OnTraceEvent(process id, base name, 1, record).
    VARIANT arguments[4];
    for (VARIANT& argument : arguments) {
        VariantInit(&argument);
    }
    arguments[0].vt = VT_BSTR;
    // The variants borrow these strings. They are not cleared afterwards, because text and
    // baseName free them when the function returns.
    arguments[0].bstrVal = text.Get();
    arguments[1].vt = VT_I4;
    arguments[1].lVal = 1;
    arguments[2].vt = VT_BSTR;
    arguments[2].bstrVal = baseName.Get();
    arguments[3].vt = VT_UI4;
    arguments[3].ulVal = plugins.processId;
    DISPPARAMS parameters{arguments, nullptr, 4, 0};
    for (const com::CComPtr<IDispatch>& plugin : plugins.plugins) {
        LPOLESTR name = const_cast<LPOLESTR>(kTracePluginMethodName);
        DISPID id = DISPID_UNKNOWN;
        // The id of a method can differ between plug-ins, so each one is asked by name. One that
        // lacks the method is skipped, and the result of the call is ignored, so a failing plug-in
        // does not stop the others.
        if (SUCCEEDED(plugin->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id))) {
            plugin->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters, nullptr,
                           nullptr, nullptr);
        }
    }
}

// ---- Path functions ----------------------------------------------------------------------------

std::string GetCurrentDirectoryPath() {
    char folder[MAX_PATH] = {};
    const DWORD length = GetCurrentDirectoryA(MAX_PATH, folder);
    // For a path that is too long the function returns the size it needs, which the upper bound
    // rejects. An empty result makes Combine return the bare file name.
    return length != 0 && length < MAX_PATH ? std::string(folder, length) : std::string();
}

std::string GetIviStandardRootDir() {
    const RegistryKey key(HKEY_LOCAL_MACHINE, "SOFTWARE\\IVI", KEY_READ);
    if (key.Get() == nullptr) {
        return {};
    }
    char value[MAX_PATH] = {};
    DWORD type = 0;
    DWORD size = sizeof value;
    // Registry strings need not end in a null, so the last byte is checked before value is read as
    // a C string. The size is in bytes and covers that null.
    if (RegQueryValueExA(key.Get(), "IviStandardRootDir", nullptr, &type,
                         reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0 || size > sizeof value ||
        value[size - 1] != '\0') {
        return {};
    }
    return std::string(value);
}

std::string GetModuleCompanyName() {
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(FrameworkModule(), path, MAX_PATH);
    // A path that was cut off comes back with the full buffer length, so MAX_PATH itself is
    // rejected.
    if (length == 0 || length >= MAX_PATH) {
        return {};
    }
    return GetFileVersionString(std::string(path, length), "CompanyName");
}

std::string GetFileVersionString(const std::string& file, std::string_view key) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(file.c_str(), &ignored);
    if (size == 0) {
        return {};
    }
    std::vector<char> data(size);
    if (!GetFileVersionInfoA(file.c_str(), 0, size, data.data())) {
        return {};
    }
    struct Translation {
        WORD language;
        WORD codePage;
    };
    void* found = nullptr;
    UINT length = 0;
    // The first translation in the version resource is the one used, and at least one whole entry
    // must be there. The pointer found leads into data, which must live until the value has been
    // copied.
    if (!VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", &found, &length) ||
        found == nullptr || length < sizeof(Translation)) {
        return {};
    }
    Translation translation;
    std::memcpy(&translation, found, sizeof translation);
    char block[32] = {};
    // The key is made of four hex digits each: language 0x0409 with code page 0x04B0 gives
    // \StringFileInfo\040904B0\, and the value's name follows.
    std::snprintf(block, sizeof block, "\\StringFileInfo\\%04hX%04hX\\", translation.language,
                  translation.codePage);
    const std::string subBlock = std::string(block).append(key);
    if (!VerQueryValueA(data.data(), subBlock.c_str(), &found, &length) || found == nullptr ||
        length == 0) {
        return {};
    }
    const char* value = static_cast<const char*>(found);
    // The reported length can include the terminating null, so the text stops at the first null
    // and never runs past the length.
    return std::string(value, strnlen(value, length));
}

std::string GetComponentsFolder() {
    const std::string components = Combine(GetIviStandardRootDir(), "Components");
    const std::string company = GetModuleCompanyName();
    if (!company.empty() && !components.empty()) {
        const std::string folder = Combine(components, company);
        // The folder named after this module's company is used only if it exists. The default
        // folder below is returned unchecked, since Open tests for the stylesheet file itself.
        if (!folder.empty() && PathFileExistsA(folder.c_str())) {
            return folder;
        }
    }
    return components.empty() ? std::string()
                              : Combine(components, std::string(kDefaultCompanyFolder));
}

}  // namespace zelk::framework
