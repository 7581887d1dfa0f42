/*
 * Checks how the error queue of a library session records, logs, throws and hands back status
 * codes, after first testing the record, the message composition and the timestamp on their own. A
 * push stores a code with its argument texts, and a following report of the same code uses those
 * texts for the message, the log line and the thrown record. A report compares its code with the
 * current one to decide whether to add an entry. ErrorQuery takes entries oldest first, and the
 * current status returns to success when the last one is gone. The fixture gives each queue test a
 * new session whose log is already open.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "library/ErrorQueue.h"
#include "library/LibrarySession.h"
#include "library/StatusCodes.h"
#include "library/StatusMessages.h"
#include "library_test_helpers.h"

namespace zelk::test {
namespace {

// The top bit is clear, so the signed value is positive and the queue treats it as a warning. The
// two codes below have the top bit set and are negative, which makes them errors.
constexpr std::int32_t kWarning = StatusCode(0x7FFF4001u);
constexpr std::int32_t kStackError = StatusCode(0xBAAD0010u);
constexpr std::int32_t kOverflow = StatusCode(0xFFFF4028u);

const char* const kInvalidValueMessage =
    "Invalid value (x) for method Initialize, parameter optionsString.";
const char* const kOverflowMessage =
    "Driver error code 0xffff4028 : Driver error queue reached maximum size. Some errors after "
    "this point may have gone unrecorded.";

// ---------------------------------------------------------------------------------------------
// The record

TEST(ZelkExceptionRecord, ConstructsCopiesAndAssigns) {
    const ZelkException empty;
    EXPECT_EQ(empty.code, 0);
    EXPECT_EQ(empty.message, "");
    EXPECT_EQ(empty.arguments, ErrorArguments());

    const ZelkException coded(kInvalidValue, "text");
    EXPECT_STATUS(kInvalidValue, coded.GetCode());
    EXPECT_EQ(coded.GetMessage(), "text");
    EXPECT_EQ(coded.arguments, ErrorArguments());

    // Five texts fill all the argument places, and index 4 below is the last of them.
    ZelkException full(kInvalidValue, "m", ErrorArguments("a", "b", "c", "d", "e"));
    ZelkException copy = full;
    EXPECT_EQ(copy.code, full.code);
    EXPECT_EQ(copy.message, "m");
    EXPECT_EQ(copy.arguments[4], "e");

    // Assigning through this reference is a self-assignment, which has to leave the message and
    // the arguments intact.
    ZelkException& alias = copy;
    copy = alias;
    EXPECT_EQ(copy.message, "m");
    EXPECT_EQ(copy.arguments, full.arguments);

    copy.arguments.Clear();
    EXPECT_EQ(copy.arguments, ErrorArguments());
}

// ---------------------------------------------------------------------------------------------
// Message composition

TEST(ErrorQueueFormatMessage, FillsIviTemplatesAndWrapsEverythingElse) {
    // Two forms are expected. A code with an IVI template gives the filled template alone; other
    // codes give "Driver error code", the number in lower-case hex without leading zeros (1
    // becomes 0x1) and then the library text or "(undefined error)".
    struct Case {
        std::uint32_t code;
        ErrorArguments arguments;
        const char* message;
    };
    const Case cases[] = {
        {0x80047010u, ErrorArguments("x", "Initialize", "optionsString"), kInvalidValueMessage},
        // Arguments beyond the placeholders are ignored; missing ones are empty.
        {0x80047010u, ErrorArguments("x", "Initialize", "optionsString", "four", "five"),
         kInvalidValueMessage},
        {0x80047010u, ErrorArguments("x"), "Invalid value (x) for method , parameter ."},
        {0x00000000u, ErrorArguments("ignored"), "Success."},
        {0x80047012u, ErrorArguments("p"), "Attribute not supported."},
        {0x12345678u, ErrorArguments(), "Driver error code 0x12345678 : (undefined error)"},
        {0xFFFF4028u, ErrorArguments(), kOverflowMessage},
        {0xFFFF402Au, ErrorArguments(), "Driver error code 0xffff402a : (undefined error)"},
        {0xFFFFFFFFu, ErrorArguments(), "Driver error code 0xffffffff : (undefined error)"},
        {0x00000001u, ErrorArguments(), "Driver error code 0x1 : (undefined error)"},
        {0xFFFF400Bu, ErrorArguments("No slots to connect to"),
         "Driver error code 0xffff400b : Unable to connect to the specified instrument.  Error "
         "'No slots to connect to'"},
        {0x7FFF4001u, ErrorArguments(), "Driver error code 0x7fff4001 : IO layer error on close."},
        // Argument texts are inserted as they are, never read as templates or formats.
        {0xFFFF401Eu, ErrorArguments("%s %d %n"),
         "Driver error code 0xffff401e : IO error: %s %d %n."},
        {0x8004704Cu, ErrorArguments("=%s"), "The =%s value in the option string is unknown."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorQueue::FormatMessage(StatusCode(c.code), c.arguments), c.message)
            << Hex(StatusCode(c.code));
    }
}

TEST(ErrorQueueFormatMessage, FillTemplateReplacesOnlyPercentS) {
    // The arguments are used up by "%s" alone: "%d" and "%%" are copied as they stand and do not
    // consume one, so "a" and "b" go to the two "%s".
    EXPECT_EQ(FillTemplate("%d %s %% %s", ErrorArguments("a", "b")), "%d a %% b");
    // Six placeholders meet five arguments, and the sixth is replaced by nothing.
    EXPECT_EQ(FillTemplate("%s%s%s%s%s%s", ErrorArguments("1", "2", "3", "4", "5")), "12345");
    // A percent sign at the very end has no character after it, so it is copied without reading
    // past the text.
    EXPECT_EQ(FillTemplate("trailing %", ErrorArguments("a")), "trailing %");
    EXPECT_EQ(FillTemplate(nullptr, ErrorArguments("a")), "");
}

// ---------------------------------------------------------------------------------------------
// Timestamp

TEST(ErrorQueueTimestamp, HasTheFixedTwentyFourCharacterForm) {
    struct Case {
        int year, month, day, weekday, hour, minute, second;
        const char* text;
    };
    const Case cases[] = {
        {2026, 11, 15, 2, 2, 7, 57, "Tue Dec 15 02:07:57 2026"},
        {2024, 0, 1, 1, 0, 0, 0, "Mon Jan  1 00:00:00 2024"},
        {1999, 6, 9, 0, 23, 59, 59, "Sun Jul  9 23:59:59 1999"},
        {2031, 5, 30, 6, 12, 30, 5, "Sat Jun 30 12:30:05 2031"},
    };
    for (const Case& c : cases) {
        // Zeroing the structure first gives the fields not set below a defined value.
        std::tm time{};
        // std::tm counts years from 1900 and months from 0, so the first case becomes year 126 and
        // month 11, printed as 2026 and Dec.
        time.tm_year = c.year - 1900;
        time.tm_mon = c.month;
        time.tm_mday = c.day;
        // The weekday name is taken from this field and not worked out from the date: 30 June 2031
        // is a Monday, yet the case passes 6 and expects "Sat".
        time.tm_wday = c.weekday;
        time.tm_hour = c.hour;
        time.tm_min = c.minute;
        time.tm_sec = c.second;
        EXPECT_EQ(FormatTimestamp(time), c.text);
    }

    const std::string now = ErrorQueue::GetTimestamp();
    // The length is fixed because a day below 10 is padded with a space: 3 + 1 + 3 + 1 + 2 + 1 + 8
    // + 1 + 4 = 24, with no line break at the end.
    EXPECT_EQ(now.size(), 24u) << now;
    // The current time cannot be compared with a literal, so its shape is matched over the whole
    // string. The seconds pattern also lets a leap second, 60, through.
    EXPECT_TRUE(std::regex_match(
        now, std::regex("(Sun|Mon|Tue|Wed|Thu|Fri|Sat) "
                        "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                        "( [1-9]|[12][0-9]|3[01]) [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}")))
        << now;
}

// ---------------------------------------------------------------------------------------------
// The queue in a session, with its log open

class ErrorQueueTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a log
    // that did not open.
    void SetUp() override { ASSERT_STATUS(0, session.GetLogFile().Open(logPath, "w")); }

    ErrorQueue& queue() { return session.GetErrorQueue(); }
    std::vector<std::string> LogLines() { return ReadLines(logPath); }

    // Reports and returns the thrown record; fails the test when nothing is thrown.
    ZelkException ReportExpectingThrow(std::int32_t status) {
        try {
            queue().ReportStatus(status);
        } catch (const ZelkException& thrown) {
            // The record is returned by value, because the exception object ends with its handler.
            return thrown;
        }
        // This marks the test as failed but does not stop it, so a record still has to be
        // returned; its code is 0.
        ADD_FAILURE() << "no throw for " << Hex(status);
        return {};
    }

    // Takes every entry with ErrorQuery, oldest first.
    std::vector<std::pair<std::int32_t, std::string>> Drain() {
        std::vector<std::pair<std::int32_t, std::string>> taken;
        // The count is read once, before the first take. The loop therefore ends even if
        // ErrorQuery removed nothing, and it does not query a queue that was empty from the start.
        for (std::size_t count = queue().GetEntryCount(); count > 0; --count) {
            // The value -1 makes a code that ErrorQuery failed to write stand out in the result.
            std::int32_t code = -1;
            std::string message;
            EXPECT_STATUS(0, queue().ErrorQuery(&code, &message));
            taken.emplace_back(code, message);
        }
        return taken;
    }

    // Declaration order matters here: the log path is built from the folder, and members are
    // destroyed in reverse, so the session with its open log goes before the folder.
    test::ScratchFolder folder{"error_queue"};
    std::string logPath = folder.File("queue.log");
    LibrarySession session;
};

TEST_F(ErrorQueueTest, StartsEmptyWithSuccessAndThrowOnError) {
    EXPECT_EQ(queue().GetEntryCount(), 0u);
    EXPECT_EQ(queue().GetCurrent().code, 0);
    EXPECT_EQ(queue().GetCurrent().message, "Success.");
    EXPECT_TRUE(queue().GetThrowOnError());
    EXPECT_FALSE(queue().GetThrowAlways());
}

TEST_F(ErrorQueueTest, PushThenReportOfTheSameCodeRecordsOnceLogsOnceAndThrowsTheArguments) {
    // A push hands back the code it was given and does not throw, although throwing on errors is
    // on by default.
    EXPECT_STATUS(kInvalidValue,
                  queue().PushError(kInvalidValue, "x", "Initialize", "optionsString", "", ""));
    EXPECT_EQ(queue().GetEntryCount(), 1u);
    EXPECT_TRUE(LogLines().empty()) << "a push never logs";

    // The code equals the current one, so the report adds no entry and takes over the pushed
    // texts; the record and the log line both carry the filled message.
    const ZelkException thrown = ReportExpectingThrow(kInvalidValue);
    EXPECT_STATUS(kInvalidValue, thrown.code);
    EXPECT_EQ(thrown.message, kInvalidValueMessage);
    EXPECT_EQ(thrown.arguments, ErrorArguments("x", "Initialize", "optionsString"));
    EXPECT_EQ(queue().GetEntryCount(), 1u);
    EXPECT_EQ(LogLines(), std::vector<std::string>{std::string("Error:  ") + kInvalidValueMessage});
}

// A report of another code after a push must not carry the pushed code's texts.
TEST_F(ErrorQueueTest, ReportOfADifferentCodeDropsThePushedArguments) {
    queue().PushError(kInvalidValue, "x", "Initialize", "optionsString");
    // This code differs from the pushed one, so it becomes an entry of its own and the texts are
    // cleared first. Its single placeholder is then filled with nothing, which leaves the two
    // spaces after "The" in the message below.
    const ZelkException thrown = ReportExpectingThrow(kUnknownOptionValue);
    EXPECT_STATUS(kUnknownOptionValue, thrown.code);
    EXPECT_EQ(thrown.arguments, ErrorArguments());
    EXPECT_EQ(thrown.message, "The  value in the option string is unknown.");
    EXPECT_EQ(queue().GetCurrent().arguments, ErrorArguments());
    EXPECT_EQ(queue().GetEntryCount(), 2u);
}

TEST_F(ErrorQueueTest, RepeatedWarningIsRecordedOnceLoggedTwiceAndReturned) {
    EXPECT_STATUS(kWarning, queue().ReportStatus(kWarning));
    // The current code is already kWarning, so the entry is skipped, but logging does not depend
    // on that comparison and a second line is written.
    EXPECT_STATUS(kWarning, queue().ReportStatus(kWarning));
    EXPECT_EQ(queue().GetEntryCount(), 1u);
    const std::string line = "Warning:  Driver error code 0x7fff4001 : IO layer error on close.";
    EXPECT_EQ(LogLines(), (std::vector<std::string>{line, line}));
}

TEST_F(ErrorQueueTest, SuccessAfterAnErrorResetsCurrentAndTheErrorIsRecordedAgain) {
    queue().SetThrowFlags(false, false);
    EXPECT_STATUS(kStackError, queue().ReportStatus(kStackError));
    // Success adds no entry, yet it replaces the current code. The next kStackError therefore no
    // longer counts as a repeat and becomes the second entry.
    EXPECT_STATUS(0, queue().ReportStatus(0));
    EXPECT_EQ(queue().GetCurrent().code, 0);
    EXPECT_EQ(queue().GetCurrent().message, "Success.");
    EXPECT_EQ(queue().GetEntryCount(), 1u);
    EXPECT_STATUS(kStackError, queue().ReportStatus(kStackError));
    EXPECT_EQ(queue().GetEntryCount(), 2u);
    EXPECT_EQ(LogLines().size(), 2u) << "success is not logged";
}

TEST_F(ErrorQueueTest, ThrowFlagsDecideWhatIsThrown) {
    struct Case {
        bool throwOnError;
        bool throwAlways;
        std::int32_t status;
        bool throws;
    };
    // throwOnError covers negative codes and lets the warning and success return. throwAlways
    // throws for the warning and even for status 0, with throwOnError off.
    const Case cases[] = {
        {true, false, kStackError, true},   {true, false, kWarning, false}, {true, false, 0, false},
        {false, false, kStackError, false}, {false, true, kWarning, true},  {false, true, 0, true},
        {true, true, kStackError, true},
    };
    for (const Case& c : cases) {
        // Without this, an error left current by one case could be taken for a repeat in the next,
        // and the entry count at the end of the loop would include earlier cases.
        queue().Clear();
        queue().SetThrowFlags(c.throwOnError, c.throwAlways);
        EXPECT_EQ(queue().GetThrowOnError(), c.throwOnError);
        EXPECT_EQ(queue().GetThrowAlways(), c.throwAlways);
        bool threw = false;
        // None of the cases uses -1, so a result that was never assigned cannot pass for a
        // returned status.
        std::int32_t result = -1;
        try {
            result = queue().ReportStatus(c.status);
        } catch (const ZelkException& thrown) {
            threw = true;
            EXPECT_STATUS(c.status, thrown.code);
        }
        EXPECT_EQ(threw, c.throws)
            << Hex(c.status) << " onError " << c.throwOnError << " always " << c.throwAlways;
        if (!threw) {
            EXPECT_STATUS(c.status, result);
        }
        // The queue's state survives the throw: the status is recorded either way.
        EXPECT_EQ(queue().GetEntryCount(), c.status != 0 ? 1u : 0u);
    }
}

TEST_F(ErrorQueueTest, ThrownRecordIsLoggedBeforeTheThrow) {
    ReportExpectingThrow(kStackError);
    // The throw leaves ReportStatus at once, so a line found here must have been written before
    // it.
    EXPECT_EQ(LogLines(), std::vector<std::string>{
                              "Error:  Driver error code 0xbaad0010 : Connection timed out."});
}

TEST_F(ErrorQueueTest, ReportingWithoutAnOpenLogStillRecordsAndThrows) {
    session.GetLogFile().Close();
    queue().SetThrowFlags(false, false);
    EXPECT_STATUS(kStackError, queue().ReportStatus(kStackError));
    EXPECT_EQ(queue().GetEntryCount(), 1u);
    queue().SetThrowFlags(true, false);
    // kInvalidValue differs from the current kStackError, so this is a new report and not a
    // repeat.
    EXPECT_STATUS(kInvalidValue, ReportExpectingThrow(kInvalidValue).code);
}

// Statuses 0x80000001, 0x80000002, ... all differ from each other.
std::int32_t NthStatus(std::size_t n) {
    // Consecutive reports must differ, or the queue would skip them as repeats and the counts
    // below would not hold. For n = 500 the result is 0x800001F4.
    return StatusCode(0x80000000u + static_cast<std::uint32_t>(n));
}

TEST_F(ErrorQueueTest, OverflowRecordFollowsTheFiveHundredthStatusAndLaterOnesAreLost) {
    queue().SetThrowFlags(false, false);
    for (std::size_t n = 1; n <= 499; ++n) {
        queue().ReportStatus(NthStatus(n));
    }
    EXPECT_EQ(queue().GetEntryCount(), 499u);
    // The 500th status is still recorded and brings the overflow record with it, so the count goes
    // from 499 to 501 in one call.
    queue().ReportStatus(NthStatus(500));
    EXPECT_EQ(queue().GetEntryCount(), 501u);
    EXPECT_STATUS(NthStatus(500), queue().GetCurrent().code) << "not the overflow record";
    for (std::size_t n = 501; n <= 510; ++n) {
        // A status that finds no room is still returned to the caller unchanged.
        EXPECT_STATUS(NthStatus(n), queue().ReportStatus(NthStatus(n)));
    }
    EXPECT_EQ(queue().GetEntryCount(), 501u);
    // There is one line for each of the 510 reports, so the overflow record itself does not reach
    // the log.
    EXPECT_EQ(LogLines().size(), 510u) << "lost statuses are still logged";

    const auto taken = Drain();
    ASSERT_EQ(taken.size(), 501u);
    for (std::size_t n = 1; n <= 500; ++n) {
        // Entry n sits at index n - 1, which leaves index 500 for the overflow record. ASSERT
        // stops at the first mismatch instead of reporting the hundreds that would follow.
        ASSERT_STATUS(NthStatus(n), taken[n - 1].first) << "entry " << n;
    }
    EXPECT_EQ(taken[0].second, "Driver error code 0x80000001 : (undefined error)");
    EXPECT_STATUS(kOverflow, taken[500].first);
    EXPECT_EQ(taken[500].second, kOverflowMessage);
    // Taking the last entry resets the current status.
    EXPECT_EQ(queue().GetCurrent().code, 0);
    EXPECT_EQ(queue().GetCurrent().message, "Success.");
}

// After entries are taken from a full queue, new statuses are recorded again, behind the single
// overflow record, instead of a fresh overflow record for each.
TEST_F(ErrorQueueTest, AfterTakingFromAFullQueueNewStatusesAreRecordedAgain) {
    queue().SetThrowFlags(false, false);
    for (std::size_t n = 1; n <= 500; ++n) {
        queue().ReportStatus(NthStatus(n));
    }
    std::int32_t code = 0;
    std::string message;
    ASSERT_STATUS(0, queue().ErrorQuery(&code, &message));
    ASSERT_STATUS(NthStatus(1), code);
    ASSERT_STATUS(0, queue().ErrorQuery(&code, &message));
    // Of the 501 entries two are gone, which leaves 498 statuses and the overflow record. The
    // limit of 500 counts statuses alone, so there is room for two more.
    ASSERT_EQ(queue().GetEntryCount(), 499u);

    queue().ReportStatus(NthStatus(600));
    queue().ReportStatus(NthStatus(601));
    queue().ReportStatus(NthStatus(602));  // the queue holds 500 statuses again: lost
    // 499 + 2 = 501. Neither the refilling by status 601 nor the loss of 602 adds a second
    // overflow record, because the first is still in the queue.
    EXPECT_EQ(queue().GetEntryCount(), 501u);

    const auto taken = Drain();
    ASSERT_EQ(taken.size(), 501u);
    // Statuses 3 to 500 take indexes 0 to 497, the older overflow record keeps its place at 498,
    // and 600 and 601 follow it.
    EXPECT_STATUS(NthStatus(3), taken[0].first);
    EXPECT_STATUS(NthStatus(500), taken[497].first);
    EXPECT_STATUS(kOverflow, taken[498].first);
    EXPECT_STATUS(NthStatus(600), taken[499].first);
    EXPECT_STATUS(NthStatus(601), taken[500].first);
}

TEST_F(ErrorQueueTest, AFullQueueWhoseOverflowRecordWasTakenMarksTheNextLossAgain) {
    queue().SetThrowFlags(false, false);
    for (std::size_t n = 1; n <= 500; ++n) {
        queue().ReportStatus(NthStatus(n));
    }
    // This takes the overflow record along with the statuses, so the next filling has to produce a
    // new one. The returned list is not needed.
    Drain();
    for (std::size_t n = 1001; n <= 1500; ++n) {
        queue().ReportStatus(NthStatus(n));
    }
    EXPECT_EQ(queue().GetEntryCount(), 501u);
    const auto taken = Drain();
    ASSERT_EQ(taken.size(), 501u);
    EXPECT_STATUS(NthStatus(1500), taken[499].first);
    EXPECT_STATUS(kOverflow, taken[500].first);
}

TEST_F(ErrorQueueTest, PushesStopAtFiveHundredWithoutOverflowRecordUntilANewReportMarksTheLoss) {
    for (std::size_t n = 1; n <= 505; ++n) {
        // Pushes past the 500th add neither an entry nor an overflow record, but they still
        // replace the current code and its arguments, as the checks on status 505 show.
        queue().PushError(NthStatus(n), "a");
    }
    EXPECT_EQ(queue().GetEntryCount(), 500u);
    EXPECT_STATUS(NthStatus(505), queue().GetCurrent().code);
    EXPECT_EQ(queue().GetCurrent().arguments[0], "a");
    EXPECT_TRUE(LogLines().empty());

    // The queue now holds 500 statuses and no overflow record: a report of another code is not
    // recorded, but it marks the loss.
    queue().SetThrowFlags(false, false);
    // The one entry this adds is the overflow record, bringing the total to 501. The reported code
    // is found as the current status and not among the taken entries.
    EXPECT_STATUS(kStackError, queue().ReportStatus(kStackError));
    EXPECT_STATUS(kStackError, queue().GetCurrent().code);
    const auto taken = Drain();
    ASSERT_EQ(taken.size(), 501u);
    EXPECT_STATUS(NthStatus(500), taken[499].first);
    EXPECT_STATUS(kOverflow, taken[500].first);
}

TEST_F(ErrorQueueTest, ErrorQueryRefusesANullCodePointerAndChangesNothing) {
    queue().PushError(kInvalidValue, "x");
    std::string message = "unchanged";
    // The pointer is checked before anything is taken, so the entry stays available for a later
    // call with valid arguments.
    EXPECT_STATUS(StatusCode(0xFFFF400Eu), queue().ErrorQuery(nullptr, &message));
    EXPECT_EQ(message, "unchanged");
    EXPECT_EQ(queue().GetEntryCount(), 1u);
}

TEST_F(ErrorQueueTest, ErrorQueryOnAnEmptyQueueWithoutSlotsAnswersSuccess) {
    // A starting value other than 0 shows that the query writes the code even when it has no entry
    // to give.
    std::int32_t code = 12345;
    std::string message;
    EXPECT_STATUS(0, queue().ErrorQuery(&code, &message));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(message, "Success.");
}

TEST_F(ErrorQueueTest, ErrorQueryTakesOldestFirstAndKeepsCurrentUntilEmpty) {
    queue().SetThrowFlags(false, false);
    queue().PushError(kInvalidValue, "x", "Initialize", "optionsString");
    // This repeats the pushed code, so the queue holds two entries after the next line:
    // kInvalidValue and kWarning.
    queue().ReportStatus(kInvalidValue);
    queue().ReportStatus(kWarning);

    std::int32_t code = 0;
    std::string message;
    EXPECT_STATUS(0, queue().ErrorQuery(&code, &message));
    EXPECT_STATUS(kInvalidValue, code);
    // The entry keeps the message with its texts filled in, although the current status has moved
    // on to the warning.
    EXPECT_EQ(message, kInvalidValueMessage);
    EXPECT_STATUS(kWarning, queue().GetCurrent().code) << "entries remain";

    // A null message pointer is allowed.
    EXPECT_STATUS(0, queue().ErrorQuery(&code, nullptr));
    EXPECT_STATUS(kWarning, code);
    EXPECT_EQ(queue().GetCurrent().code, 0);
    EXPECT_EQ(queue().GetCurrent().message, "Success.");
}

TEST_F(ErrorQueueTest, ClearDropsEntriesAndRestoresSuccess) {
    queue().PushError(kInvalidValue, "x");
    queue().PushError(kUnknownOptionValue, "y");
    queue().Clear();
    EXPECT_EQ(queue().GetEntryCount(), 0u);
    EXPECT_EQ(queue().GetCurrent().code, 0);
    EXPECT_EQ(queue().GetCurrent().message, "Success.");
    // The former code is new again after a clear.
    queue().SetThrowFlags(false, false);
    queue().ReportStatus(kInvalidValue);
    EXPECT_EQ(queue().GetEntryCount(), 1u);
}

TEST_F(ErrorQueueTest, SuccessWithQueryInstrStatusAndNoSlotOfTheModuleTypeReturnsSuccess) {
    session.GetOptions().queryInstrStatus = true;
    // The options are set directly, without Initialize, so the session has no slots at all and the
    // poll finds nothing to ask.
    session.GetOptions().moduleType = 8;
    EXPECT_STATUS(0, queue().ReportStatus(0));
    EXPECT_EQ(queue().GetEntryCount(), 0u);
    EXPECT_TRUE(LogLines().empty());
}

TEST_F(ErrorQueueTest, DriverPrefixFollowsTheModuleType) {
    const std::pair<std::int32_t, const char*> cases[] = {
        {1, "ZelkSwitch: "}, {2, "ZelkDmm: "}, {3, "ZelkLxiSync: "}, {8, ""}, {-1, ""}, {0, ""}};
    // The module type is changed on the same session between calls, so the prefix has to be worked
    // out from the options each time. Types without a name give an empty prefix.
    for (const auto& [moduleType, prefix] : cases) {
        session.GetOptions().moduleType = moduleType;
        EXPECT_EQ(queue().GetDriverPrefix(), prefix) << moduleType;
    }
}

}  // namespace
}  // namespace zelk::test
