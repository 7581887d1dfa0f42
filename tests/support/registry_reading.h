// Reading registry keys back in tests (Windows only).
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace zelk::testing {

// A string value of a key (the default value for a null name), or nothing when either is missing.
inline std::optional<std::wstring> ReadString(HKEY root, const std::wstring& key,
                                              const wchar_t* value = nullptr) {
    wchar_t data[1024];
    DWORD size = sizeof data;
    if (RegGetValueW(root, key.c_str(), value, RRF_RT_REG_SZ, nullptr, data, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::wstring(data);
}

// Whether the key exists under root.
inline bool KeyExists(HKEY root, const std::wstring& key) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(opened);
    return true;
}

}  // namespace zelk::testing
