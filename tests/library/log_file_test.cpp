/*
 * Drives the two log files of a LibrarySession through opening, writing, formatting, tracing and
 * closing, then reads the scratch files back and compares their whole text. The log's open state
 * decides most results: a closed log refuses lines with a status, while its formatters give no
 * text and its traces leave no line. Tests therefore open the log first and often read the file
 * while it is still open, which proves that a line is not held back until Close.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "library/LibrarySession.h"
#include "library/LogFile.h"
#include "library/StatusCodes.h"
#include "library_test_helpers.h"

namespace zelk::test {
namespace {

// Expected from writes and flushes on a closed log. DebugPrint gives it too, but only once debug
// printing is on.
constexpr std::int32_t kNotOpen = StatusCode(0xFFFF4012u);

// Member order matters: path is built from folder, and destruction runs in reverse, so the session
// closes its logs before the folder and its files are removed.
class LogFileTest : public ::testing::Test {
protected:
    LogFile& log() { return session.GetLogFile(); }

    test::ScratchFolder folder{"log_file"};
    std::string path = folder.File("driver.log");
    LibrarySession session;
};

TEST_F(LogFileTest, OpenAcceptsExactlyWAndA) {
    struct Case {
        const char* mode;
        std::int32_t result;
    };
    // The mode must match as a whole and in lower case. Forms such as "w+" and "ab", which the C
    // library's fopen accepts, are refused here, and so is the empty mode.
    const Case cases[] = {{"w", 0},
                          {"a", 0},
                          {"W", kInvalidLogFileMode},
                          {"A", kInvalidLogFileMode},
                          {"wa", kInvalidLogFileMode},
                          {"", kInvalidLogFileMode},
                          {"r", kInvalidLogFileMode},
                          {"w+", kInvalidLogFileMode},
                          {"ab", kInvalidLogFileMode},
                          {"x", kInvalidLogFileMode}};
    for (const Case& c : cases) {
        EXPECT_STATUS(c.result, log().Open(path, c.mode)) << "mode '" << c.mode << "'";
        EXPECT_EQ(log().IsOpen(), c.result == 0);
        // Close runs after refused modes too, where it does nothing. Without it the "a" case would
        // meet the log left open by "w" and get kLogFileAlreadyOpen.
        log().Close();
    }
}

TEST_F(LogFileTest, OpenWhileOpenFailsFirstAndKeepsTheOpenLog) {
    ASSERT_STATUS(0, log().Open(path, "w"));
    EXPECT_STATUS(kLogFileAlreadyOpen, log().Open(folder.File("other.log"), "w"));
    // Both the open state and the mode are wrong here; the status shows that the open state is
    // checked before the mode.
    EXPECT_STATUS(kLogFileAlreadyOpen, log().Open(path, "bad"));
    EXPECT_TRUE(log().IsOpen());
    EXPECT_STATUS(0, log().WriteLine("still here"));
    // The log is still open on its first file, so this also shows that neither refused call
    // truncated or replaced it.
    EXPECT_EQ(ReadFile(path), "still here\n");
}

TEST_F(LogFileTest, OpenInAMissingFolderFailsAndStaysClosed) {
    // Nothing creates the folder "missing", and Open does not create parent folders itself.
    EXPECT_STATUS(kCannotOpenFile, log().Open(folder.File("missing/driver.log"), "w"));
    EXPECT_FALSE(log().IsOpen());
    EXPECT_STATUS(0, log().Open(path, "w")) << "a failed open leaves the log usable";
}

TEST_F(LogFileTest, WriteModeTruncatesAndAppendModeAppends) {
    test::WriteFile(path, "old line\n");
    ASSERT_STATUS(0, log().Open(path, "a"));
    log().WriteLine("appended");
    log().Close();
    EXPECT_EQ(ReadFile(path), "old line\nappended\n");

    // The same path now holds two lines from the append step; mode "w" must drop both, not just
    // the appended one.
    ASSERT_STATUS(0, log().Open(path, "w"));
    log().WriteLine("fresh");
    log().Close();
    EXPECT_EQ(ReadFile(path), "fresh\n");

    // Append mode needs no existing file: it creates one that is absent.
    const std::string created = folder.File("created.log");
    ASSERT_STATUS(0, log().Open(created, "a"));
    log().WriteLine("first");
    log().Close();
    EXPECT_EQ(ReadFile(created), "first\n");
}

TEST_F(LogFileTest, ClosedLogRefusesWritesButClosesQuietly) {
    EXPECT_STATUS(kNotOpen, log().WriteLine("lost"));
    EXPECT_STATUS(kNotOpen, log().Flush());
    EXPECT_STATUS(kNotOpen, log().WriteFormatted("%d", 1));
    EXPECT_STATUS(0, log().Close());
    // Returns 0 although the log is closed, because debug printing is off by default and the call
    // ends before the log matters.
    EXPECT_STATUS(0, log().DebugPrint(1, "x"));
}

TEST_F(LogFileTest, EveryLineReachesTheFileBeforeTheCallReturns) {
    ASSERT_STATUS(0, log().Open(path, "w"));
    EXPECT_STATUS(0, log().WriteLine("one"));
    // No Flush or Close comes before this read, so WriteLine itself must push the line out of its
    // buffer.
    EXPECT_EQ(ReadFile(path), "one\n");
    EXPECT_STATUS(0, log().WriteFormatted("%s = %d", "two", 2));
    EXPECT_STATUS(0, log().Flush());
    EXPECT_EQ(ReadFile(path), "one\ntwo = 2\n");
}

// Both logs hold the same file open in append mode and take turns. The order survives only if each
// line goes to the current end of the file at once; buffered lines would come out grouped by
// session, and a remembered write position would overwrite the other's text.
TEST_F(LogFileTest, TwoSessionsShareOneFile) {
    LibrarySession other;
    ASSERT_STATUS(0, log().Open(path, "a"));
    ASSERT_STATUS(0, other.GetLogFile().Open(path, "a"));
    log().WriteLine("from the first");
    other.GetLogFile().WriteLine("from the second");
    log().WriteLine("first again");
    EXPECT_EQ(ReadLines(path),
              (std::vector<std::string>{"from the first", "from the second", "first again"}));
}

TEST_F(LogFileTest, DestroyingTheSessionClosesTheLogWithEveryLine) {
    {
        // The inner scope ends this session without a Close call, so its destructor has to close
        // the log before the file is read below.
        LibrarySession temporary;
        ASSERT_STATUS(0, temporary.GetLogFile().Open(path, "w"));
        temporary.GetLogFile().WriteLine("kept");
    }
    EXPECT_EQ(ReadFile(path), "kept\n");
    // Closed: the file can be opened for writing again at once.
    ASSERT_STATUS(0, log().Open(path, "w"));
}

// "Function call:  " + timestamp + two blanks + name + four blanks + arguments.
const std::regex& TraceLine() {
    // The timestamp takes 24 characters: 3 for the weekday, 3 for the month, 2 for the day, 8 for
    // the time, 4 for the year and 4 blanks between them. A day below 10 is padded with a blank.
    // The single group captures what follows the two blanks.
    static const std::regex pattern(
        "Function call:  [A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} "
        "[0-9]{4}  (.*)");
    return pattern;
}

// Returns the name and arguments without the timestamp, which changes from run to run. A line of
// another form comes back whole behind a note, so the failed comparison prints it.
std::string TracedPart(const std::string& line) {
    std::smatch match;
    if (!std::regex_match(line, match, TraceLine())) {
        return "not a trace line: " + line;
    }
    return match[1];
}

TEST_F(LogFileTest, TraceFunctionCallWritesTheFixedLineForm) {
    ASSERT_STATUS(0, log().Open(path, "w"));
    log().TraceFunctionCall("ImpMultifunctionTrigger::put_Source",
                            {log().FormatInt("value", 1001)});
    log().TraceFunctionCall(
        "ImpInherent::Initialize",
        {log().FormatString("resourceName", "TCPIP0::h::INSTR"), log().FormatBool("idQuery", true),
         log().FormatBool("reset", false), log().FormatString("optionString", "Simulate=True")});
    log().TraceFunctionCall("ImpInherent::Close", {});
    // The list ends at the first missing text.
    log().TraceFunctionCall("Imp::Method",
                            {log().FormatInt("a", 1), std::nullopt, log().FormatInt("c", 3)});
    // A null name makes FormatInt return no text, so the list ends at its first entry and even the
    // valid "b = 2" is left out.
    log().TraceFunctionCall("Imp::Method", {log().FormatInt(nullptr, 1), log().FormatInt("b", 2)});

    const std::vector<std::string> lines = ReadLines(path);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(TracedPart(lines[0]), "ImpMultifunctionTrigger::put_Source    value = 1001");
    EXPECT_EQ(TracedPart(lines[1]),
              "ImpInherent::Initialize    resourceName = TCPIP0::h::INSTR, idQuery = true, "
              "reset = false, optionString = Simulate=True");
    // The four blanks after the name stay when there are no arguments.
    EXPECT_EQ(TracedPart(lines[2]), "ImpInherent::Close    ");
    EXPECT_EQ(TracedPart(lines[3]), "Imp::Method    a = 1");
    EXPECT_EQ(TracedPart(lines[4]), "Imp::Method    ");
    EXPECT_EQ(lines[0].substr(0, 16), "Function call:  ");
    // The prefix is 16 characters and the timestamp 24, so the two separating blanks start at
    // index 40.
    EXPECT_EQ(lines[0].substr(16 + 24, 2), "  ");
}

TEST_F(LogFileTest, ClosedLogFormatsNothingAndTracesNothing) {
    EXPECT_EQ(log().FormatInt("value", 1), std::nullopt);
    EXPECT_EQ(log().FormatString("text", "abc"), std::nullopt);
    EXPECT_EQ(log().FormatName("out", nullptr), std::nullopt);
    EXPECT_EQ(session.GetSelfTestLogFile().FormatName("out"), std::nullopt);

    ASSERT_STATUS(0, log().Open(path, "w"));
    log().WriteLine("before");
    log().Close();
    // Passes a ready-made text instead of a formatter's result, so the trace call itself has to
    // notice that the log is closed.
    log().TraceFunctionCall("Imp::Method", {std::string("value = 1")});
    EXPECT_EQ(ReadFile(path), "before\n");
}

TEST_F(LogFileTest, FormattersWriteNameEqualsValue) {
    ASSERT_STATUS(0, log().Open(path, "w"));
    SelfTestLogFile& selfTest = session.GetSelfTestLogFile();
    // Both logs must be open before the table is built, since the formatters of a closed log
    // return no text.
    ASSERT_STATUS(0, selfTest.Open(folder.File("selftest.log"), "w"));
    int output = 0;
    // FormatBool writes words for 0 and 1 and the plain number for other values, so 255 stays
    // visible as "val = 255". Floating values get six decimals, which turns 1e-9 into 0.000000.
    // Hex digits are upper case and unpadded. Text values are copied without quotes, even when
    // they hold a comma.
    const std::pair<LogText, const char*> cases[] = {
        {log().FormatInt("value", 1001), "value = 1001"},
        {log().FormatInt("value", std::numeric_limits<std::int32_t>::min()), "value = -2147483648"},
        {log().FormatCString("name", "CH1"), "name = CH1"},
        {log().FormatFloat("f", 0.5f), "f = 0.500000"},
        {log().FormatDouble("d", -1234.5678), "d = -1234.567800"},
        {log().FormatDouble("d", 1e-9), "d = 0.000000"},
        {log().FormatBool("val", 1), "val = true"},
        {log().FormatBool("val", 0), "val = false"},
        {log().FormatBool("val", 255), "val = 255"},
        {log().FormatBool("val", 2), "val = 2"},
        {log().FormatBool("val", true), "val = true"},
        {log().FormatString("text", "a b, c"), "text = a b, c"},
        {log().FormatString("text", ""), "text = "},
        {log().FormatHex("code", 0xBAAD002Cu), "code = 0xBAAD002C"},
        {log().FormatHex("code", 0), "code = 0x0"},
        {log().FormatHexValue("code", 0xabcu), "code = 0xABC"},
        {log().FormatName("out", &output), "out"},
        {selfTest.FormatName("out"), "out"},
        {selfTest.FormatInt("n", -3), "n = -3"},
    };
    for (const auto& [text, expected] : cases) {
        // Stops the test on a missing text, because dereferencing an empty optional in the next
        // line is undefined.
        ASSERT_TRUE(text.has_value()) << expected;
        EXPECT_EQ(*text, expected);
    }
    EXPECT_EQ(log().FormatDouble(nullptr, 1.0), std::nullopt) << "a missing name gives no text";
}

TEST(LogFileFormatText, FormatsIntoAGrowingBuffer) {
    EXPECT_EQ(LogFile::FormatText(nullptr), "");
    EXPECT_EQ(LogFile::FormatText("%s=%d %.2f 0x%X", "slot", 3, 1.5, 255u), "slot=3 1.50 0xFF");
    const std::string longText(1000, 'x');
    EXPECT_EQ(LogFile::FormatText("[%s]", longText.c_str()), "[" + longText + "]");
    const std::string exact(255, 'y');  // 255 characters fill the first buffer exactly
    EXPECT_EQ(LogFile::FormatText("%s", exact.c_str()), exact);
    // One character more than the first buffer holds, the shortest text that makes it grow.
    const std::string over(256, 'z');
    EXPECT_EQ(LogFile::FormatText("%s", over.c_str()), over);
}

TEST_F(LogFileTest, DebugPrintWritesOnlyWithDebugPrintOnAndByLevel) {
    ASSERT_STATUS(0, log().Open(path, "w"));
    EXPECT_EQ(log().GetLevel(), 1);

    ::testing::internal::CaptureStdout();
    // Level 1 would pass the level check, so the silence on both the console and the file comes
    // from debug printing being off.
    EXPECT_STATUS(0, log().DebugPrint(1, "silent"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(ReadFile(path), "");

    session.SetDebugPrint(true);
    log().SetLevel(2);
    ::testing::internal::CaptureStdout();
    EXPECT_STATUS(0, log().DebugPrint(2, "at level"));
    // Level 3 is above the log's level 2, so the text goes to the console but not to the file. The
    // level limits the file alone.
    EXPECT_STATUS(0, log().DebugPrint(3, "above level"));
    EXPECT_STATUS(0, log().DebugPrintFormatted(1, "slot %d", 4));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "at level\nabove level\nslot 4\n");
    EXPECT_EQ(ReadLines(path), (std::vector<std::string>{"at level", "slot 4"}));

    log().Close();
    ::testing::internal::CaptureStdout();
    // The console still gets the text when the log is closed; the status reports just the missing
    // file output.
    EXPECT_STATUS(kNotOpen, log().DebugPrint(1, "closed"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "closed\n");
}

// Repeats the mode, folder, already-open and closed checks on the session's second log, which has
// its own file and open state.
TEST_F(LogFileTest, SelfTestLogOpensLikeTheLibraryLog) {
    SelfTestLogFile& selfTest = session.GetSelfTestLogFile();
    const std::string selfTestPath = folder.File("selftest.log");
    EXPECT_STATUS(kInvalidLogFileMode, selfTest.Open(selfTestPath, "x"));
    EXPECT_STATUS(kCannotOpenFile, selfTest.Open(folder.File("missing/s.log"), "a"));
    ASSERT_STATUS(0, selfTest.Open(selfTestPath, "w"));
    EXPECT_STATUS(kLogFileAlreadyOpen, selfTest.Open(selfTestPath, "w"));
    EXPECT_STATUS(0, selfTest.WriteFormatted("result %d", 0));
    selfTest.Close();
    EXPECT_STATUS(kNotOpen, selfTest.Flush());
    EXPECT_EQ(ReadFile(selfTestPath), "result 0\n");
}

}  // namespace
}  // namespace zelk::test
