/*
 * Carries out the two array reads and the revision query. Each body runs under RunExport, obtains
 * a COM interface of the session's driver, lets the method write into local values and wrappers,
 * and copies to the caller only once the call's result has been judged. The reads stop on a
 * negative status, while the revision query stops on a failed HRESULT.
 */
#include "ivic/IviCOperations.h"

#include "com/safe_array.h"

namespace zelk::ivic {
namespace {

using DoubleArray = com::CComSafeArray<double>;

// The array rule for one output; a null caller array gives 0x80000000 and leaves its actual size.
ViStatus CopyArray(const DoubleArray& source, const ArrayOutput& output) noexcept {
    return CopySafeArrayToViArray(source.Get(), output.array, output.arraySize,
                                  output.actualSize.pointer);
}

// The order of the list is the order of precedence: {0, 0, 0x80000000, 5} gives 0x80000000, and an
// empty list gives 0.
ViStatus FirstNonZero(std::initializer_list<ViStatus> statuses) noexcept {
    for (const ViStatus status : statuses) {
        if (status != 0) {
            return status;
        }
    }
    return 0;
}

}  // namespace

ViStatus ReadFifoOperation(ViSession vi, ViInt32 timeout, ViInt32 scans, ArrayOutput data,
                           ArrayOutput time, ArrayOutput fraction) {
    return RunExport(vi, [&] {
        com::CComPtr<IZelkMultifunctionMeasurement> measurement;
        // Only the actual-size outputs must be non-null here; a null data array passes this check
        // and is left to CopyArray.
        if (const ViStatus status = CheckAndQueryDriver(
                vi, {data.actualSize, time.actualSize, fraction.actualSize}, measurement);
            status != 0) {
            return status;
        }
        DoubleArray dataValues;
        DoubleArray timeValues;
        DoubleArray fractionValues;
        const ViStatus status = ConvertHResultToViStatus(
            vi, measurement->ReadFifo(timeout, scans, dataValues.put(), timeValues.put(),
                                      fractionValues.put()));
        // A positive status is a warning, and the arrays are still copied.
        if (status < 0) {
            return status;
        }
        // All three copies run before a status is chosen, so a failing data copy does not keep
        // time and fraction from the caller.
        const ViStatus dataStatus = CopyArray(dataValues, data);
        const ViStatus timeStatus = CopyArray(timeValues, time);
        const ViStatus fractionStatus = CopyArray(fractionValues, fraction);
        return FirstNonZero({status, dataStatus, timeStatus, fractionStatus});
    });
}

ViStatus ReadLatestOperation(ViSession vi, ViInt32 timeout, ArrayOutput data,
                             Required<ViReal64> time, Required<ViReal64> fraction) {
    return RunExport(vi, [&] {
        com::CComPtr<IZelkMultifunctionMeasurement> measurement;
        if (const ViStatus status =
                CheckAndQueryDriver(vi, {data.actualSize, time, fraction}, measurement);
            status != 0) {
            return status;
        }
        DoubleArray dataValues;
        double timeValue = 0.0;  // the incoming values are the driver's to write, never read
        double fractionValue = 0.0;
        const ViStatus status = ConvertHResultToViStatus(
            vi, measurement->ReadLatest(timeout, dataValues.put(), &timeValue, &fractionValue));
        if (status < 0) {
            return status;
        }
        // The copy's status is held back so that both scalars are stored even when the array copy
        // fails; CheckAndQueryDriver has already ruled out null for their pointers.
        const ViStatus dataStatus = CopyArray(dataValues, data);
        *time.pointer = timeValue;
        *fraction.pointer = fractionValue;
        return UnlessWarning(status, dataStatus);
    });
}

ViStatus RevisionQueryOperation(ViSession vi, ViChar* driverRevision, ViChar* firmwareRevision) {
    return RunExport(vi, [&] {
        com::CComPtr<IIviDriverIdentity> identity;
        if (const ViStatus status = QueryDriver(vi, identity); status != 0) {
            return status;
        }
        com::CComBSTR revision;
        HRESULT hr = identity->get_Revision(revision.put());
        ViStatus status = ConvertHResultToViStatus(vi, hr);
        // Tests hr rather than status: a success code without a table row converts to the negative
        // 0x80000000, yet its text is still copied.
        if (FAILED(hr)) {
            return status;
        }
        // A longer driver revision is cut to the buffer without a status.
        CopyBstrWrapperToViBuffer(revision, driverRevision, kInherentTextBufferSize);

        // The firmware revision's status replaces the driver revision's, a warning included.
        com::CComBSTR firmware;
        hr = identity->get_InstrumentFirmwareRevision(firmware.put());
        status = ConvertHResultToViStatus(vi, hr);
        // A failure here leaves the driver revision already in the caller's buffer.
        if (FAILED(hr)) {
            return status;
        }
        return UnlessWarning(
            status, CopyBstrWrapperToViBuffer(firmware, firmwareRevision, kInherentTextBufferSize));
    });
}

}  // namespace zelk::ivic
