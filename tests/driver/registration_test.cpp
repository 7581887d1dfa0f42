// Registration of ZelkMultifunction.dll by table: the keys its registry scripts and type library
// write per machine (regsvr32, done by the test fixture) and per user (DllInstall "user"), what
// unregistration removes and keeps, and the COM server's exports used in process.
#include <gtest/gtest.h>

#include <windows.h>

#include <oleauto.h>

#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ZelkMultifunction.h"
#include "class_keys.h"
#include "com/com_ptr.h"
#include "process_support.h"
#include "registration_state.h"
#include "registry_reading.h"
#include "registry_snapshot.h"
#include "status_assertions.h"

namespace zelk::driver_test {
namespace {

using zelk::com::CComPtr;
using zelk::testing::ExeDirectory;
using zelk::testing::KeyExists;
using zelk::testing::ReadString;
using zelk::testing::RunProcess;
using zelk::testing::RunRegsvr32;

const std::wstring kMachineClasses = L"Software\\Classes\\";
const std::wstring kTypeLibraryMarshaler = L"{00020424-0000-0000-C000-000000000046}";

std::wstring GuidText(const GUID& guid) {
    wchar_t text[39];
    StringFromGUID2(guid, text, 39);
    return text;
}

std::wstring DriverDll() {
    return ExeDirectory() + L"ZelkMultifunction.dll";
}

// The interfaces the driver's type library declares (registered for the type-library marshaler).
const IID* const kDriverInterfaces[] = {
    &IID_IZelkMultifunction,
    &IID_IZelkMultifunctionCounter,
    &IID_IZelkMultifunctionCounterChannels,
    &IID_IZelkMultifunctionCounterChannel,
    &IID_IZelkMultifunctionDac,
    &IID_IZelkMultifunctionDacChannels,
    &IID_IZelkMultifunctionDacChannel,
    &IID_IZelkMultifunctionDio,
    &IID_IZelkMultifunctionDioChannels,
    &IID_IZelkMultifunctionDioChannel,
    &IID_IZelkMultifunctionMeasurement,
    &IID_IZelkMultifunctionTrigger,
    &IID_IZelkMultifunctionCalibration,
    &IID_IZelkMultifunctionCalibrationCounter,
    &IID_IZelkMultifunctionCalibrationDac,
    &IID_IZelkMultifunctionPlatform,
};

// The IVI inherent interfaces, registered with their type library (the driver's derive from them).
const IID* const kIviInterfaces[] = {
    &IID_IIviDriver,         &IID_IIviDriverOperation,
    &IID_IIviDriverIdentity, &IID_IIviComponentIdentity,
    &IID_IIviDriverUtility,
};

std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

// The DLL's copy of the IVI inherent interfaces' type library, as a registration names it.
std::wstring DriverIviCopy() {
    return DriverDll() + L"\\2";
}

std::wstring IviLibraryKey(const std::wstring& classes) {
    return classes + L"TypeLib\\" + GuidText(LIBID_IviDriverTypeLib) + L"\\1.0\\0\\win64";
}

// The IVI library registered under the root, to `file` when one is given, with its interfaces in
// the care of the type-library marshaler.
void ExpectIviLibraryRegistered(HKEY root, const std::wstring& classes,
                                const std::optional<std::wstring>& file) {
    const std::optional<std::wstring> registered = ReadString(root, IviLibraryKey(classes));
    ASSERT_TRUE(registered.has_value());
    if (file) {
        EXPECT_EQ(*file, *registered);
    }
    for (const IID* iid : kIviInterfaces) {
        EXPECT_EQ(
            kTypeLibraryMarshaler,
            ReadString(root, classes + L"Interface\\" + GuidText(*iid) + L"\\ProxyStubClsid32"))
            << Narrow(GuidText(*iid));
    }
}

// The keys of the four class scripts, the AppID script and the type library under a classes root,
// and the IVI library (to the DLL's copy when iviFile names it), or, without iviHere, no IVI
// library under that root (registered elsewhere).
void ExpectRegistered(HKEY root, const std::wstring& classes,
                      const std::optional<std::wstring>& iviFile = std::nullopt,
                      bool iviHere = true) {
    const std::wstring appId = GuidText(APPID_ZelkMultifunction);
    const std::wstring libId = GuidText(LIBID_ZelkMultifunctionLib);
    for (const ClassKeys& row : kClassKeys) {
        SCOPED_TRACE(Narrow(row.progId));
        const std::wstring clsid = GuidText(*row.clsid);
        const std::wstring versioned = std::wstring(row.progId) + L".1";
        const std::wstring clsidKey = classes + L"CLSID\\" + clsid;
        EXPECT_EQ(row.description, ReadString(root, classes + versioned));
        EXPECT_EQ(clsid, ReadString(root, classes + versioned + L"\\CLSID"));
        EXPECT_EQ(row.description, ReadString(root, classes + row.progId));
        EXPECT_EQ(clsid, ReadString(root, classes + row.progId + L"\\CLSID"));
        EXPECT_EQ(versioned, ReadString(root, classes + row.progId + L"\\CurVer"));
        EXPECT_EQ(row.description, ReadString(root, clsidKey));
        EXPECT_EQ(appId, ReadString(root, clsidKey, L"AppID"));
        EXPECT_EQ(versioned, ReadString(root, clsidKey + L"\\ProgID"));
        EXPECT_EQ(row.progId, ReadString(root, clsidKey + L"\\VersionIndependentProgID"));
        EXPECT_EQ(DriverDll(), ReadString(root, clsidKey + L"\\InprocServer32"));
        EXPECT_EQ(L"Both", ReadString(root, clsidKey + L"\\InprocServer32", L"ThreadingModel"));
        EXPECT_EQ(libId, ReadString(root, clsidKey + L"\\TypeLib"));
    }
    EXPECT_EQ(L"ZelkMultifunctionLib", ReadString(root, classes + L"AppID\\" + appId));
    EXPECT_EQ(appId, ReadString(root, classes + L"AppID\\ZelkMultifunction.dll", L"AppID"));
    // The library's version 3.13 is registered in hexadecimal.
    EXPECT_EQ(DriverDll(), ReadString(root, classes + L"TypeLib\\" + libId + L"\\3.d\\0\\win64"));
    for (const IID* iid : kDriverInterfaces) {
        EXPECT_EQ(
            kTypeLibraryMarshaler,
            ReadString(root, classes + L"Interface\\" + GuidText(*iid) + L"\\ProxyStubClsid32"))
            << Narrow(GuidText(*iid));
    }
    // The classes name the imported IVI interfaces, never widl's null-GUID copies of them.
    EXPECT_FALSE(KeyExists(root, classes + L"Interface\\" + GuidText(GUID_NULL)));
    if (iviHere) {
        ExpectIviLibraryRegistered(root, classes, iviFile);
    } else {
        EXPECT_FALSE(KeyExists(root, classes + L"TypeLib\\" + GuidText(LIBID_IviDriverTypeLib)));
    }
}

// A key without subkeys and values.
bool EmptyKey(HKEY root, const std::wstring& key) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
        return false;
    }
    DWORD subkeys = 0;
    DWORD values = 0;
    RegQueryInfoKeyW(opened, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                     nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(opened);
    return subkeys == 0 && values == 0;
}

// What unregistration removes; the shared parents AppID and CLSID of the machine stay (the
// user's are left as they were found, see UserClassParents). The IVI library goes with the driver
// where the registration named the DLL's copy (iviOurs).
void ExpectUnregistered(HKEY root, const std::wstring& classes, bool iviOurs = false) {
    std::vector<std::wstring> removed = {
        classes + L"AppID\\" + GuidText(APPID_ZelkMultifunction),
        classes + L"AppID\\ZelkMultifunction.dll",
        classes + L"TypeLib\\" + GuidText(LIBID_ZelkMultifunctionLib),
        classes + L"Interface\\" + GuidText(IID_IZelkMultifunction),
    };
    for (const ClassKeys& row : kClassKeys) {
        removed.push_back(classes + row.progId);
        removed.push_back(classes + row.progId + L".1");
        removed.push_back(classes + L"CLSID\\" + GuidText(*row.clsid));
    }
    if (iviOurs) {
        removed.push_back(classes + L"TypeLib\\" + GuidText(LIBID_IviDriverTypeLib));
        removed.push_back(classes + L"Interface\\" + GuidText(IID_IIviDriver));
    }
    for (const std::wstring& key : removed) {
        EXPECT_FALSE(KeyExists(root, key)) << Narrow(key);
    }
    if (root == HKEY_LOCAL_MACHINE) {
        EXPECT_TRUE(KeyExists(root, classes + L"CLSID"));
        EXPECT_TRUE(KeyExists(root, classes + L"AppID"));
    }
}

const wchar_t* const kUserClassParentNames[] = {L"AppID", L"CLSID", L"Interface", L"TypeLib"};

// Which of the parents of a registration's keys the user's classes have, and which of those are
// empty: "AppID" "CLSID" "Interface" "TypeLib", each "-" (missing), "empty" or "used".
std::vector<std::string> UserClassParents() {
    std::vector<std::string> state;
    for (const wchar_t* parent : kUserClassParentNames) {
        const std::wstring key = kMachineClasses + parent;
        state.push_back(Narrow(parent) + (!KeyExists(HKEY_CURRENT_USER, key) ? " -"
                                          : EmptyKey(HKEY_CURRENT_USER, key) ? " empty"
                                                                             : " used"));
    }
    return state;
}

class DriverRegistrationTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Every test leaves the machine registration of the fixture in place.
        EXPECT_EQ(0, RunRegsvr32(L"/s", DriverDll()));
    }
};

