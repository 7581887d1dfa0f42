// Hangs of COM across apartments under Wine, shown with two small objects of this program and
// nothing of the driver. A plain Windows program, run under Wine by hand (see the README).
//
//   apartment_hang_demo unregister [--workers N] [--rounds N] [--burners N] [--kept] [--limit S]
//       A parent object in the multithreaded apartment hands out its 16 child objects in turn
//       (IClassFactory::CreateInstance, the child answering IPersist). Worker threads in
//       single-threaded apartments of their own take turns under one lock; in its turn a worker
//       fetches the parent from the global interface table, asks it for a child, calls the
//       child once (IPersist::GetClassID) and lets go of both, so the child's stub goes away
//       right after a call on it. --burners adds threads that only spin, as waiting threads that
//       spin do. --kept: the parent locks its children's stubs (CoLockObjectExternal) while it
//       lives, so that no stub goes away.
//
//   apartment_hang_demo cowait [--objects N] [--users N] [--rounds N] [--calls N] [--call-ms MS]
//                              [--message-loop] [--nudge] [--limit S]
//       A creator in a single-threaded apartment makes objects one after another (answering
//       IPersist; each call takes --call-ms), shares each through the global interface table with
//       users, half in the multithreaded apartment and half in single-threaded apartments of
//       their own, and waits for them in CoWaitForMultipleHandles, which dispatches their calls;
//       with --message-loop it waits in a loop of its own that empties the message queue each
//       time it wakes (MsgWaitForMultipleObjectsEx with MWMO_INPUTAVAILABLE, then PeekMessage
//       until none is left). --nudge: once calls have begun and none has been answered for 30 s,
//       a message that means nothing is posted to the creator's thread, and the stall is counted.
//   apartment_hang_demo burst [--users N] [--message-loop] [--nudge] [--limit S]
//       The same creator with one object and N users (default 150) in the multithreaded
//       apartment that each hold a proxy of it and then, all at once, make one call on it; they
//       let go of their proxies only once every call has been answered. Under Wine,
//       CoWaitForMultipleHandles dispatches at most 100 messages each time it wakes and then
//       waits for a new one: with more than 100 users, the calls beyond the hundredth stay
//       queued until a message arrives (--nudge posts one after 30 s).
//   apartment_hang_demo roundtrip [--calls N]
//       The time of one call (IPersist::GetClassID on a proxy kept by the client) from a
//       single-threaded apartment into the multithreaded one, and the other way round, and
//       between two single-threaded apartments.
//
// Ends with exit code 0 when every call succeeded, 1 when one failed, 3 when the run hung (no end
// within --limit seconds, default 120; 0 waits for ever, to look at a hung process).
#include <windows.h>

#include <objbase.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "apartments.h"
#include "hang_watchdog.h"

namespace {

// {5D3A41C2-8E07-4B52-9B1D-6A0F2C7E9D11}: what the child's GetClassID answers.
constexpr CLSID kChildClass = {
    0x5d3a41c2, 0x8e07, 0x4b52, {0x9b, 0x1d, 0x6a, 0x0f, 0x2c, 0x7e, 0x9d, 0x11}};

int IntegerOption(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) {
            return std::atoi(argv[i + 1]);
        }
    }
    return fallback;
}

bool HasOption(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) {
            return true;
        }
    }
    return false;
}

// A reference count and QueryInterface for one interface besides IUnknown.
template <class Interface>
class Unknown : public Interface {
public:
    explicit Unknown(const IID& iid) : iid_(iid) {}
    virtual ~Unknown() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

private:
    IID iid_;
    std::atomic<ULONG> references_{1};
};

class Child : public Unknown<IPersist> {
public:
    // `callMs`: how long each call takes (a call that waits for an instrument takes milliseconds).
    explicit Child(DWORD callMs = 0) : Unknown(IID_IPersist), callMs_(callMs) {}
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override {
        if (callMs_ > 0) {
            Sleep(callMs_);
        }
        *clsid = kChildClass;
        return S_OK;
    }

private:
    DWORD callMs_;
};

