// Calibration: the mode flag, sets and their file texts, single constants addressed by channel
// name and constant type, the counter calibration (backplane connection, raw DAC levels) and the
// DAC calibration; passwords never reach the log. Fake mainframes on the program's loopback
// addresses 15 to 23.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "implementation/MultifunctionCalibration.h"
#include "implementation/MultifunctionDac.h"
#include "io_test_support.h"

namespace zelk::iotest {
namespace {

// Calibration calls run against a fake mainframe or in simulation, and their status, outputs,
// cached flags and request bytes are compared with fixed expectations. A connected test takes its
// own address number, prepares replies with OnRequest, makes the call, and then examines what Sent
// recorded for the request code. A channel name resolves only after the matching channel
// collection has been used, so tests that address channels by name call UseChannels or
// UseCounterChannels after initializing. Simulated calls succeed without module data, which is why
// their outputs are checked separately.
constexpr std::int32_t kNoDacChannels = StatusCode(0x80094003u);

constexpr std::uint32_t kWrite = 0x90606;
constexpr std::uint32_t kRead = 0x90607;
constexpr std::uint32_t kPutBackplaneEnabled = 0x9060C;
constexpr std::uint32_t kConfigureBackplane = 0x9060E;
constexpr std::uint32_t kGetBackplane = 0x9060F;

class CalibrationTest : public RootTest {
protected:
    // The three accessors follow the root's pointers anew on each call and keep no reference of
    // their own, so they can still be used after the root is closed and initialized again.
    LibMultifunctionCalibration& Calibration() { return *root->Calibration; }
    LibMultifunctionCalibrationCounter& Counter() { return *root->Calibration->Counter; }
    LibMultifunctionCalibrationDac& Dac() { return *root->Calibration->Dac; }

    // Uses both channel collections, as the driver's Initialize does.
    void UseChannels() {
        // Without this step a channel name ends in the "no channels" status of its kind instead of
        // being resolved. A failed assertion in this helper returns from the helper only, so the
        // calling test carries on.
        UseCounterChannels();
        std::int32_t count = 0;
        ASSERT_STATUS(0, StatusOf([&] { return root->Dac->Channels->get_Count(&count); }));
    }