TEST_F(DriverRegistrationTest, MachineRegistrationWritesTheScriptsAndTheTypeLibrary) {
    ExpectRegistered(HKEY_LOCAL_MACHINE, kMachineClasses);
    EXPECT_FALSE(
        KeyExists(HKEY_CURRENT_USER, kMachineClasses + L"ZelkMultifunction.ZelkMultifunction.1"));

    ITypeLib* library = nullptr;
    ASSERT_STATUS(S_OK,
                  LoadRegTypeLib(LIBID_ZelkMultifunctionLib, 3, 13, LOCALE_NEUTRAL, &library));
    TLIBATTR* attributes = nullptr;
    ASSERT_STATUS(S_OK, library->GetLibAttr(&attributes));
    EXPECT_EQ(SYS_WIN64, attributes->syskind);
    EXPECT_EQ(3, attributes->wMajorVerNum);
    EXPECT_EQ(13, attributes->wMinorVerNum);
    library->ReleaseTLibAttr(attributes);
    library->Release();
}

TEST_F(DriverRegistrationTest, UnregistrationRemovesTheKeysAndKeepsTheParents) {
    const bool iviOurs =
        ReadString(HKEY_LOCAL_MACHINE, IviLibraryKey(kMachineClasses)) == DriverIviCopy();
    ASSERT_EQ(0, RunRegsvr32(L"/u /s", DriverDll()));
    ExpectUnregistered(HKEY_LOCAL_MACHINE, kMachineClasses, iviOurs);
    ASSERT_EQ(0, RunRegsvr32(L"/s", DriverDll()));
    ExpectRegistered(HKEY_LOCAL_MACHINE, kMachineClasses);
}

