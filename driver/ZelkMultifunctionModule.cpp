// ZelkMultifunction.dll as an in-process COM server: the module object with its object map, the
// DLL entry point and the five COM server exports. Loading the DLL records the module handle and
// nothing else: the module object is initialised at compile time, the class factory is made on
// the first request, and every other object on first use.
#include <windows.h>

#include "com/module.h"
#include "driver/ZelkMultifunctionClass.h"
#include "registry_replacements.h"
#include "resource.h"

namespace zelk::driver {
namespace {

// The COM classes in registration order: only the driver can be created from outside; the
// channel classes are registered but made by the driver itself.
constexpr com::ObjectMapEntry kObjectMap[] = {
    {&CLSID_ZelkMultifunction, &ZelkMultifunction::CreateInstance, IDR_ZELKMULTIFUNCTION},
    {&CLSID_ZelkMultifunctionDacChannel, nullptr, IDR_ZELKMULTIFUNCTIONDACCHANNEL},
    {&CLSID_ZelkMultifunctionCounterChannel, nullptr, IDR_ZELKMULTIFUNCTIONCOUNTERCHANNEL},
    {&CLSID_ZelkMultifunctionDioChannel, nullptr, IDR_ZELKMULTIFUNCTIONDIOCHANNEL},
};

// The libraries the marshaler reads for the driver's interfaces: its own, and the IVI inherent
// interfaces' library, which IZelkMultifunction derives from and the driver class implements. The
// DLL carries a copy of the latter, registered with the DLL where the IVI shared components have
// not registered theirs, so that the driver's interfaces can be marshalled after regsvr32 alone.
constexpr com::MarshalTypeLibrary kTypeLibraries[] = {
    {&LIBID_ZelkMultifunctionLib, 3, 13, 0},
    {&LIBID_IviDriverTypeLib, 1, 0, IDR_IVI_DRIVER_TYPELIB},
};

class CZelkMultifunctionModule final : public com::ComModule {
public:
    constexpr CZelkMultifunctionModule() noexcept
        : ComModule(kObjectMap, IDR_ZELKMULTIFUNCTION_APPID, kTypeLibraries) {}

protected:
    // APPID, the LIBID and the four CLSIDs, as the IDL gives them.
    HRESULT AddCommonRGSReplacements(com::RegistryReplacements& replacements) override {
        AddRegistryGuidReplacements(replacements);
        return S_OK;
    }
};

constinit CZelkMultifunctionModule g_module;

}  // namespace
}  // namespace zelk::driver

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    return zelk::driver::g_module.DllMain(instance, reason, reserved);
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
    return zelk::driver::g_module.DllGetClassObject(clsid, iid, ppv);
}

STDAPI DllCanUnloadNow() {
    return zelk::driver::g_module.DllCanUnloadNow();
}

STDAPI DllRegisterServer() {
    return zelk::driver::g_module.DllRegisterServer();
}

STDAPI DllUnregisterServer() {
    return zelk::driver::g_module.DllUnregisterServer();
}

STDAPI DllInstall(BOOL install, LPCWSTR commandLine) {
    return zelk::driver::g_module.DllInstall(install, commandLine);
}
