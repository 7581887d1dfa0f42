// Set-up and clean-up of the driver tests that create the driver through COM: registers the copy
// of ZelkMultifunction.dll beside this program per machine with regsvr32, and the IVI inherent
// interfaces' type library that the driver's type library imports (Wine's HKEY_CLASSES_ROOT does
// not merge the per-user classes, so both go to the machine).
//
//   driver_test_registration register     register both; exit status 0 on success
//   driver_test_registration unregister   remove both again
#include <windows.h>

#include <oleauto.h>

#include <cstdio>
#include <string>

#include "IviDriverTypeLib.h"
#include "process_support.h"

namespace {

using zelk::testing::ExeDirectory;
using zelk::testing::RunRegsvr32;

int Fail(const char* step, long code) {
    std::fprintf(stderr, "%s failed: 0x%08lX\n", step, static_cast<unsigned long>(code));
    return 1;
}

int Register() {
    std::wstring library = ExeDirectory() + L"IviDriverTypeLib.tlb";
    ITypeLib* typeLib = nullptr;
    HRESULT hr = LoadTypeLibEx(library.c_str(), REGKIND_NONE, &typeLib);
    if (SUCCEEDED(hr)) {
        hr = RegisterTypeLib(typeLib, library.data(), nullptr);
        typeLib->Release();
    }
    if (FAILED(hr)) {
        return Fail("registering IviDriverTypeLib.tlb", hr);
    }
    const long code = RunRegsvr32(L"/s", ExeDirectory() + L"ZelkMultifunction.dll");
    return code == 0 ? 0 : Fail("regsvr32 ZelkMultifunction.dll", code);
}

int Unregister() {
    const long code = RunRegsvr32(L"/u /s", ExeDirectory() + L"ZelkMultifunction.dll");
    const HRESULT hr = UnRegisterTypeLib(LIBID_IviDriverTypeLib, 1, 0, LOCALE_NEUTRAL, SYS_WIN64);
    if (code != 0) {
        return Fail("regsvr32 /u ZelkMultifunction.dll", code);
    }
    return SUCCEEDED(hr) ? 0 : Fail("unregistering IviDriverTypeLib", hr);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc == 2 ? argv[1] : "";
    if (command == "register") {
        return Register();
    }
    if (command == "unregister") {
        return Unregister();
    }
    std::fprintf(stderr, "usage: driver_test_registration register|unregister\n");
    return 2;
}
