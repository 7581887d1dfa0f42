// The method trace's records, byte for byte, as the entry bodies of the fake driver and its
// channels write them into a trace file on the fake clock; the parameter records of every type
// and the array records through the record writer.
#include <gtest/gtest.h>

#include <windows.h>

#include <oleauto.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "com/bstr.h"
#include "framework/ComEntry.h"
#include "framework/MethodTrace.h"
#include "trace_test_support.h"

namespace zelk::test {
namespace {

using framework::CCallContext;
using framework::CTraceParameter;
using framework::CTraceRecordWriter;
using framework::EntryCheck;
using framework::GetVarTypeName;
using framework::In;
using framework::InOut;
using framework::Out;
using framework::Password;
using framework::TraceDirection;
using framework::TraceSettings;

// One line of a record: `depth` tabs, the text, CR LF.
std::string L(int depth, std::string_view text) {
    return std::string(static_cast<std::size_t>(depth), '\t') + std::string(text) + "\r\n";
}

// The start line of a "Method" element on the fake clock (its start tag closed by a child).
std::string MethodOpen(int depth, std::string_view method, std::uint64_t timestamp,
                       std::string_view interfaceName = "IFakeDriver") {
    // StartTime is the fixed local time of FakeClock, written without leading zeros, and Timestamp
    // is the counter reading at the start of the call. The thread id is that of the thread
    // building this text, so the expectation must be built on the thread that made the call.
    return L(depth, WithThread("<Method Name=\"" + std::string(method) + "\" Interface=\"" +
                               std::string(interfaceName) +
                               "\" StartTime=\"2:19:12:5\" Thread=\"{tid}\" Timestamp=\"" +
                               std::to_string(timestamp) + "\">"));
}

// The end of a "Method" element: its HRESULT (attributes given) and duration, the end tag.
std::string MethodClose(int depth, std::string_view hresult, std::string_view elapsed) {
    // The two closing children sit one tab deeper than their element, so they use depth + 1 while
    // the end tag uses depth.
    return L(depth + 1, "<HRESULT " + std::string(hresult) + "/>") +
           L(depth + 1, "<Execution ExecutionTime=\"" + std::string(elapsed) + "\"/>") +
           L(depth, "</Method>");
}

constexpr std::string_view kSuccess = R"(Value="0x00000000")";
// A call with no traced call inside it spans one counter step: 1000 ticks at 1 MHz are 1000 /
// 1000000 s.
constexpr std::string_view kOneMs = "1.000000e-03";

// Shows that an enumeration is recorded by its number: kModeSecond appears as 1001 with data type
// Int32.
enum TestMode { kModeFirst = 1000, kModeSecond = 1001 };

// A BSTR variable of the caller's, freed at the end of the scope.
struct OwnedBstr {
    // The object owns the string, and copying is deleted because two owners would free the same
    // BSTR.
    explicit OwnedBstr(const wchar_t* text) : value(SysAllocString(text)) {}
    ~OwnedBstr() { SysFreeString(value); }
    OwnedBstr(const OwnedBstr&) = delete;
    OwnedBstr& operator=(const OwnedBstr&) = delete;
    // Frees the old string before it allocates the new one, so the text passed in must not point
    // into the string held.
    void Replace(const wchar_t* text) {
        SysFreeString(value);
        value = SysAllocString(text);
    }
    BSTR value;
};

// Adds to the trace fixture a way to trace a method the fake driver does not have: a test gives
// the method name, a bridge as its body and the parameter descriptors, then compares the whole
// record with a text built from the helpers above.
class TraceRecordTest : public TraceTest {
protected:
    // A traced call of an "IFakeDriver" method of the test's own making, through the same entry
    // body as the driver's methods.
    template <class Bridge, class... Params>
    HRESULT Call(const char* method, Bridge&& bridge, const Params&... params) {
        // The interface and method names given here are the ones that appear in the Method element
        // of the record.
        const CCallContext context(IID_IFakeDriver, "IFakeDriver", method);
        return framework::RunComEntry(*driver, context, EntryCheck::Initialized, bridge, params...);
    }
};

// Follows one file through its states: only the head after the start, one record after the first
// call, and the root end tag after the close.
TEST_F(TraceRecordTest, APropertyPutOnAFreshFileWritesOneWholeRecord) {
    ASSERT_STATUS(S_OK, StartTrace());
    // The head ends inside the root start tag, without its closing bracket, so a file with no
    // record yet equals kTraceHead exactly.
    EXPECT_EQ(std::string(kTraceHead), ReadFileBytes(File().GetFileName()));

    ASSERT_STATUS(S_OK, itf->put_Level(0.001));
    const std::string record =
        MethodOpen(1, "put_Level", 1000) +
        L(2, R"(<Parameter Name="val" Direction="In" Value="0.001" DataType="Double"/>)") +
        MethodClose(1, kSuccess, kOneMs);
    // The first record has to finish the open root tag, which is why the text after the head
    // begins with a bracket and a line end before the Method element.
    EXPECT_EQ(">\r\n" + record, Records());

    CloseNow();
    EXPECT_EQ(">\r\n" + record + "</TraceRecords>\r\n", Records());
    EXPECT_EQ(framework::TraceFileState::Closed, File().GetState());
}

// Index -1 makes the call fail. The record must then carry the message next to the HRESULT, while
// the same message stays available as error information for the caller.
TEST_F(TraceRecordTest, AFailingCallWritesItsMessageAndLeavesTheErrorInformationToTheCaller) {
    ASSERT_STATUS(S_OK, StartTrace());
    com::CComBSTR name;
    // Starts at a value other than zero, so that the recorded count of 0 proves the output was
    // cleared although the call failed.
    long count = 5;
    EXPECT_STATUS(0x80047010, itf->Describe(-1, name.put(), &count));
    const std::string message =
        "ZelkMultifunction: Invalid value '-1' for method 'Describe', parameter 'index'.";
    EXPECT_EQ(">\r\n" + MethodOpen(1, "Describe", 1000) +
                  L(2, R"(<Parameter Name="index" Direction="In" Value="-1" DataType="Int32"/>)") +
                  L(2, R"(<Parameter Name="name" Direction="Out" Value="" DataType="String"/>)") +
                  L(2, R"(<Parameter Name="count" Direction="Out" Value="0" DataType="Int32"/>)") +
                  MethodClose(1, R"(Value="0x80047010" Message=")" + message + "\"", kOneMs),
              Records());
    // Read only after the record has been written and checked, which shows that tracing the
    // message did not use up the error information.
    EXPECT_EQ(message, TakeErrorInformation().description);
}

TEST_F(TraceRecordTest, AWarningWritesItsValueWithoutMessageAndKeepsTheErrorInformation) {
    ASSERT_STATUS(S_OK, StartTrace());
    // The value 0x00047066 has its top bit clear, so it counts as success and the record has no
    // Message attribute, even though the bridge has set error information through ReportError.
    EXPECT_STATUS(0x00047066, Call("Reset", [&] {
                      return driver->ReportError(framework::MessageId::ResetNotSupported);
                  }));
    EXPECT_EQ(
        ">\r\n" + MethodOpen(1, "Reset", 1000) + MethodClose(1, R"(Value="0x00047066")", kOneMs),
        Records());
    EXPECT_EQ("ZelkMultifunction: Reset is not supported by this instrument.",
              TakeErrorInformation().description);
}

// Output parameters are recorded after the bridge has run: index 7 gives CH7 and 7, not the empty
// string and 0 the variables held before.
TEST_F(TraceRecordTest, OutputsShowWhatTheCallProducedNotTheZeroedValue) {
    ASSERT_STATUS(S_OK, StartTrace());
    com::CComBSTR name;
    long count = 0;
    ASSERT_STATUS(S_OK, itf->Describe(7, name.put(), &count));
    EXPECT_EQ(
        ">\r\n" + MethodOpen(1, "Describe", 1000) +
            L(2, R"(<Parameter Name="index" Direction="In" Value="7" DataType="Int32"/>)") +
            L(2, R"(<Parameter Name="name" Direction="Out" Value="CH7" DataType="String"/>)") +
            L(2, R"(<Parameter Name="count" Direction="Out" Value="7" DataType="Int32"/>)") +
            MethodClose(1, kSuccess, kOneMs),
        Records());
}

// With traceArray on, a one-dimensional array of 25 values and a limit of 10 gives the shape and
// ten elements; with it off, the shape alone. A null array is recorded with zero dimensions and
// has neither sizes nor a data type.
TEST_F(TraceRecordTest, ArraysWriteTheirShapeAndWithTraceArrayTheirFirstElements) {
    struct Case {
        bool traceArray;
        std::int32_t sizeMax;
        ULONG length;  // 0: the bridge leaves the array null
        std::string parameter;
    };
    // The expected children for the limit of 10: values 0.25 to 9.25, one tab deeper than the
    // Parameter element that holds them.
    std::string tenElements;
    for (int i = 0; i < 10; ++i) {
        tenElements +=
            L(3, "<Element Value=\"" + std::to_string(i) + ".25\" DataType=\"Double\"/>");
    }
    const Case cases[] = {
        {true, 10, 25,
         L(2,
           R"(<Parameter Name="val" Direction="Out" NumDims="1" DimSizes="25" DataType="Double[]">)") +
             tenElements + L(2, "</Parameter>")},
        {false, 10, 25,
         L(2,
           R"(<Parameter Name="val" Direction="Out" NumDims="1" DimSizes="25" DataType="Double[]"/>)")},
        {true, 10, 0, L(2, R"(<Parameter Name="val" Direction="Out" NumDims="0"/>)")},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameter);
        TraceSettings settings;
        settings.traceArray = c.traceArray;
        settings.traceArraySizeMax = c.sizeMax;
        // Each case writes to a file name of its own, so its record is again the first one after
        // the head and begins by closing the root tag.
        ASSERT_STATUS(S_OK, StartTrace(settings, "array" + std::to_string(++run) + ".xml"));
        // The previous case has moved the counter on. Setting it back makes the record of each
        // case start at timestamp 1000, as MethodOpen expects here.
        clock.counter = FakeClock::kFirstCounter;
        SAFEARRAY* array = nullptr;
        // InOut is given no direction here, and the record then shows the parameter as Out, so it
        // appears once, after the bridge has run.
        ASSERT_STATUS(S_OK, Call(
                                "ReadWaveform",
                                [&] {
                                    if (c.length != 0) {
                                        array = SafeArrayCreateVector(VT_R8, 0, c.length);
                                        double* data = nullptr;
                                        // Locks the array while its data is filled. The matching
                                        // unaccess call is needed because SafeArrayDestroy refuses
                                        // an array that is still locked.
                                        SafeArrayAccessData(array, reinterpret_cast<void**>(&data));
                                        for (ULONG i = 0; i < c.length; ++i) {
                                            // A quarter is exact in binary, so the values print as
                                            // short decimals such as 3.25.
                                            data[i] = i + 0.25;
                                        }
                                        SafeArrayUnaccessData(array);
                                    }
                                    return S_OK;
                                },
                                InOut("val", &array)));
        EXPECT_EQ(">\r\n" + MethodOpen(1, "ReadWaveform", 1000) + c.parameter +
                      MethodClose(1, kSuccess, kOneMs),
                  Records());
        SafeArrayDestroy(array);
        CloseNow();
    }
}