TEST_F(DriverRegistrationTest, InstallWithUserRegistersForTheCurrentUserOnly) {
    // Only the whole word "user", in any case, selects the per-user registration.
    struct Case {
        const wchar_t* commandLine;
        bool perUser;
    };
    for (const Case c :
         {Case{L"user", true}, Case{L"USER", true}, Case{L"user1", false}, Case{L"use", false}}) {
        SCOPED_TRACE(Narrow(c.commandLine));
        const std::wstring install = std::wstring(L"/s /n /i:") + c.commandLine;
        const std::vector<std::string> parentsFound = UserClassParents();
        ASSERT_EQ(0, RunRegsvr32(install, DriverDll()));
        const HKEY root = c.perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
        // The fixture's machine registration has the IVI library registered, so a per-user
        // registration registers no copy of its own.
        ExpectRegistered(root, kMachineClasses, std::nullopt, !c.perUser);
        if (c.perUser) {
            // The machine's registration is the fixture's, untouched.
            ExpectRegistered(HKEY_LOCAL_MACHINE, kMachineClasses);
        } else {
            EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER,
                                   kMachineClasses + L"ZelkMultifunction.ZelkMultifunction.1"));
        }
        ASSERT_EQ(0, RunRegsvr32(L"/u " + install, DriverDll()));
        ExpectUnregistered(root, kMachineClasses);
        EXPECT_EQ(parentsFound, UserClassParents());
        ASSERT_EQ(0, RunRegsvr32(L"/s", DriverDll()));
    }
}

