// ReadFifo of full blocks through the implementation layer against a loopback peer, beside a raw
// client that exchanges the same requests over a plain blocking socket with an identical peer:
// the FIFO version, then one block request per block, each reply a full block (1169 scans, a
// 32,756-byte payload). The two are timed alternately (interleaved samples) with the client and
// the peers pinned; prints the median ratio ReadFifo / raw with its spread, for 1, 10 and 100
// blocks. A plain program for both targets (under Wine on Windows); it never fails on a number.
//
//   fifo_read_benchmark [--samples N] [--batch N] [--client-cpu N] [--peer-cpu N]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchmark_module.h"
#include "implementation/Multifunction.h"
#include "implementation/MultifunctionMeasurement.h"
#include "implementation/RequestCodes.h"
#include "interleaved_ratio.h"
#include "library/ZelkException.h"
#include "network_stack.h"
#include "peer_pair.h"

using namespace zelk;
using namespace zelk::benchmarking;

namespace {

// ReadFifo through a session of the implementation layer.
class DriverClient {
public:
    DriverClient() {
        try {
            const std::string options =
                "Simulate=False,QueryInstrStatus=False, DriverSetup = slots=(" +
                std::to_string(kModuleSlot) + "=x)";
            connected_ = root_.Initialize("TCPIP0::" + PeerPair::StackHost() + "::INSTR", false,
                                          false, options) >= 0;
        } catch (const ZelkException& failure) {
            std::fprintf(stderr, "Initialize: 0x%08X %s\n", static_cast<unsigned>(failure.code),
                         failure.message.c_str());
        }
    }
    bool Connected() const { return connected_; }

    bool Reads(int count, std::int32_t blocks) {
        const std::int32_t scans = blocks * kScansPerBlock;
        for (int i = 0; i < count; ++i) {
            if (root_.Measurement->ReadFifo(1000, scans, data_, times_, fractions_) != 0 ||
                static_cast<std::int32_t>(times_.size()) != scans) {
                return false;
            }
        }
        return true;
    }

private:
    ImpMultifunction root_;
    bool connected_ = false;
    std::vector<double> data_;
    std::vector<double> times_;
    std::vector<double> fractions_;
};

// The same requests over a plain blocking socket: each request sent whole, its reply read whole.
class RawClient {
public:
    explicit RawClient(const BenchmarkPeer::Replies& replies) {
        socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        const sockaddr_in address = AddressOf(PeerPair::RawHost());
        if (connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            CloseRaw(socket_);
            socket_ = kNoSocket;
            return;
        }
        NoDelay(socket_);
        std::int32_t scans = kScansPerBlock, wait = 1000;
        version_ = OperationBytes(kModuleSlot, 0, stack::kRequestFlags,
                                  RequestCode::MeasurementGetFifoVersion, {});
        block_ = OperationBytes(kModuleSlot, 0, stack::kRequestFlags,
                                RequestCode::MeasurementReadFifoBlock,
                                EncodedArguments("%4 %4", &scans, &wait));
        auto replySize = [&](std::uint32_t code) {
            return OperationBytes(kModuleSlot, 0, 1, 0, replies.at(code)).size();
        };
        versionReply_.resize(replySize(RequestCode::MeasurementGetFifoVersion));
        blockReply_.resize(replySize(RequestCode::MeasurementReadFifoBlock));
    }
    ~RawClient() {
        if (socket_ != kNoSocket) {
            CloseRaw(socket_);
        }
    }
    bool Connected() const { return socket_ != kNoSocket; }

    bool Reads(int count, std::int32_t blocks) {
        for (int i = 0; i < count; ++i) {
            if (!Exchange(version_, versionReply_)) {
                return false;
            }
            for (std::int32_t block = 0; block < blocks; ++block) {
                if (!Exchange(block_, blockReply_)) {
                    return false;
                }
            }
        }
        return true;
    }

private:
    bool Exchange(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply) {
        return WriteAll(socket_, request.data(), request.size()) &&
               ReadExactly(socket_, reply.data(), reply.size());
    }

    Socket socket_ = kNoSocket;
    std::vector<uint8_t> version_;
    std::vector<uint8_t> block_;
    std::vector<uint8_t> versionReply_;
    std::vector<uint8_t> blockReply_;
};

}  // namespace

int main(int argc, char** argv) {
    BenchmarkOptions options{31, 20};
    if (!SetUpBenchmark(argc, argv, &options)) {
        return 2;
    }

    const BenchmarkPeer::Replies replies = BenchmarkModuleReplies();
    const PeerPair peers(options.peerCpu, replies);
    if (!peers.Listening()) {
        return 1;
    }
    DriverClient driver;
    RawClient raw(replies);
    if (!driver.Connected() || !raw.Connected()) {
        std::fprintf(stderr, "no connection to the peers\n");
        return 1;
    }
    std::printf(
        "client on processor %d, peers on processor %d; %d samples of %d reads (of 100 "
        "blocks: a tenth as many)\n",
        options.clientCpu, options.peerCpu, options.samples, options.batch);
    for (const std::int32_t blocks : {1, 10, 100}) {
        const int reads = blocks < 100 ? options.batch : std::max(options.batch / 10, 1);
        // Warm-up: connections, caches and processor clocks settle.
        if (!driver.Reads(reads, blocks) || !raw.Reads(reads, blocks)) {
            std::fprintf(stderr, "read failed\n");
            return 1;
        }
        const auto times = TimeInterleaved(
            options.samples, [&] { return driver.Reads(reads, blocks); },
            [&] { return raw.Reads(reads, blocks); });
        if (!times.complete) {
            std::fprintf(stderr, "read failed\n");
            return 1;
        }
        const double perRead = 1e6 / reads;
        std::printf("%d block(s): ReadFifo %.1f us, raw exchange %.1f us (medians)\n", blocks,
                    SpreadOf(times.secondsA).median * perRead,
                    SpreadOf(times.secondsB).median * perRead);
        PrintRatio(("ReadFifo / raw, " + std::to_string(blocks) + " block(s)").c_str(),
                   times.ratios);
    }
    return 0;
}
