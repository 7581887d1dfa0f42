// The whole registry of the two hives a registration can touch, HKEY_LOCAL_MACHINE and
// HKEY_CURRENT_USER, read into memory, and the differences between two such readings. Both
// registry views are in it: a 64-bit process sees the 32-bit view's keys as they are stored, under
// the Wow6432Node keys. Symbolic links are read as keys of their own (their link value) and not
// followed. Windows only.
#pragma once

#include <windows.h>

#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace zelk::testing {

// Registry names compare without regard to case, as the registry does.
struct RegistryNameLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                    static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
    }
};

struct RegistryValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;

    bool operator==(const RegistryValue&) const = default;
};

using RegistryValues = std::map<std::wstring, RegistryValue, RegistryNameLess>;
// Every key by its full path ("HKLM\Software\Classes\CLSID"), with its values.
using RegistrySnapshot = std::map<std::wstring, RegistryValues, RegistryNameLess>;

namespace registry_snapshot_detail {

inline bool Skipped(const std::wstring& path, const std::vector<std::wstring>& skipped) {
    for (const std::wstring& subtree : skipped) {
        if (CompareStringOrdinal(path.c_str(), static_cast<int>(path.size()), subtree.c_str(),
                                 static_cast<int>(subtree.size()), TRUE) == CSTR_EQUAL) {
            return true;
        }
    }
    return false;
}

inline void ReadTree(HKEY key, const std::wstring& path, const std::vector<std::wstring>& skipped,
                     RegistrySnapshot& snapshot) {
    if (Skipped(path, skipped)) {
        return;
    }
    RegistryValues& values = snapshot[path];
    // One look at the key's counts and sizes spares the failing call at the end of each list.
    DWORD subkeyCount = 0;
    DWORD valueCount = 0;
    DWORD longestName = 0;
    DWORD longestData = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeyCount, nullptr, nullptr,
                         &valueCount, &longestName, &longestData, nullptr,
                         nullptr) != ERROR_SUCCESS) {
        return;
    }
    std::vector<wchar_t> name(longestName + 2);
    std::vector<BYTE> data(longestData + 2);
    for (DWORD index = 0; index < valueCount; ++index) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD dataSize = static_cast<DWORD>(data.size());
        DWORD type = REG_NONE;
        const LONG rc = RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type,
                                      data.data(), &dataSize);
        if (rc == ERROR_MORE_DATA) {
            // A value grew since the key's sizes were read: larger buffers, same index again.
            name.resize(name.size() * 2 + 256);
            data.resize(data.size() * 2 + 256);
            --index;
            continue;
        }
        if (rc != ERROR_SUCCESS) {
            break;
        }
        values[std::wstring(name.data(), nameLength)] =
            RegistryValue{type, std::vector<BYTE>(data.begin(), data.begin() + dataSize)};
    }
    std::vector<std::wstring> subkeys;
    wchar_t subkey[256];
    for (DWORD index = 0; index < subkeyCount; ++index) {
        DWORD length = 256;
        if (RegEnumKeyExW(key, index, subkey, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        subkeys.emplace_back(subkey, length);
    }
    for (const std::wstring& child : subkeys) {
        HKEY opened = nullptr;
        if (RegOpenKeyExW(key, child.c_str(), REG_OPTION_OPEN_LINK, KEY_READ, &opened) ==
            ERROR_SUCCESS) {
            ReadTree(opened, path + L"\\" + child, skipped, snapshot);
            RegCloseKey(opened);
        }
    }
}

}  // namespace registry_snapshot_detail

// HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER, every key and value, both views, but the subtrees
// named in `skipped` (full paths such as "HKLM\System\...").
inline RegistrySnapshot ReadRegistry(const std::vector<std::wstring>& skipped = {}) {
    RegistrySnapshot snapshot;
    registry_snapshot_detail::ReadTree(HKEY_LOCAL_MACHINE, L"HKLM", skipped, snapshot);
    registry_snapshot_detail::ReadTree(HKEY_CURRENT_USER, L"HKCU", skipped, snapshot);
    return snapshot;
}

