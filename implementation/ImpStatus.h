// Status codes that the implementation layer raises itself and that the library's code list does
// not name.
#pragma once

#include <cstdint>

#include "library/StatusCodes.h"

namespace zelk::impstatus {

// "A connection to the instrument has not been established."
inline constexpr std::int32_t kNotInitialized = StatusCode(0x8004701Du);
// "Function not implemented."
inline constexpr std::int32_t kNotImplemented = StatusCode(0xFFFF400Fu);
// "Channel name specified is unknown.": a channel object whose index lies outside the cache
// vectors of the current connection.
inline constexpr std::int32_t kChannelNameUnknown = StatusCode(0x80094001u);
// "There is no reference created to the Counter Channel." / "... to the Dac Channel."
inline constexpr std::int32_t kNoCounterChannels = StatusCode(0x80094002u);
inline constexpr std::int32_t kNoDacChannels = StatusCode(0x80094003u);

}  // namespace zelk::impstatus
