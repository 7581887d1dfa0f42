// ZelkMultifunctionDioChannel: the COM object of one digital-I/O channel ("DIO1" ...): four
// properties and Configure.
// All of it but its generated members is ZelkMultifunctionChannel (ChannelClass.h); its methods
// are the rows of driver/methods/IZelkMultifunctionDioChannel.methods.
#pragma once

#include "driver/ChannelClass.h"

namespace zelk::driver {

class ZelkMultifunctionDioChannel : public ZelkMultifunctionChannel<ZelkMultifunctionDioChannel> {
public:
#include "ZelkMultifunctionDioChannelMembers.inc"
};

}  // namespace zelk::driver
