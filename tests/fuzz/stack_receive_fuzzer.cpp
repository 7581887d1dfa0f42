// Feeds arbitrary peer bytes through the stack's receive path: frame headers, reply matching and
// the read pass of several reply formats, plus the decoder over a plain byte span.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "endpoint.h"
#include "network_stack.h"

using namespace zelk::stack;

namespace {

constexpr size_t kMaxInput = 64 * 1024;  // stays below the socket pair's buffer

// A client whose one connection is one end of a socket pair; nodes 0 and 1 are slots 3 and 4.
// With waiting set, its receives wait in slices (the peer is gone after its bytes, so no wait
// lasts); otherwise each receive is one attempt.
NetworkClient* MakeClient(int socket, int32_t flags, bool waiting) {
    auto* client = new NetworkClient;
    client->flags = flags;
    client->timeoutSeconds = 0;
    client->timeoutNanoseconds = waiting ? 300'000'000 : 0;
    auto endpoint = std::make_unique<NetworkEndpoint>();
    endpoint->host = "peer";
    endpoint->socket = socket;
    endpoint->slotMap.assign(5, nullptr);
    for (int32_t index = 0; index < 2; ++index) {
        auto node = std::make_unique<NetworkNode>();
        node->endpoint = endpoint.get();
        node->slot = static_cast<uint8_t>(3 + index);
        node->nodeIndex = index;
        endpoint->slotMap[node->slot] = node.get();
        client->nodes.push_back(std::move(node));
    }
    client->nodeCount = 2;
    client->nodeTable = {client->nodes[0].get(), client->nodes[1].get()};
    client->endpoints.push_back(std::move(endpoint));
    return client;
}

// Reads replies with one of several formats until the bytes run out or an error stops it.
void ReadReplies(NetworkClient* client, uint8_t selector) {
    for (int round = 0; round < 64; ++round) {
        int32_t node = (selector & 0x40) != 0 ? -1 : (selector >> 7);
        int32_t status = 0, count = 0, other = 0, second = 0;
        double value = 0;
        uint8_t* text = nullptr;
        uint8_t* text2 = nullptr;
        int32_t buffer[4] = {};
        int32_t* own = buffer;
        int32_t capacity = 4;
        int32_t result = 0;
        const uint32_t expected = 0x8000FFFCu ^ (selector & 0x3);
        switch ((selector + round) % 6) {
            case 0:
                result = ReceiveOperationResponse(client, &node, expected, "%4", &status);
                break;
            case 1:
                result = ReceiveOperationResponse(client, &node, expected, "%4 %8 %2 %1", &status,
                                                  &value, &other, &other);
                break;
            case 2:
                result = ReceiveOperationResponse(client, &node, expected, "%4 %a1 %a1", &status,
                                                  &count, &text, &second, &text2);
                break;
            case 3:
                result = ReceiveOperationResponse(client, &node, expected, "%4 %a4", &status,
                                                  &capacity, &own);
                break;
            case 4:
                result = ReceiveFrame(client, &node, "%84 %a8", buffer, &count, &text);
                DiscardFrame(client);
                break;
            default: {
                uint8_t raw[37];
                result = ReceiveRaw(client, &node, raw, sizeof raw);
                break;
            }
        }
        FreeReceivedArray(text);
        FreeReceivedArray(text2);
        if (result < 0) {
            return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const uint8_t selector = data[0];
    std::span<const uint8_t> bytes(data + 1, std::min(size - 1, kMaxInput));

    int32_t status = 0, count = 0;
    uint8_t* text = nullptr;
    DecodeArguments(bytes, "%4 %a1", &status, &count, &text);
    FreeReceivedArray(text);

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        return 0;
    }
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = write(pair[1], bytes.data() + written, bytes.size() - written);
        if (n <= 0) {
            break;
        }
        written += static_cast<size_t>(n);
    }
    close(pair[1]);  // the peer is gone after its bytes: reads end instead of waiting
    NetworkClient* client = MakeClient(pair[0], (selector & 0x20) != 0 ? kClientSkipMismatched : 0,
                                       (selector & 0x10) != 0);
    ReadReplies(client, selector);
    FreeNetworkClient(client);
    return 0;
}