    // The bytes of a request's arguments.
    static std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
        // Taking ints lets callers write characters, 0xFF and run-time indexes without narrowing
        // errors inside the braces. Each value is cut to its low 8 bits.
        std::vector<std::uint8_t> bytes;
        for (int value : values) {
            bytes.push_back(static_cast<std::uint8_t>(value));
        }
        return bytes;
    }
};

// ---------------------------------------------------------------------------------------------
// Constants by channel name and constant type

struct ConstantCase {
    bool write;
    const char* name;
    std::int32_t type;
    std::int32_t status;
    std::int32_t sentIndex;  // -1: nothing sent
};

TEST_F(CalibrationTest, ConstantTypeChoosesTheChannelListTheNameIsResolvedIn) {
    InitializeConnected(15);
    UseChannels();
    // The type decides the list before the name is considered: the 1000 to 1005 rows resolve among
    // the counter channels, 1006 to 1009 among the DAC channels, and the dates 1010 and 1011 use
    // no list. A type outside that range is reported as an unknown selector name even when the
    // channel exists, as the rows with 999, 1012 and -1 show.
    const ConstantCase cases[] = {
        {false, "nope", 1010, 0, 0},  // date: the name is not looked at
        {false, "CH3", 1011, 0, 0},   // due date
        {false, "CH3", 1000, 0, 3},
        {false, "CH8", 1005, 0, 8},
        {false, "DAC2", 1006, 0, 2},
        {false, "DAC1", 1009, 0, 1},
        {false, "CH1", 999, kUnknownNameInSelector, -1},
        {false, "CH1", 1012, kUnknownNameInSelector, -1},
        {false, "DAC1", 1000, kUnknownChannelName, -1},
        {true, "DAC2", 1007, 0, 2},
        {true, "DAC2", 1001, kUnknownChannelName, -1},  // DAC2 is no counter channel
        {true, "dac2", 1007, kUnknownChannelName, -1},  // names match with case
        {true, "CH2", 1004, 0, 2},
        {true, "", 1010, 0, 0},
        {true, "CH2", -1, kUnknownNameInSelector, -1},
    };
    for (const ConstantCase& row : cases) {
        SCOPED_TRACE(std::string(row.write ? "Write " : "Read ") + row.name + " " +
                     std::to_string(row.type));
        const std::uint32_t code = row.write ? kWrite : kRead;
        // Rows share two request codes, so the requests of earlier rows are still recorded and
        // only the growth of the list belongs to this row.
        const std::size_t sentBefore = Sent(code).size();
        double value = 1.5;
        EXPECT_STATUS(row.status, StatusOf([&] {
                          return row.write ? Calibration().Write(row.name, row.type, 10.0, 2.5)
                                           : Calibration().Read(row.name, row.type, 10.0, value);
                      }));
        const auto sent = Sent(code);
        // A rejected name or type must be caught before anything is transmitted, so the number of
        // requests stays as it was.
        if (row.sentIndex < 0) {
            EXPECT_EQ(sent.size(), sentBefore);
            continue;
        }
        ASSERT_EQ(sent.size(), sentBefore + 1);
        // The start value is no index that a row expects, so a decode that stored nothing could
        // not pass for the date constants' index 0.
        std::int32_t index = -1;
        double range = 0;
        std::int32_t type = 0;
        double written = 0;
        if (row.write) {
            EXPECT_EQ(sent.back().Decode("%4 %8 %4 %8", &index, &range, &type, &written), 4);
            EXPECT_EQ(written, 2.5);
        } else {
            EXPECT_EQ(sent.back().Decode("%4 %8 %4", &index, &range, &type), 3);
        }
        // A read sends index (4), range (8) and type (4), which is 16 bytes; a write adds the 8
        // bytes of the value and comes to 24. Checking the size rules out trailing bytes that
        // Decode was not asked for.
        EXPECT_EQ(sent.back().arguments.size(), row.write ? 24u : 16u);
        EXPECT_EQ(index, row.sentIndex);
        EXPECT_EQ(range, 10.0);
        EXPECT_EQ(type, row.type);
    }
}

TEST_F(CalibrationTest, ReadStoresTheModulesValueAndASimulatedReadLeavesItAlone) {
    InitializeConnected(16);
    UseChannels();
    // 1.0625 is 17/16 and has an exact binary form, so the value can be compared for equality
    // after its trip through the reply.
    double moduleValue = 1.0625;
    fake->OnRequest(kSlot, kRead, Reply::Values(0, "%8", &moduleValue));
    double value = -7.0;
    ASSERT_STATUS(0, StatusOf([&] { return Calibration().Read("DAC1", 1008, 0.02, value); }));
    EXPECT_EQ(value, 1.0625);

    // The same session changes over to simulation while the prepared reply stays in place. The
    // value must still be untouched, so a caller that may be simulating has to initialize it.
    ASSERT_STATUS(0, Session().SetSimulate(true));
    value = -7.0;
    ASSERT_STATUS(0, StatusOf([&] { return Calibration().Read("DAC1", 1008, 0.02, value); }));
    EXPECT_EQ(value, -7.0);
}

TEST_F(CalibrationTest, ChannelNamesNeedTheirCollectionsToHaveBeenUsed) {
    // UseChannels is left out on purpose: initializing alone does not make the channel names
    // known.
    InitializeConnected(17);
    double value = 0;
    std::int32_t raw = 0;
    const std::vector<std::pair<std::int32_t, std::function<std::int32_t()>>> cases = {
        {kNoCounterChannels, [&] { return Calibration().Read("CH1", 1000, 1.0, value); }},
        {kNoCounterChannels, [&] { return Calibration().Write("CH1", 1003, 1.0, 2.0); }},
        {kNoDacChannels, [&] { return Calibration().Read("DAC1", 1006, 1.0, value); }},
        {kNoDacChannels, [&] { return Calibration().Write("DAC1", 1009, 1.0, 2.0); }},
        {kNoCounterChannels, [&] { return Counter().put_RawDacHi("CH1", 5); }},
        {kNoCounterChannels, [&] { return Counter().get_RawDacLo("CH1", &raw); }},
        {kNoDacChannels, [&] { return Dac().put_RawDac("DAC1", 5); }},
        {kNoDacChannels, [&] { return Dac().get_RawDac("DAC1", &raw); }},
        {kNoCounterChannels,
         [&] { return Counter().ConfigureBackplaneConnection(true, "CH1", 1002); }},
        // Date constants need no channel list.
        {0, [&] { return Calibration().Read("", 1010, 1.0, value); }},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_STATUS(cases[i].first, StatusOf(cases[i].second)) << "case " << i;
    }
    // Only the date read went out; the backplane enable was not sent either.
    std::vector<std::uint32_t> calibrationCodes;
    for (const Request& request : fake->Requests()) {
        // Initializing sends requests of its own. The mask drops the low byte and so keeps only
        // codes from 0x90600 to 0x906FF, the block that holds the calibration requests.
        if ((request.code & 0xFFF00u) == 0x90600u) {
            calibrationCodes.push_back(request.code);
        }
    }
    // ConfigureBackplaneConnection checks for the channel list before its first request. That
    // differs from an unknown name in an existing list, which is noticed only after the enable
    // setting has gone out.
    EXPECT_EQ(calibrationCodes, std::vector<std::uint32_t>{kRead});

    // The backplane channel is asked for first, then resolved against the list.
    std::string channel = "old";
    // Here the order is reversed: the module's answer has to arrive before there is an index to
    // look up. The request is therefore recorded although the call fails, and the old text is
    // already gone.
    EXPECT_STATUS(kNoCounterChannels,
                  StatusOf([&] { return Counter().get_BackplaneConnectionChannel(&channel); }));
    EXPECT_EQ(Sent(kGetBackplane).size(), 1u);
    EXPECT_EQ(channel, "");
}

// ---------------------------------------------------------------------------------------------
// Sets, files and passwords

TEST_F(CalibrationTest, LoadSaveAndWriteFileSendTheirArguments) {
    InitializeConnected(18);
    ASSERT_STATUS(0, StatusOf([&] { return Calibration().Load(3); }));
    ASSERT_STATUS(0, StatusOf([&] { return Calibration().Save(1, 0x01020304); }));
    ASSERT_EQ(Sent(0x90602).size(), 1u);
    // Integers travel with the high byte first, so set 3 is 0, 0, 0, 3.
    EXPECT_EQ(Sent(0x90602)[0].arguments, Bytes({0, 0, 0, 3}));
    ASSERT_EQ(Sent(0x90603).size(), 1u);
    // The password's four bytes all differ, which shows both their order and that the set number
    // comes first.
    EXPECT_EQ(Sent(0x90603)[0].arguments, Bytes({0, 0, 0, 1, 1, 2, 3, 4}));

    // The text travels as a counted byte array up to its first NUL, with that NUL counted.
    struct FileCase {
        std::string text;
        std::vector<std::uint8_t> arrayPart;
    };
    // "abc" is counted as 4 with its NUL, and an empty text still sends one byte. The third text
    // needs the constructor with a length, since the literal alone would end at the embedded NUL;
    // of its 5 characters, 'a', 'b' and that NUL are sent.
    const FileCase cases[] = {
        {"abc", Bytes({0, 0, 0, 4, 'a', 'b', 'c', 0})},
        {"", Bytes({0, 0, 0, 1, 0})},
        {std::string("ab\0cd", 5), Bytes({0, 0, 0, 3, 'a', 'b', 0})},
    };
    for (const FileCase& row : cases) {
        const std::size_t before = Sent(0x90605).size();
        ASSERT_STATUS(0, StatusOf([&] { return Calibration().WriteFile(2, 7, row.text); }));
        const auto sent = Sent(0x90605);
        ASSERT_EQ(sent.size(), before + 1);
        // Set number 2 and password 7 come before the counted text.
        std::vector<std::uint8_t> expected = Bytes({0, 0, 0, 2, 0, 0, 0, 7});
        expected.insert(expected.end(), row.arrayPart.begin(), row.arrayPart.end());
        EXPECT_EQ(sent.back().arguments, expected) << row.text.size();
    }
}

TEST_F(CalibrationTest, ReadFileTakesTheTextUpToItsFirstNul) {
    InitializeConnected(19);
    const char bytes[] = "hello\0junk";
    const char* data = bytes;
    // The size is 11: "hello", a NUL, "junk" and the NUL that the literal adds. The reply really
    // carries the junk, so cutting it off is left to ReadFile.
    std::int32_t length = static_cast<std::int32_t>(sizeof bytes);
    fake->OnRequest(kSlot, 0x90604, Reply::Values(0, "%a1", &length, &data));
    std::string text = "previous";
    ASSERT_STATUS(0, StatusOf([&] { return Calibration().ReadFile(4, text); }));
    EXPECT_EQ(text, "hello");
    ASSERT_EQ(Sent(0x90604).size(), 1u);
    EXPECT_EQ(Sent(0x90604)[0].arguments, Bytes({0, 0, 0, 4}));

    // A text without any NUL ends with its array.
    const char* unterminated = "xyz";
    // The count now covers just the three letters, so the reply has no terminator and the length
    // alone must bound the text.
    length = 3;
    fake->OnRequest(kSlot, 0x90604, Reply::Values(0, "%a1", &length, &unterminated));
    ASSERT_STATUS(0, StatusOf([&] { return Calibration().ReadFile(4, text); }));
    EXPECT_EQ(text, "xyz");

    // A failed read leaves the text empty.
    fake->OnRequest(kSlot, 0x90604, Reply::Values(StatusCode(0xBFFA0020u), "%a1", &length, &data));
    // The error reply also carries array data. It must not reach the caller, and the "xyz" of the
    // previous call must not remain either.
    EXPECT_STATUS(StatusCode(0xBFFA0020u),
                  StatusOf([&] { return Calibration().ReadFile(4, text); }));
    EXPECT_EQ(text, "");
}

TEST_F(CalibrationTest, SimulatedSetsAndFilesSucceedWithoutData) {
    InitializeSimulated();
    // A simulated ReadFile empties its text, unlike a simulated Read, which leaves its number as
    // the caller set it.
    std::string text = "previous";
    EXPECT_STATUS(0, StatusOf([&] { return Calibration().Load(1); }));
    EXPECT_STATUS(0, StatusOf([&] { return Calibration().Save(1, 1234); }));
    EXPECT_STATUS(0, StatusOf([&] { return Calibration().WriteFile(1, 1234, "abc"); }));
    EXPECT_STATUS(0, StatusOf([&] { return Calibration().ReadFile(1, text); }));
    EXPECT_EQ(text, "");
}

TEST_F(CalibrationTest, PasswordsNeverReachTheLog) {
    coretest::TempLog log("h_calibration_password_log.txt");
    InitializeConnected(20, {}, ",logfile=" + log.Path());
    // The digits are unusual enough that finding them in a log line or message would point to the
    // password and not to some other number.
    const std::int32_t password = 918273;
    ASSERT_STATUS(0, StatusOf([&] { return Calibration().Save(2, password); }));
    ASSERT_STATUS(0, StatusOf([&] { return Calibration().WriteFile(2, password, "secret-data"); }));
    // A refused password: the error text names no password either.
    fake->OnRequest(kSlot, 0x90603, Reply::Status(StatusCode(0xBFFA0030u)));
    // The exception itself is needed here, not just its status, because its message is searched
    // for the password as well.
    const ZelkException refused = ThrownBy([&] { return Calibration().Save(0, password); });
    EXPECT_STATUS(StatusCode(0xBFFA0030u), refused.code);
    EXPECT_EQ(refused.message.find("918273"), std::string::npos) << refused.message;

    // The module did receive the password.
    std::int32_t set = -1;
    std::int32_t sentPassword = 0;
    ASSERT_FALSE(Sent(0x90603).empty());
    // The log checks below would also pass if the password had been dropped on the way, so its
    // arrival at the module is confirmed first.
    EXPECT_EQ(Sent(0x90603)[0].Decode("%4 %4", &set, &sentPassword), 2);
    EXPECT_EQ(sentPassword, password);

    const std::vector<std::string> lines = log.Lines();
    int saveLines = 0;
    int writeFileLines = 0;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("918273"), std::string::npos) << line;
        EXPECT_EQ(line.find("secret-data"), std::string::npos) << line;
        if (line.find("ImpMultifunctionCalibration::Save    CalibrationSet = ") !=
            std::string::npos) {
            ++saveLines;
        }
        if (line.find("ImpMultifunctionCalibration::WriteFile    CalibrationSet = 2") !=
            std::string::npos) {
            // The line must stop right after the set number. Neither the password nor the file
            // text may appear there, not even as a parameter name.
            EXPECT_TRUE(line.ends_with("CalibrationSet = 2")) << line;
            ++writeFileLines;
        }
    }
    // The refused Save counts too: its call line is written although the module then rejects the
    // request.
    EXPECT_EQ(saveLines, 2);
    EXPECT_EQ(writeFileLines, 1);
}

