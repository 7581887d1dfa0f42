// Sharing one session or one driver object among threads of several apartments, run many times
// to count the runs that hang, and timed to compare the mixes of apartments. A plain Windows
// program, run under Wine by hand (see the README); each run is a process of its own, ended by a
// watchdog when it hangs.
//
//   apartment_stress ivic [--opener mta|sta|none] [--workers-in sta|mta|none] [--workers N]
//                         [--rounds N] [--sessions N] [--lock] [--opener-calls] [--mainframe]
//       IVI-C: an opener opens a session (one after another, --sessions), its workers set and
//       read their own counter channel round after round, each round inside LockSession and
//       UnlockSession with --lock; with --opener-calls the opener makes such rounds too while
//       its workers run (and dispatches its messages only once it has made them).
//   apartment_stress com [--creator sta|mta] [--objects N] [--workers N] [--rounds N]
//                        [--same-workers] [--free-libraries] [--mainframe]
//       COM: a creator makes driver objects one after another and shares each through the global
//       interface table with its workers, half in the multithreaded apartment and half in
//       single-threaded apartments of their own; each round a worker fetches the driver, its own
//       channel and the identity interface afresh, sets and reads the channel and reads the
//       identifier. New workers for each object, or the same ones with --same-workers;
//       CoFreeUnusedLibrariesEx between objects with --free-libraries.
//
//   Both: --runs N (processes, one after another; default 1), --limit S (seconds before a run
//   counts as hung; default 60; 0 waits for ever, to look at a hung process), --message-loop (a
//   single-threaded owner waits in a loop of its own that empties its message queue each time it
//   wakes, instead of in CoWaitForMultipleHandles), --nudge (once calls have begun and none has
//   ended for 30 s, a message that means nothing is posted to the owner's thread and the run
//   counts as stalled), --progress (a line as each session or object ends), --mainframe (a fake
//   mainframe in the process, 16 counter channels, instead of a simulated module), --host K (the
//   K-th address of the program's loopback range, so that two runs can go side by side).
//   Each run prints its time and the time per call: the time from the workers' start to their
//   end (opening and closing left out) over the calls they made, which take turns on a session;
//   the last line counts the runs that passed, failed, stalled and hung.
#include "benchmark_support.h"  // first: Winsock before windows.h

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "apartments.h"
#include "hang_watchdog.h"
#include "loopback.h"
#include "multifunction_module.h"

using namespace zelk::benchmarking;
using zelk::com::CComBSTR;
using zelk::com::CComPtr;

