// Helpers shared by the stack's tests: status assertions in hex and a client connected to a
// fake mainframe.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "network_stack.h"

namespace zelk::stack::testing {

inline std::string Hex(int64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(value));
    return text;
}

inline ::testing::AssertionResult StatusEquals(const char* actualText, const char* expectedText,
                                               int64_t actual, int64_t expected) {
    if (actual == expected) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << actualText << " is " << Hex(actual) << " (" << actual << "), expected "
           << expectedText << " = " << Hex(expected);
}

#define EXPECT_STATUS(actual, expected) \
    EXPECT_PRED_FORMAT2(::zelk::stack::testing::StatusEquals, actual, expected)
#define ASSERT_STATUS(actual, expected) \
    ASSERT_PRED_FORMAT2(::zelk::stack::testing::StatusEquals, actual, expected)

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
