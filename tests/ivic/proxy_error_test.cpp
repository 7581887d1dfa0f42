// A failed IVI-C call made from another apartment than the session's opener goes through proxies,
// and Wine carries no error information back through a proxy. The session's error record must
// still tell of that call: its status and the text of the driver's message for it, never the
// record of an earlier failure. The same failing call made directly (the opener's own thread)
// gives the driver's error information, which must read the same.
//
// This program includes only the SDK's header and links its import library; the driver DLL is the
// one registered in the build's Wine prefix.
#include <gtest/gtest.h>

#include <windows.h>

#include <objbase.h>

#include <string>

#include "ZelkMultifunction.h"
#include "hang_watchdog.h"
#include "status_assertions.h"

namespace {

constexpr const char* kSimulated = "Simulate=true, DriverSetup=slots=(3=multifunction)";
constexpr ViStatus kUnknownPhysicalName = static_cast<ViStatus>(0xBFFA0067UL);
constexpr ViStatus kUnknownChannelName = static_cast<ViStatus>(0xBFFA0020UL);
// The driver's message of 0x80047020, which IVI-C converts to 0xBFFA0020.
constexpr const char* kUnknownChannelText = "ZelkMultifunction: Unknown channel name.";
constexpr DWORD kCaseLimitMs = 120000;

enum class Apartment { None, Multithreaded, SingleThreaded };

const char* Name(Apartment apartment) {
    switch (apartment) {
        case Apartment::None:
            return "no COM";
        case Apartment::Multithreaded:
            return "multithreaded apartment";
        case Apartment::SingleThreaded:
            return "single-threaded apartment";
    }
    return "?";
}

HRESULT Join(Apartment apartment) {
    if (apartment == Apartment::None) {
        return S_FALSE;
    }
    return CoInitializeEx(nullptr, apartment == Apartment::SingleThreaded ? COINIT_APARTMENTTHREADED
                                                                          : COINIT_MULTITHREADED);
}

struct ErrorRecord {
    ViStatus code = 0;
    std::string text;
};

ErrorRecord ReadError(ViSession vi) {
    ErrorRecord record;
    char text[256] = "";
    ZelkMultifunction_GetError(vi, &record.code, sizeof text, text);
    record.text = text;
    return record;
}

// Setting counter channel CH1's reference channel to a channel the module does not have.
ViStatus SetUnknownReferenceChannel(ViSession vi) {
    return ZelkMultifunction_SetAttributeViString(
        vi, "CH1", ZELKMULTIFUNCTION_ATTR_COUNTER_REFERENCE_CHANNEL, "CH99");
}

// What the worker saw: the failed call's status and the record after it, then the same after
// ClearError.
struct WorkerResult {
    Apartment apartment = Apartment::None;
    ViSession vi = VI_NULL;
    ViStatus first = 0;
    ErrorRecord firstRecord;
    ViStatus afterClear = 0;
    ErrorRecord afterClearRecord;
};

DWORD WINAPI RunWorker(void* argument) {
    WorkerResult& result = *static_cast<WorkerResult*>(argument);
    const HRESULT joined = Join(result.apartment);
    const ViSession vi = result.vi;
    result.first = SetUnknownReferenceChannel(vi);
    result.firstRecord = ReadError(vi);
    ZelkMultifunction_ClearError(vi);
    result.afterClear = SetUnknownReferenceChannel(vi);
    result.afterClearRecord = ReadError(vi);
    if (SUCCEEDED(joined) && result.apartment != Apartment::None) {
        CoUninitialize();
    }
    return 0;
}

// Waits for the thread; a single-threaded apartment dispatches its messages meanwhile, as the
// calls of the other apartments' threads arrive as messages.
void WaitPumping(HANDLE thread, bool pump) {
    while (pump && MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_ALLINPUT) ==
                       WAIT_OBJECT_0 + 1) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    WaitForSingleObject(thread, INFINITE);
}

struct Case {
    Apartment opener;
    Apartment worker;
};

// What the opener saw and what its worker saw.
struct CaseResult {
    Case c;
    bool opened = false;
    ViStatus openerStatus = 0;
    ErrorRecord openerRecord;
    ViStatus directStatus = 0;
    ErrorRecord directRecord;
    WorkerResult worker;
};

