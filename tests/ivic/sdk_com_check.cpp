// A C++17 program that uses the SDK folder as a user would: it includes the IVI-C header and the
// COM header together (with only the SDK's include folder), compiles the SDK's IID definitions
// (ZelkMultifunctionCom_i.c, IviDriverTypeLib_i.c), links the mingw-w64 import library and
// ole32/oleaut32, and nothing else. Part of its COM use is C (sdk_com_check_c.c, through the C
// binding of the same header).
//
//   ivic_sdk_com_check                   the driver through COM's class registration, beside an
//                                        IVI-C session (the DLL must be registered)
//   ivic_sdk_com_check --dll-from <dir>  the driver from the class factory of the loaded
//                                        ZelkMultifunction.dll, which must be the one in <dir>
//                                        (no registration involved; no IVI-C session)
//
// Exit status 0 when every check holds, else the number of the first check that failed.
#include <windows.h>

#include <oleauto.h>
#include <wrl/client.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "ZelkMultifunction.h"
#include "ZelkMultifunctionCom.h"
#include "sdk_com_check_c.h"

using Microsoft::WRL::ComPtr;

namespace {

// The IVI-C header's constants are the COM header's enumeration members and error codes.
static_assert(ZELKMULTIFUNCTION_VAL_COUNTER_FUNCTION_FREQUENCY ==
              ZelkMultifunctionCounterFunctionFrequency);
static_assert(ZELKMULTIFUNCTION_VAL_COUNTER_SLOPE_NEGATIVE ==
              ZelkMultifunctionCounterSlopeNegative);
static_assert(ZELKMULTIFUNCTION_VAL_TRIGGER_SOURCE_BPL7 == ZelkMultifunctionTriggerSourceBPL7);

constexpr const wchar_t* kSimulated = L"Simulate=true, DriverSetup=slots=(3=multifunction)";
constexpr long kSimulatedCounters = 8;

// A BSTR for the length of one call.
class Bstr {
public:
    explicit Bstr(const wchar_t* text) : text_(SysAllocString(text)) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(text_); }
    BSTR Get() const { return text_; }

private:
    BSTR text_;
};

// The driver object from the class factory of the already loaded ZelkMultifunction.dll, when that
// DLL is the one in `folder`.
HRESULT CreateFromLoadedDll(const std::wstring& folder, IZelkMultifunction** driver) {
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    const HMODULE module = GetModuleHandleW(L"ZelkMultifunction.dll");
    wchar_t path[MAX_PATH];
    if (module == nullptr || GetModuleFileNameW(module, path, MAX_PATH) == 0) {
        return E_FAIL;
    }
    const std::wstring expected = folder + L"\\ZelkMultifunction.dll";
    if (_wcsicmp(path, expected.c_str()) != 0) {
        std::printf("loaded %ls, not %ls\n", path, expected.c_str());
        return E_FAIL;
    }
    const auto getClassObject = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    ComPtr<IClassFactory> factory;
    if (getClassObject == nullptr) {
        return E_FAIL;
    }
    HRESULT hr = getClassObject(CLSID_ZelkMultifunction, IID_IClassFactory, &factory);
    if (SUCCEEDED(hr)) {
        hr = factory->CreateInstance(nullptr, IID_IZelkMultifunction,
                                     reinterpret_cast<void**>(driver));
    }
    return hr;
}

// A simulated IVI-C session beside the COM object: its counter count through the attribute.
int CheckIviCSession() {
    ViSession vi = VI_NULL;
    ViInt32 count = 0;
    if (ZelkMultifunction_InitWithOptions("", VI_FALSE, VI_FALSE,
                                          "Simulate=true, DriverSetup=slots=(3=multifunction)",
                                          &vi) != VI_SUCCESS) {
        return 20;
    }
    const ViStatus status = ZelkMultifunction_GetAttributeViInt32(
        vi, "", ZELKMULTIFUNCTION_ATTR_COUNTER_CHANNEL_COUNT, &count);
    if (ZelkMultifunction_close(vi) != VI_SUCCESS) {
        return 21;
    }
    return status == VI_SUCCESS && count == kSimulatedCounters ? 0 : 22;
}

int RunChecks(const wchar_t* dllFolder) {
    ComPtr<IZelkMultifunction> driver;
    const HRESULT created =
        dllFolder != nullptr
            ? CreateFromLoadedDll(dllFolder, &driver)
            : CoCreateInstance(CLSID_ZelkMultifunction, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IZelkMultifunction, &driver);
    if (FAILED(created)) {
        std::printf("creating the driver: 0x%08lX\n", static_cast<unsigned long>(created));
        return 1;
    }
    const Bstr resource(L"");
    const Bstr options(kSimulated);
    if (FAILED(driver->Initialize(resource.Get(), VARIANT_FALSE, VARIANT_FALSE, options.Get()))) {
        return 2;
    }

    // The IVI inherent interface, by the IID of IviDriverTypeLib_i.c.
    ComPtr<IIviDriver> inherent;
    VARIANT_BOOL initialized = VARIANT_FALSE;
    if (FAILED(driver.As(&inherent)) || FAILED(inherent->get_Initialized(&initialized)) ||
        initialized == VARIANT_FALSE) {
        return 3;
    }
    // The C binding of the COM header.
    if (CountCounterChannelsInC(driver.Get()) != kSimulatedCounters) {
        return 4;
    }
    // A channel through the C++ binding: CH2 is one, CH99 none.
    ComPtr<IZelkMultifunctionCounter> counter;
    ComPtr<IZelkMultifunctionCounterChannels> channels;
    ComPtr<IZelkMultifunctionCounterChannel> channel;
    const Bstr known(L"CH2");
    const Bstr unknown(L"CH99");
    if (FAILED(driver->get_Counter(&counter)) || FAILED(counter->get_Channels(&channels)) ||
        FAILED(channels->get_Item(known.Get(), &channel)) || channel == nullptr ||
        SUCCEEDED(channels->get_Item(unknown.Get(), &channel))) {
        return 5;
    }
    if (dllFolder == nullptr) {
        if (const int failed = CheckIviCSession(); failed != 0) {
            return failed;
        }
    }
    return FAILED(driver->Close()) ? 6 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::wstring folder;
    if (argc == 3 && std::string(argv[1]) == "--dll-from") {
        folder.assign(argv[2], argv[2] + std::string(argv[2]).size());
    } else if (argc != 1) {
        std::printf("usage: ivic_sdk_com_check [--dll-from <folder>]\n");
        return 100;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        return 101;
    }
    const int failed = RunChecks(folder.empty() ? nullptr : folder.c_str());
    CoUninitialize();
    if (failed != 0) {
        std::printf("check %d failed\n", failed);
    }
    return failed;
}
