// Registration of the test server into this test's Wine prefix through regsvr32 (per machine and,
// through DllInstall, per user), read back from the registry and removed again; and the server's
// exports used in process.
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "com/module.h"
#include "com_test_support.h"
#include "platform_test.h"
#include "process_support.h"
#include "registry_reading.h"

namespace {

using zelk::com::CComPtr;
using zelk::com::ComModule;
using zelk::com::ObjectMapEntry;
using zelk::com::RegistryReplacements;
using zelk::testing::ExeDirectory;
using zelk::testing::KeyExists;
using zelk::testing::ReadString;
using zelk::testing::RunRegsvr32;

// ExpectRegistered compares these texts with the registry's character for character, so braces and
// letter case must stay as the server writes them.
const std::wstring kClsidObject = L"{29A2C62C-7DDC-4E1A-8575-E6B894310064}";
const std::wstring kClsidHidden = L"{B18442AE-740C-4134-98BA-99234EFB8CA4}";
// Must equal the APPID text that TestServerModule hands to its scripts in test_server.cpp;
// RecordingModule passes this constant on for the same purpose.
const std::wstring kAppId = L"{862CE9D0-A95C-4804-B98B-E38701774D5C}";
const std::wstring kLibId = L"{F1350548-C972-4CA0-9BBA-55E20CC88AA6}";

// A copy of the test server in a folder whose name holds a quote, which the registry scripts
// must carry through unharmed.
std::wstring ServerCopy() {
    // The trailing backslash lets file names be appended directly. Creating the folder fails
    // harmlessly once an earlier test has made it, so only the copy below is checked.
    const std::wstring dir = ExeDirectory() + L"server o'copy\\";
    CreateDirectoryW(dir.c_str(), nullptr);
    const std::wstring copy = dir + L"zelk_test_server.dll";
    // FALSE lets the copy replace the one an earlier test left. The check is an EXPECT because the
    // ASSERT macros cannot be used in a function that returns a value.
    EXPECT_TRUE(CopyFileW((ExeDirectory() + L"zelk_test_server.dll").c_str(), copy.c_str(), FALSE))
        << GetLastError();
    return copy;
}

// Checks the keys that the server's scripts and type library write, under root (a classes root).
void ExpectRegistered(HKEY root, const std::wstring& classes, const std::wstring& server) {
    // classes is joined to key names as it stands, so it is either empty (root is
    // HKEY_CLASSES_ROOT) or ends with a backslash, as in "Software\\Classes\\".
    const std::wstring clsidKey = classes + L"CLSID\\" + kClsidObject;
    EXPECT_EQ(kClsidObject, ReadString(root, classes + L"Zelk.PlatformTestObject.1\\CLSID"));
    EXPECT_EQ(std::wstring(L"Zelk.PlatformTestObject.1"),
              ReadString(root, classes + L"Zelk.PlatformTestObject\\CurVer"));
    EXPECT_EQ(std::wstring(L"TestObject Class"), ReadString(root, clsidKey));
    EXPECT_EQ(kAppId, ReadString(root, clsidKey, L"AppID"));
    // The whole path is compared, so a quote lost or doubled on the way from the folder name into
    // the registry fails here.
    EXPECT_EQ(server, ReadString(root, clsidKey + L"\\InprocServer32"));
    EXPECT_EQ(std::wstring(L"Both"),
              ReadString(root, clsidKey + L"\\InprocServer32", L"ThreadingModel"));
    EXPECT_EQ(kLibId, ReadString(root, clsidKey + L"\\TypeLib"));
    // The hidden class is registered like the other one, although the server refuses to create it.
    EXPECT_EQ(std::wstring(L"Zelk.PlatformTestHidden.1"),
              ReadString(root, classes + L"CLSID\\" + kClsidHidden + L"\\ProgID"));
    EXPECT_EQ(std::wstring(L"ZelkPlatformTestLib"),
              ReadString(root, classes + L"AppID\\" + kAppId));
    EXPECT_EQ(kAppId, ReadString(root, classes + L"AppID\\zelk_test_server.dll", L"AppID"));
    // Below the library id come the version, the locale (0 for neutral) and the platform, so this
    // holds only for a 64-bit server.
    EXPECT_EQ(server, ReadString(root, classes + L"TypeLib\\" + kLibId + L"\\1.0\\0\\win64"));
}

// Checks that unregistration removed the server's keys and kept the machine's shared parents
// (the user's are checked against what registration found, see UserClassParents).
void ExpectUnregistered(HKEY root, const std::wstring& classes) {
    for (const std::wstring& key :
         {classes + L"Zelk.PlatformTestObject.1", classes + L"Zelk.PlatformTestObject",
          classes + L"Zelk.PlatformTestHidden", classes + L"CLSID\\" + kClsidObject,
          classes + L"CLSID\\" + kClsidHidden, classes + L"AppID\\" + kAppId,
          classes + L"AppID\\zelk_test_server.dll", classes + L"TypeLib\\" + kLibId}) {
        // Narrowing character by character is enough for the message, because these key names are
        // plain ASCII.
        EXPECT_FALSE(KeyExists(root, key)) << std::string(key.begin(), key.end());
    }
    // The user's parents are left out because they may rightly be gone: registration may have had
    // to create them.
    if (root != HKEY_CURRENT_USER) {
        EXPECT_TRUE(KeyExists(root, classes + L"CLSID"));
        EXPECT_TRUE(KeyExists(root, classes + L"AppID"));
    }
}

// Whether the user's classes have each parent of a registration's keys, and whether it is empty:
// "AppID -", "AppID empty", "AppID used", ...
std::vector<std::string> UserClassParents() {
    // The entries come in the fixed order of the list below, so two results can be compared with
    // ==.
    std::vector<std::string> state;
    for (const char* parent : {"AppID", "CLSID", "Interface", "TypeLib"}) {
        const std::string key = std::string("Software\\Classes\\") + parent;
        HKEY opened = nullptr;
        // A key that cannot be opened for whatever reason is reported as missing.
        if (RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
            state.push_back(std::string(parent) + " -");
            continue;
        }
        DWORD subkeys = 0;
        DWORD values = 0;
        // A set default value counts among the values, so a parent holding nothing else is "used".
        RegQueryInfoKeyW(opened, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                         nullptr, nullptr, nullptr, nullptr);
        RegCloseKey(opened);
        state.push_back(std::string(parent) + (subkeys + values == 0 ? " empty" : " used"));
    }
    return state;
}

// Makes the parents of the user's classes missing where they are empty.
void RemoveEmptyUserClassParents() {
    // The loop walks a list taken before the first deletion, so deleting does not disturb it.
    for (const std::string& parent : UserClassParents()) {
        if (parent.ends_with(" empty")) {
            // The text before the first space is the key's name: "AppID empty" gives "AppID".
            const std::string key = "Software\\Classes\\" + parent.substr(0, parent.find(' '));
            // RegDeleteKeyA refuses a key that has subkeys, so a parent that gained one since it
            // was listed stays.
            RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
        }
    }
}

// regsvr32 runs as a process of its own, so what this test sees of the server comes through the
// registry. The class is created by COM from the registered path, the one with the quote in it.
TEST(ComRegistrationTest, MachineRegistrationServesTheClassAndUnregistrationRemovesIt) {
    const std::wstring server = ServerCopy();
    ASSERT_EQ(0, RunRegsvr32(L"/s", server));
    ExpectRegistered(HKEY_CLASSES_ROOT, L"", server);
    // HKEY_CLASSES_ROOT shows the machine's and the user's classes merged, so the check above
    // cannot tell where the keys went. This one rules out the user's part.
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"Software\\Classes\\Zelk.PlatformTestObject.1"));

    // The inner block makes the smart pointers release their objects before CoUninitialize;
    // releasing them later would call into a server that may already be unloaded.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    {
        CComPtr<IProvideClassInfo2> info;
        ASSERT_STATUS(S_OK,
                      CoCreateInstance(CLSID_TestObject, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IProvideClassInfo2, reinterpret_cast<void**>(&info)));
        CComPtr<ITypeInfo> type;
        ASSERT_STATUS(S_OK, info->GetClassInfo(type.put()));
        TYPEATTR* attributes = nullptr;
        ASSERT_STATUS(S_OK, type->GetTypeAttr(&attributes));
        EXPECT_EQ(TKIND_COCLASS, attributes->typekind);
        EXPECT_TRUE(IsEqualGUID(CLSID_TestObject, attributes->guid));
        EXPECT_EQ(2, attributes->cImplTypes);
        // The attributes belong to the type info and must be given back to it while it is still
        // held, not freed by the caller.
        type->ReleaseTypeAttr(attributes);
        BSTR name = nullptr;
        ASSERT_STATUS(S_OK, type->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr));
        EXPECT_STREQ(L"TestObject", name);
        SysFreeString(name);

        IUnknown* hidden = nullptr;
        // This error comes from the server itself. Had the class's server entry been missing from
        // the registry, COM would have answered REGDB_E_CLASSNOTREG without asking the DLL.
        EXPECT_STATUS(CLASS_E_CLASSNOTAVAILABLE,
                      CoCreateInstance(CLSID_TestHidden, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IUnknown, reinterpret_cast<void**>(&hidden)));
        EXPECT_EQ(nullptr, hidden);
    }
    // Lets COM unload the server, so that a later test's ServerCopy can overwrite the file.
    CoUninitialize();

    ASSERT_EQ(0, RunRegsvr32(L"/u /s", server));
    ExpectUnregistered(HKEY_CLASSES_ROOT, L"");
}

