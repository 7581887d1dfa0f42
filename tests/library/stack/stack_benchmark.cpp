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
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// after the socket headers
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "interleaved_ratio.h"
#include "loopback.h"
#include "network_stack.h"

using namespace zelk::stack;
using zelk::benchmarking::PrintRatio;
using zelk::benchmarking::SpreadOf;
using zelk::benchmarking::TimeInterleaved;

namespace {

constexpr uint32_t kCode = 0x00090101;
constexpr uint16_t kPort = 7117;
// The two addresses of the program's loopback range.
const std::string kStackPeerHost = zelk::test::LoopbackHost(0);
const std::string kRawPeerHost = zelk::test::LoopbackHost(1);

// ---- plain blocking sockets for the peers and the raw client ----

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
constexpr int kSendFlags = 0;
void CloseRaw(Socket s) {
    closesocket(s);
}
void StopListening(Socket s) {
    closesocket(s);  // ends a waiting accept
}
int CurrentCpu() {
    return static_cast<int>(GetCurrentProcessorNumber());
}
bool PinThisThread(int cpu) {
    return cpu < 0 || SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR{1} << cpu) != 0;
}
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
constexpr int kSendFlags = MSG_NOSIGNAL;
void CloseRaw(Socket s) {
    close(s);
}
void StopListening(Socket s) {
    shutdown(s, SHUT_RDWR);  // ends a waiting accept
    close(s);
}
int CurrentCpu() {
    return sched_getcpu();
}
bool PinThisThread(int cpu) {
    if (cpu < 0) {
        return true;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}
#endif

sockaddr_in AddressOf(const char* host) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    inet_pton(AF_INET, host, &address.sin_addr);
    return address;
}

void NoDelay(Socket s) {
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

bool ReadExactly(Socket s, uint8_t* data, size_t length) {
    while (length > 0) {
        const auto got = recv(s, reinterpret_cast<char*>(data), static_cast<int>(length), 0);
        if (got <= 0) {
            return false;
        }
        data += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

bool WriteAll(Socket s, const uint8_t* data, size_t length) {
    while (length > 0) {
        const auto sent =
            send(s, reinterpret_cast<const char*>(data), static_cast<int>(length), kSendFlags);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

// The request "%4 %8" and its reply "%4 %8" as they travel: header frame and argument frame.
std::vector<uint8_t> Frames(uint32_t code, uint16_t flags, int32_t first, double second) {
    std::vector<uint8_t> header, arguments, out(kFrameHeaderSize);
    uint16_t check = CheckWord(0);
    EncodeArguments(header, kOperationHeaderFormat, &check, &flags, &code);
    EncodeArguments(arguments, "%4 %8", &first, &second);
    EncodeFrameHeader(3, static_cast<uint16_t>(header.size()), out.data());
    out.insert(out.end(), header.begin(), header.end());
    out.resize(out.size() + kFrameHeaderSize);
    EncodeFrameHeader(3, static_cast<uint16_t>(arguments.size()),
                      out.data() + out.size() - kFrameHeaderSize);
    out.insert(out.end(), arguments.begin(), arguments.end());
    return out;
}

const std::vector<uint8_t>& Request() {
    static const std::vector<uint8_t> request = Frames(kCode, kRequestFlags, 1, 2.0);
    return request;
}

// Answers every request of known size on one connection with the prepared reply, its check word
// set to the reply's frame position. Runs on its own thread, pinned to `cpu`.
class Peer {
public:
    Peer(const char* host, int cpu) {
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one),
                   sizeof one);
        const sockaddr_in address = AddressOf(host);
        listening_ =
            bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            listen(listener_, 1) == 0;
        if (listening_) {
            thread_ = std::thread([this, cpu] { Serve(cpu); });
        }
    }
    ~Peer() {
        StopListening(listener_);
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    bool Listening() const { return listening_; }

private:
    void Serve(int cpu) {
        PinThisThread(cpu);
        const Socket connection = accept(listener_, nullptr, nullptr);
        if (connection == kNoSocket) {
            return;
        }
        NoDelay(connection);
        std::vector<uint8_t> reply = Frames(ReplyCode(kCode), kReplyHasArguments, 0, 4.5);
        std::vector<uint8_t> incoming(Request().size());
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
        CloseRaw(connection);
    }

    Socket listener_ = kNoSocket;
    bool listening_ = false;
    std::thread thread_;
};

// Round trips through the stack: SendOperation, then ReceiveOperationResponse.
class StackClient {
public:
    StackClient() {
        NodeAddressList addresses, ok, failed;
        AddNodeAddress(&addresses, (kStackPeerHost + " 3").c_str());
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
        const sockaddr_in address = AddressOf(kRawPeerHost.c_str());
        if (connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            CloseRaw(socket_);
            socket_ = kNoSocket;
            return;
        }
        NoDelay(socket_);
        reply_.resize(Request().size());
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

struct Options {
    int samples = 51;
    int batch = 400;
    int clientCpu = -2;  // -2: the processor the program started on
    int peerCpu = -2;    // -2: the one after the client's
};

bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (name == "--samples" && value > 0) {
            options->samples = value;
        } else if (name == "--batch" && value > 0) {
            options->batch = value;
        } else if (name == "--client-cpu") {
            options->clientCpu = value;
        } else if (name == "--peer-cpu") {
            options->peerCpu = value;
        } else {
            return false;
        }
    }
    return argc % 2 == 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: %s [--samples N] [--batch N] [--client-cpu N] [--peer-cpu N]\n",
                     argv[0]);
        return 2;
    }
    const int startCpu = CurrentCpu();
    if (options.clientCpu == -2) {
        options.clientCpu = startCpu;
    }
    if (options.peerCpu == -2) {
        const int processors = static_cast<int>(std::thread::hardware_concurrency());
        options.peerCpu =
            processors > 1 ? (std::max(options.clientCpu, 0) + 1) % processors : options.clientCpu;
    }
    if (!PinThisThread(options.clientCpu)) {
        std::fprintf(stderr, "cannot pin the client to processor %d\n", options.clientCpu);
        return 1;
    }

    SocketsStartup sockets;
    Peer stackPeer(kStackPeerHost.c_str(), options.peerCpu);
    Peer rawPeer(kRawPeerHost.c_str(), options.peerCpu);
    if (sockets.Result() != 0 || !stackPeer.Listening() || !rawPeer.Listening()) {
        std::fprintf(stderr, "the peers cannot listen on %s and %s port %u\n", kStackPeerHost.c_str(),
                     kRawPeerHost.c_str(), kPort);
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
