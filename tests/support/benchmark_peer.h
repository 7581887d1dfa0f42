// What the benchmarks that time the stack against a raw socket share: plain blocking sockets,
// thread pinning, and a lean loopback peer that answers each request with a prepared reply by its
// code. Both sides of a comparison talk to identical peers, so the peer's own cost weighs on both
// alike: two in the benchmark's own process (peer_pair.h), or two in a process of their own
// (benchmark_peers.cpp). Header-only, for plain benchmark programs on both targets.
#pragma once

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
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "network_stack.h"
#include "protocol.h"

namespace zelk::benchmarking {

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket kNoSocket = INVALID_SOCKET;
inline constexpr int kSendFlags = 0;
inline void CloseRaw(Socket s) {
    closesocket(s);
}
inline void StopListening(Socket s) {
    closesocket(s);  // ends a waiting accept
}
inline int CurrentCpu() {
    return static_cast<int>(GetCurrentProcessorNumber());
}
inline bool PinThisThread(int cpu) {
    return cpu < 0 || SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR{1} << cpu) != 0;
}
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
inline constexpr int kSendFlags = MSG_NOSIGNAL;
inline void CloseRaw(Socket s) {
    close(s);
}
inline void StopListening(Socket s) {
    shutdown(s, SHUT_RDWR);  // ends a waiting accept
    close(s);
}
inline int CurrentCpu() {
    return sched_getcpu();
}
inline bool PinThisThread(int cpu) {
    if (cpu < 0) {
        return true;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}
#endif

// The processor after `cpu` (for the peers: a mainframe is another machine, so its side of the
// wire does not share the client's processor), or `cpu` itself on a one-processor machine.
inline int NextCpu(int cpu) {
    const int processors = static_cast<int>(std::thread::hardware_concurrency());
    return processors > 1 ? (std::max(cpu, 0) + 1) % processors : cpu;
}

// The command line of a benchmark against loopback peers:
//   [--samples N] [--batch N] [--client-cpu N] [--peer-cpu N]
// By default the client runs on the processor the program started on and the peers on the next
// one; -1 leaves a thread unpinned.
struct BenchmarkOptions {
    int samples = 0;
    int batch = 0;
    int clientCpu = -2;  // -2: the processor the program started on
    int peerCpu = -2;    // -2: the one after the client's
};

// Reads the options over the defaults in `options` and pins the calling thread as the client;
// false (with the usage or the failure printed) when the program cannot go on.
inline bool SetUpBenchmark(int argc, char** argv, BenchmarkOptions* options) {
    bool valid = argc % 2 == 1;
    for (int i = 1; valid && i + 1 < argc; i += 2) {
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
            valid = false;
        }
    }
    if (!valid) {
        std::fprintf(stderr,
                     "usage: %s [--samples N] [--batch N] [--client-cpu N] [--peer-cpu N]\n",
                     argv[0]);
        return false;
    }
    if (options->clientCpu == -2) {
        options->clientCpu = CurrentCpu();
    }
    if (options->peerCpu == -2) {
        options->peerCpu = NextCpu(options->clientCpu);
    }
    if (!PinThisThread(options->clientCpu)) {
        std::fprintf(stderr, "cannot pin the client to processor %d\n", options->clientCpu);
        return false;
    }
    return true;
}

inline sockaddr_in AddressOf(const std::string& host) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(stack::kDefaultPort));
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    return address;
}

