// Network clients: creation from address lists, nodes, flags and time-out.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "endpoint.h"
#include "stack_errors.h"

namespace zelk::stack {

namespace {

// Turns a list of textual addresses into a client whose nodes refer to endpoints, each endpoint
// being one connection that several nodes may share. CreateNetworkClient empties the two result
// lists and has BuildClient parse, connect, index and prune; entries end in the ok or the failed
// list. The client owns nodes and endpoints, while nodeTable, the slot maps and a node's endpoint
// are plain pointers, so removal must clear them before the owner goes. RemoveNetworkNode does
// this for building, for a failed reconnect and for callers. The remaining functions report node
// errors and guard flags and time-out.
constexpr int32_t kChangeableFlags = kClientSimulate | kClientSkipMismatched;
// These bits are read only while a client is being created and built, so CheckClientFlags refuses
// them afterwards.
constexpr int32_t kCreationFlags = kClientNoConnect | kClientNoSharing;

// The port keeps its default when the address gives only a host and a slot.
struct ParsedAddress {
    std::string host;
    int32_t port = kDefaultPort;
    int32_t slot = 0;
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The next white-space separated word of text at *position.
std::string NextWord(const char* text, size_t* position) {
    while (text[*position] != '\0' && IsBlank(text[*position])) {
        ++*position;
    }
    // At the end of the text, start equals *position and the result is an empty word, which
    // ParseInteger refuses.
    size_t start = *position;
    while (text[*position] != '\0' && !IsBlank(text[*position])) {
        ++*position;
    }
    return std::string(text + start, *position - start);
}

// Accepts a word only if all of it is a decimal number within int32_t, so "12x" fails. *value is
// written on success only.
bool ParseInteger(const std::string& word, int32_t* value) {
    // strtol would turn an empty word into 0 with end at the terminator, which would pass the
    // checks below.
    if (word.empty()) {
        return false;
    }
    // strtol sets errno on overflow but does not reset it on success, so an old value would look
    // like a failure.
    errno = 0;
    char* end = nullptr;
    long parsed = std::strtol(word.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX) {
        return false;
    }
    *value = static_cast<int32_t>(parsed);
    return true;
}

// "host slot" or "host port slot"; words after the third are ignored.
bool ParseAddress(const char* text, ParsedAddress* address) {
    size_t position = 0;
    address->host = NextWord(text, &position);
    int32_t numbers[2] = {};
    int fields = 0;
    // Stops at the first word that is not a number. "host 5 x" therefore counts one field and
    // reads as slot 5 on the default port.
    while (fields < 2 && ParseInteger(NextWord(text, &position), &numbers[fields])) {
        ++fields;
    }
    if (address->host.empty() || fields == 0) {
        return false;
    }
    // One number is the slot, two are port and slot: "host 2222 3" gives port 2222 and slot 3.
    if (fields == 1) {
        address->slot = numbers[0];
    } else {
        address->port = numbers[0];
        address->slot = numbers[1];
    }
    // The slot is stored in a uint8_t later, so 256 would wrap to 0 if it passed here.
    return address->slot >= 0 && address->slot <= 255;
}

// Hosts are compared as text, so a name and a numeric address of the same machine yield two
// endpoints.
NetworkEndpoint* FindEndpoint(NetworkClient& client, const std::string& host, int32_t port) {
    for (auto& endpoint : client.endpoints) {
        if (endpoint->host == host && endpoint->port == port) {
            return endpoint.get();
        }
    }
    return nullptr;
}

bool EndpointInUse(const NetworkClient& client, const NetworkEndpoint* endpoint) {
    return std::any_of(client.nodes.begin(), client.nodes.end(),
                       [&](const auto& node) { return node->endpoint == endpoint; });
}

// The socket is closed first, because erasing the entry destroys the record that holds its handle.
// No node may still point to the endpoint.
void DropEndpoint(NetworkClient& client, NetworkEndpoint* endpoint) {
    auto it = std::find_if(client.endpoints.begin(), client.endpoints.end(),
                           [&](const auto& owned) { return owned.get() == endpoint; });
    if (it != client.endpoints.end()) {
        CloseEndpointSocket(**it);
        client.endpoints.erase(it);
    }
}

// Creates the client's nodes and endpoints for the entries of addresses (steps that may throw
// std::bad_alloc are kept here so that the caller turns it into OutOfMemory).
int32_t BuildClient(NetworkClient& client, NodeAddressList* addresses, NodeAddressList* ok,
                    NodeAddressList* failed) {
    std::vector<NodeAddress*> entries;
    int32_t index = 0;
    while (NodeAddress* entry = FirstAddress(addresses)) {
        // The index is taken before any check, so it equals the entry's position in the input list
        // and also subscripts entries, even for refused or blank addresses.
        entry->nodeIndex = index++;
        entry->error = StackErrors::NotInitialized;
        entries.push_back(entry);
        // Taking the entry out of addresses is what lets the loop advance. It starts in ok and
        // moves on to failed if a later step refuses it.
        MoveNodeAddress(entry, ok);
        // A text that fills its whole array has no terminator, and the parser would run past its
        // end.
        if (strnlen(entry->text, sizeof entry->text) >= sizeof entry->text) {
            entry->error = StackErrors::InvalidAddress;
            MoveNodeAddress(entry, failed);
            continue;
        }
        // A blank address stays in ok without a node; its index remains null in nodeTable.
        if (entry->text[0] == '\0') {
            entry->error = 0;
            continue;
        }
        ParsedAddress parsed;
        if (!ParseAddress(entry->text, &parsed)) {
            entry->error = StackErrors::InvalidAddress;
            MoveNodeAddress(entry, failed);
            continue;
        }
        // Shortened before the lookup, so that the search compares the same form of the name that
        // endpoints store.
        parsed.host.resize(std::min<size_t>(parsed.host.size(), 127));
        NetworkEndpoint* endpoint = (client.flags & kClientNoSharing) != 0
                                        ? nullptr
                                        : FindEndpoint(client, parsed.host, parsed.port);
        if (endpoint == nullptr) {
            auto made = std::make_unique<NetworkEndpoint>();
            made->host = parsed.host;
            made->port = parsed.port;
            endpoint = made.get();
            client.endpoints.insert(client.endpoints.begin(), std::move(made));
        }
        auto node = std::make_unique<NetworkNode>();
        node->endpoint = endpoint;
        node->slot = static_cast<uint8_t>(parsed.slot);
        node->nodeIndex = entry->nodeIndex;
        client.nodes.insert(client.nodes.begin(), std::move(node));
        entry->error = 0;
    }

    client.nodeCount = index;
    client.nodeTable.assign(static_cast<size_t>(index), nullptr);
    for (auto& node : client.nodes) {
        client.nodeTable[static_cast<size_t>(node->nodeIndex)] = node.get();
    }

    int32_t connected = ConnectEndpoints(client.endpoints);
    if (connected < 0) {
        return connected;
    }

    for (auto& endpoint : client.endpoints) {
        // Starting at -1 makes the size highest + 1: slots 0 and 3 give four entries, with 1 and 2
        // null.
        int32_t highest = -1;
        for (auto& node : client.nodes) {
            if (node->endpoint == endpoint.get()) {
                highest = std::max<int32_t>(highest, node->slot);
            }
        }
        endpoint->slotMap.assign(static_cast<size_t>(highest + 1), nullptr);
    }
    // From the front of the node list (the last address first): the last address of an
    // endpoint and slot keeps its node.
    std::vector<int32_t> duplicates;
    for (auto& node : client.nodes) {
        // A reference into the map, so the assignment below fills the slot. With addresses "a 1",
        // "b 1", "a 1" the list runs 2, 1, 0: node 2 takes the slot and node 0 becomes the
        // duplicate. Under kClientNoSharing each node has its own endpoint, so no duplicates
        // arise.
        NetworkNode*& entry = node->endpoint->slotMap[node->slot];
        if (entry == nullptr) {
            entry = node.get();
        } else {
            duplicates.push_back(node->nodeIndex);
        }
    }
    // Removal waits until the loop above is over, as RemoveNetworkNode erases from the very vector
    // that loop walks.
    for (int32_t duplicate : duplicates) {
        // The slot map entry belongs to the surviving node and stays; so does the endpoint.
        RemoveNetworkNode(&client, duplicate);
        entries[static_cast<size_t>(duplicate)]->error = StackErrors::DuplicateEntry;
        MoveNodeAddress(entries[static_cast<size_t>(duplicate)], failed);
    }

    std::vector<int32_t> unconnected;
    for (auto& node : client.nodes) {
        // Nodes that share an endpoint share its connect result. Duplicates have already left the
        // list, so their DuplicateEntry is not overwritten.
        int32_t error = node->endpoint->lastError;
        entries[static_cast<size_t>(node->nodeIndex)]->error = error;
        if (error != 0) {
            unconnected.push_back(node->nodeIndex);
        }
    }
    // Removing the last node of a failed endpoint drops that endpoint too. Single failures do not
    // fail the build, which still returns 0.
    for (int32_t node : unconnected) {
        MoveNodeAddress(entries[static_cast<size_t>(node)], failed);
        RemoveNetworkNode(&client, node);
    }
    return 0;
}

}  // namespace

int32_t CreateNetworkClient(NetworkClient** client, int32_t flags, NodeAddressList* addresses,
                            NodeAddressList* ok, NodeAddressList* failed) {
    if (client == nullptr || addresses == nullptr || ok == nullptr || failed == nullptr) {
        return StackErrors::InvalidHandle;
    }
    *client = nullptr;
    InitAddressList(ok);
    InitAddressList(failed);
    auto* made = new (std::nothrow) NetworkClient;
    if (made == nullptr) {
        return StackErrors::OutOfMemory;
    }
    made->flags = flags;
    *client = made;
    // Without connecting, the client is handed out empty and the entries stay in addresses.
    if ((flags & kClientNoConnect) != 0) {
        return 0;
    }
    int32_t result = 0;
    try {
        result = BuildClient(*made, addresses, ok, failed);
    } catch (const std::bad_alloc&) {
        result = StackErrors::OutOfMemory;
    }
    // Freeing also closes the sockets opened before the failure, and the caller gets a null
    // client.
    if (result < 0) {
        FreeNetworkClient(made);
        *client = nullptr;
    }
    return result;
}

int32_t FreeNetworkClient(NetworkClient* client) {
    if (client == nullptr) {
        return StackErrors::InvalidHandle;
    }
    for (auto& endpoint : client->endpoints) {
        CloseEndpointSocket(*endpoint);
    }
    delete client;
    return 0;
}

// Removes one node, and its endpoint once no other node uses it. nodeCount and the other nodes'
// indices stay as they are, so indices held by callers remain valid.
int32_t RemoveNetworkNode(NetworkClient* client, int32_t node) {
    if (client == nullptr) {
        return StackErrors::InvalidHandle;
    }
    NetworkNode* found = FindNode(client, node);
    if (found == nullptr) {
        return StackErrors::UnknownNode;
    }
    NetworkEndpoint* endpoint = found->endpoint;
    // The slot may belong to another node, as when a duplicate is removed; only an entry that
    // points to this node is cleared.
    if (endpoint != nullptr && found->slot < endpoint->slotMap.size() &&
        endpoint->slotMap[found->slot] == found) {
        endpoint->slotMap[found->slot] = nullptr;
    }
    client->nodeTable[static_cast<size_t>(node)] = nullptr;
    auto it = std::find_if(client->nodes.begin(), client->nodes.end(),
                           [&](const auto& owned) { return owned.get() == found; });
    // This destroys the node, so found must not be used below; its endpoint was saved earlier.
    // EndpointInUse also relies on the node being gone.
    client->nodes.erase(it);
    if (endpoint != nullptr && !EndpointInUse(*client, endpoint)) {
        DropEndpoint(*client, endpoint);
    }
    return 0;
}

// Replaces the connection of the node's endpoint, which affects all nodes that share it. If
// connecting fails, only the named node is removed.
int32_t ReconnectNetworkNode(NetworkClient* client, int32_t node) {
    if (client == nullptr) {
        return StackErrors::InvalidHandle;
    }
    NetworkNode* found = FindNode(client, node);
    if (found == nullptr) {
        return StackErrors::UnknownNode;
    }
    if (found->endpoint == nullptr) {
        return StackErrors::InvalidHandle;
    }
    auto it = std::find_if(client->endpoints.begin(), client->endpoints.end(),
                           [&](const auto& owned) { return owned.get() == found->endpoint; });
    if (it == client->endpoints.end()) {
        return StackErrors::InvalidHandle;
    }
    // ConnectEndpoints works on a whole list, so the endpoint moves into a list of its own to
    // leave the other connections alone. The record itself does not move, and the nodes' pointers
    // to it stay valid.
    EndpointList alone;
    alone.push_back(std::move(*it));
    client->endpoints.erase(it);
    ForgetConnection(*alone.front());
    // A new connection owes no reply of the old one, and is not to be opened anew.
    alone.front()->reopenPending = false;
    alone.front()->peerClosed = false;
    for (const auto& owned : client->nodes) {
        if (owned->endpoint == alone.front().get()) {
            owned->owed.Clear();
        }
    }
    int32_t result = ConnectEndpoints(alone);
    // Put back before the result is looked at, since RemoveNetworkNode can only drop an endpoint
    // that the client's list holds.
    client->endpoints.insert(client->endpoints.begin(), std::move(alone.front()));
    if (result < 0) {
        RemoveNetworkNode(client, node);
        return result;
    }
    return 0;
}

// Reports one failed node per call and moves it to the back, so repeated calls go round: with A
// and B failed, A is returned, then B, then A again. The error is not cleared. Without an error
// the result is 0 and *node is left untouched.
int32_t GetNextNodeError(NetworkClient* client, int32_t* node) {
    if (client == nullptr || node == nullptr) {
        return StackErrors::InvalidHandle;
    }
    for (auto it = client->nodes.begin(); it != client->nodes.end(); ++it) {
        int32_t error = (*it)->endpoint != nullptr ? (*it)->endpoint->lastError : 0;
        if (error != 0) {
            *node = (*it)->nodeIndex;
            auto owned = std::move(*it);
            // Erasing invalidates the iterator, which is harmless only because the function
            // returns without continuing the loop.
            client->nodes.erase(it);
            client->nodes.push_back(std::move(owned));
            return error;
        }
    }
    return 0;
}

// One creation bit refuses the whole call, even beside a changeable one. Other unknown bits pass
// if a changeable bit is present, and ChangeClientFlags masks them out.
int32_t CheckClientFlags(NetworkClient* client, int32_t bits) {
    if (client == nullptr) {
        return StackErrors::InvalidHandle;
    }
    if ((bits & kCreationFlags) != 0) {
        return StackErrors::InitializationOnly;
    }
    if ((bits & kChangeableFlags) == 0) {
        return StackErrors::InvalidCall;
    }
    return 0;
}

namespace {
int32_t ChangeClientFlags(NetworkClient* client, int32_t bits, bool set) {
    int32_t result = CheckClientFlags(client, bits);
    if (result == 0) {
        const int32_t changed = bits & kChangeableFlags;
        client->flags = set ? (client->flags | changed) : (client->flags & ~changed);
    }
    return result;
}
}  // namespace

int32_t SetClientFlags(NetworkClient* client, int32_t bits) {
    return ChangeClientFlags(client, bits, true);
}

int32_t ClearClientFlags(NetworkClient* client, int32_t bits) {
    return ChangeClientFlags(client, bits, false);
}

// A null client gives 0, the same as a client with no flags set.
int32_t GetClientFlags(const NetworkClient* client) {
    return client != nullptr ? client->flags : 0;
}

// Zero for both parts is accepted and makes a TimeBudget that is spent from the start.
int32_t SetClientTimeout(NetworkClient* client, const TimeValue* timeout) {
    if (client == nullptr) {
        return StackErrors::InvalidHandle;
    }
    if (timeout == nullptr || timeout->seconds < 0 || timeout->nanoseconds < 0) {
        return StackErrors::InvalidTime;
    }
    client->timeoutSeconds = timeout->seconds;
    client->timeoutNanoseconds = timeout->nanoseconds;
    return 0;
}

// With a null client, *timeout keeps its former contents.
void GetClientTimeout(const NetworkClient* client, TimeValue* timeout) {
    if (client != nullptr && timeout != nullptr) {
        timeout->seconds = client->timeoutSeconds;
        timeout->nanoseconds = client->timeoutNanoseconds;
    }
}

}  // namespace zelk::stack
