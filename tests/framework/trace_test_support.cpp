/*
 * Gives the trace tests their files and their fixture. Scratch folders and the changed current
 * folder are undone by destructors, so a test leaves the disk and the process as it found them.
 * SetUp attaches the fake clock before a test calls StartTrace, which puts the file into the
 * scratch folder; Records then reads it back without its head, and CloseNow ends it.
 */
#include "trace_test_support.h"

#include <shellapi.h>

#include <vector>

namespace zelk::test {

std::string ReadFileBytes(const std::string& path) {
    // Sharing for writing is needed because the trace may still hold the file open for writing.
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {};
    }
    std::string content;
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read != 0) {
        content.append(buffer, read);
    }
    CloseHandle(file);
    return content;
}

bool FileExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool WriteSmallFile(const std::string& path, std::string_view content) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const bool ok =
        WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
        written == content.size();
    CloseHandle(file);
    return ok;
}

ScratchFolder::ScratchFolder() {
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    // The process id separates test processes running at once, and the counter separates folders
    // within one process.
    static std::atomic<int> made{0};
    m_path = std::string(temp) + "zelk_trace_" + std::to_string(GetCurrentProcessId()) + "_" +
             std::to_string(++made);
    CreateDirectoryA(m_path.c_str(), nullptr);
}

ScratchFolder::~ScratchFolder() {
    // SHFileOperation wants a list ended by two nulls.
    std::vector<char> from(m_path.begin(), m_path.end());
    from.push_back('\0');
    from.push_back('\0');
    SHFILEOPSTRUCTA operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.data();
    // Without this flag a deletion problem could open a dialog and stop the test run.
    operation.fFlags = FOF_NO_UI;
    SHFileOperationA(&operation);
}

std::string ScratchFolder::operator/(std::string_view relative) const {
    return m_path + "\\" + std::string(relative);
}

bool ScratchFolder::MakeFolder(std::string_view relative) const {
    std::string path = m_path;
    std::string_view rest = relative;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\\');
        path += "\\";
        path += rest.substr(0, end);
        // A folder that exists already counts as success. For "a\b" the loop creates a, then a\b.
        if (!CreateDirectoryA(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return true;
}

// The current folder belongs to the whole process, so other threads see the change too.
CurrentFolder::CurrentFolder(const std::string& path) {
    char previous[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, previous);
    m_previous = previous;
    EXPECT_TRUE(SetCurrentDirectoryA(path.c_str())) << path;
}

CurrentFolder::~CurrentFolder() {
    SetCurrentDirectoryA(m_previous.c_str());
}

std::string WithThread(std::string text) {
    const std::string id = std::to_string(GetCurrentThreadId());
    // Searching from the start again ends because the inserted id has only digits.
    for (std::size_t at = text.find("{tid}"); at != std::string::npos; at = text.find("{tid}")) {
        text.replace(at, 5, id);
    }
    return text;
}

void TraceTest::SetUp() {
    DriverTest::SetUp();
    ASSERT_STATUS(S_OK, driver->AttachTree());
    File().SetClock(&clock);
}

void TraceTest::TearDown() {
    // The hook is static and would otherwise carry over into the next test.
    FakeCounterChannel::runStep = nullptr;
    DriverTest::TearDown();  // the driver and its trace file go; an open file is closed
}

HRESULT TraceTest::StartTrace(framework::TraceSettings settings, std::string_view name) {
    settings.trace = true;
    if (settings.traceName.empty()) {
        settings.traceName = scratch / name;
    }
    return File().Start("FakeDriver", settings);
}

std::string TraceTest::Records() {
    const std::string content = ReadFileBytes(File().GetFileName());
    // Without the expected head the whole content is returned, so a failed comparison shows what
    // was written.
    return content.starts_with(kTraceHead) ? content.substr(kTraceHead.size()) : content;
}

void TraceTest::CloseNow() {
    File().RequestClose();
    // An empty ticket stands for a call that wrote no record; ending it carries out the close
    // requested above.
    File().EndRecord(framework::TraceRecordTicket{}, nullptr);
}

}  // namespace zelk::test