// Creates a driver in a thread of the multithreaded apartment and calls it from a thread of a
// single-threaded apartment through a proxy (the IVI inherent interfaces included): the first
// failure, or S_OK.
HRESULT CallDriverThroughProxy() {
    HRESULT result = E_UNEXPECTED;
    std::thread owner([&result] {
        if (FAILED(result = CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
            return;
        }
        {
            CComPtr<IZelkMultifunction> driver;
            IStream* stream = nullptr;
            result =
                CoCreateInstance(CLSID_ZelkMultifunction, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IZelkMultifunction, reinterpret_cast<void**>(driver.put()));
            if (SUCCEEDED(result)) {
                result =
                    CoMarshalInterThreadInterfaceInStream(IID_IZelkMultifunction, driver, &stream);
            }
            if (SUCCEEDED(result)) {
                std::thread user([&result, stream] {
                    if (FAILED(result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
                        return;
                    }
                    {
                        CComPtr<IZelkMultifunction> proxy;
                        CComPtr<IIviDriverIdentity> identity;
                        VARIANT_BOOL initialized = VARIANT_TRUE;
                        BSTR identifier = nullptr;
                        result = CoGetInterfaceAndReleaseStream(
                            stream, IID_IZelkMultifunction, reinterpret_cast<void**>(proxy.put()));
                        if (SUCCEEDED(result)) {
                            result = proxy->get_Initialized(&initialized);
                        }
                        if (SUCCEEDED(result)) {
                            result = proxy->get_Identity(identity.put());
                        }
                        if (SUCCEEDED(result)) {
                            result = identity->get_Identifier(&identifier);
                        }
                        if (SUCCEEDED(result) &&
                            (initialized != VARIANT_FALSE || identifier == nullptr ||
                             std::wstring(identifier) != L"ZelkMultifunction")) {
                            result = E_FAIL;
                        }
                        SysFreeString(identifier);
                    }
                    CoUninitialize();
                });
                user.join();
            }
        }
        CoUninitialize();
    });
    owner.join();
    return result;
}

// regsvr32 alone registers what the driver's proxies need: the IVI inherent interfaces' type
// library, from the DLL's copy, where it is not registered yet. Unregistering removes it only
// then; a library registered before stays as it was.
TEST_F(DriverRegistrationTest,
       RegistrationAloneLetsTheInterfacesBeMarshalledAndLeavesTheIviLibraryAsFound) {
    const std::wstring typeLibFile = ExeDirectory() + L"IviDriverTypeLib.tlb";
    const std::optional<std::wstring> fixtureIvi =
        ReadString(HKEY_LOCAL_MACHINE, IviLibraryKey(kMachineClasses));
    for (const bool registeredBefore : {false, true}) {
        SCOPED_TRACE(registeredBefore ? "IVI library registered before" : "nothing registered");
        RunRegsvr32(L"/u /s", DriverDll());  // fails where nothing is registered
        UnRegisterTypeLib(LIBID_IviDriverTypeLib, 1, 0, LOCALE_NEUTRAL, SYS_WIN64);
        ASSERT_FALSE(ReadString(HKEY_LOCAL_MACHINE, IviLibraryKey(kMachineClasses)).has_value());
        if (registeredBefore) {
            ASSERT_STATUS(S_OK, RegisterTypeLibrary(typeLibFile));
        }
        const std::wstring expected = registeredBefore ? typeLibFile : DriverIviCopy();

        ASSERT_EQ(0, RunRegsvr32(L"/s", DriverDll()));
        ExpectRegistered(HKEY_LOCAL_MACHINE, kMachineClasses, expected);
        EXPECT_STATUS(S_OK, CallDriverThroughProxy());

        ASSERT_EQ(0, RunRegsvr32(L"/u /s", DriverDll()));
        ExpectUnregistered(HKEY_LOCAL_MACHINE, kMachineClasses, !registeredBefore);
        if (registeredBefore) {
            ExpectIviLibraryRegistered(HKEY_LOCAL_MACHINE, kMachineClasses, typeLibFile);
            EXPECT_STATUS(
                S_OK, UnRegisterTypeLib(LIBID_IviDriverTypeLib, 1, 0, LOCALE_NEUTRAL, SYS_WIN64));
        }
    }
    // The fixture's registration again (TearDown registers the driver).
    if (fixtureIvi && *fixtureIvi != DriverIviCopy()) {
        EXPECT_STATUS(S_OK, RegisterTypeLibrary(*fixtureIvi));
    }
}

// The registry as a registration test compares it: both hives, both views, without the key in
// which Wine records the display devices of every new process (regsvr32's included).
zelk::testing::RegistrySnapshot ReadComparedRegistry() {
    return zelk::testing::ReadRegistry({L"HKLM\\System\\CurrentControlSet\\Control\\Video"});
}

std::string Describe(const zelk::testing::RegistryDifference& difference) {
    std::ostringstream out;
    zelk::testing::PrintDifference(difference, out);
    return out.str();
}

// The machine's part of a difference (HKEY_LOCAL_MACHINE, both views).
zelk::testing::RegistryDifference MachinePart(const zelk::testing::RegistryDifference& all) {
    zelk::testing::RegistryDifference machine;
    const auto keep = [](const std::vector<std::wstring>& from, std::vector<std::wstring>& to) {
        for (const std::wstring& path : from) {
            if (path.compare(0, 5, L"HKLM\\") == 0) {
                to.push_back(path);
            }
        }
    };
    keep(all.added, machine.added);
    keep(all.removed, machine.removed);
    keep(all.changed, machine.changed);
    return machine;
}

// Makes the parents of a registration's keys under the user's classes missing (where they are
// empty) or present (empty where they were missing).
void SetUserClassParents(bool present) {
    for (const wchar_t* parent : kUserClassParentNames) {
        const std::wstring key = kMachineClasses + parent;
        if (present) {
            HKEY created = nullptr;
            ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0,
                                                     KEY_READ, nullptr, &created, nullptr));
            RegCloseKey(created);
        } else if (EmptyKey(HKEY_CURRENT_USER, key)) {
            ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str()));
        }
    }
}

