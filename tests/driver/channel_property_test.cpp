// The channel interfaces' properties, one table over the counter, DAC and digital-I/O channels:
// defaults and get after put in simulation, booleans, null outputs, and the exact requests and
// replies on the fake mainframe; ConfigureInput by a table of cases.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "channel_test_support.h"

namespace zelk::driver_test {
namespace {

using namespace RequestCode;

// One property of a channel interface: its value in a new simulated session, another value to
// set (and for the fake mainframe to answer), and its request codes (put 0: read only). Channel
// names travel as counter channel numbers; a simulated session reads "CH0" for every one of them.
struct PropertyRow {
    // Selects the row's entry through KindOf, which supplies the class name, the channel name
    // prefix and the interface IID that the tests use with this property.
    Kind kind;
    // The name without its accessor prefix. The null-output test puts "get_" in front of it to
    // form the method name expected in the error message.
    const char* property;
    // Its vt matters as much as its value: it is also the type handed to GetProperty when the
    // default is read.
    Value simulatedDefault;
    // Must differ from simulatedDefault, or reading it back after a put would prove nothing. For
    // channel names it must end in a number, because ValueReply parses that number for the fake's
    // answer.
    Value other;
    // With 0 the simulated and wire tests leave out the put half of the row, as for InputType and
    // InputMode, which are set through ConfigureInput instead.
    std::uint32_t putCode;
    std::uint32_t getCode;
};

// The tests walk these rows in order within one session, on the same second channel of each kind.
// A row's put therefore stays in effect while later rows run, and no property's default may depend
// on another property set earlier in the table.
const PropertyRow kProperties[] = {
    {Kind::Counter, "ApertureTime", Real(0.001), Real(0.25), CounterChannelPutApertureTime,
     CounterChannelGetApertureTime},
    {Kind::Counter, "AverageCount", Long(1), Long(16), CounterChannelPutAverageCount,
     CounterChannelGetAverageCount},
    {Kind::Counter, "AverageMode", Long(1000), Long(1001), CounterChannelPutAverageMode,
     CounterChannelGetAverageMode},
    {Kind::Counter, "AverageRepeat", Bool(0), Bool(-1), CounterChannelPutAverageRepeat,
     CounterChannelGetAverageRepeat},
    {Kind::Counter, "Coupling", Long(1000), Long(1001), CounterChannelPutCoupling,
     CounterChannelGetCoupling},
    {Kind::Counter, "Enabled", Bool(0), Bool(-1), CounterChannelPutEnabled,
     CounterChannelGetEnabled},
    {Kind::Counter, "Function", Long(1000), Long(1005), CounterChannelPutFunction,
     CounterChannelGetFunction},
    {Kind::Counter, "OverflowMode", Long(1000), Long(1002), CounterChannelPutOverflowMode,
     CounterChannelGetOverflowMode},
    {Kind::Counter, "Hysteresis", Real(0.0), Real(0.05), CounterChannelPutHysteresis,
     CounterChannelGetHysteresis},
    {Kind::Counter, "IndexChannel", Name("CH0"), Name("CH3"), CounterChannelPutIndexChannel,
     CounterChannelGetIndexChannel},
    {Kind::Counter, "InputImpedance", Real(100.0), Real(1e6), CounterChannelPutInputImpedance,
     CounterChannelGetInputImpedance},
    {Kind::Counter, "InputType", Long(1000), Long(1001), 0, CounterChannelGetInputType},
    {Kind::Counter, "InputMode", Long(1000), Long(1001), 0, CounterChannelGetInputMode},
    {Kind::Counter, "Level", Real(0.0), Real(1.5), CounterChannelPutLevel, CounterChannelGetLevel},
    {Kind::Counter, "LowerFrequencyLimit", Real(0.0), Real(10.0),
     CounterChannelPutLowerFrequencyLimit, CounterChannelGetLowerFrequencyLimit},
    {Kind::Counter, "Polarity", Long(1000), Long(1001), CounterChannelPutPolarity,
     CounterChannelGetPolarity},
    {Kind::Counter, "PresetCount", Long(0), Long(-123456), CounterChannelPutPresetCount,
     CounterChannelGetPresetCount},
    {Kind::Counter, "ReferenceChannel", Name("CH0"), Name("CH3"), CounterChannelPutReferenceChannel,
     CounterChannelGetReferenceChannel},
    {Kind::Counter, "Range", Real(48.0), Real(12.0), CounterChannelPutRange,
     CounterChannelGetRange},
    {Kind::Counter, "RpmToothCount", Long(1), Long(60), CounterChannelPutRpmToothCount,
     CounterChannelGetRpmToothCount},
    {Kind::Counter, "RpmToothState", Long(1000), Long(1002), CounterChannelPutRpmToothState,
     CounterChannelGetRpmToothState},
    {Kind::Counter, "Slope", Long(1000), Long(1001), CounterChannelPutSlope,
     CounterChannelGetSlope},
    {Kind::Counter, "UpperFrequencyLimit", Real(0.0), Real(1e5),
     CounterChannelPutUpperFrequencyLimit, CounterChannelGetUpperFrequencyLimit},
    {Kind::Counter, "FifoEnabled", Bool(0), Bool(-1), CounterChannelPutFifoEnabled,
     CounterChannelGetFifoEnabled},
    {Kind::Counter, "QuadratureCountMode", Long(1000), Long(1001),
     CounterChannelPutQuadratureCountMode, CounterChannelGetQuadratureCountMode},
    {Kind::Dac, "Current", Real(0.0), Real(0.02), DacChannelPutCurrent, DacChannelGetCurrent},
    {Kind::Dac, "DriveMode", Long(1000), Long(1001), DacChannelPutDriveMode,
     DacChannelGetDriveMode},
    {Kind::Dac, "Enabled", Bool(0), Bool(-1), DacChannelPutEnabled, DacChannelGetEnabled},
    {Kind::Dac, "Voltage", Real(0.0), Real(2.5), DacChannelPutVoltage, DacChannelGetVoltage},
    {Kind::Dac, "CounterChannel", Name("CH0"), Name("CH3"), DacChannelPutCounterChannel,
     DacChannelGetCounterChannel},
    {Kind::Dac, "OutputMode", Long(1000), Long(1001), DacChannelPutOutputMode,
     DacChannelGetOutputMode},
    {Kind::Dac, "RefreshInterval", Real(1.0), Real(0.5), DacChannelPutRefreshInterval,
     DacChannelGetRefreshInterval},
    {Kind::Dio, "Data", Bool(0), Bool(-1), DioChannelPutData, DioChannelGetData},
    {Kind::Dio, "Direction", Long(1000), Long(1001), DioChannelPutDirection,
     DioChannelGetDirection},
    {Kind::Dio, "Polarity", Long(1000), Long(1001), DioChannelPutPolarity, DioChannelGetPolarity},
    {Kind::Dio, "Range", Real(0.0), Real(5.0), DioChannelPutRange, DioChannelGetRange},
};

// The channel each case works on: the second of its kind, so that its number (2) differs from
// its 0-based position.
std::string SecondChannel(Kind kind) {
    // Reaching "2" on the wire shows that the 1-based number was sent. For the first channel a
    // hard-coded 1 would look the same.
    return std::string(KindOf(kind).prefix) + "2";
}

// Gives SCOPED_TRACE a label such as the class name followed by ".Voltage", so that a failure
// inside a loop can be matched to its row.
std::string Describe(const PropertyRow& row) {
    return std::string(KindOf(row.kind).className) + "." + row.property;
}

using ChannelPropertyTest = ChannelTest;

TEST_F(ChannelPropertyTest, TheTableCoversEveryPropertyOfTheThreeInterfaces) {
    // The expected number comes from the driver's own method table, counting the "get_" methods of
    // the three channel classes. A getter added there without a row in kProperties, or a row
    // without a getter, makes the two numbers differ and fails the test.
    int getters = 0;
    for (const KindRow& kind : kKinds) {
        for (const table::MethodRow& method : table::kMethods) {
            // Both sides may be plain C strings, so one is wrapped in std::string to compare the
            // characters and not the pointers.
            if (std::string(method.className) == kind.className &&
                std::string(method.method).starts_with("get_")) {
                ++getters;
            }
        }
    }
    EXPECT_EQ(static_cast<int>(std::size(kProperties)), getters);
}

TEST_F(ChannelPropertyTest, SimulatedChannelsStartAtTheirDefaultsAndReadBackWhatWasSet) {
    // One session serves the whole loop. ASSERT is used because no channel can be fetched if
    // initialization fails.
    ASSERT_STATUS(S_OK, InitializeSimulated());
    for (const PropertyRow& row : kProperties) {
        SCOPED_TRACE(Describe(row));
        const KindRow& kind = KindOf(row.kind);
        CComPtr<IUnknown> channel = Channel(row.kind, SecondChannel(row.kind));
        ASSERT_NE(nullptr, channel.Get());
        Value value;
        // The default has to be read before the put below, since the session is shared and the
        // channel keeps what is written to it.
        EXPECT_STATUS(S_OK, GetProperty(channel, kind.className, row.property,
                                        row.simulatedDefault.vt, &value));
        EXPECT_EQ(row.simulatedDefault, value);
        // Read-only rows end here, with just their default checked.
        if (row.putCode == 0) {
            continue;
        }
        EXPECT_STATUS(S_OK, PutProperty(channel, kind.className, row.property, row.other));
        EXPECT_STATUS(S_OK,
                      GetProperty(channel, kind.className, row.property, row.other.vt, &value));
        // A channel name is the exception to reading back what was set: after a put of "CH3" the
        // simulated session still answers "CH0". Other types must return row.other, for example
        // 0.25 for ApertureTime.
        EXPECT_EQ(row.other.vt == VT_BSTR ? Name("CH0") : row.other, value);
        // The other channels of the kind keep their own values.
        CComPtr<IUnknown> first = Channel(row.kind, std::string(kind.prefix) + "1");
        // The first channel was never written in this test, so it must still hold the default
        // although the second one has just changed. State shared between channels of a kind would
        // show up here.
        EXPECT_STATUS(S_OK, GetProperty(first, kind.className, row.property,
                                        row.simulatedDefault.vt, &value));
        EXPECT_EQ(row.simulatedDefault, value);
    }
}

TEST_F(ChannelPropertyTest, BooleanPropertiesTakeAnyNonZeroValueAsTrueAndAnswerMinusOne) {
    ASSERT_STATUS(S_OK, InitializeSimulated());
    for (const PropertyRow& row : kProperties) {
        // The rows are chosen by the type of their default, so a new boolean property added to the
        // table is covered without a change here.
        if (row.simulatedDefault.vt != VT_BOOL) {
            continue;
        }
        const KindRow& kind = KindOf(row.kind);
        CComPtr<IUnknown> channel = Channel(row.kind, SecondChannel(row.kind));
        // 0 comes last on purpose of the check: the channel then holds true from 0x7FFF, so
        // reading false proves that the put of 0 took effect and was not just the starting value.
        for (const long put : {1L, -1L, 0x7FFFL, 0L}) {
            SCOPED_TRACE(Describe(row) + " = " + std::to_string(put));
            EXPECT_STATUS(S_OK, PutProperty(channel, kind.className, row.property, Bool(put)));
            Value value;
            EXPECT_STATUS(S_OK,
                          GetProperty(channel, kind.className, row.property, VT_BOOL, &value));
            // COM's VARIANT_TRUE is -1, so 1 and 0x7FFF must both come back as -1, not as the
            // number that was put.
            EXPECT_EQ(Bool(put != 0 ? -1 : 0), value);
        }
    }
}

TEST_F(ChannelPropertyTest, ANullOutputIsRefusedByNameAndNothingIsTraced) {
    const std::filesystem::path trace =
        std::filesystem::temp_directory_path() / "zelk_channel_null_output_trace.xml";
    // A file left by an earlier run could hold records that the searches below would find, so it
    // goes before the session opens.
    std::filesystem::remove(trace);
    // Tracing is switched on by adding options to the usual simulated option string, and TraceName
    // points at the temporary file.
    ASSERT_STATUS(S_OK, InitializeSimulated(std::wstring(kSimulated) + L",Trace=true,TraceName=" +
                                            trace.wstring()));
    for (const PropertyRow& row : kProperties) {
        SCOPED_TRACE(Describe(row));
        const KindRow& kind = KindOf(row.kind);
        CComPtr<IUnknown> channel = Channel(row.kind, SecondChannel(row.kind));
        // The null pointer stands in place of the output. The vt still has to be passed, as it
        // tells GetProperty which kind of getter it is calling.
        EXPECT_STATUS(0x80047058, GetProperty(channel, kind.className, row.property,
                                              row.simulatedDefault.vt, nullptr));
        // The message must name the method and its parameter: for the first row "get_ApertureTime"
        // and "val". The error must also carry the IID of the channel's own interface.
        ExpectErrorInformation(
            *kind.channelIid,
            MessageText(MessageId::NullPointer, {"get_" + std::string(row.property), "val"}));
    }
    // One call that is traced, to show the trace was on.
    Value value;
    EXPECT_STATUS(S_OK, GetProperty(Channel(Kind::Dac, "DAC1"), KindOf(Kind::Dac).className,
                                    "Voltage", VT_R8, &value));
    // The session is closed before the file is read, so the text is examined after the driver has
    // finished with the trace.
    EXPECT_STATUS(S_OK, driver->Close());

    const std::string text = TakeFileText(trace);
    EXPECT_NE(std::string::npos,
              text.find("Name=\"get_Voltage\" Interface=\"IZelkMultifunctionDacChannel\""))
        << text;
    // The closing quote is part of the search text. It makes the interface name match as a whole,
    // so a record of the collection interface IZelkMultifunctionCounterChannels, with its extra
    // "s", does not count as one of the channel.
    for (const char* itf :
         {"IZelkMultifunctionCounterChannel\"", "IZelkMultifunctionDioChannel\""}) {
        EXPECT_EQ(std::string::npos, text.find(itf)) << text;
    }
    // The DAC interface cannot be tested for absence, because the valid Voltage call was made on
    // it. Its records are counted instead: the loop above made seven refused DAC calls, and one
    // record in total means that none of them was traced.
    std::size_t dacRecords = 0;
    // Each search resumes one character after the last hit, so the same record is not found twice
    // and the loop ends at npos.
    for (std::size_t at = text.find("Interface=\"IZelkMultifunctionDacChannel\"");
         at != std::string::npos;
         at = text.find("Interface=\"IZelkMultifunctionDacChannel\"", at + 1)) {
        ++dacRecords;
    }
    EXPECT_EQ(1u, dacRecords) << text;
}

// ---- On the fake mainframe -----------------------------------------------------------------

// The argument format of a value on the wire (after the channel number): booleans one byte,
// channel names the counter channel's number.
const char* WireFormat(VARTYPE vt) {
    // "%4" is a 32-bit integer, "%8" a double and "%1" a byte. The first "%4" is the channel
    // number. Integers and channel names share the last format, since a name travels as a number.
    return vt == VT_R8 ? "%4 %8" : vt == VT_BOOL ? "%4 %1" : "%4 %4";
}

// The fake's reply of a getter: status 0 and the value; a channel name as the number its name
// ends in, a boolean as the byte 1 (any non-zero byte reads as true).
Reply ValueReply(const Value& value) {
    // The type of the local variable must agree with the format, because its address is passed and
    // the format tells how many bytes to read there.
    if (value.vt == VT_R8) {
        double number = value.number;
        return Reply::Values(0, "%8", &number);
    }
    if (value.vt == VT_BOOL) {
        // The wire test expects -1 from this 1, so the getter must convert the byte to
        // VARIANT_TRUE and cannot simply widen it.
        std::uint8_t byte = value.number != 0 ? 1 : 0;
        return Reply::Values(0, "%1", &byte);
    }
    // substr(2) drops the "CH", so "CH3" becomes 3. std::stoi throws on text without a leading
    // number, so an empty name or "(null)" cannot be passed to this function.
    std::int32_t number = value.vt == VT_BSTR ? std::stoi(value.text.substr(2))
                                              : static_cast<std::int32_t>(value.number);
    return Reply::Values(0, "%4", &number);
}

using ChannelWireTest = ChannelTest;

TEST_F(ChannelWireTest, EachPutSendsItsCodeChannelAndValueAndEachGetAnswersTheReply) {
    ASSERT_STATUS(S_OK, InitializeOnFake(0));
    for (const PropertyRow& row : kProperties) {
        SCOPED_TRACE(Describe(row));
        const KindRow& kind = KindOf(row.kind);
        CComPtr<IUnknown> channel = Channel(row.kind, SecondChannel(row.kind));
        ASSERT_NE(nullptr, channel.Get());
        if (row.putCode != 0) {
            // The count before the call is also the index of the next request, so
            // Requests()[before] is the one this put sends. Waiting for before + 1 requests makes
            // that index valid before it is used.
            const std::size_t before = fake->RequestCount();
            ASSERT_STATUS(S_OK, PutProperty(channel, kind.className, row.property, row.other));
            ASSERT_TRUE(fake->WaitForRequests(before + 1));
            const Request request = fake->Requests()[before];
            EXPECT_EQ(row.putCode, request.code);
            // The fake's module is addressed in slot 3, the same slot for which the replies are
            // registered with OnRequest.
            EXPECT_EQ(3, request.slot);
            std::int32_t number = 0;
            double real = 0.0;
            std::int32_t integer = 0;
            std::uint8_t byte = 0;
            // The format follows the type of the value, and the Decode call must receive a
            // variable of the matching size: a double, a byte or a 32-bit integer.
            const char* format = WireFormat(row.other.vt);
            const std::int32_t decoded =
                row.other.vt == VT_R8     ? request.Decode(format, &number, &real)
                : row.other.vt == VT_BOOL ? request.Decode(format, &number, &byte)
                                          : request.Decode(format, &number, &integer);
            // Decode returns how many values it read. Two means that both the channel number and
            // the value were present.
            EXPECT_EQ(2, decoded);
            EXPECT_EQ(2, number);  // the channel's 1-based number
            if (row.other.vt == VT_R8) {
                EXPECT_EQ(row.other.number, real);
            } else if (row.other.vt == VT_BOOL) {
                // True leaves as 0xFF, the low byte of -1, although the fake answers true as 1.
                // The two directions are deliberately not symmetrical in these checks.
                EXPECT_EQ(0xFF, byte);
            } else if (row.other.vt == VT_BSTR) {
                // row.other is "CH3" for the channel-name rows, so the number on the wire is 3.
                EXPECT_EQ(3, integer);
            } else {
                EXPECT_EQ(static_cast<std::int32_t>(row.other.number), integer);
            }
        }
        // The answer must be registered before the getter runs. It holds row.other and not the
        // default, so a getter that returned a fixed or initial value would be noticed.
        fake->OnRequest(3, row.getCode, ValueReply(row.other));
        // Counted again because the put above has already added a request.
        const std::size_t before = fake->RequestCount();
        Value value;
        EXPECT_STATUS(S_OK,
                      GetProperty(channel, kind.className, row.property, row.other.vt, &value));
        EXPECT_EQ(row.other, value);
        ASSERT_TRUE(fake->WaitForRequests(before + 1));
        const Request request = fake->Requests()[before];
        EXPECT_EQ(row.getCode, request.code);
        std::int32_t number = 0;
        // A getter sends the channel number and no value, hence one decoded value where the put
        // had two.
        EXPECT_EQ(1, request.Decode("%4", &number));
        EXPECT_EQ(2, number);
    }
}

TEST_F(ChannelWireTest, AFailingGetterLeavesItsZeroAndNamesItsInterface) {
    ASSERT_STATUS(S_OK, InitializeOnFake(1));
    for (const PropertyRow& row : kProperties) {
        SCOPED_TRACE(Describe(row));
        const KindRow& kind = KindOf(row.kind);
        CComPtr<IUnknown> channel = Channel(row.kind, SecondChannel(row.kind));
        // This getter is answered with a failing status and no value. The cast is needed because
        // the constant, written as unsigned, has its top bit set. The driver is expected to report
        // it as 0x80044001.
        fake->OnRequest(3, row.getCode, Reply::Status(StatusCode(0x80098004u)));
        Value value;
        EXPECT_STATUS(0x80044001,
                      GetProperty(channel, kind.className, row.property, row.other.vt, &value));
        const ErrorInformation info = TakeErrorInformation();
        // The error must name the channel interface of this row's kind, not the driver's root
        // interface, and the source must be the driver's program ID.
        EXPECT_TRUE(IsEqualGUID(*kind.channelIid, info.iid));
        EXPECT_EQ(kProgId, info.source);
        // What the output must hold after the failure: 0 of the property's type, or for text a
        // null BSTR, which the test support shows as "(null)" to keep it apart from an empty
        // string.
        const Value zero = row.other.vt == VT_BSTR ? Name("(null)") : Value{row.other.vt, 0.0, {}};
        EXPECT_EQ(zero, value);
    }
}

// The requests of calls whose arguments the bridges convert or pass on: a channel name given as a
// null BSTR is the empty text (no channel: number 0), each configuration method sends its values
// as separate settings in order and stops at the first the module refuses (what went out before
// stays), and enumeration values beyond their lists reach the module unchanged.
TEST_F(ChannelWireTest, ConvertedArgumentsAndConfigurationStepsReachTheModuleExactly) {
    ASSERT_STATUS(S_OK, InitializeOnFake(8));
    using namespace RequestCode;
    // One request after the channel's number (2): its code, its value's format and the value.
    struct Sent {
        std::uint32_t code;
        const char* format;
        // Held as a double for both formats. A double represents every 32-bit integer exactly, so
        // 1002 and 1.5 can be compared in the same way.
        double value;
    };
    struct Case {
        const char* name;
        Kind kind;
        // Each case carries its own call, since the methods differ in their parameters. The
        // channel comes in as IUnknown so that one loop can serve the three interfaces.
        std::function<HRESULT(IUnknown*)> call;
        std::uint32_t refused;  // a request the module refuses (0: none)
        HRESULT expected;
        // Includes the refused request itself, because it is sent before the refusal is known.
        // When the hysteresis is refused, the list holds the level and the hysteresis but not the
        // slope.
        std::vector<Sent> sent;
    };
    constexpr HRESULT kRefused = static_cast<HRESULT>(0x80044001);
    // A static_cast does no check at run time, so a case's kind must match the helper its call
    // uses. A DAC channel passed to this one would lead to calls through the wrong interface.
    auto counter = [](IUnknown* channel) {
        return static_cast<IZelkMultifunctionCounterChannel*>(channel);
    };
    auto dac = [](IUnknown* channel) {
        return static_cast<IZelkMultifunctionDacChannel*>(channel);
    };
    auto dio = [](IUnknown* channel) {
        return static_cast<IZelkMultifunctionDioChannel*>(channel);
    };
    const Case cases[] = {
        {"put_IndexChannel(null)",
         Kind::Counter,
         [&](IUnknown* c) { return counter(c)->put_IndexChannel(nullptr); },
         0,
         S_OK,
         {{CounterChannelPutIndexChannel, "%4 %4", 0}}},
        {"put_IndexChannel(\"\")",
         Kind::Counter,
         [&](IUnknown* c) { return counter(c)->put_IndexChannel(Text(L"")); },
         0,
         S_OK,
         {{CounterChannelPutIndexChannel, "%4 %4", 0}}},
        {"put_CounterChannel(null)",
         Kind::Dac,
         [&](IUnknown* c) { return dac(c)->put_CounterChannel(nullptr); },
         0,
         S_OK,
         {{DacChannelPutCounterChannel, "%4 %4", 0}}},
        {"put_DriveMode(1002)",
         Kind::Dac,
         [&](IUnknown* c) {
             // The cast is needed to get a number into the enumeration parameter without a named
             // constant. The same 1002 must arrive on the wire, which shows that the driver
             // neither rejects nor adjusts it.
             return dac(c)->put_DriveMode(static_cast<::ZelkMultifunctionDacDriveModeEnum>(1002));
         },
         0,
         S_OK,
         {{DacChannelPutDriveMode, "%4 %4", 1002}}},
        {"put_Direction(7)",
         Kind::Dio,
         [&](IUnknown* c) {
             return dio(c)->put_Direction(static_cast<::ZelkMultifunctionDioDirectionEnum>(7));
         },
         0,
         S_OK,
         {{DioChannelPutDirection, "%4 %4", 7}}},
        {"ConfigureRPM(60, Missing)",
         Kind::Counter,
         [&](IUnknown* c) {
             // One call becomes two requests: the tooth count 60 first, then the state, whose
             // enumeration value is 1002.
             return counter(c)->ConfigureRPM(60, ::ZelkMultifunctionCounterRpmToothStateMissing);
         },
         0,
         S_OK,
         {{CounterChannelPutRpmToothCount, "%4 %4", 60},
          {CounterChannelPutRpmToothState, "%4 %4", 1002}}},
        {"ConfigureThreshold(1.5, 0.25, Negative)",
         Kind::Counter,
         [&](IUnknown* c) {
             return counter(c)->ConfigureThreshold(1.5, 0.25,
                                                   ::ZelkMultifunctionCounterSlopeNegative);
         },
         0,
         S_OK,
         {{CounterChannelPutLevel, "%4 %8", 1.5},
          {CounterChannelPutHysteresis, "%4 %8", 0.25},
          {CounterChannelPutSlope, "%4 %4", 1001}}},
        {"ConfigureThreshold with the hysteresis refused",
         Kind::Counter,
         [&](IUnknown* c) {
             // The level of -0.5 is accepted and stays in the module. The refusal of 9.0 ends the
             // method, so no slope request may follow.
             return counter(c)->ConfigureThreshold(-0.5, 9.0,
                                                   ::ZelkMultifunctionCounterSlopePositive);
         },
         CounterChannelPutHysteresis,
         kRefused,
         {{CounterChannelPutLevel, "%4 %8", -0.5}, {CounterChannelPutHysteresis, "%4 %8", 9.0}}},
        {"Configure(Output, Inverse, 5.0)",
         Kind::Dio,
         [&](IUnknown* c) {
             return dio(c)->Configure(::ZelkMultifunctionDioDirectionOutput,
                                      ::ZelkMultifunctionDioPolarityInverse, 5.0);
         },
         0,
         S_OK,
         {{DioChannelPutDirection, "%4 %4", 1001},
          {DioChannelPutPolarity, "%4 %4", 1001},
          {DioChannelPutRange, "%4 %8", 5.0}}},
        {"Configure with the range refused",
         Kind::Dio,
         [&](IUnknown* c) {
             // Here the refused setting is the last of the three, so all three requests go out and
             // just the result tells the failure.
             return dio(c)->Configure(::ZelkMultifunctionDioDirectionInput,
                                      ::ZelkMultifunctionDioPolarityNormal, 60.0);
         },
         DioChannelPutRange,
         kRefused,
         {{DioChannelPutDirection, "%4 %4", 1000},
          {DioChannelPutPolarity, "%4 %4", 1000},
          {DioChannelPutRange, "%4 %8", 60.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CComPtr<IUnknown> channel = Channel(c.kind, SecondChannel(c.kind));
        ASSERT_NE(nullptr, channel.Get());
        if (c.refused != 0) {
            // The refusal is tied to one request code, so the steps before it in the same method
            // still succeed.
            fake->OnRequest(3, c.refused, Reply::Status(StatusCode(0x80098004u)));
        }
        const std::size_t before = fake->RequestCount();
        EXPECT_STATUS(c.expected, c.call(channel));
        if (FAILED(c.expected)) {
            const ErrorInformation info = TakeErrorInformation();
            EXPECT_TRUE(IsEqualGUID(*KindOf(c.kind).channelIid, info.iid));
        }
        if (c.refused != 0) {
            // Puts the code back to success, so that the refusal does not carry over to later
            // cases that send the same setting.
            fake->OnRequest(3, c.refused, Reply::Status(0));
        }
        ASSERT_TRUE(fake->WaitForRequests(before + c.sent.size()));
        const std::vector<Request> requests = fake->Requests();
        // Waiting proves that at least the expected requests arrived. This comparison rules out
        // extra ones, such as a slope sent after a refused hysteresis, and guards the indexing
        // below.
        ASSERT_EQ(before + c.sent.size(), requests.size());
        for (std::size_t i = 0; i < c.sent.size(); ++i) {
            const Sent& sent = c.sent[i];
            const Request& request = requests[before + i];
            EXPECT_EQ(sent.code, request.code) << i;
            std::int32_t number = 0;
            // Neither this -999 nor the one for integers is an expected value in the table, so a
            // variable that Decode left unwritten cannot pass for a match.
            double value = -999.0;
            // The format text decides which variable is decoded into. An integer is widened to
            // double afterwards, so the comparison at the end serves both.
            if (std::string(sent.format) == "%4 %8") {
                EXPECT_EQ(2, request.Decode(sent.format, &number, &value)) << i;
            } else {
                std::int32_t integer = -999;
                EXPECT_EQ(2, request.Decode(sent.format, &number, &integer)) << i;
                value = integer;
            }
            EXPECT_EQ(2, number) << i;
            EXPECT_EQ(sent.value, value) << i;
        }
    }
}

// The module names a counter channel by its number: 0 is no channel (the empty text, not a null
// BSTR) where the property allows none, and a number that is no counter channel of the module
// is refused as an unknown channel name with the output left null.
TEST_F(ChannelWireTest, ChannelNumbersFromTheModuleBecomeNamesEmptyTextsOrRefusals) {
    ASSERT_STATUS(S_OK, InitializeOnFake(9));
    struct Case {
        Kind kind;
        const char* property;
        std::uint32_t getCode;
        std::int32_t number;  // in the module's reply
        HRESULT expected;
        const char* text;  // what Val holds afterwards
    };
    constexpr HRESULT kUnknownChannel = static_cast<HRESULT>(0x80047020);
    // The same number can have two outcomes. 0 gives empty text for IndexChannel and
    // CounterChannel but is refused for ReferenceChannel. kFakeCounters + 1 is the first number
    // past the module's counters, and -1 tests the lower side.
    const Case cases[] = {
        {Kind::Counter, "IndexChannel", RequestCode::CounterChannelGetIndexChannel, 0, S_OK, ""},
        {Kind::Counter, "IndexChannel", RequestCode::CounterChannelGetIndexChannel, 4, S_OK, "CH4"},
        {Kind::Counter, "IndexChannel", RequestCode::CounterChannelGetIndexChannel,
         kFakeCounters + 1, kUnknownChannel, "(null)"},
        {Kind::Counter, "ReferenceChannel", RequestCode::CounterChannelGetReferenceChannel, 0,
         kUnknownChannel, "(null)"},
        {Kind::Dac, "CounterChannel", RequestCode::DacChannelGetCounterChannel, 0, S_OK, ""},
        {Kind::Dac, "CounterChannel", RequestCode::DacChannelGetCounterChannel, -1, kUnknownChannel,
         "(null)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.property) + " from number " + std::to_string(c.number));
        const KindRow& kind = KindOf(c.kind);
        CComPtr<IUnknown> channel = Channel(c.kind, SecondChannel(c.kind));
        std::int32_t number = c.number;
        fake->OnRequest(3, c.getCode, Reply::Values(0, "%4", &number));
        Value value;
        EXPECT_STATUS(c.expected,
                      GetProperty(channel, kind.className, c.property, VT_BSTR, &value));
        // Name("") and Name("(null)") are different expectations: the first is an empty BSTR
        // returned with success, the second a null one after a refusal.
        EXPECT_EQ(Name(c.text), value);
        if (FAILED(c.expected)) {
            ExpectErrorInformation(*kind.channelIid, MessageText(MessageId::UnknownChannelName));
        }
    }
}

// ---- ConfigureInput ------------------------------------------------------------------------

TEST_F(ChannelPropertyTest, ConfigureInputChecksTheInputPairAfterApplyingEnabled) {
    ASSERT_STATUS(S_OK, InitializeSimulated());
    CComPtr<IZelkMultifunctionCounterChannels> counters =
        Query<IZelkMultifunctionCounterChannels>(driver, IID_IZelkMultifunctionCounterChannels);
    struct Case {
        const char* name;
        // Passed on as a raw number, not as true or false, because ConfigureInput takes -1 as true
        // but 1 and 0x7FFF as false.
        VARIANT_BOOL enabled;
        long type;
        long mode;
        double range;
        long coupling;
        // The accepted pairs here are 1000 with 1000 and 1001 with 1001. Equal numbers are not
        // enough, though: 1002 with 1002 must fail as well.
        HRESULT expected;
        // What the channel reads afterwards.
        VARIANT_BOOL readEnabled;
        // After a mismatch, type, mode, range and coupling must still show their starting values,
        // while Enabled shows the new one, since it is applied before the pair is checked.
        long readType;
        long readMode;
        double readRange;
        long readCoupling;
    };
    // Each case starts from: disabled, digital single-ended, range 48, DC coupling.
    const Case cases[] = {
        {"digital single-ended, enabled by -1", VARIANT_TRUE, 1000, 1000, 5.0, 1001, S_OK,
         VARIANT_TRUE, 1000, 1000, 5.0, 1001},
        {"analog differential, Enabled 1 is false", 1, 1001, 1001, 10.0, 1000, S_OK, VARIANT_FALSE,
         1001, 1001, 10.0, 1000},
        {"Enabled 0x7FFF is false too", 0x7FFF, 1000, 1000, 48.0, 1000, S_OK, VARIANT_FALSE, 1000,
         1000, 48.0, 1000},
        {"digital differential: mismatch, Enabled applied", VARIANT_TRUE, 1000, 1001, 5.0, 1001,
         static_cast<HRESULT>(0x80047010), VARIANT_TRUE, 1000, 1000, 48.0, 1000},
        {"analog single-ended: mismatch", VARIANT_TRUE, 1001, 1000, 5.0, 1001,
         static_cast<HRESULT>(0x80047010), VARIANT_TRUE, 1000, 1000, 48.0, 1000},
        {"a type beyond the enumeration: mismatch", VARIANT_FALSE, 1002, 1002, 5.0, 1001,
         static_cast<HRESULT>(0x80047010), VARIANT_FALSE, 1000, 1000, 48.0, 1000},
    };
    // The six cases use CH1 to CH6, so what one case sets cannot become the starting state of the
    // next.
    int index = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh channel of its own for each case.
        CComPtr<IZelkMultifunctionCounterChannel> channel;
        ASSERT_STATUS(S_OK,
                      counters->get_Item(Text(L"CH" + std::to_wstring(index++)), channel.put()));
        const HRESULT hr = channel->ConfigureInput(
            c.enabled, static_cast<::ZelkMultifunctionCounterInputTypeEnum>(c.type),
            static_cast<::ZelkMultifunctionCounterInputModeEnum>(c.mode), c.range,
            static_cast<::ZelkMultifunctionCounterCouplingEnum>(c.coupling));
        EXPECT_STATUS(c.expected, hr);
        if (FAILED(hr)) {
            ExpectErrorInformation(
                IID_IZelkMultifunctionCounterChannel,
                MessageText(MessageId::InvalidValue,
                            {"Input Type or Input Mode", "ConfigureInput", "Mismatch"}));
        }
        // 0x2A is neither VARIANT_TRUE nor VARIANT_FALSE, so the comparison fails if the getter
        // does not write its output.
        VARIANT_BOOL enabled = 0x2A;
        ::ZelkMultifunctionCounterInputTypeEnum type{};
        ::ZelkMultifunctionCounterInputModeEnum mode{};
        double range = 0.0;
        ::ZelkMultifunctionCounterCouplingEnum coupling{};
        EXPECT_STATUS(S_OK, channel->get_Enabled(&enabled));
        EXPECT_STATUS(S_OK, channel->get_InputType(&type));
        EXPECT_STATUS(S_OK, channel->get_InputMode(&mode));
        EXPECT_STATUS(S_OK, channel->get_Range(&range));
        EXPECT_STATUS(S_OK, channel->get_Coupling(&coupling));
        EXPECT_EQ(c.readEnabled, enabled);
        EXPECT_EQ(c.readType, static_cast<long>(type));
        EXPECT_EQ(c.readMode, static_cast<long>(mode));
        EXPECT_EQ(c.readRange, range);
        EXPECT_EQ(c.readCoupling, static_cast<long>(coupling));
    }
    // put_Enabled takes 1 as true, unlike ConfigureInput.
    CComPtr<IZelkMultifunctionCounterChannel> channel;
    // CH8 lies beyond the channels used by the cases and is still disabled, so reading true
    // afterwards is the result of this put.
    ASSERT_STATUS(S_OK, counters->get_Item(Text(L"CH8"), channel.put()));
    VARIANT_BOOL enabled = VARIANT_FALSE;
    EXPECT_STATUS(S_OK, channel->put_Enabled(1));
    EXPECT_STATUS(S_OK, channel->get_Enabled(&enabled));
    EXPECT_EQ(VARIANT_TRUE, enabled);
}

TEST_F(ChannelWireTest, ConfigureInputSendsItsStepsInOrderAndStopsAtAMismatch) {
    ASSERT_STATUS(S_OK, InitializeOnFake(2));
    CComPtr<IZelkMultifunctionCounterChannel> channel;
    {
        // The inner block limits the life of the IUnknown pointer. QueryInterface gives channel a
        // reference of its own, so it stays valid after found has been released.
        CComPtr<IUnknown> found = Channel(Kind::Counter, "CH2");
        ASSERT_STATUS(S_OK, found->QueryInterface(IID_IZelkMultifunctionCounterChannel,
                                                  reinterpret_cast<void**>(channel.put())));
    }
    std::size_t before = fake->RequestCount();
    EXPECT_STATUS(S_OK,
                  channel->ConfigureInput(VARIANT_TRUE, ::ZelkMultifunctionCounterInputTypeAnalog,
                                          ::ZelkMultifunctionCounterInputModeDifferential, 5.0,
                                          ::ZelkMultifunctionCounterCouplingAC));
    // Five requests are expected, one for each argument, with Enabled first.
    ASSERT_TRUE(fake->WaitForRequests(before + 5));
    std::vector<std::uint32_t> codes;
    // Reads up to the current count and not just five entries, so a surplus request that has
    // arrived makes the list differ.
    for (std::size_t i = before; i < fake->RequestCount(); ++i) {
        codes.push_back(fake->Requests()[i].code);
    }
    EXPECT_EQ((std::vector<std::uint32_t>{CounterChannelPutEnabled, CounterChannelPutInputType,
                                          CounterChannelPutInputMode, CounterChannelPutRange,
                                          CounterChannelPutCoupling}),
              codes);

    before = fake->RequestCount();
    // Digital with differential is a mismatch, found after the Enabled request has gone out. The
    // failed call therefore still changes the module: the channel is disabled, while its type,
    // mode, range and coupling requests are not sent.
    EXPECT_STATUS(0x80047010,
                  channel->ConfigureInput(VARIANT_FALSE, ::ZelkMultifunctionCounterInputTypeDigital,
                                          ::ZelkMultifunctionCounterInputModeDifferential, 5.0,
                                          ::ZelkMultifunctionCounterCouplingAC));
    TakeErrorInformation();
    ASSERT_TRUE(fake->WaitForRequests(before + 1));
    // Exactly one new request: none of the four later settings may follow the mismatch.
    EXPECT_EQ(before + 1, fake->RequestCount());
    const Request enable = fake->Requests()[before];
    EXPECT_EQ(CounterChannelPutEnabled, enable.code);
    std::int32_t number = 0;
    // The expected byte is 0, so the variable starts at another value to show that the 0 was
    // really decoded from the request.
    std::uint8_t byte = 0xAA;
    EXPECT_EQ(2, enable.Decode("%4 %1", &number, &byte));
    EXPECT_EQ(0, byte);
}

}  // namespace
}  // namespace zelk::driver_test
