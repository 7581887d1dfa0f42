// The generic exchange helper: table rows for module-level and channel values, the value-count
// rule, cache semantics, null outputs, the initialised check and simulation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "implementation/ImpExchange.h"

namespace zelk::coretest {
namespace {

// A module-level target holds nothing but the class name that goes into trace lines and error
// texts. It has no channel index, so its requests carry the value alone.
constexpr ModuleTarget kModule{"ImpTestCapability"};
// A row describes one property completely. "put_" or "get_" is set before the name, the codes go
// on the wire, the parameter name appears in trace lines and null errors, and the member pointer
// selects the cached field.
constexpr PropertyRow<ImpMultifunctionState, std::int32_t> kSource{
    .Name = "Source",
    .PutCode = 0x90500,
    .GetCode = 0x90501,
    .Parameter = "value",
    .Field = &ImpMultifunctionState::TriggerSource};
// TracePut is off, so the put still writes its trace line but leaves out the parameter and its
// value.
constexpr PropertyRow<ImpMultifunctionState, std::int32_t> kQuietMode{
    .Name = "Mode",
    .PutCode = 0x90401,
    .GetCode = 0x90402,
    .Parameter = "overflow_mode",
    .Field = &ImpMultifunctionState::FifoOverflowMode,
    .TracePut = false};
constexpr PropertyRow<DioChannelCache, bool> kData{.Name = "Data",
                                                   .PutCode = 0x90100,
                                                   .GetCode = 0x90101,
                                                   .Parameter = "ch_data",
                                                   .Field = &DioChannelCache::Data};
constexpr PropertyRow<DioChannelCache, double> kRange{.Name = "Range",
                                                      .PutCode = 0x90106,
                                                      .GetCode = 0x90107,
                                                      .Parameter = "ch_range",
                                                      .Field = &DioChannelCache::Range};
// The same property as kData except for the output rule: the caller's variable takes the cached
// value before the exchange. With the default rule a failed get leaves the variable as it was.
constexpr PropertyRow<DioChannelCache, bool> kPreloadData{.Name = "Data",
                                                          .PutCode = 0x90100,
                                                          .GetCode = 0x90101,
                                                          .Parameter = "ch_data",
                                                          .Field = &DioChannelCache::Data,
                                                          .Output = GetterOutput::Preload};
// The target for values kept in a record of their own inside the state. The member pointer leads
// to the record and the row's field to the value in it, and no index is sent.
constexpr ModuleRecordTarget<CalibrationModeCache> kCalibration{
    "ImpTestCalibration", &ImpMultifunctionState::CalibrationMode};
constexpr PropertyRow<CalibrationModeCache, bool> kMode{.Name = "Mode",
                                                        .PutCode = 0x90600,
                                                        .GetCode = 0x90601,
                                                        .Parameter = "mode",
                                                        .Field = &CalibrationModeCache::Mode};

// The index is 1-based, so Dio(2) uses cache entry 1. It is not checked here; PutValue and
// GetValue refuse one outside the vector.
ChannelTarget<DioChannelCache> Dio(std::int32_t index) {
    return {"ImpTestChannel", index, &ImpMultifunctionState::DioChannelCaches};
}

// A session connected to its own fake mainframe, slot 3 at node 0.
class ExchangeTest : public ::testing::Test {
protected:
    ExchangeTest() : fake(LoopbackHost(0)) {}

    // Connecting is done here and not in the constructor because a fatal assertion returns from
    // its function, which a constructor does not allow.
    void SetUp() override {
        ASSERT_STATUS(0, link.Connect(Resource(fake.Host()), RealOptions("3=x")));
    }

    // The last request the fake received, after waiting for `count` requests in all.
    Request LastRequest(size_t count) {
        // Waits first, because the list is only worth reading once the fake has received the
        // requests. If none came, an empty Request is returned, so the caller's comparison fails
        // and back() is not called on an empty vector.
        EXPECT_TRUE(fake.WaitForRequests(count));
        const std::vector<Request> requests = fake.Requests();
        return requests.empty() ? Request{} : requests.back();
    }

