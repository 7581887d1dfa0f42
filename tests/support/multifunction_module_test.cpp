// The fake mainframe of the examples and the demo (multifunction_module.h) as the implementation
// layer meets it: its module answers with what an earlier session sent, and its mainframe with
// its firmware revision and channel counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "fake_mainframe.h"
#include "implementation/InherentCapabilityIdentity.h"
#include "implementation/Multifunction.h"
#include "implementation/MultifunctionCounter.h"
#include "implementation/MultifunctionDio.h"
#include "loopback.h"
#include "multifunction_module.h"
#include "status_assertions.h"

namespace zelk::test {
namespace {

constexpr int kSlot = 3;

// A session on the fake's module in kSlot; closed when it ends.
class ModuleSession {
public:
    explicit ModuleSession(const FakeMainframe& fake) : root_(CreateImpMultifunction()) {
        opened_ =
            root_->Initialize("TCPIP0::" + fake.Host() + "::INSTR", false, false,
                              "Simulate=False,QueryInstrStatus=False, DriverSetup = slots=(3), "
                              "qm4700timeout=2000");
    }
    ~ModuleSession() { root_->Close(); }

    std::int32_t Opened() const { return opened_; }
    ModuleSession(const ModuleSession&) = delete;
    ModuleSession& operator=(const ModuleSession&) = delete;

    LibMultifunction& operator*() const { return *root_; }
    LibMultifunctionCounterChannel& Counter(const std::string& name) const {
        return *root_->Counter->Channels->get_Item(name);
    }

private:
    std::unique_ptr<LibMultifunction> root_;
    std::int32_t opened_ = -1;
};

TEST(ExampleMainframe, ModuleAnswersWhatAnEarlierSessionSent) {
    FakeMainframe fake(LoopbackHost(0));
    ScriptExampleMainframe(fake, kSlot);
    {
        const ModuleSession first(fake);
        ASSERT_STATUS(0, first.Opened());
        EXPECT_STATUS(0, first.Counter("CH2").put_ApertureTime(0.02));
        EXPECT_STATUS(0, first.Counter("CH4").put_Function(1001));
        EXPECT_STATUS(0, first.Counter("CH4").put_Enabled(true));
        EXPECT_STATUS(0, (*first).Dio->Write(0x9));
    }
    // A new session starts from the driver's defaults, then reads the module's values.
    const ModuleSession second(fake);
    ASSERT_STATUS(0, second.Opened());
    double aperture = 0.0;
    EXPECT_STATUS(0, second.Counter("CH2").get_ApertureTime(&aperture));
    EXPECT_EQ(0.02, aperture);
    std::int32_t function = 0;
    EXPECT_STATUS(0, second.Counter("CH4").get_Function(&function));
    EXPECT_EQ(1001, function);
    bool enabled = false;
    EXPECT_STATUS(0, second.Counter("CH4").get_Enabled(&enabled));
    EXPECT_TRUE(enabled);
    // Another channel's value is its own: CH4 was not given an aperture time.
    EXPECT_STATUS(0, second.Counter("CH4").get_ApertureTime(&aperture));
    EXPECT_NE(0.02, aperture);
    std::uint32_t word = 0;
    EXPECT_STATUS(0, (*second).Dio->Read(&word));
    EXPECT_EQ(0x9u, word);
}

TEST(ExampleMainframe, AnswersItsIdentityAndChannelCounts) {
    FakeMainframe fake(LoopbackHost(0));
    ScriptExampleMainframe(fake, kSlot);
    const ModuleSession session(fake);
    ASSERT_STATUS(0, session.Opened());
    std::string firmware;
    EXPECT_STATUS(0, (*session).Identity->get_InstrumentFirmwareRevision(&firmware));
    EXPECT_EQ(kExampleFirmwareRevision, firmware);
    std::int32_t counters = 0;
    EXPECT_STATUS(0, (*session).Counter->Channels->get_Count(&counters));
    EXPECT_EQ(kExampleCounters, counters);
    std::uint32_t word = 0xFF;
    EXPECT_STATUS(0, (*session).Dio->Read(&word));
    EXPECT_EQ(0u, word);  // nothing written yet
}

}  // namespace
}  // namespace zelk::test