// regsvr32 /u leaves the whole registry (both hives, both views) exactly as regsvr32 found it,
// per machine and per user, with the IVI library registered before and without, and per user
// after a machine registration of the driver and with the parents of its keys (AppID, CLSID, ...)
// missing from the user's classes or there and empty. A per-user registration changes nothing of
// the machine's, and registers the DLL's copy of the IVI library only where none loads. The cases
// run in a row, each from the state the one before left, reading the registry as few times as
// they can (a reading takes about two seconds under Wine).
TEST_F(DriverRegistrationTest, UnregistrationLeavesTheWholeRegistryAsRegistrationFoundIt) {
    const std::wstring typeLibFile = ExeDirectory() + L"IviDriverTypeLib.tlb";
    const std::optional<std::wstring> fixtureIvi =
        ReadString(HKEY_LOCAL_MACHINE, IviLibraryKey(kMachineClasses));
    const std::vector<std::string> parentsFound = UserClassParents();
    enum class Before {
        AsLeft,            // what the case before left
        NoUserParents,     // the user's classes without the parents (where they were empty)
        EmptyUserParents,  // the user's classes with the parents, empty where they were missing
        IviLibrary,        // the IVI library registered from its file per machine
        DriverPerMachine,  // the driver registered per machine
    };
    struct Case {
        const char* name;
        Before before;
        bool perUser;
    };
    const Case cases[] = {
        {"per machine, nothing registered before", Before::AsLeft, false},
        {"per user, nothing registered before, no parent keys", Before::NoUserParents, true},
        {"per user, nothing registered before, empty parent keys", Before::EmptyUserParents, true},
        {"per machine, the IVI library registered before", Before::IviLibrary, false},
        {"per user, the IVI library registered before", Before::AsLeft, true},
        {"per user, the IVI library and the driver registered per machine before",
         Before::DriverPerMachine, true},
    };
    const std::wstring perUser = L"/s /n /i:user";
    RunRegsvr32(L"/u /s", DriverDll());  // these fail where nothing is registered
    RunRegsvr32(L"/u " + perUser, DriverDll());
    UnRegisterTypeLib(LIBID_IviDriverTypeLib, 1, 0, LOCALE_NEUTRAL, SYS_WIN64);
    ASSERT_FALSE(ReadString(HKEY_LOCAL_MACHINE, IviLibraryKey(kMachineClasses)).has_value());
    zelk::testing::RegistrySnapshot found = ReadComparedRegistry();
    bool iviRegistered = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        switch (c.before) {
            case Before::AsLeft:
                break;
            case Before::NoUserParents:
            case Before::EmptyUserParents:
                SetUserClassParents(c.before == Before::EmptyUserParents);
                break;
            case Before::IviLibrary:
                ASSERT_STATUS(S_OK, RegisterTypeLibrary(typeLibFile));
                iviRegistered = true;
                break;
            case Before::DriverPerMachine:
                ASSERT_EQ(0, RunRegsvr32(L"/s", DriverDll()));
                break;
        }
        if (c.before != Before::AsLeft) {
            found = ReadComparedRegistry();
        }
        const std::wstring options = c.perUser ? perUser : L"/s";

        ASSERT_EQ(0, RunRegsvr32(options, DriverDll()));
        if (!c.perUser) {
            ExpectRegistered(HKEY_LOCAL_MACHINE, kMachineClasses,
                             iviRegistered ? typeLibFile : DriverIviCopy());
        } else {
            ExpectRegistered(HKEY_CURRENT_USER, kMachineClasses, DriverIviCopy(), !iviRegistered);
            // The machine untouched; over the driver's machine registration Wine would write the
            // machine's keys again with the values they have, which a reading cannot tell.
            if (c.before == Before::NoUserParents || c.before == Before::AsLeft) {
                const zelk::testing::RegistryDifference made =
                    MachinePart(zelk::testing::Compare(found, ReadComparedRegistry()));
                EXPECT_TRUE(made.Empty()) << Describe(made);
            }
        }
        ASSERT_EQ(0, RunRegsvr32(L"/u " + options, DriverDll()));
        zelk::testing::RegistrySnapshot left = ReadComparedRegistry();
        const zelk::testing::RegistryDifference difference = zelk::testing::Compare(found, left);
        EXPECT_TRUE(difference.Empty()) << Describe(difference);
        found = std::move(left);
    }

    // The user's parents as found, and the fixture's registration (TearDown registers the driver).
    RunRegsvr32(L"/u /s", DriverDll());
    UnRegisterTypeLib(LIBID_IviDriverTypeLib, 1, 0, LOCALE_NEUTRAL, SYS_WIN64);
    if (fixtureIvi && *fixtureIvi != DriverIviCopy()) {
        EXPECT_STATUS(S_OK, RegisterTypeLibrary(*fixtureIvi));
    }
    for (std::size_t i = 0; i < parentsFound.size(); ++i) {
        const std::wstring key = kMachineClasses + kUserClassParentNames[i];
        if (parentsFound[i].ends_with(" -") && EmptyKey(HKEY_CURRENT_USER, key)) {
            RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
        } else if (parentsFound[i].ends_with(" empty")) {
            HKEY created = nullptr;
            RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_READ, nullptr,
                            &created, nullptr);
            RegCloseKey(created);
        }
    }
    EXPECT_EQ(parentsFound, UserClassParents());
}

