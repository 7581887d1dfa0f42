// The 25 properties of a counter channel as one table. Everything that differs from property to
// property is a column here; the cache record, the request codes, the Lib accessors and property
// records, the Imp accessors and their binding are all generated from this one list, in its row
// order (which is also the virtual slot order and the order of the cache fields).
//
// Three kinds of row:
//   VALUE(Name, Type, PutCode, GetCode, Parameter, Default)
//       read-write value: put_Name(Type) sends (index, value), get_Name(Type*) sends (index) and
//       receives (status, value);
//   READ_ONLY(Name, Type, PutCode, GetCode, Parameter, Default)
//       only get_Name; PutCode is the request that ConfigureInput sends for it;
//   CHANNEL_NAME(Name, PutCode, GetCode, Parameter, Default, EmptyIsNone)
//       the name of another counter channel, which travels as that channel's 1-based index
//       (index 0 is "none" when EmptyIsNone, otherwise no channel at all).
// Parameter is the setter's trace word and the parameter named by a getter's null-output error.
// Enumerations are int32 values of the type library (1000 = the first member).
#pragma once

// clang-format off
#define ZELK_COUNTER_CHANNEL_PROPERTIES(VALUE, READ_ONLY, CHANNEL_NAME)                                \
    VALUE(       ApertureTime,        double,       0x90300, 0x90301, "aperture_time",         0.001) \
    VALUE(       AverageCount,        std::int32_t, 0x90302, 0x90303, "average_count",         1)     \
    VALUE(       AverageMode,         std::int32_t, 0x90304, 0x90305, "average_mode",          1000)  \
    VALUE(       AverageRepeat,       bool,         0x90306, 0x90307, "average_repeat",        false) \
    VALUE(       Coupling,            std::int32_t, 0x90308, 0x90309, "couple",                1000)  \
    VALUE(       Enabled,             bool,         0x9030A, 0x9030B, "enable",                false) \
    VALUE(       FifoEnabled,         bool,         0x9040A, 0x9040B, "fifo_enable",           false) \
    VALUE(       Function,            std::int32_t, 0x9030C, 0x9030D, "function",              1000)  \
    VALUE(       OverflowMode,        std::int32_t, 0x9030E, 0x9030F, "overflow_mode",         1000)  \
    VALUE(       Hysteresis,          double,       0x90310, 0x90311, "hysteresis",            0.0)   \
    CHANNEL_NAME(IndexChannel,                      0x90312, 0x90313, "ch_index",              "",    true)  \
    VALUE(       InputImpedance,      double,       0x90314, 0x90315, "impedance",             100.0) \
    READ_ONLY(   InputMode,           std::int32_t, 0x90318, 0x90319, "input_mode",            1000)  \
    READ_ONLY(   InputType,           std::int32_t, 0x90316, 0x90317, "input_type",            1000)  \
    VALUE(       Level,               double,       0x9031A, 0x9031B, "level",                 0.0)   \
    VALUE(       LowerFrequencyLimit, double,       0x9031C, 0x9031D, "lower_limit",           0.0)   \
    VALUE(       Polarity,            std::int32_t, 0x9031E, 0x9031F, "polarity",              1000)  \
    VALUE(       PresetCount,         std::int32_t, 0x90320, 0x90321, "preset_Count",          0)     \
    VALUE(       QuadratureCountMode, std::int32_t, 0x9032E, 0x9032F, "quadrature_count_mode", 1000)  \
    CHANNEL_NAME(ReferenceChannel,                  0x90322, 0x90323, "ch_reference",          "CH1", false) \
    VALUE(       Range,               double,       0x90324, 0x90325, "range",                 48.0)  \
    VALUE(       RpmToothCount,       std::int32_t, 0x90326, 0x90327, "rpm_tooth_count",       1)     \
    VALUE(       RpmToothState,       std::int32_t, 0x90328, 0x90329, "rpm_tooth_state",       1000)  \
    VALUE(       Slope,               std::int32_t, 0x9032A, 0x9032B, "slope",                 1000)  \
    VALUE(       UpperFrequencyLimit, double,       0x9032C, 0x9032D, "upper_limit",           0.0)
// clang-format on
