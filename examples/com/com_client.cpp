// A COM client of ZelkMultifunction.dll: it creates the driver by its ProgID, opens a simulated
// session (or one on a mainframe, given a resource string and the module's slot), lists the
// channels, sets and reads counter channel properties, writes and reads the digital-I/O port
// word, reads one block of the measurement FIFO, shows how a failing call describes its error,
// and closes the session.
//
//   com_client                                 simulated module in slot 3
//   com_client TCPIP0::192.168.1.20::INSTR 3   the module in slot 3 of that mainframe
//
// Any other arguments (a resource without its slot among them) print the usage line.
//
// Built from the SDK folder alone: the interfaces from ZelkMultifunctionCom.h, the IIDs from
// ZelkMultifunctionCom_i.c, the interface pointers held by Microsoft::WRL::ComPtr (<wrl/client.h>,
// in mingw-w64 and the Windows SDK); BSTR and SAFEARRAY through the OLE Automation functions. The
// DLL must be registered first (regsvr32 ZelkMultifunction.dll). Exit status 0 when every step
// succeeded, else 1.
#include <windows.h>

#include <oleauto.h>
#include <wrl/client.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ZelkMultifunctionCom.h"

using Microsoft::WRL::ComPtr;

namespace {

// A BSTR that frees itself: the texts that go to the driver and those it hands out.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const std::wstring& text)
        : text_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(text_); }

    BSTR Get() const { return text_; }
    // For an [out] parameter: frees what is held and hands out the empty slot.
    BSTR* Put() {
        SysFreeString(text_);
        text_ = nullptr;
        return &text_;
    }
    // The text in the system's ANSI code page.
    std::string Narrow() const {
        const int length = static_cast<int>(SysStringLen(text_));
        if (length == 0) {
            return {};
        }
        std::string narrow(
            WideCharToMultiByte(CP_ACP, 0, text_, length, nullptr, 0, nullptr, nullptr), '\0');
        WideCharToMultiByte(CP_ACP, 0, text_, length, narrow.data(),
                            static_cast<int>(narrow.size()), nullptr, nullptr);
        return narrow;
    }

private:
    BSTR text_ = nullptr;
};

// A SAFEARRAY of double handed out by the driver, destroyed with this object.
class DoubleArray {
public:
    DoubleArray() = default;
    DoubleArray(const DoubleArray&) = delete;
    DoubleArray& operator=(const DoubleArray&) = delete;
    ~DoubleArray() {
        if (array_ != nullptr) {
            SafeArrayDestroy(array_);
        }
    }

    SAFEARRAY** Put() { return &array_; }
    // The values of its one dimension; a null array has none.
    HRESULT CopyTo(std::vector<double>& values) const {
        values.clear();
        if (array_ == nullptr) {
            return S_OK;
        }
        LONG lower = 0;
        LONG upper = -1;
        void* data = nullptr;
        HRESULT hr = SafeArrayGetLBound(array_, 1, &lower);
        if (SUCCEEDED(hr)) {
            hr = SafeArrayGetUBound(array_, 1, &upper);
        }
        if (SUCCEEDED(hr)) {
            hr = SafeArrayAccessData(array_, &data);
        }
        if (FAILED(hr)) {
            return hr;
        }
        const double* first = static_cast<const double*>(data);
        values.assign(first, first + (upper - lower + 1));
        return SafeArrayUnaccessData(array_);
    }

private:
    SAFEARRAY* array_ = nullptr;
};

// The description that a failing driver call leaves in the thread's error information.
std::string ErrorDescription() {
    ComPtr<IErrorInfo> info;
    Bstr description;
    if (GetErrorInfo(0, &info) != S_OK || info == nullptr ||
        FAILED(info->GetDescription(description.Put()))) {
        return "(no description)";
    }
    return description.Narrow();
}

// Prints a failed call with its HRESULT and description; true when the call succeeded.
bool Succeeded(HRESULT hr, const char* what) {
    if (SUCCEEDED(hr)) {
        return true;
    }
    std::printf("%s failed: 0x%08lX %s\n", what, static_cast<unsigned long>(hr),
                ErrorDescription().c_str());
    return false;
}

