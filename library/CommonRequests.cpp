/*
 * Turns the stack's value counts into plain statuses and sends one request to a list of nodes,
 * passing each send through that count check.
 */
#include "library/CommonRequests.h"

#include "library/stack/network_stack.h"

namespace zelk {

std::int32_t CheckValueCount(std::int32_t result, std::int32_t expectedCount) {
    if (result < 0) {
        return result;
    }
    return result == 0 || result == expectedCount ? 0 : stack::StackErrors::ArgumentMismatch;
}

std::int32_t SendToEachNode(stack::NetworkClient* client, const std::vector<std::int32_t>& nodes,
                            const CommonRequest& request) {
    std::int32_t result = 0;
    for (const std::int32_t node : nodes) {
        const std::int32_t sent = CheckValueCount(
            stack::SendOperation(client, node, request.code, request.argumentFormat),
            request.ArgumentCount());
        // Successes are not stored, so a later good send cannot hide an earlier failure.
        if (sent < 0) {
            result = sent;
        }
    }
    return result;
}

}  // namespace zelk