    // The operation under test sent nothing: the next request the fake sees is a marker action.
    void ExpectNothingSentSince(size_t before) {
        // That nothing was sent cannot be waited for, so a known action is sent and must be the
        // very next request. A stray one before it would make the count or the last code wrong.
        // The action needs an initialised session, so tests that clear the flag must set it again
        // first.
        RunAction(object, kModule, "Marker", 0x90999);
        const Request marker = LastRequest(before + 1);
        EXPECT_EQ(fake.RequestCount(), before + 1);
        EXPECT_EQ(marker.code, 0x90999u);
    }

    // The order of these members matters: the fake exists before the session that connects to it
    // and is destroyed after it, and the object comes last because it points into the session and
    // state of link.
    FakeMainframe fake;
    ConnectedSession link;
    ImpObject object{&link.session, &link.state};
};

TEST_F(ExchangeTest, PutSendsTheValueInItsWireFormAndCachesIt) {
    // A module-level value travels alone: 1005 takes four bytes with no index in front.
    EXPECT_STATUS(0, PutValue(object, kModule, kSource, 1005));
    Request request = LastRequest(1);
    EXPECT_EQ(request.code, 0x90500u);
    EXPECT_EQ(request.slot, 3);
    std::int32_t value = 0;
    EXPECT_EQ(request.Decode("%4", &value), 1);
    EXPECT_EQ(request.arguments.size(), 4u);
    EXPECT_EQ(value, 1005);
    EXPECT_EQ(link.state.TriggerSource, 1005);

    // Channel values go after the 1-based channel index; a boolean is the byte 0xFF or 0.
    EXPECT_STATUS(0, PutValue(object, Dio(2), kData, true));
    request = LastRequest(2);
    EXPECT_EQ(request.code, 0x90100u);
    ASSERT_EQ(request.arguments.size(), 5u);
    // The index is a 4-byte integer with the highest byte first, so channel 2 is 0, 0, 0, 2, and
    // the single byte 0xFF after it is true.
    EXPECT_EQ(request.arguments, (std::vector<std::uint8_t>{0, 0, 0, 2, 0xFF}));
    EXPECT_TRUE(link.state.DioChannelCaches[1].Data);
    EXPECT_FALSE(link.state.DioChannelCaches[0].Data);

    EXPECT_STATUS(0, PutValue(object, Dio(16), kData, false));
    EXPECT_EQ(LastRequest(3).arguments, (std::vector<std::uint8_t>{0, 0, 0, 16, 0x00}));

    EXPECT_STATUS(0, PutValue(object, Dio(1), kRange, 5.25));
    request = LastRequest(4);
    std::int32_t channel = 0;
    double range = 0;
    EXPECT_EQ(request.Decode("%4 %8", &channel, &range), 2);
    EXPECT_EQ(channel, 1);
    EXPECT_EQ(range, 5.25);
    EXPECT_EQ(link.state.DioChannelCaches[0].Range, 5.25);
}

TEST_F(ExchangeTest, GetSendsTheIndexAndReturnsAndCachesTheReplyValue) {
    double range = 7.5;
    std::uint8_t yes = 0x01;  // any non-zero byte reads as true
    std::int32_t source = 1003;
    // Replies are matched by slot and code, so all three can be set up before the first call,
    // whatever the order of the calls.
    fake.OnRequest(3, 0x90107, Reply::Values(0, "%8", &range));
    fake.OnRequest(3, 0x90101, Reply::Values(0, "%1", &yes));
    fake.OnRequest(3, 0x90501, Reply::Values(0, "%4", &source));

    double gotRange = 0;
    EXPECT_STATUS(0, GetValue(object, Dio(4), kRange, &gotRange));
    Request request = LastRequest(1);
    EXPECT_EQ(request.code, 0x90107u);
    // A channel getter sends just the index; the module-level getter further down sends no
    // arguments at all.
    EXPECT_EQ(request.arguments, (std::vector<std::uint8_t>{0, 0, 0, 4}));
    EXPECT_EQ(gotRange, 7.5);
    EXPECT_EQ(link.state.DioChannelCaches[3].Range, 7.5);

    bool data = false;
    EXPECT_STATUS(0, GetValue(object, Dio(5), kData, &data));
    EXPECT_TRUE(data);
    EXPECT_TRUE(link.state.DioChannelCaches[4].Data);

    std::int32_t gotSource = 0;
    EXPECT_STATUS(0, GetValue(object, kModule, kSource, &gotSource));
    EXPECT_TRUE(LastRequest(3).arguments.empty());
    EXPECT_EQ(gotSource, 1003);
    EXPECT_EQ(link.state.TriggerSource, 1003);
}

TEST_F(ExchangeTest, ReplyStatusDecidesAboutTheCache) {
    // A warning stores the value and is returned; an error is thrown and stores nothing.
    fake.OnRequest(3, 0x90500, Reply::Status(0x00047066));
    // 0x00047066 is positive and therefore a warning: the call returns it instead of throwing, and
    // 1002 is stored.
    EXPECT_STATUS(0x00047066, PutValue(object, kModule, kSource, 1002));
    EXPECT_EQ(link.state.TriggerSource, 1002);

    fake.OnRequest(3, 0x90500, Reply::Status(StatusCode(0x80098002u)));
    EXPECT_STATUS(StatusCode(0x80098002u),
                  StatusOf([&] { return PutValue(object, kModule, kSource, 1009); }));
    // Still the 1002 stored with the warning; the refused 1009 left no trace.
    EXPECT_EQ(link.state.TriggerSource, 1002);

    // A getter keeps a value that arrives with a warning, and returns the warning.
    std::int32_t warned = 1007;
    fake.OnRequest(3, 0x90501, Reply::Values(0x00047066, "%4", &warned));
    std::int32_t received = -1;
    EXPECT_STATUS(0x00047066, GetValue(object, kModule, kSource, &received));
    EXPECT_EQ(received, 1007);
    EXPECT_EQ(link.state.TriggerSource, 1007);

    std::int32_t value = 4711;
    fake.OnRequest(3, 0x90501, Reply::Values(StatusCode(0x80098003u), "%4", &value));
    std::int32_t output = -1;
    EXPECT_STATUS(StatusCode(0x80098003u),
                  ThrownBy([&] { GetValue(object, kModule, kSource, &output); }).code);
    // The reply did carry 4711, but under the default output rule an error keeps it from the
    // caller as well as from the cache.
    EXPECT_EQ(output, -1);
    EXPECT_EQ(link.state.TriggerSource, 1007);
}

TEST_F(ExchangeTest, ReplyWithOtherValueCountFailsAndLeavesOutputAndCache) {
    // A reply without an argument frame reports 3 values, not the 2 of "%4 %8".
    const double cached = link.state.DioChannelCaches[0].Range;
    fake.OnRequest(3, 0x90107, Reply::WithoutArguments());
    double output = -1.0;
    // The failure is raised by the count check and not by the module, and it is handled like any
    // other error: neither the output nor the cache is written.
    EXPECT_STATUS(StatusCode(0xBAAD002Cu),
                  ThrownBy([&] { GetValue(object, Dio(1), kRange, &output); }).code);
    EXPECT_EQ(output, -1.0);
    EXPECT_EQ(link.state.DioChannelCaches[0].Range, cached);

    // The same rule for a setter, whose reply format "%4" has 1 value.
    fake.OnRequest(3, 0x90106, Reply::WithoutArguments());
    EXPECT_STATUS(StatusCode(0xBAAD002Cu),
                  ThrownBy([&] { PutValue(object, Dio(1), kRange, 4.0); }).code);
    EXPECT_EQ(link.state.DioChannelCaches[0].Range, cached);
}

TEST_F(ExchangeTest, NullOutputNamesMethodAndParameterAndSendsNothing) {
    const ZelkException thrown =
        ThrownBy([&] { GetValue(object, kModule, kSource, static_cast<std::int32_t*>(nullptr)); });
    EXPECT_STATUS(StatusCode(0x80047058u), thrown.code);
    // The method name and the parameter name are also kept as separate arguments of the exception,
    // in the order in which the message uses them.
    EXPECT_EQ(thrown.arguments[0], "ImpTestCapability::get_Source");
    EXPECT_EQ(thrown.arguments[1], "value");
    EXPECT_EQ(thrown.message,
              "Null pointer passed for method ImpTestCapability::get_Source, parameter value.");
    ExpectNothingSentSince(0);
}

TEST_F(ExchangeTest, UninitialisedSessionFailsBeforeSending) {
    // Only the flag is cleared; the connection stays up. The calls must therefore fail because of
    // the check and not for want of a link.
    link.state.SetInitialized(0);
    EXPECT_STATUS(StatusCode(0x8004701Du),
                  ThrownBy([&] { PutValue(object, kModule, kSource, 1001); }).code);
    bool data = true;
    EXPECT_STATUS(StatusCode(0x8004701Du),
                  ThrownBy([&] { GetValue(object, Dio(1), kData, &data); }).code);
    EXPECT_EQ(link.state.TriggerSource, 1000);
    // The marker action in the next call would be refused too if the flag stayed cleared.
    link.state.SetInitialized(1);
    ExpectNothingSentSince(0);
}

TEST_F(ExchangeTest, UninitialisedOperationStillWritesItsTraceLine) {
    coretest::TempLog log("zelk_core_exchange_uninitialised.txt");
    ASSERT_STATUS(0, link.session.GetLogFile().Open(log.Path(), "w"));
    link.state.SetInitialized(0);
    // ThrownBy catches the exception so that the test can go on. Its result is not needed here,
    // since only the trace line counts.
    ThrownBy([&] { PutValue(object, kModule, kSource, 1003); });
    ThrownBy([&] { RunAction(object, kModule, "Abort", 0x90403); });
    // The log is closed before it is read, so that its lines are complete in the file.
    link.session.GetLogFile().Close();
    link.state.SetInitialized(1);

    std::vector<std::string> calls;
    // Only lines with the call prefix are collected, so the count below does not depend on what
    // else the failing calls may log.
    for (const std::string& line : log.Lines()) {
        if (line.rfind("Function call:  ", 0) == 0) {
            calls.push_back(line);
        }
    }
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].find("ImpTestCapability::put_Source    value = 1003"), std::string::npos);
    EXPECT_NE(calls[1].find("ImpTestCapability::Abort"), std::string::npos);
    ExpectNothingSentSince(0);
}