// The registration fixture (driver_test_registration, run here on a state file of its own)
// leaves the registration as it found it: nothing at all, or another copy of the DLL registered
// per machine and per user with another copy of the IVI type library, as after scripts/demo.sh or
// a user's regsvr32. In between, the per-user keys are removed, as the per-user tests do.
TEST_F(DriverRegistrationTest, TheFixtureRestoresTheRegistrationItFound) {
    const std::wstring folder = ExeDirectory() + L"registration_found\\";
    const std::wstring copy = folder + L"ZelkMultifunction.dll";
    const std::wstring typeLibCopy = folder + L"IviDriverTypeLib.tlb";
    const std::wstring stateFile = folder + L"state.txt";
    CreateDirectoryW(folder.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(DriverDll().c_str(), copy.c_str(), FALSE)) << GetLastError();
    ASSERT_TRUE(
        CopyFileW((ExeDirectory() + L"IviDriverTypeLib.tlb").c_str(), typeLibCopy.c_str(), FALSE))
        << GetLastError();
    const RegistrationState fixtureState = ReadRegistrationState();
    ASSERT_EQ(DriverDll(), fixtureState.machine.value_or(L""));
    const auto runFixture = [&](const wchar_t* command) {
        return RunProcess(L"\"" + ExeDirectory() + L"driver_test_registration.exe\" " + command +
                          L" \"" + stateFile + L"\"");
    };
    const auto unregisterAll = [&](const std::wstring& dll) {
        RunRegsvr32(L"/u /s", dll);
        RunRegsvr32(L"/u /s /n /i:user", dll);
        UnRegisterTypeLib(LIBID_IviDriverTypeLib, 1, 0, LOCALE_NEUTRAL, SYS_WIN64);
    };

    for (const bool registeredBefore : {false, true}) {
        SCOPED_TRACE(registeredBefore ? "another copy registered" : "nothing registered");
        unregisterAll(DriverDll());
        ASSERT_EQ(RegistrationState{}, ReadRegistrationState());
        if (registeredBefore) {
            ASSERT_EQ(0, RunRegsvr32(L"/s", copy));
            ASSERT_EQ(0, RunRegsvr32(L"/s /n /i:user", copy));
            ASSERT_STATUS(S_OK, RegisterTypeLibrary(typeLibCopy));
        }
        const RegistrationState found = ReadRegistrationState();
        EXPECT_EQ(registeredBefore,
                  found.machine == copy && found.user == copy && found.ivi.has_value());

        DeleteFileW(stateFile.c_str());  // left by a failed run of this test
        ASSERT_EQ(0, runFixture(L"register"));
        const RegistrationState during = ReadRegistrationState();
        EXPECT_EQ(DriverDll(), during.machine.value_or(L""));
        // The IVI library found is kept; where there was none, the driver registers its copy.
        EXPECT_EQ(registeredBefore ? found.ivi : DriverIviCopy(), during.ivi);
        if (registeredBefore) {
            ASSERT_EQ(0, RunRegsvr32(L"/u /s /n /i:user", DriverDll()));
        }
        ASSERT_EQ(0, runFixture(L"unregister"));
        EXPECT_EQ(found, ReadRegistrationState());
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(stateFile.c_str()));
    }

    // The outer fixture's registration again (TearDown registers the driver per machine).
    unregisterAll(copy);
    if (fixtureState.ivi) {
        EXPECT_STATUS(S_OK, RegisterTypeLibrary(*fixtureState.ivi));
    }
    EXPECT_EQ(0, RunRegsvr32(L"/s", DriverDll()));
    EXPECT_EQ(fixtureState, ReadRegistrationState());
    DeleteFileW(copy.c_str());
    DeleteFileW(typeLibCopy.c_str());
    RemoveDirectoryW(folder.c_str());
}

