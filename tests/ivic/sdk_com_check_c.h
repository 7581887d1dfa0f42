/* The C part of ivic_sdk_com_check: the driver's COM interfaces used from C99. */
#ifndef ZELK_SDK_COM_CHECK_C_H
#define ZELK_SDK_COM_CHECK_C_H

#include "ZelkMultifunctionCom.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The number of counter channels of an initialised driver, through its Counter interface and
 * channel collection; -1 when a call fails. */
long CountCounterChannelsInC(IZelkMultifunction* driver);

#ifdef __cplusplus
}
#endif

#endif