// Values stand in attributes enclosed by double quotation marks, where only the ampersand, the
// less-than sign and that quotation mark need an entity. The apostrophe and the greater-than sign
// are expected unchanged.
TEST_F(TraceRecordTest, AmpersandLessThanAndQuotationMarkAreEscaped) {
    ASSERT_STATUS(S_OK, StartTrace());
    com::CComBSTR text;
    ASSERT_STATUS(S_OK, text.Assign(L"a&b<c\"d'e>f"));
    ASSERT_STATUS(S_OK, Call(
                            "SetText", [] { return S_OK; }, In("text", text.Get())));
    EXPECT_EQ(
        ">\r\n" + MethodOpen(1, "SetText", 1000) +
            L(2,
              R"(<Parameter Name="text" Direction="In" Value="a&amp;b&lt;c&quot;d'e>f" DataType="String"/>)") +
            MethodClose(1, kSuccess, kOneMs),
        Records());
}

// Passes each kind of descriptor in one call and fixes the order of the record: In and InOut
// values first, as they were before the bridge, then Out and InOut values as the bridge left them.
// An InOut parameter therefore appears twice, here io with 2.5 and then 5.
TEST_F(TraceRecordTest, EveryParameterDescriptorGivesItsRecordForm) {
    ASSERT_STATUS(S_OK, StartTrace());
    com::CComBSTR name;
    ASSERT_STATUS(S_OK, name.Assign(L"abc"));
    // The output variables start with values that differ from what the bridge assigns, so
    // recording them too early would change the expected text.
    VARIANT_BOOL ready = VARIANT_FALSE;
    long number = 9;
    TestMode mode = kModeFirst;
    double value = 1.5;
    com::CComBSTR text;
    com::CComPtr<IUnknown> object;
    double io = 2.5;
    OwnedBstr ioText(L"before");
    ASSERT_STATUS(S_OK, Call(
                            "Forms",
                            [&] {
                                ready = VARIANT_TRUE;
                                number = -42;
                                mode = kModeSecond;
                                value = 1e-20;
                                text.Assign(L"out");
                                object = com::CComPtr<IUnknown>(itf.Get());
                                // Doubling the value read from the variable shows that the
                                // caller's input reaches the bridge: 2.5 becomes 5, whereas a
                                // cleared variable would stay 0.
                                io = io * 2;
                                // The string itself is replaced, so the second record must read
                                // the variable again and not keep the pointer it saw before the
                                // bridge.
                                ioText.Replace(L"after");
                                return S_OK;
                            },
                            In("flag", VARIANT_BOOL(VARIANT_TRUE)), In("count", 5L),
                            In("mode", kModeSecond), In("level", 0.1), In("name", name.Get()),
                            Out("ready", &ready), Out("number", &number), Out("kind", &mode),
                            Out("value", &value), Out("text", text.put()),
                            Out("object", object.put()), InOut("io", &io, TraceDirection::InOut),
                            InOut("ioText", &ioText.value, TraceDirection::InOut)));
    const auto parameter = [](std::string_view name, std::string_view direction,
                              std::string_view value, std::string_view type) {
        return L(2, "<Parameter Name=\"" + std::string(name) + "\" Direction=\"" +
                        std::string(direction) + "\" Value=\"" + std::string(value) +
                        "\" DataType=\"" + std::string(type) + "\"/>");
    };
    EXPECT_EQ(
        ">\r\n" + MethodOpen(1, "Forms", 1000) + parameter("flag", "In", "true", "Boolean") +
            parameter("count", "In", "5", "Int32") + parameter("mode", "In", "1001", "Int32") +
            parameter("level", "In", "0.1", "Double") + parameter("name", "In", "abc", "String") +
            parameter("io", "InOut", "2.5", "Double") +
            parameter("ioText", "InOut", "before", "String") +
            parameter("ready", "Out", "true", "Boolean") +
            parameter("number", "Out", "-42", "Int32") + parameter("kind", "Out", "1001", "Int32") +
            parameter("value", "Out", "1e-20", "Double") +
            parameter("text", "Out", "out", "String") +
            parameter("object", "Out", "(interface)", "IUnknown") +
            parameter("io", "InOut", "5", "Double") +
            parameter("ioText", "InOut", "after", "String") + MethodClose(1, kSuccess, kOneMs),
        Records());
}

// The Password descriptor takes only a name and never the value, so the value cannot reach the
// record through it. The bridge gets it through its capture, as the check of the received value
// shows.
TEST_F(TraceRecordTest, APasswordIsRecordedMaskedAndReachesOnlyTheBridge) {
    ASSERT_STATUS(S_OK, StartTrace());
    const long password = 987654;
    long received = 0;
    ASSERT_STATUS(S_OK, Call(
                            "Save",
                            [&] {
                                received = password;
                                return S_OK;
                            },
                            In("CalibrationSet", 0L), Password("Password")));
    EXPECT_EQ(password, received);
    const std::string records = Records();
    EXPECT_EQ(
        ">\r\n" + MethodOpen(1, "Save", 1000) +
            L(2,
              R"(<Parameter Name="CalibrationSet" Direction="In" Value="0" DataType="Int32"/>)") +
            L(2, R"(<Parameter Name="Password" Direction="In" Value="****" DataType="Int32"/>)") +
            MethodClose(1, kSuccess, kOneMs),
        records);
    // Searches the whole text after the head, so the value would also be found outside the
    // Password parameter.
    EXPECT_EQ(std::string::npos, records.find("987654"));
}

// The inner call starts and ends between the two readings of the outer one. The readings are 1000
// for the outer start, 2000 and 3000 for the inner call and 4000 for the outer end, which gives 1
// ms inside and 3 ms outside.
TEST_F(TraceRecordTest, ACallMadeInsideATracedCallIsNestedInItsRecord) {
    ASSERT_STATUS(S_OK, StartTrace());
    // The hook runs inside Run on the same thread and makes a second traced call, whose record
    // must follow the step parameter one level deeper.
    driver->runStep = [&](framework::CNode&, long) { return itf->put_Level(2.0); };
    ASSERT_STATUS(S_OK, itf->Run(1));
    driver->runStep = nullptr;
    EXPECT_EQ(">\r\n" + MethodOpen(1, "Run", 1000) +
                  L(2, R"(<Parameter Name="step" Direction="In" Value="1" DataType="Int32"/>)") +
                  MethodOpen(2, "put_Level", 2000) +
                  L(3, R"(<Parameter Name="val" Direction="In" Value="2" DataType="Double"/>)") +
                  MethodClose(2, kSuccess, kOneMs) + MethodClose(1, kSuccess, "3.000000e-03"),
              Records());
}

// A call rejected by the entry checks leaves the file as it was. Both checks are tried: a null
// output pointer, then a driver that is not initialised.
TEST_F(TraceRecordTest, CallsStoppedBeforeTheirBridgeWriteNoRecord) {
    ASSERT_STATUS(S_OK, StartTrace());
    com::CComBSTR name;
    EXPECT_STATUS(0x80047058, itf->Describe(1, name.put(), nullptr));  // null pointer
    driver->SetInitialized(false);
    double level = 0;
    EXPECT_STATUS(0x8004701D, itf->get_Level(&level));  // not initialised
    driver->SetInitialized(true);
    // Empty means that not even the bracket closing the root tag was written, since that comes
    // with the first record.
    EXPECT_EQ("", Records());
}

// The record takes its interface name from the object called, so the expected start line passes
// IFakeChannel in place of the default name.
TEST_F(TraceRecordTest, AChannelCallNamesTheChannelInterface) {
    ASSERT_STATUS(S_OK, StartTrace());
    const com::CComPtr<IFakeChannel> channel = ChannelOf(*driver, "FakeCounterChannel", 2);
    ASSERT_NE(nullptr, channel.Get());
    long value = 0;
    ASSERT_STATUS(S_OK, channel->get_Value(&value));
    EXPECT_EQ(">\r\n" + MethodOpen(1, "get_Value", 1000, "IFakeChannel") +
                  L(2, R"(<Parameter Name="val" Direction="Out" Value="2" DataType="Int32"/>)") +
                  MethodClose(1, kSuccess, kOneMs),
              Records());
}

// The call passes 26 parameters and still succeeds. The 25th is in the record and the 26th is left
// out without an error.
TEST_F(TraceRecordTest, AtMostTwentyFiveParametersAreRecorded) {
    ASSERT_STATUS(S_OK, StartTrace());
    const auto ok = [] { return S_OK; };
    ASSERT_STATUS(
        S_OK,
        Call("Many", ok, In("p1", 1L), In("p2", 2L), In("p3", 3L), In("p4", 4L), In("p5", 5L),
             In("p6", 6L), In("p7", 7L), In("p8", 8L), In("p9", 9L), In("p10", 10L), In("p11", 11L),
             In("p12", 12L), In("p13", 13L), In("p14", 14L), In("p15", 15L), In("p16", 16L),
             In("p17", 17L), In("p18", 18L), In("p19", 19L), In("p20", 20L), In("p21", 21L),
             In("p22", 22L), In("p23", 23L), In("p24", 24L), In("p25", 25L), In("p26", 26L)));
    const std::string records = Records();
    EXPECT_NE(std::string::npos, records.find(R"(Name="p25")"));
    EXPECT_EQ(std::string::npos, records.find(R"(Name="p26")"));
}

// ---- Parameter records through the record writer ------------------------------------------------

// The attributes one parameter record writes into a "Parameter" element, and its result.
struct Written {
    std::string text;
    HRESULT result;
};
// Wraps one parameter in an element of its own and returns both the text and the result. The limit
// sizeMax matters only when traceArray is true, which is why the tests of plain values leave both
// at their defaults.
Written WriteParameter(const CTraceParameter& parameter, bool traceArray = false,
                       std::int32_t sizeMax = 10) {
    CTraceRecordWriter record(traceArray, sizeMax);
    record.StartElement("Parameter");
    const HRESULT hr = parameter.Write(record);
    // The element is ended even when the write failed, so the text of a failed record is complete
    // and can be compared too.
    record.EndElement();
    return {record.Text(), hr};
}

TEST(TraceParameterTest, ValuesOfEveryVariantTypeAndTheirDataTypes) {
    struct Case {
        VARTYPE type;
        // A plain function pointer keeps the table simple; it accepts the lambdas below because
        // they capture nothing.
        void (*set)(VARIANT&);
        const char* value;
        const char* dataType;
    };
    // Static, so that a lambda without captures can use it.
    static IUnknown* const kNoObject = nullptr;
    // The texts pin the conversion used for each type. A float is widened to double and shown with
    // 15 significant digits, so 0.1f gives 0.100000001490116. A boolean of 1 is true although
    // VARIANT_TRUE is -1. Types without a text of their own, such as VT_DATE, give (unknown) and
    // still succeed.
    const Case cases[] = {
        {VT_EMPTY, [](VARIANT&) {}, "(empty)", "(unknown)"},
        {VT_NULL, [](VARIANT&) {}, "(null)", "(unknown)"},
        {VT_I2, [](VARIANT& v) { v.iVal = -5; }, "-5", "Int16"},
        {VT_I4, [](VARIANT& v) { v.lVal = -2147483647 - 1; }, "-2147483648", "Int32"},
        {VT_UI4, [](VARIANT& v) { v.ulVal = 0xFFFFFFFFu; }, "-1", "UInt32"},
        {VT_INT, [](VARIANT& v) { v.intVal = 77; }, "77", "Int32"},
        {VT_R4, [](VARIANT& v) { v.fltVal = 0.1f; }, "0.100000001490116", "Single"},
        {VT_R8, [](VARIANT& v) { v.dblVal = 1.0 / 3.0; }, "0.333333333333333", "Double"},
        {VT_R8, [](VARIANT& v) { v.dblVal = 1e-20; }, "1e-20", "Double"},
        {VT_BSTR, [](VARIANT& v) { v.bstrVal = nullptr; }, "", "String"},
        {VT_BOOL, [](VARIANT& v) { v.boolVal = 1; }, "true", "Boolean"},
        {VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_FALSE; }, "false", "Boolean"},
        {VT_DISPATCH, [](VARIANT& v) { v.pdispVal = nullptr; }, "(interface)", "IDispatch"},
        {VT_UNKNOWN, [](VARIANT& v) { v.punkVal = kNoObject; }, "(interface)", "IUnknown"},
        {VT_I1, [](VARIANT& v) { v.cVal = -1; }, "255", "Char"},
        {VT_UI1, [](VARIANT& v) { v.bVal = 200; }, "200", "Byte"},
        {VT_UI2, [](VARIANT& v) { v.uiVal = 65535; }, "65535", "UInt16"},
        {VT_I8, [](VARIANT& v) { v.llVal = -9000000000000000000LL; }, "-9000000000000000000",
         "Int64"},
        {VT_UI8, [](VARIANT& v) { v.ullVal = 18446744073709551615ULL; }, "18446744073709551615",
         "UInt64"},
        {VT_DATE, [](VARIANT& v) { v.date = 1.0; }, "(unknown)", "(unknown)"},
        {VT_ERROR, [](VARIANT& v) { v.scode = E_FAIL; }, "(unknown)", "(unknown)"},
    };
    for (const Case& c : cases) {
        VARIANT value;
        VariantInit(&value);
        // The type is set by hand and the variant is never cleared; that is enough because the
        // cases hold only numbers or null pointers.
        value.vt = c.type;
        c.set(value);
        SCOPED_TRACE(c.dataType);
        // Direction 0 is the one recorded as In.
        const Written written = WriteParameter(CTraceParameter("p", value, 0));
        EXPECT_STATUS(S_OK, written.result);
        EXPECT_EQ(std::string("\t<Parameter Name=\"p\" Direction=\"In\" Value=\"") + c.value +
                      "\" DataType=\"" + c.dataType + "\"/>\r\n",
                  written.text);
    }
}

