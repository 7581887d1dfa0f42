/*
 * Connects a session to its slots and lets callers look them up. Connect turns the given modules
 * into the slot list and creates clients that each address the whole list in the same order, so a
 * list index is also the node index in every request. Requests go out with SendOperation or
 * SendToEachNode, and their replies are read afterwards. Disconnect sends the close requests and
 * empties both lists, which ends the use of earlier indices and client pointers. Discovery,
 * inventory and slot flags leave these lists alone and work through a temporary client for one
 * host, where the node index is the physical slot.
 */
#include "library/SlotManager.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "library/CommonRequests.h"
#include "library/LibrarySession.h"
#include "library/StatusMessages.h"
#include "library/TextUtils.h"
#include "library/stack/network_stack.h"

namespace zelk {

using stack::NetworkClient;
using stack::NetworkClientPtr;
using stack::NodeAddress;
using stack::NodeAddressList;
using stack::TimeValue;
namespace StackErrors = stack::StackErrors;

namespace {

// The blanks on both sides separate the three parts of an address, so host "h" and slot 3 give "h
// 7117 3".
constexpr const char* kPortText = " 7117 ";
constexpr std::size_t kMaxAddressLength = 127;
constexpr std::int32_t kSimulatingClientFlags =
    stack::kClientNoConnect | stack::kClientSimulate | stack::kClientSkipMismatched;
constexpr std::int32_t kClientFlags = stack::kClientSkipMismatched;
// The reply status that marks a slot as empty; the inventory and flag scans go on past it, while
// other negative statuses end them.
constexpr std::int32_t kEmptySlotStatus = StackErrors::NotSupportedOnResource;

std::string NodeAddressText(const std::string& host, std::int32_t physicalSlot) {
    return host + kPortText + IntToText(physicalSlot);
}

// Reads the status-only reply of the node; the count check gives 0xBAAD002C for another count.
std::int32_t ReceiveStatus(NetworkClient* client, std::int32_t node, const CommonRequest& request) {
    std::int32_t status = 0;
    const std::int32_t received =
        CheckValueCount(stack::ReceiveOperationResponse(client, &node, request.ReplyCode(),
                                                        request.replyFormat, &status),
                        request.ReplyCount());
    return received < 0 ? received : status;
}

// A received "%a1" array, released when it goes out of scope.
struct ReceivedArray {
    std::int32_t count = 0;
    char* data = nullptr;

    ReceivedArray() = default;
    ReceivedArray(const ReceivedArray&) = delete;
    ReceivedArray& operator=(const ReceivedArray&) = delete;
    ~ReceivedArray() { stack::FreeReceivedArray(data); }

    std::string Text() const { return stack::ReceivedText(data, count); }
};

// A temporary client that addresses slots 0 .. 254 of one host, for discovery, inventory and
// slot flags. Its time-out is 5 s.
struct SlotScanClient {
    NetworkClientPtr client;
    NodeAddressList ok;
    NodeAddressList failed;
    std::int32_t result = 0;

