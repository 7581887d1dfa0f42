// Two identical benchmark peers (benchmark_peer.h) serving the benchmark module
// (benchmark_module.h) in a process of their own, as a mainframe is a machine of its own: the
// peers of the end-to-end benchmark of the DLL, which starts this program. Once both listen on
// port 7117 of their hosts, it connects to the benchmark's control address (port 7117) and serves
// until that connection ends: the benchmark closes it, or ends in whatever way, and the peers end
// with it. A program that cannot listen or connect ends at once.
//
//   benchmark_peers --host 127.0.0.A --host 127.0.0.B --control 127.0.0.C [--cpu N]
//
// --cpu pins both peers' threads to processor N (default: unpinned). Exit status 0 after the
// control connection ended, 1 when it cannot listen or connect, 2 on bad arguments. Prints
// nothing but its failures. Both targets.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "benchmark_module.h"
#include "benchmark_peer.h"
#include "loopback_address.h"
#include "network_stack.h"
#include "protocol.h"

using namespace zelk;
using namespace zelk::benchmarking;

using zelk::test::IsLoopbackAddress;

namespace {

int Usage(const char* why) {
    std::fprintf(stderr,
                 "benchmark_peers: %s\n"
                 "usage: benchmark_peers --host 127.0.0.A --host 127.0.0.B --control 127.0.0.C "
                 "[--cpu N]\n",
                 why);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> hosts;
    std::string control;
    int cpu = -1;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--host") == 0 && hasValue) {
            hosts.emplace_back(argv[++i]);
        } else if (std::strcmp(argv[i], "--control") == 0 && hasValue) {
            control = argv[++i];
        } else if (std::strcmp(argv[i], "--cpu") == 0 && hasValue) {
            cpu = std::atoi(argv[++i]);
        } else {
            return Usage((std::string("unexpected argument ") + argv[i]).c_str());
        }
    }
    if (hosts.size() != 2 || !IsLoopbackAddress(hosts[0]) || !IsLoopbackAddress(hosts[1]) ||
        !IsLoopbackAddress(control)) {
        return Usage("two --host and one --control, each a loopback address 127.x.y.z");
    }

    const stack::SocketsStartup sockets;
    const BenchmarkPeer::Replies replies = BenchmarkModuleReplies();
    const BenchmarkPeer first(hosts[0], cpu, replies);
    const BenchmarkPeer second(hosts[1], cpu, replies);
    if (sockets.Result() != 0 || !first.Listening() || !second.Listening()) {
        std::fprintf(stderr, "benchmark_peers: cannot listen on %s and %s port %d\n",
                     hosts[0].c_str(), hosts[1].c_str(), stack::kDefaultPort);
        return 1;
    }
    const Socket link = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const sockaddr_in address = AddressOf(control);
    if (connect(link, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "benchmark_peers: cannot connect to %s port %d\n", control.c_str(),
                     stack::kDefaultPort);
        CloseRaw(link);
        return 1;
    }
    char byte = 0;
    while (recv(link, &byte, 1, 0) > 0) {
    }
    // The peers' threads may still serve a connection that the benchmark left open; ending the
    // process closes everything at once, where destroying the peers would wait for them.
    std::fflush(nullptr);
    std::_Exit(0);
}
