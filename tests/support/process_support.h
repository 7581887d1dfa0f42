// Programs and files of a Windows test: the folder of the running program, and other programs run
// to their end (regsvr32 for registration tests). Windows only.
#pragma once

#include <windows.h>

#include <string>

namespace zelk::testing {

// The folder of the running program, with a trailing backslash.
inline std::wstring ExeDirectory() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, length);
    return dir.substr(0, dir.find_last_of(L"\\/") + 1);
}

// Runs a command line and waits for it at most timeoutMs: its exit code; -1 when it could not be
// started, -2 when it did not end in time (it is then ended).
inline long RunProcess(std::wstring commandLine, DWORD timeoutMs = 60000) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return -1;
    }
    DWORD code = static_cast<DWORD>(-1);
    long result = -2;
    if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.hProcess, &code);
        result = static_cast<long>(code);
    } else {
        TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}

// regsvr32 with the arguments ("/s", "/u /s", "/s /n /i:user") on a server: its exit code as
// RunProcess gives it.
inline long RunRegsvr32(const std::wstring& arguments, const std::wstring& server) {
    return RunProcess(L"regsvr32.exe " + arguments + L" \"" + server + L"\"");
}

}  // namespace zelk::testing
