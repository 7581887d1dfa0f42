// The registry guard: keys changed in every way a call can change them (values set, added and
// deleted, subkeys added and deleted, the key deleted or made where it was missing, with missing
// parents) come back exactly as they were, in either registry view; keys left alone are not
// written.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <sstream>
#include <string>

#include "com/registry_guard.h"
#include "registry_snapshot.h"
#include "status_assertions.h"

namespace {

using zelk::com::RegistryKeysGuard;

// The last part is spelled out again in Delete, and the two must stay the same.
const std::wstring kArea = L"Software\\ZelkRegistryGuardTest";

// The test's own area under HKEY_LOCAL_MACHINE\Software in a view (the 32-bit one is stored under
// Wow6432Node): a key holding two values and a subkey with a value, removed again at the end.
class RegistryGuardTest : public ::testing::TestWithParam<REGSAM> {
protected:
    // Deleting first clears what a run that broke off may have left, so each test starts from the
    // same keys.
    void SetUp() override {
        Delete();
        // An empty value name sets the key's default value.
        SetString(kArea + L"\\Kept", L"", L"default");
        SetString(kArea + L"\\Kept", L"Name", L"value");
        SetString(kArea + L"\\Kept\\Child", L"Inner", L"inner value");
    }
    void TearDown() override { Delete(); }

    // Has to be part of the access rights of each open or create call; without it a call would use
    // the process's default view, and the test could touch the wrong area.
    REGSAM View() const { return GetParam(); }

    void Delete() {
        HKEY software = nullptr;
        // RegDeleteTreeW takes no view of its own, so the parent is opened in the wanted view and
        // the area deleted relative to it. The result is ignored, since the area may not exist
        // yet.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_ALL_ACCESS | View(), &software) ==
            ERROR_SUCCESS) {
            RegDeleteTreeW(software, L"ZelkRegistryGuardTest");
            RegCloseKey(software);
        }
    }
    void SetString(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
        HKEY opened = nullptr;
        // RegCreateKeyExW also makes missing parents: setting a value in Missing\Key\Sub creates
        // all three keys. A failed ASSERT leaves only this helper, not the calling test.
        ASSERT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS | View(), nullptr, &opened, nullptr));
        // The size is in bytes and includes the terminating null: "other" takes (5 + 1) * 2 = 12.
        ASSERT_EQ(
            ERROR_SUCCESS,
            RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))));
        RegCloseKey(opened);
    }
    void DeleteKey(const std::wstring& parent, const wchar_t* name) {
        HKEY opened = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, parent.c_str(), 0,
                                               KEY_ALL_ACCESS | View(), &opened));
        // Removes the named key with everything below it.
        EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(opened, name));
        RegCloseKey(opened);
    }
    void DeleteValue(const std::wstring& key, const wchar_t* name) {
        HKEY opened = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0,
                                               KEY_ALL_ACCESS | View(), &opened));
        EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(opened, name));
        RegCloseKey(opened);
    }
    bool Exists(const std::wstring& key) {
        HKEY opened = nullptr;
        // Any failure to open counts as absent.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | View(), &opened) !=
            ERROR_SUCCESS) {
            return false;
        }
        RegCloseKey(opened);
        return true;
    }
    // The test's area in the view.
    zelk::testing::RegistrySnapshot Area() {
        return zelk::testing::ReadRegistryKey(HKEY_LOCAL_MACHINE, kArea, View(), L"area");
    }
    // The guard over the kept key and over a missing key whose parent is missing too.
    RegistryKeysGuard Guard() {
        // The guard must be made before the change, because Restore brings back the state found
        // when the keys were added. The checks are EXPECTs since the function returns a value.
        RegistryKeysGuard guard;
        EXPECT_STATUS(S_OK, guard.Add(HKEY_LOCAL_MACHINE, kArea + L"\\Kept", View()));
        EXPECT_STATUS(S_OK, guard.Add(HKEY_LOCAL_MACHINE, kArea + L"\\Missing\\Key", View()));
        return guard;
    }
};

