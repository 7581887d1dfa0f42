// Helpers shared by the stack's tests (namespace zelk::stack::testing): the fake mainframe and the
// program's loopback addresses by their short names, the status assertions, and a client made
// from address texts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fake_mainframe.h"
#include "loopback.h"
#include "network_stack.h"
#include "status_assertions.h"

namespace zelk::stack::testing {

using test::FakeMainframe;
using test::kAnySlot;
using test::LoopbackHost;
using test::Reply;
using test::Request;

// A client made from address texts, with its ok and failed lists.
struct TestClient {
    NetworkClientPtr client;
    NodeAddressList ok;
    NodeAddressList failed;
    int32_t result = 0;

    NetworkClient* get() const { return client.get(); }
    int32_t ErrorOf(int32_t nodeIndex) const {
        if (NodeAddress* entry = FindAddressByNode(&failed, nodeIndex)) {
            return entry->error;
        }
        if (NodeAddress* entry = FindAddressByNode(&ok, nodeIndex)) {
            return entry->error;
        }
        return -1;
    }
};

inline constexpr TimeValue kShortTimeout{0, 300'000'000};  // one 250 ms slice and fifty of 1 ms

inline void MakeClient(TestClient& made, const std::vector<std::string>& addresses,
                       int32_t flags = kClientSkipMismatched, TimeValue timeout = kShortTimeout) {
    NodeAddressList list;
    for (const std::string& address : addresses) {
        AddNodeAddress(&list, address.c_str());
    }
    NetworkClient* client = nullptr;
    made.result = CreateNetworkClient(&client, flags, &list, &made.ok, &made.failed);
    made.client.reset(client);
    if (client != nullptr) {
        SetClientTimeout(client, &timeout);
    }
}

}  // namespace zelk::stack::testing
