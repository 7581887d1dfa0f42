// The resources of ZelkMultifunction.dll as this program carries them (it links the driver's
// compiled resource script): their languages, the version resource, the string table and the
// manifest; and the registry scripts, run by the system Registrar through the COM server module
// with the driver's GUID replacements into a private classes root, compared with the published
// key tables and removed again.
#include <gtest/gtest.h>

#include <windows.h>

#include <winver.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ZelkMultifunction.h"
#include "class_keys.h"
#include "com/module.h"
#include "registry_reading.h"
#include "registry_replacements.h"
#include "resource.h"
#include "status_assertions.h"
#include "typelib_description.h"

namespace {

using zelk::com::ComModule;
using zelk::com::ObjectMapEntry;
using zelk::com::RegistryReplacements;
using zelk::driver_test::ClassKeys;
using zelk::driver_test::kClassKeys;
using zelk::testing::Narrow;
using zelk::testing::ReadString;

// MAKELANGID puts the sublanguage above the ten bits of the primary language: (1 << 10) | 9 is
// 0x0409, the same number the version resource is expected to give as its translation.
constexpr WORD kEnglishUnitedStates = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// A standard resource type (RT_STRING, ...) for the wide resource functions.
LPCWSTR StandardType(LPSTR type) {
    // The RT_ constants are small integers carried in a pointer, so the cast changes only the
    // pointer's type; there is no text behind it to convert.
    return reinterpret_cast<LPCWSTR>(type);
}

// A null module handle means the running program, not a DLL. The returned length leaves out the
// terminator, so it serves directly as the string's length; a failed call returns 0 and gives an
// empty string.
std::wstring ModulePath() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, length);
}

std::wstring GuidText(const GUID& guid) {
    wchar_t text[39];
    // The registry form is 38 characters, 32 hex digits, four hyphens and two braces, so 39 leaves
    // just enough room for the terminator.
    StringFromGUID2(guid, text, 39);
    return text;
}

TEST(DriverResourcesTest, EveryResourceIsEnglishUnitedStates) {
    struct Case {
        const wchar_t* type;
        const wchar_t* name;
    };
    const HMODULE module = GetModuleHandleW(nullptr);
    // Strings are stored in blocks of 16 and a string resource is named by its block, id / 16 + 1:
    // id 100 lies in block 7 (100 / 16 = 6) and id 30000 in block 1876. The manifest is looked up
    // under 2, the number Windows uses for a DLL's manifest.
    for (const Case& c :
         {Case{L"TYPELIB", MAKEINTRESOURCEW(1)},
          Case{L"REGISTRY", MAKEINTRESOURCEW(IDR_ZELKMULTIFUNCTION_APPID)},
          Case{L"REGISTRY", MAKEINTRESOURCEW(IDR_ZELKMULTIFUNCTION)},
          Case{L"REGISTRY", MAKEINTRESOURCEW(IDR_ZELKMULTIFUNCTIONDACCHANNEL)},
          Case{L"REGISTRY", MAKEINTRESOURCEW(IDR_ZELKMULTIFUNCTIONCOUNTERCHANNEL)},
          Case{L"REGISTRY", MAKEINTRESOURCEW(IDR_ZELKMULTIFUNCTIONDIOCHANNEL)},
          Case{StandardType(RT_STRING), MAKEINTRESOURCEW(IDS_PROJNAME / 16 + 1)},
          Case{StandardType(RT_STRING), MAKEINTRESOURCEW(IDS_VERSION_30000 / 16 + 1)},
          Case{StandardType(RT_VERSION), MAKEINTRESOURCEW(VS_VERSION_INFO)},
          Case{StandardType(RT_MANIFEST), MAKEINTRESOURCEW(2)}}) {
        // A standard type is a number inside a pointer and reading it as text would crash, so the
        // message prints a fixed phrase for it. The names in this table are all numbers and are
        // printed as such.
        EXPECT_NE(nullptr, FindResourceExW(module, c.type, c.name, kEnglishUnitedStates))
            << Narrow(IS_INTRESOURCE(c.type) ? L"(standard type)" : c.type) << " "
            << reinterpret_cast<std::uintptr_t>(c.name);
    }
    // The registry scripts are numbered 101, 102, 104, 105 and 106: there is no 103.
    EXPECT_EQ(102, IDR_ZELKMULTIFUNCTION);
    EXPECT_EQ(104, IDR_ZELKMULTIFUNCTIONDACCHANNEL);
    EXPECT_EQ(nullptr, FindResourceW(module, MAKEINTRESOURCEW(103), L"REGISTRY"));
}

