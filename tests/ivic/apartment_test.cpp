// Sessions opened by a thread of one apartment and used at once by threads of others, as a user
// program does: the opener joins an apartment (a single-threaded one pumps its messages while it
// waits, as it must), opens simulated sessions one after another, and for each session several
// worker threads set and read back an attribute of a channel of their own, round after round.
// Where the opener's apartment is not the workers', their calls go through proxies made by the
// type-library marshaler. Every call must succeed with the worker's own value, and nothing may
// hang: a case that has not ended after three minutes ends the program with a message.
//
// This program includes only the SDK's header and links its import library; the driver DLL is the
// one registered in the build's Wine prefix.
#include <gtest/gtest.h>

#include <windows.h>

#include <objbase.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "ZelkMultifunction.h"
#include "hang_watchdog.h"
#include "status_assertions.h"

namespace {

constexpr const char* kSimulated = "Simulate=true, DriverSetup=slots=(3=multifunction)";
constexpr int kSessions = 3;            // opened one after another by the same opener
constexpr int kWorkers = 8;             // a simulated module has 8 counter channels: one each
constexpr int kRounds = 30;             // a set and a get per round
constexpr DWORD kCaseLimitMs = 180000;  // a case that has not ended by then hangs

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

// Joins the calling thread to the apartment for the scope (nothing for None).
class ApartmentScope {
public:
    explicit ApartmentScope(Apartment apartment) {
        if (apartment != Apartment::None) {
            hr_ = CoInitializeEx(nullptr, apartment == Apartment::SingleThreaded
                                              ? COINIT_APARTMENTTHREADED
                                              : COINIT_MULTITHREADED);
        }
    }
    ~ApartmentScope() {
        if (SUCCEEDED(hr_)) {
            CoUninitialize();
        }
    }
    ApartmentScope(const ApartmentScope&) = delete;
    ApartmentScope& operator=(const ApartmentScope&) = delete;

    bool Ok() const { return hr_ == S_OK || hr_ == S_FALSE; }

private:
    HRESULT hr_ = E_FAIL;  // None: nothing to undo
};

// What the workers of one session saw.
struct Tally {
    std::atomic<int> calls{0};
    std::atomic<int> failures{0};
    std::atomic<int> wrongValues{0};
    std::atomic<bool> noted{false};
    char firstFailure[512] = "";