TEST(ComRegistrationTest, InstallWithUserRegistersUnderTheCurrentUsersClasses) {
    const std::wstring server = ServerCopy();
    struct Case {
        // The text after "/i:", which regsvr32 hands to DllInstall.
        const wchar_t* commandLine;
        bool perUser;
    };
    // Only the whole word "user", in any case, selects per-user registration.
    for (const Case c :
         {Case{L"user", true}, Case{L"USER", true}, Case{L"user1", false}, Case{L"use", false}}) {
        SCOPED_TRACE(::testing::Message() << "command line " << c.commandLine);
        // With /n regsvr32 skips DllRegisterServer, so DllInstall alone does the work seen here.
        const std::wstring install = std::wstring(L"/s /n /i:") + c.commandLine;
        // Must be read before the install, which may create some of these parents.
        const std::vector<std::string> parentsFound = UserClassParents();
        ASSERT_EQ(0, RunRegsvr32(install, server));
        // Machine keys are read under HKEY_LOCAL_MACHINE and not through the merged
        // HKEY_CLASSES_ROOT, which would also show keys written for the user.
        const HKEY root = c.perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
        const HKEY other = c.perUser ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        ExpectRegistered(root, L"Software\\Classes\\", server);
        // One key of the scripts and one of the type library are looked for, since either could
        // land under the wrong root without the other.
        EXPECT_FALSE(KeyExists(other, L"Software\\Classes\\Zelk.PlatformTestObject.1"));
        EXPECT_FALSE(KeyExists(other, L"Software\\Classes\\TypeLib\\" + kLibId));

        // For "user" this gives "/u /s /n /i:user", which calls DllInstall with FALSE and the same
        // command line.
        ASSERT_EQ(0, RunRegsvr32(L"/u " + install, server));
        ExpectUnregistered(root, L"Software\\Classes\\");
        // The parents that registration made under the user's classes go again; those it found
        // stay, empty or not.
        EXPECT_EQ(parentsFound, UserClassParents());
        // True for "user" alone: "USER" starts with a capital, and "user1" and "use" are not per
        // user. One extra round is enough.
        if (c.perUser && c.commandLine[0] == L'u') {
            // Once more with the empty parents missing.
            RemoveEmptyUserClassParents();
            // A parent that was "AppID empty" now reads "AppID -", while used ones are unchanged.
            // This is the state the second round must come back to.
            const std::vector<std::string> missing = UserClassParents();
            ASSERT_EQ(0, RunRegsvr32(install, server));
            ExpectRegistered(root, L"Software\\Classes\\", server);
            ASSERT_EQ(0, RunRegsvr32(L"/u " + install, server));
            EXPECT_EQ(missing, UserClassParents());
            for (const std::string& parent : parentsFound) {  // as found again
                if (parent.ends_with(" empty")) {
                    const std::string key =
                        "Software\\Classes\\" + parent.substr(0, parent.find(' '));
                    HKEY created = nullptr;
                    // An empty key is all there was to restore, since only parents without subkeys
                    // and values were deleted.
                    RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_READ,
                                    nullptr, &created, nullptr);
                    RegCloseKey(created);
                }
            }
        }
    }
}