// The cases share one area without a new SetUp between them, so each starts from what the previous
// Restore left. A faulty Restore can therefore show up in later cases too, and the first failure
// is the one to look at.
TEST_P(RegistryGuardTest, EveryChangeIsPutBackExactly) {
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    // The lambdas below capture this by reference, so it has to outlive the loop that runs them.
    const std::wstring kept = kArea + L"\\Kept";
    const Case cases[] = {
        {"a value set", [&] { SetString(kept, L"Name", L"other"); }},
        {"the default value set", [&] { SetString(kept, L"", L"other"); }},
        {"a value added", [&] { SetString(kept, L"Added", L"new"); }},
        {"a value deleted", [&] { DeleteValue(kept, L"Name"); }},
        {"a subkey's value set", [&] { SetString(kept + L"\\Child", L"Inner", L"x"); }},
        {"a subkey added", [&] { SetString(kept + L"\\New\\Deeper", L"", L"x"); }},
        {"a subkey deleted", [&] { DeleteKey(kept, L"Child"); }},
        {"the key deleted", [&] { DeleteKey(kArea, L"Kept"); }},
        {"the missing key made with its parent",
         [&] { SetString(kArea + L"\\Missing\\Key\\Sub", L"", L"x"); }},
        {"the missing key's parent made alone", [&] { SetString(kArea + L"\\Missing", L"", L""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const zelk::testing::RegistrySnapshot before = Area();
        const RegistryKeysGuard guard = Guard();
        c.change();
        // Proves that the change took effect; otherwise a Restore that does nothing would pass.
        ASSERT_FALSE(zelk::testing::Compare(before, Area()).Empty());
        EXPECT_STATUS(S_OK, guard.Restore());
        const zelk::testing::RegistryDifference left = zelk::testing::Compare(before, Area());
        // The differences are printed into the failure message, so it shows which keys or values
        // did not come back.
        std::ostringstream out;
        zelk::testing::PrintDifference(left, out);
        EXPECT_TRUE(left.Empty()) << out.str();
        // Not just the guarded key but also its parent must be gone, even where the change made
        // the parent alone.
        EXPECT_FALSE(Exists(kArea + L"\\Missing"));
    }
}

// A key's last write time tells whether it was written, even when the same data was written again,
// which comparing contents would not show.
TEST_P(RegistryGuardTest, KeysLeftAloneAreNotWritten) {
    const RegistryKeysGuard guard = Guard();
    HKEY kept = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kArea + L"\\Kept").c_str(), 0,
                                           KEY_READ | View(), &kept));
    FILETIME before{};
    ASSERT_EQ(ERROR_SUCCESS,
              RegQueryInfoKeyW(kept, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, &before));
    // The system clock usually advances in steps of up to about 16 ms, so without this wait a
    // write by Restore could carry the same time as before.
    Sleep(20);
    EXPECT_STATUS(S_OK, guard.Restore());
    FILETIME after{};
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(kept, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr, &after));
    RegCloseKey(kept);
    EXPECT_EQ(0, CompareFileTime(&before, &after));
    // Restoring must not create the missing key or its parent either.
    EXPECT_FALSE(Exists(kArea + L"\\Missing"));
    // The two views are two places: the area of the one is not in the other.
    HKEY other = nullptr;
    // The view this run does not use: a run in the 32-bit view looks in the 64-bit one, and the
    // reverse.
    const REGSAM otherView = View() == KEY_WOW64_32KEY ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
    EXPECT_NE(ERROR_SUCCESS,
              RegOpenKeyExW(HKEY_LOCAL_MACHINE, kArea.c_str(), 0, KEY_READ | otherView, &other));
}

// Runs each test once per view.
INSTANTIATE_TEST_SUITE_P(Views, RegistryGuardTest,
                         ::testing::Values(KEY_WOW64_64KEY, KEY_WOW64_32KEY),
                         [](const ::testing::TestParamInfo<REGSAM>& info) {
                             // Test names must be unique and made of letters, digits or
                             // underscores, hence a word and not the raw flag.
                             return info.param == KEY_WOW64_32KEY ? std::string("View32")
                                                                  : std::string("View64");
                         });

}  // namespace
