// Instrument side of the error queue: the error-count poll after a success and the instrument
// error query. Both reach the nodes of the session's module type through the slot manager's
// first network client.

#include "library/CommonRequests.h"
#include "library/ErrorQueue.h"
#include "library/LibrarySession.h"
#include "library/stack/network_stack.h"

namespace zelk {

std::int32_t ErrorQueue::ReadInstrumentErrorCount(std::int64_t& errorCount) {
    errorCount = 0;
    SlotManager& slotManager = session_->GetSlotManager();
    const std::vector<std::int32_t> nodes =
        slotManager.GetSlotsOfType(session_->GetOptions().moduleType);
    stack::NetworkClient* client = slotManager.GetClient(0);
    const CommonRequest& request = CommonRequests::GetErrorCount;

    // Every request leaves before the first reply is read; a later success never clears an
    // earlier failure.
    std::int32_t result = SendToEachNode(client, nodes, request);
    for (const std::int32_t node : nodes) {
        std::int32_t replyNode = node;
        std::int32_t replyStatus = 0;
        std::int32_t count = 0;
        const std::int32_t received = CheckValueCount(
            stack::ReceiveOperationResponse(client, &replyNode, request.ReplyCode(),
                                            request.replyFormat, &replyStatus, &count),
            request.ReplyCount());
        if (received < 0) {
            result = received;
        } else if (replyStatus < 0) {
            result = replyStatus;
        } else {
            errorCount += count;
        }
    }
    return result;
}

std::int32_t ErrorQueue::QueryInstrumentError(std::int32_t& instrumentCode, bool& asked) {
    instrumentCode = 0;
    SlotManager& slotManager = session_->GetSlotManager();
    const std::vector<std::int32_t> nodes =
        slotManager.GetSlotsOfType(session_->GetOptions().moduleType);
    asked = !nodes.empty();
    if (!asked) {
        return 0;
    }
    stack::NetworkClient* client = slotManager.GetClient(0);
    const CommonRequest& request = CommonRequests::GetInstrumentError;
    std::int32_t node = nodes.front();
    std::uint8_t selector = 255;
    const std::int32_t sent = CheckValueCount(
        stack::SendOperation(client, node, request.code, request.argumentFormat, &selector),
        request.ArgumentCount());

    std::int32_t replyStatus = 0;
    std::int32_t unused = 0;
    std::int32_t code = 0;
    const std::int32_t received = CheckValueCount(
        stack::ReceiveOperationResponse(client, &node, request.ReplyCode(), request.replyFormat,
                                        &replyStatus, &unused, &code),
        request.ReplyCount());
    if (received < 0) {
        return received;
    }
    instrumentCode = code;
    return replyStatus != 0 ? replyStatus : sent;
}

}  // namespace zelk
