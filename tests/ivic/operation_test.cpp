// The operation functions as a user reaches them: this program includes the SDK's header, links
// the mingw-w64 import library and drives the registered DLL, in simulation and against a fake
// mainframe. One strong case per kind of function, the null checks, the FIFO reads' partial
// statuses, and the requests the channel and calibration functions send.
#include <winsock2.h>  // before windows.h, for the fake mainframe's socket layer

#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ZelkMultifunction.h"
#include "fake_mainframe.h"
#include "implementation/RequestCodes.h"
#include "library/CommonRequests.h"
#include "loopback.h"
#include "multifunction_module.h"
#include "status_assertions.h"

namespace {

using zelk::test::FakeMainframe;
using zelk::test::LoopbackHost;
using zelk::test::Reply;
using zelk::test::Request;
using zelk::testing::Hex;
namespace RequestCode = zelk::RequestCode;

// The literals carry UL because their top bit is set; the cast to the signed ViStatus turns them
// into negative numbers. Tests rely on that sign: a negative status marks an error, while a
// positive one is a warning or a needed buffer size.
constexpr ViStatus kNullPointer = static_cast<ViStatus>(0xBFFA0058UL);
constexpr ViStatus kInvalidSession = static_cast<ViStatus>(0xBFFA1190UL);
// What the FIFO reads return when an array pointer is null although its size pointer was given.
// The other outputs are still filled, so this status means a partial result and not a failed read.
constexpr ViStatus kUnmapped = static_cast<ViStatus>(0x80000000UL);
constexpr ViStatus kUnknownChannelName = static_cast<ViStatus>(0xBFFA0020UL);
// A channel index outside the collection; a selector's name that its collection does not hold.
constexpr ViStatus kIndexRejected = static_cast<ViStatus>(0xBFFA0010UL);
constexpr ViStatus kUnknownChannel = static_cast<ViStatus>(0xBFFA0067UL);
constexpr ViStatus kDriverException = ZELKMULTIFUNCTION_ERROR_SPECIFIC_DRIVER_EXCEPTION;
// The status a scripted reply carries to play a refusing module. It is negative as a 32-bit
// number, and the driver operations tested with it below mostly surface it as kDriverException.
constexpr std::int32_t kModuleFailure = static_cast<std::int32_t>(0x80098004u);
// The slot number in this text has to agree with kSlot, as does the one in OpenOnFake's setup
// text, because replies for the module are scripted under kSlot.
constexpr const char* kSimulated = "Simulate=true, DriverSetup=slots=(3=multifunction)";
constexpr int kSlot = 3;

struct ErrorRecord {
    ViStatus code = 0;
    std::string description;
};

// Reads the session's recorded error. The call itself must succeed, and the 1024-byte buffer has
// to hold the whole description, since a positive needed size would fail the check for 0.
ErrorRecord GetError(ViSession vi) {
    ErrorRecord record;
    char text[1024] = "";
    EXPECT_STATUS(0, ZelkMultifunction_GetError(vi, &record.code, sizeof text, text));
    record.description = text;
    return record;
}

// A byte-array text reply ("%a1" with the terminating NUL).
Reply TextReply(std::int32_t status, const std::string& text) {
    // The count includes the terminating NUL: "FW 2.7" has six characters and goes out with a
    // count of 7. The size statuses that the tests expect, such as 12 and 301, include that same
    // extra byte.
    std::int32_t count = static_cast<std::int32_t>(text.size() + 1);
    const char* data = text.c_str();
    return Reply::Values(status, "%a1", &count, &data);
}

// ---- Simulated sessions
// ------------------------------------------------------------------------------

class SimulatedOperationTest : public ::testing::Test {
protected:
    // Opens a simulated session for the test. The error record is cleared afterwards so that a
    // later GetError shows what the test itself caused and not something left from opening.
    void SetUp() override {
        ASSERT_STATUS(0,
                      ZelkMultifunction_InitWithOptions("", VI_FALSE, VI_FALSE, kSimulated, &vi));
        ZelkMultifunction_ClearError(vi);
    }
    // The check for VI_NULL covers a SetUp that failed before a session existed, since gtest still
    // runs TearDown then. The close is checked too, so a test that leaves its session unusable
    // fails here.
    void TearDown() override {
        if (vi != VI_NULL) {
            EXPECT_STATUS(0, ZelkMultifunction_close(vi));
        }
    }
    // A session that was opened and closed: every use of it fails with the session library's
    // status.
    static ViSession ClosedSession() {
        // Opens a session of its own instead of closing the fixture's, so `vi` stays usable beside
        // the closed handle and TearDown can still close it.
        ViSession closed = VI_NULL;
        EXPECT_STATUS(
            0, ZelkMultifunction_InitWithOptions("", VI_FALSE, VI_FALSE, kSimulated, &closed));
        EXPECT_STATUS(0, ZelkMultifunction_close(closed));
        return closed;
    }