namespace {

constexpr int kMainframeCounters = 16;
constexpr int kSimulatedCounters = 8;
constexpr int kSlot = 3;
constexpr const char* kMainframeSetup = "DriverSetup=slots=(3=multifunction),qm4700timeout=2000";
constexpr int kExitFailed = 1;
constexpr int kExitHung = 3;     // the watchdog's
constexpr int kExitStalled = 4;  // calls stood still until a message reached the owner

using zelk::test::Apartment;
using zelk::test::ApartmentScope;

Apartment ApartmentOption(int argc, char** argv, const char* name, const char* fallback) {
    const std::string text = TextOption(argc, argv, name, fallback);
    return text == "sta"   ? Apartment::SingleThreaded
           : text == "mta" ? Apartment::Multithreaded
                           : Apartment::None;
}

// With --message-loop a single-threaded owner waits in a loop of its own, which empties its
// message queue each time it wakes, instead of in CoWaitForMultipleHandles.
bool g_messageLoop = false;

// Waits for every handle; a single-threaded apartment dispatches its messages meanwhile.
void WaitFor(const std::vector<HANDLE>& handles, Apartment apartment) {
    for (HANDLE handle : handles) {
        if (apartment != Apartment::SingleThreaded) {
            WaitForSingleObject(handle, INFINITE);
        } else if (!g_messageLoop) {
            DWORD index = 0;
            CoWaitForMultipleHandles(0, INFINITE, 1, &handle, &index);
        } else {
            zelk::test::WaitDispatching(handle);
        }
    }
}

std::vector<HANDLE> StartThreads(int count, DWORD(WINAPI* body)(void*), void* const* arguments) {
    std::vector<HANDLE> threads;
    for (int i = 0; i < count; ++i) {
        threads.push_back(CreateThread(nullptr, 0, body, arguments[i], 0, nullptr));
    }
    return threads;
}

void CloseAll(const std::vector<HANDLE>& handles) {
    for (HANDLE handle : handles) {
        CloseHandle(handle);
    }
}

double ValueOf(int worker, int round) {
    return 0.001 * (worker + 1) + 0.00001 * round;
}

struct Tally {
    std::atomic<long> calls{0};
    std::atomic<long> failures{0};
    std::atomic<long> wrongValues{0};
    std::atomic<long long> workMicroseconds{0};  // the workers' time, opening and closing left out
};

// Adds the time from its making to its end to the tally's work.
class WorkTime {
public:
    explicit WorkTime(Tally& tally) : tally_(tally) {}
    ~WorkTime() {
        tally_.workMicroseconds += std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::steady_clock::now() - start_)
                                       .count();
    }
    WorkTime(const WorkTime&) = delete;
    WorkTime& operator=(const WorkTime&) = delete;

private:
    Tally& tally_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// With --progress: a line as each session or object ends, for watching a run by hand.
bool g_progress = false;
void Progress(const char* what, int unit) {
    if (g_progress) {
        std::printf("%s %d done at %lu ms\n", what, unit + 1, GetTickCount());
        std::fflush(stdout);
    }
}

struct Settings {
    int workers = 16;
    int rounds = 50;
    int units = 1;  // sessions or objects, one after another
    bool lock = false;
    bool sameWorkers = false;
    bool freeLibraries = false;
    bool openerCalls = false;  // the opener makes the workers' rounds too, on a channel of its own
    Apartment owner = Apartment::Multithreaded;  // the opener or creator
    Apartment workersIn = Apartment::SingleThreaded;
    std::string resource;  // "" when simulated
    std::string options;
    int channels = kSimulatedCounters;
};

// ---- IVI-C -------------------------------------------------------------------------------------

struct IviCWorker {
    const Settings* settings;
    ViSession vi;
    int index;
    Tally* tally;
};

// The rounds of one worker, on the calling thread as it is.
void IviCRounds(const IviCWorker& w) {
    const std::string channel = "CH" + std::to_string(1 + w.index % w.settings->channels);
    constexpr ViAttr kAperture = ZELKMULTIFUNCTION_ATTR_COUNTER_APERTURE_TIME;
    for (int round = 0; round < w.settings->rounds; ++round) {
        if (w.settings->lock) {
            ZelkMultifunction_LockSession(w.vi, nullptr);
        }
        const ViReal64 value = ValueOf(w.index, round);
        ViReal64 read = -1.0;
        const bool ok =
            ZelkMultifunction_SetAttributeViReal64(w.vi, channel.c_str(), kAperture, value) == 0 &&
            ZelkMultifunction_GetAttributeViReal64(w.vi, channel.c_str(), kAperture, &read) == 0;
        if (w.settings->lock) {
            ZelkMultifunction_UnlockSession(w.vi, nullptr);
        }
        w.tally->calls += 2;
        if (!ok) {
            ++w.tally->failures;
        } else if (read != value &&
                   (w.settings->lock || w.settings->workers + (w.settings->openerCalls ? 1 : 0) <=
                                            w.settings->channels)) {
            ++w.tally->wrongValues;  // only a worker with a channel of its own knows its value
        }
    }
}

DWORD WINAPI RunIviCWorker(void* argument) {
    const IviCWorker& w = *static_cast<const IviCWorker*>(argument);
    const ApartmentScope apartment(w.settings->workersIn);
    IviCRounds(w);
    return 0;
}

bool RunIviC(const Settings& s, Tally& tally) {
    const ApartmentScope apartment(s.owner);
    for (int unit = 0; unit < s.units; ++unit) {
        ViSession vi = VI_NULL;
        if (ZelkMultifunction_InitWithOptions(s.resource.c_str(), VI_FALSE, VI_FALSE,
                                              s.options.c_str(), &vi) != 0) {
            std::fprintf(stderr, "InitWithOptions failed\n");
            return false;
        }
        std::vector<IviCWorker> workers;
        std::vector<void*> arguments;
        for (int i = 0; i < s.workers; ++i) {
            workers.push_back(IviCWorker{&s, vi, i, &tally});
        }
        for (IviCWorker& worker : workers) {
            arguments.push_back(&worker);
        }
        {
            const WorkTime work(tally);
            const std::vector<HANDLE> threads =
                StartThreads(s.workers, &RunIviCWorker, arguments.data());
            if (s.openerCalls) {
                IviCRounds(IviCWorker{&s, vi, s.workers, &tally});
            }
            WaitFor(threads, s.owner);
            CloseAll(threads);
        }
        if (ZelkMultifunction_close(vi) != 0) {
            ++tally.failures;
        }
        Progress("session", unit);
    }
    return true;
}

// ---- COM ---------------------------------------------------------------------------------------

// What the creator hands its workers for one object, and how they report back.
struct Shared {
    const Settings* settings = nullptr;
    Tally* tally = nullptr;
    std::atomic<DWORD> cookie{0};
    HANDLE go = nullptr;  // the same workers: a count each per object (or, cookie 0, the end)
    std::atomic<int> running{0};
    HANDLE done = nullptr;  // every worker finished its rounds on the object
};

CComPtr<IGlobalInterfaceTable> GlobalTable() {
    CComPtr<IGlobalInterfaceTable> table;
    CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                     IID_IGlobalInterfaceTable, reinterpret_cast<void**>(table.put()));
    return table;
}

