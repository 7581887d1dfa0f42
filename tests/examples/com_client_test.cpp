// The COM example (examples/com/com_client.cpp) run as a user runs it, against the registered
// driver: in simulation, and on the fake mainframe, where the requests it makes are checked too.
#include <winsock2.h>  // before windows.h, for the fake mainframe's socket layer

#include <windows.h>

#include <oleauto.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ZelkMultifunction.h"
#include "example_run.h"
#include "fake_mainframe.h"
#include "implementation/RequestCodes.h"
#include "loopback.h"
#include "multifunction_module.h"
#include "status_assertions.h"

namespace zelk::example_test {
namespace {

// Each test starts the example as a child process through RunExample and compares its exit code
// and complete output with an exact text. For the two session runs ExpectedOutput builds that text
// from the channel counts and a FIFO line, so both runs share one description of a session. On the
// fake mainframe the replies have to be scripted before the child starts. Once it has ended, the
// recorded requests are decoded to see what the example really sent. The last test passes command
// lines that must end in the usage text.
constexpr const wchar_t* kProgram = L"com_client.exe";
using test::FakeMainframe;
using test::LoopbackHost;
using test::Reply;
using test::Request;

// What the example prints for a session with these channel counts and that FIFO block.
std::string ExpectedOutput(bool simulated, int counters, int dacs, int dios,
                           const std::string& fifoLine) {
    return std::string(simulated ? "simulated" : "instrument") + " session open\n" +
           "instrument model: qm4700-7316\n" + "counter channels (" + std::to_string(counters) +
           "):" + Names("CH", counters) + "\n" + "DAC channels (" + std::to_string(dacs) +
           "):" + Names("DAC", dacs) + "\n" + "digital I/O channels (" + std::to_string(dios) +
           "):" + Names("DIO", dios) + "\n" +
           "CH1: function 1001, aperture time 0.01 s, level 1.5 V, enabled true\n" +
           "port word written 0x5, read 0x5\n" + fifoLine +
           "ReferenceChannel CH99 failed as expected (no such channel): 0x80047020 "
           "ZelkMultifunction: Unknown channel name.\n" +
           "closed\n";
}

TEST(ComClientExample, RunsASimulatedSession) {
    // Starts at a value no test expects, so an exit code that was never filled in cannot pass for
    // success.
    long exitCode = -1;
    const std::string output = RunExample(kProgram, L"", exitCode);
    EXPECT_EQ(0, exitCode) << output;
    EXPECT_EQ(
        ExpectedOutput(true, 8, 2, 16, "one FIFO block: 8 values, 8 scans, first scan at 0 s\n"),
        output);
}

TEST(ComClientExample, RunsASessionOnAMainframe) {
    FakeMainframe fake(LoopbackHost(0));
    using namespace RequestCode;
    const std::int32_t counters = 4;
    const std::int32_t dacs = 1;
    const std::int32_t dios = 8;
    test::ScriptModuleConfiguration(fake, 3, counters, dacs, dios);
    // The module answers what the example set.
    std::int32_t function = 1001;
    double aperture = 0.01;
    double level = 1.5;
    // The enabled state travels as a single byte, and 0xFF must come out as "enabled true" in the
    // printed text.
    std::uint8_t enabled = 0xFF;
    std::int32_t word = 0x5;
    // The 3 is the slot. It has to agree with the slot given to ScriptModuleConfiguration and with
    // the " 3" on the command line below.
    fake.OnRequest(3, CounterChannelGetFunction, Reply::Values(0, "%4", &function));
    fake.OnRequest(3, CounterChannelGetApertureTime, Reply::Values(0, "%8", &aperture));
    fake.OnRequest(3, CounterChannelGetLevel, Reply::Values(0, "%8", &level));
    fake.OnRequest(3, CounterChannelGetEnabled, Reply::Values(0, "%1", &enabled));
    fake.OnRequest(3, DioRead, Reply::Values(0, "%4", &word));
    // The 2.5 reappears in the expected line as "first scan at 2.5 s".
    test::ScriptOneScanFifo(fake, 3, 2.5);

    long exitCode = -1;
    const std::string output =
        RunExample(kProgram, ResourceArgument(fake.Host()) + L" 3", exitCode);
    EXPECT_EQ(0, exitCode) << output;
    EXPECT_EQ(ExpectedOutput(false, counters, dacs, dios,
                             "one FIFO block: 1 values, 1 scans, first scan at 2.5 s\n"),
              output);

    // The settings reached channel 1 of the module, the port word too.
    struct Expected {
        std::uint32_t code;
        const char* format;
        // A double holds the integer, byte and real settings exactly, so one column serves all
        // three formats.
        double value;
    };
    // Hysteresis and slope do not appear in the printed output; this table is what checks them.
    const Expected settings[] = {
        {CounterChannelPutFunction, "%4 %4", 1001}, {CounterChannelPutApertureTime, "%4 %8", 0.01},
        {CounterChannelPutLevel, "%4 %8", 1.5},     {CounterChannelPutHysteresis, "%4 %8", 0.1},
        {CounterChannelPutSlope, "%4 %4", 1000},    {CounterChannelPutEnabled, "%4 %1", 0xFF},
    };
    // Read after the child has ended, so the requests of the whole run are in the list.
    const std::vector<Request> requests = fake.Requests();
    for (const Expected& setting : settings) {
        SCOPED_TRACE(zelk::testing::Hex(setting.code));
        int found = 0;
        for (const Request& request : requests) {
            if (request.code != setting.code) {
                continue;
            }
            ++found;
            std::int32_t channel = 0;
            std::int32_t integer = 0;
            double real = 0.0;
            std::uint8_t byte = 0;
            // Copied into a string so that == below compares the text and not two pointers.
            const std::string format = setting.format;
            if (format == "%4 %8") {
                // The variable must have the width the format names: %8 a double, %4 a 32-bit
                // integer, %1 a byte. The 2 counts the channel and the value.
                EXPECT_EQ(2, request.Decode(setting.format, &channel, &real));
            } else if (format == "%4 %1") {
                EXPECT_EQ(2, request.Decode(setting.format, &channel, &byte));
                real = byte;
            } else {
                EXPECT_EQ(2, request.Decode(setting.format, &channel, &integer));
                real = integer;
            }
            EXPECT_EQ(1, channel);
            EXPECT_EQ(setting.value, real);
        }
        // Exactly one request per setting: a setting that was left out fails here, and so does one
        // sent twice.
        EXPECT_EQ(1, found);
    }
    bool wrote = false;
    for (const Request& request : requests) {
        std::int32_t written = 0;
        // The format is applied once the code has matched, since requests with other codes carry
        // other values.
        if (request.code == DioWrite && request.Decode("%4", &written) == 1 && written == 0x5) {
            wrote = true;
        }
    }
    EXPECT_TRUE(wrote);
}

// A resource without its slot, a slot that is no number and extra arguments get the usage line
// (never a simulated session in place of the mainframe asked for).
TEST(ComClientExample, RefusesArgumentsOtherThanAResourceAndASlot) {
    // Each text starts with a blank because RunExample appends it directly to the quoted program
    // path. The third shows that a number alone is not enough: 1234 is refused as a slot.
    const wchar_t* const cases[] = {L" TCPIP0::127.0.0.1::INSTR", L" TCPIP0::127.0.0.1::INSTR x",
                                    L" TCPIP0::127.0.0.1::INSTR 1234",
                                    L" TCPIP0::127.0.0.1::INSTR 3 4"};
    for (const wchar_t* arguments : cases) {
        long exitCode = -1;
        const std::string output = RunExample(kProgram, arguments, exitCode);
        EXPECT_EQ(1, exitCode) << output;
        EXPECT_EQ("usage: com_client [resource slot]\n", output);
    }
}

}  // namespace
}  // namespace zelk::example_test
