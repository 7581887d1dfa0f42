// The two identical in-process peers of a benchmark that compares a client of ours with a raw
// client (benchmark_peer.h), on the program's loopback range. Header-only, for plain benchmark
// programs on both targets.
#pragma once

#include <cstdio>
#include <string>

#include "benchmark_peer.h"
#include "loopback.h"
#include "network_stack.h"
#include "protocol.h"

namespace zelk::benchmarking {

// The two identical peers of a comparison, on the first two addresses of the program's loopback
// range (the one the driver's side talks to, then the raw client's), with the socket library
// started for them.
class PeerPair {
public:
    PeerPair(int cpu, const BenchmarkPeer::Replies& replies)
        : stack_(StackHost(), cpu, replies), raw_(RawHost(), cpu, replies) {}

    static std::string StackHost() { return test::LoopbackHost(0); }
    static std::string RawHost() { return test::LoopbackHost(1); }

    // False, with the reason printed, when a peer cannot serve.
    bool Listening() const {
        if (sockets_.Result() == 0 && stack_.Listening() && raw_.Listening()) {
            return true;
        }
        std::fprintf(stderr, "the peers cannot listen on %s and %s port %d\n", StackHost().c_str(),
                     RawHost().c_str(), stack::kDefaultPort);
        return false;
    }

private:
    stack::SocketsStartup sockets_;
    BenchmarkPeer stack_;
    BenchmarkPeer raw_;
};

}  // namespace zelk::benchmarking
