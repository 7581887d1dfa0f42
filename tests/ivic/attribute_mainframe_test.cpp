// The attribute accessors on the fake mainframe: the requests a multi-channel setter sends, a
// setter stopped by a failing channel, and a warning of the module reaching the caller.
#include <winsock2.h>  // before windows.h, for the fake mainframe's socket layer

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "attribute_test_support.h"
#include "fake_mainframe.h"
#include "implementation/RequestCodes.h"
#include "loopback.h"
#include "multifunction_module.h"
#include "status_codes.h"

namespace zelk::attribute_test {
namespace {

using test::FakeMainframe;
using test::LoopbackHost;
using test::Reply;
using test::Request;
using namespace RequestCode;

constexpr int kSlot = 3;
constexpr const char* kOptions = "DriverSetup=slots=(3=multifunction),qm4700timeout=2000";

struct Put {
    std::int32_t channel;
    double value;
    bool operator==(const Put&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Put& put) {
    return out << "channel " << put.channel << " = " << put.value;
}

// The aperture-time requests the fake received, in order.
std::vector<Put> AperturePuts(const FakeMainframe& fake) {
    std::vector<Put> puts;
    for (const Request& request : fake.Requests()) {
        if (request.code != CounterChannelPutApertureTime) {
            continue;
        }
        Put put{};
        EXPECT_EQ(2, request.Decode("%4 %8", &put.channel, &put.value));
        puts.push_back(put);
    }
    return puts;
}

class AttributesOnAMainframe : public ::testing::Test {
protected:
    AttributesOnAMainframe() : fake(LoopbackHost(0)) {
        test::ScriptModuleConfiguration(fake, kSlot, 4, 1, 8);
        resource = "TCPIP0::" + fake.Host() + "::INSTR";
    }
    FakeMainframe fake;
    std::string resource;
};

TEST_F(AttributesOnAMainframe, ASetterOnARangeSendsOneRequestPerChannelInOrder) {
    const Session vi(resource.c_str(), kOptions);
    ASSERT_STATUS(0, ZelkMultifunction_SetAttributeViReal64(
                         vi, "CH1-CH4", ZELKMULTIFUNCTION_ATTR_COUNTER_APERTURE_TIME, 0.125));
    const std::vector<Put> expected = {{1, 0.125}, {2, 0.125}, {3, 0.125}, {4, 0.125}};
    EXPECT_EQ(expected, AperturePuts(fake));
}

TEST_F(AttributesOnAMainframe, AFailingChannelEndsTheSetterWithItsConvertedStatus) {
    const Session vi(resource.c_str(), kOptions);
    // The module refuses the value on its channel 2 only.
    fake.OnRequest(kSlot, CounterChannelPutApertureTime, [](const Request& request) {
        std::int32_t channel = 0;
        double value = 0;
        request.Decode("%4 %8", &channel, &value);
        return Reply::Status(channel == 2 ? zelk::testing::Code(0x80098004u) : 0);
    });
    const ViStatus status = ZelkMultifunction_SetAttributeViReal64(
        vi, "CH1-CH4", ZELKMULTIFUNCTION_ATTR_COUNTER_APERTURE_TIME, 0.5);
    EXPECT_STATUS(ZELKMULTIFUNCTION_ERROR_SPECIFIC_DRIVER_EXCEPTION, status);
    // CH1 took the value and nothing undid it; CH3 and CH4 were never asked.
    const std::vector<Put> expected = {{1, 0.5}, {2, 0.5}};
    EXPECT_EQ(expected, AperturePuts(fake));
    const ErrorRecord record = GetError(vi);
    EXPECT_STATUS(ZELKMULTIFUNCTION_ERROR_SPECIFIC_DRIVER_EXCEPTION, record.code);
    EXPECT_NE(std::string::npos, record.description.find("Multifunction firmware internal error"))
        << record.description;
}

TEST_F(AttributesOnAMainframe, AFirmwareWarningReachesTheCallerWithTheTextCopied) {
    const Session vi(resource.c_str(), kOptions);
    const std::string firmware = "FW 2.7";
    std::int32_t count = static_cast<std::int32_t>(firmware.size() + 1);
    const char* data = firmware.c_str();
    fake.OnRequest(0, GetFirmwareRevision, Reply::Values(0x00047069, "%a1", &count, &data));
    constexpr ViStatus kFirmwareWarning = Status(0x3FFA0069UL);

    char text[64] = "unchanged";
    EXPECT_STATUS(kFirmwareWarning,
                  ZelkMultifunction_GetAttributeViString(
                      vi, nullptr, IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION, sizeof text, text));
    EXPECT_EQ(firmware, text);
    const ErrorRecord record = GetError(vi);
    EXPECT_STATUS(kFirmwareWarning, record.code);
    EXPECT_EQ("ZelkMultifunction: Firmware revision query is not supported by this instrument.",
              record.description);

    // The warning is returned in preference to the copy's size, and the copy still happens.
    char small[4] = "???";
    EXPECT_STATUS(kFirmwareWarning,
                  ZelkMultifunction_GetAttributeViString(
                      vi, nullptr, IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION, sizeof small, small));
    EXPECT_EQ("FW ", std::string(small));
}

}  // namespace
}  // namespace zelk::attribute_test
