// Helpers of the platform, trigger, measurement and FIFO tests, beside the core's helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "implementation/Multifunction.h"
#include "implementation/MultifunctionMeasurement.h"
#include "implementation/MultifunctionPlatform.h"
#include "implementation/MultifunctionTrigger.h"
#include "implementation/State.h"
#include "library/LibrarySession.h"
#include "library/ZelkException.h"

namespace zelk::measurementtest {

// The core helpers (fake mainframe, loopback addresses, status helpers) by their short names.
using namespace coretest;

// The message of the ZelkException an operation threw, empty when it threw none.
template <class Operation>
std::string MessageOf(Operation&& operation) {
    try {
        operation();
    } catch (const ZelkException& error) {
        return error.message;
    }
    return {};
}

using Operation = std::function<std::int32_t()>;

// Every operation fails with `code`; the name says which one did not.
inline void ExpectEachFailsWith(std::int32_t code,
                                const std::vector<std::pair<const char*, Operation>>& operations) {
    for (const auto& [name, operation] : operations) {
        EXPECT_STATUS(code, StatusOf(operation)) << name;
    }
}

// Every operation is refused with 0x80047058 and exactly the given message.
inline void ExpectNullOutputRefusals(
    const std::vector<std::pair<Operation, std::string>>& operations) {
    for (const auto& [operation, message] : operations) {
        EXPECT_STATUS(StatusCode(0x80047058u), StatusOf(operation)) << message;
        EXPECT_EQ(MessageOf(operation), message);
    }
}

// An implementation root that is not initialised; InitializeSimulated() makes it a simulated
// session with one module in slot 3 and a connection time-out of 2.5 s.
class RootFixture : public ::testing::Test {
protected:
    static constexpr const char* kSimulatedOptions =
        "Simulate=True,QueryInstrStatus=False, DriverSetup = slots=(3=mf),qm4700timeout=2500";

    void InitializeSimulated() {
        ASSERT_STATUS(
            0, StatusOf([&] { return root->Initialize("", false, false, kSimulatedOptions); }));
    }

    LibMultifunctionPlatform& Platform() { return *root->Platform; }
    LibMultifunctionTrigger& Trigger() { return *root->Trigger; }
    LibMultifunctionMeasurement& Measurement() { return *root->Measurement; }
    LibrarySession& Session() { return *root->Session; }

    std::unique_ptr<ImpMultifunction> root = std::make_unique<ImpMultifunction>();
};

// A library session connected to a fake mainframe whose module sits in slot 3, with a
// connection time-out of 300 ms, for the capabilities made on it directly.
class ConnectedFixture : public ::testing::Test {
protected:
    static constexpr int kSlot = 3;

    void Connect(int host) {
        fake = std::make_unique<test::FakeMainframe>(test::LoopbackHost(host));
        ASSERT_STATUS(0, connected.Connect(coretest::Resource(fake->Host()),
                                           coretest::RealOptions(std::to_string(kSlot))));
    }

    // The requests of one code that the fake received so far.
    std::vector<test::Request> Sent(std::uint32_t code) const {
        std::vector<test::Request> matching;
        for (const test::Request& request : fake->Requests()) {
            if (request.code == code) {
                matching.push_back(request);
            }
        }
        return matching;
    }

    LibrarySession& Session() { return connected.session; }
    ImpMultifunctionState& State() { return connected.state; }

    std::unique_ptr<test::FakeMainframe> fake;
    coretest::ConnectedSession connected;
};

}  // namespace zelk::measurementtest