// Hands out its children in turn; they live as long as it does. Each child's stub goes away with
// the last proxy of it, unless `lockStubs` keeps it (CoLockObjectExternal, in this apartment).
class Parent : public Unknown<IClassFactory> {
public:
    explicit Parent(bool lockStubs) : Unknown(IID_IClassFactory), lockStubs_(lockStubs) {
        for (Child*& child : children_) {
            child = new Child;
            if (lockStubs_) {
                CoLockObjectExternal(child, TRUE, FALSE);
            }
        }
    }
    ~Parent() override {
        for (Child* child : children_) {
            if (lockStubs_) {
                CoLockObjectExternal(child, FALSE, TRUE);
            }
            child->Release();
        }
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        const unsigned long turn = next_.fetch_add(1);
        return children_[turn % kChildren]->QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    static constexpr int kChildren = 16;
    bool lockStubs_;
    Child* children_[kChildren] = {};
    std::atomic<unsigned long> next_{0};
};

struct Shared {
    DWORD cookie = 0;
    int rounds = 0;
    SRWLOCK turn = SRWLOCK_INIT;
    std::atomic<long> failures{0};
    std::atomic<bool> stop{false};
};

DWORD WINAPI Work(void* argument) {
    Shared& shared = *static_cast<Shared*>(argument);
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        ++shared.failures;
        return 0;
    }
    IGlobalInterfaceTable* table = nullptr;
    CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                     IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&table));
    for (int round = 0; table != nullptr && round < shared.rounds; ++round) {
        AcquireSRWLockExclusive(&shared.turn);
        IClassFactory* parent = nullptr;
        IPersist* child = nullptr;
        CLSID clsid = CLSID_NULL;
        if (FAILED(table->GetInterfaceFromGlobal(shared.cookie, IID_IClassFactory,
                                                 reinterpret_cast<void**>(&parent))) ||
            FAILED(
                parent->CreateInstance(nullptr, IID_IPersist, reinterpret_cast<void**>(&child))) ||
            FAILED(child->GetClassID(&clsid)) || !IsEqualCLSID(clsid, kChildClass)) {
            ++shared.failures;
        }
        if (child != nullptr) {
            child->Release();  // the child's stub goes: its interface's last one in the process
        }
        if (parent != nullptr) {
            parent->Release();
        }
        ReleaseSRWLockExclusive(&shared.turn);
    }
    if (table != nullptr) {
        table->Release();
    }
    CoUninitialize();
    return 0;
}

DWORD WINAPI Burn(void* argument) {
    const auto& stop = *static_cast<const std::atomic<bool>*>(argument);
    while (!stop.load(std::memory_order_relaxed)) {
        YieldProcessor();
    }
    return 0;
}

int Unregister(int argc, char** argv) {
    const int workers = IntegerOption(argc, argv, "--workers", 16);
    const int burners = IntegerOption(argc, argv, "--burners", 0);
    Shared shared;
    shared.rounds = IntegerOption(argc, argv, "--rounds", 200);
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        return 1;
    }
    IGlobalInterfaceTable* table = nullptr;
    auto* parent = new Parent(HasOption(argc, argv, "--kept"));
    if (FAILED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&table))) ||
        FAILED(table->RegisterInterfaceInGlobal(parent, IID_IClassFactory, &shared.cookie))) {
        return 1;
    }
    parent->Release();  // the table holds it
    std::vector<HANDLE> threads;
    for (int i = 0; i < burners; ++i) {
        threads.push_back(CreateThread(nullptr, 0, &Burn, &shared.stop, 0, nullptr));
    }
    std::vector<HANDLE> working;
    for (int i = 0; i < workers; ++i) {
        working.push_back(CreateThread(nullptr, 0, &Work, &shared, 0, nullptr));
    }
    for (HANDLE thread : working) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    shared.stop = true;
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    table->RevokeInterfaceFromGlobal(shared.cookie);
    table->Release();
    CoUninitialize();
    std::printf("%d workers x %d rounds: %ld failed\n", workers, shared.rounds,
                shared.failures.load());
    return shared.failures == 0 ? 0 : 1;
}

