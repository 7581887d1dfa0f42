// Registry keys that a call must leave as they were. Add reads a key with its whole subtree (in
// the registry view given); Restore makes each key what it was when added: a key that was missing
// goes again, together with the missing parents its creation made; a key that was there gets
// back exactly its values and subkeys. Restore reads first and writes only where something
// differs, so over keys the call left alone it needs no write access.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace zelk::com {

class RegistryKeysGuard {
public:
    // root\path in view (0 for the process's own, KEY_WOW64_32KEY or KEY_WOW64_64KEY). A key
    // that cannot be read for another reason than its absence fails.
    HRESULT Add(HKEY root, const std::wstring& path, REGSAM view);
    // Every key as it was when added; all are restored, the first failure is returned.
    HRESULT Restore() const;

    struct Value {
        std::wstring name;
        DWORD type = REG_NONE;
        std::vector<BYTE> data;
    };
    // A key: its name, its values and its subkeys, each list sorted by name without regard to
    // case.
    struct Tree {
        std::wstring name;
        std::vector<Value> values;
        std::vector<Tree> subkeys;
    };

private:
    struct Entry {
        HKEY root;
        std::wstring path;
        REGSAM view;
        bool present;
        Tree tree;                  // when present
        std::wstring firstMissing;  // when not: the shortest missing path of path's parents or path
    };

    HRESULT RestoreEntry(const Entry& entry) const;

    std::vector<Entry> entries_;
};

}  // namespace zelk::com