inline void NoDelay(Socket s) {
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

inline bool ReadExactly(Socket s, uint8_t* data, size_t length) {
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

inline bool WriteAll(Socket s, const uint8_t* data, size_t length) {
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

// The argument payload of `values` in `format` (argument_format.h).
template <typename... P>
std::vector<uint8_t> EncodedArguments(const char* format, P... values) {
    std::vector<uint8_t> payload;
    stack::EncodeArguments(payload, format, values...);
    return payload;
}

// One frame as it travels: its 4-byte header, then the payload.
inline void AppendFrame(std::vector<uint8_t>& out, uint8_t slot,
                        const std::vector<uint8_t>& payload) {
    const size_t at = out.size();
    out.resize(at + stack::kFrameHeaderSize);
    stack::EncodeFrameHeader(slot, static_cast<uint16_t>(payload.size()), out.data() + at);
    out.insert(out.end(), payload.begin(), payload.end());
}

// An operation as it travels: the header frame (check word of frame position `frame`, flags,
// code) and the argument frame with `arguments` as its payload.
inline std::vector<uint8_t> OperationBytes(uint8_t slot, int32_t frame, uint16_t flags,
                                           uint32_t code, const std::vector<uint8_t>& arguments) {
    std::vector<uint8_t> header(stack::kOperationHeaderSize);
    const uint16_t check = stack::CheckWord(frame);
    header[0] = static_cast<uint8_t>(check >> 8);
    header[1] = static_cast<uint8_t>(check);
    header[2] = static_cast<uint8_t>(flags >> 8);
    header[3] = static_cast<uint8_t>(flags);
    for (int k = 0; k < 4; ++k) {
        header[4 + k] = static_cast<uint8_t>(code >> (24 - 8 * k));
    }
    std::vector<uint8_t> out;
    AppendFrame(out, slot, header);
    AppendFrame(out, slot, arguments);
    return out;
}

// Answers every request on one connection (header frame + argument frame, any sizes) with the
// argument payload prepared for its code, or a bare status 0; the check word of each reply is its
// frame position. Runs on its own thread, pinned to `cpu`.
class BenchmarkPeer {
public:
    // Reply argument payloads by request code.
    using Replies = std::map<uint32_t, std::vector<uint8_t>>;

    BenchmarkPeer(const std::string& host, int cpu, Replies replies)
        : replies_(std::move(replies)) {
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one),
                   sizeof one);
        const sockaddr_in address = AddressOf(host);
        listening_ =
            bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            listen(listener_, 4) == 0;
        if (listening_) {
            thread_ = std::thread([this, cpu] { Serve(cpu); });
        }
    }
    ~BenchmarkPeer() {
        StopListening(listener_);
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    BenchmarkPeer(const BenchmarkPeer&) = delete;
    BenchmarkPeer& operator=(const BenchmarkPeer&) = delete;
    bool Listening() const { return listening_; }

private:
    // Serves connections one after another (a client that connects anew is served anew).
    void Serve(int cpu) {
        PinThisThread(cpu);
        for (;;) {
            const Socket connection = accept(listener_, nullptr, nullptr);
            if (connection == kNoSocket) {
                return;
            }
            NoDelay(connection);
            Answer(connection);
            CloseRaw(connection);
        }
    }

    // The length of the frame at `at` when it is complete in `in`, else 0.
    static size_t CompleteFrame(const std::vector<uint8_t>& in, size_t at, size_t end) {
        stack::FrameHeader header;
        if (end - at < stack::kFrameHeaderSize ||
            !stack::DecodeFrameHeader(in.data() + at, &header)) {
            return 0;
        }
        const size_t length = stack::kFrameHeaderSize + header.length;
        return end - at >= length ? length : 0;
    }

    // Reads what arrives (one receive takes all the socket holds) and answers every complete
    // request in it, in order.
    void Answer(Socket connection) {
        // Whole replies by slot and code, made on first use.
        std::map<std::pair<uint8_t, uint32_t>, std::vector<uint8_t>> prepared;
        const std::vector<uint8_t> statusOnly(4, 0);
        std::vector<uint8_t> in(2 * 65536);
        size_t begin = 0, end = 0;
        for (int32_t frame = 0;;) {
            const size_t first = CompleteFrame(in, begin, end);
            const size_t second = first > 0 ? CompleteFrame(in, begin + first, end) : 0;
            if (second == 0) {
                // Not a whole request yet: keep the unread bytes at the front and receive more.
                std::memmove(in.data(), in.data() + begin, end - begin);
                end -= begin;
                begin = 0;
                const auto got = recv(connection, reinterpret_cast<char*>(in.data() + end),
                                      static_cast<int>(in.size() - end), 0);
                if (got <= 0) {
                    return;
                }
                end += static_cast<size_t>(got);
                continue;
            }
            const uint8_t* header = in.data() + begin;
            if (first < stack::kFrameHeaderSize + stack::kOperationHeaderSize) {
                return;
            }
            const uint8_t slot = header[1];
            const uint8_t* operation = header + stack::kFrameHeaderSize;
            const uint32_t code = static_cast<uint32_t>(operation[4]) << 24 |
                                  static_cast<uint32_t>(operation[5]) << 16 |
                                  static_cast<uint32_t>(operation[6]) << 8 | operation[7];
            begin += first + second;
            auto reply = prepared.find({slot, code});
            if (reply == prepared.end()) {
                auto payload = replies_.find(code);
                const std::vector<uint8_t>& replyArguments =
                    payload != replies_.end() ? payload->second : statusOnly;
                reply = prepared
                            .emplace(std::pair{slot, code},
                                     OperationBytes(slot, 0, stack::kReplyHasArguments,
                                                    stack::ReplyCode(code), replyArguments))
                            .first;
            }
            std::vector<uint8_t>& bytes = reply->second;
            const uint16_t check = stack::CheckWord(frame);
            bytes[4] = static_cast<uint8_t>(check >> 8);
            bytes[5] = static_cast<uint8_t>(check);
            frame += 2;
            if (!WriteAll(connection, bytes.data(), bytes.size())) {
                return;
            }
        }
    }

    Replies replies_;
    Socket listener_ = kNoSocket;
    bool listening_ = false;
    std::thread thread_;
};

}  // namespace zelk::benchmarking
