// Lists of node addresses: doubly linked, owning their entries.
#include <cstring>
#include <new>

#include "network_client.h"
#include "stack_errors.h"

namespace zelk::stack {

// The one place that changes the links. It keeps first_ and last_ both null or both set, and keeps
// owner_ equal to the list that holds the entry.
struct AddressListAccess {
    // Overwrites the entry's links without looking at them, so the entry must be new or already
    // unlinked; otherwise its old neighbours would still point to it.
    static void Append(NodeAddressList* list, NodeAddress* entry) {
        entry->owner_ = list;
        entry->previous_ = list->last_;
        entry->next_ = nullptr;
        if (list->last_ != nullptr) {
            list->last_->next_ = entry;
        } else {
            list->first_ = entry;
        }
        list->last_ = entry;
    }

    // Closes the gap on both sides: taking B out of A, B, C joins A and C, and taking out a sole
    // entry leaves first_ and last_ null. The entry itself is not freed.
    static void Unlink(NodeAddress* entry) {
        NodeAddressList* list = entry->owner_;
        if (list == nullptr) {
            return;
        }
        if (entry->previous_ != nullptr) {
            entry->previous_->next_ = entry->next_;
        } else {
            list->first_ = entry->next_;
        }
        if (entry->next_ != nullptr) {
            entry->next_->previous_ = entry->previous_;
        } else {
            list->last_ = entry->previous_;
        }
        // With the owner cleared, a second Unlink of the same entry returns early instead of
        // changing the list again.
        entry->owner_ = nullptr;
        entry->previous_ = nullptr;
        entry->next_ = nullptr;
    }

    static NodeAddress* First(const NodeAddressList* list) { return list->first_; }
    static NodeAddress* Last(const NodeAddressList* list) { return list->last_; }
    static NodeAddress* Next(const NodeAddress* entry) { return entry->next_; }
    static NodeAddress* Previous(const NodeAddress* entry) { return entry->previous_; }
};

// Frees the entries with the list, so entry pointers obtained from it must not be used afterwards.
NodeAddressList::~NodeAddressList() {
    ClearAddressList(this);
}

// Empties the list by freeing its entries, so it needs a constructed list and must not be run on
// raw memory.
int32_t InitAddressList(NodeAddressList* list) {
    if (list == nullptr) {
        return StackErrors::InvalidHandle;
    }
    ClearAddressList(list);
    return 0;
}

NodeAddress* AddNodeAddress(NodeAddressList* list, const char* text) {
    if (list == nullptr || text == nullptr) {
        return nullptr;
    }
    // strnlen stops at the field size, so an overlong text is not read further. A length equal to
    // that size is refused because no room would be left for the terminating zero.
    const size_t length = strnlen(text, sizeof(NodeAddress::text));
    if (length >= sizeof(NodeAddress::text)) {
        return nullptr;
    }
    auto* entry = new (std::nothrow) NodeAddress;
    if (entry == nullptr) {
        return nullptr;
    }
    std::memcpy(entry->text, text, length);
    entry->text[length] = '\0';
    AddressListAccess::Append(list, entry);
    return entry;
}

int32_t MoveNodeAddress(NodeAddress* entry, NodeAddressList* to) {
    if (entry == nullptr || to == nullptr) {
        return StackErrors::InvalidHandle;
    }
    // Unlinking must come before appending, which overwrites the old links. The entry keeps its
    // memory, so pointers to it stay valid, and moving it to its own list puts it at the end.
    AddressListAccess::Unlink(entry);
    AddressListAccess::Append(to, entry);
    return 0;
}

// Unlinks before deleting so that no neighbour keeps a dangling pointer. A caller walking the list
// must fetch the next entry first.
int32_t RemoveNodeAddress(NodeAddress* entry) {
    if (entry == nullptr) {
        return StackErrors::InvalidHandle;
    }
    AddressListAccess::Unlink(entry);
    delete entry;
    return 0;
}

int32_t ClearAddressList(NodeAddressList* list) {
    if (list == nullptr) {
        return StackErrors::InvalidHandle;
    }
    int32_t freed = 0;
    // Each removal moves first_ on, so reading it again gives the next entry and the loop ends on
    // an empty list.
    while (NodeAddress* entry = AddressListAccess::First(list)) {
        RemoveNodeAddress(entry);
        ++freed;
    }
    return freed;
}

NodeAddress* FirstAddress(const NodeAddressList* list) {
    return list != nullptr ? AddressListAccess::First(list) : nullptr;
}

NodeAddress* LastAddress(const NodeAddressList* list) {
    return list != nullptr ? AddressListAccess::Last(list) : nullptr;
}

NodeAddress* NextAddress(const NodeAddress* entry) {
    return entry != nullptr ? AddressListAccess::Next(entry) : nullptr;
}

NodeAddress* PreviousAddress(const NodeAddress* entry) {
    return entry != nullptr ? AddressListAccess::Previous(entry) : nullptr;
}

namespace {
// Returns the first match in list order; a null list simply gives no entries to test.
template <typename Match>
NodeAddress* FindAddress(const NodeAddressList* list, Match match) {
    for (NodeAddress* entry = FirstAddress(list); entry != nullptr; entry = NextAddress(entry)) {
        if (match(*entry)) {
            return entry;
        }
    }
    return nullptr;
}
}  // namespace

NodeAddress* FindAddressByNode(const NodeAddressList* list, int32_t nodeIndex) {
    // Negative indexes are refused up front, so an entry that holds one cannot be found this way.
    if (nodeIndex < 0) {
        return nullptr;
    }
    return FindAddress(list, [&](const NodeAddress& e) { return e.nodeIndex == nodeIndex; });
}

NodeAddress* FindAddressByHost(const NodeAddressList* list, const char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    // A substring match: "node1" also finds "node12" if that comes first, and an empty text
    // matches the first entry.
    return FindAddress(list,
                       [&](const NodeAddress& e) { return std::strstr(e.text, text) != nullptr; });
}

NodeAddress* FindAddressByTag(const NodeAddressList* list, int32_t spare) {
    // Zero is not searched for, so entries with spare 0 are not reported as a match.
    if (spare == 0) {
        return nullptr;
    }
    return FindAddress(list, [&](const NodeAddress& e) { return e.spare == spare; });
}

}  // namespace zelk::stack