    ViSession vi = VI_NULL;
};

// Each case passes a null output and is run twice, on the open session and on a closed one. The
// text names the first missing parameter, which pins the order of the checks: ReadFifo with all
// three size pointers null reports DataActualSize, and with the first one given it reports
// TimeActualSize. `size` and `value` hold 77 and 2.5 so that any write to them shows.
TEST_F(SimulatedOperationTest, NullPointersAreRefusedInOrderBeforeTheSessionIsUsed) {
    ViInt32 size = 77;
    ViReal64 value = 2.5;
    ViReal64 values[4] = {};
    struct Case {
        const char* function;
        std::function<ViStatus(ViSession)> call;
        const char* text;
    };
    const Case cases[] = {
        {"GetRawDac", [](ViSession s) { return ZelkMultifunction_GetRawDac(s, "DAC1", nullptr); },
         "Parameter RawDac is VI_NULL."},
        {"GetRawDacHi",
         [](ViSession s) { return ZelkMultifunction_GetRawDacHi(s, "CH1", nullptr); },
         "Parameter RawDacHi is VI_NULL."},
        {"GetRawDacLo",
         [](ViSession s) { return ZelkMultifunction_GetRawDacLo(s, "CH1", nullptr); },
         "Parameter RawDacLo is VI_NULL."},
        {"Read", [](ViSession s) { return ZelkMultifunction_Read(s, nullptr); },
         "Parameter Data is VI_NULL."},
        {"Read2",
         [](ViSession s) {
             // The channel, constant and range are valid here, so the null Value pointer is the
             // one thing that can be refused.
             return ZelkMultifunction_Read2(
                 s, "CH1", ZELKMULTIFUNCTION_VAL_CALIBRATION_CONSTANT_DATE, 1.0, nullptr);
         },
         "Parameter Value is VI_NULL."},
        {"ReadFifo, all three",
         [&](ViSession s) {
             // One array serves for all three outputs because the call must be refused before
             // anything is copied; the array's content plays no part in the checks.
             return ZelkMultifunction_ReadFifo(s, 100, 1, 4, values, nullptr, 4, values, nullptr, 4,
                                               values, nullptr);
         },
         "Parameter DataActualSize is VI_NULL."},
        {"ReadFifo, time and fraction",
         [&](ViSession s) {
             return ZelkMultifunction_ReadFifo(s, 100, 1, 4, values, &size, 4, values, nullptr, 4,
                                               values, nullptr);
         },
         "Parameter TimeActualSize is VI_NULL."},
        {"ReadFifo, fraction",
         [&](ViSession s) {
             return ZelkMultifunction_ReadFifo(s, 100, 1, 4, values, &size, 4, values, &size, 4,
                                               values, nullptr);
         },
         "Parameter FractionActualSize is VI_NULL."},
        {"ReadLatest, all three",
         [&](ViSession s) {
             return ZelkMultifunction_ReadLatest(s, 100, 4, values, nullptr, nullptr, nullptr);
         },
         "Parameter DataActualSize is VI_NULL."},
        {"ReadLatest, time and fraction",
         [&](ViSession s) {
             return ZelkMultifunction_ReadLatest(s, 100, 4, values, &size, nullptr, nullptr);
         },
         "Parameter Time is VI_NULL."},
        {"ReadLatest, fraction",
         [&](ViSession s) {
             return ZelkMultifunction_ReadLatest(s, 100, 4, values, &size, &value, nullptr);
         },
         "Parameter Fraction is VI_NULL."},
        {"error_query",
         [](ViSession s) {
             char message[256];
             return ZelkMultifunction_error_query(s, nullptr, message);
         },
         "Parameter ErrorCode is VI_NULL."},
        {"self_test",
         [](ViSession s) {
             char message[256];
             return ZelkMultifunction_self_test(s, nullptr, message);
         },
         "Parameter TestResult is VI_NULL."},
    };
    const ViSession closed = ClosedSession();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        // The open session must both return the status and record it with its text. The closed one
        // below would give kInvalidSession if the session were looked up first, so getting
        // kNullPointer from it proves the order.
        EXPECT_STATUS(kNullPointer, c.call(vi));
        const ErrorRecord record = GetError(vi);
        EXPECT_STATUS(kNullPointer, record.code);
        EXPECT_EQ(c.text, record.description);
        // A closed session is never looked at: the null check answers first.
        EXPECT_STATUS(kNullPointer, c.call(closed));
        // The outputs that were given are not written.
        EXPECT_EQ(77, size);
        EXPECT_EQ(2.5, value);
        // Without this, a case that recorded nothing could pass on the previous case's record.
        ZelkMultifunction_ClearError(vi);
    }
}

TEST_F(SimulatedOperationTest, PlainFunctionsReachTheirMethodsWithTheirArguments) {
    // The log file opens under the given name; the calls between open and close are logged.
    const std::filesystem::path log =
        std::filesystem::temp_directory_path() / "zelk_operation_test.log";
    // A log left by an earlier run could satisfy the searches below, so it is removed before the
    // driver opens its own.
    std::filesystem::remove(log);
    ASSERT_STATUS(0, ZelkMultifunction_OpenLogFile(vi, log.string().c_str(), "w"));
    EXPECT_STATUS(0, ZelkMultifunction_Initiate(vi));
    EXPECT_STATUS(0, ZelkMultifunction_SetRawDacHi(vi, "CH2", 77));
    EXPECT_STATUS(0, ZelkMultifunction_CloseLogFile(vi));
    EXPECT_STATUS(0, ZelkMultifunction_Abort(vi));  // after the close: not logged
    std::stringstream text;
    // The temporary stream is destroyed at the end of this statement, which closes the file.
    // Windows would otherwise refuse to remove it below while this program still held it open.
    text << std::ifstream(log).rdbuf();
    EXPECT_NE(std::string::npos, text.str().find("zelk_operation_test.log, AccessMode = w"))
        << text.str();
    // The log names the implementation's methods and not the exported functions, so these searches
    // show where each call ended up: SetRawDacHi has to arrive as put_RawDacHi of the calibration
    // counter.
    EXPECT_NE(std::string::npos, text.str().find("ImpMultifunctionMeasurement::Initiate"));
    EXPECT_NE(std::string::npos,
              text.str().find("ImpMultifunctionCalibrationCounter::put_RawDacHi"));
    EXPECT_EQ(std::string::npos, text.str().find("Abort")) << text.str();
    std::filesystem::remove(log);

    // Every plain function of a simulated session succeeds.
    const std::function<ViStatus(ViSession)> calls[] = {
        ZelkMultifunction_Abort,
        ZelkMultifunction_ClearFifo,
        ZelkMultifunction_ClearInterchangeWarnings,
        ZelkMultifunction_CloseLogFile,
        ZelkMultifunction_Disable,
        ZelkMultifunction_Initiate,
        ZelkMultifunction_InvalidateAllAttributes,
        ZelkMultifunction_ResetInterchangeCheck,
        ZelkMultifunction_ResetWithDefaults,
        ZelkMultifunction_SendSoftwareTrigger,
        ZelkMultifunction_reset,
        [](ViSession s) {
            // Enabled is given as 0x0100, a nonzero value whose low byte is zero. The simulated
            // call can only show that it is accepted; the fake mainframe test checks what is sent
            // for it.
            return ZelkMultifunction_ConfigureBackplaneConnection(
                s, 0x0100, "CH1",
                ZELKMULTIFUNCTION_VAL_CALIBRATION_COUNTER_BACKPLANE_CONNECTION_ITEM_RAW_DAC_HI);
        },
        [](ViSession s) { return ZelkMultifunction_Load(s, 1); },
        [](ViSession s) { return ZelkMultifunction_Save(s, 1, 1234); },
        [](ViSession s) { return ZelkMultifunction_SetRawDac(s, "DAC2", -5); },
        [](ViSession s) { return ZelkMultifunction_SetRawDacLo(s, "CH8", 5); },
        [](ViSession s) { return ZelkMultifunction_Write(s, 0x5); },
        [](ViSession s) {
            return ZelkMultifunction_Write2(
                s, "DAC1", ZELKMULTIFUNCTION_VAL_CALIBRATION_CONSTANT_DAC_VOLTAGE_GAIN, 10.0, 1.5);
        },
        [](ViSession s) { return ZelkMultifunction_WriteFile(s, 1, 1234, "gain=1"); },
    };
    const ViSession closed = ClosedSession();
    // The entries carry no names, so the trace gives the index: 0 to 10 are the functions listed
    // directly and 11 to 18 are the lambdas with arguments. They share one session and run in
    // order, so CloseLogFile at index 3 also shows that closing succeeds when no log is open, and
    // Initiate at 5 that it succeeds after Disable at 4.
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        SCOPED_TRACE(i);
        EXPECT_STATUS(0, calls[i](vi));
        // These calls give no null outputs, so here the closed session itself is what gets
        // refused, unlike in the null pointer test.
        EXPECT_STATUS(kInvalidSession, calls[i](closed));
    }
}