// One string of the version resource's first string block.
std::optional<std::wstring> VersionString(const std::vector<BYTE>& info, const wchar_t* block,
                                          const wchar_t* name) {
    // On success the call points value into info's own buffer, so nothing is to be freed, and the
    // text is copied out before returning. With block 040904B0 and name FileVersion the path
    // becomes \StringFileInfo\040904B0\FileVersion.
    void* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\") + block + L"\\" + name;
    if (!VerQueryValueW(info.data(), path.c_str(), &value, &length)) {
        return std::nullopt;
    }
    const auto* text = static_cast<const wchar_t*>(value);
    // An entry that is present but has length 0 gives an empty string, while a missing entry has
    // already given nullopt. The test needs the difference, because several entries are expected
    // to exist and be empty.
    return length == 0 ? std::wstring() : std::wstring(text);
}

TEST(DriverResourcesTest, VersionResourceDescribesTheDriver313) {
    const std::wstring path = ModulePath();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    ASSERT_NE(0u, size) << GetLastError();
    std::vector<BYTE> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The path "\" selects the fixed block. The pointer leads into info, so info must stay alive
    // and unresized while fixed is used.
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_EQ(sizeof(VS_FIXEDFILEINFO), length);
    EXPECT_EQ(0x0003000Du, fixed->dwFileVersionMS);
    EXPECT_EQ(0u, fixed->dwFileVersionLS);
    EXPECT_EQ(0x0003000Du, fixed->dwProductVersionMS);
    EXPECT_EQ(0u, fixed->dwProductVersionLS);
    EXPECT_EQ(0u, fixed->dwFileFlags);
    EXPECT_EQ(static_cast<DWORD>(VOS__WINDOWS32), fixed->dwFileOS);
    // The type is DLL although the file being read is a test program, since the resource describes
    // the driver.
    EXPECT_EQ(static_cast<DWORD>(VFT_DLL), fixed->dwFileType);

    // The first (and only) translation: English (United States), Unicode code page 1200.
    WORD* translations = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translations), &length));
    // One translation is a pair of words, language then code page. Requiring exactly this length
    // both makes the two reads below valid and rejects a second translation.
    ASSERT_EQ(2 * sizeof(WORD), length);
    EXPECT_EQ(0x0409, translations[0]);
    EXPECT_EQ(1200, translations[1]);

    struct Case {
        const wchar_t* name;
        const wchar_t* value;
    };
    for (const Case& c :
         {Case{L"Comments", L"IVI Driver for ZelkMultifunction"},
          Case{L"CompanyName", L"Ostrel Daravezador Corporation"},
          Case{L"FileDescription", L"ZelkMultifunction Module"},
          Case{L"FileVersion", L"3, 13, 0, 0"}, Case{L"InternalName", L"ZelkMultifunction"},
          Case{L"LegalTrademarks", L""}, Case{L"OLESelfRegister", L""},
          Case{L"OriginalFilename", L"ZelkMultifunction.dll"}, Case{L"PrivateBuild", L""},
          Case{L"ProductName", L"ZelkMultifunction Module"},
          Case{L"ProductVersion", L"3, 13, 0, 0"}, Case{L"SpecialBuild", L""}}) {
        // The block name is the translation written as eight hex digits: 0409 for the language and
        // 04B0, which is 1200, for the code page.
        const std::optional<std::wstring> value = VersionString(info, L"040904B0", c.name);
        ASSERT_TRUE(value.has_value()) << Narrow(c.name) << " is missing";
        EXPECT_EQ(std::wstring(c.value), *value) << Narrow(c.name);
    }
    // Only the company name is looked for, so the rest of the notice may change without breaking
    // the test.
    const std::optional<std::wstring> notice = VersionString(info, L"040904B0", L"LegalCopyright");
    ASSERT_TRUE(notice.has_value());
    EXPECT_NE(std::wstring::npos, notice->find(L"Ostrel Daravezador Corporation"));
}