TEST_F(ExchangeTest, ChannelOutsideTheCacheVectorFailsWithoutSending) {
    // The vector has 16 entries, so 17 is the first index past the end, while 0 and -1 would lead
    // to positions before the start.
    for (const std::int32_t index : {0, 17, -1}) {
        SCOPED_TRACE(index);
        EXPECT_STATUS(StatusCode(0x80094001u),
                      ThrownBy([&] { PutValue(object, Dio(index), kData, true); }).code);
        double range = 0;
        EXPECT_STATUS(StatusCode(0x80094001u),
                      ThrownBy([&] { GetValue(object, Dio(index), kRange, &range); }).code);
    }
    ExpectNothingSentSince(0);
}

TEST_F(ExchangeTest, PreloadOutputKeepsTheCachedValueWhenTheReplyFails) {
    // The cache holds true and the caller's variable false, and the reply has an error but no
    // value, so a true output can only come from the cache.
    link.state.DioChannelCaches[2].Data = true;
    fake.OnRequest(3, 0x90101, Reply::Status(StatusCode(0x80098004u)));
    bool data = false;
    EXPECT_STATUS(StatusCode(0x80098004u),
                  ThrownBy([&] { GetValue(object, Dio(3), kPreloadData, &data); }).code);
    EXPECT_TRUE(data);
}

