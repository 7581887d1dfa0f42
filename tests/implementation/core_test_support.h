// Shared helpers of the implementation tests (namespace zelk::coretest; the other areas' helpers
// build on it): the fake mainframe, loopback addresses and status helpers by their short names,
// option strings, a library session set up by hand
// (simulated, or connected to a fake mainframe) for testing the exchange helper and the
// capabilities without the root, a temporary log file and a root fixture.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fake_mainframe.h"
#include "implementation/Multifunction.h"
#include "implementation/State.h"
#include "library/LibrarySession.h"
#include "library/SlotManager.h"
#include "library/ZelkException.h"
#include "loopback.h"
#include "status_assertions.h"
#include "status_codes.h"
#include "status_of.h"

namespace zelk::coretest {

using namespace zelk::testing;
using test::FakeMainframe;
using test::kAnySlot;
using test::LoopbackHost;
using test::Reply;
using test::Request;

// Request code of the module configuration exchange of Initialize.
inline constexpr std::uint32_t kModuleConfiguration = 0x90001;

// Option strings as the driver's connect hook composes them.
inline const std::string kSimulatedOptions =
    "Simulate=True,QueryInstrStatus=False, DriverSetup = slots=(3=x)";

inline std::string RealOptions(const std::string& slots, bool queryInstrStatus = false) {
    return std::string("Simulate=False,QueryInstrStatus=") + (queryInstrStatus ? "True" : "False") +
           ", DriverSetup = slots=(" + slots + "),qm4700timeout=300";
}

inline std::string Resource(const std::string& host) {
    return "TCPIP0::" + host + "::INSTR";
}

// A session and state brought to the initialised state without the root: parse, connect (mode 1,
// one client), module entry 0 as the module node.
struct ConnectedSession {
    LibrarySession session;
    ImpMultifunctionState state{&session};

    std::int32_t Connect(const std::string& resource, const std::string& options) {
        std::vector<SlotInfo> slots;
        std::int32_t result =
            session.Initialize(kMultifunctionModuleType, resource, options, slots, false);
        if (result < 0) {
            return result;
        }
        result = session.GetSlotManager().Connect(slots, SlotManager::kModeTrustTypes, 1);
        if (result < 0) {
            return result;
        }
        state.SetInitialized(1);
        state.ModuleIndex = 0;
        state.AllocateChannelCaches(16, 2, 8);
        return result;
    }
};

// A log file in the temporary folder, removed at the end of the test.
class TempLog {
public:
    explicit TempLog(const std::string& name)
        : path_((std::filesystem::temp_directory_path() / name).string()) {
        std::filesystem::remove(path_);
    }
    ~TempLog() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    const std::string& Path() const { return path_; }

    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::ifstream file(path_);
        for (std::string line; std::getline(file, line);) {
            lines.push_back(line);
        }
        return lines;
    }

private:
    std::string path_;
};

// A root made by the factory, with access to its ImpMultifunction side.
class RootFixture : public ::testing::Test {
protected:
    RootFixture() : root(CreateImpMultifunction()), imp(dynamic_cast<ImpMultifunction&>(*root)) {}

    LibrarySession& Session() { return *imp.Session; }
    ImpMultifunctionState& State() { return *imp.State; }
    bool Initialized() {
        bool value = true;
        EXPECT_STATUS(0, root->get_Initialized(&value));
        return value;
    }

    std::unique_ptr<LibMultifunction> root;
    ImpMultifunction& imp;
};

}  // namespace zelk::coretest
