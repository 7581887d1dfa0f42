// Set-up and clean-up of the driver tests that create the driver through COM: registers the copy
// of ZelkMultifunction.dll beside this program per machine with regsvr32 (Wine's
// HKEY_CLASSES_ROOT does not merge the per-user classes), which also registers the DLL's copy of
// the IVI inherent interfaces' type library where that library is not registered yet. The
// registration found before is left as it was: set-up records it in a state file, clean-up removes
// the tests' registration and registers the files found before again (the driver per machine and
// per user, the IVI type library).
//
//   driver_test_registration register [state file]     record, then register both; 0 on success
//   driver_test_registration unregister [state file]   remove both, restore what was recorded
//
// The state file defaults to registration_found.txt beside this program. A state file left by a
// set-up without clean-up is kept: it still holds what was found before that run.
#include <windows.h>

#include <oleauto.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "process_support.h"
#include "registration_state.h"

namespace {

using zelk::driver_test::ReadRegistrationState;
using zelk::driver_test::RegisterTypeLibrary;
using zelk::driver_test::RegistrationState;
using zelk::testing::ExeDirectory;
using zelk::testing::RunRegsvr32;

int Fail(const char* step, long code) {
    std::fprintf(stderr, "%s failed: 0x%08lX\n", step, static_cast<unsigned long>(code));
    return 1;
}

std::string Utf8(const std::wstring& text) {
    std::string utf8(
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, utf8.data(), static_cast<int>(utf8.size()),
                        nullptr, nullptr);
    utf8.pop_back();  // the terminating NUL
    return utf8;
}

std::wstring Wide(const std::string& utf8) {
    std::wstring text(MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, text.data(), static_cast<int>(text.size()));
    text.pop_back();
    return text;
}

// The state file: three lines, the machine, user and type-library files in UTF-8, each empty
// when nothing was registered.
bool WriteState(const std::wstring& file, const RegistrationState& state) {
    std::ofstream out(std::filesystem::path(file), std::ios::binary);
    for (const std::optional<std::wstring>* entry : {&state.machine, &state.user, &state.ivi}) {
        out << (*entry ? Utf8(**entry) : std::string()) << '\n';
    }
    return static_cast<bool>(out);
}

std::optional<RegistrationState> ReadState(const std::wstring& file) {
    std::ifstream in(std::filesystem::path(file), std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    RegistrationState state;
    for (std::optional<std::wstring>* entry : {&state.machine, &state.user, &state.ivi}) {
        std::string line;
        if (!std::getline(in, line)) {
            return std::nullopt;
        }
        if (!line.empty()) {
            *entry = Wide(line);
        }
    }
    return state;
}

bool FileExists(const std::wstring& file) {
    return GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int Register(const std::wstring& stateFile) {
    if (!FileExists(stateFile) && !WriteState(stateFile, ReadRegistrationState())) {
        return Fail("writing the state file", static_cast<long>(GetLastError()));
    }
    const long code = RunRegsvr32(L"/s", ExeDirectory() + L"ZelkMultifunction.dll");
    return code == 0 ? 0 : Fail("regsvr32 ZelkMultifunction.dll", code);
}

// Registers one file found before again with `registerAgain` (its result: 0 or an HRESULT); a
// file that is gone is reported and left unregistered. False when registering failed.
template <typename Action>
bool Restore(const std::optional<std::wstring>& file, const char* what, Action registerAgain) {
    if (!file) {
        return true;
    }
    if (!FileExists(*file)) {
        std::fprintf(stderr, "%s was registered to %s, which is gone: left unregistered\n", what,
                     Utf8(*file).c_str());
        return true;
    }
    const long result = registerAgain(*file);
    return result == 0 || Fail(what, result) == 0;
}

int Unregister(const std::wstring& stateFile) {
    // This removes the IVI type library too where the registration named the DLL's copy.
    const long code = RunRegsvr32(L"/u /s", ExeDirectory() + L"ZelkMultifunction.dll");
    if (code != 0) {
        return Fail("regsvr32 /u ZelkMultifunction.dll", code);
    }
    const std::optional<RegistrationState> found = ReadState(stateFile);
    if (!found) {
        return Fail("reading the state file", static_cast<long>(GetLastError()));
    }
    // Each one is tried, whatever the others gave.
    bool restored = Restore(found->machine, "registering the driver per machine again",
                            [](const std::wstring& file) { return RunRegsvr32(L"/s", file); });
    restored &=
        Restore(found->user, "registering the driver per user again",
                [](const std::wstring& file) { return RunRegsvr32(L"/s /n /i:user", file); });
    restored &= Restore(
        found->ivi, "registering IviDriverTypeLib again",
        [](const std::wstring& file) { return static_cast<long>(RegisterTypeLibrary(file)); });
    if (!restored) {
        return 1;
    }
    DeleteFileW(stateFile.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc >= 2 ? argv[1] : "";
    const std::wstring stateFile =
        argc == 3 ? Wide(argv[2]) : ExeDirectory() + L"registration_found.txt";
    if (argc <= 3 && command == "register") {
        return Register(stateFile);
    }
    if (argc <= 3 && command == "unregister") {
        return Unregister(stateFile);
    }
    std::fprintf(stderr, "usage: driver_test_registration register|unregister [state file]\n");
    return 2;
}