TEST_F(ExchangeTest, ModuleRecordTargetUsesTheStateMember) {
    EXPECT_STATUS(0, PutValue(object, kCalibration, kMode, true));
    // One byte and no index, although the value lives in a record as channel values do.
    EXPECT_EQ(LastRequest(1).arguments, (std::vector<std::uint8_t>{0xFF}));
    EXPECT_TRUE(link.state.CalibrationMode.Mode);
    // The neighbouring field of the same record must not change.
    EXPECT_FALSE(link.state.CalibrationMode.BackplaneConnectionEnabled);
}

TEST_F(ExchangeTest, TraceLinesNameTheOperationAndItsParameter) {
    coretest::TempLog log("zelk_core_exchange_trace.txt");
    ASSERT_STATUS(0, link.session.GetLogFile().Open(log.Path(), "w"));
    PutValue(object, kModule, kSource, 1001);
    PutValue(object, kModule, kQuietMode, 1001);
    PutValue(object, Dio(1), kRange, 2.5);
    PutValue(object, Dio(1), kData, true);
    std::int32_t value = 0;
    GetValue(object, kModule, kSource, &value);
    link.session.GetLogFile().Close();

    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 5u);
    // Cuts off everything before the class name: it finds the two blanks followed by "Imp" and
    // skips the blanks, so the comparisons do not depend on the front part of the line.
    auto tail = [](const std::string& line) { return line.substr(line.find("  Imp") + 2); };
    EXPECT_EQ(tail(lines[0]), "ImpTestCapability::put_Source    value = 1001");
    // For a quiet put the line ends after the four separating blanks. The getter's line looks the
    // same because it has no input to show.
    EXPECT_EQ(tail(lines[1]), "ImpTestCapability::put_Mode    ");
    EXPECT_EQ(tail(lines[2]), "ImpTestChannel::put_Range    ch_range = 2.500000");
    EXPECT_EQ(tail(lines[3]), "ImpTestChannel::put_Data    ch_data = true");
    EXPECT_EQ(tail(lines[4]), "ImpTestCapability::get_Source    ");
    EXPECT_EQ(lines[0].rfind("Function call:  ", 0), 0u);
}