TEST_F(SimulatedOperationTest, AFailingMethodGivesItsConvertedStatusAndText) {
    // The DAC calibration knows DAC channels only, and names are not selectors.
    EXPECT_STATUS(kUnknownChannelName, ZelkMultifunction_SetRawDac(vi, "CH1", 7));
    const ErrorRecord record = GetError(vi);
    EXPECT_STATUS(kUnknownChannelName, record.code);
    EXPECT_FALSE(record.description.empty());
    // "DAC1-DAC2" would be a valid range for a function that takes a selector, but here it is
    // looked up as one name and not found. The null name on the next call ends the same way: it
    // gives the unknown name status and not kNullPointer, which the null output pointers get.
    EXPECT_STATUS(kUnknownChannelName, ZelkMultifunction_SetRawDac(vi, "DAC1-DAC2", 7));
    EXPECT_STATUS(kUnknownChannelName, ZelkMultifunction_SetRawDacHi(vi, nullptr, 7));
}

TEST_F(SimulatedOperationTest, ValueOutputsAreWrittenOnlyOnSuccessAndNeverRead) {
    // The port read ORs the cached bits into the incoming word: that word is 0, not the caller's.
    ASSERT_STATUS(0, ZelkMultifunction_Write(vi, 0xA5));
    // The preset has bits outside 0xA5, so a read that ORed into the caller's word would give
    // 0x7F0000A5 instead of 0xA5.
    ViInt32 data = static_cast<ViInt32>(0x7F000000);
    ASSERT_STATUS(0, ZelkMultifunction_Read(vi, &data));
    EXPECT_EQ(0xA5, data);

    // A simulated raw DAC read receives no value: 0.
    ViInt32 raw = 99;
    EXPECT_STATUS(0, ZelkMultifunction_GetRawDac(vi, "DAC2", &raw));
    EXPECT_EQ(0, raw);
    raw = 99;
    EXPECT_STATUS(0, ZelkMultifunction_GetRawDacLo(vi, "CH3", &raw));
    EXPECT_EQ(0, raw);
    raw = 99;
    EXPECT_STATUS(kUnknownChannelName, ZelkMultifunction_GetRawDacHi(vi, "DAC1", &raw));
    EXPECT_EQ(99, raw);

    // Read2 passes the caller's value in; a simulated read leaves it as it came.
    ViReal64 value = 12.5;
    // Value is both input and output for Read2, unlike in the raw DAC reads above, where the
    // output is replaced by 0. A maintainer who starts it from 0 inside the driver would break
    // this check.
    EXPECT_STATUS(
        0, ZelkMultifunction_Read2(
               vi, "CH1", ZELKMULTIFUNCTION_VAL_CALIBRATION_CONSTANT_COUNTER_GAIN, 1.0, &value));
    EXPECT_EQ(12.5, value);
}