// The DLL's exports, called in this process.
class DriverServerTest : public ::testing::Test {
protected:
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();

    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        server = LoadLibraryW(DriverDll().c_str());
        ASSERT_NE(nullptr, server) << GetLastError();
        getClassObject = reinterpret_cast<GetClassObject>(
            reinterpret_cast<void*>(GetProcAddress(server, "DllGetClassObject")));
        canUnloadNow = reinterpret_cast<CanUnloadNow>(
            reinterpret_cast<void*>(GetProcAddress(server, "DllCanUnloadNow")));
        ASSERT_NE(nullptr, getClassObject);
        ASSERT_NE(nullptr, canUnloadNow);
    }
    void TearDown() override {
        if (server != nullptr) {
            FreeLibrary(server);
        }
        CoUninitialize();
    }

    HMODULE server = nullptr;
    GetClassObject getClassObject = nullptr;
    CanUnloadNow canUnloadNow = nullptr;
};

TEST_F(DriverServerTest, OnlyTheDriverHasAClassFactoryAndItIsMadeOnce) {
    CComPtr<IClassFactory> first;
    CComPtr<IUnknown> second;
    ASSERT_STATUS(S_OK, getClassObject(CLSID_ZelkMultifunction, IID_IClassFactory,
                                       reinterpret_cast<void**>(first.put())));
    ASSERT_STATUS(S_OK, getClassObject(CLSID_ZelkMultifunction, IID_IUnknown,
                                       reinterpret_cast<void**>(second.put())));
    EXPECT_EQ(static_cast<IUnknown*>(first.Get()), second.Get());

    for (const CLSID* channel :
         {&CLSID_ZelkMultifunctionDacChannel, &CLSID_ZelkMultifunctionCounterChannel,
          &CLSID_ZelkMultifunctionDioChannel, &IID_IZelkMultifunction}) {
        void* out = reinterpret_cast<void*>(0x1234);
        EXPECT_STATUS(CLASS_E_CLASSNOTAVAILABLE, getClassObject(*channel, IID_IClassFactory, &out));
        EXPECT_EQ(nullptr, out);
        // Through the registry the same: the channel classes cannot be created from outside.
        IUnknown* created = reinterpret_cast<IUnknown*>(0x1234);
        if (channel != &IID_IZelkMultifunction) {
            EXPECT_STATUS(CLASS_E_CLASSNOTAVAILABLE,
                          CoCreateInstance(*channel, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                           reinterpret_cast<void**>(&created)));
            EXPECT_EQ(nullptr, created);
        }
    }
    EXPECT_STATUS(E_POINTER, getClassObject(CLSID_ZelkMultifunction, IID_IClassFactory, nullptr));
}

TEST_F(DriverServerTest, LiveDriversAndServerLocksKeepTheDllLoaded) {
    EXPECT_STATUS(S_OK, canUnloadNow());
    CComPtr<IClassFactory> factory;
    ASSERT_STATUS(S_OK, getClassObject(CLSID_ZelkMultifunction, IID_IClassFactory,
                                       reinterpret_cast<void**>(factory.put())));
    EXPECT_STATUS(S_OK, canUnloadNow());  // a class factory alone does not lock the server
    {
        CComPtr<IZelkMultifunction> driver;
        ASSERT_STATUS(S_OK, factory->CreateInstance(nullptr, IID_IZelkMultifunction,
                                                    reinterpret_cast<void**>(driver.put())));
        EXPECT_STATUS(S_FALSE, canUnloadNow());
    }
    EXPECT_STATUS(S_OK, canUnloadNow());
    EXPECT_STATUS(S_OK, factory->LockServer(TRUE));
    EXPECT_STATUS(S_FALSE, canUnloadNow());
    EXPECT_STATUS(S_OK, factory->LockServer(FALSE));
    EXPECT_STATUS(S_OK, canUnloadNow());

    // An outer object may ask only for IUnknown.
    IUnknown* aggregated = reinterpret_cast<IUnknown*>(0x1234);
    EXPECT_STATUS(
        CLASS_E_NOAGGREGATION,
        factory->CreateInstance(reinterpret_cast<IUnknown*>(factory.Get()), IID_IZelkMultifunction,
                                reinterpret_cast<void**>(&aggregated)));
    EXPECT_EQ(nullptr, aggregated);
}

