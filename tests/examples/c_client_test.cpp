// The C example (examples/c/c_client.c) run as a user runs it, against the registered driver: in
// simulation, and on the fake mainframe of the examples, where the requests it makes are checked
// too.
#include <winsock2.h>  // before windows.h, for the fake mainframe's socket layer

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "example_run.h"
#include "fake_mainframe.h"
#include "implementation/RequestCodes.h"
#include "loopback.h"
#include "multifunction_module.h"
#include "status_assertions.h"

namespace zelk::example_test {
namespace {

constexpr const wchar_t* kProgram = L"c_client.exe";
using test::FakeMainframe;
using test::LoopbackHost;
using test::Request;

constexpr int kSlot = 3;

// What the example prints for a session.
std::string ExpectedOutput(bool simulated) {
    return std::string(simulated ? "simulated" : "instrument") + " session open\n" + "closed\n" +
           "closing it again: 0xBFFA1190 Invalid session handle.\n";
}

TEST(CClientExample, RunsASimulatedSession) {
    long exitCode = -1;
    const std::string output = RunExample(kProgram, L"", exitCode);
    EXPECT_EQ(0, exitCode) << output;
    EXPECT_EQ(ExpectedOutput(true), output);
}

TEST(CClientExample, RunsASessionOnAMainframe) {
    FakeMainframe fake(LoopbackHost(0));
    test::ScriptExampleMainframe(fake, kSlot);
    long exitCode = -1;
    const std::string output = RunExample(
        kProgram, ResourceArgument(fake.Host()) + L" " + std::to_wstring(kSlot), exitCode);
    EXPECT_EQ(0, exitCode) << output;
    EXPECT_EQ(ExpectedOutput(false), output);

    // The session read the module's configuration in its slot.
    int configurations = 0;
    for (const Request& request : fake.Requests()) {
        if (request.code == RequestCode::ModuleGetConfiguration) {
            EXPECT_EQ(kSlot, request.slot);
            ++configurations;
        }
    }
    EXPECT_EQ(1, configurations);
}

TEST(CClientExample, RefusesASlotThatIsNoNumber) {
    struct Case {
        const wchar_t* arguments;
    };
    const Case cases[] = {{L" TCPIP0::127.0.0.1::INSTR x"},
                          {L" TCPIP0::127.0.0.1::INSTR 3)"},
                          {L" TCPIP0::127.0.0.1::INSTR 1234"}};
    for (const Case& c : cases) {
        long exitCode = -1;
        const std::string output = RunExample(kProgram, c.arguments, exitCode);
        EXPECT_EQ(1, exitCode) << output;
        EXPECT_EQ("usage: c_client [resource slot]\n", output);
    }
}

}  // namespace
}  // namespace zelk::example_test
