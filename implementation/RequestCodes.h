// Request codes of the multifunction module, by family. A reply carries the bitwise complement of
// its request's code and begins with the module's 32-bit status.
//
// The requests every module and mainframe understands (0x7FFF00nn: open and close slot, module
// type, serial number, reset, self-test, instrument errors) are the library's, in
// library/CommonRequests.h. The channel families (digital I/O 0x901nn, DAC 0x902nn, counter
// 0x903nn with the counter's FIFO-enable pair 0x9040A/0x9040B) are rows of
// implementation/ChannelProperties.txt, from which RequestCode::<Kind>ChannelPut<Property>,
// RequestCode::<Kind>ChannelGet<Property>, RequestCode::DioRead and RequestCode::DioWrite are
// generated.
#pragma once

#include <cstdint>

#include "implementation/generated/ChannelRequestCodes.h"

namespace zelk::RequestCode {

// Sent to each mainframe entry of the slot list (identity).
inline constexpr std::uint32_t GetFirmwareRevision = 0x1;
inline constexpr std::uint32_t GetInstrumentModel = 0xC;

// Module: the configuration read when the module is connected (reply: status, counter channel
// count, a reserved value, DAC channel count, DIO channel count).
inline constexpr std::uint32_t ModuleGetConfiguration = 0x90001;

// Measurement and its FIFO.
inline constexpr std::uint32_t MeasurementGetFifoCount = 0x90400;
inline constexpr std::uint32_t MeasurementPutFifoOverflowMode = 0x90401;
inline constexpr std::uint32_t MeasurementGetFifoOverflowMode = 0x90402;
inline constexpr std::uint32_t MeasurementAbort = 0x90403;
inline constexpr std::uint32_t MeasurementClearFifo = 0x90404;
inline constexpr std::uint32_t MeasurementReadLatestBlock = 0x90405;
inline constexpr std::uint32_t MeasurementReadFifoBlock = 0x90406;
inline constexpr std::uint32_t MeasurementInitiate = 0x90407;
inline constexpr std::uint32_t MeasurementGetFifoVersion = 0x90408;
inline constexpr std::uint32_t MeasurementGetState = 0x90409;

// Trigger (the software trigger is the measurement's SendSoftwareTrigger).
inline constexpr std::uint32_t TriggerPutSource = 0x90500;
inline constexpr std::uint32_t TriggerGetSource = 0x90501;
inline constexpr std::uint32_t MeasurementSendSoftwareTrigger = 0x90502;

// Calibration, with its counter and DAC children.
inline constexpr std::uint32_t CalibrationPutMode = 0x90600;
inline constexpr std::uint32_t CalibrationGetMode = 0x90601;
inline constexpr std::uint32_t CalibrationLoad = 0x90602;
inline constexpr std::uint32_t CalibrationSave = 0x90603;
inline constexpr std::uint32_t CalibrationReadFile = 0x90604;
inline constexpr std::uint32_t CalibrationWriteFile = 0x90605;
inline constexpr std::uint32_t CalibrationWrite = 0x90606;
inline constexpr std::uint32_t CalibrationRead = 0x90607;
inline constexpr std::uint32_t CalibrationCounterPutRawDacHi = 0x90608;
inline constexpr std::uint32_t CalibrationCounterGetRawDacHi = 0x90609;
inline constexpr std::uint32_t CalibrationCounterPutRawDacLo = 0x9060A;
inline constexpr std::uint32_t CalibrationCounterGetRawDacLo = 0x9060B;
inline constexpr std::uint32_t CalibrationCounterPutBackplaneConnectionEnabled = 0x9060C;
inline constexpr std::uint32_t CalibrationCounterGetBackplaneConnectionEnabled = 0x9060D;
inline constexpr std::uint32_t CalibrationCounterConfigureBackplaneConnection = 0x9060E;
inline constexpr std::uint32_t CalibrationCounterGetBackplaneConnection = 0x9060F;
inline constexpr std::uint32_t CalibrationDacPutRawDac = 0x90610;
inline constexpr std::uint32_t CalibrationDacGetRawDac = 0x90611;

}  // namespace zelk::RequestCode