// A module over the test server's resources that records the thread locale its scripts run in.
class RecordingModule final : public ComModule {
public:
    using ComModule::ComModule;
    // Stays 0 until the module asks for replacements; each further request overwrites it.
    LCID scriptLocale = 0;

protected:
    // The base class calls this while it prepares its scripts, which makes it the place to see the
    // locale they get. The APPID replacement is needed as well, because the scripts are the
    // server's own.
    HRESULT AddCommonRGSReplacements(RegistryReplacements& replacements) override {
        scriptLocale = GetThreadLocale();
        replacements.emplace_back(L"APPID", kAppId);
        return S_OK;
    }
};

TEST(ComRegistrationTest, FirstFailureEndsRegistrationAndAFailedInstallRemovesWhatItWrote) {
    // Loaded here for its resources: the module under test is the local one, which gets this
    // handle through Initialize.
    HMODULE server = LoadLibraryW((ExeDirectory() + L"zelk_test_server.dll").c_str());
    ASSERT_NE(nullptr, server) << GetLastError();
    // The second class names a script that the server does not carry.
    const ObjectMapEntry map[] = {{&CLSID_TestObject, nullptr, 102},
                                  {&CLSID_TestHidden, nullptr, 999}};
    // Scripts run in the order 101, 102, 999. The application's and TestObject's keys are
    // therefore written before the failure, and the type library, which comes after the scripts,
    // is not reached.
    RecordingModule module(map, 101);
    module.Initialize(server);
    const HRESULT missingScript = HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);

    const LCID system = GetSystemDefaultLCID();
    // The caller's locale must differ from the system's, or a missing switch would go unnoticed. A
    // system locale of 0x0409 gives 0x0407 here, and one of 0x0407 gives 0x040C.
    const LCID caller = system == 0x0407 ? 0x040C : 0x0407;
    ASSERT_TRUE(SetThreadLocale(caller));

    // Registration stops at the missing script and keeps what the earlier scripts wrote.
    EXPECT_STATUS(missingScript, module.DllRegisterServer());
    EXPECT_EQ(system, module.scriptLocale) << "scripts run under the system default locale";
    EXPECT_EQ(caller, GetThreadLocale()) << "the caller's locale comes back";
    EXPECT_EQ(kClsidObject, ReadString(HKEY_CLASSES_ROOT, L"Zelk.PlatformTestObject.1\\CLSID"));
    EXPECT_EQ(std::wstring(L"ZelkPlatformTestLib"),
              ReadString(HKEY_CLASSES_ROOT, L"AppID\\" + kAppId));
    // The type library's turn never came.
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"TypeLib\\" + kLibId));

    // An install that fails the same way unregisters again and returns the registration's failure.
    EXPECT_STATUS(missingScript, module.DllInstall(TRUE, nullptr));
    EXPECT_EQ(caller, GetThreadLocale());
    // This covers the keys left by the first, failed DllRegisterServer too, since both calls write
    // the same ones.
    ExpectUnregistered(HKEY_CLASSES_ROOT, L"");

    // The locale belongs to the thread, so without this the tests that follow would run under the
    // one chosen above.
    SetThreadLocale(system);
    FreeLibrary(server);
}