// Passwords, file texts and raw values are not traced: Read, the getters and the raw DAC setters
// write no parameter texts.
TEST_F(CalibrationTest, EveryOperationWritesItsCallLineWithItsParameterTexts) {
    coretest::TempLog log("io_calibration_call_lines_log.txt");
    InitializeSimulated(",logfile=" + log.Path());
    // Several calls below name channels and would otherwise end with a missing channel list, even
    // in simulation.
    UseChannels();
    bool flag = false;
    double value = 0;
    std::int32_t number = 0;
    std::string text;
    const std::string cal = "ImpMultifunctionCalibration::";
    const std::string counter = "ImpMultifunctionCalibrationCounter::";
    const std::string dac = "ImpMultifunctionCalibrationDac::";
    // A row gives the method as the log names it, a call of it, and the parameter text expected
    // after the name. An empty text means that the line carries the name alone, as for Read, which
    // takes a channel name but does not log it.
    ExpectCallLines(
        log, {
                 {cal + "put_Mode", [&] { Calibration().put_Mode(true); }, "mode = true"},
                 {cal + "get_Mode", [&] { Calibration().get_Mode(&flag); }, ""},
                 {cal + "Load", [&] { Calibration().Load(3); }, "CalibrationSet = 3"},
                 {cal + "Save", [&] { Calibration().Save(4, 5151); }, "CalibrationSet = 4"},
                 {cal + "Read", [&] { Calibration().Read("CH1", 1000, 1.0, value); }, ""},
                 {cal + "Write", [&] { Calibration().Write("DAC1", 1006, 1.0, 2.0); },
                  "ChannelName = DAC1"},
                 {cal + "ReadFile", [&] { Calibration().ReadFile(5, text); }, "CalibrationSet = 5"},
                 {cal + "WriteFile", [&] { Calibration().WriteFile(6, 5151, "file text"); },
                  "CalibrationSet = 6"},
                 {counter + "get_BackplaneConnectionChannel",
                  [&] { Counter().get_BackplaneConnectionChannel(&text); }, ""},
                 {counter + "get_BackplaneConnectionItem",
                  [&] { Counter().get_BackplaneConnectionItem(&number); }, ""},
                 {counter + "put_BackplaneConnectionEnabled",
                  [&] { Counter().put_BackplaneConnectionEnabled(false); }, "enable = false"},
                 {counter + "get_BackplaneConnectionEnabled",
                  [&] { Counter().get_BackplaneConnectionEnabled(&flag); }, ""},
                 {counter + "put_RawDacHi", [&] { Counter().put_RawDacHi("CH2", 17); }, ""},
                 {counter + "get_RawDacHi", [&] { Counter().get_RawDacHi("CH2", &number); }, ""},
                 {counter + "put_RawDacLo", [&] { Counter().put_RawDacLo("CH2", 18); }, ""},
                 {counter + "get_RawDacLo", [&] { Counter().get_RawDacLo("CH2", &number); }, ""},
                 {counter + "ConfigureBackplaneConnection",
                  [&] { Counter().ConfigureBackplaneConnection(true, "CH2", 1004); },
                  "Enabled = true, ChannelName = CH2, Item = 1004"},
                 {dac + "put_RawDac", [&] { Dac().put_RawDac("DAC1", 19); }, ""},
                 {dac + "get_RawDac", [&] { Dac().get_RawDac("DAC1", &number); }, ""},
             });
    // The enable setting of the configuration writes its own call line.
    EXPECT_EQ(CallTexts(log.Lines(), counter + "put_BackplaneConnectionEnabled").back(),
              "enable = true");
}

