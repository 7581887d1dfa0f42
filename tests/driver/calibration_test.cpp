// IZelkMultifunctionCalibration, IZelkMultifunctionCalibrationCounter and
// IZelkMultifunctionCalibrationDac through COM: the sub-interfaces before a session, constants and
// raw DAC values by case (constant types, channel names in either case, null names), mode,
// backplane connection and set files of a simulated session; the requests on the fake mainframe;
// getters the module refuses (those of the measurement and trigger interfaces too), which keep
// their entry value; and passwords kept out of the trace, the log and the error texts.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "capability_test_support.h"

namespace zelk::driver_test {
namespace {

using CalibrationTest = CapabilityTest;

// The number decides how the channel name is looked up: the cases below use 1000 with a counter
// channel name, 1006, 1007 and 1009 with a DAC channel name, while the two dates, 1010 and 1011,
// take any name or none.
constexpr auto kCounterGain = ::ZelkMultifunctionCalibrationConstantCounterGain;            // 1000
constexpr auto kDacVoltageGain = ::ZelkMultifunctionCalibrationConstantDACVoltageGain;      // 1006
constexpr auto kDacCurrentOffset = ::ZelkMultifunctionCalibrationConstantDACCurrentOffset;  // 1009
constexpr auto kDate = ::ZelkMultifunctionCalibrationConstantDate;                          // 1010
constexpr auto kDueDate = ::ZelkMultifunctionCalibrationConstantDueDate;                    // 1011

::ZelkMultifunctionCalibrationConstantEnum Constant(int value) {
    // Lets a case pass a bare number, so the tests can send values just outside the accepted
    // range, 999 and 1012, as a COM client can, since an enumeration argument reaches the driver
    // as a plain integer.
    return static_cast<::ZelkMultifunctionCalibrationConstantEnum>(value);
}

// A channel name argument: null for a null BSTR.
CComBSTR Name(const wchar_t* name) {
    // A default CComBSTR holds a null pointer, which is a different argument from an allocated
    // string of length 0; the date cases depend on the driver receiving the null itself.
    return name == nullptr ? CComBSTR() : Text(name);
}

// The same checks run twice, because a driver that was never initialised and one whose session was
// closed must behave alike: sub-interfaces can be fetched, and the methods on them fail with the
// not-initialised error.
TEST_F(CalibrationTest, TheSubInterfacesAreHandedOutWithoutASessionAndTheirMethodsNeedOne) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "never initialised" : "after Close");
        CComPtr<IZelkMultifunctionCalibrationCounter> counter;
        CComPtr<IZelkMultifunctionCalibrationCounter> again;
        ASSERT_STATUS(S_OK, calibration->get_Counter(counter.put()));
        ASSERT_STATUS(S_OK, calibration->get_Counter(again.put()));
        // Compares raw interface pointers: both calls must give one and the same pointer, and the
        // next check requires it to be the one the fixture holds as well.
        EXPECT_EQ(counter.Get(), again.Get());
        EXPECT_EQ(calibrationCounter.Get(), counter.Get());
        CComPtr<IZelkMultifunctionCalibrationDac> dac;
        ASSERT_STATUS(S_OK, calibration->get_Dac(dac.put()));
        EXPECT_EQ(calibrationDac.Get(), dac.Get());

        // The 5 must survive. Without a session the call fails before its output is touched,
        // whereas the same getter on an open session first sets the output to 0, even when the
        // call then fails.
        long value = 5;
        EXPECT_STATUS(kNotInitialized, counter->get_RawDacHi(Text(L"CH1"), &value));
        ExpectErrorInformation(IID_IZelkMultifunctionCalibrationCounter,
                               MessageText(MessageId::NotInitialized));
        EXPECT_EQ(5, value);
        EXPECT_STATUS(kNotInitialized, dac->put_RawDac(Text(L"DAC1"), 3));
        ExpectErrorInformation(IID_IZelkMultifunctionCalibrationDac,
                               MessageText(MessageId::NotInitialized));
        // Only the first round opens and closes a session, which puts the driver into the closed
        // state that the second round examines.
        if (round == 0) {
            InitializeSimulated();
            ASSERT_STATUS(S_OK, driver->Close());
        }
    }
}

