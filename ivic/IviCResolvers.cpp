/*
 * Fixes the kind argument of the ResolveChannels template for counter, DAC and DIO channels, so
 * that a selector can be resolved through an ordinary function; arguments and status pass through
 * unchanged.
 */
#include "ivic/IviCResolvers.h"

namespace zelk::ivic {

ViStatus ResolveCounterChannels(ViSession vi, const char* selector, bool allowRanges,
                                ChannelList<CounterChannelKind>& channels) {
    // The list is not cleared first: new channels go after those it already holds.
    return ResolveChannels<CounterChannelKind>(vi, selector, allowRanges, channels);
}

ViStatus ResolveDacChannels(ViSession vi, const char* selector, bool allowRanges,
                            ChannelList<DacChannelKind>& channels) {
    return ResolveChannels<DacChannelKind>(vi, selector, allowRanges, channels);
}

ViStatus ResolveDioChannels(ViSession vi, const char* selector, bool allowRanges,
                            ChannelList<DioChannelKind>& channels) {
    return ResolveChannels<DioChannelKind>(vi, selector, allowRanges, channels);
}

}  // namespace zelk::ivic
