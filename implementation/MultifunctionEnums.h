// Enumerated values of the multifunction module as the type library numbers them (from 1000).
// Requests carry them unchanged; the implementation layer does not check them.
#pragma once

#include <cstdint>

namespace zelk {

// The enums here are unscoped with a fixed 32-bit type, so an enumerator passes to the
// std::int32_t parameters of the accessors without a cast. Numbering from 1000 means a
// zero-initialized variable matches no enumerator.
enum ZelkMultifunctionCounterFunctionEnum : std::int32_t {
    ZelkMultifunctionCounterFunctionTotalize = 1000,
    ZelkMultifunctionCounterFunctionFrequency = 1001,
    ZelkMultifunctionCounterFunctionPulseWidth = 1002,
    ZelkMultifunctionCounterFunctionTimeInterval = 1003,
    ZelkMultifunctionCounterFunctionRpm = 1004,
    ZelkMultifunctionCounterFunctionQuadrature = 1005,
    ZelkMultifunctionCounterFunctionDutyCycle = 1006,
    ZelkMultifunctionCounterFunctionPhase = 1007,
    ZelkMultifunctionCounterFunctionEdgeCount = 1008,
    ZelkMultifunctionCounterFunctionPeriod = 1009,
};

// Selects between a time and a count as the basis of averaging; the two values are exclusive, not
// flags to combine.
enum ZelkMultifunctionCounterAverageModeEnum : std::int32_t {
    ZelkMultifunctionCounterAverageModeApertureTime = 1000,
    ZelkMultifunctionCounterAverageModeAverageCount = 1001,
};

// Last argument of the counter's ConfigureInput, so it is applied only after enabling, type, mode
// and range have succeeded.
enum ZelkMultifunctionCounterCouplingEnum : std::int32_t {
    ZelkMultifunctionCounterCouplingDC = 1000,
    ZelkMultifunctionCounterCouplingAC = 1001,
};

// Shares only Stop = 1000 in meaning with the FIFO overflow enum: 1001 is Preset here but
// Overwrite there. Both convert to std::int32_t, so the compiler does not catch a mix-up.
enum ZelkMultifunctionCounterOverflowModeEnum : std::int32_t {
    ZelkMultifunctionCounterOverflowModeStop = 1000,
    ZelkMultifunctionCounterOverflowModePreset = 1001,
    ZelkMultifunctionCounterOverflowModeWraparound = 1002,
};

// ConfigureInput requires this to carry the same number as the input type: SingleEnded (1000) goes
// with Digital (1000), Differential (1001) with Analog (1001). Renumbering either enum alone would
// break that pairing.
enum ZelkMultifunctionCounterInputModeEnum : std::int32_t {
    ZelkMultifunctionCounterInputModeSingleEnded = 1000,
    ZelkMultifunctionCounterInputModeDifferential = 1001,
};

// Counterpart of the input mode in ConfigureInput; Digital with Differential, 1000 with 1001, does
// not agree.
enum ZelkMultifunctionCounterInputTypeEnum : std::int32_t {
    ZelkMultifunctionCounterInputTypeDigital = 1000,
    ZelkMultifunctionCounterInputTypeAnalog = 1001,
};

// Same numbers as the DIO polarity enum, but a separate type for counter channels.
enum ZelkMultifunctionCounterPolarityEnum : std::int32_t {
    ZelkMultifunctionCounterPolarityNormal = 1000,
    ZelkMultifunctionCounterPolarityInverse = 1001,
};

// Second argument of ConfigureRPM, applied after the tooth count.
enum ZelkMultifunctionCounterRpmToothStateEnum : std::int32_t {
    ZelkMultifunctionCounterRpmToothStateNormal = 1000,
    ZelkMultifunctionCounterRpmToothStateExtra = 1001,
    ZelkMultifunctionCounterRpmToothStateMissing = 1002,
};

// Last step of ConfigureThreshold, after level and hysteresis; Negative is 1001, not a signed
// value.
enum ZelkMultifunctionCounterSlopeEnum : std::int32_t {
    ZelkMultifunctionCounterSlopePositive = 1000,
    ZelkMultifunctionCounterSlopeNegative = 1001,
};

// The value is a code, not the multiplier: 4x is 1001, so it cannot be used to scale a count.
enum ZelkMultifunctionCounterQuadratureCountModeEnum : std::int32_t {
    ZelkMultifunctionCounterQuadratureCountMode2x = 1000,
    ZelkMultifunctionCounterQuadratureCountMode4x = 1001,
};

// First step of the DIO channel's Configure; if setting it fails, polarity and range are not
// attempted.
enum ZelkMultifunctionDioDirectionEnum : std::int32_t {
    ZelkMultifunctionDioDirectionInput = 1000,
    ZelkMultifunctionDioDirectionOutput = 1001,
};

// Second step of the DIO channel's Configure, between direction and range.
enum ZelkMultifunctionDioPolarityEnum : std::int32_t {
    ZelkMultifunctionDioPolarityNormal = 1000,
    ZelkMultifunctionDioPolarityInverse = 1001,
};

// Chooses which quantity drives the output; the DAC channel has separate Voltage and Current
// properties for the two.
enum ZelkMultifunctionDacDriveModeEnum : std::int32_t {
    ZelkMultifunctionDacDriveModeVoltage = 1000,
    ZelkMultifunctionDacDriveModeCurrent = 1001,
};

// Dynamic is the mode in which the DAC channel's CounterChannel matters, as that names the counter
// driving the output.
enum ZelkMultifunctionDacOutputModeEnum : std::int32_t {
    ZelkMultifunctionDacOutputModeStatic = 1000,
    ZelkMultifunctionDacOutputModeDynamic = 1001,
};

// Value of the measurement's FifoOverflowMode, which can be both read and written.
enum ZelkMultifunctionFifoOverflowModeEnum : std::int32_t {
    ZelkMultifunctionFifoOverflowModeStop = 1000,
    ZelkMultifunctionFifoOverflowModeOverwrite = 1001,
};

// Read-only to callers: the measurement binds State with a getter and no setter, and its row has
// no put code.
enum ZelkMultifunctionMeasurementStateEnum : std::int32_t {
    ZelkMultifunctionMeasurementStateIdle = 1000,
    ZelkMultifunctionMeasurementStateWaitingForTrigger = 1001,
    ZelkMultifunctionMeasurementStateAcquiring = 1002,
};

// Backplane line n is 1002 + n, so BPL5 is 1007; the offset is 1002 because Immediate and Software
// come first.
enum ZelkMultifunctionTriggerSourceEnum : std::int32_t {
    ZelkMultifunctionTriggerSourceImmediate = 1000,
    ZelkMultifunctionTriggerSourceSoftware = 1001,
    ZelkMultifunctionTriggerSourceBPL0 = 1002,
    ZelkMultifunctionTriggerSourceBPL1 = 1003,
    ZelkMultifunctionTriggerSourceBPL2 = 1004,
    ZelkMultifunctionTriggerSourceBPL3 = 1005,
    ZelkMultifunctionTriggerSourceBPL4 = 1006,
    ZelkMultifunctionTriggerSourceBPL5 = 1007,
    ZelkMultifunctionTriggerSourceBPL6 = 1008,
    ZelkMultifunctionTriggerSourceBPL7 = 1009,
};

// From 1000 to 1009 the constants form pairs, an even gain followed by its odd offset:
// DACCurrentGain is 1008 and DACCurrentOffset 1009. The two dates at 1010 and 1011 fall outside
// that pattern.
enum ZelkMultifunctionCalibrationConstantEnum : std::int32_t {
    ZelkMultifunctionCalibrationConstantCounterGain = 1000,
    ZelkMultifunctionCalibrationConstantCounterOffset = 1001,
    ZelkMultifunctionCalibrationConstantCounterRawDacHiGain = 1002,
    ZelkMultifunctionCalibrationConstantCounterRawDacHiOffset = 1003,
    ZelkMultifunctionCalibrationConstantCounterRawDacLoGain = 1004,
    ZelkMultifunctionCalibrationConstantCounterRawDacLoOffset = 1005,
    ZelkMultifunctionCalibrationConstantDACVoltageGain = 1006,
    ZelkMultifunctionCalibrationConstantDACVoltageOffset = 1007,
    ZelkMultifunctionCalibrationConstantDACCurrentGain = 1008,
    ZelkMultifunctionCalibrationConstantDACCurrentOffset = 1009,
    ZelkMultifunctionCalibrationConstantDate = 1010,
    ZelkMultifunctionCalibrationConstantDueDate = 1011,
};

// There is no 1000 and no 1003.
enum ZelkMultifunctionCalibrationCounterBackplaneConnectionItemEnum : std::int32_t {
    ZelkMultifunctionCalibrationCounterBackplaneConnectionItemRawDacLo = 1001,
    ZelkMultifunctionCalibrationCounterBackplaneConnectionItemSignal = 1002,
    // Needs its explicit value, because counting on from Signal would give 1003. The gap also
    // means that a plain range check from 1001 to 1004 would accept a number with no enumerator.
    ZelkMultifunctionCalibrationCounterBackplaneConnectionItemRawDacHi = 1004,
};

}  // namespace zelk