TEST(ComServerExportsTest, ClassFactoryIsMadeOnceAndLiveObjectsKeepTheServerLoaded) {
    HMODULE server = LoadLibraryW((ExeDirectory() + L"zelk_test_server.dll").c_str());
    ASSERT_NE(nullptr, server) << GetLastError();
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
    // The cast goes through void* because compilers may warn about a direct cast between unlike
    // function pointer types.
    auto getClassObject = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(server, "DllGetClassObject")));
    auto canUnloadNow = reinterpret_cast<CanUnloadNow>(
        reinterpret_cast<void*>(GetProcAddress(server, "DllCanUnloadNow")));
    ASSERT_NE(nullptr, getClassObject);
    ASSERT_NE(nullptr, canUnloadNow);
    {
        // Both pointers must be released inside this block: their Release code lives in the DLL
        // that FreeLibrary lets go of below.
        CComPtr<IClassFactory> first;
        CComPtr<IClassFactory> second;
        ASSERT_STATUS(S_OK, getClassObject(CLSID_TestObject, IID_IClassFactory,
                                           reinterpret_cast<void**>(&first)));
        ASSERT_STATUS(S_OK, getClassObject(CLSID_TestObject, IID_IUnknown,
                                           reinterpret_cast<void**>(&second)));
        // Equal IUnknown pointers mean one and the same factory. The second pointer was asked for
        // as IUnknown, so it serves for this comparison and for its release, not for factory
        // calls.
        EXPECT_EQ(static_cast<IUnknown*>(first.Get()), static_cast<IUnknown*>(second.Get()));
        EXPECT_STATUS(S_OK, canUnloadNow());  // a class factory alone does not lock the server

        // Starts as a non-null value, so that the null found afterwards proves the failed call
        // cleared it.
        void* out = reinterpret_cast<void*>(0x1234);
        EXPECT_STATUS(CLASS_E_CLASSNOTAVAILABLE,
                      getClassObject(CLSID_TestHidden, IID_IClassFactory, &out));
        EXPECT_EQ(nullptr, out);
        // An interface id stands in for a class id that the server's object map does not hold.
        EXPECT_STATUS(CLASS_E_CLASSNOTAVAILABLE,
                      getClassObject(IID_ITestAlpha, IID_IClassFactory, &out));
        EXPECT_STATUS(E_POINTER, getClassObject(CLSID_TestObject, IID_IClassFactory, nullptr));

        CComPtr<ITestAlpha> object;
        ASSERT_STATUS(S_OK, first->CreateInstance(nullptr, IID_ITestAlpha,
                                                  reinterpret_cast<void**>(&object)));
        EXPECT_STATUS(S_FALSE, canUnloadNow());
        // This drops the only reference, so the object is destroyed and the server may unload
        // again.
        object.Release();
        EXPECT_STATUS(S_OK, canUnloadNow());
        // A lock holds the server just as a live object does, and each TRUE needs its FALSE.
        EXPECT_STATUS(S_OK, first->LockServer(TRUE));
        EXPECT_STATUS(S_FALSE, canUnloadNow());
        EXPECT_STATUS(S_OK, first->LockServer(FALSE));
        EXPECT_STATUS(S_OK, canUnloadNow());
    }
    FreeLibrary(server);
}

}  // namespace
