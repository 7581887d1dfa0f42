// What the Wine prefix has registered of the driver: the file of the driver class per machine and
// per user, and the file of the IVI inherent interfaces' type library. The registration fixture
// records it before the tests and restores it after them. Windows only.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <optional>
#include <ostream>
#include <string>

#include "ZelkMultifunction.h"
#include "registry_reading.h"

namespace zelk::driver_test {

struct RegistrationState {
    std::optional<std::wstring> machine;  // InprocServer32 of the class under HKLM
    std::optional<std::wstring> user;     // the same under HKCU (DllInstall "user")
    std::optional<std::wstring> ivi;      // IviDriverTypeLib 1.0, 64-bit, per machine

    bool operator==(const RegistrationState&) const = default;
};

inline std::wstring GuidKeyText(const GUID& guid) {
    wchar_t text[39];
    StringFromGUID2(guid, text, 39);
    return text;
}

inline RegistrationState ReadRegistrationState() {
    const std::wstring server =
        L"Software\\Classes\\CLSID\\" + GuidKeyText(CLSID_ZelkMultifunction) + L"\\InprocServer32";
    const std::wstring ivi =
        L"Software\\Classes\\TypeLib\\" + GuidKeyText(LIBID_IviDriverTypeLib) + L"\\1.0\\0\\win64";
    return {zelk::testing::ReadString(HKEY_LOCAL_MACHINE, server),
            zelk::testing::ReadString(HKEY_CURRENT_USER, server),
            zelk::testing::ReadString(HKEY_LOCAL_MACHINE, ivi)};
}

// For test messages: {machine, user, type library}, each a path or (none).
inline void PrintTo(const RegistrationState& state, std::ostream* out) {
    const char* separator = "{";
    for (const std::optional<std::wstring>* file : {&state.machine, &state.user, &state.ivi}) {
        *out << separator
             << (*file ? std::string(file->value().begin(), file->value().end())
                       : std::string("(none)"));
        separator = ", ";
    }
    *out << "}";
}

// Registers a type library file for the machine (what RegisterTypeLib writes for it).
inline HRESULT RegisterTypeLibrary(const std::wstring& file) {
    ITypeLib* typeLib = nullptr;
    HRESULT hr = LoadTypeLibEx(file.c_str(), REGKIND_NONE, &typeLib);
    if (SUCCEEDED(hr)) {
        std::wstring path = file;
        hr = RegisterTypeLib(typeLib, path.data(), nullptr);
        typeLib->Release();
    }
    return hr;
}

}  // namespace zelk::driver_test
