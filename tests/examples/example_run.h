// Running an example as a child process of its test program, the way a user runs it, and the text
// pieces its expected output is made of. Windows only.
#pragma once

#include <windows.h>

#include <algorithm>
#include <string>

#include "process_support.h"

namespace zelk::example_test {

// Runs `program` (a copy beside the test program) with `arguments` (each after a blank) for at
// most two minutes: its output with the line ends as written ("\r\n" through the C runtime on a
// pipe) turned into "\n", and its exit code in `exitCode`.
inline std::string RunExample(const wchar_t* program, const std::wstring& arguments,
                              long& exitCode) {
    std::string output;
    exitCode = zelk::testing::RunProcessCapturing(
        L"\"" + zelk::testing::ExeDirectory() + program + L"\"" + arguments, output, 120000);
    output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
    return output;
}

// The resource string of a fake mainframe's host, as an argument: " TCPIP0::<host>::INSTR".
inline std::wstring ResourceArgument(const std::string& host) {
    return L" TCPIP0::" + std::wstring(host.begin(), host.end()) + L"::INSTR";
}

// The names "<prefix>1 ... <prefix><count>", each after a blank.
inline std::string Names(const char* prefix, int count) {
    std::string names;
    for (int i = 1; i <= count; ++i) {
        names.append(" ").append(prefix).append(std::to_string(i));
    }
    return names;
}

}  // namespace zelk::example_test
