// The receive that folds its wait into the read: it takes what the socket holds up to the room
// it is given, waits only while fewer bytes than needed arrived, keeps what arrives after slices
// that ended empty, and spends a silent peer's budget slice by slice to the full length.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "endpoint.h"
#include "fake_mainframe.h"
#include "loopback.h"
#include "network_stack.h"
#include "status_assertions.h"

namespace zelk::stack {
namespace {

using test::FakeMainframe;
using test::Reply;

constexpr uint32_t kCode = 0x00090101;

// A client of one node, slot 3 of the fake, with the given time-out.
struct Connected {
    Connected(FakeMainframe& fake, TimeValue timeout) {
        NodeAddressList addresses;
        AddNodeAddress(&addresses, fake.Address(3).c_str());
        NetworkClient* made = nullptr;
        result = CreateNetworkClient(&made, kClientSkipMismatched, &addresses, &ok, &failed);
        client.reset(made);
        if (made != nullptr) {
            SetClientTimeout(made, &timeout);
        }
    }
    NetworkEndpoint& Endpoint() const { return *FindNode(client.get(), 0)->endpoint; }

    SocketsStartup sockets;
    NodeAddressList ok;
    NodeAddressList failed;
    NetworkClientPtr client;
    int32_t result = -1;
};

TEST(ReceiveAtLeast, TakesWhatTheSocketHoldsUpToTheRoomAndWaitsOnlyForWhatIsNeeded) {
    FakeMainframe fake(test::LoopbackHost(4));
    std::vector<uint8_t> payload(300);
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    fake.OnRequest(3, kCode, Reply::Payload(payload));
    Connected made(fake, TimeValue{2, 0});
    ASSERT_STATUS(0, made.result);
    ASSERT_EQ(SendOperation(made.client.get(), 0, kCode, ""), 0);
    ASSERT_STATUS(0, FlushClient(made.client.get()));
    NetworkEndpoint& endpoint = made.Endpoint();

    // Nothing is needed: nothing is read.
    uint8_t buffer[1024] = {};
    TimeBudget budget{2, 0, 0};
    EXPECT_EQ(ReceiveAtLeast(endpoint, buffer, 0, 10, budget), 0);

    // 4 bytes needed, room for 10: the wait ends with the reply, of which 10 bytes are taken.
    EXPECT_EQ(ReceiveAtLeast(endpoint, buffer, 4, 10, budget), 10);
    EXPECT_EQ(budget.emptySlices, 0);
    // The rest is there already: one receive takes all of it, however little is needed. The
    // reply is a header frame of 8 bytes and an argument frame with the payload.
    const size_t replySize = 2 * kFrameHeaderSize + kOperationHeaderSize + payload.size();
    const int32_t rest = static_cast<int32_t>(replySize) - 10;
    int32_t got = 0;
    while (got < rest && budget.emptySlices == 0) {
        const int32_t more = ReceiveAtLeast(endpoint, buffer + 10 + got, 1,
                                            static_cast<int32_t>(sizeof buffer) - 10 - got, budget);
        ASSERT_GT(more, 0);
        got += more;
    }
    EXPECT_EQ(got, rest);
    FrameHeader header;
    ASSERT_TRUE(DecodeFrameHeader(buffer, &header));
    EXPECT_EQ(header.length, kOperationHeaderSize);
    const uint8_t* arguments = buffer + kFrameHeaderSize + kOperationHeaderSize;
    ASSERT_TRUE(DecodeFrameHeader(arguments, &header));
    EXPECT_EQ(header.length, payload.size());
    EXPECT_EQ(std::vector<uint8_t>(arguments + kFrameHeaderSize,
                                   arguments + kFrameHeaderSize + payload.size()),
              payload);

    // A spent budget makes one receive without a wait: nothing is there now.
    TimeBudget spent{0, 0, 0};
    EXPECT_EQ(ReceiveAtLeast(endpoint, buffer, 4, 10, spent), 0);
    EXPECT_EQ(spent.emptySlices, 0);
}

TEST(ReceiveAtLeast, SilentPeerSpendsEachQuarterSecondSliceToItsEnd) {
    FakeMainframe fake(test::LoopbackHost(5));
    Connected made(fake, TimeValue{2, 0});
    ASSERT_STATUS(0, made.result);
    uint8_t buffer[16];
    // One second is four slices of 250 ms; each empty slice lasts its whole length.
    TimeBudget budget{1, 0, 0};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReceiveAtLeast(made.Endpoint(), buffer, 4, sizeof buffer, budget), 0);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(budget.emptySlices, 4);
    EXPECT_TRUE(budget.Spent());
    EXPECT_GE(elapsed, std::chrono::milliseconds(950));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST(ReceiveAtLeast, ReplyAfterEmptySlicesArrivesWholeAndTheConnectionStaysUsable) {
    FakeMainframe fake(test::LoopbackHost(6));
    double sent = 2.75;
    fake.OnRequest(3, kCode, Reply::Values(9, "%8", &sent).Delay(std::chrono::milliseconds(600)));
    Connected made(fake, TimeValue{3, 0});
    ASSERT_STATUS(0, made.result);

    // Two slices of 250 ms end empty before the reply comes: it is read whole, in step.
    int32_t status = 0;
    int32_t node = 0;
    double value = 0;
    ASSERT_EQ(SendOperation(made.client.get(), 0, kCode, ""), 0);
    EXPECT_EQ(ReceiveOperationResponse(made.client.get(), &node, ReplyCode(kCode), "%4 %8", &status,
                                       &value),
              2);
    EXPECT_EQ(status, 9);
    EXPECT_EQ(value, sent);

    fake.OnRequest(3, kCode, Reply::Status(7));
    ASSERT_EQ(SendOperation(made.client.get(), 0, kCode, ""), 0);
    EXPECT_EQ(ReceiveOperationResponse(made.client.get(), &node, ReplyCode(kCode), "%4", &status),
              1);
    EXPECT_EQ(status, 7);
}

}  // namespace
}  // namespace zelk::stack