// ---- A creator in a single-threaded apartment that waits in CoWaitForMultipleHandles ------------

struct Served {
    DWORD cookie = 0;
    int rounds = 0;
    int callsPerRound = 0;
    std::atomic<long> failures{0};
    std::atomic<long> calls{0};  // calls answered so far, all users
};

// A user of the creator's object: in a single-threaded apartment of its own or in the
// multithreaded one; each round it fetches the object from the table, calls it and lets go.
struct User {
    Served* served;
    bool singleThreaded;
};

DWORD WINAPI Use(void* argument) {
    const User& user = *static_cast<const User*>(argument);
    Served& served = *user.served;
    CoInitializeEx(nullptr, user.singleThreaded ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED);
    IGlobalInterfaceTable* table = nullptr;
    CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                     IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&table));
    for (int round = 0; table != nullptr && round < served.rounds; ++round) {
        IPersist* object = nullptr;
        CLSID clsid = CLSID_NULL;
        if (FAILED(table->GetInterfaceFromGlobal(served.cookie, IID_IPersist,
                                                 reinterpret_cast<void**>(&object)))) {
            ++served.failures;
            continue;
        }
        for (int call = 0; call < served.callsPerRound; ++call) {
            if (FAILED(object->GetClassID(&clsid))) {
                ++served.failures;
            }
            ++served.calls;
        }
        object->Release();
    }
    if (table != nullptr) {
        table->Release();
    }
    CoUninitialize();
    return 0;
}

// Waits for the threads, dispatching the calls of the other apartments meanwhile: through
// CoWaitForMultipleHandles, or with a loop that empties the message queue each time it wakes.
void WaitServing(const std::vector<HANDLE>& threads, bool coWait) {
    for (HANDLE thread : threads) {
        if (coWait) {
            DWORD index = 0;
            CoWaitForMultipleHandles(0, INFINITE, 1, &thread, &index);
        } else {
            zelk::test::WaitDispatching(thread);
        }
    }
}

int CoWait(int argc, char** argv) {
    const int objects = IntegerOption(argc, argv, "--objects", 20);
    const int users = IntegerOption(argc, argv, "--users", 16);
    const DWORD callMs = static_cast<DWORD>(IntegerOption(argc, argv, "--call-ms", 2));
    const bool loop = HasOption(argc, argv, "--message-loop");
    Served served;
    served.rounds = IntegerOption(argc, argv, "--rounds", 20);
    served.callsPerRound = IntegerOption(argc, argv, "--calls", 3);
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return 1;
    }
    IGlobalInterfaceTable* table = nullptr;
    if (FAILED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&table)))) {
        return 1;
    }
    MSG queue;
    PeekMessageW(&queue, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue, for the nudges
    std::unique_ptr<zelk::test::StallNudger> nudger;
    if (HasOption(argc, argv, "--nudge")) {
        nudger = std::make_unique<zelk::test::StallNudger>(served.calls, GetCurrentThreadId());
    }
    for (int object = 0; object < objects; ++object) {
        auto* child = new Child(callMs);
        table->RegisterInterfaceInGlobal(child, IID_IPersist, &served.cookie);
        child->Release();  // the table holds it
        std::vector<User> people;
        for (int i = 0; i < users; ++i) {
            people.push_back(User{&served, i % 2 == 1});
        }
        std::vector<HANDLE> threads;
        for (User& user : people) {
            threads.push_back(CreateThread(nullptr, 0, &Use, &user, 0, nullptr));
        }
        WaitServing(threads, !loop);
        for (HANDLE thread : threads) {
            CloseHandle(thread);
        }
        table->RevokeInterfaceFromGlobal(served.cookie);
    }
    const int stalls = nudger != nullptr ? nudger->Stalls() : 0;
    nudger.reset();
    table->Release();
    CoUninitialize();
    std::printf("%d objects x %d users x %d rounds: %ld failed, %d stalls\n", objects, users,
                served.rounds, served.failures.load(), stalls);
    return served.failures == 0 && stalls == 0 ? 0 : 1;
}

