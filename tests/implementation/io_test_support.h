// Helpers of the digital-I/O, DAC and calibration tests: an implementation root initialised in
// simulation or against a fake mainframe whose module reports chosen channel counts, the requests
// the fake received by code, and a table-driven check of channel property records.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core_test_support.h"
#include "implementation/Multifunction.h"
#include "implementation/MultifunctionCounter.h"
#include "implementation/Property.h"
#include "implementation/State.h"
#include "library/LibrarySession.h"
#include "library/ZelkException.h"

namespace zelk::iotest {

// The core helpers (fake mainframe, loopback addresses, status helpers) by their short names.
using namespace coretest;

// The module's slot in every test's slot list.
inline constexpr int kSlot = 3;

// Channel counts the fake module reports at Initialize.
struct ModuleCounts {
    std::int32_t counter = 8;
    std::int32_t dac = 2;
    std::int32_t dio = 16;
};

// ---------------------------------------------------------------------------------------------
// Table-driven checks of a channel's property records.

// Wire form of a property value type, as the module sees it.
template <class T>
struct TestWire;

template <>
struct TestWire<bool> {
    using Type = std::uint8_t;
    static constexpr const char* kToken = "%1";
    static Type Encode(bool value) { return value ? 0xFF : 0x00; }
};

template <>
struct TestWire<std::int32_t> {
    using Type = std::int32_t;
    static constexpr const char* kToken = "%4";
    static Type Encode(std::int32_t value) { return value; }
};

template <>
struct TestWire<double> {
    using Type = double;
    static constexpr const char* kToken = "%8";
    static Type Encode(double value) { return value; }
};

// One property of a channel: its record, its request codes, its cache field and three values.
template <class LibChannel, class Cache, class T>
struct PropertyCase {
    const char* name;
    Property<T> LibChannel::*record;
    std::uint32_t putCode;
    std::uint32_t getCode;
    T Cache::*field;
    T defaultValue;  // what a fresh connection's cache holds
    T sample;        // what the test writes
    T received;      // what the module answers to a read
};

template <class LibChannel, class Cache, class T>
PropertyCase<LibChannel, Cache, T> Case(const char* name, Property<T> LibChannel::*record,
                                        std::uint32_t putCode, std::uint32_t getCode,
                                        T Cache::*field, T defaultValue, T sample, T received) {
    return {name, record, putCode, getCode, field, defaultValue, sample, received};
}

// Runs `check` on every case of a table of cases of different value types.
template <class Table, class Check>
void ForEachCase(const Table& table, Check&& check) {
    std::apply([&](const auto&... cases) { (check(cases), ...); }, table);
}

// The parameter texts of the call lines that `qualifiedName` wrote to a log, oldest first: what
// follows the name on each "Function call:" line ("" for a call line without parameters).
inline std::vector<std::string> CallTexts(const std::vector<std::string>& lines,
                                          const std::string& qualifiedName) {
    const std::string marker = "  " + qualifiedName + "    ";
    std::vector<std::string> texts;
    for (const std::string& line : lines) {
        const std::size_t at = line.find(marker);
        if (line.starts_with("Function call:") && at != std::string::npos) {
            texts.push_back(line.substr(at + marker.size()));
        }
    }
    return texts;
}

// One operation and the parameter texts of the call line it must write.
struct CallLineCase {
    std::string qualifiedName;
    std::function<void()> call;  // its status does not matter here
    std::string texts;
};

// Runs each case and checks the newest call line of its operation in the log.
inline void ExpectCallLines(const coretest::TempLog& log, const std::vector<CallLineCase>& cases) {
    for (const CallLineCase& row : cases) {
        SCOPED_TRACE(row.qualifiedName);
        try {
            row.call();
        } catch (const ZelkException&) {
        }
        const std::vector<std::string> texts = CallTexts(log.Lines(), row.qualifiedName);
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(), row.texts);
    }
}

class RootTest : public ::testing::Test {
protected:
    // A simulated session: 8 counter, 2 DAC and 16 DIO channels.
    void InitializeSimulated(const std::string& driverSetupExtra = {}) {
        const std::string options = "Simulate=True,QueryInstrStatus=False, DriverSetup = slots=(" +
                                    std::to_string(kSlot) + "=x)" + driverSetupExtra;
        ASSERT_STATUS(0, StatusOf([&] { return root->Initialize("", false, false, options); }));
    }