// ---------------------------------------------------------------------------------------------
// Mode and backplane connection

TEST_F(CalibrationTest, SimulatedFlagsAreCachedAndSurviveClose) {
    InitializeSimulated();
    // Both flags start out false, so the true values read further down can only come from the Set
    // calls.
    EXPECT_FALSE(Calibration().Mode.Get());
    EXPECT_FALSE(Counter().BackplaneConnectionEnabled.Get());
    Calibration().Mode.Set(true);
    Counter().BackplaneConnectionEnabled.Set(true);
    EXPECT_TRUE(Calibration().Mode.Get());
    EXPECT_TRUE(Counter().BackplaneConnectionEnabled.Get());

    // Closing does not clear the cached flags, and initializing again does not reset them. Code
    // that relies on calibration mode being off has to switch it off explicitly.
    ASSERT_STATUS(0, StatusOf([&] { return root->Close(); }));
    InitializeSimulated();
    EXPECT_TRUE(Calibration().Mode.Get());
    EXPECT_TRUE(State().CalibrationMode.BackplaneConnectionEnabled);
}

TEST_F(CalibrationTest, ConnectedFlagsTravelAsOneByte) {
    InitializeConnected(21);
    Calibration().Mode.Set(true);
    Counter().BackplaneConnectionEnabled.Set(false);
    ASSERT_EQ(Sent(0x90600).size(), 1u);
    // True is sent as 0xFF and not as 1. Reading is more lenient and takes the 0x01 below as true
    // as well.
    EXPECT_EQ(Sent(0x90600)[0].arguments, Bytes({0xFF}));
    ASSERT_EQ(Sent(kPutBackplaneEnabled).size(), 1u);
    EXPECT_EQ(Sent(kPutBackplaneEnabled)[0].arguments, Bytes({0x00}));

    // Any non-zero byte reads as true, and the cache takes it.
    std::uint8_t one = 0x01;
    fake->OnRequest(kSlot, 0x9060D, Reply::Values(0, "%1", &one));
    EXPECT_TRUE(Counter().BackplaneConnectionEnabled.Get());
    // The flag was set to false above, so a true value in the cache shows that the read replaced
    // it.
    EXPECT_TRUE(State().CalibrationMode.BackplaneConnectionEnabled);
    EXPECT_TRUE(Sent(0x9060D)[0].arguments.empty());
    std::uint8_t zero = 0x00;
    fake->OnRequest(kSlot, 0x90601, Reply::Values(0, "%1", &zero));
    // The cached mode is still true from the Set call at the start. A connected read asks the
    // module instead of answering from the cache, and then corrects the cache.
    EXPECT_FALSE(Calibration().Mode.Get());
    EXPECT_FALSE(State().CalibrationMode.Mode);
    EXPECT_TRUE(Sent(0x90601)[0].arguments.empty());

    struct NullCase {
        std::function<std::int32_t()> call;
        const char* message;
    };
    const NullCase cases[] = {
        {[&] { return Calibration().get_Mode(nullptr); },
         "Null pointer passed for method ImpMultifunctionCalibration::get_Mode, parameter mode."},
        {[&] { return Counter().get_BackplaneConnectionEnabled(nullptr); },
         "Null pointer passed for method "
         "ImpMultifunctionCalibrationCounter::get_BackplaneConnectionEnabled, parameter enable."},
        {[&] { return Counter().get_BackplaneConnectionItem(nullptr); },
         "Null pointer passed for method "
         "ImpMultifunctionCalibrationCounter::get_BackplaneConnectionItem, parameter item."},
        {[&] { return Counter().get_BackplaneConnectionChannel(nullptr); },
         "Null pointer passed for method "
         "ImpMultifunctionCalibrationCounter::get_BackplaneConnectionChannel, parameter "
         "channel."},
        {[&] { return Counter().get_RawDacHi("CH1", nullptr); },
         "Null pointer passed for method ImpMultifunctionCalibrationCounter::get_RawDacHi, "
         "parameter counter_data."},
        {[&] { return Counter().get_RawDacLo("CH1", nullptr); },
         "Null pointer passed for method ImpMultifunctionCalibrationCounter::get_RawDacLo, "
         "parameter counter_data."},
        {[&] { return Dac().get_RawDac("DAC1", nullptr); },
         "Null pointer passed for method ImpMultifunctionCalibrationDac::get_RawDac, parameter "
         "dac_data."},
    };
    // The channel lists were not used in this test, so a null-pointer error for "CH1" or "DAC1"
    // also shows that the pointer is checked before the name. The unchanged request count shows
    // that it is checked before anything is sent.
    const std::size_t requestsBefore = fake->RequestCount();
    for (const NullCase& row : cases) {
        const ZelkException error = ThrownBy(row.call);
        EXPECT_STATUS(kNullPointer, error.code);
        EXPECT_EQ(error.message, row.message);
    }
    EXPECT_EQ(fake->RequestCount(), requestsBefore);
}