// ---- Many calls queued at once for a creator in CoWaitForMultipleHandles ---------------------

// Users that each hold a proxy of the creator's object and, all at once, make one call on it; they
// let go of their proxies only once every call has been answered, so nothing else reaches the
// creator meanwhile.
struct Burst {
    DWORD cookie = 0;
    int users = 0;
    std::atomic<int> ready{0};
    std::atomic<long> answered{0};
    std::atomic<long> failures{0};
    HANDLE go = nullptr;       // all users hold their proxies: call
    HANDLE release = nullptr;  // every call answered: let go
};

DWORD WINAPI CallOnce(void* argument) {
    Burst& burst = *static_cast<Burst*>(argument);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IGlobalInterfaceTable* table = nullptr;
    IPersist* object = nullptr;
    if (FAILED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&table))) ||
        FAILED(table->GetInterfaceFromGlobal(burst.cookie, IID_IPersist,
                                             reinterpret_cast<void**>(&object)))) {
        ++burst.failures;
    }
    ++burst.ready;
    WaitForSingleObject(burst.go, INFINITE);
    CLSID clsid = CLSID_NULL;
    if (object != nullptr && FAILED(object->GetClassID(&clsid))) {
        ++burst.failures;
    }
    if (++burst.answered == burst.users) {
        SetEvent(burst.release);
    }
    WaitForSingleObject(burst.release, INFINITE);
    if (object != nullptr) {
        object->Release();
    }
    if (table != nullptr) {
        table->Release();
    }
    CoUninitialize();
    return 0;
}

// Starts the users, lets them call once every one holds its proxy, and waits for them to end.
DWORD WINAPI RunBurst(void* argument) {
    Burst& burst = *static_cast<Burst*>(argument);
    std::vector<HANDLE> threads;
    for (int i = 0; i < burst.users; ++i) {
        threads.push_back(CreateThread(nullptr, 0, &CallOnce, &burst, 0, nullptr));
    }
    while (burst.ready.load() < burst.users) {
        Sleep(1);
    }
    SetEvent(burst.go);
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    return 0;
}

int BurstOfCalls(int argc, char** argv) {
    Burst burst;
    burst.users = IntegerOption(argc, argv, "--users", 150);
    const bool loop = HasOption(argc, argv, "--message-loop");
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return 1;
    }
    MSG queue;
    PeekMessageW(&queue, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue, for the nudges
    IGlobalInterfaceTable* table = nullptr;
    if (FAILED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&table)))) {
        return 1;
    }
    auto* child = new Child;
    table->RegisterInterfaceInGlobal(child, IID_IPersist, &burst.cookie);
    child->Release();
    burst.go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    burst.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::unique_ptr<zelk::test::StallNudger> nudger;
    if (HasOption(argc, argv, "--nudge")) {
        nudger = std::make_unique<zelk::test::StallNudger>(burst.answered, GetCurrentThreadId());
    }
    HANDLE coordinator = CreateThread(nullptr, 0, &RunBurst, &burst, 0, nullptr);
    WaitServing({coordinator}, !loop);
    CloseHandle(coordinator);
    const int stalls = nudger != nullptr ? nudger->Stalls() : 0;
    nudger.reset();
    table->RevokeInterfaceFromGlobal(burst.cookie);
    table->Release();
    CloseHandle(burst.go);
    CloseHandle(burst.release);
    CoUninitialize();
    std::printf("%d users, one call each: %ld answered, %ld failed, %d stalls\n", burst.users,
                burst.answered.load(), burst.failures.load(), stalls);
    return burst.failures == 0 && stalls == 0 ? 0 : 1;
}

// ---- The time of one call across apartments -----------------------------------------------------

