/*
 * Checks the platform and trigger operations in two settings: on a simulated root, where values
 * come from fixed text and cached state, and on objects built directly over a connection to a fake
 * mainframe. In the second setting a test scripts a reply for a request code, calls an operation,
 * then compares the output variable, the cached source and the requests the fake recorded. Output
 * variables start with recognisable values, so an untouched output can be told from a cleared or
 * written one. The log tests use real files and depend on the order open, operate, close, read.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "measurement_test_support.h"

namespace zelk::measurementtest {
namespace {

// A text shorter than the prefix gives false and does not throw: compare cuts the length to what
// the text holds, so "Fun" against "Function" compares "Fun" and finds it unequal.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

using PlatformTriggerTest = RootFixture;

// The refusal has to come before any side effect: the preset outputs "kept" and 77 must survive,
// and OpenLogFile must not create its file.
TEST_F(PlatformTriggerTest, EveryOperationNeedsAnInitializedSession) {
    TempLog log("zelk_f_uninitialized_log.txt");
    std::string serial = "kept";
    std::int32_t source = 77;
    ExpectEachFailsWith(
        kNotInitialized,
        {
            {"get_SerialNumber", [&] { return Platform().get_SerialNumber(&serial); }},
            {"CloseLogFile", [&] { return Platform().CloseLogFile(); }},
            {"OpenLogFile", [&] { return Platform().OpenLogFile(log.Path(), "w"); }},
            {"put_Source", [&] { return Trigger().put_Source(1005); }},
            {"get_Source", [&] { return Trigger().get_Source(&source); }},
        });
    EXPECT_EQ(serial, "kept");
    EXPECT_EQ(source, 77);
    EXPECT_FALSE(std::filesystem::exists(log.Path()));
}

// Before Initialize, with the session's log open: OpenLogFile checks the connection before it
// traces, so it writes no line and opens nothing; CloseLogFile traces first and closes nothing.
TEST_F(PlatformTriggerTest, BeforeInitializeOnlyCloseLogFileTraces) {
    TempLog log("zelk_f_uninitialized_trace_log.txt");
    TempLog other("zelk_f_uninitialized_other_log.txt");
    // Opened on the session itself, because the platform's OpenLogFile is refused at this stage.
    ASSERT_STATUS(0, Session().GetLogFile().Open(log.Path(), "w"));
    EXPECT_STATUS(kNotInitialized,
                  StatusOf([&] { return Platform().OpenLogFile(other.Path(), "w"); }));
    EXPECT_STATUS(kNotInitialized, StatusOf([&] { return Platform().CloseLogFile(); }));
    // The failed CloseLogFile must leave the file open, so the test closes it by hand before
    // reading the lines back.
    EXPECT_TRUE(Session().GetLogFile().IsOpen());
    Session().GetLogFile().Close();
    EXPECT_FALSE(std::filesystem::exists(other.Path()));

    // Only call lines are counted, so other kinds of line in the log cannot disturb the result:
    // one from CloseLogFile and none from OpenLogFile.
    std::vector<std::string> calls;
    for (const std::string& line : log.Lines()) {
        if (StartsWith(line, "Function call:  ")) {
            calls.push_back(line);
        }
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(Contains(calls[0], "  ImpMultifunctionPlatform::CloseLogFile")) << calls[0];
}

// The earlier text must be replaced, not extended, and the property record must give the same text
// as the getter.
TEST_F(PlatformTriggerTest, SimulatedSerialNumberIsFixedText) {
    InitializeSimulated();
    std::string serial = "previous text";
    EXPECT_STATUS(0, StatusOf([&] { return Platform().get_SerialNumber(&serial); }));
    EXPECT_EQ(serial, "Not available in Simulation Mode");
    EXPECT_EQ(Platform().SerialNumber.Get(), "Not available in Simulation Mode");
}

// Initialised first, so that the refusal comes from the null pointer and not from the missing
// session. Each operation runs once for its status and again for its message.
TEST_F(PlatformTriggerTest, NullOutputsAreRefusedNamingMethodAndParameter) {
    InitializeSimulated();
    ExpectNullOutputRefusals({
        {[&] { return Platform().get_SerialNumber(nullptr); },
         "Null pointer passed for method ImpMultifunctionPlatform::get_SerialNumber, parameter "
         "serial."},
        {[&] { return Trigger().get_Source(nullptr); },
         "Null pointer passed for method ImpMultifunctionTrigger::get_Source, parameter value."},
    });
}

TEST_F(PlatformTriggerTest, SimulatedTriggerSourceComesFromTheCache) {
    InitializeSimulated();
    std::int32_t source = 0;
    EXPECT_STATUS(0, StatusOf([&] { return Trigger().get_Source(&source); }));
    // The variable started at 0, so 1000 was written by the call: it is the source reported before
    // any has been set.
    EXPECT_EQ(source, 1000);

    EXPECT_STATUS(0, StatusOf([&] { return Trigger().put_Source(1005); }));
    EXPECT_STATUS(0, StatusOf([&] { return Trigger().get_Source(&source); }));
    EXPECT_EQ(source, 1005);

    // The record shares the cache with put_Source and get_Source, so a value set here replaces the
    // 1005 from above.
    Trigger().Source.Set(1009);
    EXPECT_EQ(Trigger().Source.Get(), 1009);

    // The value is not checked, and the cache outlives Close and a new Initialize.
    Trigger().Source.Set(4242);
    EXPECT_STATUS(0, StatusOf([&] { return root->Close(); }));
    InitializeSimulated();
    EXPECT_EQ(Trigger().Source.Get(), 4242);
}

// The mode must match exactly and in lower case. Even modes the C library would accept, such as
// "wb", "a+" and "r", are refused, and this happens before a file is created.
TEST_F(PlatformTriggerTest, OpenLogFileRefusesModesOtherThanWAndAWithoutWritingAnything) {
    InitializeSimulated();
    for (const char* mode : {"x", "W", "wb", "a+", "", "r"}) {
        TempLog log("zelk_f_bad_mode_log.txt");
        EXPECT_STATUS(StatusCode(0xFFFF400Au),
                      StatusOf([&] { return Platform().OpenLogFile(log.Path(), mode); }))
            << "mode \"" << mode << "\"";
        EXPECT_FALSE(std::filesystem::exists(log.Path())) << "mode \"" << mode << "\"";
    }
    // Nothing stays open after the refusals.
    EXPECT_STATUS(0, StatusOf([&] { return Platform().CloseLogFile(); }));
}

TEST_F(PlatformTriggerTest, LogFileLinesOpenAppendAndClose) {
    InitializeSimulated();
    TempLog log("zelk_f_session_log.txt");
    {
        // The inner scope ends the stream's life, so the old line is on disk before OpenLogFile
        // gets to empty the file.
        std::ofstream old(log.Path());
        old << "old line\n";
    }

    // "w" empties the file; the first line is OpenLogFile's own trace line.
    ASSERT_STATUS(0, StatusOf([&] { return Platform().OpenLogFile(log.Path(), "w"); }));
    std::vector<std::string> lines = log.Lines();
    // Exactly one line shows two things: the old line is gone, and the call was traced after the
    // file had been opened.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(StartsWith(lines[0], "Function call:  ")) << lines[0];
    EXPECT_TRUE(Contains(lines[0], "  ImpMultifunctionPlatform::OpenLogFile    FileName = " +
                                       log.Path() + ", AccessMode = w"))
        << lines[0];

    // A second open fails while the first file is open.
    TempLog other("zelk_f_other_log.txt");
    // Mode "a" would create a missing file, so its absence afterwards shows that the refusal comes
    // before the second file is touched.
    EXPECT_STATUS(StatusCode(0xFFFF400Cu),
                  StatusOf([&] { return Platform().OpenLogFile(other.Path(), "a"); }));
    EXPECT_FALSE(std::filesystem::exists(other.Path()));

    // Operations trace into the open file; CloseLogFile's own line is the last one.
    ASSERT_STATUS(0, StatusOf([&] { return Trigger().put_Source(1003); }));
    ASSERT_STATUS(0, StatusOf([&] { return Platform().CloseLogFile(); }));
    lines = log.Lines();
    // The three are the lines of OpenLogFile, put_Source and CloseLogFile. The checks index from
    // the end, so extra lines before the last two do no harm.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(
        Contains(lines[lines.size() - 2], "  ImpMultifunctionTrigger::put_Source    value = 1003"))
        << lines[lines.size() - 2];
    EXPECT_TRUE(StartsWith(lines.back(), "Function call:  ")) << lines.back();
    EXPECT_TRUE(Contains(lines.back(), "  ImpMultifunctionPlatform::CloseLogFile")) << lines.back();

    // Closing again succeeds; "a" keeps what the file holds and appends.
    EXPECT_STATUS(0, StatusOf([&] { return Platform().CloseLogFile(); }));
    // Counted from the lines read before the second CloseLogFile, so the total below also proves
    // that closing with no open file writes nothing. With 3 lines before, there must be 5 after,
    // and index 3 holds the new OpenLogFile line.
    const std::size_t before = lines.size();
    ASSERT_STATUS(0, StatusOf([&] { return Platform().OpenLogFile(log.Path(), "a"); }));
    ASSERT_STATUS(0, StatusOf([&] { return Platform().CloseLogFile(); }));
    lines = log.Lines();
    ASSERT_EQ(lines.size(), before + 2);
    EXPECT_TRUE(Contains(lines[before], "ImpMultifunctionPlatform::OpenLogFile    FileName = " +
                                            log.Path() + ", AccessMode = a"))
        << lines[before];
}

// The mode is valid here, so the failure comes from opening the file and carries a different
// status than a refused mode.
TEST_F(PlatformTriggerTest, OpenLogFileInAMissingFolderCannotOpen) {
    InitializeSimulated();
    const std::string path =
        (std::filesystem::temp_directory_path() / "zelk_f_no_such_folder" / "log.txt").string();
    EXPECT_STATUS(StatusCode(0x80047002u),
                  StatusOf([&] { return Platform().OpenLogFile(path, "w"); }));
}

// ---------------------------------------------------------------------------------------------
// Against a fake mainframe.

constexpr std::uint32_t kSerialNumberCode = 0x7FFF0005;
// These codes serve both to script the fake's replies and to pick out its recorded requests, so
// they must equal what the operations send.
constexpr std::uint32_t kPutSourceCode = 0x90500;
constexpr std::uint32_t kGetSourceCode = 0x90501;
constexpr std::int32_t kModuleFailure = StatusCode(0x80098004u);

// Building the two objects on the fixture's own session and state lets a test preset and read the
// cached source directly. As members of the derived class they are destroyed before the connection
// they were given.
class PlatformTriggerFakeTest : public ConnectedFixture {
protected:
    void SetUp() override {
        Connect(1);
        platform = std::make_unique<ImpMultifunctionPlatform>(&Session(), &State());
        trigger = std::make_unique<ImpMultifunctionTrigger>(&Session(), &State());
    }

    // A serial-number reply: status, the serial number text, a second text.
    void AnswerSerialNumber(std::int32_t status, const std::string& serial,
                            const std::string& second) {
        // The length includes the terminating zero, so "rev B" is announced as 6.
        std::int32_t serialLength = static_cast<std::int32_t>(serial.size() + 1);
        std::int32_t secondLength = static_cast<std::int32_t>(second.size() + 1);
        const char* serialText = serial.c_str();
        const char* secondText = second.c_str();
        // Each text goes in as a length followed by its characters, all passed by address in the
        // order of the format.
        fake->OnRequest(kSlot, kSerialNumberCode,
                        Reply::Values(status, "%a1 %a1", &serialLength, &serialText, &secondLength,
                                      &secondText));
    }

    std::unique_ptr<ImpMultifunctionPlatform> platform;
    std::unique_ptr<ImpMultifunctionTrigger> trigger;
};

TEST_F(PlatformTriggerFakeTest, SerialNumberIsTheFirstTextOfTheReply) {
    AnswerSerialNumber(0, "QM4700-00123", "rev B");
    std::string serial = "old";
    ASSERT_STATUS(0, StatusOf([&] { return platform->get_SerialNumber(&serial); }));
    EXPECT_EQ(serial, "QM4700-00123");
    EXPECT_EQ(platform->SerialNumber.Get(), "QM4700-00123");
    const std::vector<Request> requests = Sent(kSerialNumberCode);
    // One request comes from get_SerialNumber and one from the record's Get: the serial number is
    // not cached, so each read asks the module.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].arguments.empty());
}

// The texts in a failed reply are ignored, yet the output is still cleared, so "old" does not
// survive.
TEST_F(PlatformTriggerFakeTest, SerialNumberReplyWithAnErrorLeavesItEmpty) {
    AnswerSerialNumber(kModuleFailure, "QM4700-00123", "rev B");
    std::string serial = "old";
    EXPECT_STATUS(kModuleFailure, StatusOf([&] { return platform->get_SerialNumber(&serial); }));
    EXPECT_EQ(serial, "");
}

// A reply with a good status but no texts counts as success, unlike the reply without arguments in
// the next test.
TEST_F(PlatformTriggerFakeTest, SerialNumberReplyWithoutTextsGivesAnEmptyText) {
    fake->OnRequest(kSlot, kSerialNumberCode, Reply::Status(0));
    std::string serial = "old";
    ASSERT_STATUS(0, StatusOf([&] { return platform->get_SerialNumber(&serial); }));
    EXPECT_EQ(serial, "");
}

TEST_F(PlatformTriggerFakeTest, RepliesWithoutTheirValuesFailWithArgumentMismatch) {
    constexpr std::int32_t kArgumentMismatch = StatusCode(0xBAAD002Cu);
    fake->OnRequest(kSlot, kSerialNumberCode, Reply::WithoutArguments());
    std::string serial = "old";
    EXPECT_STATUS(kArgumentMismatch, StatusOf([&] { return platform->get_SerialNumber(&serial); }));
    EXPECT_EQ(serial, "");

    fake->OnRequest(kSlot, kGetSourceCode, Reply::WithoutArguments());
    // The cache and the output get different values, 1004 and 3, so each can be seen to stay as it
    // was. get_Source leaves its output alone on failure, whereas get_SerialNumber empties it.
    State().TriggerSource = 1004;
    std::int32_t source = 3;
    EXPECT_STATUS(kArgumentMismatch, StatusOf([&] { return trigger->get_Source(&source); }));
    EXPECT_EQ(source, 3);
    EXPECT_EQ(State().TriggerSource, 1004);

    fake->OnRequest(kSlot, kPutSourceCode, Reply::WithoutArguments());
    EXPECT_STATUS(kArgumentMismatch, StatusOf([&] { return trigger->put_Source(1008); }));
    // The cache takes a new source only after a good reply, so 1008 never reaches it.
    EXPECT_EQ(State().TriggerSource, 1004);
}

TEST_F(PlatformTriggerFakeTest, SourceTravelsUnchangedAndIsCached) {
    // No reply is scripted for this code, so the test relies on the fake's default answer being a
    // success.
    ASSERT_STATUS(0, StatusOf([&] { return trigger->put_Source(1007); }));
    const std::vector<Request> puts = Sent(kPutSourceCode);
    ASSERT_EQ(puts.size(), 1u);
    std::int32_t sent = 0;
    EXPECT_EQ(puts[0].Decode("%4", &sent), 1);
    EXPECT_EQ(sent, 1007);
    EXPECT_EQ(State().TriggerSource, 1007);

    // Differs from the cached 1007 on purpose: when connected, get_Source must return the module's
    // answer and refresh the cache with it, while in simulation it returns the cache.
    std::int32_t reported = 1002;
    fake->OnRequest(kSlot, kGetSourceCode, Reply::Values(0, "%4", &reported));
    std::int32_t source = 0;
    ASSERT_STATUS(0, StatusOf([&] { return trigger->get_Source(&source); }));
    EXPECT_EQ(source, 1002);
    EXPECT_EQ(State().TriggerSource, 1002);

    // A refused setting leaves the cache as it was.
    fake->OnRequest(kSlot, kPutSourceCode, Reply::Status(kModuleFailure));
    EXPECT_STATUS(kModuleFailure, StatusOf([&] { return trigger->put_Source(1009); }));
    EXPECT_EQ(State().TriggerSource, 1002);
}

}  // namespace
}  // namespace zelk::measurementtest
