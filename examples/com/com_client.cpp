// A COM client of ZelkMultifunction.dll: it creates the driver by its ProgID, opens a simulated
// session (or one on a mainframe, given a resource string and the module's slot), lists the
// channels, sets and reads counter channel properties, writes and reads the digital-I/O port
// word, reads one block of the measurement FIFO, shows how a failing call describes its error,
// and closes the session.
//
//   com_client                                 simulated module in slot 3
//   com_client TCPIP0::192.168.1.20::INSTR 3   the module in slot 3 of that mainframe
//
// The DLL must be registered first (regsvr32 ZelkMultifunction.dll). The interfaces come from
// the header that widl makes of the driver's type library (ZelkMultifunction.h).
#include <windows.h>

#include <oleauto.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ZelkMultifunction.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/safe_array.h"

using zelk::com::CComBSTR;
using zelk::com::CComPtr;
using zelk::com::CComSafeArray;

namespace {

// A text the driver handed out, in the system's ANSI code page.
std::string TextOf(const CComBSTR& text) {
    std::string narrow;
    text.ToNarrow(CP_ACP, narrow);
    return narrow;
}

// The description that a failing driver call leaves in the thread's error information.
std::string ErrorDescription() {
    CComPtr<IErrorInfo> info;
    CComBSTR description;
    if (GetErrorInfo(0, info.put()) != S_OK || info == nullptr ||
        FAILED(info->GetDescription(description.put()))) {
        return "(no description)";
    }
    return TextOf(description);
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
    long count = 0;
    if (!Succeeded(collection->get_Count(&count), "Count")) {
        return false;
    }
    std::printf("%s channels (%ld):", kind, count);
    for (long index = 1; index <= count; ++index) {
        CComBSTR name;
        if (!Succeeded(collection->get_Name(index, name.put()), "Name")) {
            return false;
        }
        std::printf(" %s", TextOf(name).c_str());
    }
    std::printf("\n");
    return true;
}

// Everything the example does with an open session; false at the first failure.
bool UseSession(IZelkMultifunction* driver) {
    // The identity of the session's instrument.
    CComPtr<IIviDriverIdentity> identity;
    CComBSTR model;
    if (!Succeeded(driver->get_Identity(identity.put()), "Identity") ||
        !Succeeded(identity->get_InstrumentModel(model.put()), "InstrumentModel")) {
        return false;
    }
    std::printf("instrument model: %s\n", TextOf(model).c_str());

    // The channels: each capability hands out its collection, an interface of the driver object.
    CComPtr<IZelkMultifunctionCounter> counter;
    CComPtr<IZelkMultifunctionCounterChannels> counters;
    CComPtr<IZelkMultifunctionDac> dac;
    CComPtr<IZelkMultifunctionDacChannels> dacs;
    CComPtr<IZelkMultifunctionDio> dio;
    CComPtr<IZelkMultifunctionDioChannels> dios;
    if (!Succeeded(driver->get_Counter(counter.put()), "Counter") ||
        !Succeeded(counter->get_Channels(counters.put()), "Counter.Channels") ||
        !Succeeded(driver->get_Dac(dac.put()), "Dac") ||
        !Succeeded(dac->get_Channels(dacs.put()), "Dac.Channels") ||
        !Succeeded(driver->get_Dio(dio.put()), "Dio") ||
        !Succeeded(dio->get_Channels(dios.put()), "Dio.Channels")) {
        return false;
    }
    if (!ListChannels(counters.Get(), "counter") || !ListChannels(dacs.Get(), "DAC") ||
        !ListChannels(dios.Get(), "digital I/O")) {
        return false;
    }

    // One counter channel, by name (any case; blanks around the name are ignored): measure the
    // frequency over 10 ms with a threshold of 1.5 V on the rising edge.
    CComPtr<IZelkMultifunctionCounterChannel> channel;
    CComBSTR name;
    if (FAILED(name.Assign(L"CH1")) ||
        !Succeeded(counters->get_Item(name.Get(), channel.put()), "Item") ||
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
    long word = 0;
    if (!Succeeded(dio->Write(0x5), "Write") || !Succeeded(dio->Read(&word), "Read")) {
        return false;
    }
    std::printf("port word written 0x5, read 0x%lX\n", word);

    // One block of the measurement FIFO: start a measurement and read one scan within a second.
    // The arrays are created by the driver and owned by us.
    CComPtr<IZelkMultifunctionMeasurement> measurement;
    if (Succeeded(driver->get_Measurement(measurement.put()), "Measurement")) {
        CComSafeArray<double> data;
        CComSafeArray<double> times;
        CComSafeArray<double> fractions;
        std::vector<double> values;
        std::vector<double> scanTimes;
        if (!Succeeded(measurement->Initiate(), "Initiate") ||
            !Succeeded(measurement->ReadFifo(1000, 1, data.put(), times.put(), fractions.put()),
                       "ReadFifo") ||
            FAILED(data.CopyTo(values)) || FAILED(times.CopyTo(scanTimes))) {
            return false;
        }
        std::printf("one FIFO block: %lu values, %lu scans, first scan at %g s\n",
                    static_cast<unsigned long>(values.size()),
                    static_cast<unsigned long>(scanTimes.size()),
                    scanTimes.empty() ? 0.0 : scanTimes.front());
    }

    // A failing call: the reference channel must be a counter channel's exact name. The HRESULT
    // comes with a description in the thread's error information.
    CComBSTR unknown;
    if (SUCCEEDED(unknown.Assign(L"CH99"))) {
        Succeeded(channel->put_ReferenceChannel(unknown.Get()), "ReferenceChannel CH99");
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool simulate = argc < 3;
    // The option string: Simulate and the DriverSetup text, whose slots key names the module's
    // slot (a simulated session must name its module as well).
    std::wstring resource;
    std::wstring options = L"Simulate=true, DriverSetup=slots=(3=multifunction)";
    if (!simulate) {
        resource.assign(argv[1], argv[1] + std::string(argv[1]).size());
        const std::string slot = argv[2];
        options = L"DriverSetup=slots=(" + std::wstring(slot.begin(), slot.end()) +
                  L"=multifunction),qm4700timeout=5000";
    }

    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        return 1;
    }
    int result = 1;
    {
        // The driver class by its version-independent ProgID.
        CLSID clsid{};
        CComPtr<IZelkMultifunction> driver;
        CComBSTR resourceName;
        CComBSTR optionString;
        if (Succeeded(CLSIDFromProgID(L"ZelkMultifunction.ZelkMultifunction", &clsid),
                      "CLSIDFromProgID") &&
            Succeeded(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZelkMultifunction,
                                       reinterpret_cast<void**>(driver.put())),
                      "CoCreateInstance") &&
            SUCCEEDED(resourceName.Assign(resource)) && SUCCEEDED(optionString.Assign(options)) &&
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
