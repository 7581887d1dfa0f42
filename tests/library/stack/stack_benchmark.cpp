// One operation round trip through SendOperation and ReceiveOperationResponse against a loopback
// peer, beside a raw-socket ping-pong of the same bytes with an identical peer. The two are timed
// alternately in batches (interleaved samples) with the client and the peers pinned to chosen
// processors; prints the median ratio stack / raw and its spread. A plain program for both
// targets (under Wine on Windows); it never fails on a number.
//
//   stack_benchmark [--samples N] [--batch N] [--client-cpu N] [--peer-cpu N]
//
// By default the client runs on the processor the program started on and both peers on the next
// one: a mainframe is another machine, so its side of the wire does not share the client's
// processor. -1 leaves a thread unpinned; the same number for both puts them on one processor.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "interleaved_ratio.h"
#include "loopback.h"
#include "network_stack.h"
#include "peer_pair.h"

using namespace zelk::stack;
using namespace zelk::benchmarking;

namespace {

constexpr uint32_t kCode = 0x00090101;

// The arguments "%4 %8" of the request and of its reply.
std::vector<uint8_t> Arguments(int32_t first, double second) {
    std::vector<uint8_t> arguments;
    EncodeArguments(arguments, "%4 %8", &first, &second);
    return arguments;
}

const std::vector<uint8_t>& Request() {
    static const std::vector<uint8_t> request =
        OperationBytes(3, 0, kRequestFlags, kCode, Arguments(1, 2.0));
    return request;
}

BenchmarkPeer::Replies PeerReplies() {
    return {{kCode, Arguments(0, 4.5)}};
}

// Round trips through the stack: SendOperation, then ReceiveOperationResponse.
class StackClient {
public:
    StackClient() {
        NodeAddressList addresses, ok, failed;
        AddNodeAddress(&addresses, (PeerPair::StackHost() + " 3").c_str());
        NetworkClient* raw = nullptr;
        if (CreateNetworkClient(&raw, kClientSkipMismatched, &addresses, &ok, &failed) == 0 &&
            FirstAddress(&failed) == nullptr) {
            client_.reset(raw);
        } else {
            FreeNetworkClient(raw);
        }
    }
    bool Connected() const { return client_ != nullptr; }

    bool RoundTrips(int count) {
        int32_t channel = 1, status = -1;
        double value = 2.0, received = 0;
        for (int i = 0; i < count; ++i) {
            int32_t node = 0;
            if (SendOperation(client_.get(), 0, kCode, "%4 %8", &channel, &value) != 2 ||
                ReceiveOperationResponse(client_.get(), &node, ReplyCode(kCode), "%4 %8", &status,
                                         &received) != 2) {
                return false;
            }
        }
        return received == 4.5;
    }

private:
    NetworkClientPtr client_;
};

// Round trips of the same bytes over a plain blocking socket: one send, then the reply.
class RawClient {
public:
    RawClient() {
        socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        const sockaddr_in address = AddressOf(PeerPair::RawHost());
        if (connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            CloseRaw(socket_);
            socket_ = kNoSocket;
            return;
        }
        NoDelay(socket_);
        reply_.resize(
            OperationBytes(3, 0, kReplyHasArguments, ReplyCode(kCode), Arguments(0, 4.5)).size());
    }
    ~RawClient() {
        if (socket_ != kNoSocket) {
            CloseRaw(socket_);
        }
    }
    bool Connected() const { return socket_ != kNoSocket; }

    bool RoundTrips(int count) {
        for (int i = 0; i < count; ++i) {
            if (!WriteAll(socket_, Request().data(), Request().size()) ||
                !ReadExactly(socket_, reply_.data(), reply_.size())) {
                return false;
            }
        }
        return true;
    }

private:
    Socket socket_ = kNoSocket;
    std::vector<uint8_t> reply_;
};

}  // namespace

int main(int argc, char** argv) {
    BenchmarkOptions options{51, 400};
    if (!SetUpBenchmark(argc, argv, &options)) {
        return 2;
    }

    const PeerPair peers(options.peerCpu, PeerReplies());
    if (!peers.Listening()) {
        return 1;
    }
    StackClient stack;
    RawClient raw;
    if (!stack.Connected() || !raw.Connected()) {
        std::fprintf(stderr, "no connection to the peers\n");
        return 1;
    }
    // Warm-up: connections, caches and processor clocks settle.
    if (!stack.RoundTrips(options.batch) || !raw.RoundTrips(options.batch)) {
        std::fprintf(stderr, "round trip failed\n");
        return 1;
    }

    const auto times = TimeInterleaved(
        options.samples, [&] { return stack.RoundTrips(options.batch); },
        [&] { return raw.RoundTrips(options.batch); });
    if (!times.complete) {
        std::fprintf(stderr, "round trip failed\n");
        return 1;
    }
    const double perRoundTrip = 1e6 / options.batch;
    auto microseconds = [&](const std::vector<double>& seconds) {
        return SpreadOf(seconds).median * perRoundTrip;
    };
    std::printf("client on processor %d, peers on processor %d; %d samples of %d round trips\n",
                options.clientCpu, options.peerCpu, options.samples, options.batch);
    std::printf("round trip: stack %.2f us, raw ping-pong %.2f us (medians)\n",
                microseconds(times.secondsA), microseconds(times.secondsB));
    PrintRatio("stack round trip / raw ping-pong", times.ratios);
    return 0;
}