TEST_F(ExchangeTest, ActionsAndUnbuiltOperations) {
    EXPECT_STATUS(0, RunAction(object, kModule, "Abort", 0x90403));
    const Request request = LastRequest(1);
    EXPECT_EQ(request.code, 0x90403u);
    EXPECT_TRUE(request.arguments.empty());

    const ZelkException thrown =
        ThrownBy([&] { NotBuilt(link.session, link.state, "ImpTestCapability", "Later"); });
    EXPECT_STATUS(StatusCode(0xFFFF400Fu), thrown.code);
}

TEST_F(ExchangeTest, ReceivedTextStopsAtItsLength) {
    // There is no terminating zero, so the text must be built from the count. Code that looked for
    // a zero byte would run past the third element.
    const std::vector<std::uint8_t> unterminated = {'a', 'b', 'c'};
    std::int32_t count = 3;
    const std::uint8_t* data = unterminated.data();
    fake.OnRequest(3, 0x7FFF0006, Reply::Values(0, "%a1", &count, &data));
    ImpMethod method(link.session, link.state, "ImpTestCapability", "Text");
    ReceivedArray<std::uint8_t> text;
    method.Send(0, 0x7FFF0006, "");
    // The leading %4 of the format is the reply's status, which gets no variable here. The array
    // fills two, its count and its data pointer.
    method.Receive(0, 0x7FFF0006, "%4 %a1", &text.Count, &text.Data);
    EXPECT_STATUS(0, method.Report());
    ASSERT_TRUE(text.Arrived());
    EXPECT_EQ(text.Text(), "abc");
    EXPECT_EQ(text.Elements().size(), 3u);
}

