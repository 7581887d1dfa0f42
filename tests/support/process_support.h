// Programs and files of a Windows test: the folder of the running program, and other programs run
// to their end (regsvr32 for registration tests, examples with their output). Windows only.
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

// Runs a command line as RunProcess does, with its standard output (and error) read into
// `output`.
inline long RunProcessCapturing(std::wstring commandLine, std::string& output,
                                DWORD timeoutMs = 60000) {
    output.clear();
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        return -1;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    CloseHandle(writeEnd);  // the child holds its own copy; the pipe ends when the child does
    if (!started) {
        CloseHandle(readEnd);
        return -1;
    }
    // Read what arrives until the child has ended and the pipe is empty, or the time is up.
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    bool ended = false;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr)) {
            available = 0;  // the child's end is closed
        }
        if (available > 0 && GetTickCount64() < deadline) {
            char buffer[4096];
            DWORD got = 0;
            if (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
                output.append(buffer, got);
            }
            continue;
        }
        if (ended || GetTickCount64() >= deadline) {
            break;
        }
        // One more look at the pipe after the child has ended: what it wrote last.
        ended = WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0;
    }
    long result = -2;
    DWORD code = static_cast<DWORD>(-1);
    if (ended) {
        GetExitCodeProcess(process.hProcess, &code);
        result = static_cast<long>(code);
    } else {
        TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(readEnd);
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
