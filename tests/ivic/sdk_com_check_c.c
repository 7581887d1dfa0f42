/* The C binding of the SDK's COM header (COBJMACROS), compiled as C99 with the IVI-C header in the
 * same translation unit. */
#define COBJMACROS
#include "sdk_com_check_c.h"
#include "ZelkMultifunction.h"

long CountCounterChannelsInC(IZelkMultifunction* driver) {
    IZelkMultifunctionCounter* counter = NULL;
    IZelkMultifunctionCounterChannels* channels = NULL;
    LONG count = -1;
    if (SUCCEEDED(IZelkMultifunction_get_Counter(driver, &counter))) {
        if (SUCCEEDED(IZelkMultifunctionCounter_get_Channels(counter, &channels))) {
            if (FAILED(IZelkMultifunctionCounterChannels_get_Count(channels, &count))) {
                count = -1;
            }
            IZelkMultifunctionCounterChannels_Release(channels);
        }
        IZelkMultifunctionCounter_Release(counter);
    }
    /* The IVI-C header's value constants are the COM enumeration's members in C as well. */
    return ZELKMULTIFUNCTION_VAL_COUNTER_SLOPE_POSITIVE == ZelkMultifunctionCounterSlopePositive
               ? (long)count
               : -1;
}