TEST_F(CalibrationTest, SimulatedBackplaneConnectionReadsBackFixedValues) {
    InitializeSimulated();
    UseCounterChannels();
    // Simulation accepts the configuration but does not remember channel or item: CH2 and 1004 go
    // in, CH0 and 1002 come back. Only the enable flag is cached and reads back as set.
    ASSERT_STATUS(
        0, StatusOf([&] { return Counter().ConfigureBackplaneConnection(true, "CH2", 1004); }));
    EXPECT_EQ(Counter().BackplaneConnectionItem.Get(), 1002);
    EXPECT_EQ(Counter().BackplaneConnectionChannel.Get(), "CH0");
    EXPECT_TRUE(Counter().BackplaneConnectionEnabled.Get());
}

TEST_F(CalibrationTest, BackplaneConnectionOfTheModule) {
    InitializeConnected(22);
    UseCounterChannels();
    struct ReplyCase {
        std::int32_t index;
        std::int32_t item;
        std::int32_t status;
        std::string channel;
    };
    // The module reports a channel index that is turned into a name. With eight counter channels,
    // 1 to 8 resolve, while 0 and 9 fall just outside and leave the text empty.
    for (const ReplyCase& row : {ReplyCase{2, 1004, 0, "CH2"}, ReplyCase{8, 1001, 0, "CH8"},
                                 ReplyCase{0, 1002, kUnknownChannelName, ""},
                                 ReplyCase{9, 1002, kUnknownChannelName, ""}}) {
        SCOPED_TRACE(row.index);
        std::int32_t index = row.index;
        std::int32_t item = row.item;
        fake->OnRequest(kSlot, kGetBackplane, Reply::Values(0, "%4 %4", &index, &item));
        std::string channel = "old";
        EXPECT_STATUS(row.status,
                      StatusOf([&] { return Counter().get_BackplaneConnectionChannel(&channel); }));
        EXPECT_EQ(channel, row.channel);
        // The item comes from the same reply but does not depend on the index, so it can be read
        // even where the channel is unknown.
        EXPECT_EQ(Counter().BackplaneConnectionItem.Get(), row.item);
    }
    EXPECT_TRUE(Sent(kGetBackplane)[0].arguments.empty());

    // A refused read ends with the channel empty; the item keeps what the caller passed in.
    const std::int32_t moduleError = StatusCode(0xBFFA0041u);
    std::int32_t replyIndex = 2;
    std::int32_t replyItem = 1004;
    // The refused reply still contains a valid index and item. The checks below show that neither
    // is used once the status is an error.
    fake->OnRequest(kSlot, kGetBackplane,
                    Reply::Values(moduleError, "%4 %4", &replyIndex, &replyItem));
    std::string refused = "old";
    EXPECT_STATUS(moduleError,
                  StatusOf([&] { return Counter().get_BackplaneConnectionChannel(&refused); }));
    EXPECT_EQ(refused, "");
    std::int32_t item = 77;
    EXPECT_STATUS(moduleError,
                  StatusOf([&] { return Counter().get_BackplaneConnectionItem(&item); }));
    EXPECT_EQ(item, 77);

    // An unknown channel fails after the enable setting was sent and cached.
    ASSERT_FALSE(State().CalibrationMode.BackplaneConnectionEnabled);
    EXPECT_STATUS(kUnknownChannelName, StatusOf([&] {
                      return Counter().ConfigureBackplaneConnection(true, "CH9", 1001);
                  }));
    ASSERT_EQ(Sent(kPutBackplaneEnabled).size(), 1u);
    EXPECT_EQ(Sent(kPutBackplaneEnabled)[0].arguments, Bytes({0xFF}));
    EXPECT_TRUE(State().CalibrationMode.BackplaneConnectionEnabled);
    // The operation is not atomic: an unknown channel leaves the connection enabled on the module
    // while the channel and item were never sent.
    EXPECT_TRUE(Sent(kConfigureBackplane).empty());

    ASSERT_STATUS(
        0, StatusOf([&] { return Counter().ConfigureBackplaneConnection(false, "CH4", 1003); }));
    ASSERT_EQ(Sent(kConfigureBackplane).size(), 1u);
    // The request holds the channel index 4 and the item 1003, which is 0x03EB. The enable flag is
    // not repeated in it, because it went out in its own request.
    EXPECT_EQ(Sent(kConfigureBackplane)[0].arguments, Bytes({0, 0, 0, 4, 0, 0, 0x03, 0xEB}));
    EXPECT_FALSE(State().CalibrationMode.BackplaneConnectionEnabled);

    // A refused enable setting ends the operation before the connection request.
    fake->OnRequest(kSlot, kPutBackplaneEnabled, Reply::Status(StatusCode(0xBFFA0040u)));
    EXPECT_STATUS(StatusCode(0xBFFA0040u), StatusOf([&] {
                      return Counter().ConfigureBackplaneConnection(true, "CH4", 1002);
                  }));
    // The count is still the 1 from the successful call before, so nothing was sent after the
    // refusal. The cache also keeps its false, since a refused setting is not stored.
    EXPECT_EQ(Sent(kConfigureBackplane).size(), 1u);
    EXPECT_FALSE(State().CalibrationMode.BackplaneConnectionEnabled);

    // A warning of the enable setting does not stop the operation, and its status is the
    // connection request's reply: a warning already reported is not returned again.
    const std::int32_t enableWarning = 0x3FFA0042;
    // The warnings are positive as 32-bit integers, while the refusals used in this test have the
    // top bit set and are negative.
    const std::int32_t connectWarning = 0x3FFA0043;
    fake->OnRequest(kSlot, kPutBackplaneEnabled, Reply::Status(enableWarning));
    // The enable setting answers with its warning in both rounds. The first must still return 0
    // and the second the connection's own warning, so the earlier status is never passed on.
    for (const std::int32_t connectStatus : {0, connectWarning}) {
        SCOPED_TRACE(Hex(connectStatus));
        fake->OnRequest(kSlot, kConfigureBackplane, Reply::Status(connectStatus));
        // The connection request was already sent by an earlier step and is sent again in each
        // round, so only the difference is checked.
        const std::size_t sentBefore = Sent(kConfigureBackplane).size();
        EXPECT_STATUS(connectStatus, StatusOf([&] {
                          return Counter().ConfigureBackplaneConnection(true, "CH5", 1002);
                      }));
        EXPECT_EQ(Sent(kConfigureBackplane).size(), sentBefore + 1);
        EXPECT_TRUE(State().CalibrationMode.BackplaneConnectionEnabled);
    }

    // With the queue's throwing off, a refused enable setting still ends the operation, which
    // returns that status.
    Session().GetErrorQueue().SetThrowFlags(false, false);
    fake->OnRequest(kSlot, kPutBackplaneEnabled, Reply::Status(StatusCode(0xBFFA0040u)));
    const std::size_t sentBefore = Sent(kConfigureBackplane).size();
    // The call is made without StatusOf because nothing is thrown now. The operation has to look
    // at the returned status itself to stop, since no exception does it any longer.
    EXPECT_STATUS(StatusCode(0xBFFA0040u),
                  Counter().ConfigureBackplaneConnection(false, "CH4", 1002));
    EXPECT_EQ(Sent(kConfigureBackplane).size(), sentBefore);
    // The cache is still true from the rounds with the warning, although this call asked for
    // false.
    EXPECT_TRUE(State().CalibrationMode.BackplaneConnectionEnabled);
}

