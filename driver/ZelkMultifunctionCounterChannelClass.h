// ZelkMultifunctionCounterChannel: the COM object of one counter channel ("CH1" ...): 25
// properties and ConfigureInput, ConfigureRPM, ConfigureThreshold.
// All of it but its generated members is ZelkMultifunctionChannel (ChannelClass.h); its methods
// are the rows of driver/methods/IZelkMultifunctionCounterChannel.methods.
#pragma once

#include "driver/ChannelClass.h"

namespace zelk::driver {

class ZelkMultifunctionCounterChannel
    : public ZelkMultifunctionChannel<ZelkMultifunctionCounterChannel> {
public:
#include "ZelkMultifunctionCounterChannelMembers.inc"
};

}  // namespace zelk::driver
