// Sessions opened by a thread of one apartment and used at once by threads of others, as a user
// program does: the opener joins an apartment (a single-threaded one pumps its messages while it
// waits, as it must), opens simulated sessions one after another, and for each session several
// worker threads set and read back an attribute of a channel of their own, round after round,
// each round inside LockSession and UnlockSession where the case says so; in some cases the
// opener makes such rounds too while its workers run. Where the opener's apartment is not the
// workers', their calls go through proxies made by the type-library marshaler. Every call must
// succeed with the worker's own value, and nothing may hang: a case that has not ended after
// three minutes ends the program with a message.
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
#include "apartments.h"
#include "hang_watchdog.h"
#include "status_assertions.h"

namespace {

constexpr const char* kSimulated = "Simulate=true, DriverSetup=slots=(3=multifunction)";
constexpr int kChannels = 8;            // the counter channels of a simulated module
constexpr DWORD kCaseLimitMs = 180000;  // a case that has not ended by then hangs

using zelk::test::Apartment;
using zelk::test::ApartmentScope;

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

struct Case {
    Apartment opener;
    Apartment workers;
    int workerCount;
    int rounds;        // a set and a get per round
    int sessions;      // opened one after another by the same opener
    bool lock;         // each round inside LockSession and UnlockSession
    bool openerCalls;  // the opener makes rounds too (before it waits for its workers)
};

struct Worker {
    const Case* c;
    ViSession vi;
    int index;  // 0-based; the opener's rounds use the index after the workers'
    Tally* tally;
};

// The worker's value of a round: its own, different from every other worker's and round's.
ViReal64 ValueOf(int worker, int round) {
    return 0.001 * (worker + 1) + 0.00001 * round;
}

// The rounds of one worker, on the calling thread. Its channel is CH<index mod 8 + 1>: its own
// when there are no more than eight threads; more threads share channels, so each round holds
// the session's lock and nothing changes the channel between its set and its get.
void RunRounds(const Worker& worker) {
    Tally& tally = *worker.tally;
    const std::string channel = "CH" + std::to_string(worker.index % kChannels + 1);
    for (int round = 0; round < worker.c->rounds; ++round) {
        if (worker.c->lock) {
            ZelkMultifunction_LockSession(worker.vi, nullptr);
        }
        const ViReal64 value = ValueOf(worker.index, round);
        ViStatus status = ZelkMultifunction_SetAttributeViReal64(
            worker.vi, channel.c_str(), ZELKMULTIFUNCTION_ATTR_COUNTER_APERTURE_TIME, value);
        tally.calls.fetch_add(1);
        ViReal64 read = -1.0;
        if (status != 0) {
            tally.Fail(worker.vi, "SetAttributeViReal64", status);
        } else {
            status = ZelkMultifunction_GetAttributeViReal64(
                worker.vi, channel.c_str(), ZELKMULTIFUNCTION_ATTR_COUNTER_APERTURE_TIME, &read);
            tally.calls.fetch_add(1);
            if (status != 0) {
                tally.Fail(worker.vi, "GetAttributeViReal64", status);
            } else if (read != value) {
                tally.wrongValues.fetch_add(1);
            }
        }
        if (worker.c->lock) {
            ZelkMultifunction_UnlockSession(worker.vi, nullptr);
        }
    }
}

DWORD WINAPI RunWorker(void* argument) {
    const Worker& worker = *static_cast<const Worker*>(argument);
    const ApartmentScope apartment(worker.c->workers);
    RunRounds(worker);
    return 0;
}

// Waits for the threads; a single-threaded apartment dispatches its messages meanwhile, as the
// calls of the other apartments' threads arrive as messages.
void WaitPumping(const std::vector<HANDLE>& threads, bool pump) {
    for (HANDLE thread : threads) {
        if (pump) {
            zelk::test::WaitDispatching(thread);
        }
        WaitForSingleObject(thread, INFINITE);
    }
}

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
        const Case& c = context.c;
        for (int session = 0; session < c.sessions; ++session) {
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
            for (int i = 0; i < c.workerCount; ++i) {
                workers.push_back(Worker{&c, vi, i, &tally});
            }
            std::vector<HANDLE> threads;
            for (Worker& worker : workers) {
                threads.push_back(CreateThread(nullptr, 0, &RunWorker, &worker, 0, nullptr));
            }
            if (c.openerCalls) {
                RunRounds(Worker{&c, vi, c.workerCount, &tally});
            }
            WaitPumping(threads, c.opener == Apartment::SingleThreaded);
            for (HANDLE thread : threads) {
                CloseHandle(thread);
            }
            const ViStatus closed = ZelkMultifunction_close(vi);
            const int threadsCalling = c.workerCount + (c.openerCalls ? 1 : 0);
            const int failures = tally.failures.load() + tally.wrongValues.load() +
                                 (closed != 0 ? 1 : 0) +
                                 (tally.calls.load() != 2 * threadsCalling * c.rounds ? 1 : 0);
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

TEST_P(ApartmentTest, EveryThreadsCallsSucceedWithItsOwnValues) {
    const Case c = GetParam();
    SCOPED_TRACE(std::string("opener: ") + zelk::test::ApartmentName(c.opener) +
                 ", workers: " + zelk::test::ApartmentName(c.workers) + ", " +
                 std::to_string(c.workerCount) + " workers" + (c.lock ? ", LockSession" : "") +
                 (c.openerCalls ? ", the opener calls" : ""));
    RunCase(c);
}

constexpr Apartment kSta = Apartment::SingleThreaded;
constexpr Apartment kMta = Apartment::Multithreaded;

INSTANTIATE_TEST_SUITE_P(
    OpenerAndWorkers, ApartmentTest,
    ::testing::Values(
        // A session opened in a single-threaded apartment, used by threads that do not start
        // COM (the layer joins them to the multithreaded apartment), by threads in the
        // multithreaded apartment and by threads in single-threaded apartments of their own; and
        // one opened in the multithreaded apartment, used by threads of single-threaded ones.
        Case{kSta, Apartment::None, 8, 30, 3, false, false},
        Case{kSta, kMta, 8, 30, 3, false, false}, Case{kSta, kSta, 8, 30, 3, false, false},
        Case{kMta, kSta, 8, 30, 3, false, false},
        // Sixteen threads of single-threaded apartments taking turns with LockSession, the
        // session opened in the multithreaded apartment or in a single-threaded one: each
        // worker's proxy of its channel goes as its turn ends (where the channel's stub once went
        // with it, and a Release under Wine could wait for good).
        Case{kMta, kSta, 16, 6, 1, true, false}, Case{kSta, kSta, 16, 6, 1, true, false},
        // An opener in a single-threaded apartment that calls the session itself while its
        // workers do (where a worker once held the session lock while the opener served its
        // fetch, and the opener waited for that lock).
        Case{kSta, kMta, 7, 30, 2, false, true}, Case{kSta, kSta, 7, 30, 2, false, true}));

}  // namespace
