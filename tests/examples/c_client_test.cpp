// The C example (examples/c/c_client.c) run as a user runs it, against the registered driver: in
// simulation, and on the fake mainframe of the examples, where the requests it makes are checked
// too.
#include <winsock2.h>  // before windows.h, for the fake mainframe's socket layer

#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "example_run.h"
#include "fake_mainframe.h"
#include "implementation/RequestCodes.h"
#include "library/StatusCodes.h"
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

// What the example prints for a session with these channel counts, that FIFO block and that
// instrument firmware revision.
std::string ExpectedOutput(bool simulated, int counters, int dacs, int dios,
                           const std::string& fifoLine, const std::string& firmware) {
    return std::string(simulated ? "simulated" : "instrument") + " session open\n" +
           "counter channels (" + std::to_string(counters) + "):" + Names("CH", counters) + "\n" +
           "DAC channels (" + std::to_string(dacs) + "):" + Names("DAC", dacs) + "\n" +
           "digital I/O channels (" + std::to_string(dios) + "):" + Names("DIO", dios) + "\n" +
           "aperture time of CH1-CH4 set to 0.01 s, read back: CH1 0.01 s CH2 0.01 s CH3 0.01 s "
           "CH4 0.01 s\n" +
           "thresholds of CH1-CH4 configured, CH4 level 1.5 V\n" +
           "port word written 0x5, read 0x5\n" + fifoLine + "driver revision \"3.13.0.0\", " +
           "instrument firmware revision \"" + firmware + "\"\n" +
           "reference channel CH99 failed as expected (no such channel): status 0xBFFA0020\n" +
           "  GetError: 0xBFFA0020 ZelkMultifunction: Unknown channel name.\n" +
           "  error_message: Unknown channel name.\n" + "closed\n";
}

TEST(CClientExample, RunsASimulatedSession) {
    long exitCode = -1;
    const std::string output = RunExample(kProgram, L"", exitCode);
    EXPECT_EQ(0, exitCode) << output;
    EXPECT_EQ(
        ExpectedOutput(true, 8, 2, 16, "one FIFO block: 8 values, 8 scans, first scan at 0 s\n",
                       "Not available while simulating"),
        output);
}

// The (channel, value) pairs of the requests of one code, in arrival order; the value read by
// `format` after the channel index ("%4 %8" or "%4 %4").
std::vector<std::pair<std::int32_t, double>> ChannelValues(const std::vector<Request>& requests,
                                                           std::uint32_t code, const char* format) {
    std::vector<std::pair<std::int32_t, double>> values;
    for (const Request& request : requests) {
        if (request.code != code) {
            continue;
        }
        std::int32_t channel = 0;
        double real = 0.0;
        std::int32_t integer = 0;
        const bool isReal = std::string(format) == "%4 %8";
        const int decoded = isReal ? request.Decode(format, &channel, &real)
                                   : request.Decode(format, &channel, &integer);
        EXPECT_EQ(2, decoded) << testing::Hex(code);
        values.emplace_back(channel, isReal ? real : integer);
    }
    return values;
}

