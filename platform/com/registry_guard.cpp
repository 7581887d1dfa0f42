/*
 * Takes snapshots of registry keys and later puts the keys back as they were. Add stores either
 * the whole content of a key, read into a sorted Tree by ReadTree, or, for an absent key, the
 * topmost part of its path that is missing. Restore hands the stored entries to RestoreEntry,
 * which deletes what has appeared since, leaves an unchanged key alone, or lets WriteTree write
 * the differences. Add therefore has to run before the change that Restore is to undo. Names,
 * value types and data are what is read and written back.
 */
#include "com/registry_guard.h"

#include <algorithm>

namespace zelk::com {
namespace {

using Tree = RegistryKeysGuard::Tree;
using Value = RegistryKeysGuard::Value;

// Ordinal and case-blind, as the registry matches names: "Clsid" and "CLSID" compare equal. The
// result is a CSTR_ constant, not a signed difference, so callers test it against those constants.
int CompareNames(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE);
}

bool SameName(const std::wstring& a, const std::wstring& b) {
    return CompareNames(a, b) == CSTR_EQUAL;
}

// Owns one key handle and closes it at the end of its scope. put does not close a key already
// held, so an object takes a single handle.
class OpenKey {
public:
    OpenKey() = default;
    ~OpenKey() {
        if (key_ != nullptr) {
            RegCloseKey(key_);
        }
    }
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;

    HKEY* put() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// The values and subkeys of an open key, read whole.
LONG ReadTree(HKEY key, Tree& tree) {
    DWORD longestSubkey = 0;
    DWORD longestValueName = 0;
    DWORD longestData = 0;
    LONG rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, &longestSubkey, nullptr,
                               nullptr, &longestValueName, &longestData, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // The reported lengths leave out the terminating null, hence one more character. One buffer
    // serves both value names and subkey names.
    std::vector<wchar_t> name(std::max(longestSubkey, longestValueName) + 1);
    // The extra byte keeps the buffer non-empty when no value has data.
    std::vector<BYTE> data(longestData + 1);
    for (DWORD index = 0;; ++index) {
        // The enumeration overwrites both sizes with the actual ones, so they are set back to the
        // full capacity on each pass.
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD size = static_cast<DWORD>(data.size());
        DWORD type = REG_NONE;
        rc =
            RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &size);
        if (rc == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        tree.values.push_back(Value{std::wstring(name.data(), nameLength), type,
                                    std::vector<BYTE>(data.begin(), data.begin() + size)});
    }
    // The names are collected first, so the enumeration is over before the recursion opens the
    // children.
    std::vector<std::wstring> subkeys;
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        rc =
            RegEnumKeyExW(key, index, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        subkeys.emplace_back(name.data(), nameLength);
    }
    for (const std::wstring& subkey : subkeys) {
        OpenKey opened;
        rc = RegOpenKeyExW(key, subkey.c_str(), 0, KEY_READ, opened.put());
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        Tree child;
        child.name = subkey;
        rc = ReadTree(opened.get(), child);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        tree.subkeys.push_back(std::move(child));
    }
    // Sorting by the same comparison that SameName uses lets SameContent compare two trees pair by
    // pair, whatever order the registry listed them in. The children were sorted by their own
    // ReadTree call.
    std::sort(tree.values.begin(), tree.values.end(), [](const Value& a, const Value& b) {
        return CompareNames(a.name, b.name) == CSTR_LESS_THAN;
    });
    std::sort(tree.subkeys.begin(), tree.subkeys.end(), [](const Tree& a, const Tree& b) {
        return CompareNames(a.name, b.name) == CSTR_LESS_THAN;
    });
    return ERROR_SUCCESS;
}

bool SameValue(const Value& a, const Value& b) {
    return SameName(a.name, b.name) && a.type == b.type && a.data == b.data;
}

// The same values and subkeys (the trees' own names are their parents' business).
bool SameContent(const Tree& a, const Tree& b) {
    // With both ends given, std::equal returns false for lists of different length, so an added or
    // removed item counts as a difference.
    return std::equal(a.values.begin(), a.values.end(), b.values.begin(), b.values.end(),
                      SameValue) &&
           std::equal(a.subkeys.begin(), a.subkeys.end(), b.subkeys.begin(), b.subkeys.end(),
                      [](const Tree& x, const Tree& y) {
                          return SameName(x.name, y.name) && SameContent(x, y);
                      });
}

template <class Item>
const Item* FindByName(const std::vector<Item>& items, const std::wstring& name) {
    for (const Item& item : items) {
        if (SameName(item.name, name)) {
            return &item;
        }
    }
    return nullptr;
}

// Makes the values and subkeys of an open key (opened for writing) those of the tree, writing
// only what differs.
LONG WriteTree(HKEY key, const Tree& tree) {
    Tree current;
    LONG rc = ReadTree(key, current);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // The deletions go by the snapshot in current, so they do not shift the indexes of a running
    // enumeration. An error ends the function and leaves the earlier changes in place.
    for (const Value& value : current.values) {
        if (FindByName(tree.values, value.name) == nullptr) {
            rc = RegDeleteValueW(key, value.name.c_str());
            if (rc != ERROR_SUCCESS) {
                return rc;
            }
        }
    }
    for (const Value& value : tree.values) {
        const Value* now = FindByName(current.values, value.name);
        if (now == nullptr || !SameValue(*now, value)) {
            rc = RegSetValueExW(key, value.name.c_str(), 0, value.type,
                                value.data.empty() ? nullptr : value.data.data(),
                                static_cast<DWORD>(value.data.size()));
            if (rc != ERROR_SUCCESS) {
                return rc;
            }
        }
    }
    for (const Tree& subkey : current.subkeys) {
        if (FindByName(tree.subkeys, subkey.name) == nullptr) {
            rc = RegDeleteTreeW(key, subkey.name.c_str());
            if (rc != ERROR_SUCCESS) {
                return rc;
            }
        }
    }
    // Equal subtrees are skipped without being opened for writing. RegCreateKeyExW opens a subkey
    // that exists and creates one that is gone, so both cases continue in the same recursion.
    for (const Tree& subkey : tree.subkeys) {
        const Tree* now = FindByName(current.subkeys, subkey.name);
        if (now != nullptr && SameContent(*now, subkey)) {
            continue;
        }
        OpenKey child;
        rc = RegCreateKeyExW(key, subkey.name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             child.put(), nullptr);
        if (rc == ERROR_SUCCESS) {
            rc = WriteTree(child.get(), subkey);
        }
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
    }
    return ERROR_SUCCESS;
}

}  // namespace

// The entry is stored only once it is complete: after a failure Restore knows nothing of this key.
HRESULT RegistryKeysGuard::Add(HKEY root, const std::wstring& path, REGSAM view) {
    Entry entry{root, path, view, false, {}, {}};
    OpenKey key;
    LONG rc = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, key.put());
    if (rc == ERROR_SUCCESS) {
        entry.present = true;
        rc = ReadTree(key.get(), entry.tree);
        if (rc != ERROR_SUCCESS) {
            return HRESULT_FROM_WIN32(rc);
        }
    } else if (rc == ERROR_FILE_NOT_FOUND) {
        entry.firstMissing = path;
        // Tries the ancestors from the top down and stops at the first that does not open. For
        // A\B\C with only A present, A opens and A\B does not, so firstMissing becomes A\B; if A\B
        // opens too, it stays the full path.
        for (std::size_t at = path.find(L'\\'); at != std::wstring::npos;
             at = path.find(L'\\', at + 1)) {
            OpenKey parent;
            if (RegOpenKeyExW(root, path.substr(0, at).c_str(), 0, KEY_READ | view, parent.put()) !=
                ERROR_SUCCESS) {
                entry.firstMissing = path.substr(0, at);
                break;
            }
        }
    } else {
        return HRESULT_FROM_WIN32(rc);
    }
    entries_.push_back(std::move(entry));
    return S_OK;
}