TEST(ExchangeSimulated, SetterStoresAndGetterAnswersFromTheCache) {
    ConnectedSession link;
    // No fake mainframe is started in this test: the resource is empty and the options ask for
    // simulation, so every answer below must come from the cache.
    ASSERT_STATUS(0, link.Connect("", coretest::kSimulatedOptions));
    ImpObject object{&link.session, &link.state};

    std::int32_t source = 0;
    EXPECT_STATUS(0, GetValue(object, kModule, kSource, &source));
    // 1000 is the value the state starts with, returned before any put.
    EXPECT_EQ(source, 1000);
    EXPECT_STATUS(0, PutValue(object, kModule, kSource, 1005));
    EXPECT_STATUS(0, GetValue(object, kModule, kSource, &source));
    EXPECT_EQ(source, 1005);

    double range = -1;
    EXPECT_STATUS(0, GetValue(object, Dio(16), kRange, &range));
    EXPECT_EQ(range, 0.0);
    EXPECT_STATUS(0, PutValue(object, Dio(16), kRange, 3.3));
    EXPECT_STATUS(0, GetValue(object, Dio(16), kRange, &range));
    EXPECT_EQ(range, 3.3);
    // An action also succeeds in simulation, although it has no cached value to answer from.
    EXPECT_STATUS(0, RunAction(object, kModule, "Initiate", 0x90407));
}

TEST(FormatValueCount, CountsScalarsOnceAndArraysTwice) {
    EXPECT_EQ(FormatValueCount(""), 0);
    EXPECT_EQ(FormatValueCount("%4"), 1);
    EXPECT_EQ(FormatValueCount("%4 %a1"), 3);
    EXPECT_EQ(FormatValueCount("%4 %a1 %a1"), 5);
    // One scalar, three arrays counted twice and two more scalars give 1 + 6 + 2 = 9. In the next
    // line the last two are arrays as well, which gives 1 + 10 = 11.
    EXPECT_EQ(FormatValueCount("%4 %a4 %a4 %a4 %8 %8"), 9);
    EXPECT_EQ(FormatValueCount("%4 %a4 %a4 %a4 %a8 %a8"), 11);
}

// The caller's rule for what a send or receive reports against its format's value count.
TEST(CheckValueCount, AcceptsNoneOrTheFormatsCountAndKeepsErrors) {
    const struct {
        std::int32_t result;
        std::int32_t expected;
        std::int32_t status;
    } cases[] = {
        {0, 2, 0},                        // a simulating client
        {2, 2, 0},                        // "%4 %8"
        {9, 9, 0},                        // "%4 %a4 %a4 %a4 %8 %8"
        {1, 2, StatusCode(0xBAAD002Cu)},  // fewer values
        {3, 2, StatusCode(0xBAAD002Cu)},  // a reply without argument frame
        {3, 1, StatusCode(0xBAAD002Cu)},  // the same for "%4"
        {1, 0, StatusCode(0xBAAD002Cu)},  // values where none were asked
        {StatusCode(0xBAAD001Au), 1, StatusCode(0xBAAD001Au)},
        {StatusCode(0xBAAD0026u), 0, StatusCode(0xBAAD0026u)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Hex(c.result));
        // A negative result is an error already and comes back unchanged, whatever was expected.
        // Otherwise 0 or the exact count gives status 0, and any other number gives the mismatch
        // status: 3 values for an expected 2 fail just as 1 does.
        EXPECT_STATUS(c.status, CheckValueCount(c.result, c.expected));
    }
}

}  // namespace
}  // namespace zelk::coretest