// A name is copied as far as the buffer allows, with its NUL, and the status is 0 if it fitted or
// else the full size needed. "DIO16" needs 6 bytes: size 6 gives 0 and the whole name, size 3
// gives 6 and "DI", and sizes 0 and -1 or a null buffer give 6 and write nothing. Indexes count
// from 1, so 0 is refused, and so is 3 for the DAC channels.
TEST_F(SimulatedOperationTest, ChannelNamesFollowTheBufferRule) {
    struct Case {
        std::function<ViStatus(ViInt32, ViInt32, ViChar*)> call;
        ViInt32 index;
        ViInt32 bufferSize;
        bool nullBuffer;
        ViStatus expected;
        const char* written;  // nullptr: the buffer is untouched
    };
    const auto counter = ZelkMultifunction_GetCounterChannelName;
    const auto dac = ZelkMultifunction_GetDacChannelName;
    const auto dio = ZelkMultifunction_GetDioChannelName;
    // Turns a channel name function into one that needs no session argument, so the three kinds
    // fit one table. It captures `this` and reads `vi` when called.
    auto bound = [this](auto function) {
        return [this, function](ViInt32 index, ViInt32 size, ViChar* name) {
            return function(vi, index, size, name);
        };
    };
    const Case cases[] = {
        {bound(counter), 1, 16, false, 0, "CH1"},
        {bound(counter), 8, 16, false, 0, "CH8"},
        {bound(dac), 2, 16, false, 0, "DAC2"},
        {bound(dio), 16, 16, false, 0, "DIO16"},
        {bound(dio), 16, 6, false, 0, "DIO16"},
        {bound(dio), 16, 3, false, 6, "DI"},
        {bound(dio), 16, 0, false, 6, nullptr},
        {bound(dio), 16, -1, false, 6, nullptr},
        {bound(dio), 16, 16, true, 6, nullptr},
        {bound(counter), 0, 16, false, kIndexRejected, nullptr},
        {bound(dac), 3, 16, false, kIndexRejected, nullptr},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        char buffer[16];
        // Filling the buffer lets the checks below see any byte written past the NUL. For "DI" the
        // end is 3, and the remaining 13 bytes must still be 'x'.
        std::memset(buffer, 'x', sizeof buffer);
        const ViStatus status = c.call(c.index, c.bufferSize, c.nullBuffer ? nullptr : buffer);
        EXPECT_STATUS(c.expected, status);
        // Only a negative status leaves a record to compare. The value 6 is a size and not an
        // error, so it is left out here.
        if (c.expected < 0) {
            EXPECT_STATUS(status, GetError(vi).code);
        }
        if (c.written == nullptr) {
            EXPECT_EQ(std::string(16, 'x'), std::string(buffer, 16));
        } else {
            EXPECT_STREQ(c.written, buffer);
            const std::size_t end = std::strlen(c.written) + 1;
            EXPECT_EQ(std::string(16 - end, 'x'), std::string(buffer + end, 16 - end));
        }
    }
}

TEST_F(SimulatedOperationTest, TextsOfTheDriverOperationAndTheCalibrationFile) {
    char text[8];
    std::memset(text, 'x', sizeof text);
    // The 'x' fill means the empty string must really have been written: a call that succeeded
    // without touching the buffer would fail the comparison.
    EXPECT_STATUS(0, ZelkMultifunction_GetNextCoercionRecord(vi, sizeof text, text));
    EXPECT_STREQ("", text);
    // Size 0 with a null buffer asks for the size needed. An empty text still needs its NUL, so
    // the answer is 1, where the two calls with an 8-byte buffer give 0.
    EXPECT_STATUS(1, ZelkMultifunction_GetNextInterchangeWarning(vi, 0, nullptr));
    std::memset(text, 'x', sizeof text);
    EXPECT_STATUS(0, ZelkMultifunction_ReadFile(vi, 1, sizeof text, text));
    EXPECT_STREQ("", text);
}