// Prints the names of a collection's channels: Count, then Name(1) ... Name(Count).
template <class Collection>
bool ListChannels(Collection* collection, const char* kind) {
    LONG count = 0;
    if (!Succeeded(collection->get_Count(&count), "Count")) {
        return false;
    }
    std::printf("%s channels (%ld):", kind, static_cast<long>(count));
    for (LONG index = 1; index <= count; ++index) {
        Bstr name;
        if (!Succeeded(collection->get_Name(index, name.Put()), "Name")) {
            return false;
        }
        std::printf(" %s", name.Narrow().c_str());
    }
    std::printf("\n");
    return true;
}

// Everything the example does with an open session; false at the first failure.
bool UseSession(IZelkMultifunction* driver) {
    // The identity of the session's instrument.
    ComPtr<IIviDriverIdentity> identity;
    Bstr model;
    if (!Succeeded(driver->get_Identity(&identity), "Identity") ||
        !Succeeded(identity->get_InstrumentModel(model.Put()), "InstrumentModel")) {
        return false;
    }
    std::printf("instrument model: %s\n", model.Narrow().c_str());

    // The channels: each capability hands out its collection, an interface of the driver object.
    ComPtr<IZelkMultifunctionCounter> counter;
    ComPtr<IZelkMultifunctionCounterChannels> counters;
    ComPtr<IZelkMultifunctionDac> dac;
    ComPtr<IZelkMultifunctionDacChannels> dacs;
    ComPtr<IZelkMultifunctionDio> dio;
    ComPtr<IZelkMultifunctionDioChannels> dios;
    if (!Succeeded(driver->get_Counter(&counter), "Counter") ||
        !Succeeded(counter->get_Channels(&counters), "Counter.Channels") ||
        !Succeeded(driver->get_Dac(&dac), "Dac") ||
        !Succeeded(dac->get_Channels(&dacs), "Dac.Channels") ||
        !Succeeded(driver->get_Dio(&dio), "Dio") ||
        !Succeeded(dio->get_Channels(&dios), "Dio.Channels")) {
        return false;
    }
    if (!ListChannels(counters.Get(), "counter") || !ListChannels(dacs.Get(), "DAC") ||
        !ListChannels(dios.Get(), "digital I/O")) {
        return false;
    }

    // One counter channel, by name (any case; blanks around the name are ignored): measure the
    // frequency over 10 ms with a threshold of 1.5 V on the rising edge.
    ComPtr<IZelkMultifunctionCounterChannel> channel;
    const Bstr name(L"CH1");
    if (!Succeeded(counters->get_Item(name.Get(), &channel), "Item") ||
        !Succeeded(channel->put_Function(ZelkMultifunctionCounterFunctionFrequency), "Function") ||
        !Succeeded(channel->put_ApertureTime(0.01), "ApertureTime") ||
        !Succeeded(channel->ConfigureThreshold(1.5, 0.1, ZelkMultifunctionCounterSlopePositive),
                   "ConfigureThreshold") ||
        !Succeeded(channel->put_Enabled(VARIANT_TRUE), "Enabled")) {
        return false;
    }
    ZelkMultifunctionCounterFunctionEnum function{};
    double aperture = 0.0;
    double level = 0.0;
    VARIANT_BOOL enabled = VARIANT_FALSE;
    if (!Succeeded(channel->get_Function(&function), "Function") ||
        !Succeeded(channel->get_ApertureTime(&aperture), "ApertureTime") ||
        !Succeeded(channel->get_Level(&level), "Level") ||
        !Succeeded(channel->get_Enabled(&enabled), "Enabled")) {
        return false;
    }
    std::printf("CH1: function %d, aperture time %g s, level %g V, enabled %s\n",
                static_cast<int>(function), aperture, level,
                enabled != VARIANT_FALSE ? "true" : "false");

    // The port word: bit i is the data bit of DIO<i+1>.
    LONG word = 0;
    if (!Succeeded(dio->Write(0x5), "Write") || !Succeeded(dio->Read(&word), "Read")) {
        return false;
    }
    std::printf("port word written 0x5, read 0x%lX\n", static_cast<unsigned long>(word));

    // One block of the measurement FIFO: start a measurement and read one scan within a second.
    // The arrays are created by the driver and owned by us.
    ComPtr<IZelkMultifunctionMeasurement> measurement;
    DoubleArray data;
    DoubleArray times;
    DoubleArray fractions;
    std::vector<double> values;
    std::vector<double> scanTimes;
    if (!Succeeded(driver->get_Measurement(&measurement), "Measurement") ||
        !Succeeded(measurement->Initiate(), "Initiate") ||
        !Succeeded(measurement->ReadFifo(1000, 1, data.Put(), times.Put(), fractions.Put()),
                   "ReadFifo") ||
        FAILED(data.CopyTo(values)) || FAILED(times.CopyTo(scanTimes))) {
        return false;
    }
    std::printf("one FIFO block: %lu values, %lu scans, first scan at %g s\n",
                static_cast<unsigned long>(values.size()),
                static_cast<unsigned long>(scanTimes.size()),
                scanTimes.empty() ? 0.0 : scanTimes.front());

    // A call that fails on purpose: the reference channel must be a counter channel's exact
    // name. The HRESULT comes with a description in the thread's error information.
    const Bstr unknown(L"CH99");
    const HRESULT refused = channel->put_ReferenceChannel(unknown.Get());
    if (SUCCEEDED(refused)) {
        std::printf("setting reference channel CH99 succeeded\n");
        return false;
    }
    std::printf("ReferenceChannel CH99 failed as expected (no such channel): 0x%08lX %s\n",
                static_cast<unsigned long>(refused), ErrorDescription().c_str());
    return true;
}