    // A session connected to a fake mainframe on the program's loopback address `host` (from 0),
    // whose module reports `counts`.
    void InitializeConnected(int host, ModuleCounts counts = {},
                             const std::string& driverSetupExtra = {}) {
        fake = std::make_unique<FakeMainframe>(LoopbackHost(host));
        std::int32_t reserved = 0;
        fake->OnRequest(
            kSlot, kModuleConfiguration,
            Reply::Values(0, "%4 %4 %4 %4", &counts.counter, &reserved, &counts.dac, &counts.dio));
        const std::string options =
            coretest::RealOptions(std::to_string(kSlot) + "=x") + driverSetupExtra;
        ASSERT_STATUS(0, StatusOf([&] {
                          return root->Initialize(coretest::Resource(fake->Host()), false, false,
                                                  options);
                      }));
    }

    // The requests of one code that the fake received so far.
    std::vector<Request> Sent(std::uint32_t code) const {
        std::vector<Request> matching;
        if (fake) {
            for (const Request& request : fake->Requests()) {
                if (request.code == code) {
                    matching.push_back(request);
                }
            }
        }
        return matching;
    }

    // Uses the counter collection once, as the driver's Initialize does; this fills the state's
    // counter channel list.
    void UseCounterChannels() {
        std::int32_t count = 0;
        ASSERT_STATUS(0, StatusOf([&] { return root->Counter->Channels->get_Count(&count); }));
    }

    // One property of the channel with the 1-based `index`, simulated: the fresh cache's default,
    // then what was set; the neighbouring channel's record keeps its default.
    template <class LibChannel, class Cache, class T>
    void ExpectSimulatedProperty(LibChannel& channel, std::int32_t index,
                                 const std::vector<Cache>& caches,
                                 const PropertyCase<LibChannel, Cache, T>& row) {
        SCOPED_TRACE(row.name);
        const auto position = static_cast<std::size_t>(index - 1);
        const auto& record = channel.*row.record;
        EXPECT_EQ(record.Get(), row.defaultValue);
        record.Set(row.sample);
        EXPECT_EQ(record.Get(), row.sample);
        EXPECT_EQ(caches.at(position).*row.field, row.sample);
        EXPECT_EQ(caches.at(position == 0 ? 1 : 0).*row.field, row.defaultValue);
    }

    // One property of the channel with the 1-based `index`, connected: the put sends the index
    // and the value and the cache takes it; the get sends the index alone and returns and caches
    // the module's value; a failed get leaves the cache alone.
    template <class LibChannel, class Cache, class T>
    void ExpectConnectedProperty(LibChannel& channel, std::int32_t index,
                                 const std::vector<Cache>& caches,
                                 const PropertyCase<LibChannel, Cache, T>& row) {
        SCOPED_TRACE(row.name);
        using Wire = TestWire<T>;
        const auto position = static_cast<std::size_t>(index - 1);
        const auto& record = channel.*row.record;

        record.Set(row.sample);
        const auto puts = Sent(row.putCode);
        ASSERT_EQ(puts.size(), 1u);
        std::int32_t sentIndex = 0;
        typename Wire::Type sent{};
        EXPECT_EQ(puts[0].Decode((std::string("%4 ") + Wire::kToken).c_str(), &sentIndex, &sent),
                  2);
        EXPECT_EQ(sentIndex, index);
        EXPECT_EQ(sent, Wire::Encode(row.sample));
        EXPECT_EQ(caches.at(position).*row.field, row.sample);

        typename Wire::Type reply = Wire::Encode(row.received);
        fake->OnRequest(kSlot, row.getCode, Reply::Values(0, Wire::kToken, &reply));
        EXPECT_EQ(record.Get(), row.received);
        const auto gets = Sent(row.getCode);
        ASSERT_EQ(gets.size(), 1u);
        EXPECT_EQ(gets[0].Decode("%4", &sentIndex), 1);
        EXPECT_EQ(gets[0].arguments.size(), 4u);
        EXPECT_EQ(sentIndex, index);
        EXPECT_EQ(caches.at(position).*row.field, row.received);

        const std::int32_t moduleError = StatusCode(0xBFFA0010u);
        fake->OnRequest(kSlot, row.getCode, Reply::Status(moduleError));
        EXPECT_STATUS(moduleError, ThrownBy([&] { return record.Get(); }).code);
        EXPECT_EQ(caches.at(position).*row.field, row.received);
    }

    ImpMultifunctionState& State() { return *root->State; }
    LibrarySession& Session() { return *root->Session; }

    std::unique_ptr<ImpMultifunction> root = std::make_unique<ImpMultifunction>();
    std::unique_ptr<FakeMainframe> fake;
};

}  // namespace zelk::iotest
