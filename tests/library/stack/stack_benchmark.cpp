// One operation round trip through SendOperation and ReceiveOperationResponse against a loopback
// peer, beside a raw-socket ping-pong of the same bytes with the same peer; prints the ratio.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "network_stack.h"

using namespace zelk::stack;

namespace {

constexpr uint32_t kCode = 0x00090101;
constexpr int kPort = 7117;

// The request "%4 %8" and its reply "%4 %8" as they travel: header frame and argument frame.
std::vector<uint8_t> Frames(uint32_t code, uint16_t flags, int32_t first, double second) {
    std::vector<uint8_t> header, arguments, out(4);
    uint16_t check = CheckWord(0);
    EncodeArguments(header, kOperationHeaderFormat, &check, &flags, &code);
    EncodeArguments(arguments, "%4 %8", &first, &second);
    EncodeFrameHeader(3, static_cast<uint16_t>(header.size()), out.data());
    out.insert(out.end(), header.begin(), header.end());
    out.resize(out.size() + 4);
    EncodeFrameHeader(3, static_cast<uint16_t>(arguments.size()), out.data() + out.size() - 4);
    out.insert(out.end(), arguments.begin(), arguments.end());
    return out;
}

bool ReadExactly(int socket, uint8_t* data, size_t length) {
    while (length > 0) {
        ssize_t got = recv(socket, data, length, 0);
        if (got <= 0) {
            return false;
        }
        data += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

bool WriteAll(int socket, const uint8_t* data, size_t length) {
    while (length > 0) {
        ssize_t sent = send(socket, data, length, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

void NoDelay(int socket) {
    int one = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Answers every request of known size with the prepared reply, its check word set to the
// reply's frame position, on one connection.
class Peer {
public:
    explicit Peer(const std::string& host) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kPort);
        inet_pton(AF_INET, host.c_str(), &address.sin_addr);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 1) != 0) {
            std::perror("peer");
        }
        thread_ = std::thread([this] { Serve(); });
    }
    ~Peer() {
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }

private:
    void Serve() {
        int connection = accept(listener_, nullptr, nullptr);
        if (connection < 0) {
            return;
        }
        NoDelay(connection);
        const std::vector<uint8_t> request = Frames(kCode, kRequestFlags, 1, 2.0);
        std::vector<uint8_t> reply = Frames(ReplyCode(kCode), kReplyHasArguments, 0, 4.5);
        std::vector<uint8_t> incoming(request.size());
        for (int32_t frame = 0;; frame += 2) {
            if (!ReadExactly(connection, incoming.data(), incoming.size())) {
                break;
            }
            const uint16_t check = CheckWord(frame);
            reply[4] = static_cast<uint8_t>(check >> 8);
            reply[5] = static_cast<uint8_t>(check);
            if (!WriteAll(connection, reply.data(), reply.size())) {
                break;
            }
        }
        close(connection);
    }

    int listener_ = -1;
    std::thread thread_;
};

void StackRoundTrip(benchmark::State& state) {
    const std::string host = zelk::test::LoopbackHost(0);
    Peer peer(host);
    NodeAddressList addresses, ok, failed;
    AddNodeAddress(&addresses, (host + " 3").c_str());
    NetworkClient* raw = nullptr;
    if (CreateNetworkClient(&raw, kClientSkipMismatched, &addresses, &ok, &failed) != 0 ||
        FirstAddress(&failed) != nullptr) {
        state.SkipWithError("no connection to the peer");
        FreeNetworkClient(raw);
        return;
    }
    NetworkClientPtr client(raw);
    int32_t channel = 1, status = -1;
    double value = 2.0, received = 0;
    for (auto _ : state) {
        int32_t node = 0;
        if (SendOperation(raw, 0, kCode, "%4 %8", &channel, &value) != 2 ||
            ReceiveOperationResponse(raw, &node, ReplyCode(kCode), "%4 %8", &status, &received) !=
                2) {
            state.SkipWithError("round trip failed");
            break;
        }
        benchmark::DoNotOptimize(received);
    }
}

void RawPingPong(benchmark::State& state) {
    const std::string host = zelk::test::LoopbackHost(1);
    Peer peer(host);
    int connection = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        state.SkipWithError("no connection to the peer");
        close(connection);
        return;
    }
    NoDelay(connection);
    const std::vector<uint8_t> request = Frames(kCode, kRequestFlags, 1, 2.0);
    std::vector<uint8_t> reply(request.size());
    for (auto _ : state) {
        if (!WriteAll(connection, request.data(), request.size()) ||
            !ReadExactly(connection, reply.data(), reply.size())) {
            state.SkipWithError("ping-pong failed");
            break;
        }
        benchmark::DoNotOptimize(reply.data());
    }
    close(connection);
}

BENCHMARK(StackRoundTrip)->UseRealTime();
BENCHMARK(RawPingPong)->UseRealTime();

// Keeps the time per iteration of each benchmark to print their ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                perIteration[run.benchmark_name()] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
    }
    std::map<std::string, double> perIteration;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto stack = reporter.perIteration.find("StackRoundTrip/real_time");
    const auto raw = reporter.perIteration.find("RawPingPong/real_time");
    if (stack != reporter.perIteration.end() && raw != reporter.perIteration.end() &&
        raw->second > 0) {
        std::printf("stack round trip / raw ping-pong: %.2f (%.1f us vs %.1f us)\n",
                    stack->second / raw->second, stack->second * 1e6, raw->second * 1e6);
    }
    benchmark::Shutdown();
    return 0;
}