TEST(DriverResourcesTest, StringTableHoldsTheProjectNameAndVersionText) {
    const HMODULE module = GetModuleHandleW(nullptr);
    struct Case {
        UINT id;
        const wchar_t* text;
    };
    for (const Case& c : {Case{100, L"ZelkMultifunction"}, Case{30000, L"6.0.0"}}) {
        wchar_t text[64] = {};
        // LoadStringW returns the characters copied without the terminator, 17 for the first text
        // and 5 for the second, and 0 when the id does not exist. The buffer is larger than both,
        // so neither is cut short.
        EXPECT_EQ(static_cast<int>(wcslen(c.text)), LoadStringW(module, c.id, text, 64)) << c.id;
        EXPECT_EQ(std::wstring(c.text), std::wstring(text)) << c.id;
    }
}

TEST(DriverResourcesTest, ManifestAsksToRunAsInvokerWithoutUiAccess) {
    const HMODULE module = GetModuleHandleW(nullptr);
    HRSRC resource = FindResourceExW(module, StandardType(RT_MANIFEST), MAKEINTRESOURCEW(2),
                                     kEnglishUnitedStates);
    ASSERT_NE(nullptr, resource);
    HGLOBAL loaded = LoadResource(module, resource);
    ASSERT_NE(nullptr, loaded);
    // Resource bytes need not end in a null, so the length has to come from SizeofResource. The
    // search below compares bytes exactly: another attribute order or spacing in the manifest
    // would fail it.
    const std::string manifest(static_cast<const char*>(LockResource(loaded)),
                               SizeofResource(module, resource));
    EXPECT_NE(std::string::npos,
              manifest.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"))
        << manifest;
}

// HKEY_CLASSES_ROOT of this process redirected to a fresh key below HKEY_CURRENT_USER for the
// length of a test, so that the scripts run into a registry of their own; deleted afterwards.
class PrivateClassesRoot {
public:
    PrivateClassesRoot()
        : path_(L"Software\\ZelkDriverResourcesTest\\" + std::to_wstring(GetCurrentProcessId())) {
        // The process id in the path keeps simultaneous runs apart. Ids are reused, though, so a
        // key left by a run that ended early is removed first; the usual case, no such key, fails
        // harmlessly and is ignored.
        RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
        LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key_, nullptr);
        if (rc == ERROR_SUCCESS) {
            // The override holds for this process only. From here on, whatever code in the process
            // opens HKEY_CLASSES_ROOT reaches key_ instead, including the Registrar.
            rc = RegOverridePredefKey(HKEY_CLASSES_ROOT, key_);
        }
        // A constructor cannot stop a test with ASSERT, so the outcome is kept for the test to
        // check through Result() before it touches the registry.
        result_ = rc;
    }
    ~PrivateClassesRoot() {
        // The null key restores the normal classes root. This comes first so that the process is
        // no longer redirected when the private key is closed and its tree deleted.
        RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
        if (key_ != nullptr) {
            RegCloseKey(key_);
        }
        RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    }
    // A copy would close key_ a second time and end the redirection while the first object still
    // relied on it.
    PrivateClassesRoot(const PrivateClassesRoot&) = delete;
    PrivateClassesRoot& operator=(const PrivateClassesRoot&) = delete;

    LONG Result() const { return result_; }
    // The object keeps ownership of the handle; callers must not close it or use it after the
    // object is gone.
    HKEY Key() const { return key_; }

private:
    std::wstring path_;
    HKEY key_ = nullptr;
    LONG result_ = ERROR_INVALID_HANDLE;
};

// The names of the subkeys of a key; empty when the key does not exist.
std::set<std::wstring> Subkeys(HKEY root, const std::wstring& key) {
    std::set<std::wstring> names;
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
        return names;
    }
    // A key name has at most 255 characters, so 256 holds the longest one and its terminator.
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        // The length is both input and output: the call replaces the buffer size with the length
        // of the name found. It must be reset on each pass, or a longer name after a short one
        // would not fit.
        DWORD length = 256;
        if (RegEnumKeyExW(opened, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        names.insert(name);
    }
    RegCloseKey(opened);
    return names;
}

