// ZelkMultifunctionDacChannel: the COM object of one DAC output channel ("DAC1" ...): seven
// properties.
// All of it but its generated members is ZelkMultifunctionChannel (ChannelClass.h); its methods
// are the rows of driver/methods/IZelkMultifunctionDacChannel.methods.
#pragma once

#include "driver/ChannelClass.h"

namespace zelk::driver {

class ZelkMultifunctionDacChannel : public ZelkMultifunctionChannel<ZelkMultifunctionDacChannel> {
public:
#include "ZelkMultifunctionDacChannelMembers.inc"
};

}  // namespace zelk::driver
