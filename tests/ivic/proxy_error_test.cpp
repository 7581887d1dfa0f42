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
#include "apartments.h"
#include "hang_watchdog.h"
#include "status_assertions.h"

namespace {

using zelk::test::Apartment;
using zelk::test::ApartmentScope;

constexpr const char* kSimulated = "Simulate=true, DriverSetup=slots=(3=multifunction)";
constexpr ViStatus kUnknownPhysicalName = static_cast<ViStatus>(0xBFFA0067UL);
constexpr ViStatus kUnknownChannelName = static_cast<ViStatus>(0xBFFA0020UL);
// The driver's message of 0x80047020, which IVI-C converts to 0xBFFA0020.
constexpr const char* kUnknownChannelText = "ZelkMultifunction: Unknown channel name.";
constexpr DWORD kCaseLimitMs = 120000;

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
    const ApartmentScope apartment(result.apartment);
    const ViSession vi = result.vi;
    result.first = SetUnknownReferenceChannel(vi);
    result.firstRecord = ReadError(vi);
    ZelkMultifunction_ClearError(vi);
    result.afterClear = SetUnknownReferenceChannel(vi);
    result.afterClearRecord = ReadError(vi);
    return 0;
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
    const ApartmentScope apartment(result.c.opener);
    ViSession vi = VI_NULL;
    result.opened = (result.c.opener == Apartment::None || apartment.Ok()) &&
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
            // A single-threaded opener serves the worker's calls, which arrive as messages.
            if (result.c.opener == Apartment::SingleThreaded) {
                zelk::test::WaitDispatching(worker);
            } else {
                WaitForSingleObject(worker, INFINITE);
            }
            CloseHandle(worker);
        }
        ZelkMultifunction_close(vi);
    }
    return 0;
}

class ProxyErrorTest : public ::testing::TestWithParam<Case> {};

TEST_P(ProxyErrorTest, AFailedCallFromAnotherApartmentRecordsItsOwnStatusAndText) {
    const Case c = GetParam();
    SCOPED_TRACE(std::string("opener: ") + zelk::test::ApartmentName(c.opener) +
                 ", worker: " + zelk::test::ApartmentName(c.worker));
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
