/* A C99 program that uses the SDK folder as a user would: it includes only the SDK's header and
 * links only an import library, the mingw-w64 one (built with the C runtime) or the MSVC one
 * (built by clang for the MSVC ABI, linked by lld-link without any runtime library: with
 * ZELK_SDK_CHECK_NO_CRT the program has its own entry point and calls nothing but the driver
 * and ExitProcess).
 * The driver DLL must be registered. Exit status 0 when every check holds, else the number of
 * the first check that failed. */
#include "ZelkMultifunction.h"

/* The header's constants are integer constant expressions in C99. */
typedef char ValueConstant[ZELKMULTIFUNCTION_VAL_COUNTER_FUNCTION_FREQUENCY == 1001L ? 1 : -1];
typedef char ErrorConstant[ZELKMULTIFUNCTION_ERROR_IO_TIMEOUT < 0 ? 1 : -1];
typedef char AttributeBase[IVI_SPECIFIC_ATTR_BASE - IVI_INHERENT_ATTR_BASE == 100000L ? 1 : -1];

static int SameText(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

static int RunChecks(void) {
    static const ViChar simulated[] = "Simulate=true, DriverSetup=slots=(3=multifunction)";
    ViChar text[256];
    ViSession vi = 7;
    ViStatus code = 0;

    if (ZelkMultifunction_error_message(VI_NULL, (ViStatus)0xBFFA0066UL, text) != VI_SUCCESS ||
        !SameText(text, "The repeated capability selector is badly-formed.")) {
        return 1;
    }
    if (ZelkMultifunction_init("", VI_FALSE, VI_FALSE, VI_NULL) != (ViStatus)0xBFFA0058UL) {
        return 2;
    }
    if (ZelkMultifunction_InitWithOptions("", VI_TRUE, VI_FALSE, simulated, &vi) != VI_SUCCESS ||
        vi == VI_NULL) {
        return 3;
    }
    if (ZelkMultifunction_close(vi) != VI_SUCCESS) {
        return 4;
    }
    if (ZelkMultifunction_close(vi) != (ViStatus)0xBFFA1190UL) {
        return 5;
    }
    /* A simulated session must name its slot: the library's failure, recorded with VI_NULL. */
    if (ZelkMultifunction_InitWithOptions("", VI_FALSE, VI_FALSE, "Simulate=true", &vi) !=
            ZELKMULTIFUNCTION_ERROR_SPECIFIC_DRIVER_EXCEPTION ||
        vi != VI_NULL) {
        return 6;
    }
    if (ZelkMultifunction_GetError(VI_NULL, &code, (ViInt32)sizeof text, text) != VI_SUCCESS ||
        code != ZELKMULTIFUNCTION_ERROR_SPECIFIC_DRIVER_EXCEPTION || text[0] == '\0') {
        return 7;
    }
    if (ZelkMultifunction_ClearError(VI_NULL) != VI_SUCCESS) {
        return 8;
    }
    return 0;
}

#ifdef ZELK_SDK_CHECK_NO_CRT
/* From kernel32.dll: the process ends here, whatever threads COM has started. */
void ExitProcess(unsigned int exitCode);

int SdkCheckEntry(void) {
    ExitProcess((unsigned int)RunChecks());
    return 0;
}
#else
#include <stdio.h>
int main(void) {
    const int failed = RunChecks();
    if (failed != 0) {
        printf("check %d failed\n", failed);
    }
    return failed;
}
#endif
