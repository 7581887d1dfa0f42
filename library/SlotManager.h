// The addressed slots of a session and the network clients through which they are reached. The
// position of an entry in the slot list is its node index in every client.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "library/SlotInfo.h"
#include "library/stack/network_stack.h"

namespace zelk {

class LibrarySession;

class SlotManager {
public:
    // Connect modes: 0 reads every slot's module type, 2 requires the given types; 1 (and any
    // other mode) trusts the given types.
    static constexpr std::int32_t kModeReadTypes = 0;
    static constexpr std::int32_t kModeTrustTypes = 1;
    static constexpr std::int32_t kModeCheckTypes = 2;
    static constexpr std::int32_t kMaxClients = 5;
    static constexpr std::int32_t kDiscoverySlots = 255;
    static constexpr std::int32_t kDiscoveryTimeoutSeconds = 5;
    static constexpr std::int32_t kDefaultTimeoutSeconds = 25;

    // Starts the socket library; no slots, no clients.
    explicit SlotManager(LibrarySession* session);
    // Disconnects, then ends the socket library.
    ~SlotManager();

    SlotManager(const SlotManager&) = delete;
    SlotManager& operator=(const SlotManager&) = delete;

    // Builds the slot list (the given modules, each host's mainframe entry after its first
    // module), creates `clientCount` clients that each address every entry at "host 7117 slot",
    // sets their time-out from the session's timeoutMs and, in modes 0 and 2, reads each slot's
    // module type. A failure leaves the manager empty; every unreachable address is recorded in
    // the error queue as 0xFFFF400B.
    std::int32_t Connect(const std::vector<SlotInfo>& slots, std::int32_t mode,
                         std::int32_t clientCount);
    // Sends the open-slot request to every listed node, then reads the replies in order.
    std::int32_t OpenSlots(const std::vector<std::int32_t>& indices);
    // Close-slot request to every node of every client (replies ignored), then frees the clients
    // and empties the slot list. Always 0.
    std::int32_t Disconnect();

    // The client at the index, or null outside 0 .. count - 1.
    stack::NetworkClient* GetClient(std::int32_t index) const;
    std::int32_t GetClientCount() const { return static_cast<std::int32_t>(clients_.size()); }
    // Slot-list indices whose type equals `type`, in order.
    std::vector<std::int32_t> GetSlotsOfType(std::int32_t type) const;
    // Slot-list indices whose type is above 0.
    std::vector<std::int32_t> GetPopulatedSlots() const;

    // Applies the time-out to every client; the last result (0 without clients).
    std::int32_t SetTimeout(std::int32_t seconds, std::int32_t nanoseconds);
    // Client 0's time-out (both 0 without clients); 0xFFFF400E for a missing pointer.
    std::int32_t GetTimeout(std::int32_t* seconds, std::int32_t* nanoseconds) const;
    // Sets or clears the simulate flag of every client; the last result.
    std::int32_t SetSimulate(bool simulate);
    bool GetSimulate() const;

    // Asks slots 0 .. 254 of the host for their module type on a temporary client with a 5 s
    // time-out, until a slot reports -2, fails or stays silent; appends one entry per slot that
    // answered.
    std::int32_t DiscoverModules(const std::string& host, std::vector<SlotInfo>& found);
    // Discovery filtered by type (-2: every type above 0).
    std::int32_t FindModules(const std::string& host, std::int32_t type,
                             std::vector<SlotInfo>& found);
    // One text per slot: "NOT POPULATED", the module text, or "module:second:serial".
    std::vector<std::string> ReadInventory(const std::string& host);
    // The slots that answered the flag request, with their flag. Always 0 unless the temporary
    // client cannot be made.
    std::int32_t ReadSlotFlags(const std::string& host, std::vector<std::int32_t>& slotNumbers,
                               std::vector<bool>& flags);

    std::int32_t GetSlotCount() const { return static_cast<std::int32_t>(slots_.size()); }
    // A copy of the entry; throws std::out_of_range outside the list.
    SlotInfo GetSlot(std::int32_t index) const;
    // The entry's module name, empty outside the list.
    std::string GetSlotId(std::int32_t index) const;
    // The first entry with that slot number, or the "not found" entry (type -1, slot -1).
    SlotInfo FindSlot(std::int32_t slot) const;
    std::int32_t FindSlotIndex(std::int32_t slot) const;
    // Index of the mainframe entry of the entry's host, or -1.
    std::int32_t FindMainframe(std::int32_t index) const;
    // Index of the entry of the same host whose slot is one less, or -1 (also below slot 2).
    std::int32_t FindSlotBelow(std::int32_t index) const;
    // "<slot>!" when the session addresses more than one slot or `force`; otherwise empty.
    std::string GetSlotPrefix(std::int32_t index, bool force) const;
    // One debug-print line per entry at level 3.
    void DumpSlots() const;

private:
    bool ValidIndex(std::int32_t index) const {
        return index >= 0 && index < static_cast<std::int32_t>(slots_.size());
    }
    std::int32_t CreateClients(const std::vector<std::string>& addresses, std::int32_t count);
    std::int32_t ReadModuleTypes(std::int32_t mode);

    LibrarySession* session_;  // not owned
    stack::SocketsStartup sockets_;
    std::vector<SlotInfo> slots_;
    std::vector<stack::NetworkClientPtr> clients_;
};

}  // namespace zelk
