/* A C99 client of ZelkMultifunction.dll through its C interface (ZelkMultifunction.h): it opens a
 * simulated session (or one on a mainframe, given a resource string and the module's slot),
 * lists the channels, sets the aperture time of a channel range and reads each channel's back,
 * configures the thresholds of that range, writes and reads the digital-I/O port word, reads one
 * block of the measurement FIFO, queries the revisions, shows how a failing call reports its
 * error, and closes the session.
 *
 *   c_client                                 simulated module in slot 3
 *   c_client TCPIP0::192.168.1.20::INSTR 3   the module in slot 3 of that mainframe
 *
 * Any other arguments (a resource without its slot among them) print the usage line.
 *
 * The DLL must be registered first (regsvr32 ZelkMultifunction.dll) and found by the program
 * (beside it or on its PATH). Exit status 0 when every step succeeded, else 1. */
#include <stdio.h>
#include <string.h>

#include "ZelkMultifunction.h"

/* The channel range the example configures (the module has at least four counter channels) and
 * its selector, "CH1-CH4". */
#define RANGE_FIRST 1
#define RANGE_LAST 4
#define TEXT_OF(x) #x
#define NUMBER_TEXT(x) TEXT_OF(x)
#define RANGE_SELECTOR "CH" NUMBER_TEXT(RANGE_FIRST) "-CH" NUMBER_TEXT(RANGE_LAST)
#define FIFO_CAPACITY 64

/* Prints a failed call with its status and the description recorded with the session (VI_NULL
 * for a failed InitWithOptions); true when the call succeeded (warnings included). */
static int Succeeded(ViSession vi, ViStatus status, const char* what) {
    ViStatus code = VI_SUCCESS;
    ViChar description[256];
    if (status >= VI_SUCCESS) {
        return 1;
    }
    if (ZelkMultifunction_GetError(vi, &code, (ViInt32)sizeof description, description) < 0) {
        description[0] = '\0';
    }
    printf("%s failed: 0x%08lX %s\n", what, (unsigned long)status, description);
    return 0;
}

/* One kind of channel: its count attribute, the function that names its channels, a label. */
typedef ViStatus(_VI_FUNC* ChannelNameFunction)(ViSession, ViInt32, ViInt32, ViChar[]);
struct ChannelKind {
    ViAttr countAttribute;
    ChannelNameFunction name;
    const char* label;
};

/* Prints the names of every channel of each kind: the count, then names 1 ... count. */
static int ListChannels(ViSession vi) {
    static const struct ChannelKind kinds[] = {
        {ZELKMULTIFUNCTION_ATTR_COUNTER_CHANNEL_COUNT, ZelkMultifunction_GetCounterChannelName,
         "counter"},
        {ZELKMULTIFUNCTION_ATTR_DAC_CHANNEL_COUNT, ZelkMultifunction_GetDacChannelName, "DAC"},
        {ZELKMULTIFUNCTION_ATTR_DIO_CHANNEL_COUNT, ZelkMultifunction_GetDioChannelName,
         "digital I/O"}};
    size_t k;
    for (k = 0; k < sizeof kinds / sizeof kinds[0]; ++k) {
        ViInt32 count = 0;
        ViInt32 index;
        if (!Succeeded(
                vi, ZelkMultifunction_GetAttributeViInt32(vi, "", kinds[k].countAttribute, &count),
                "channel count")) {
            return 0;
        }
        printf("%s channels (%ld):", kinds[k].label, (long)count);
        for (index = 1; index <= count; ++index) {
            ViChar name[64];
            if (!Succeeded(vi, kinds[k].name(vi, index, (ViInt32)sizeof name, name),
                           "channel name")) {
                return 0;
            }
            printf(" %s", name);
        }
        printf("\n");
    }
    return 1;
}

/* Sets the aperture time of the range at once (a range selector), then reads each channel's. */
static int SetApertureTimes(ViSession vi) {
    int channel;
    if (!Succeeded(vi,
                   ZelkMultifunction_SetAttributeViReal64(
                       vi, RANGE_SELECTOR, ZELKMULTIFUNCTION_ATTR_COUNTER_APERTURE_TIME, 0.01),
                   "set aperture time")) {
        return 0;
    }
    printf("aperture time of %s set to 0.01 s, read back:", RANGE_SELECTOR);
    for (channel = RANGE_FIRST; channel <= RANGE_LAST; ++channel) {
        ViChar name[8];
        ViReal64 aperture = 0.0;
        snprintf(name, sizeof name, "CH%d", channel);
        if (!Succeeded(vi,
                       ZelkMultifunction_GetAttributeViReal64(
                           vi, name, ZELKMULTIFUNCTION_ATTR_COUNTER_APERTURE_TIME, &aperture),
                       "get aperture time")) {
            return 0;
        }
        printf(" %s %g s", name, aperture);
    }
    printf("\n");
    return 1;
}

/* Configures the thresholds of CH1-CH4 (1.5 V, 0.1 V hysteresis, rising edge); reads CH4's level.
 */