// Each row is a pair of constant type and channel name, run through both Read and Write. Names
// match by exact case: "CH1" is accepted for type 1000 and "ch1" is not, while "nothing" passes
// for type 1011 because the due date belongs to no channel.
TEST_F(CalibrationTest, ConstantsByTypeAndChannelName) {
    InitializeSimulated();
    const struct {
        const char* name;
        const wchar_t* channel;
        ::ZelkMultifunctionCalibrationConstantEnum type;
        HRESULT expected;
        MessageId message;
    } cases[] = {
        {"type below the counter constants", L"CH1", Constant(999), kUnknownNameInSelector,
         MessageId::UnknownNameInSelector},
        {"type above the due date", L"CH1", Constant(1012), kUnknownNameInSelector,
         MessageId::UnknownNameInSelector},
        {"counter constant", L"CH1", kCounterGain, S_OK, {}},
        {"counter constant, name in lower case", L"ch1", kCounterGain, kUnknownChannelName,
         MessageId::UnknownChannelName},
        {"counter constant of a DAC channel", L"DAC1", kCounterGain, kUnknownChannelName,
         MessageId::UnknownChannelName},
        {"DAC constant", L"DAC2", kDacVoltageGain, S_OK, {}},
        {"DAC constant, name in lower case", L"dac2", kDacCurrentOffset, kUnknownChannelName,
         MessageId::UnknownChannelName},
        {"DAC constant of a counter channel", L"CH1", kDacCurrentOffset, kUnknownChannelName,
         MessageId::UnknownChannelName},
        {"date with a null name", nullptr, kDate, S_OK, {}},
        {"due date with any name", L"nothing", kDueDate, S_OK, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Read leaves Value alone in a simulated session (no value arrives).
        double value = 4.25;
        EXPECT_STATUS(c.expected, calibration->Read(Name(c.channel), c.type, 10.0, &value));
        // Checked for the refused rows too, so Read never resets Value in this table. That sets it
        // apart from the raw DAC getters, which replace the caller's value with 0.
        EXPECT_EQ(4.25, value);
        if (FAILED(c.expected)) {
            ExpectErrorInformation(IID_IZelkMultifunctionCalibration, MessageText(c.message));
        }
        // Write must reach the same verdict as Read for the same type and name; the range of 10.0
        // and the value of 1.5 have no part in the expected result. The message is looked at only
        // on failure, which is why the successful rows can leave it empty.
        EXPECT_STATUS(c.expected, calibration->Write(Name(c.channel), c.type, 10.0, 1.5));
        if (FAILED(c.expected)) {
            ExpectErrorInformation(IID_IZelkMultifunctionCalibration, MessageText(c.message));
        }
    }
}

TEST_F(CalibrationTest, RawDacValuesByChannelName) {
    InitializeSimulated();
    const struct {
        const char* name;
        // Getters and setters share this signature so that one loop can run both. A getter fills
        // the reference it is given; a setter leaves its parameter unnamed and does not touch it.
        std::function<HRESULT(long&)> call;
        HRESULT expected;
        // The interface that the error information must name as its source: a failure is reported
        // under the interface that was called, not under the parent calibration interface. It is
        // read for failing rows only.
        const IID* iid;
    } cases[] = {
        {"high level of a counter channel",
         [&](long& v) { return calibrationCounter->get_RawDacHi(Text(L"CH2"), &v); }, S_OK,
         &IID_IZelkMultifunctionCalibrationCounter},
        {"low level of a counter channel",
         [&](long& v) { return calibrationCounter->get_RawDacLo(Text(L"CH8"), &v); }, S_OK,
         &IID_IZelkMultifunctionCalibrationCounter},
        {"raw value of a DAC channel",
         [&](long& v) { return calibrationDac->get_RawDac(Text(L"DAC2"), &v); }, S_OK,
         &IID_IZelkMultifunctionCalibrationDac},
        {"high level of a DAC channel",
         [&](long&) { return calibrationCounter->put_RawDacHi(Text(L"DAC1"), 7); },
         kUnknownChannelName, &IID_IZelkMultifunctionCalibrationCounter},
        {"low level, name in lower case",
         [&](long&) { return calibrationCounter->put_RawDacLo(Text(L"ch1"), 7); },
         kUnknownChannelName, &IID_IZelkMultifunctionCalibrationCounter},
        {"a null channel name is no channel",
         [&](long& v) { return calibrationCounter->get_RawDacHi(nullptr, &v); },
         kUnknownChannelName, &IID_IZelkMultifunctionCalibrationCounter},
        {"raw value of a counter channel",
         [&](long&) { return calibrationDac->put_RawDac(Text(L"CH1"), 7); }, kUnknownChannelName,
         &IID_IZelkMultifunctionCalibrationDac},
        {"raw value, name in lower case",
         [&](long& v) { return calibrationDac->get_RawDac(Text(L"dac1"), &v); },
         kUnknownChannelName, &IID_IZelkMultifunctionCalibrationDac},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        long value = 77;  // a getter's entry body sets it to 0 first
        EXPECT_STATUS(c.expected, c.call(value));
        if (FAILED(c.expected)) {
            ExpectErrorInformation(*c.iid, MessageText(MessageId::UnknownChannelName));
        } else {
            // The successful rows are all getters, so finding 0 in place of 77 shows that the
            // output was written. A successful setter would leave 77 and fail here, so a new row
            // of that kind does not fit this loop.
            EXPECT_EQ(0, value);
        }
    }
    // The accepted setters stand outside the table because its success check expects an output of
    // 0, which a setter does not produce.
    EXPECT_STATUS(S_OK, calibrationCounter->put_RawDacHi(Text(L"CH1"), 12));
    EXPECT_STATUS(S_OK, calibrationDac->put_RawDac(Text(L"DAC1"), -12));
}

TEST_F(CalibrationTest, ModeBackplaneConnectionAndSetsOfASimulatedSession) {
    InitializeSimulated();
    // 0x2A is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so the result below can only come
    // from the getter having written it.
    VARIANT_BOOL mode = 0x2A;
    ASSERT_STATUS(S_OK, calibration->get_Mode(&mode));
    EXPECT_EQ(VARIANT_FALSE, mode);
    ASSERT_STATUS(S_OK, calibration->put_Mode(1));  // any non-zero value is true
    ASSERT_STATUS(S_OK, calibration->get_Mode(&mode));
    // VARIANT_TRUE is -1, so a driver that merely echoed the 1 it was given would fail here: the
    // flag is normalised before it is handed back.
    EXPECT_EQ(VARIANT_TRUE, mode);
    ASSERT_STATUS(S_OK, calibration->put_Mode(VARIANT_FALSE));
    ASSERT_STATUS(S_OK, calibration->get_Mode(&mode));
    EXPECT_EQ(VARIANT_FALSE, mode);

    ASSERT_STATUS(S_OK, calibrationCounter->ConfigureBackplaneConnection(
                            VARIANT_TRUE, Text(L"CH1"),
                            ::ZelkMultifunctionCalibrationCounterBackplaneConnectionItemRawDacHi));
    VARIANT_BOOL enabled = VARIANT_FALSE;
    ASSERT_STATUS(S_OK, calibrationCounter->get_BackplaneConnectionEnabled(&enabled));
    EXPECT_EQ(VARIANT_TRUE, enabled);
    CComBSTR channel;
    ASSERT_STATUS(S_OK, calibrationCounter->get_BackplaneConnectionChannel(channel.put()));
    // The connection was configured with CH1 and the raw high level, yet CH0 and the signal item
    // are read back: a simulated session remembers the enabled flag, but neither the channel nor
    // the item. On the fake mainframe an index of 0 in the reply makes this getter fail instead,
    // as a later test shows.
    EXPECT_EQ("CH0", TextOf(channel));
    ::ZelkMultifunctionCalibrationCounterBackplaneConnectionItemEnum item = {};
    ASSERT_STATUS(S_OK, calibrationCounter->get_BackplaneConnectionItem(&item));
    EXPECT_EQ(::ZelkMultifunctionCalibrationCounterBackplaneConnectionItemSignal, item);
    ASSERT_STATUS(S_OK, calibrationCounter->put_BackplaneConnectionEnabled(VARIANT_FALSE));
    ASSERT_STATUS(S_OK, calibrationCounter->get_BackplaneConnectionEnabled(&enabled));
    EXPECT_EQ(VARIANT_FALSE, enabled);
    ASSERT_STATUS(S_OK, calibrationCounter->put_BackplaneConnectionEnabled(1));
    ASSERT_STATUS(S_OK, calibrationCounter->get_BackplaneConnectionEnabled(&enabled));
    EXPECT_EQ(VARIANT_TRUE, enabled);

    EXPECT_STATUS(S_OK, calibration->Load(1));
    EXPECT_STATUS(S_OK, calibration->Save(1, 0));
    EXPECT_STATUS(S_OK, calibration->WriteFile(1, 0, Text(L"set text")));

    // ReadFile frees the text the caller passed and gives an empty, non-null one.
    FreeRecorder& recorder = FreeRecorder::Instance();
    BSTR text = SysAllocString(L"the caller's text");
    // Keeps the address only to ask the recorder about it. ReadFile frees this string, so the
    // pointer must not be dereferenced after the call.
    const BSTR passed = text;
    // Recording covers the ReadFile call alone. The test's own SysFreeString comes after Stop, so
    // it cannot be counted against the driver, even if the new string was given the address of the
    // old one.
    recorder.Start();
    ASSERT_STATUS(S_OK, calibration->ReadFile(1, &text));
    recorder.Stop();
    // Exactly one free is wanted: none would leak the caller's string, and two would corrupt the
    // heap.
    EXPECT_EQ(1, recorder.FreesOf(passed));
    // The null check has to be separate, because SysStringLen gives 0 for a null BSTR as well as
    // for an empty one.
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(0u, SysStringLen(text));
    SysFreeString(text);
}

// Checks what goes over the wire: how names become channel indexes, the order and width of the
// arguments, and which requests are sent at all. In the format strings the digit is the size in
// bytes, so %4 goes with a 32-bit integer, %8 with a double and %1 with a flag byte.
TEST_F(CalibrationTest, RequestsOnTheFakeMainframe) {
    InitializeOnFake(5);
    struct Decoded {
        // Starts at -1 because 0 is a real answer here, the index sent for constants that belong
        // to no channel; a field that was not decoded would otherwise look like a correct one.
        std::int32_t channel = -1;
        double range = 0.0;
        std::int32_t type = 0;
        double value = 0.0;
    };

    // Read of the date: channel 0 whatever the name, the value from the reply.
    double date = 45123.5;
    fake->OnRequest(kSlot, RequestCode::CalibrationRead, Reply::Values(0, "%8", &date));
    double value = 0.0;
    ASSERT_STATUS(S_OK, calibration->Read(nullptr, kDate, 0.5, &value));
    EXPECT_EQ(45123.5, value);
    ASSERT_STATUS(S_OK, calibration->Read(Text(L"CH3"), kCounterGain, 1.0, &value));
    std::vector<Request> sent = Sent(*fake, RequestCode::CalibrationRead);
    ASSERT_EQ(2u, sent.size());
    Decoded read;
    // Decode returns how many values it filled in, so the 3 confirms that index, range and type
    // were all present before they are compared.
    EXPECT_EQ(3, sent[0].Decode("%4 %8 %4", &read.channel, &read.range, &read.type));
    EXPECT_EQ(0, read.channel);
    EXPECT_EQ(0.5, read.range);
    EXPECT_EQ(kDate, read.type);
    EXPECT_EQ(3, sent[1].Decode("%4 %8 %4", &read.channel, &read.range, &read.type));
    // The index follows the number in the name, so CH3 goes out as 3. Names start at 1, which
    // leaves 0 free for the dates.
    EXPECT_EQ(3, read.channel);

    ASSERT_STATUS(S_OK, calibration->Write(Text(L"DAC1"), Constant(1007), 10.0, 1.25));
    sent = Sent(*fake, RequestCode::CalibrationWrite);
    ASSERT_EQ(1u, sent.size());
    Decoded write;
    EXPECT_EQ(
        4, sent[0].Decode("%4 %8 %4 %8", &write.channel, &write.range, &write.type, &write.value));
    // DAC channels have their own numbering from 1, so DAC1 goes out as 1 just as CH2 goes out as
    // 2. The index alone does not say which kind of channel is meant; the constant type sent with
    // it does.
    EXPECT_EQ(1, write.channel);
    EXPECT_EQ(10.0, write.range);
    EXPECT_EQ(1007, write.type);
    EXPECT_EQ(1.25, write.value);

    // put_Mode with 1 sends the true flag byte.
    ASSERT_STATUS(S_OK, calibration->put_Mode(1));
    sent = Sent(*fake, RequestCode::CalibrationPutMode);
    ASSERT_EQ(1u, sent.size());
    std::uint8_t flag = 0;
    EXPECT_EQ(1, sent[0].Decode("%1", &flag));
    EXPECT_EQ(0xFF, flag);

    using Pair = std::pair<std::int32_t, std::int32_t>;
    ASSERT_STATUS(S_OK, calibrationCounter->put_RawDacHi(Text(L"CH2"), 77));
    sent = Sent(*fake, RequestCode::CalibrationCounterPutRawDacHi);
    ASSERT_EQ(1u, sent.size());
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // comma inside Pair{2, 77} would split the macro's arguments.
    EXPECT_EQ((Pair{2, 77}), TwoArguments(sent[0]));  // channel index, value
    std::int32_t reply = 123;
    fake->OnRequest(kSlot, RequestCode::CalibrationDacGetRawDac, Reply::Values(0, "%4", &reply));
    long rawDac = 0;
    ASSERT_STATUS(S_OK, calibrationDac->get_RawDac(Text(L"DAC1"), &rawDac));
    EXPECT_EQ(123, rawDac);

    // The backplane connection is switched before an unknown name fails the call.
    const auto item =
        static_cast<::ZelkMultifunctionCalibrationCounterBackplaneConnectionItemEnum>(1003);
    EXPECT_STATUS(kUnknownChannelName, calibrationCounter->ConfigureBackplaneConnection(
                                           VARIANT_TRUE, Text(L"ch1"), item));
    ExpectErrorInformation(IID_IZelkMultifunctionCalibrationCounter,
                           MessageText(MessageId::UnknownChannelName));
    sent = Sent(*fake, RequestCode::CalibrationCounterPutBackplaneConnectionEnabled);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(1, sent[0].Decode("%1", &flag));
    EXPECT_EQ(0xFF, flag);
    // No configure request went out, so the failed call is not without effect: the module now has
    // the connection enabled but was told nothing about channel or item. Moving the name lookup
    // ahead of the enable request would change this behaviour.
    EXPECT_TRUE(Sent(*fake, RequestCode::CalibrationCounterConfigureBackplaneConnection).empty());
    // Item 1003, which the enumeration lacks, reaches the module unchanged.
    ASSERT_STATUS(
        S_OK, calibrationCounter->ConfigureBackplaneConnection(VARIANT_FALSE, Text(L"CH2"), item));
    // Passing VARIANT_FALSE does not hold this request back: the channel and item are sent even
    // when the connection is being switched off.
    sent = Sent(*fake, RequestCode::CalibrationCounterConfigureBackplaneConnection);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ((Pair{2, 1003}), TwoArguments(sent[0]));  // channel index, item
}

// A getter whose module refuses, or answers with a channel index that names no channel, fails
// and leaves what the entry body put into its output (0, VARIANT_FALSE or null), never a value
// cached or half-received; and arguments the driver does not judge reach the module unchanged.
TEST_F(CalibrationTest, RefusedGettersKeepTheirEntryValueAndArgumentsPassUnchanged) {
    InitializeOnFake(9);
    const Reply refused = Reply::Status(kModuleFailure);
    // Channel names start at 1, so a reply with index 0 is well formed and has a good status, but
    // cannot be turned into a name.
    std::int32_t noChannel = 0;
    std::int32_t signal = ::ZelkMultifunctionCalibrationCounterBackplaneConnectionItemSignal;
    // Each call starts its output at a value other than the entry body's and tells whether the
    // output holds the entry body's value afterwards.
    const struct {
        const char* name;
        // Used twice by the loop: to set the fake's reply, and to count the requests of this kind
        // that the call sends.
        std::uint32_t code;
        Reply reply;
        HRESULT expected;
        // The outputs have different types (long, enumerations, VARIANT_BOOL, BSTR), so each row
        // compares its own and reports just the verdict beside the HRESULT.
        std::function<std::pair<HRESULT, bool>()> call;
    } cases[] = {
        {"FIFO count", RequestCode::MeasurementGetFifoCount, refused, kSpecificDriverException,
         [&] {
             long v = 55;
             // The braces matter: a braced list is evaluated from left to right, so the getter
             // runs before v is compared. With parentheses the order would be unspecified, and v
             // could be tested while it still holds 55. The rows below rely on the same rule.
             return std::pair{measurement->get_FifoCount(&v), v == 0};
         }},
        {"FIFO overflow mode", RequestCode::MeasurementGetFifoOverflowMode, refused,
         kSpecificDriverException,
         [&] {
             auto v = ::ZelkMultifunctionFifoOverflowModeOverwrite;
             return std::pair{measurement->get_FifoOverflowMode(&v), v == 0};
         }},
        {"measurement state", RequestCode::MeasurementGetState, refused, kSpecificDriverException,
         [&] {
             auto v = ::ZelkMultifunctionMeasurementStateAcquiring;
             return std::pair{measurement->get_State(&v), v == 0};
         }},
        {"trigger source", RequestCode::TriggerGetSource, refused, kSpecificDriverException,
         [&] {
             auto v = ::ZelkMultifunctionTriggerSourceBPL1;
             return std::pair{trigger->get_Source(&v), v == 0};
         }},
        {"calibration mode", RequestCode::CalibrationGetMode, refused, kSpecificDriverException,
         [&] {
             VARIANT_BOOL v = VARIANT_TRUE;
             return std::pair{calibration->get_Mode(&v), v == VARIANT_FALSE};
         }},
        {"backplane connection enabled",
         RequestCode::CalibrationCounterGetBackplaneConnectionEnabled, refused,
         kSpecificDriverException,
         [&] {
             VARIANT_BOOL v = VARIANT_TRUE;
             return std::pair{calibrationCounter->get_BackplaneConnectionEnabled(&v),
                              v == VARIANT_FALSE};
         }},
        {"backplane connection item", RequestCode::CalibrationCounterGetBackplaneConnection,
         refused, kSpecificDriverException,
         [&] {
             auto v = ::ZelkMultifunctionCalibrationCounterBackplaneConnectionItemRawDacHi;
             return std::pair{calibrationCounter->get_BackplaneConnectionItem(&v), v == 0};
         }},
        {"backplane connection channel of index 0",
         RequestCode::CalibrationCounterGetBackplaneConnection,
         Reply::Values(0, "%4 %4", &noChannel, &signal), kUnknownChannelName,
         [&] {
             BSTR v = reinterpret_cast<BSTR>(0x1);  // an out BSTR: never read nor freed
             const HRESULT hr = calibrationCounter->get_BackplaneConnectionChannel(&v);
             const bool entryValue = v == nullptr;
             // Only a string the driver really allocated is freed. The starting value 0x1 is no
             // BSTR, and passing it to SysFreeString would crash the run instead of reporting a
             // failed check.
             if (!entryValue && v != reinterpret_cast<BSTR>(0x1)) {
                 SysFreeString(v);
             }
             return std::pair{hr, entryValue};
         }},
        {"raw high level", RequestCode::CalibrationCounterGetRawDacHi, refused,
         kSpecificDriverException,
         [&] {
             long v = 55;
             return std::pair{calibrationCounter->get_RawDacHi(Text(L"CH1"), &v), v == 0};
         }},
        {"raw low level", RequestCode::CalibrationCounterGetRawDacLo, refused,
         kSpecificDriverException,
         [&] {
             long v = 55;
             return std::pair{calibrationCounter->get_RawDacLo(Text(L"CH1"), &v), v == 0};
         }},
        {"raw DAC value", RequestCode::CalibrationDacGetRawDac, refused, kSpecificDriverException,
         [&] {
             long v = 55;
             return std::pair{calibrationDac->get_RawDac(Text(L"DAC1"), &v), v == 0};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake->OnRequest(kSlot, c.code, c.reply);
        // Counted relative to the calls before, because two rows share a request code: the
        // backplane item row takes the count from 0 to 1 and the channel row from 1 to 2, so an
        // absolute count of 1 would fail the second.
        const std::size_t before = Sent(*fake, c.code).size();
        const auto [hr, entryValue] = c.call();
        EXPECT_STATUS(c.expected, hr);
        EXPECT_TRUE(TakeErrorInformation().present);
        EXPECT_TRUE(entryValue);
        // One new request per call shows that the getter asked the module instead of answering
        // from a stored value, and that it did not retry after the refusal.
        EXPECT_EQ(before + 1, Sent(*fake, c.code).size());
    }

    // An overflow mode outside the enumeration: the module decides.
    ASSERT_STATUS(S_OK, measurement->put_FifoOverflowMode(
                            static_cast<::ZelkMultifunctionFifoOverflowModeEnum>(5)));
    // Unlike a constant type such as 999, which the driver refuses by itself in a simulated
    // session, the overflow mode is not compared with the enumeration on its way out.
    std::vector<Request> sent = Sent(*fake, RequestCode::MeasurementPutFifoOverflowMode);
    ASSERT_EQ(1u, sent.size());
    std::int32_t mode = 0;
    EXPECT_EQ(1, sent[0].Decode("%4", &mode));
    EXPECT_EQ(5, mode);

    // Write of the due date: channel index 0 for a null name.
    ASSERT_STATUS(S_OK, calibration->Write(nullptr, kDueDate, 2.0, 3.5));
    sent = Sent(*fake, RequestCode::CalibrationWrite);
    ASSERT_EQ(1u, sent.size());
    std::int32_t channel = -1;
    double range = 0.0;
    std::int32_t type = 0;
    double value = 0.0;
    EXPECT_EQ(4, sent[0].Decode("%4 %8 %4 %8", &channel, &range, &type, &value));
    EXPECT_EQ(0, channel);
    EXPECT_EQ(kDueDate, type);
    EXPECT_EQ(3.5, value);

    // A set file's text is cut at its first NUL and sent with one terminating NUL.
    CComBSTR data;
    // The length is given explicitly because SysAllocString would stop at the embedded NUL, and
    // the driver would never see the "cd" it has to cut off. Attach hands the string over to the
    // CComBSTR, which frees it.
    data.Attach(SysAllocStringLen(L"ab\0cd", 5));
    ASSERT_STATUS(S_OK, calibration->WriteFile(1, 2, data));
    sent = Sent(*fake, RequestCode::CalibrationWriteFile);
    ASSERT_EQ(1u, sent.size());
    std::int32_t set = 0;
    std::int32_t password = 0;
    std::int32_t count = 0;
    char* text = nullptr;
    // The array item %a1 fills two outputs, the element count and a pointer to the bytes, so three
    // format items yield 4 values.
    EXPECT_EQ(4, sent[0].Decode("%4 %4 %a1", &set, &password, &count, &text));
    EXPECT_EQ(3, count);
    ASSERT_NE(nullptr, text);
    // Both strings are built with a length of 3, so the terminating NUL takes part in the
    // comparison; a plain C string comparison would not notice if it were missing.
    EXPECT_EQ(std::string("ab", 3), std::string(text, 3));
    // Decode allocated the array and the test owns it, so it goes back through the stack's own
    // release function.
    stack::FreeReceivedArray(text);
}

// The text is an in and out argument, so ownership depends on the result: on success the old
// string is freed once and replaced by a new one the caller owns; on failure the caller keeps the
// string it passed, still valid and still its own to free.
TEST_F(CalibrationTest, ReadFileReplacesTheCallersTextOnlyOnSuccess) {
    InitializeOnFake(6);
    FreeRecorder& recorder = FreeRecorder::Instance();
    fake->OnRequest(kSlot, RequestCode::CalibrationReadFile, TextReply(0, "gain=1.0001"));
    BSTR text = SysAllocString(L"the caller's text");
    BSTR passed = text;
    recorder.Start();
    ASSERT_STATUS(S_OK, calibration->ReadFile(2, &text));
    recorder.Stop();
    EXPECT_EQ(1, recorder.FreesOf(passed));
    EXPECT_EQ("gain=1.0001", TextOf(text));
    std::int32_t set = 0;
    // Asserted first, since the next line indexes element 0 and would read past the end of an
    // empty list.
    ASSERT_EQ(1u, Sent(*fake, RequestCode::CalibrationReadFile).size());
    EXPECT_EQ(1, Sent(*fake, RequestCode::CalibrationReadFile)[0].Decode("%4", &set));
    EXPECT_EQ(2, set);

    fake->OnRequest(kSlot, RequestCode::CalibrationReadFile, Reply::Status(kModuleFailure));
    // The second call passes in the string that the first one returned, so it also covers a caller
    // that reuses one variable for several reads.
    passed = text;
    recorder.Start();
    EXPECT_STATUS(kSpecificDriverException, calibration->ReadFile(2, &text));
    recorder.Stop();
    EXPECT_TRUE(TakeErrorInformation().present);
    EXPECT_EQ(passed, text);
    // The equal pointer alone would prove little, because the variable would hold the same address
    // if the driver had freed the string and left it dangling. Zero frees and the unchanged text
    // complete the check.
    EXPECT_EQ(0, recorder.FreesOf(passed));
    EXPECT_EQ("gain=1.0001", TextOf(text));
    SysFreeString(text);
}

TEST_F(CalibrationTest, PasswordsReachTheModuleButNeitherTheTraceNorTheLogNorAnErrorText) {
    TempFile log("zelk_capability_password_log.txt");
    TempFile trace("zelk_capability_password_trace.xml");
    // The log file and the trace are both switched on for the one session, so a single pair of
    // calls is enough to examine both outputs.
    InitializeOnFake(7, L",logfile=" + log.Wide() + L",Trace=true,TraceName=" + trace.Wide());
    // The outputs are searched for these digits as a plain substring, so the number has to be long
    // enough not to turn up by chance; a password of 1 would match almost anywhere.
    constexpr long kPassword = 987654;
    const std::string password = std::to_string(kPassword);
    // Both calls are made to fail on purpose, because only a failure produces an error description
    // in which the password could appear.
    fake->OnRequest(kSlot, RequestCode::CalibrationSave, Reply::Status(kModuleFailure));
    fake->OnRequest(kSlot, RequestCode::CalibrationWriteFile, Reply::Status(kModuleFailure));

    EXPECT_STATUS(kSpecificDriverException, calibration->Save(0, kPassword));
    const ErrorInformation saveError = TakeErrorInformation();
    EXPECT_TRUE(saveError.present);
    EXPECT_EQ(std::string::npos, saveError.description.find(password)) << saveError.description;
    EXPECT_STATUS(kSpecificDriverException,
                  calibration->WriteFile(0, kPassword, Text(L"factory set")));
    const ErrorInformation writeError = TakeErrorInformation();
    EXPECT_TRUE(writeError.present);
    EXPECT_EQ(std::string::npos, writeError.description.find(password)) << writeError.description;

    // The module received it.
    const std::vector<Request> saves = Sent(*fake, RequestCode::CalibrationSave);
    ASSERT_EQ(1u, saves.size());
    // The password travels unmasked in the request, after the set number 0: masking applies to
    // what is written for people to read, not to what the module is sent.
    EXPECT_EQ((std::pair<std::int32_t, std::int32_t>{0, kPassword}), TwoArguments(saves[0]));

    ASSERT_STATUS(S_OK, driver->Close());  // writes and closes the trace
    const std::string traced = FileText(trace.Path());
    // The positive searches give the negative one its meaning: an empty trace would also contain
    // no password, so both calls must first be found in it.
    EXPECT_NE(std::string::npos, traced.find("Name=\"Save\"")) << traced;
    EXPECT_NE(std::string::npos, traced.find("Name=\"WriteFile\"")) << traced;
    const std::string masked =
        R"(<Parameter Name="Password" Direction="In" Value="****" DataType="Int32"/>)";
    const std::size_t first = traced.find(masked);
    EXPECT_NE(std::string::npos, first) << traced;
    // Starting one past the first hit finds the second masked parameter, one for each call. Had
    // the first search found nothing, npos + 1 would wrap to 0 and this search would simply fail
    // again from the start.
    EXPECT_NE(std::string::npos, traced.find(masked, first + 1)) << traced;  // Save and WriteFile
    EXPECT_EQ(std::string::npos, traced.find(password)) << traced;
    const std::string logged = FileText(log.Path());
    // As with the trace, the log must first be seen to mention the call; otherwise a log that
    // recorded nothing would pass the password check.
    EXPECT_NE(std::string::npos, logged.find("ImpMultifunctionCalibration::Save")) << logged;
    EXPECT_EQ(std::string::npos, logged.find(password)) << logged;
}

}  // namespace
}  // namespace zelk::driver_test