struct Timing {
    DWORD cookie = 0;
    int calls = 0;
    double seconds = 0.0;
    bool ok = false;
};

double Now() {
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The client: fetches the child from the table once and calls it `calls` times.
DWORD WINAPI CallKept(void* argument) {
    Timing& timing = *static_cast<Timing*>(argument);
    IGlobalInterfaceTable* table = nullptr;
    IPersist* child = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&table))) &&
        SUCCEEDED(table->GetInterfaceFromGlobal(timing.cookie, IID_IPersist,
                                                reinterpret_cast<void**>(&child)))) {
        CLSID clsid = CLSID_NULL;
        timing.ok = true;
        const double start = Now();
        for (int i = 0; timing.ok && i < timing.calls; ++i) {
            timing.ok = SUCCEEDED(child->GetClassID(&clsid));
        }
        timing.seconds = Now() - start;
        child->Release();
    }
    if (table != nullptr) {
        table->Release();
    }
    return 0;
}

struct Client {
    bool singleThreaded;
    Timing* timing;
};

DWORD WINAPI RunClient(void* argument) {
    const Client& client = *static_cast<const Client*>(argument);
    CoInitializeEx(nullptr,
                   client.singleThreaded ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED);
    CallKept(client.timing);
    CoUninitialize();
    return 0;
}

// The child in a server apartment, the client in another: the time of one call, kept proxy.
int Roundtrip(int argc, char** argv) {
    const int calls = IntegerOption(argc, argv, "--calls", 500);
    struct Mix {
        const char* name;
        bool serverSingleThreaded;
        bool clientSingleThreaded;
    };
    const Mix mixes[] = {{"client in an STA, object in the MTA", false, true},
                         {"client in the MTA, object in an STA", true, false},
                         {"client in an STA, object in another STA", true, true}};
    for (const Mix& mix : mixes) {
        // The server apartment is this thread's; an STA server dispatches while it waits.
        CoInitializeEx(nullptr,
                       mix.serverSingleThreaded ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED);
        IGlobalInterfaceTable* table = nullptr;
        auto* child = new Child;
        Timing timing;
        timing.calls = calls;
        CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                         IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&table));
        table->RegisterInterfaceInGlobal(child, IID_IPersist, &timing.cookie);
        child->Release();
        Client client{mix.clientSingleThreaded, &timing};
        HANDLE thread = CreateThread(nullptr, 0, &RunClient, &client, 0, nullptr);
        if (mix.serverSingleThreaded) {
            zelk::test::WaitDispatching(thread);
        } else {
            WaitForSingleObject(thread, INFINITE);
        }
        CloseHandle(thread);
        table->RevokeInterfaceFromGlobal(timing.cookie);
        table->Release();
        CoUninitialize();
        std::printf("%s: %s, %.3f ms per call\n", mix.name, timing.ok ? "ok" : "FAILED",
                    1000.0 * timing.seconds / calls);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int limit = IntegerOption(argc, argv, "--limit", 120);  // 0: no limit
    std::unique_ptr<zelk::test::HangWatchdog> watchdog;
    if (limit > 0) {
        watchdog = std::make_unique<zelk::test::HangWatchdog>("the demonstration",
                                                              static_cast<DWORD>(limit) * 1000);
    }
    if (argc > 1 && std::strcmp(argv[1], "unregister") == 0) {
        return Unregister(argc, argv);
    }
    if (argc > 1 && std::strcmp(argv[1], "cowait") == 0) {
        return CoWait(argc, argv);
    }
    if (argc > 1 && std::strcmp(argv[1], "burst") == 0) {
        return BurstOfCalls(argc, argv);
    }
    if (argc > 1 && std::strcmp(argv[1], "roundtrip") == 0) {
        return Roundtrip(argc, argv);
    }
    std::fprintf(stderr,
                 "usage: apartment_hang_demo unregister|cowait|burst|roundtrip [options] (see the "
                 "source)\n");
    return 2;
}
