// The special bridges of the driver object's measurement, platform and calibration interfaces:
// the result arrays of ReadFifo and ReadLatest, the log file's opening, the serial number and a
// calibration set's file text.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "driver/ImplementationHeaders.h"
#include "driver/ResultArrays.h"
#include "driver/ZelkMultifunctionClass.h"

namespace zelk::driver {

using framework::MessageId;

namespace {

// The caller's variables get the new arrays of the values, or keep what they held: an array that
// cannot be created is reported as message 20, any other failure returned as it is.
HRESULT HandOutResults(ZelkMultifunction& driver, std::span<const std::span<const double>> values,
                       std::span<SAFEARRAY** const> targets) {
    const HRESULT hr = HandOutArrays(values, targets);
    return hr == E_OUTOFMEMORY ? driver.ReportError(MessageId::OutOfMemory) : hr;
}

}  // namespace

// ---- IZelkMultifunctionMeasurement
// ---------------------------------------------------------------

HRESULT ZelkMultifunction::IZelkMultifunctionMeasurement_ReadLatest_Impl(long Timeout,
                                                                         SAFEARRAY** Data,
                                                                         double* Time,
                                                                         double* Fraction) {
    // Time and Fraction are the caller's: the read writes them, also when it then fails.
    std::vector<double> data;
    const HRESULT hr = Forward(BridgeStatus::Ignored, [&](ImpMultifunction& imp, BridgeOutputs&) {
        return imp.Measurement->ReadLatest(Timeout, data, Time, Fraction);
    });
    if (FAILED(hr)) {
        return hr;
    }
    const std::array<std::span<const double>, 1> values = {data};
    const std::array<SAFEARRAY**, 1> targets = {Data};
    return HandOutResults(*this, values, targets);
}

HRESULT ZelkMultifunction::IZelkMultifunctionMeasurement_ReadFifo_Impl(long Timeout, long Scans,
                                                                       SAFEARRAY** Data,
                                                                       SAFEARRAY** Time,
                                                                       SAFEARRAY** Fraction) {
    // A time-out of -1 waits for the scans under both locks; each block the read asks for is
    // bounded, so a module that stops answering still ends the call.
    // The driver object's kept vectors, emptied (a simulated read appends): the read fills
    // storage that an earlier read left behind (under the object lock, which the entry body
    // holds for the whole call).
    auto& [data, times, fractions] = m_fifoValues;
    data.clear();
    times.clear();
    fractions.clear();
    const HRESULT hr = Forward(BridgeStatus::Ignored, [&](ImpMultifunction& imp, BridgeOutputs&) {
        return imp.Measurement->ReadFifo(Timeout, Scans, data, times, fractions);
    });
    if (FAILED(hr)) {
        return hr;
    }
    const std::array<std::span<const double>, 3> values = {data, times, fractions};
    const std::array<SAFEARRAY**, 3> targets = {Data, Time, Fraction};
    return HandOutResults(*this, values, targets);
}

// ---- IZelkMultifunctionPlatform
// ------------------------------------------------------------------

HRESULT ZelkMultifunction::IZelkMultifunctionPlatform_OpenLogFile_Impl(BSTR Filename,
                                                                       BSTR AccessMode) {
    // Under the session lock like every bridge, so no call of a channel object writes into the
    // log while it opens (or, in CloseLogFile, closes).
    return Forward(BridgeStatus::Ignored, [&](ImpMultifunction& imp, BridgeOutputs&) {
        const std::string accessMode = TextIn(AccessMode);
        const std::string fileName = TextIn(Filename);
        return imp.Platform->OpenLogFile(fileName, accessMode);
    });
}

HRESULT ZelkMultifunction::IZelkMultifunctionPlatform_get_SerialNumber_Impl(BSTR* Val) {
    return Forward(BridgeStatus::Ignored, [&](ImpMultifunction& imp, BridgeOutputs& outputs) {
        outputs.Store(Val, imp.Platform->SerialNumber.Get());
        return 0;
    });
}

// ---- IZelkMultifunctionCalibration -----------------------------------------------------------

HRESULT ZelkMultifunction::IZelkMultifunctionCalibration_ReadFile_Impl(long CalibrationSet,
                                                                       BSTR* String) {
    // The text String held on entry is freed only once the new one has been made.
    return Forward(BridgeStatus::Ignored, [&](ImpMultifunction& imp, BridgeOutputs& outputs) {
        std::string text;
        const std::int32_t status = imp.Calibration->ReadFile(CalibrationSet, text);
        outputs.Store(String, text);
        return status;
    });
}

}  // namespace zelk::driver