// ---------------------------------------------------------------------------------------------
// Raw DAC values

TEST_F(CalibrationTest, RawDacValuesAddressTheirChannelsByIndex) {
    InitializeConnected(23);
    UseChannels();
    struct PutCase {
        std::function<std::int32_t()> call;
        std::uint32_t code;
        std::vector<std::uint8_t> arguments;
    };
    // Arguments are the channel index and then the level, 4 bytes each. The level is signed, so -2
    // becomes FF FF FF FE, and 4095 becomes 00 00 0F FF.
    const PutCase puts[] = {
        {[&] { return Counter().put_RawDacHi("CH3", 77); }, 0x90608,
         Bytes({0, 0, 0, 3, 0, 0, 0, 77})},
        {[&] { return Counter().put_RawDacLo("CH8", -2); }, 0x9060A,
         Bytes({0, 0, 0, 8, 0xFF, 0xFF, 0xFF, 0xFE})},
        {[&] { return Dac().put_RawDac("DAC2", 4095); }, 0x90610,
         Bytes({0, 0, 0, 2, 0, 0, 0x0F, 0xFF})},
    };
    for (const PutCase& row : puts) {
        SCOPED_TRACE(Hex(static_cast<std::int32_t>(row.code)));
        ASSERT_STATUS(0, StatusOf(row.call));
        // Each operation has its own request code, so exactly one request per code also shows that
        // no two of these setters share one.
        ASSERT_EQ(Sent(row.code).size(), 1u);
        EXPECT_EQ(Sent(row.code)[0].arguments, row.arguments);
    }

    struct GetCase {
        std::function<std::int32_t(std::int32_t*)> call;
        std::uint32_t code;
        std::int32_t index;
    };
    const GetCase gets[] = {
        {[&](std::int32_t* v) { return Counter().get_RawDacHi("CH1", v); }, 0x90609, 1},
        {[&](std::int32_t* v) { return Counter().get_RawDacLo("CH5", v); }, 0x9060B, 5},
        {[&](std::int32_t* v) { return Dac().get_RawDac("DAC1", v); }, 0x90611, 1},
    };
    for (const GetCase& row : gets) {
        SCOPED_TRACE(Hex(static_cast<std::int32_t>(row.code)));
        // The reply is 1001 for index 1 and 1005 for index 5, which never equals the start value 0
        // and so proves that the output was written.
        std::int32_t moduleValue = 1000 + row.index;
        fake->OnRequest(kSlot, row.code, Reply::Values(0, "%4", &moduleValue));
        std::int32_t value = 0;
        ASSERT_STATUS(0, StatusOf([&] { return row.call(&value); }));
        EXPECT_EQ(value, moduleValue);
        ASSERT_EQ(Sent(row.code).size(), 1u);
        // A read sends just the channel index, because the level travels only in the reply.
        EXPECT_EQ(Sent(row.code)[0].arguments, Bytes({0, 0, 0, row.index}));
    }

    // A counter channel is no DAC channel and the other way round.
    EXPECT_STATUS(kUnknownChannelName, StatusOf([&] { return Dac().put_RawDac("CH1", 1); }));
    EXPECT_STATUS(kUnknownChannelName, StatusOf([&] { return Counter().put_RawDacHi("DAC1", 1); }));

    // In simulation the output keeps what the caller passed in.
    ASSERT_STATUS(0, Session().SetSimulate(true));
    // The replies registered above are still in place, but a simulated call does not take its
    // value from them.
    std::int32_t value = 55;
    ASSERT_STATUS(0, StatusOf([&] { return Counter().get_RawDacHi("CH2", &value); }));
    EXPECT_EQ(value, 55);
}