TEST(TraceParameterTest, ReferencesShowTheVariableAsItIsWhenWritten) {
    VARIANT_BOOL flag = VARIANT_FALSE;
    VARIANT variant;
    VariantInit(&variant);
    // The record is made while the flag is still false. The expected text says true, so the value
    // must be read when the record is written, not when it is made.
    const auto record = CTraceParameter::Reference("flag", VT_BOOL, &flag, TraceDirection::Out);
    flag = VARIANT_TRUE;
    EXPECT_EQ(
        "\t<Parameter Name=\"flag\" Direction=\"Out\" Value=\"true\" DataType=\"Boolean\"/>\r\n",
        WriteParameter(*record).text);
    // A reference to a VARIANT is recorded by a fixed text; the content of the variant is not
    // shown.
    const auto inner = CTraceParameter::Reference("v", VT_VARIANT, &variant, TraceDirection::InOut);
    EXPECT_EQ(
        "\t<Parameter Name=\"v\" Direction=\"InOut\" Value=\"(variant)\" "
        "DataType=\"VARIANT\"/>\r\n",
        WriteParameter(*inner).text);
}

// Direction 7 has no name. The attribute stays but is empty, value and data type are still
// written, and only the result reports the problem.
TEST(TraceParameterTest, AnUnknownDirectionWritesAnEmptyDirectionAndFails) {
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = 3;
    const Written written = WriteParameter(CTraceParameter("p", value, 7));
    EXPECT_STATUS(E_UNEXPECTED, written.result);
    EXPECT_EQ("\t<Parameter Name=\"p\" Direction=\"\" Value=\"3\" DataType=\"Int32\"/>\r\n",
              written.text);
}