// One key with its subtree, opened in a view (0, KEY_WOW64_32KEY or KEY_WOW64_64KEY), its paths
// starting with `name`; empty when the key is missing.
inline RegistrySnapshot ReadRegistryKey(HKEY root, const std::wstring& path, REGSAM view,
                                        const std::wstring& name) {
    RegistrySnapshot snapshot;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), REG_OPTION_OPEN_LINK, KEY_READ | view, &key) ==
        ERROR_SUCCESS) {
        registry_snapshot_detail::ReadTree(key, name, {}, snapshot);
        RegCloseKey(key);
    }
    return snapshot;
}

// The part of the registry a key belongs to: its hive and view.
enum class RegistryPart { MachineNative, Machine32, UserNative, User32 };

inline RegistryPart PartOf(const std::wstring& path) {
    const bool machine = path.compare(0, 4, L"HKLM") == 0;
    bool view32 = false;
    for (std::size_t at = 0; (at = path.find(L'\\', at)) != std::wstring::npos; ++at) {
        const std::size_t end = path.find(L'\\', at + 1);
        const std::wstring part =
            path.substr(at + 1, end == std::wstring::npos ? end : end - at - 1);
        if (CompareStringOrdinal(part.c_str(), -1, L"Wow6432Node", -1, TRUE) == CSTR_EQUAL) {
            view32 = true;
        }
    }
    if (machine) {
        return view32 ? RegistryPart::Machine32 : RegistryPart::MachineNative;
    }
    return view32 ? RegistryPart::User32 : RegistryPart::UserNative;
}

inline const char* PartName(RegistryPart part) {
    switch (part) {
        case RegistryPart::MachineNative:
            return "HKLM 64-bit view";
        case RegistryPart::Machine32:
            return "HKLM 32-bit view";
        case RegistryPart::UserNative:
            return "HKCU 64-bit view";
        case RegistryPart::User32:
            return "HKCU 32-bit view";
    }
    return "?";
}

// What differs between two readings: keys only before (removed), only after (added), and keys in
// both whose values differ.
struct RegistryDifference {
    std::vector<std::wstring> removed;
    std::vector<std::wstring> added;
    std::vector<std::wstring> changed;

    bool Empty() const { return removed.empty() && added.empty() && changed.empty(); }
};

inline RegistryDifference Compare(const RegistrySnapshot& before, const RegistrySnapshot& after) {
    RegistryDifference difference;
    for (const auto& [path, values] : before) {
        const auto found = after.find(path);
        if (found == after.end()) {
            difference.removed.push_back(path);
        } else if (found->second != values) {
            difference.changed.push_back(path);
        }
    }
    for (const auto& [path, values] : after) {
        if (before.find(path) == before.end()) {
            difference.added.push_back(path);
        }
    }
    return difference;
}

// For test messages: the counts per hive and view, then every key (at most `limit` per list).
inline void PrintDifference(const RegistryDifference& difference, std::ostream& out,
                            std::size_t limit = 200) {
    const auto narrow = [](const std::wstring& text) {
        return std::string(text.begin(), text.end());
    };
    for (const RegistryPart part : {RegistryPart::MachineNative, RegistryPart::Machine32,
                                    RegistryPart::UserNative, RegistryPart::User32}) {
        std::size_t counts[3] = {};
        const std::vector<std::wstring>* lists[3] = {&difference.added, &difference.removed,
                                                     &difference.changed};
        for (int i = 0; i < 3; ++i) {
            for (const std::wstring& path : *lists[i]) {
                counts[i] += PartOf(path) == part ? 1 : 0;
            }
        }
        out << PartName(part) << ": " << counts[0] << " added, " << counts[1] << " removed, "
            << counts[2] << " changed\n";
    }
    const char* labels[3] = {"added", "removed", "changed"};
    const std::vector<std::wstring>* lists[3] = {&difference.added, &difference.removed,
                                                 &difference.changed};
    for (int i = 0; i < 3; ++i) {
        std::size_t shown = 0;
        for (const std::wstring& path : *lists[i]) {
            if (shown++ == limit) {
                out << "  ... " << (lists[i]->size() - limit) << " more\n";
                break;
            }
            out << "  " << labels[i] << ": " << narrow(path) << "\n";
        }
    }
}

}  // namespace zelk::testing
