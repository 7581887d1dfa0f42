// The exported operation functions: one row each, naming its kind (IviCOperations.h), the COM
// method it calls and the pointer parameters it refuses when null, with their texts. Each
// definition is compiled against its prototype in the public header.
#include "ivic/IviCOperations.h"
#include "public/ZelkMultifunction.h"

namespace {

using zelk::ivic::CallDriver;
using zelk::ivic::ConfigureChannels;
using zelk::ivic::InherentQuery;
using zelk::ivic::InherentTextOut;
using zelk::ivic::ReadFifoOperation;
using zelk::ivic::ReadLatestOperation;
using zelk::ivic::Required;
using zelk::ivic::RevisionQueryOperation;
using zelk::ivic::TextOut;
using zelk::ivic::ValueInOut;
using zelk::ivic::ValueOut;

using Counter = zelk::ivic::CounterChannelKind;
using Dio = zelk::ivic::DioChannelKind;
using Calibration = IZelkMultifunctionCalibration;
using CalibrationCounter = IZelkMultifunctionCalibrationCounter;
using CalibrationDac = IZelkMultifunctionCalibrationDac;
using Measurement = IZelkMultifunctionMeasurement;
using Platform = IZelkMultifunctionPlatform;

}  // namespace

extern "C" {

// ---- Plain

ViStatus _VI_FUNC ZelkMultifunction_Abort(ViSession Vi) {
    // CallDriver receives just the session and a method pointer, so the class in the pointer's
    // type is what tells it which COM interface to call. Its status goes back to the C caller
    // unchanged.
    return CallDriver(Vi, &Measurement::Abort);
}
ViStatus _VI_FUNC ZelkMultifunction_ClearFifo(ViSession Vi) {
    return CallDriver(Vi, &Measurement::ClearFifo);
}
ViStatus _VI_FUNC ZelkMultifunction_Initiate(ViSession Vi) {
    // This row keeps no state between Initiate and Abort, so the outcome of a repeated or early
    // call is known from the returned status alone.
    return CallDriver(Vi, &Measurement::Initiate);
}
ViStatus _VI_FUNC ZelkMultifunction_SendSoftwareTrigger(ViSession Vi) {
    return CallDriver(Vi, &Measurement::SendSoftwareTrigger);
}
ViStatus _VI_FUNC ZelkMultifunction_ClearInterchangeWarnings(ViSession Vi) {
    // From here to Disable the rows use the IVI inherent interfaces instead of the instrument's
    // own; the call has the same form because the interface comes from the method pointer.
    return CallDriver(Vi, &IIviDriverOperation::ClearInterchangeWarnings);
}
ViStatus _VI_FUNC ZelkMultifunction_InvalidateAllAttributes(ViSession Vi) {
    return CallDriver(Vi, &IIviDriverOperation::InvalidateAllAttributes);
}
ViStatus _VI_FUNC ZelkMultifunction_ResetInterchangeCheck(ViSession Vi) {
    return CallDriver(Vi, &IIviDriverOperation::ResetInterchangeCheck);
}
ViStatus _VI_FUNC ZelkMultifunction_reset(ViSession Vi) {
    // Export names are case-sensitive and have to match the public header: this one is lower case
    // although the COM method is Reset.
    return CallDriver(Vi, &IIviDriverUtility::Reset);
}
ViStatus _VI_FUNC ZelkMultifunction_ResetWithDefaults(ViSession Vi) {
    return CallDriver(Vi, &IIviDriverUtility::ResetWithDefaults);
}
ViStatus _VI_FUNC ZelkMultifunction_Disable(ViSession Vi) {
    return CallDriver(Vi, &IIviDriverUtility::Disable);
}
ViStatus _VI_FUNC ZelkMultifunction_OpenLogFile(ViSession Vi, ViConstString Filename,
                                                ViConstString AccessMode) {
    // Both arguments are strings, so swapping them would still compile; they must stay in the
    // order of the COM method's parameters.
    return CallDriver(Vi, &Platform::OpenLogFile, Filename, AccessMode);
}
ViStatus _VI_FUNC ZelkMultifunction_CloseLogFile(ViSession Vi) {
    return CallDriver(Vi, &Platform::CloseLogFile);
}
ViStatus _VI_FUNC ZelkMultifunction_Write(ViSession Vi, ViInt32 Data) {
    // This is the digital I/O Write. The calibration interface has a Write as well, and since C
    // linkage allows one function per name, that one is exported as Write2.
    return CallDriver(Vi, &IZelkMultifunctionDio::Write, Data);
}
ViStatus _VI_FUNC ZelkMultifunction_Load(ViSession Vi, ViInt32 CalibrationSet) {
    return CallDriver(Vi, &Calibration::Load, CalibrationSet);
}
ViStatus _VI_FUNC ZelkMultifunction_Save(ViSession Vi, ViInt32 CalibrationSet, ViInt32 Password) {
    // The set number and the password are both ViInt32, so the compiler cannot catch an exchange
    // of the two. Load takes no password.
    return CallDriver(Vi, &Calibration::Save, CalibrationSet, Password);
}
ViStatus _VI_FUNC ZelkMultifunction_WriteFile(ViSession Vi, ViInt32 CalibrationSet,
                                              ViInt32 Password, ViConstString Data) {
    // The text is passed as the caller's narrow string, and the row has no length parameter, so
    // the data ends at its first NUL.
    return CallDriver(Vi, &Calibration::WriteFile, CalibrationSet, Password, Data);
}
ViStatus _VI_FUNC ZelkMultifunction_Write2(ViSession Vi, ViConstString ChannelName, ViInt32 Type,
                                           ViReal64 Range, ViReal64 Value) {
    // Calls Write of the calibration interface, not the digital I/O one. Range comes before Value,
    // and both are ViReal64, so their order is not checked by type.
    return CallDriver(Vi, &Calibration::Write, ChannelName, Type, Range, Value);
}
ViStatus _VI_FUNC ZelkMultifunction_ConfigureBackplaneConnection(ViSession Vi, ViBoolean Enabled,
                                                                 ViConstString ChannelName,
                                                                 ViInt32 Item) {
    // Enabled comes before the channel name here, unlike in the other calibration rows, where the
    // channel is the first argument.
    return CallDriver(Vi, &CalibrationCounter::ConfigureBackplaneConnection, Enabled, ChannelName,
                      Item);
}
ViStatus _VI_FUNC ZelkMultifunction_SetRawDac(ViSession Vi, ViConstString ChannelName,
                                              ViInt32 RawDac) {
    // A property with an index: the channel name selects the element and the value to store comes
    // last. The DAC interface has this single raw value, while the counter interface below has a
    // high and a low one.
    return CallDriver(Vi, &CalibrationDac::put_RawDac, ChannelName, RawDac);
}
ViStatus _VI_FUNC ZelkMultifunction_SetRawDacHi(ViSession Vi, ViConstString Channel,
                                                ViInt32 RawDacHi) {
    // High and low are separate properties, so setting both takes two exports and two COM calls;
    // the first may succeed and the second fail.
    return CallDriver(Vi, &CalibrationCounter::put_RawDacHi, Channel, RawDacHi);
}
ViStatus _VI_FUNC ZelkMultifunction_SetRawDacLo(ViSession Vi, ViConstString Channel,
                                                ViInt32 RawDacLo) {
    return CallDriver(Vi, &CalibrationCounter::put_RawDacLo, Channel, RawDacLo);
}

// ---- Channel

ViStatus _VI_FUNC ZelkMultifunction_ConfigureInput(ViSession Vi,
                                                   ViConstString CounterChannelSelector,
                                                   ViBoolean Enabled, ViInt32 InputType,
                                                   ViInt32 InputMode, ViReal64 Range,
                                                   ViInt32 Coupling) {
    // The selector stands before the method pointer because it chooses the channels and is not an
    // argument of ConfigureInput. Counter is given as the template argument and also supplies the
    // channel type of the method, so the two must name the same kind. InputType and InputMode
    // share one type, and only their order tells them apart.
    return ConfigureChannels<Counter>(Vi, CounterChannelSelector, &Counter::Channel::ConfigureInput,
                                      Enabled, InputType, InputMode, Range, Coupling);
}
ViStatus _VI_FUNC ZelkMultifunction_ConfigureRPM(ViSession Vi, ViConstString CounterChannelSelector,
                                                 ViInt32 ToothCount, ViInt32 ToothState) {
    return ConfigureChannels<Counter>(Vi, CounterChannelSelector, &Counter::Channel::ConfigureRPM,
                                      ToothCount, ToothState);
}
ViStatus _VI_FUNC ZelkMultifunction_ConfigureThreshold(ViSession Vi,
                                                       ViConstString CounterChannelSelector,
                                                       ViReal64 Level, ViReal64 Hysteresis,
                                                       ViInt32 Slope) {
    // Level and Hysteresis are both ViReal64 and are told apart by position alone.
    return ConfigureChannels<Counter>(Vi, CounterChannelSelector,
                                      &Counter::Channel::ConfigureThreshold, Level, Hysteresis,
                                      Slope);
}
ViStatus _VI_FUNC ZelkMultifunction_Configure(ViSession Vi, ViConstString DioChannelSelector,
                                              ViInt32 Direction, ViInt32 Polarity, ViReal64 Range) {
    // The same template with the digital I/O kind: both the template argument and the method's
    // class change together, as a counter method does not belong to a Dio channel.
    return ConfigureChannels<Dio>(Vi, DioChannelSelector, &Dio::Channel::Configure, Direction,
                                  Polarity, Range);
}

// ---- Value out, value in and out

ViStatus _VI_FUNC ZelkMultifunction_GetRawDac(ViSession Vi, ViConstString ChannelName,
                                              ViInt32* RawDac) {
    // The output pointer travels in Required with the text for its refusal and is left out of the
    // trailing arguments, which hold just the inputs of the COM method. Here the channel name is
    // such an input, the property's index, and not a selector as in the channel rows. The text
    // names the parameter, so a renamed parameter needs a new text.
    return ValueOut(Vi, Required<ViInt32>{RawDac, "Parameter RawDac is VI_NULL."},
                    &CalibrationDac::get_RawDac, ChannelName);
}
ViStatus _VI_FUNC ZelkMultifunction_GetRawDacHi(ViSession Vi, ViConstString Channel,
                                                ViInt32* RawDacHi) {
    return ValueOut(Vi, Required<ViInt32>{RawDacHi, "Parameter RawDacHi is VI_NULL."},
                    &CalibrationCounter::get_RawDacHi, Channel);
}
ViStatus _VI_FUNC ZelkMultifunction_GetRawDacLo(ViSession Vi, ViConstString Channel,
                                                ViInt32* RawDacLo) {
    return ValueOut(Vi, Required<ViInt32>{RawDacLo, "Parameter RawDacLo is VI_NULL."},
                    &CalibrationCounter::get_RawDacLo, Channel);
}
ViStatus _VI_FUNC ZelkMultifunction_Read(ViSession Vi, ViInt32* Data) {
    // No inputs follow the method, because the digital I/O Read yields its one value without a
    // channel name.
    return ValueOut(Vi, Required<ViInt32>{Data, "Parameter Data is VI_NULL."},
                    &IZelkMultifunctionDio::Read);
}
ViStatus _VI_FUNC ZelkMultifunction_Read2(ViSession Vi, ViConstString ChannelName, ViInt32 Type,
                                          ViReal64 Range, ViReal64* Value) {
    // Uses ValueInOut where the rows above use ValueOut: the caller's Value is an input as well,
    // so it must be set before the call. With ValueOut the method would not be handed that
    // starting value.
    return ValueInOut(Vi, Required<ViReal64>{Value, "Parameter Value is VI_NULL."},
                      &Calibration::Read, ChannelName, Type, Range);
}

// ---- Text out

ViStatus _VI_FUNC ZelkMultifunction_GetCounterChannelName(ViSession Vi, ViInt32 Index,
                                                          ViInt32 NameBufferSize, ViChar Name[]) {
    // The buffer size and buffer stand before the method because they belong to the copy-out;
    // Index alone is an argument of get_Name. This row applies no offset to it, so the caller's
    // number is passed on as given.
    return TextOut(Vi, NameBufferSize, Name, &IZelkMultifunctionCounterChannels::get_Name, Index);
}
ViStatus _VI_FUNC ZelkMultifunction_GetDacChannelName(ViSession Vi, ViInt32 Index,
                                                      ViInt32 NameBufferSize, ViChar Name[]) {
    return TextOut(Vi, NameBufferSize, Name, &IZelkMultifunctionDacChannels::get_Name, Index);
}
ViStatus _VI_FUNC ZelkMultifunction_GetDioChannelName(ViSession Vi, ViInt32 Index,
                                                      ViInt32 NameBufferSize, ViChar Name[]) {
    return TextOut(Vi, NameBufferSize, Name, &IZelkMultifunctionDioChannels::get_Name, Index);
}
ViStatus _VI_FUNC ZelkMultifunction_ReadFile(ViSession Vi, ViInt32 CalibrationSet,
                                             ViInt32 BufferSize, ViChar String[]) {
    // Here the trailing argument is the calibration set. No password is passed, although WriteFile
    // takes one.
    return TextOut(Vi, BufferSize, String, &Calibration::ReadFile, CalibrationSet);
}

// ---- Inherent text out

ViStatus _VI_FUNC ZelkMultifunction_GetNextCoercionRecord(ViSession Vi, ViInt32 BufferSize,
                                                          ViChar CoercionRecord[]) {
    // Has no trailing arguments, as the method yields the next record without an index. It goes
    // through InherentTextOut, not TextOut, like the other row in this section.
    return InherentTextOut(Vi, BufferSize, CoercionRecord,
                           &IIviDriverOperation::GetNextCoercionRecord);
}
ViStatus _VI_FUNC ZelkMultifunction_GetNextInterchangeWarning(ViSession Vi, ViInt32 BufferSize,
                                                              ViChar InterchangeWarning[]) {
    return InherentTextOut(Vi, BufferSize, InterchangeWarning,
                           &IIviDriverOperation::GetNextInterchangeWarning);
}

// ---- Arrays out

ViStatus _VI_FUNC ZelkMultifunction_ReadFifo(ViSession Vi, ViInt32 Timeout, ViInt32 Scans,
                                             ViInt32 DataArraySize, ViReal64 Data[],
                                             ViInt32* DataActualSize, ViInt32 TimeArraySize,
                                             ViReal64 Time[], ViInt32* TimeActualSize,
                                             ViInt32 FractionArraySize, ViReal64 Fraction[],
                                             ViInt32* FractionActualSize) {
    // Each output array is one braced group: its size, its buffer, then the count pointer with its
    // refusal text. The three sizes are independent, so Data may have room for 100 values and Time
    // for 10. Only the count pointers carry a text; the array pointers are passed on without one.
    // The groups must stay in the order data, time, fraction, since neighbours of the same shape
    // could be swapped unnoticed.
    return ReadFifoOperation(
        Vi, Timeout, Scans,
        {DataArraySize, Data, {DataActualSize, "Parameter DataActualSize is VI_NULL."}},
        {TimeArraySize, Time, {TimeActualSize, "Parameter TimeActualSize is VI_NULL."}},
        {FractionArraySize,
         Fraction,
         {FractionActualSize, "Parameter FractionActualSize is VI_NULL."}});
}
ViStatus _VI_FUNC ZelkMultifunction_ReadLatest(ViSession Vi, ViInt32 Timeout, ViInt32 DataArraySize,
                                               ViReal64 Data[], ViInt32* DataActualSize,
                                               ViReal64* Time, ViReal64* Fraction) {
    // Time and Fraction are single values here, not arrays as in ReadFifo, so they have no size or
    // count and each pointer carries its own refusal text. Data keeps the array form.
    return ReadLatestOperation(
        Vi, Timeout,
        {DataArraySize, Data, {DataActualSize, "Parameter DataActualSize is VI_NULL."}},
        {Time, "Parameter Time is VI_NULL."}, {Fraction, "Parameter Fraction is VI_NULL."});
}

// ---- Inherent queries

ViStatus _VI_FUNC ZelkMultifunction_error_query(ViSession Vi, ViInt32* ErrorCode,
                                                ViChar ErrorMessage[256]) {
    // An array parameter is really a pointer, so the 256 in the signature is not enforced: the
    // caller must provide that much room. ErrorCode carries a refusal text, while the message
    // buffer is passed without one.
    return InherentQuery(Vi, Required<ViInt32>{ErrorCode, "Parameter ErrorCode is VI_NULL."},
                         ErrorMessage, &IIviDriverUtility::ErrorQuery);
}
ViStatus _VI_FUNC ZelkMultifunction_self_test(ViSession Vi, ViInt16* TestResult,
                                              ViChar TestMessage[256]) {
    // The result is a ViInt16, so Required is instantiated for that type; ViInt32 would not accept
    // the caller's pointer.
    return InherentQuery(Vi, Required<ViInt16>{TestResult, "Parameter TestResult is VI_NULL."},
                         TestMessage, &IIviDriverUtility::SelfTest);
}
ViStatus _VI_FUNC ZelkMultifunction_revision_query(ViSession Vi, ViChar DriverRev[256],
                                                   ViChar InstrRev[256]) {
    // Names no COM method, unlike the other rows: two texts are filled by one call, and the
    // operation chooses its sources itself. Neither buffer comes with a size or a refusal text.
    return RevisionQueryOperation(Vi, DriverRev, InstrRev);
}

}  // extern "C"