TEST_F(CalibrationTest, BeforeInitializeEveryOperationFails) {
    bool flag = false;
    double value = 0;
    std::int32_t number = 0;
    std::string text = "kept";
    // Outputs shared by several calls are acceptable here because no call gets far enough to write
    // one.
    const std::vector<std::function<std::int32_t()>> calls = {
        [&] { return Calibration().put_Mode(true); },
        [&] { return Calibration().get_Mode(&flag); },
        [&] { return Calibration().Load(1); },
        [&] { return Calibration().Save(1, 2); },
        [&] { return Calibration().Read("", 1010, 0.0, value); },
        [&] { return Calibration().Write("", 1010, 0.0, 1.0); },
        [&] { return Calibration().ReadFile(1, text); },
        [&] { return Calibration().WriteFile(1, 2, "x"); },
        [&] { return Counter().get_BackplaneConnectionChannel(&text); },
        [&] { return Counter().get_BackplaneConnectionItem(&number); },
        [&] { return Counter().put_BackplaneConnectionEnabled(true); },
        [&] { return Counter().get_BackplaneConnectionEnabled(&flag); },
        [&] { return Counter().put_RawDacHi("CH1", 1); },
        [&] { return Counter().get_RawDacLo("CH1", &number); },
        [&] { return Counter().ConfigureBackplaneConnection(true, "CH1", 1002); },
        [&] { return Dac().put_RawDac("DAC1", 1); },
        [&] { return Dac().get_RawDac("DAC1", &number); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // The connection check comes before the channel lookup: calls that name CH1 or DAC1 give
        // this same status and not the one for a missing channel list.
        EXPECT_STATUS(StatusCode(0x8004701Du), StatusOf(calls[i])) << "call " << i;
    }
    // The first call tried to set the mode to true, so a false flag shows that a failed setter
    // does not reach the cached state.
    EXPECT_FALSE(State().CalibrationMode.Mode);
    // The failed connection check ends ReadFile and get_BackplaneConnectionChannel before they
    // empty their output.
    EXPECT_EQ(text, "kept");
}

}  // namespace
}  // namespace zelk::iotest