// The driver's server module over this program's resources, with the driver's GUID replacements.
class DriverScriptModule final : public ComModule {
public:
    using ComModule::ComModule;

protected:
    // These pairs give the %NAME% placeholders in the scripts their GUIDs.
    HRESULT AddCommonRGSReplacements(RegistryReplacements& replacements) override {
        zelk::driver::AddRegistryGuidReplacements(replacements);
        return S_OK;
    }
};

// Each entry ties a class id to the number of the script that registers it. The AppID script
// belongs to no class and is handed to the module's constructor instead.
const ObjectMapEntry kObjectMap[] = {
    {&CLSID_ZelkMultifunction, nullptr, IDR_ZELKMULTIFUNCTION},
    {&CLSID_ZelkMultifunctionDacChannel, nullptr, IDR_ZELKMULTIFUNCTIONDACCHANNEL},
    {&CLSID_ZelkMultifunctionCounterChannel, nullptr, IDR_ZELKMULTIFUNCTIONCOUNTERCHANNEL},
    {&CLSID_ZelkMultifunctionDioChannel, nullptr, IDR_ZELKMULTIFUNCTIONDIOCHANNEL},
};

TEST(DriverRegistryScriptsTest, ScriptsWriteThePublishedKeysAndUnregisteringKeepsTheParents) {
    PrivateClassesRoot classes;
    ASSERT_EQ(ERROR_SUCCESS, classes.Result());
    const HKEY root = classes.Key();
    const std::wstring appId = GuidText(APPID_ZelkMultifunction);
    const std::wstring libId = GuidText(LIBID_ZelkMultifunctionLib);

    // A key left under a class's CLSID by an earlier installation goes at registration.
    const std::wstring stale = L"CLSID\\" + GuidText(CLSID_ZelkMultifunction) + L"\\Stale";
    // The intermediate keys are created along with the last one, so the class's own key exists
    // before registration too.
    HKEY created = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, stale.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &created, nullptr));
    RegCloseKey(created);

    DriverScriptModule module(kObjectMap, IDR_ZELKMULTIFUNCTION_APPID);
    module.Initialize(GetModuleHandleW(nullptr));
    ASSERT_STATUS(S_OK, module.DllRegisterServer(false));

    // The expected names are gathered in the loop and compared as whole sets after it, so a key
    // too many fails the test as surely as a missing one.
    std::set<std::wstring> expectedTop = {L"AppID", L"CLSID"};
    std::set<std::wstring> expectedClsids;
    for (const ClassKeys& c : kClassKeys) {
        const std::wstring clsid = GuidText(*c.clsid);
        const std::wstring progId = c.progId;
        const std::wstring versioned = progId + L".1";
        const std::wstring key = L"CLSID\\" + clsid;
        SCOPED_TRACE(Narrow(c.progId));
        expectedTop.insert({progId, versioned});
        expectedClsids.insert(clsid);

        EXPECT_EQ(std::wstring(c.description), ReadString(root, versioned));
        EXPECT_EQ(clsid, ReadString(root, versioned + L"\\CLSID"));
        EXPECT_EQ(std::wstring(c.description), ReadString(root, progId));
        EXPECT_EQ(clsid, ReadString(root, progId + L"\\CLSID"));
        EXPECT_EQ(versioned, ReadString(root, progId + L"\\CurVer"));
        EXPECT_EQ(std::wstring(c.description), ReadString(root, key));
        EXPECT_EQ(appId, ReadString(root, key, L"AppID"));
        EXPECT_EQ(versioned, ReadString(root, key + L"\\ProgID"));
        EXPECT_EQ(progId, ReadString(root, key + L"\\VersionIndependentProgID"));
        // The server path is that of this test program, because the module was initialized with
        // the program's own handle.
        EXPECT_EQ(ModulePath(), ReadString(root, key + L"\\InprocServer32"));
        EXPECT_EQ(std::wstring(L"Both"),
                  ReadString(root, key + L"\\InprocServer32", L"ThreadingModel"));
        EXPECT_EQ(libId, ReadString(root, key + L"\\TypeLib"));
        // The exact set also proves that the Stale key created above is gone.
        EXPECT_EQ((std::set<std::wstring>{L"InprocServer32", L"ProgID", L"TypeLib",
                                          L"VersionIndependentProgID"}),
                  Subkeys(root, key));
    }
    EXPECT_EQ(std::wstring(L"ZelkMultifunctionLib"), ReadString(root, L"AppID\\" + appId));
    EXPECT_EQ(appId, ReadString(root, L"AppID\\ZelkMultifunction.dll", L"AppID"));
    EXPECT_EQ((std::set<std::wstring>{appId, L"ZelkMultifunction.dll"}), Subkeys(root, L"AppID"));
    EXPECT_EQ(expectedClsids, Subkeys(root, L"CLSID"));
    // An empty subkey name opens the root itself, so this lists the top level of the private
    // classes root.
    EXPECT_EQ(expectedTop, Subkeys(root, L""));

    ASSERT_STATUS(S_OK, module.DllUnregisterServer(false));
    // Subkeys returns an empty set for a missing key as well as for an empty one. This check, that
    // both parents still exist, is what gives the two below their meaning.
    EXPECT_EQ((std::set<std::wstring>{L"AppID", L"CLSID"}), Subkeys(root, L""));
    EXPECT_TRUE(Subkeys(root, L"AppID").empty());
    EXPECT_TRUE(Subkeys(root, L"CLSID").empty());
}

