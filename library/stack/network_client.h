// The network client: addressed nodes (one module slot of a mainframe each), the TCP connections
// (endpoints) that nodes of the same host and port share, client flags and the time-out.
#pragma once

#include <cstdint>
#include <memory>

namespace zelk::stack {

struct NetworkClient;  // opaque handle, made by CreateNetworkClient, released by FreeNetworkClient

// Bits of a client's flags.
enum NetworkClientFlags : int32_t {
    kClientNoConnect = 0x01,       // created without nodes or endpoints
    kClientNoSharing = 0x02,       // every address gets its own connection
    kClientSimulate = 0x10,        // operations return 0 at once, outputs untouched
    kClientSkipMismatched = 0x20,  // a reply of another code or node is skipped
};

// A time-out or time budget.
struct TimeValue {
    int32_t seconds = 0;
    int32_t nanoseconds = 0;
};

class NodeAddressList;

// One entry of an address list. text is "host slot" or "host port slot".
struct NodeAddress {
    char text[128] = {};
    int32_t nodeIndex = -1;  // position in the creation list once used
    int32_t error = 0;       // outcome once used: 0 = node made and connected
    int32_t spare = 0;       // free for the list's owner (FindAddressByTag)

private:
    friend class NodeAddressList;
    friend struct AddressListAccess;
    NodeAddressList* owner_ = nullptr;
    NodeAddress* previous_ = nullptr;
    NodeAddress* next_ = nullptr;
};

// A doubly linked list that owns its entries; destroying it frees them.
class NodeAddressList {
public:
    NodeAddressList() = default;
    ~NodeAddressList();
    NodeAddressList(const NodeAddressList&) = delete;
    NodeAddressList& operator=(const NodeAddressList&) = delete;

private:
    friend struct AddressListAccess;
    NodeAddress* first_ = nullptr;
    NodeAddress* last_ = nullptr;
};

// Address lists. Functions returning int32_t give InvalidHandle for a missing list or entry.
int32_t InitAddressList(NodeAddressList* list);  // frees every entry: the list is empty
NodeAddress* AddNodeAddress(NodeAddressList* list, const char* text);  // null: text >= 128 chars
int32_t MoveNodeAddress(NodeAddress* entry, NodeAddressList* to);      // to the end of `to`
int32_t RemoveNodeAddress(NodeAddress* entry);                         // unlink and free
int32_t ClearAddressList(NodeAddressList* list);                       // number freed
NodeAddress* FirstAddress(const NodeAddressList* list);
NodeAddress* LastAddress(const NodeAddressList* list);
NodeAddress* NextAddress(const NodeAddress* entry);
NodeAddress* PreviousAddress(const NodeAddress* entry);
NodeAddress* FindAddressByNode(const NodeAddressList* list, int32_t nodeIndex);
NodeAddress* FindAddressByHost(const NodeAddressList* list, const char* text);  // text contains
NodeAddress* FindAddressByTag(const NodeAddressList* list, int32_t spare);      // spare != 0

// Socket library start-up (Windows Sockets 2.0; nothing to do on Linux). Each successful
// StartupSockets is matched by one CleanupSockets; a failed start-up holds nothing.
int32_t StartupSockets();  // 0, or NoSocketsSupport
int32_t CleanupSockets();  // 0; never releases more start-ups than succeeded

// Holds one start-up for its lifetime and releases it only when it succeeded.
class SocketsStartup {
public:
    SocketsStartup() : result_(StartupSockets()) {}
    // Takes over a start-up already attempted, with that attempt's result.
    explicit SocketsStartup(int32_t startupResult) : result_(startupResult) {}
    ~SocketsStartup() {
        if (result_ == 0) {
            CleanupSockets();
        }
    }
    SocketsStartup(const SocketsStartup&) = delete;
    SocketsStartup& operator=(const SocketsStartup&) = delete;
    int32_t Result() const { return result_; }

private:
    int32_t result_;
};

// Creates a client for the entries of `addresses` (taken out of it, in order: entry n gets node
// index n). Each entry ends in `ok` (error 0, node usable) or in `failed` with its error. Returns
// 0, or a negative code with *client cleared.
int32_t CreateNetworkClient(NetworkClient** client, int32_t flags, NodeAddressList* addresses,
                            NodeAddressList* ok, NodeAddressList* failed);
int32_t FreeNetworkClient(NetworkClient* client);  // closes every socket
int32_t RemoveNetworkNode(NetworkClient* client, int32_t node);
int32_t ReconnectNetworkNode(NetworkClient* client, int32_t node);
int32_t GetNextNodeError(NetworkClient* client, int32_t* node);

int32_t SetClientFlags(NetworkClient* client, int32_t bits);    // only 0x10 and 0x20
int32_t ClearClientFlags(NetworkClient* client, int32_t bits);  // only 0x10 and 0x20
int32_t CheckClientFlags(NetworkClient* client, int32_t bits);
int32_t GetClientFlags(const NetworkClient* client);  // 0 without client
int32_t SetClientTimeout(NetworkClient* client, const TimeValue* timeout);
void GetClientTimeout(const NetworkClient* client, TimeValue* timeout);

// The stack code of a platform socket error number (WinSock error, or errno on Linux).
int32_t MapSocketError(int platformError);
// The stack code of the calling thread's last socket error.
int32_t GetLastSocketError();

struct NetworkClientDeleter {
    void operator()(NetworkClient* client) const { FreeNetworkClient(client); }
};
using NetworkClientPtr = std::unique_ptr<NetworkClient, NetworkClientDeleter>;

}  // namespace zelk::stack
