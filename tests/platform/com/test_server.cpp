// COM server DLL of the COM layer's tests: TestObject creatable, TestHidden registered only.
#include <windows.h>

#include "com/module.h"
#include "test_objects.h"

namespace {

// Registration tests that build their own module over this DLL's resources use 101 and 102 by
// number, so renumbering a script means changing them too.
constexpr UINT kAppIdScript = 101;

// A null creator still gets its script run, but DllGetClassObject answers
// CLASS_E_CLASSNOTAVAILABLE for it.
const zelk::com::ObjectMapEntry kObjectMap[] = {
    {&CLSID_TestObject, &zelk::test::TestObject::CreateInstance, 102},
    {&CLSID_TestHidden, nullptr, 103},
};

class TestServerModule : public zelk::com::ComModule {
public:
    TestServerModule() : ComModule(kObjectMap, kAppIdScript) {}

protected:
    HRESULT AddCommonRGSReplacements(zelk::com::RegistryReplacements& replacements) override {
        // Must match kAppId in registration_test.cpp.
        replacements.emplace_back(L"APPID", L"{862CE9D0-A95C-4804-B98B-E38701774D5C}");
        return S_OK;
    }
};

// Constructed by the C++ runtime before DllMain's body runs, so the exports below can forward to
// it.
TestServerModule g_module;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    return g_module.DllMain(instance, reason, reserved);
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
    return g_module.DllGetClassObject(clsid, iid, ppv);
}

STDAPI DllCanUnloadNow() {
    return g_module.DllCanUnloadNow();
}

STDAPI DllRegisterServer() {
    return g_module.DllRegisterServer();
}

STDAPI DllUnregisterServer() {
    return g_module.DllUnregisterServer();
}

// regsvr32 passes the text after "/i:" here, with install FALSE under /u.
STDAPI DllInstall(BOOL install, LPCWSTR commandLine) {
    return g_module.DllInstall(install, commandLine);
}