TEST(DriverRegistryScriptsTest, ReplacementsNameEveryGuidOfTheScriptsInRegistryForm) {
    RegistryReplacements replacements;
    zelk::driver::AddRegistryGuidReplacements(replacements);
    const std::vector<std::pair<std::wstring, std::wstring>> expected = {
        {L"APPID", GuidText(APPID_ZelkMultifunction)},
        {L"LIBID_ZelkMultifunctionLib", GuidText(LIBID_ZelkMultifunctionLib)},
        {L"CLSID_ZelkMultifunction", GuidText(CLSID_ZelkMultifunction)},
        {L"CLSID_ZelkMultifunctionDacChannel", GuidText(CLSID_ZelkMultifunctionDacChannel)},
        {L"CLSID_ZelkMultifunctionCounterChannel", GuidText(CLSID_ZelkMultifunctionCounterChannel)},
        {L"CLSID_ZelkMultifunctionDioChannel", GuidText(CLSID_ZelkMultifunctionDioChannel)},
    };
    // The comparison covers order as well as names and values, so a new replacement has to be
    // added at the same position in both lists.
    EXPECT_EQ(expected, replacements);
    // Every %NAME% that a script writes, except the Registrar's own MODULE, is one of them.
    const HMODULE module = GetModuleHandleW(nullptr);
    for (UINT id :
         {IDR_ZELKMULTIFUNCTION_APPID, IDR_ZELKMULTIFUNCTION, IDR_ZELKMULTIFUNCTIONDACCHANNEL,
          IDR_ZELKMULTIFUNCTIONCOUNTERCHANNEL, IDR_ZELKMULTIFUNCTIONDIOCHANNEL}) {
        HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(id), L"REGISTRY");
        ASSERT_NE(nullptr, resource) << id;
        const std::string script(
            static_cast<const char*>(LockResource(LoadResource(module, resource))),
            SizeofResource(module, resource));
        // Each pass takes one pair of percent signs. In a%APPID%b, start is 1 and end is 7, the
        // name is the 5 characters from position 2, and the search goes on from 8. A doubled %%
        // would give an empty name and be reported as unknown.
        for (std::size_t start = script.find('%'); start != std::string::npos;) {
            const std::size_t end = script.find('%', start + 1);
            // The test has to stop here: npos + 1 wraps to 0, and the scan would begin again at
            // the start of the script.
            ASSERT_NE(std::string::npos, end) << "unpaired % in script " << id;
            const std::string name = script.substr(start + 1, end - start - 1);
            start = script.find('%', end + 1);
            bool known = name == "MODULE";
            for (const auto& [replacement, value] : replacements) {
                // The script is read as bytes and the replacement names are wide, so they are
                // narrowed before comparing.
                known = known || Narrow(replacement.c_str()) == name;
            }
            EXPECT_TRUE(known) << "script " << id << " names %" << name << "%";
        }
    }
}

}  // namespace