TEST(CClientExample, RunsASessionOnAMainframe) {
    FakeMainframe fake(LoopbackHost(0));
    test::ScriptExampleMainframe(fake, kSlot);
    long exitCode = -1;
    const std::string output = RunExample(
        kProgram, ResourceArgument(fake.Host()) + L" " + std::to_wstring(kSlot), exitCode);
    EXPECT_EQ(0, exitCode) << output;
    EXPECT_EQ(ExpectedOutput(false, test::kExampleCounters, test::kExampleDacs, test::kExampleDios,
                             "one FIFO block: 1 values, 1 scans, first scan at 2.5 s\n",
                             test::kExampleFirmwareRevision),
              output);

    // The range setter and ConfigureThreshold reached CH1 to CH4 in order, each once.
    using namespace RequestCode;
    struct Expected {
        std::uint32_t code;
        const char* format;
        double value;
    };
    const Expected settings[] = {
        {CounterChannelPutApertureTime, "%4 %8", 0.01},
        {CounterChannelPutLevel, "%4 %8", 1.5},
        {CounterChannelPutHysteresis, "%4 %8", 0.1},
        {CounterChannelPutSlope, "%4 %4", 1000},
    };
    const std::vector<Request> requests = fake.Requests();
    for (const Expected& setting : settings) {
        SCOPED_TRACE(testing::Hex(setting.code));
        const std::vector<std::pair<std::int32_t, double>> expected = {
            {1, setting.value}, {2, setting.value}, {3, setting.value}, {4, setting.value}};
        EXPECT_EQ(expected, ChannelValues(requests, setting.code, setting.format));
    }
    // The failing call was refused by the driver: no reference channel reached the module.
    EXPECT_TRUE(ChannelValues(requests, CounterChannelPutReferenceChannel, "%4 %4").empty());

    // The port word and the measurement, each asked once (the firmware revision shows in the
    // output).
    struct Asked {
        std::uint32_t code;
        int slot;
    };
    const Asked asked[] = {
        {DioWrite, kSlot}, {MeasurementInitiate, kSlot}, {MeasurementReadFifoBlock, kSlot}};
    for (const Asked& a : asked) {
        SCOPED_TRACE(testing::Hex(a.code));
        int count = 0;
        for (const Request& request : requests) {
            if (request.code == a.code) {
                EXPECT_EQ(a.slot, request.slot);
                ++count;
            }
        }
        EXPECT_EQ(1, count);
    }
    std::int32_t word = 0;
    for (const Request& request : requests) {
        if (request.code == DioWrite) {
            EXPECT_EQ(1, request.Decode("%4", &word));
        }
    }
    EXPECT_EQ(0x5, word);
}

// A step that fails prints its status and the session's description, skips the rest, closes the
// session and ends the program with 1.
TEST(CClientExample, ReportsAFailingStepClosesAndExitsWithOne) {
    FakeMainframe fake(LoopbackHost(0));
    test::ScriptExampleMainframe(fake, kSlot);
    fake.OnRequest(kSlot, RequestCode::DioRead, test::Reply::Status(status::kIoError));
    long exitCode = -1;
    const std::string output = RunExample(
        kProgram, ResourceArgument(fake.Host()) + L" " + std::to_wstring(kSlot), exitCode);
    EXPECT_EQ(1, exitCode) << output;
    const std::string before = "thresholds of CH1-CH4 configured, CH4 level 1.5 V\n";
    const std::size_t failed = output.find(before);
    ASSERT_NE(std::string::npos, failed) << output;
    EXPECT_EQ(
        "Read failed: 0xBFFA4217 ZelkMultifunction: Driver error code 0xffff401e : IO error: .\n"
        "closed\n",
        output.substr(failed + before.size()));
}

// A slot that is no number, a resource without its slot and extra arguments get the usage line
// (never a simulated session in place of the mainframe asked for).
TEST(CClientExample, RefusesArgumentsOtherThanAResourceAndASlot) {
    struct Case {
        const wchar_t* arguments;
    };
    const Case cases[] = {{L" TCPIP0::127.0.0.1::INSTR x"},
                          {L" TCPIP0::127.0.0.1::INSTR 3)"},
                          {L" TCPIP0::127.0.0.1::INSTR 1234"},
                          {L" TCPIP0::127.0.0.1::INSTR"},
                          {L" TCPIP0::127.0.0.1::INSTR 3 4"}};
    for (const Case& c : cases) {
        long exitCode = -1;
        const std::string output = RunExample(kProgram, c.arguments, exitCode);
        EXPECT_EQ(1, exitCode) << output;
        EXPECT_EQ("usage: c_client [resource slot]\n", output);
    }
}

}  // namespace
}  // namespace zelk::example_test
