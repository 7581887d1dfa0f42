// A fake mainframe to try the examples with, without an instrument: the test peer of
// fake_mainframe.h serving the examples' module (multifunction_module.h: firmware revision, a
// module in slot 3 that answers with what it was sent, a FIFO with one scan per block) on
// 127.0.0.N:7117 until it is stopped (SIGINT, SIGTERM) or its time is up. Asked for their module
// types, slot 0 answers the mainframe, slots 1 and 2 a switch and a multimeter module, slot 3 the
// multifunction module and slot 4 "no further slots", so a session without a slot list finds the
// module. Any other request to a slot other than 3 succeeds without values.
//
//   fake_mainframe_server --host 127.0.0.253 [--seconds 300]
//
// It prints one line when it listens and one with the number of requests received when it ends.
// Exit status 0 after a normal end, 1 when it cannot listen, 2 on bad arguments. Linux only.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <iterator>
#include <string>

#include "fake_mainframe.h"
#include "library/CommonRequests.h"
#include "library/SlotInfo.h"
#include "loopback_address.h"
#include "multifunction_module.h"

using zelk::test::IsLoopbackAddress;

namespace {

constexpr int kSlot = 3;
constexpr long kDefaultSeconds = 300;
constexpr long kMostSeconds = 86400;

int Usage(const char* why) {
    std::fprintf(stderr,
                 "fake_mainframe_server: %s\n"
                 "usage: fake_mainframe_server --host 127.0.0.N [--seconds 1..%ld]\n",
                 why, kMostSeconds);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string host;
    long seconds = kDefaultSeconds;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--host") == 0 && hasValue) {
            host = argv[++i];
        } else if (std::strcmp(argv[i], "--seconds") == 0 && hasValue) {
            char* end = nullptr;
            seconds = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || seconds < 1 || seconds > kMostSeconds) {
                return Usage("--seconds takes a whole number of seconds");
            }
        } else {
            return Usage((std::string("unexpected argument ") + argv[i]).c_str());
        }
    }
    if (!IsLoopbackAddress(host)) {
        return Usage("--host takes a loopback address 127.x.y.z");
    }

    // The stop signals wait for sigtimedwait; blocked before the fake's thread starts, which
    // inherits the mask.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    try {
        zelk::test::FakeMainframe fake(host);
        zelk::test::ScriptExampleMainframe(fake, kSlot);
        fake.OnRequest(zelk::test::kAnySlot, zelk::RequestCode::GetModuleType,
                       [](const zelk::test::Request& request) {
                           namespace type = zelk::ModuleType;
                           const std::int32_t types[] = {type::kMainframe, type::kSwitch,
                                                         type::kDmm, type::kMultifunction};
                           std::int32_t reported = request.slot < std::size(types)
                                                       ? types[request.slot]
                                                       : type::kNoFurtherSlots;
                           return zelk::test::Reply::Values(0, "%4", &reported);
                       });
        std::printf(
            "fake mainframe listening on %s:7117, module in slot %d (%d counter, %d DAC, %d "
            "digital-I/O channels), for at most %ld s\n",
            fake.Host().c_str(), kSlot, static_cast<int>(zelk::test::kExampleCounters),
            static_cast<int>(zelk::test::kExampleDacs), static_cast<int>(zelk::test::kExampleDios),
            seconds);
        std::fflush(stdout);

        const timespec limit{static_cast<time_t>(seconds), 0};
        const int signal = sigtimedwait(&stops, nullptr, &limit);
        std::printf("fake mainframe on %s stopped (%s), %zu requests received\n",
                    fake.Host().c_str(), signal < 0 ? "time is up" : "signal", fake.RequestCount());
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "fake_mainframe_server: %s\n", failure.what());
        return 1;
    }
    return 0;
}