TEST_F(SimulatedOperationTest, ChannelFunctionsConfigureEverySelectedChannel) {
    // The calls in this test use the selector forms in turn: a range, a list, and a bracketed list
    // that contains a range. Channels are simulated, so this shows that the selectors are
    // accepted; the order of the requests is checked on the fake mainframe.
    EXPECT_STATUS(0, ZelkMultifunction_ConfigureThreshold(
                         vi, "CH1-CH4", 1.5, 0.25, ZELKMULTIFUNCTION_VAL_COUNTER_SLOPE_NEGATIVE));
    EXPECT_STATUS(0, ZelkMultifunction_ConfigureRPM(
                         vi, "CH2,CH8", 60, ZELKMULTIFUNCTION_VAL_COUNTER_RPM_TOOTH_STATE_EXTRA));
    EXPECT_STATUS(
        0, ZelkMultifunction_ConfigureInput(vi, "[CH1-CH2,CH5]", VI_TRUE,
                                            ZELKMULTIFUNCTION_VAL_COUNTER_INPUT_TYPE_ANALOG,
                                            ZELKMULTIFUNCTION_VAL_COUNTER_INPUT_MODE_DIFFERENTIAL,
                                            10.0, ZELKMULTIFUNCTION_VAL_COUNTER_COUPLING_AC));
    EXPECT_STATUS(
        0, ZelkMultifunction_Configure(vi, "DIO1-DIO16", ZELKMULTIFUNCTION_VAL_DIO_DIRECTION_OUTPUT,
                                       ZELKMULTIFUNCTION_VAL_DIO_POLARITY_INVERSE, 5.0));
    // A selector that names no channel configures nothing.
    EXPECT_STATUS(0, ZelkMultifunction_Configure(vi, "[]", 1000, 1000, 5.0));

    // A badly formed selector, a channel of another kind or beyond the last; a mismatched input
    // pair.
    struct Case {
        const char* selector;
        ViStatus expected;
    };
    const Case cases[] = {
        {"CH1-", static_cast<ViStatus>(0xBFFA0066UL)},
        {"DIO1", kUnknownChannel},
        {"CH9", kUnknownChannel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        // Clearing first ties the record checked below to this selector, because two of the cases
        // expect the same status and could otherwise match a leftover record.
        ZelkMultifunction_ClearError(vi);
        const ViStatus status =
            ZelkMultifunction_ConfigureThreshold(vi, c.selector, 1.0, 0.0, 1000);
        EXPECT_STATUS(c.expected, status);
        const ErrorRecord record = GetError(vi);
        EXPECT_STATUS(status, record.code);
        EXPECT_FALSE(record.description.empty());
    }
    // The channel is valid, so the refusal comes from the type and mode, 1000 with 1001. The fake
    // mainframe test passes 1001 with 1001 for the same function and succeeds.
    EXPECT_STATUS(static_cast<ViStatus>(0xBFFA0010UL),
                  ZelkMultifunction_ConfigureInput(vi, "CH1", VI_TRUE, 1000, 1001, 10.0, 1000));
}

// ---- The FIFO reads: the array rule per output and the combined status ------------------

TEST_F(SimulatedOperationTest, ReadFifoCopiesEachArrayByItsOwnSizeAndCombinesTheStatuses) {
    // A simulated read returns eight zeros in each array.
    constexpr ViReal64 kUntouched = -1.0;
    constexpr ViInt32 kUntouchedSize = 77;
    // Describes one of the three outputs of a call: what the caller offers and how many elements
    // must be reported. The reported number is what was copied, not what was available: with eight
    // values, size 10 gives 8, size 3 gives 3, and size 0 or below gives 0.
    struct Output {
        ViInt32 arraySize;
        bool nullArray;
        ViInt32 expectedActual;  // kUntouchedSize: not written
    };
    struct Case {
        const char* what;
        Output data;
        Output time;
        Output fraction;
        ViStatus expected;
    };
    // A short array is no failure, so "smaller arrays" still expects 0, although values are left
    // out and nothing in the status says so. A null array changes the status, leaves its own size
    // output untouched, and has no effect on the other two outputs.
    const Case cases[] = {
        {"all fit", {8, false, 8}, {10, false, 8}, {12, false, 8}, 0},
        {"smaller arrays", {3, false, 3}, {1, false, 1}, {7, false, 7}, 0},
        {"sizes 0 and negative", {0, false, 0}, {-1, false, 0}, {INT32_MIN, false, 0}, 0},
        {"no time array", {8, false, 8}, {8, true, kUntouchedSize}, {8, false, 8}, kUnmapped},
        {"no arrays",
         {8, true, kUntouchedSize},
         {8, true, kUntouchedSize},
         {8, true, kUntouchedSize},
         kUnmapped},
        {"no data array, others smaller",
         {8, true, kUntouchedSize},
         {2, false, 2},
         {0, false, 0},
         kUnmapped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ViReal64 data[12];
        ViReal64 time[12];
        ViReal64 fraction[12];
        // The arrays start at -1 because the simulated values are 0. A zero afterwards therefore
        // marks an element that was copied, and -1 one that was not.
        std::fill(std::begin(data), std::end(data), kUntouched);
        std::fill(std::begin(time), std::end(time), kUntouched);
        std::fill(std::begin(fraction), std::end(fraction), kUntouched);
        ViInt32 dataActual = kUntouchedSize;
        ViInt32 timeActual = kUntouchedSize;
        ViInt32 fractionActual = kUntouchedSize;
        EXPECT_STATUS(
            c.expected,
            ZelkMultifunction_ReadFifo(
                vi, 1000, 5, c.data.arraySize, c.data.nullArray ? nullptr : data, &dataActual,
                c.time.arraySize, c.time.nullArray ? nullptr : time, &timeActual,
                c.fraction.arraySize, c.fraction.nullArray ? nullptr : fraction, &fractionActual));
        EXPECT_EQ(c.data.expectedActual, dataActual);
        EXPECT_EQ(c.time.expectedActual, timeActual);
        EXPECT_EQ(c.fraction.expectedActual, fractionActual);
        const std::pair<const ViReal64*, const Output*> outputs[] = {
            {data, &c.data}, {time, &c.time}, {fraction, &c.fraction}};
        for (const auto& [values, output] : outputs) {
            // For a null array the expected size is the 77 sentinel and not an element count, so
            // it must not be used as the loop's limit. The loop then covers all 12 elements, which
            // also catches a write beyond the size the caller gave.
            const ViInt32 written = output->nullArray ? 0 : output->expectedActual;
            for (ViInt32 i = 0; i < 12; ++i) {
                EXPECT_EQ(i < written ? 0.0 : kUntouched, values[i]) << i;
            }
        }
    }
    // The partial status is not recorded.
    EXPECT_STATUS(0, GetError(vi).code);
}

// ReadLatest has one array and two single values. Time and fraction start at 9.5 and must become 0
// in every case, including the one without a data array, which returns kUnmapped and leaves
// `actual` at 77.
TEST_F(SimulatedOperationTest, ReadLatestWritesTimeAndFractionWhateverTheDataCopyGave) {
    struct Case {
        const char* what;
        ViInt32 arraySize;
        bool nullArray;
        ViStatus expected;
        ViInt32 expectedActual;
    };
    const Case cases[] = {
        {"all fit", 8, false, 0, 8},
        {"smaller array", 2, false, 0, 2},
        {"negative size", -3, false, 0, 0},
        {"no data array", 8, true, kUnmapped, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ViReal64 data[8];
        std::fill(std::begin(data), std::end(data), -1.0);
        ViInt32 actual = 77;
        ViReal64 time = 9.5;
        ViReal64 fraction = 9.5;
        EXPECT_STATUS(c.expected, ZelkMultifunction_ReadLatest(vi, 1000, c.arraySize,
                                                               c.nullArray ? nullptr : data,
                                                               &actual, &time, &fraction));
        EXPECT_EQ(c.expectedActual, actual);
        EXPECT_EQ(0.0, time);
        EXPECT_EQ(0.0, fraction);
        for (ViInt32 i = 0; i < 8; ++i) {
            // The null check is needed because that case expects 77 as the size: with `i < 77`
            // alone, the untouched array would be expected to hold zeros.
            EXPECT_EQ(!c.nullArray && i < c.expectedActual ? 0.0 : -1.0, data[i]) << i;
        }
    }
}

// ---- Inherent queries
// -----------------------------------------------------------------------------------

TEST_F(SimulatedOperationTest, InherentQueriesFillTheirFixedBuffers) {
    ViInt32 code = -7;
    char message[256];
    std::memset(message, 'x', sizeof message);
    EXPECT_STATUS(0, ZelkMultifunction_error_query(vi, &code, message));
    EXPECT_EQ(0, code);
    // Looking for the NUL within the buffer's size proves that the text is terminated without
    // reading past the end, which strlen could do on a buffer still full of 'x'. That is also why
    // this check comes before strlen for the driver revision below.
    EXPECT_NE(nullptr, std::memchr(message, '\0', sizeof message));

    ViInt16 result = -7;
    std::memset(message, 'x', sizeof message);
    EXPECT_STATUS(0, ZelkMultifunction_self_test(vi, &result, message));
    EXPECT_EQ(0, result);
    EXPECT_STREQ("Success.", message);

    char driverRevision[256];
    char firmwareRevision[256];
    std::memset(driverRevision, 'x', sizeof driverRevision);
    std::memset(firmwareRevision, 'x', sizeof firmwareRevision);
    EXPECT_STATUS(0, ZelkMultifunction_revision_query(vi, driverRevision, firmwareRevision));
    EXPECT_NE(nullptr, std::memchr(driverRevision, '\0', sizeof driverRevision));
    EXPECT_LT(0u, std::strlen(driverRevision));
    EXPECT_STREQ("Not available while simulating", firmwareRevision);

    // A closed session: nothing is written.
    const ViSession closed = ClosedSession();
    // The successful call above set the code to 0, so it goes back to -7 to make a write by the
    // refused call visible.
    code = -7;
    std::memset(message, 'x', sizeof message);
    EXPECT_STATUS(kInvalidSession, ZelkMultifunction_error_query(closed, &code, message));
    EXPECT_EQ(-7, code);
    EXPECT_EQ('x', message[0]);
    EXPECT_STATUS(kInvalidSession,
                  ZelkMultifunction_revision_query(closed, driverRevision, firmwareRevision));
}

// ---- Against the fake mainframe
// ------------------------------------------------------------------------

class FakeMainframeOperationTest : public ::testing::Test {
protected:
    // A session on a fake mainframe at the range's address `host`: four counter channels, one DAC
    // channel, eight digital-I/O channels.
    void OpenOnFake(int host) {
        fake = std::make_unique<FakeMainframe>(LoopbackHost(host));
        zelk::test::ScriptModuleConfiguration(*fake, kSlot, 4, 1, 8);
        fake->OnRequest(0, RequestCode::GetFirmwareRevision, TextReply(0, "FW 2.7"));
        const std::string resource = "TCPIP0::" + fake->Host() + "::INSTR";
        ASSERT_STATUS(0, ZelkMultifunction_InitWithOptions(
                             resource.c_str(), VI_FALSE, VI_FALSE,
                             "DriverSetup=slots=(3=x),qm4700timeout=1000", &vi));
        // The tests count requests from a starting point taken after this helper. Waiting for four
        // requests here keeps those of opening from being counted as sent by the function under
        // test.
        ASSERT_TRUE(fake->WaitForRequests(4));
        ZelkMultifunction_ClearError(vi);
    }
    void TearDown() override {
        if (vi != VI_NULL) {
            EXPECT_STATUS(0, ZelkMultifunction_close(vi));
        }
    }
    // The requests sent since `from`, waiting up to `count` of them.
    std::vector<Request> SentSince(std::size_t from, std::size_t count = 0) const {
        if (count > 0) {
            EXPECT_TRUE(fake->WaitForRequests(from + count));
        }
        const std::vector<Request> all = fake->Requests();
        // The limit on `from` keeps the start of the range from passing its end if fewer requests
        // were recorded than expected.
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }
    // Reads the channel number, which is the first 32-bit argument of the channel requests. It
    // starts at -1, which matches no channel, so a request that cannot be decoded fails the
    // comparison.
    static std::int32_t ChannelOf(const Request& request) {
        std::int32_t channel = -1;
        request.Decode("%4", &channel);
        return channel;
    }

    // The fake is a member, so it outlives TearDown, and the session can still talk to it while it
    // is being closed.
    std::unique_ptr<FakeMainframe> fake;
    ViSession vi = VI_NULL;
};

TEST_F(FakeMainframeOperationTest,
       ConfigureThresholdConfiguresTheChannelsInOrderAndStopsAtAFailure) {
    OpenOnFake(0);
    // The order in which one channel's settings go out. A channel is finished before the next one
    // starts, so request i belongs to setting i % 3 of channel i / 3 + 1: request 7 is the
    // hysteresis of channel 3.
    const std::vector<std::uint32_t> perChannel = {RequestCode::CounterChannelPutLevel,
                                                   RequestCode::CounterChannelPutHysteresis,
                                                   RequestCode::CounterChannelPutSlope};
    std::size_t before = fake->RequestCount();
    ASSERT_STATUS(0, ZelkMultifunction_ConfigureThreshold(vi, "CH1-CH4", 1.5, 0.25, 1001));
    std::vector<Request> sent = SentSince(before, 12);
    ASSERT_EQ(12u, sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(perChannel[i % 3], sent[i].code);
        EXPECT_EQ(static_cast<std::int32_t>(i / 3 + 1), ChannelOf(sent[i]));
    }
    double level = 0;
    std::int32_t channel = 0;
    ASSERT_EQ(2, sent[0].Decode("%4 %8", &channel, &level));
    EXPECT_EQ(1.5, level);

    // The module refuses channel 2's level: channel 1 is configured, 3 and 4 are not touched.
    fake->OnRequest(kSlot, RequestCode::CounterChannelPutLevel, [](const Request& request) {
        // The reply depends on the request, so one script accepts channel 1 and refuses channel 2.
        return Reply::Status(ChannelOf(request) == 2 ? kModuleFailure : 0);
    });
    before = fake->RequestCount();
    EXPECT_STATUS(kDriverException,
                  ZelkMultifunction_ConfigureThreshold(vi, "CH1-CH4", 2.5, 0.5, 1000));
    // Four requests are the three of channel 1 plus the refused level of channel 2. A fifth would
    // mean that the driver went on after the failure; channel 1 is not set back.
    sent = SentSince(before, 4);
    ASSERT_EQ(4u, sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(perChannel[i % 3], sent[i].code) << i;
        EXPECT_EQ(static_cast<std::int32_t>(i / 3 + 1), ChannelOf(sent[i])) << i;
    }
    const ErrorRecord record = GetError(vi);
    EXPECT_STATUS(kDriverException, record.code);
    EXPECT_FALSE(record.description.empty());

    // ConfigureInput's Enabled is true whenever any bit is set.
    before = fake->RequestCount();
    // The value 0x0100 has a zero low byte, so cutting it to one byte would turn it into false.
    // The driver has to send 0xFF, its one-byte form of true. Just the first request is looked at,
    // as Enabled goes out before the other input settings.
    ASSERT_STATUS(0, ZelkMultifunction_ConfigureInput(vi, "CH3", 0x0100, 1001, 1001, 10.0, 1000));
    sent = SentSince(before, 1);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(RequestCode::CounterChannelPutEnabled, sent[0].code);
    std::uint8_t flag = 0;
    ASSERT_EQ(2, sent[0].Decode("%4 %1", &channel, &flag));
    EXPECT_EQ(3, channel);
    EXPECT_EQ(0xFF, flag);
}

TEST_F(FakeMainframeOperationTest, ConfigureBackplaneConnectionPassesTheWholeTextAsOneName) {
    OpenOnFake(1);
    std::size_t before = fake->RequestCount();
    // "CH1,CH2" is not a selector here: it names no channel, after the connection was switched.
    EXPECT_STATUS(kUnknownChannelName,
                  ZelkMultifunction_ConfigureBackplaneConnection(vi, 0x0100, "CH1,CH2", 1004));
    // One request and no second shows the order: the enable flag is sent before the name is looked
    // up, so a wrong name still leaves the connection switched.
    std::vector<Request> sent = SentSince(before, 1);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(RequestCode::CalibrationCounterPutBackplaneConnectionEnabled, sent[0].code);
    std::uint8_t flag = 0;
    ASSERT_EQ(1, sent[0].Decode("%1", &flag));
    EXPECT_EQ(0xFF, flag);  // 0x0100 is true
    const ErrorRecord record = GetError(vi);
    EXPECT_STATUS(kUnknownChannelName, record.code);
    EXPECT_FALSE(record.description.empty());

    before = fake->RequestCount();
    ASSERT_STATUS(0, ZelkMultifunction_ConfigureBackplaneConnection(vi, VI_FALSE, "CH2", 1003));
    sent = SentSince(before, 2);
    ASSERT_EQ(2u, sent.size());
    ASSERT_EQ(1, sent[0].Decode("%1", &flag));
    EXPECT_EQ(0, flag);
    EXPECT_EQ(RequestCode::CalibrationCounterConfigureBackplaneConnection, sent[1].code);
    std::int32_t channel = 0;
    std::int32_t item = 0;
    // The name "CH2" goes out as channel number 2, and the item is passed on unchanged.
    ASSERT_EQ(2, sent[1].Decode("%4 %4", &channel, &item));
    EXPECT_EQ(2, channel);
    EXPECT_EQ(1003, item);
}

TEST_F(FakeMainframeOperationTest, ValuesAndTextsComeBackOnlyOnSuccess) {
    OpenOnFake(2);
    // Read2 stores the module's value; a failure leaves the caller's.
    double date = 45123.5;
    fake->OnRequest(kSlot, RequestCode::CalibrationRead, Reply::Values(0, "%8", &date));
    ViReal64 value = 1.0;
    ASSERT_STATUS(0, ZelkMultifunction_Read2(
                         vi, "CH3", ZELKMULTIFUNCTION_VAL_CALIBRATION_CONSTANT_DATE, 0.5, &value));
    EXPECT_EQ(45123.5, value);
    // Scripting the same request again takes the place of the earlier reply. The pairs in this
    // test use this to run a success and then a failure on one session, with the output set back
    // in between.
    fake->OnRequest(kSlot, RequestCode::CalibrationRead, Reply::Status(kModuleFailure));
    value = 1.0;
    EXPECT_STATUS(kDriverException,
                  ZelkMultifunction_Read2(
                      vi, "CH3", ZELKMULTIFUNCTION_VAL_CALIBRATION_CONSTANT_DATE, 0.5, &value));
    EXPECT_EQ(1.0, value);

    // The raw DAC value of the module.
    std::int32_t reply = -123;
    fake->OnRequest(kSlot, RequestCode::CalibrationCounterGetRawDacHi,
                    Reply::Values(0, "%4", &reply));
    ViInt32 raw = 0;
    ASSERT_STATUS(0, ZelkMultifunction_GetRawDacHi(vi, "CH4", &raw));
    EXPECT_EQ(-123, raw);

    // The calibration file by the buffer rule; a failure leaves the buffer.
    fake->OnRequest(kSlot, RequestCode::CalibrationReadFile, TextReply(0, "gain=1.0001"));
    char text[8];
    // "gain=1.0001" has 11 characters and needs 12 bytes with its NUL. The 8-byte buffer takes the
    // first seven and a NUL, and the positive status is the size needed, not an error.
    EXPECT_STATUS(12, ZelkMultifunction_ReadFile(vi, 2, sizeof text, text));
    EXPECT_STREQ("gain=1.", text);
    fake->OnRequest(kSlot, RequestCode::CalibrationReadFile, Reply::Status(kModuleFailure));
    std::memset(text, 'x', sizeof text);
    EXPECT_STATUS(kDriverException, ZelkMultifunction_ReadFile(vi, 2, sizeof text, text));
    EXPECT_EQ(std::string(8, 'x'), std::string(text, 8));

    // The port word from the module; a failed read leaves the caller's word.
    std::int32_t word = 0x2A;
    fake->OnRequest(kSlot, RequestCode::DioRead, Reply::Values(0, "%4", &word));
    ViInt32 data = 0;
    ASSERT_STATUS(0, ZelkMultifunction_Read(vi, &data));
    EXPECT_EQ(0x2A, data);
    fake->OnRequest(kSlot, RequestCode::DioRead, Reply::Status(kModuleFailure));
    data = 0x7A7A;
    EXPECT_STATUS(kDriverException, ZelkMultifunction_Read(vi, &data));
    EXPECT_EQ(0x7A7A, data);
}

TEST_F(FakeMainframeOperationTest, InherentQueriesCutTheirTextsAndKeepTheLow16Bits) {
    OpenOnFake(3);
    // With its NUL this text needs 301 bytes, which is the status expected below for the revision
    // and the self-test message. The 256-byte buffers keep 255 characters and the NUL.
    const std::string longText(300, 'r');

    // The firmware revision: its first 255 characters, and the size needed.
    fake->OnRequest(0, RequestCode::GetFirmwareRevision, TextReply(0, longText));
    char driverRevision[256];
    char firmwareRevision[256];
    EXPECT_STATUS(301, ZelkMultifunction_revision_query(vi, driverRevision, firmwareRevision));
    EXPECT_EQ(longText.substr(0, 255), std::string(firmwareRevision));
    EXPECT_LT(0u, std::strlen(driverRevision));
    // A firmware warning reaches the caller as its IVI warning, with its text recorded and the
    // revision copied.
    fake->OnRequest(0, RequestCode::GetFirmwareRevision, TextReply(0x00047069, "FW 2.8"));
    // The fake answers with the positive status 0x00047069, so this is a warning: unlike a failure
    // it still delivers the text, and unlike a cut text it is recorded as an error record.
    EXPECT_STATUS(0x3FFA0069,
                  ZelkMultifunction_revision_query(vi, driverRevision, firmwareRevision));
    EXPECT_STREQ("FW 2.8", firmwareRevision);
    const ErrorRecord warning = GetError(vi);
    EXPECT_STATUS(0x3FFA0069, warning.code);
    EXPECT_FALSE(warning.description.empty());
    // A failing firmware read: its status, the driver revision still written.
    fake->OnRequest(0, RequestCode::GetFirmwareRevision, Reply::Status(kModuleFailure));
    std::memset(driverRevision, 'x', sizeof driverRevision);
    std::memset(firmwareRevision, 'x', sizeof firmwareRevision);
    const ViStatus failed = ZelkMultifunction_revision_query(vi, driverRevision, firmwareRevision);
    // The check asks for any negative status and prints the actual one in hex, without fixing
    // which it is. The driver revision does not come from the mainframe, so it is written even
    // though the firmware read fails.
    EXPECT_GT(0, failed) << Hex(failed);
    EXPECT_NE(nullptr, std::memchr(driverRevision, '\0', sizeof driverRevision));
    EXPECT_EQ('x', firmwareRevision[0]);

    // The module's self-test result 65537 is stored as 1; its message is cut to 255.
    struct Case {
        std::int32_t moduleResult;
        ViInt16 stored;
    };
    // The module's result has 32 bits and the caller's output 16, so the low half is kept and read
    // as signed: 65537 is 0x10001 and gives 1, while 0x18000 keeps 0x8000 and gives -32768. Values
    // that fit, such as -1 and 7, come through unchanged.
    for (const Case c : {Case{65537, 1}, Case{-1, -1}, Case{0x18000, -32768}, Case{7, 7}}) {
        SCOPED_TRACE(c.moduleResult);
        std::int32_t result = c.moduleResult;
        std::int32_t count = static_cast<std::int32_t>(longText.size() + 1);
        const char* message = longText.c_str();
        fake->OnRequest(kSlot, RequestCode::SelfTestModule,
                        Reply::Values(0, "%4 %a1", &result, &count, &message));
        // The preset 5 is none of the expected results, so a call that stored nothing would be
        // noticed.
        ViInt16 stored = 5;
        char text[256];
        EXPECT_STATUS(301, ZelkMultifunction_self_test(vi, &stored, text));
        EXPECT_EQ(c.stored, stored);
        EXPECT_EQ(longText.substr(0, 255), std::string(text));
    }
}

TEST_F(FakeMainframeOperationTest, ReadFifoHandsOutTheModulesScanAndAsksNothingWithoutOutputs) {
    OpenOnFake(4);
    zelk::test::ScriptOneScanFifo(*fake, kSlot, 12.5);
    std::size_t before = fake->RequestCount();
    ViReal64 data[4] = {-1, -1, -1, -1};
    ViReal64 time[4] = {-1, -1, -1, -1};
    ViReal64 fraction[4] = {-1, -1, -1, -1};
    ViInt32 dataActual = 77;
    ViInt32 timeActual = 77;
    ViInt32 fractionActual = 77;
    EXPECT_STATUS(kNullPointer, ZelkMultifunction_ReadFifo(vi, 1000, 1, 4, data, &dataActual, 4,
                                                           time, nullptr, 4, fraction, nullptr));
    // An unchanged request count shows that the null check comes before the module is asked. A
    // read sent first could have taken values from the FIFO that the caller would then never get.
    EXPECT_EQ(before, fake->RequestCount());

    // No data array: time and fraction are filled, the result says an output was missing.
    EXPECT_STATUS(kUnmapped,
                  ZelkMultifunction_ReadFifo(vi, 1000, 1, 4, nullptr, &dataActual, 4, time,
                                             &timeActual, 4, fraction, &fractionActual));
    EXPECT_EQ(77, dataActual);
    // The fake holds one scan, so one element is reported although there is room for four, and
    // time[1] keeps its -1.
    EXPECT_EQ(1, timeActual);
    EXPECT_EQ(1, fractionActual);
    EXPECT_EQ(12.5, time[0]);
    EXPECT_EQ(0.125, fraction[0]);
    EXPECT_EQ(-1.0, time[1]);

    // A size of 0 for the time array is a valid request for nothing: the status is 0 and the time
    // size becomes 0. The null data array above gave kUnmapped and left its size at 77 instead.
    ASSERT_STATUS(0, ZelkMultifunction_ReadFifo(vi, 1000, 1, 4, data, &dataActual, 0, time,
                                                &timeActual, 4, fraction, &fractionActual));
    EXPECT_EQ(1, dataActual);
    EXPECT_NE(-1.0, data[0]);
    EXPECT_TRUE(std::isfinite(data[0]));
    EXPECT_EQ(0, timeActual);

    // A failing read writes nothing.
    fake->OnRequest(kSlot, RequestCode::MeasurementReadFifoBlock, Reply::Status(kModuleFailure));
    // All three sizes go back to 77 because the reads above wrote them. On a failing read they
    // must stay there, so a caller cannot take them as counts of fresh values.
    dataActual = timeActual = fractionActual = 77;
    EXPECT_STATUS(kDriverException,
                  ZelkMultifunction_ReadFifo(vi, 1000, 1, 4, data, &dataActual, 4, time,
                                             &timeActual, 4, fraction, &fractionActual));
    EXPECT_EQ(77, dataActual);
    EXPECT_EQ(77, timeActual);
    EXPECT_EQ(77, fractionActual);
}

}  // namespace
