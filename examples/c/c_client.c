/* A C99 client of ZelkMultifunction.dll through its C interface (ZelkMultifunction.h): it opens a
 * simulated session (or one on a mainframe, given a resource string and the module's slot),
 * shows how a failing call reports its error, and closes the session.
 *
 *   c_client                                 simulated module in slot 3
 *   c_client TCPIP0::192.168.1.20::INSTR 3   the module in slot 3 of that mainframe
 *
 * The DLL must be registered first (regsvr32 ZelkMultifunction.dll) and found by the program
 * (beside it or on its PATH). Exit status 0 when every step succeeded, else 1. */
#include <stdio.h>
#include <string.h>

#include "ZelkMultifunction.h"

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

/* A deliberately failing call: the session was closed, so closing it again fails. The standard
 * text of any status comes from ZelkMultifunction_error_message. */
static int ShowError(ViSession closed) {
    ViChar message[256];
    const ViStatus status = ZelkMultifunction_close(closed);
    if (status >= VI_SUCCESS) {
        printf("closing a closed session succeeded\n");
        return 0;
    }
    if (ZelkMultifunction_error_message(VI_NULL, status, message) < 0) {
        message[0] = '\0';
    }
    printf("closing it again: 0x%08lX %s\n", (unsigned long)status, message);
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
    const int simulate = argc < 3;
    ViChar options[128];
    ViSession vi = VI_NULL;
    int used;

    if (!ComposeOptions(simulate, simulate ? "" : argv[2], options, sizeof options)) {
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
    used = 1;
    if (!Succeeded(vi, ZelkMultifunction_close(vi), "close")) {
        return 1;
    }
    printf("closed\n");
    if (!ShowError(vi)) {
        return 1;
    }
    return used ? 0 : 1;
}