// The by-reference flag does not change the name, and VT_INT shares the name Int32. A type without
// a name gets no brackets, even when it is asked for as an array.
TEST(TraceParameterTest, DataTypeNamesOfArraysAndReferences) {
    EXPECT_EQ("Double[]", GetVarTypeName(VT_R8, true));
    EXPECT_EQ("String", GetVarTypeName(VT_BSTR | VT_BYREF, false));
    EXPECT_EQ("Int32[]", GetVarTypeName(VT_INT, true));
    EXPECT_EQ("(unknown)", GetVarTypeName(VT_EMPTY, true));
    EXPECT_EQ("(unknown)", GetVarTypeName(VT_CY, true));
}

// A SAFEARRAY destroyed at the end of the scope.
struct OwnedArray {
    // Takes over the array, which must not be destroyed elsewhere. Destroying it also frees the
    // strings in an array of BSTRs.
    explicit OwnedArray(SAFEARRAY* created) : array(created) {}
    ~OwnedArray() { SafeArrayDestroy(array); }
    OwnedArray(const OwnedArray&) = delete;
    OwnedArray& operator=(const OwnedArray&) = delete;
    SAFEARRAY* array;
};

TEST(TraceParameterTest, ArrayShapesAndElements) {
    // Each bound is a count and a lower bound. The descriptor stores the dimensions in reverse, so
    // 3 by 2 is recorded as "2,3".
    SAFEARRAYBOUND twoDimensions[] = {{3, 0}, {2, 0}};
    const OwnedArray matrix(SafeArrayCreate(VT_I4, 2, twoDimensions));
    const OwnedArray empty(SafeArrayCreateVector(VT_R8, 0, 0));
    const OwnedArray fromOne(SafeArrayCreateVector(VT_I4, 1, 3));
    const OwnedArray texts(SafeArrayCreateVector(VT_BSTR, 0, 2));
    SAFEARRAY* untyped = nullptr;
    // An array built from a bare descriptor carries no element type, which is how the case with an
    // unreadable type is made.
    ASSERT_STATUS(S_OK, SafeArrayAllocDescriptor(1, &untyped));
    // Element size and bounds must be set before the data is allocated, because SafeArrayAllocData
    // computes the size from them: 4 elements of 4 bytes.
    untyped->cbElements = 4;
    untyped->rgsabound[0] = {4, 0};
    ASSERT_STATUS(S_OK, SafeArrayAllocData(untyped));
    const OwnedArray noType(untyped);
    // The index runs from the lower bound 1 to 3 and stores 10, 20 and 30, so a reader that
    // assumed a lower bound of 0 would fail.
    for (LONG i = 1; i <= 3; ++i) {
        const LONG value = i * 10;
        ASSERT_STATUS(S_OK, SafeArrayPutElement(fromOne.array, &i, const_cast<LONG*>(&value)));
    }
    for (LONG i = 0; i < 2; ++i) {
        com::CComBSTR text;
        ASSERT_STATUS(S_OK, text.Assign(i == 0 ? L"x<y" : L""));
        // SafeArrayPutElement stores a copy of the string, so the local text can free its own at
        // the end of each pass.
        ASSERT_STATUS(S_OK, SafeArrayPutElement(texts.array, &i, text.Get()));
    }
    struct Case {
        const char* what;
        SAFEARRAY* array;
        std::int32_t sizeMax;
        HRESULT result;
        std::string text;
    };
    const std::string open = "\t<Parameter Name=\"a\" Direction=\"Out\"";
    // Elements appear only for one-dimensional arrays with a positive limit: the matrix shows its
    // shape alone, and a limit of -1 gives no elements. The array without a type still gets its
    // dimensions, but the write fails.
    const Case cases[] = {
        {"two dimensions, no elements", matrix.array, 10, S_OK,
         open + " NumDims=\"2\" DimSizes=\"2,3\" DataType=\"Int32[]\"/>\r\n"},
        {"no element", empty.array, 10, S_OK,
         open + " NumDims=\"1\" DimSizes=\"0\" DataType=\"Double[]\"/>\r\n"},
        {"lower bound 1", fromOne.array, 10, S_OK,
         open + " NumDims=\"1\" DimSizes=\"3\" DataType=\"Int32[]\">\r\n" +
             "\t\t<Element Value=\"10\" DataType=\"Int32\"/>\r\n" +
             "\t\t<Element Value=\"20\" DataType=\"Int32\"/>\r\n" +
             "\t\t<Element Value=\"30\" DataType=\"Int32\"/>\r\n\t</Parameter>\r\n"},
        {"texts, at most one", texts.array, 1, S_OK,
         open + " NumDims=\"1\" DimSizes=\"2\" DataType=\"String[]\">\r\n" +
             "\t\t<Element Value=\"x&lt;y\" DataType=\"String\"/>\r\n\t</Parameter>\r\n"},
        {"negative size limit", fromOne.array, -1, S_OK,
         open + " NumDims=\"1\" DimSizes=\"3\" DataType=\"Int32[]\"/>\r\n"},
        {"element type unreadable", noType.array, 10, E_INVALIDARG,
         open + " NumDims=\"1\" DimSizes=\"4\"/>\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The record refers to this variable and reads it in Write, so the variable must outlive
        // the record.
        SAFEARRAY* variable = c.array;
        const auto record = CTraceParameter::ArrayReference("a", &variable, TraceDirection::Out);
        const Written written = WriteParameter(*record, true, c.sizeMax);
        EXPECT_EQ(c.text, written.text);
        // For a failing case only the fact of failure is compared, not the exact code in the
        // table.
        if (c.result == S_OK) {
            EXPECT_STATUS(S_OK, written.result);
        } else {
            EXPECT_TRUE(FAILED(written.result)) << zelk::testing::Hex(written.result);
        }
    }
}

// The variable is null when the record is made and gets its array afterwards. The shape in the
// text shows that the record follows the variable.
TEST(TraceParameterTest, AnArrayReferenceShowsTheArrayTheVariableHoldsWhenWritten) {
    SAFEARRAY* variable = nullptr;
    const auto record = CTraceParameter::ArrayReference("a", &variable, TraceDirection::Out);
    const OwnedArray filled(SafeArrayCreateVector(VT_R8, 0, 4));
    variable = filled.array;
    EXPECT_EQ(
        "\t<Parameter Name=\"a\" Direction=\"Out\" NumDims=\"1\" DimSizes=\"4\" "
        "DataType=\"Double[]\"/>\r\n",
        WriteParameter(*record).text);
}

// An object that only counts its references.
class CountingObject final : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    // Starts at 1 for the test's own reference. Release never deletes, so the object can live on
    // the stack and be read after the records are gone.
    ULONG references = 1;
};

