// The DriverSetup keys that the IVI driver framework reads itself: the instrument model and the
// settings of the method trace. The framework applies them (framework/DriverOptions.cpp); the
// library's option parser removes their items from the DriverSetup text without reading them, so
// they may stand beside the library's own keys, where any other unknown key fails with
// 0x80047010. Both sides take the keys from here and compare them without regard to case.
#pragma once

#include <array>
#include <string_view>

namespace zelk::setup_keys {

inline constexpr std::string_view kModel = "Model";
inline constexpr std::string_view kTrace = "Trace";
inline constexpr std::string_view kTraceName = "TraceName";
inline constexpr std::string_view kTraceSizeMax = "TraceSizeMax";
inline constexpr std::string_view kTraceArray = "TraceArray";
inline constexpr std::string_view kTraceArraySizeMax = "TraceArraySizeMax";
inline constexpr std::string_view kTraceSaveInterval = "TraceSaveInterval";
inline constexpr std::string_view kTraceTransform = "TraceTransform";

// Every key the framework reads; the framework checks at compile time that it applies each one.
inline constexpr std::array kFramework = {kModel,
                                          kTrace,
                                          kTraceName,
                                          kTraceSizeMax,
                                          kTraceArray,
                                          kTraceArraySizeMax,
                                          kTraceSaveInterval,
                                          kTraceTransform};

}  // namespace zelk::setup_keys