// The option string: Simulate and the DriverSetup text, whose slots key names the module's slot
// (a simulated session must name its module as well). False when the slot is not a number of
// one to three digits.
bool ComposeOptions(bool simulate, const std::string& slot, std::wstring& options) {
    if (simulate) {
        options = L"Simulate=true, DriverSetup=slots=(3=multifunction)";
        return true;
    }
    if (slot.empty() || slot.size() > 3 || slot.find_first_not_of("0123456789") != slot.npos) {
        return false;
    }
    options = L"DriverSetup=slots=(" + std::wstring(slot.begin(), slot.end()) +
              L"=multifunction),qm4700timeout=5000";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // No arguments: a simulated session; a resource and a slot: a session on that mainframe.
    const bool simulate = argc == 1;
    std::wstring options;
    if ((argc != 1 && argc != 3) || !ComposeOptions(simulate, simulate ? "" : argv[2], options)) {
        std::printf("usage: com_client [resource slot]\n");
        return 1;
    }
    const std::string resource = simulate ? "" : argv[1];

    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        return 1;
    }
    int result = 1;
    {
        // The driver class by its version-independent ProgID.
        CLSID clsid{};
        ComPtr<IZelkMultifunction> driver;
        const Bstr resourceName(std::wstring(resource.begin(), resource.end()));
        const Bstr optionString(options);
        if (Succeeded(CLSIDFromProgID(L"ZelkMultifunction.ZelkMultifunction", &clsid),
                      "CLSIDFromProgID") &&
            Succeeded(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZelkMultifunction,
                                       &driver),
                      "CoCreateInstance") &&
            Succeeded(driver->Initialize(resourceName.Get(), VARIANT_TRUE, VARIANT_FALSE,
                                         optionString.Get()),
                      "Initialize")) {
            std::printf("%s session open\n", simulate ? "simulated" : "instrument");
            const bool used = UseSession(driver.Get());
            // Close before the last Release: until then the channel objects keep the driver alive.
            if (Succeeded(driver->Close(), "Close") && used) {
                std::printf("closed\n");
                result = 0;
            }
        }
    }
    CoUninitialize();
    return result;
}