std::unique_ptr<CTraceParameter> HoldingRecord(IUnknown* object) {
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_UNKNOWN;
    // Stored without AddRef, so this variant owns nothing and must not be cleared here.
    value.punkVal = object;
    return std::make_unique<CTraceParameter>("object", value, 0);  // a reference of its own
}

// Expands the index sequence into one record per index, all passed to a single trace, so the
// caller chooses the number of parameters at compile time.
template <std::size_t... I>
void TraceWithRecords(CountingObject& object, std::index_sequence<I...>) {
    const HRESULT result = S_OK;
    // With no trace file the trace does not start, yet it still takes over the records and has to
    // dispose of them.
    const framework::CMethodTrace trace(nullptr, "IFakeDriver", "Many", &result,
                                        ((void)I, HoldingRecord(&object))...);
    EXPECT_FALSE(trace.IsStarted());
    // Counted while the trace is alive: the test's own reference plus one for each record kept.
    // Records beyond the limit must already have released theirs.
    EXPECT_EQ(1u + framework::CMethodTrace::kMaxParameters, object.references);
}

// Passes three records more than the limit. Once the trace is gone, only the test's own reference
// may remain, so a leaked record would show as a higher count.
TEST(MethodTraceTest, RecordsBeyondTheLimitAndAllKeptRecordsAreDestroyed) {
    CountingObject object;
    TraceWithRecords(object,
                     std::make_index_sequence<framework::CMethodTrace::kMaxParameters + 3>());
    EXPECT_EQ(1u, object.references);
}

}  // namespace
}  // namespace zelk::test
