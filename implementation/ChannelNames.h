// Turning a channel name into the 1-based index that requests carry, through the channel lists
// that the counter and DAC capabilities register with the state. Used by the DAC channels'
// CounterChannel property and by calibration.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "implementation/ChannelList.h"
#include "implementation/ImpExchange.h"
#include "implementation/ImpStatus.h"
#include "implementation/State.h"
#include "library/StatusCodes.h"

namespace zelk {

// A channel property whose value is the name of a counter channel, which travels as that channel's
// 1-based index (the counter's IndexChannel and ReferenceChannel, the DAC's CounterChannel). Rows
// are generated from implementation/ChannelProperties.txt; each channel kind's PutChannelName and
// GetChannelName carry the exchange.
template <class Record>
struct ChannelNameRow {
    std::string_view Name;  // "IndexChannel": the operations are put_IndexChannel, get_IndexChannel
    std::uint32_t PutCode;
    std::uint32_t GetCode;
    const char* Parameter;  // traced by the setter; named by the getter's null-output error
    std::string Record::*Field;
    bool EmptyIsNone;  // the empty name (index 0) means "no channel"
};

// One of the state's channel lists and the status that its absence gives.
struct ChannelListSource {
    const ChannelList* ImpMultifunctionState::*List;
    std::int32_t MissingStatus;
};

// "There is no reference created to the Counter Channel."
inline constexpr ChannelListSource kCounterChannelSource{&ImpMultifunctionState::CounterChannelList,
                                                         impstatus::kNoCounterChannels};
// "There is no reference created to the Dac Channel."
inline constexpr ChannelListSource kDacChannelSource{&ImpMultifunctionState::DacChannelList,
                                                     impstatus::kNoDacChannels};

// The list, or null with the method failed by the source's status when the list is absent or
// still empty (its collection was never used). Does nothing after an earlier failure.
inline const ChannelList* RequireChannelList(ImpMethod& method, const ImpMultifunctionState& state,
                                             const ChannelListSource& source) {
    if (!method.Ok()) {
        return nullptr;
    }
    const ChannelList* list = state.*source.List;
    if (list == nullptr || list->Size() == 0) {
        method.Fail(source.MissingStatus);
        return nullptr;
    }
    return list;
}

// The index of the first channel whose name equals `name` exactly (case included); 0 with the
// method failed by 0x80047020 ("Unknown channel name.") when none does.
inline std::int32_t FindChannelIndex(ImpMethod& method, const ChannelList& list,
                                     std::string_view name) {
    const std::int32_t index = list.FindFirst(name);
    if (index == 0) {
        method.Fail(status::kUnknownChannelName);
    }
    return index;
}

// Both steps: the list of the source, then the name in it. 0 after a failure.
inline std::int32_t ResolveChannelName(ImpMethod& method, const ImpMultifunctionState& state,
                                       const ChannelListSource& source, std::string_view name) {
    const ChannelList* list = RequireChannelList(method, state, source);
    return list == nullptr ? 0 : FindChannelIndex(method, *list, name);
}

// The name of the channel with a 1-based index that the module sent back; 0x80047020 for an
// index outside the list.
inline std::string_view ChannelNameOf(ImpMethod& method, const ChannelList& list,
                                      std::int32_t index) {
    if (!list.HasIndex(index)) {
        method.Fail(status::kUnknownChannelName);
        return {};
    }
    return list.NameAt(static_cast<std::size_t>(index) - 1);
}

}  // namespace zelk