    void Fail(ViSession vi, const char* what, ViStatus status) {
        failures.fetch_add(1);
        if (noted.exchange(true)) {
            return;
        }
        ViStatus code = 0;
        char text[256] = "";
        ZelkMultifunction_GetError(vi, &code, sizeof text, text);
        std::snprintf(firstFailure, sizeof firstFailure, "%s: 0x%08lX (%s)", what,
                      static_cast<unsigned long>(status), text);
    }
};

struct Worker {
    ViSession vi;
    int index;  // 0-based: channel CH<index + 1>
    Apartment apartment;
    Tally* tally;
};

// The worker's value of a round: its own, different from every other worker's and round's.
ViReal64 ValueOf(int worker, int round) {
    return 0.001 * (worker + 1) + 0.00001 * round;
}

DWORD WINAPI RunWorker(void* argument) {
    const Worker& worker = *static_cast<const Worker*>(argument);
    Tally& tally = *worker.tally;
    const ApartmentScope apartment(worker.apartment);
    const std::string channel = "CH" + std::to_string(worker.index + 1);
    for (int round = 0; round < kRounds; ++round) {
        const ViReal64 value = ValueOf(worker.index, round);
        ViStatus status = ZelkMultifunction_SetAttributeViReal64(
            worker.vi, channel.c_str(), ZELKMULTIFUNCTION_ATTR_COUNTER_APERTURE_TIME, value);
        tally.calls.fetch_add(1);
        if (status != 0) {
            tally.Fail(worker.vi, "SetAttributeViReal64", status);
            continue;
        }
        ViReal64 read = -1.0;
        status = ZelkMultifunction_GetAttributeViReal64(
            worker.vi, channel.c_str(), ZELKMULTIFUNCTION_ATTR_COUNTER_APERTURE_TIME, &read);
        tally.calls.fetch_add(1);
        if (status != 0) {
            tally.Fail(worker.vi, "GetAttributeViReal64", status);
        } else if (read != value) {
            tally.wrongValues.fetch_add(1);
        }
    }
    return 0;
}

// Waits for the threads; a single-threaded apartment dispatches its messages meanwhile, as the
// calls of the other apartments' threads arrive as messages.
void WaitPumping(const std::vector<HANDLE>& threads, bool pump) {
    for (HANDLE thread : threads) {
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
}

struct Case {
    Apartment opener;
    Apartment workers;
};

// One case on a thread of its own, so that the opener's apartment is fresh and ends with it.
void RunCase(const Case& c) {
    struct Context {
        Case c;
        int failures = 0;
        std::string report;
    } context{c, 0, {}};
    const auto body = [](void* argument) -> DWORD {
        Context& context = *static_cast<Context*>(argument);
        const ApartmentScope apartment(context.c.opener);
        if (context.c.opener != Apartment::None && !apartment.Ok()) {
            context.report = "the opener could not join its apartment";
            context.failures = 1;
            return 0;
        }
        for (int session = 0; session < kSessions; ++session) {
            ViSession vi = VI_NULL;
            const ViStatus opened =
                ZelkMultifunction_InitWithOptions("", VI_FALSE, VI_FALSE, kSimulated, &vi);
            if (opened != 0) {
                context.report = "InitWithOptions failed";
                context.failures = 1;
                return 0;
            }
            Tally tally;
            std::vector<Worker> workers;
            for (int i = 0; i < kWorkers; ++i) {
                workers.push_back(Worker{vi, i, context.c.workers, &tally});
            }
            std::vector<HANDLE> threads;
            for (Worker& worker : workers) {
                threads.push_back(CreateThread(nullptr, 0, &RunWorker, &worker, 0, nullptr));
            }
            WaitPumping(threads, context.c.opener == Apartment::SingleThreaded);
            for (HANDLE thread : threads) {
                CloseHandle(thread);
            }
            const ViStatus closed = ZelkMultifunction_close(vi);
            const int failures = tally.failures.load() + tally.wrongValues.load() +
                                 (closed != 0 ? 1 : 0) +
                                 (tally.calls.load() != 2 * kWorkers * kRounds ? 1 : 0);
            if (failures != 0 && context.report.empty()) {
                context.report = "session " + std::to_string(session) + ": " +
                                 std::to_string(tally.failures.load()) + " failed calls, " +
                                 std::to_string(tally.wrongValues.load()) + " wrong values, " +
                                 "close " + std::to_string(closed) + "; first failure " +
                                 tally.firstFailure;
            }
            context.failures += failures;
        }
        return 0;
    };
    const zelk::test::HangWatchdog watchdog("an opener or its workers", kCaseLimitMs);
    HANDLE opener = CreateThread(nullptr, 0, body, &context, 0, nullptr);
    ASSERT_NE(nullptr, opener);
    WaitForSingleObject(opener, INFINITE);
    CloseHandle(opener);
    EXPECT_EQ(0, context.failures) << context.report;
}

class ApartmentTest : public ::testing::TestWithParam<Case> {};

// A session opened in a single-threaded apartment, used by threads that do not start COM (the
// layer joins them to the multithreaded apartment), by threads in the multithreaded apartment
// and by threads in single-threaded apartments of their own; and one opened in the multithreaded
// apartment, used by threads of single-threaded apartments.
TEST_P(ApartmentTest, EveryThreadsCallsSucceedWithItsOwnValues) {
    const Case c = GetParam();
    SCOPED_TRACE(std::string("opener: ") + Name(c.opener) + ", workers: " + Name(c.workers));
    RunCase(c);
}

INSTANTIATE_TEST_SUITE_P(
    OpenerAndWorkers, ApartmentTest,
    ::testing::Values(Case{Apartment::SingleThreaded, Apartment::None},
                      Case{Apartment::SingleThreaded, Apartment::Multithreaded},
                      Case{Apartment::SingleThreaded, Apartment::SingleThreaded},
                      Case{Apartment::Multithreaded, Apartment::SingleThreaded}));

}  // namespace
