// The cached settings of one counter channel. The state keeps one record per counter channel (the
// channel with index k at position k - 1); a simulated session answers from it.
#pragma once

#include <cstdint>
#include <string>

#include "implementation/CounterChannelProperties.h"

namespace zelk {

// One field per counter channel property, in property order, each named after its property and
// starting at the property's default.
struct CounterChannelCache {
#define ZELK_CACHE_FIELD(Name, Type, PutCode, GetCode, Parameter, Default) Type Name = Default;
#define ZELK_CACHE_NAME_FIELD(Name, PutCode, GetCode, Parameter, Default, EmptyIsNone) \
    std::string Name = Default;
    ZELK_COUNTER_CHANNEL_PROPERTIES(ZELK_CACHE_FIELD, ZELK_CACHE_FIELD, ZELK_CACHE_NAME_FIELD)
#undef ZELK_CACHE_FIELD
#undef ZELK_CACHE_NAME_FIELD
};

}  // namespace zelk