    // Adds the addresses in ascending order from slot 0, which makes each node index equal to its
    // physical slot; the scans rely on this when they use a slot number as the node. The result is
    // negative when either creating the client or setting its time-out failed.
    SlotScanClient(const std::string& host, std::int32_t flags) {
        NodeAddressList addresses;
        for (std::int32_t slot = 0; slot < SlotManager::kDiscoverySlots; ++slot) {
            stack::AddNodeAddress(&addresses, NodeAddressText(host, slot).c_str());
        }
        NetworkClient* made = nullptr;
        result = stack::CreateNetworkClient(&made, flags, &addresses, &ok, &failed);
        // Takes ownership before the result is looked at, so a client handed out along with a
        // failure is still released.
        client.reset(made);
        if (result >= 0) {
            const TimeValue timeout{SlotManager::kDiscoveryTimeoutSeconds, 0};
            result = stack::SetClientTimeout(client.get(), &timeout);
        }
    }
};

}  // namespace

SlotManager::SlotManager(LibrarySession* owner) : session_(owner) {}

// The close requests are sent here, while the members still exist. Members are then destroyed in
// reverse order of declaration, so the socket library, declared before the clients, outlives them.
SlotManager::~SlotManager() {
    Disconnect();
}

// Works in stages that each depend on the one before: slot list, address texts, clients, time-out,
// module types. A negative result skips the later stages and ends in Disconnect, so callers find
// either a complete manager or an empty one.
std::int32_t SlotManager::Connect(const std::vector<SlotInfo>& given, std::int32_t mode,
                                  std::int32_t clientCount) {
    // Node indices are slot-list positions: a second connect starts from an empty manager.
    Disconnect();
    std::int32_t result = 0;
    std::vector<std::string> addresses;
    if (given.empty()) {
        result = session_->GetErrorQueue().PushError(status::kIoError, "No slots specified");
    } else {
        std::vector<std::string> hostsSeen;
        // Slots 3 and 5 of host A followed by slot 102 of host B give the list A3, A0, A5, B102,
        // B0, with node indices 0 to 4. The entries with slot 0 are the mainframes added on the
        // first sight of a host.
        for (const SlotInfo& entry : given) {
            if (entry.slot != 0) {
                slots_.push_back(entry);
            } else if (entry.type != ModuleType::kMainframe) {
                result = status::kCannotConnectToSlotZero;
            }
            // Hosts are compared as text, so two spellings of one host count as two hosts and get
            // a mainframe entry each.
            if (std::find(hostsSeen.begin(), hostsSeen.end(), entry.ipAddr) == hostsSeen.end()) {
                hostsSeen.push_back(entry.ipAddr);
                slots_.emplace_back(entry.ipAddr);
            }
            if (result < 0) {
                break;
            }
        }
        // The entries taken so far are addressed even after a slot-0 entry: a text that is too
        // long replaces that result.
        for (const SlotInfo& entry : slots_) {
            // The remainder drops the host index from the slot number: slot 102 is physical slot 2
            // on its own host.
            std::string text = NodeAddressText(entry.ipAddr, entry.slot % 100);
            // A text of 127 characters is still accepted, one of 128 is not.
            if (text.size() > kMaxAddressLength) {
                result = status::kNodeAddressTooLong;
                break;
            }
            addresses.push_back(std::move(text));
        }
    }

    // Checked whatever came of the slot list, an empty one included.
    if (clientCount < 1 || clientCount > kMaxClients) {
        result = status::kNullPointer;
    } else if (result >= 0) {
        result = CreateClients(addresses, clientCount);
    }

    if (result >= 0) {
        const std::int32_t timeoutMs = session_->GetOptions().timeoutMs;
        // Splits milliseconds into seconds and nanoseconds: 1500 becomes 1 s and 500000000 ns.
        // Zero or a negative setting gives 25 s. This comes before the types are read so that
        // those requests already run under the session's time-out.
        const TimeValue timeout = timeoutMs <= 0
                                      ? TimeValue{kDefaultTimeoutSeconds, 0}
                                      : TimeValue{timeoutMs / 1000, (timeoutMs % 1000) * 1000000};
        for (const NetworkClientPtr& client : clients_) {
            stack::SetClientTimeout(client.get(), &timeout);
        }
    }

    const bool readsTypes = mode == kModeReadTypes || mode == kModeCheckTypes;
    // Simulating clients are created without a connection, so the given types are kept and mode 2
    // compares nothing.
    if (result >= 0 && readsTypes && !session_->GetOptions().simulate) {
        result = ReadModuleTypes(mode);
    }
    if (result < 0) {
        Disconnect();
    }
    return result;
}

// Goes on after a failure so that the unreachable addresses of every client reach the error queue;
// the result is that of the last failure. Clients made before or after it stay in the list until
// Connect calls Disconnect.
std::int32_t SlotManager::CreateClients(const std::vector<std::string>& addresses,
                                        std::int32_t count) {
    const std::int32_t flags =
        session_->GetOptions().simulate ? kSimulatingClientFlags : kClientFlags;
    std::int32_t result = 0;
    for (std::int32_t c = 0; c < count; ++c) {
        NodeAddressList list;
        NodeAddressList ok;
        NodeAddressList failed;
        // Each client gets the texts in slot-list order, which is what ties its node indices to
        // the list positions.
        for (const std::string& text : addresses) {
            stack::AddNodeAddress(&list, text.c_str());
        }
        NetworkClient* made = nullptr;
        const std::int32_t created = stack::CreateNetworkClient(&made, flags, &list, &ok, &failed);
        // Stored even when creation failed, so the list owns whatever was handed out.
        clients_.emplace_back(made);
        if (created < 0) {
            result = created;
        }
        for (NodeAddress* entry = stack::FirstAddress(&failed); entry != nullptr;
             entry = stack::NextAddress(entry)) {
            result = session_->GetErrorQueue().PushError(status::kUnableToConnect,
                                                         GetErrorMessage(entry->error),
                                                         IntToText(entry->nodeIndex));
        }
    }
    return result;
}

// Asks one slot at a time through client 0, and the first failure ends the loop. Entries before it
// may already hold their new type, which does not matter because Connect then empties the list.
std::int32_t SlotManager::ReadModuleTypes(std::int32_t mode) {
    NetworkClient* client = GetClient(0);
    const CommonRequest& request = CommonRequests::GetModuleType;
    for (std::int32_t index = 0; index < GetSlotCount(); ++index) {
        const std::int32_t sent = CheckValueCount(
            stack::SendOperation(client, index, request.code, request.argumentFormat),
            request.ArgumentCount());
        // The receive call gets the address of a copy, so the loop index cannot be changed by it.
        std::int32_t node = index;
        std::int32_t replyStatus = 0;
        std::int32_t type = slots_[index].type;
        const std::int32_t received = CheckValueCount(
            stack::ReceiveOperationResponse(client, &node, request.ReplyCode(), request.replyFormat,
                                            &replyStatus, &type),
            request.ReplyCount());
        // The reply is read even if sending failed, and the order here decides which failure is
        // reported: receiving first, then the slot's own status, then sending.
        for (const std::int32_t failure : {received, replyStatus, sent}) {
            if (failure < 0) {
                return failure;
            }
        }
        // Mainframe entries are checked too: they carry type 0, so slot 0 of each host has to
        // report 0 in mode 2.
        if (mode == kModeCheckTypes && type != slots_[index].type) {
            return status::kModuleNotAtSlot;
        }
        slots_[index].type = type;
    }
    return 0;
}

// Uses client 0 only, and the indices are slot-list positions, not slot numbers. All replies are
// read even after a failure, so none stays behind for a later request; the last failure is
// returned.
std::int32_t SlotManager::OpenSlots(const std::vector<std::int32_t>& indices) {
    NetworkClient* client = GetClient(0);
    std::int32_t result = SendToEachNode(client, indices, CommonRequests::OpenSlot);
    for (const std::int32_t index : indices) {
        const std::int32_t outcome = ReceiveStatus(client, index, CommonRequests::OpenSlot);
        if (outcome < 0) {
            result = outcome;
        }
    }
    return result;
}

// Safe to repeat, since with both lists empty the loops do nothing. The node indices come from the
// slot list, so it must stay filled until each client has sent its close requests.
std::int32_t SlotManager::Disconnect() {
    std::vector<std::int32_t> allNodes(slots_.size());
    for (std::size_t i = 0; i < allNodes.size(); ++i) {
        allNodes[i] = static_cast<std::int32_t>(i);
    }
    for (NetworkClientPtr& client : clients_) {
        SendToEachNode(client.get(), allNodes, CommonRequests::CloseSlot);
        for (const std::int32_t node : allNodes) {
            ReceiveStatus(client.get(), node, CommonRequests::CloseSlot);
        }
        // Released only after its close replies were read, and before the next client starts.
        client.reset();
    }
    clients_.clear();
    slots_.clear();
    return 0;
}

// The pointer is borrowed: the manager keeps ownership and Disconnect ends its life.
NetworkClient* SlotManager::GetClient(std::int32_t index) const {
    if (index < 0 || index >= GetClientCount()) {
        return nullptr;
    }
    return clients_[index].get();
}

// The indices can be passed to OpenSlots as they are. Type 0 gives the mainframe entries.
std::vector<std::int32_t> SlotManager::GetSlotsOfType(std::int32_t type) const {
    std::vector<std::int32_t> indices;
    for (std::int32_t i = 0; i < GetSlotCount(); ++i) {
        if (slots_[i].type == type) {
            indices.push_back(i);
        }
    }
    return indices;
}

std::vector<std::int32_t> SlotManager::GetPopulatedSlots() const {
    std::vector<std::int32_t> indices;
    for (std::int32_t i = 0; i < GetSlotCount(); ++i) {
        // Leaves out mainframes, which have type 0, and entries whose type is unset or otherwise
        // negative.
        if (slots_[i].type > 0) {
            indices.push_back(i);
        }
    }
    return indices;
}

std::int32_t SlotManager::SetTimeout(std::int32_t seconds, std::int32_t nanoseconds) {
    const TimeValue timeout{seconds, nanoseconds};
    std::int32_t result = 0;
    for (const NetworkClientPtr& client : clients_) {
        result = stack::SetClientTimeout(client.get(), &timeout);
    }
    return result;
}

std::int32_t SlotManager::GetTimeout(std::int32_t* seconds, std::int32_t* nanoseconds) const {
    if (seconds == nullptr || nanoseconds == nullptr) {
        return status::kNullPointer;
    }
    TimeValue timeout;
    // Client 0 answers for all of them, because Connect and SetTimeout hand each client the same
    // value.
    if (!clients_.empty()) {
        stack::GetClientTimeout(clients_.front().get(), &timeout);
    }
    *seconds = timeout.seconds;
    *nanoseconds = timeout.nanoseconds;
    return 0;
}

std::int32_t SlotManager::SetSimulate(bool simulate) {
    std::int32_t result = 0;
    for (const NetworkClientPtr& client : clients_) {
        result = simulate ? stack::SetClientFlags(client.get(), stack::kClientSimulate)
                          : stack::ClearClientFlags(client.get(), stack::kClientSimulate);
    }
    return result;
}

bool SlotManager::GetSimulate() const {
    return !clients_.empty() &&
           (stack::GetClientFlags(clients_.front().get()) & stack::kClientSimulate) != 0;
}

// Entries found before a failure stay in the caller's list. A connection error does not stop the
// scan and is returned only if every connected slot answers; a silent slot or a reply of type -2
// ends the scan with 0 instead.
std::int32_t SlotManager::DiscoverModules(const std::string& host, std::vector<SlotInfo>& found) {
    SlotScanClient scan(host, 0);
    if (scan.result < 0) {
        return scan.result;
    }
    std::int32_t result = 0;
    for (NodeAddress* entry = stack::FirstAddress(&scan.failed); entry != nullptr;
         entry = stack::NextAddress(entry)) {
        if (entry->error != 0) {
            result = entry->error;
        }
    }
    const CommonRequest& request = CommonRequests::GetModuleType;
    NetworkClient* client = scan.client.get();
    for (NodeAddress* entry = stack::FirstAddress(&scan.ok); entry != nullptr;
         entry = stack::NextAddress(entry)) {
        const std::int32_t slot = entry->nodeIndex;
        const std::int32_t sent = CheckValueCount(
            stack::SendOperation(client, slot, request.code, request.argumentFormat),
            request.ArgumentCount());
        if (sent < 0) {
            return sent;
        }
        std::int32_t node = slot;
        std::int32_t replyStatus = 0;
        std::int32_t type = ModuleType::kUnset;
        const std::int32_t received = stack::ReceiveOperationResponse(
            client, &node, request.ReplyCode(), request.replyFormat, &replyStatus, &type);
        // Tested before the count check so that the time-out is still recognisable as such.
        if (received == StackErrors::Timeout) {
            return 0;  // a silent slot ends the populated slots
        }
        const std::int32_t checked = CheckValueCount(received, request.ReplyCount());
        if (checked < 0) {
            return checked;
        }
        // Positive statuses end the scan as well, not just negative ones.
        if (replyStatus != 0) {
            return replyStatus;
        }
        if (type == ModuleType::kNoFurtherSlots) {
            return 0;
        }
        // This constructor leaves the mainframe mark false even for slot 0. Connect copes with
        // that: it goes by slot and type and adds its own marked entry.
        found.emplace_back(host, type, slot);
    }
    return result;
}

// Collects into a local list first, so a failed discovery adds nothing to the caller's list even
// if some slots had answered.
std::int32_t SlotManager::FindModules(const std::string& host, std::int32_t type,
                                      std::vector<SlotInfo>& found) {
    std::vector<SlotInfo> discovered;
    const std::int32_t result = DiscoverModules(host, discovered);
    if (result < 0) {
        return result;
    }
    for (SlotInfo& entry : discovered) {
        // As a filter, -2 stands for all types above 0, so a mainframe of type 0 is left out;
        // asking for 0 finds it.
        const bool wanted = type == ModuleType::kAnyPopulated ? entry.type > 0 : entry.type == type;
        if (wanted) {
            found.push_back(std::move(entry));
        }
    }
    return result;
}

// Sends both requests to all 255 slots, 510 in total, before reading the first reply, so the slots
// can work at the same time. Each slot handled adds exactly one text until the scan ends, which
// makes the position in the result the slot number.
std::vector<std::string> SlotManager::ReadInventory(const std::string& host) {
    std::vector<std::string> texts;
    SlotScanClient scan(host, 0);
    NetworkClient* client = scan.client.get();
    const CommonRequest& textRequest = CommonRequests::GetModuleText;
    const CommonRequest& serialRequest = CommonRequests::GetSerialNumber;
    for (std::int32_t slot = 0; slot < kDiscoverySlots; ++slot) {
        stack::SendOperation(client, slot, textRequest.code, textRequest.argumentFormat);
        stack::SendOperation(client, slot, serialRequest.code, serialRequest.argumentFormat);
    }
    for (std::int32_t slot = 0; slot < kDiscoverySlots; ++slot) {
        std::int32_t node = slot;
        std::int32_t textStatus = 0;
        ReceivedArray moduleText;
        const std::int32_t textReceived =
            CheckValueCount(stack::ReceiveOperationResponse(client, &node, textRequest.ReplyCode(),
                                                            textRequest.replyFormat, &textStatus,
                                                            &moduleText.count, &moduleText.data),
                            textRequest.ReplyCount());
        // Set again because the previous receive call was given its address.
        node = slot;
        std::int32_t serialStatus = 0;
        ReceivedArray serial;
        ReceivedArray second;
        // Both replies of a slot are read before anything is decided, which keeps the reads in
        // step with the requests. The count is not turned into an error here: a poor serial reply
        // only shortens the text.
        const std::int32_t serialReceived = stack::ReceiveOperationResponse(
            client, &node, serialRequest.ReplyCode(), serialRequest.replyFormat, &serialStatus,
            &serial.count, &serial.data, &second.count, &second.data);
        if (textReceived < 0) {
            break;
        }
        if (textStatus == kEmptySlotStatus) {
            texts.emplace_back("NOT POPULATED");
            continue;
        }
        if (textStatus < 0) {
            break;
        }
        // Both texts of the serial-number reply, or the module text alone.
        if (serialReceived == serialRequest.ReplyCount() && serial.count > 0 && second.count > 0) {
            // The second array goes before the first, so the order of the text differs from that
            // of the reply.
            texts.push_back(moduleText.Text() + ":" + second.Text() + ":" + serial.Text());
        } else {
            texts.push_back(moduleText.Text());
        }
    }
    return texts;
}

std::int32_t SlotManager::ReadSlotFlags(const std::string& host,
                                        std::vector<std::int32_t>& slotNumbers,
                                        std::vector<bool>& flags) {
    // Cleared before the client is made, so a failure leaves the caller with empty lists instead
    // of old values.
    slotNumbers.clear();
    flags.clear();
    SlotScanClient scan(host, 0);
    if (scan.result < 0) {
        return scan.result;
    }
    NetworkClient* client = scan.client.get();
    const CommonRequest& request = CommonRequests::GetSlotFlag;
    for (std::int32_t slot = 0; slot < kDiscoverySlots; ++slot) {
        stack::SendOperation(client, slot, request.code, request.argumentFormat);
    }
    for (std::int32_t slot = 0; slot < kDiscoverySlots; ++slot) {
        std::int32_t node = slot;
        std::int32_t replyStatus = 0;
        std::uint8_t flag = 0;
        const std::int32_t received = stack::ReceiveOperationResponse(
            client, &node, request.ReplyCode(), request.replyFormat, &replyStatus, &flag);
        // A count of 0 passes as well as the full one; other counts, negative ones included, end
        // the scan with what was gathered so far.
        if (received != 0 && received != request.ReplyCount()) {
            break;
        }
        if (replyStatus >= 0) {
            // Both lists grow together, so equal positions belong together. Empty slots are left
            // out: if slots 0, 1 and 3 answer and 2 is empty, the numbers are 0, 1, 3.
            slotNumbers.push_back(slot);
            flags.push_back(flag != 0);
        } else if (replyStatus != kEmptySlotStatus) {
            break;
        }
    }
    return 0;
}

SlotInfo SlotManager::GetSlot(std::int32_t index) const {
    if (!ValidIndex(index)) {
        throw std::out_of_range("slot index out of range");
    }
    return slots_[index];
}

std::string SlotManager::GetSlotId(std::int32_t index) const {
    return ValidIndex(index) ? slots_[index].id : std::string();
}

SlotInfo SlotManager::FindSlot(std::int32_t slot) const {
    const std::int32_t index = FindSlotIndex(slot);
    return index < 0 ? SlotInfo() : slots_[index];
}

// With several hosts, each mainframe entry has slot 0, so a search for 0 finds the first host's;
// FindMainframe tells them apart by host.
std::int32_t SlotManager::FindSlotIndex(std::int32_t slot) const {
    for (std::int32_t i = 0; i < GetSlotCount(); ++i) {
        if (slots_[i].slot == slot) {
            return i;
        }
    }
    return -1;
}

std::int32_t SlotManager::FindMainframe(std::int32_t index) const {
    if (!ValidIndex(index)) {
        return -1;
    }
    for (std::int32_t i = 0; i < GetSlotCount(); ++i) {
        if (slots_[i].mainframe && slots_[i].ipAddr == slots_[index].ipAddr) {
            return i;
        }
    }
    return -1;
}

std::int32_t SlotManager::FindSlotBelow(std::int32_t index) const {
    // Slot 1 is refused so that the mainframe at slot 0 is not taken for a module below it.
    if (!ValidIndex(index) || slots_[index].slot < 2) {
        return -1;
    }
    for (std::int32_t i = 0; i < GetSlotCount(); ++i) {
        if (slots_[i].ipAddr == slots_[index].ipAddr && slots_[i].slot == slots_[index].slot - 1) {
            return i;
        }
    }
    return -1;
}

std::string SlotManager::GetSlotPrefix(std::int32_t index, bool force) const {
    // A single-slot session gets no prefix unless forced; a singleSlot option of -1 means no such
    // restriction.
    if (!ValidIndex(index) || (session_->GetOptions().singleSlot != -1 && !force)) {
        return {};
    }
    // Built from the slot number, not the list index, so an entry with slot 102 at index 3 is
    // marked with 102.
    return IntToMarkedText(slots_[index].slot);
}

void SlotManager::DumpSlots() const {
    LogFile& log = session_->GetLogFile();
    for (const SlotInfo& entry : slots_) {
        // At the initial log level of 1 these lines go to standard output only; the log file gets
        // them from level 3. The casts match %d, which requires an int.
        log.DebugPrintFormatted(3, "ipAddr, slot, type, id = %s, %d, %d, %s", entry.ipAddr.c_str(),
                                static_cast<int>(entry.slot), static_cast<int>(entry.type),
                                entry.id.c_str());
    }
}

}  // namespace zelk