TEST_F(DriverServerTest, AChannelKeptAfterCloseKeepsTheDllLoaded) {
    CComPtr<IClassFactory> factory;
    ASSERT_STATUS(S_OK, getClassObject(CLSID_ZelkMultifunction, IID_IClassFactory,
                                       reinterpret_cast<void**>(factory.put())));
    CComPtr<IZelkMultifunctionCounterChannel> channel;
    {
        CComPtr<IZelkMultifunction> driver;
        ASSERT_STATUS(S_OK, factory->CreateInstance(nullptr, IID_IZelkMultifunction,
                                                    reinterpret_cast<void**>(driver.put())));
        BSTR resource = SysAllocString(L"");
        BSTR options = SysAllocString(L"Simulate=true, DriverSetup=slots=(3=x)");
        EXPECT_STATUS(S_OK, driver->Initialize(resource, VARIANT_FALSE, VARIANT_FALSE, options));
        SysFreeString(resource);
        SysFreeString(options);
        CComPtr<IZelkMultifunctionCounterChannels> channels;
        ASSERT_STATUS(S_OK, driver->QueryInterface(IID_IZelkMultifunctionCounterChannels,
                                                   reinterpret_cast<void**>(channels.put())));
        BSTR name = SysAllocString(L"CH1");
        EXPECT_STATUS(S_OK, channels->get_Item(name, channel.put()));
        SysFreeString(name);
        EXPECT_STATUS(S_OK, driver->Close());
    }
    // The driver is gone; the detached channel still counts.
    ASSERT_NE(nullptr, channel.Get());
    EXPECT_STATUS(S_FALSE, canUnloadNow());
    channel.Release();
    EXPECT_STATUS(S_OK, canUnloadNow());
}

TEST_F(DriverServerTest, RegistrationRestoresTheThreadsLocaleAndInstallTakesNoCommandLine) {
    using Register = HRESULT(STDAPICALLTYPE*)();
    using Install = HRESULT(STDAPICALLTYPE*)(BOOL, LPCWSTR);
    const auto registerServer = reinterpret_cast<Register>(
        reinterpret_cast<void*>(GetProcAddress(server, "DllRegisterServer")));
    const auto install =
        reinterpret_cast<Install>(reinterpret_cast<void*>(GetProcAddress(server, "DllInstall")));
    ASSERT_NE(nullptr, registerServer);
    ASSERT_NE(nullptr, install);

    const LCID saved = GetThreadLocale();
    const LCID german = MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT);
    ASSERT_NE(german, GetSystemDefaultLCID());  // the locale registration runs under
    ASSERT_TRUE(SetThreadLocale(german));
    ASSERT_EQ(german, GetThreadLocale());
    EXPECT_STATUS(S_OK, registerServer());
    EXPECT_EQ(german, GetThreadLocale());
    // Without a command line the registration is the machine's.
    EXPECT_STATUS(S_OK, install(TRUE, nullptr));
    EXPECT_EQ(german, GetThreadLocale());
    SetThreadLocale(saved);
    ExpectRegistered(HKEY_LOCAL_MACHINE, kMachineClasses);
    EXPECT_FALSE(
        KeyExists(HKEY_CURRENT_USER, kMachineClasses + L"ZelkMultifunction.ZelkMultifunction.1"));
}

TEST(DriverResourcesTest, FormatMessageReadsTheDllsMessageTable) {
    HMODULE dll = LoadLibraryExW(DriverDll().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, dll) << GetLastError();
    // Exactly one message table (resource type 11), resource 1.
    const LPCWSTR messageTable = MAKEINTRESOURCEW(11);
    int tables = 0;
    EnumResourceNamesW(
        dll, messageTable,
        [](HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) -> BOOL {
            ++*reinterpret_cast<int*>(count);
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&tables));
    EXPECT_EQ(1, tables);
    EXPECT_NE(nullptr, FindResourceW(dll, MAKEINTRESOURCEW(1), messageTable));

    wchar_t text[256] = {};
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, dll, 22u,  // message 22
        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, 256, nullptr);
    ASSERT_NE(0u, length) << GetLastError();
    EXPECT_EQ(L"ZelkMultifunction: Null pointer passed for method '%1', parameter '%2'.\r\n",
              std::wstring(text, length));
    FreeLibrary(dll);
}

}  // namespace
}  // namespace zelk::driver_test