// One round of a COM worker on the object of `cookie`: true when every call succeeded.
bool ComRound(DWORD cookie, int index, int round, int channels, Tally& tally) {
    CComPtr<IGlobalInterfaceTable> table = GlobalTable();
    CComPtr<IZelkMultifunction> driver;
    CComPtr<IZelkMultifunctionCounter> counter;
    CComPtr<IZelkMultifunctionCounterChannels> collection;
    CComPtr<IZelkMultifunctionCounterChannel> channel;
    CComBSTR name;
    if (table == nullptr ||
        FAILED(table->GetInterfaceFromGlobal(cookie, IID_IZelkMultifunction,
                                             reinterpret_cast<void**>(driver.put()))) ||
        FAILED(driver->get_Counter(counter.put())) ||
        FAILED(counter->get_Channels(collection.put())) ||
        FAILED(name.Assign(L"CH" + std::to_wstring(1 + index % channels))) ||
        FAILED(collection->get_Item(name.Get(), channel.put()))) {
        return false;
    }
    const double value = ValueOf(index, round);
    double read = -1.0;
    CComPtr<IIviDriverIdentity> identity;
    CComBSTR identifier;
    const bool ok = SUCCEEDED(channel->put_ApertureTime(value)) &&
                    SUCCEEDED(channel->get_ApertureTime(&read)) &&
                    SUCCEEDED(driver->get_Identity(identity.put())) &&
                    SUCCEEDED(identity->get_Identifier(identifier.put()));
    tally.calls += 7;
    if (ok && read != value && channels >= 16) {
        ++tally.wrongValues;
    }
    return ok;
}

void WorkOn(Shared& shared, int index) {
    for (int round = 0; round < shared.settings->rounds; ++round) {
        if (!ComRound(shared.cookie, index, round, shared.settings->channels, *shared.tally)) {
            ++shared.tally->failures;
        }
    }
    if (--shared.running == 0) {
        SetEvent(shared.done);
    }
}

struct ComWorker {
    Shared* shared;
    int index;
};

Apartment WorkerApartment(int index) {
    return index % 2 == 0 ? Apartment::Multithreaded : Apartment::SingleThreaded;
}

DWORD WINAPI RunComWorker(void* argument) {
    const ComWorker& w = *static_cast<const ComWorker*>(argument);
    const ApartmentScope apartment(WorkerApartment(w.index));
    if (!w.shared->settings->sameWorkers) {
        WorkOn(*w.shared, w.index);
        return 0;
    }
    for (;;) {
        WaitForSingleObject(w.shared->go, INFINITE);
        if (w.shared->cookie == 0) {
            return 0;
        }
        WorkOn(*w.shared, w.index);
    }
}