// A failed entry does not stop the others; the first failure is what the caller gets.
HRESULT RegistryKeysGuard::Restore() const {
    HRESULT first = S_OK;
    for (const Entry& entry : entries_) {
        const HRESULT hr = RestoreEntry(entry);
        if (SUCCEEDED(first) && FAILED(hr)) {
            first = hr;
        }
    }
    return first;
}

HRESULT RegistryKeysGuard::RestoreEntry(const Entry& entry) const {
    if (!entry.present) {
        {
            // The inner scope closes this handle before the deletion, since a deleted key lingers
            // until its last handle is closed.
            OpenKey made;
            if (RegOpenKeyExW(entry.root, entry.firstMissing.c_str(), 0, KEY_READ | entry.view,
                              made.put()) != ERROR_SUCCESS) {
                return S_OK;  // still missing
            }
        }
        // Deleting from firstMissing also removes the parents created along with the key. A\B
        // splits into parent A and leaf B; without a backslash the parent is the root itself,
        // which is not closed here.
        const std::size_t split = entry.firstMissing.rfind(L'\\');
        OpenKey parent;
        HKEY parentKey = entry.root;
        if (split != std::wstring::npos) {
            const LONG rc = RegOpenKeyExW(entry.root, entry.firstMissing.substr(0, split).c_str(),
                                          0, KEY_ALL_ACCESS | entry.view, parent.put());
            if (rc != ERROR_SUCCESS) {
                return HRESULT_FROM_WIN32(rc);
            }
            parentKey = parent.get();
        }
        const std::wstring leaf =
            split == std::wstring::npos ? entry.firstMissing : entry.firstMissing.substr(split + 1);
        return HRESULT_FROM_WIN32(RegDeleteTreeW(parentKey, leaf.c_str()));
    }
    {
        OpenKey current;
        Tree now;
        // Comparing needs read access only, so an unchanged key is never opened for writing. If
        // the key cannot be opened or read, control falls through to the rewrite.
        if (RegOpenKeyExW(entry.root, entry.path.c_str(), 0, KEY_READ | entry.view,
                          current.put()) == ERROR_SUCCESS &&
            ReadTree(current.get(), now) == ERROR_SUCCESS && SameContent(now, entry.tree)) {
            return S_OK;  // left alone
        }
    }
    OpenKey key;
    // Creates the key again, with any missing parents, if it was deleted; WriteTree then finds it
    // empty and writes the whole tree.
    LONG rc = RegCreateKeyExW(entry.root, entry.path.c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS | entry.view, nullptr, key.put(), nullptr);
    if (rc == ERROR_SUCCESS) {
        rc = WriteTree(key.get(), entry.tree);
    }
    return HRESULT_FROM_WIN32(rc);
}

}  // namespace zelk::com