DWORD WINAPI RunOpener(void* argument) {
    CaseResult& result = *static_cast<CaseResult*>(argument);
    const HRESULT joined = Join(result.c.opener);
    ViSession vi = VI_NULL;
    result.opened = SUCCEEDED(joined) &&
                    ZelkMultifunction_InitWithOptions("", VI_FALSE, VI_FALSE, kSimulated, &vi) == 0;
    if (result.opened) {
        // The same failure made directly, for the text the driver's error information gives.
        result.directStatus = SetUnknownReferenceChannel(vi);
        result.directRecord = ReadError(vi);
        // An earlier failure of another kind, made directly: a counter channel the module lacks.
        result.openerStatus = ZelkMultifunction_SetAttributeViReal64(
            vi, "CH99", ZELKMULTIFUNCTION_ATTR_COUNTER_APERTURE_TIME, 0.5);
        result.openerRecord = ReadError(vi);

        result.worker.apartment = result.c.worker;
        result.worker.vi = vi;
        HANDLE worker = CreateThread(nullptr, 0, &RunWorker, &result.worker, 0, nullptr);
        if (worker != nullptr) {
            WaitPumping(worker, result.c.opener == Apartment::SingleThreaded);
            CloseHandle(worker);
        }
        ZelkMultifunction_close(vi);
    }
    if (SUCCEEDED(joined) && result.c.opener != Apartment::None) {
        CoUninitialize();
    }
    return 0;
}

class ProxyErrorTest : public ::testing::TestWithParam<Case> {};

TEST_P(ProxyErrorTest, AFailedCallFromAnotherApartmentRecordsItsOwnStatusAndText) {
    const Case c = GetParam();
    SCOPED_TRACE(std::string("opener: ") + Name(c.opener) + ", worker: " + Name(c.worker));
    CaseResult result;
    result.c = c;
    {
        const zelk::test::HangWatchdog watchdog("the proxy error test", kCaseLimitMs);
        HANDLE opener = CreateThread(nullptr, 0, &RunOpener, &result, 0, nullptr);
        ASSERT_NE(nullptr, opener);
        WaitForSingleObject(opener, INFINITE);
        CloseHandle(opener);
    }
    ASSERT_TRUE(result.opened);

    EXPECT_STATUS(kUnknownChannelName, result.directStatus);
    EXPECT_STATUS(kUnknownChannelName, result.directRecord.code);
    EXPECT_EQ(kUnknownChannelText, result.directRecord.text);
    EXPECT_STATUS(kUnknownPhysicalName, result.openerStatus);
    EXPECT_STATUS(kUnknownPhysicalName, result.openerRecord.code);
    EXPECT_EQ("ZelkMultifunction: Unknown physical repeated capability selector.",
              result.openerRecord.text);

    // Through a proxy the record is the call's own, and reads as the direct call's.
    EXPECT_STATUS(kUnknownChannelName, result.worker.first);
    EXPECT_STATUS(kUnknownChannelName, result.worker.firstRecord.code);
    EXPECT_EQ(result.directRecord.text, result.worker.firstRecord.text);
    EXPECT_STATUS(kUnknownChannelName, result.worker.afterClear);
    EXPECT_STATUS(kUnknownChannelName, result.worker.afterClearRecord.code);
    EXPECT_EQ(result.directRecord.text, result.worker.afterClearRecord.text);
}

// Every mix in which the worker's calls go through proxies: an opener in a single-threaded
// apartment with workers without COM (joined to the multithreaded apartment), in the
// multithreaded apartment and in a single-threaded apartment of their own; an opener in the
// multithreaded apartment with a worker in a single-threaded apartment.
INSTANTIATE_TEST_SUITE_P(
    OpenerAndWorker, ProxyErrorTest,
    ::testing::Values(Case{Apartment::SingleThreaded, Apartment::None},
                      Case{Apartment::SingleThreaded, Apartment::Multithreaded},
                      Case{Apartment::SingleThreaded, Apartment::SingleThreaded},
                      Case{Apartment::Multithreaded, Apartment::SingleThreaded}));

}  // namespace