bool RunCom(const Settings& s, Tally& tally) {
    const ApartmentScope apartment(s.owner);
    Shared shared;
    shared.settings = &s;
    shared.tally = &tally;
    shared.go = CreateSemaphoreW(nullptr, 0, s.workers, nullptr);
    shared.done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::vector<ComWorker> workers;
    std::vector<void*> arguments;
    for (int i = 0; i < s.workers; ++i) {
        workers.push_back(ComWorker{&shared, i});
    }
    for (ComWorker& worker : workers) {
        arguments.push_back(&worker);
    }
    std::vector<HANDLE> persistent;
    if (s.sameWorkers) {
        persistent = StartThreads(s.workers, &RunComWorker, arguments.data());
    }
    CComPtr<IGlobalInterfaceTable> table = GlobalTable();
    bool ok = table != nullptr;
    for (int unit = 0; ok && unit < s.units; ++unit) {
        CComPtr<IZelkMultifunction> driver;
        DWORD cookie = 0;
        CComBSTR resource;
        CComBSTR options;
        if (FAILED(CoCreateInstance(CLSID_ZelkMultifunction, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IZelkMultifunction,
                                    reinterpret_cast<void**>(driver.put()))) ||
            FAILED(resource.Assign(std::wstring(s.resource.begin(), s.resource.end()))) ||
            FAILED(options.Assign(std::wstring(s.options.begin(), s.options.end()))) ||
            FAILED(
                driver->Initialize(resource.Get(), VARIANT_FALSE, VARIANT_FALSE, options.Get())) ||
            FAILED(
                table->RegisterInterfaceInGlobal(driver.Get(), IID_IZelkMultifunction, &cookie))) {
            std::fprintf(stderr, "object %d did not open\n", unit);
            ok = false;
            break;
        }
        shared.cookie = cookie;
        shared.running = s.workers;
        if (const WorkTime work(tally); s.sameWorkers) {
            ReleaseSemaphore(shared.go, s.workers, nullptr);
            WaitFor({shared.done}, s.owner);
        } else {
            const std::vector<HANDLE> threads =
                StartThreads(s.workers, &RunComWorker, arguments.data());
            WaitFor(threads, s.owner);
            CloseAll(threads);
        }
        table->RevokeInterfaceFromGlobal(shared.cookie);
        if (FAILED(driver->Close())) {
            ++tally.failures;
        }
        driver.Release();
        if (s.freeLibraries) {
            CoFreeUnusedLibrariesEx(0, 0);
        }
        Progress("object", unit);
    }
    if (s.sameWorkers) {
        shared.cookie = 0;
        ReleaseSemaphore(shared.go, s.workers, nullptr);
        WaitFor(persistent, s.owner);
        CloseAll(persistent);
    }
    CloseHandle(shared.go);
    CloseHandle(shared.done);
    return ok;
}

// ---- Runs --------------------------------------------------------------------------------------