static int ConfigureThresholds(ViSession vi) {
    static const ViChar last[] = "CH" NUMBER_TEXT(RANGE_LAST);
    ViReal64 level = 0.0;
    if (!Succeeded(vi,
                   ZelkMultifunction_ConfigureThreshold(
                       vi, RANGE_SELECTOR, 1.5, 0.1, ZELKMULTIFUNCTION_VAL_COUNTER_SLOPE_POSITIVE),
                   "ConfigureThreshold") ||
        !Succeeded(vi,
                   ZelkMultifunction_GetAttributeViReal64(
                       vi, last, ZELKMULTIFUNCTION_ATTR_COUNTER_LEVEL, &level),
                   "get level")) {
        return 0;
    }
    printf("thresholds of %s configured, %s level %g V\n", RANGE_SELECTOR, last, level);
    return 1;
}

/* The port word: bit i is the data bit of DIO<i+1>. */
static int WriteAndReadPort(ViSession vi) {
    ViInt32 word = 0;
    if (!Succeeded(vi, ZelkMultifunction_Write(vi, 0x5), "Write") ||
        !Succeeded(vi, ZelkMultifunction_Read(vi, &word), "Read")) {
        return 0;
    }
    printf("port word written 0x5, read 0x%lX\n", (unsigned long)word);
    return 1;
}

/* Starts a measurement and reads one scan of the FIFO within a second. */
static int ReadOneFifoBlock(ViSession vi) {
    ViReal64 data[FIFO_CAPACITY];
    ViReal64 times[FIFO_CAPACITY];
    ViReal64 fractions[FIFO_CAPACITY];
    ViInt32 dataCount = 0;
    ViInt32 timeCount = 0;
    ViInt32 fractionCount = 0;
    if (!Succeeded(vi, ZelkMultifunction_Initiate(vi), "Initiate") ||
        !Succeeded(
            vi,
            ZelkMultifunction_ReadFifo(vi, 1000, 1, FIFO_CAPACITY, data, &dataCount, FIFO_CAPACITY,
                                       times, &timeCount, FIFO_CAPACITY, fractions, &fractionCount),
            "ReadFifo")) {
        return 0;
    }
    printf("one FIFO block: %ld values, %ld scans, first scan at %g s\n", (long)dataCount,
           (long)timeCount, timeCount > 0 ? times[0] : 0.0);
    return 1;
}

static int QueryRevisions(ViSession vi) {
    ViChar driver[256];
    ViChar instrument[256];
    if (!Succeeded(vi, ZelkMultifunction_revision_query(vi, driver, instrument),
                   "revision_query")) {
        return 0;
    }
    printf("driver revision \"%s\", instrument firmware revision \"%s\"\n", driver, instrument);
    return 1;
}

/* A call that fails on purpose: the reference channel must name a counter channel. GetError
 * gives the status and the description recorded with the session; error_message the status's
 * standard text. */
static int ShowError(ViSession vi) {
    ViChar description[256];
    ViChar message[256];
    ViStatus code = VI_SUCCESS;
    const ViStatus status = ZelkMultifunction_SetAttributeViString(
        vi, "CH1", ZELKMULTIFUNCTION_ATTR_COUNTER_REFERENCE_CHANNEL, "CH99");
    if (status >= VI_SUCCESS) {
        printf("setting reference channel CH99 succeeded\n");
        return 0;
    }
    if (ZelkMultifunction_GetError(vi, &code, (ViInt32)sizeof description, description) < 0) {
        description[0] = '\0';
    }
    if (ZelkMultifunction_error_message(vi, status, message) < 0) {
        message[0] = '\0';
    }
    printf(
        "reference channel CH99 failed as expected (no such channel): status 0x%08lX\n"
        "  GetError: 0x%08lX %s\n  error_message: %s\n",
        (unsigned long)status, (unsigned long)code, description, message);
    return 1;
}

/* The option string: Simulate and the DriverSetup text, whose slots key names the module's slot
 * (a simulated session names its module as well). False when the slot is not a number. */
static int ComposeOptions(int simulate, const char* slot, ViChar* options, size_t size) {
    size_t i;
    if (simulate) {
        return snprintf(options, size, "Simulate=true, DriverSetup=slots=(3=multifunction)") > 0;
    }
    if (slot[0] == '\0' || strlen(slot) > 3) {
        return 0;
    }
    for (i = 0; slot[i] != '\0'; ++i) {
        if (slot[i] < '0' || slot[i] > '9') {
            return 0;
        }
    }
    return snprintf(options, size, "DriverSetup=slots=(%s=multifunction),qm4700timeout=5000",
                    slot) > 0;
}

int main(int argc, char** argv) {
    /* No arguments: a simulated session; a resource and a slot: a session on that mainframe. */
    const int simulate = argc == 1;
    ViChar options[128];
    ViSession vi = VI_NULL;
    int used;

    if ((argc != 1 && argc != 3) ||
        !ComposeOptions(simulate, simulate ? "" : argv[2], options, sizeof options)) {
        printf("usage: c_client [resource slot]\n");
        return 1;
    }
    if (!Succeeded(VI_NULL,
                   ZelkMultifunction_InitWithOptions(simulate ? "" : argv[1], VI_TRUE, VI_FALSE,
                                                     options, &vi),
                   "InitWithOptions")) {
        return 1;
    }
    printf("%s session open\n", simulate ? "simulated" : "instrument");
    used = ListChannels(vi) && SetApertureTimes(vi) && ConfigureThresholds(vi) &&
           WriteAndReadPort(vi) && ReadOneFifoBlock(vi) && QueryRevisions(vi) && ShowError(vi);
    if (!Succeeded(vi, ZelkMultifunction_close(vi), "close")) {
        return 1;
    }
    printf("closed\n");
    return used ? 0 : 1;
}