int RunOnce(int argc, char** argv) {
    const bool com = argc > 1 && std::string(argv[1]) == "com";
    Settings s;
    s.workers = IntegerOption(argc, argv, "--workers", com ? 8 : 16);
    s.rounds = IntegerOption(argc, argv, "--rounds", com ? 20 : 50);
    s.units = IntegerOption(argc, argv, com ? "--objects" : "--sessions", com ? 20 : 1);
    s.lock = HasOption(argc, argv, "--lock");
    s.sameWorkers = HasOption(argc, argv, "--same-workers");
    s.freeLibraries = HasOption(argc, argv, "--free-libraries");
    s.openerCalls = HasOption(argc, argv, "--opener-calls");
    s.owner = com ? ApartmentOption(argc, argv, "--creator", "sta")
                  : ApartmentOption(argc, argv, "--opener", "mta");
    s.workersIn = ApartmentOption(argc, argv, "--workers-in", "sta");
    g_progress = HasOption(argc, argv, "--progress");
    g_messageLoop = HasOption(argc, argv, "--message-loop");
    std::unique_ptr<zelk::test::FakeMainframe> fake;
    if (HasOption(argc, argv, "--mainframe")) {
        fake = std::make_unique<zelk::test::FakeMainframe>(
            zelk::test::LoopbackHost(IntegerOption(argc, argv, "--host", 0)));
        zelk::test::ScriptModuleConfiguration(*fake, kSlot, kMainframeCounters, 2, 16);
        zelk::test::ScriptRememberingModule(*fake, kSlot);
        s.resource = ResourceOf(*fake);
        s.options = kMainframeSetup;
        s.channels = kMainframeCounters;
    } else {
        s.options = kSimulatedOptions;
    }
    const int limit = IntegerOption(argc, argv, "--limit", 60);
    std::unique_ptr<zelk::test::HangWatchdog> watchdog;
    if (limit > 0) {
        watchdog = std::make_unique<zelk::test::HangWatchdog>("the run", limit * 1000);
    }
    Tally tally;
    std::unique_ptr<zelk::test::StallNudger> nudger;
    const auto start = std::chrono::steady_clock::now();
    bool ok = false;
    // The owner on a thread of its own, so that its apartment is its alone.
    struct Context {
        const Settings* s;
        Tally* tally;
        bool com;
        bool ok;
    } context{&s, &tally, com, false};
    HANDLE owner = CreateThread(
        nullptr, 0,
        [](void* argument) -> DWORD {
            auto& c = *static_cast<Context*>(argument);
            MSG queue;
            PeekMessageW(&queue, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue, for nudges
            c.ok = c.com ? RunCom(*c.s, *c.tally) : RunIviC(*c.s, *c.tally);
            return 0;
        },
        &context, CREATE_SUSPENDED, nullptr);
    if (HasOption(argc, argv, "--nudge")) {
        nudger = std::make_unique<zelk::test::StallNudger>(tally.calls, GetThreadId(owner));
    }
    ResumeThread(owner);
    WaitForSingleObject(owner, INFINITE);
    CloseHandle(owner);
    const int stalls = nudger != nullptr ? nudger->Stalls() : 0;
    nudger.reset();
    ok = context.ok;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long calls = tally.calls.load();
    const double work = static_cast<double>(tally.workMicroseconds.load()) / 1000.0;
    std::printf("%.2f s, %ld calls, %.3f ms per call, %ld failed, %ld wrong, %d stalls\n", seconds,
                calls, calls > 0 ? work / static_cast<double>(calls) : 0.0, tally.failures.load(),
                tally.wrongValues.load(), stalls);
    std::fflush(stdout);
    if (!ok || tally.failures != 0 || tally.wrongValues != 0) {
        return kExitFailed;
    }
    return stalls == 0 ? 0 : kExitStalled;
}

// Runs this program again with the same arguments and --child, `runs` times, and counts.
int RunMany(int runs) {
    int passed = 0;
    int failed = 0;
    int hung = 0;
    int stalled = 0;
    const std::wstring command = std::wstring(GetCommandLineW()) + L" --child";
    for (int run = 0; run < runs; ++run) {
        std::vector<wchar_t> line(command.begin(), command.end());
        line.push_back(L'\0');
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                            &startup, &process)) {
            std::fprintf(stderr, "could not start a run\n");
            return kExitFailed;
        }
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        (code == 0              ? passed
         : code == kExitHung    ? hung
         : code == kExitStalled ? stalled
                                : failed) += 1;
        std::printf("run %d: %s\n", run + 1,
                    code == 0              ? "passed"
                    : code == kExitHung    ? "HUNG"
                    : code == kExitStalled ? "STALLED"
                                           : "failed");
        std::fflush(stdout);
    }
    std::printf("%d runs: %d passed, %d failed, %d stalled, %d hung\n", runs, passed, failed,
                stalled, hung);
    return passed == runs ? 0 : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (std::string(argv[1]) != "ivic" && std::string(argv[1]) != "com")) {
        std::fprintf(stderr, "usage: apartment_stress ivic|com [options] (see the source)\n");
        return 2;
    }
    if (HasOption(argc, argv, "--child")) {
        try {
            return RunOnce(argc, argv);
        } catch (const std::exception& failure) {  // a fake mainframe that cannot listen, say
            std::fprintf(stderr, "%s\n", failure.what());
            return kExitFailed;
        }
    }
    return RunMany(IntegerOption(argc, argv, "--runs", 1));
}
