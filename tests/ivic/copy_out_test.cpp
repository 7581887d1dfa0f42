// The string and array rules: results, what is written, and that nothing is written outside the
// caller's buffer (each buffer ends at a no-access page, and a padded copy shows the bytes after
// the size untouched).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "array_rule_check.h"
#include "guarded_memory.h"
#include "ivic/IviCCopyOut.h"
#include "ivic/IviCStatus.h"
#include "tests/support/status_assertions.h"

namespace {

using zelk::ivic::ArraySource;
using zelk::ivic::CopyArrayToViArray;
using zelk::ivic::CopyTextToViBuffer;
using zelk::testing::GuardedMemory;

// No case's text contains this byte, so any byte the copy writes shows up as a change.
constexpr char kUntouched = '\x5A';
constexpr std::size_t kPadding = 8;

// One call and its outcome: the result is 0 when the text and its terminator fit, otherwise the
// size they need. expectedBytes includes the terminator.
struct StringCase {
    std::string_view text;
    std::int32_t bufferSize;
    std::int32_t expectedResult;
    std::string_view expectedBytes;  // the bytes written, from the buffer's start
};

// Bytes written by one copy into a buffer of bufferSize bytes ending at a no-access page.
std::string WrittenAtGuard(const StringCase& c, std::size_t written, std::int32_t& result) {
    // A zero or negative size becomes an empty buffer, while the copy below still receives the
    // original bufferSize.
    const std::size_t size = c.bufferSize > 0 ? static_cast<std::size_t>(c.bufferSize) : 0;
    GuardedMemory memory(size);
    char* buffer = memory.Data();
    std::fill_n(buffer, size, kUntouched);
    result = CopyTextToViBuffer(c.text, buffer, c.bufferSize);
    // The min keeps this read off the no-access page. A byte the copy failed to write comes back
    // as kUntouched and breaks the comparison.
    return std::string(buffer, std::min(written, size));
}

TEST(StringRuleTest, CopiesOrTruncatesAndReturnsTheNeededSize) {
    using namespace std::string_view_literals;
    // "123456" needs 7 bytes with its terminator: size 7 gives 0, while size 4 stores "123" plus
    // the terminator and returns 7. The sv suffix keeps that terminator in the view's length,
    // which a plain literal would drop.
    const StringCase cases[] = {
        {"123456", 7, 0, "123456\0"sv},
        {"123456", 8, 0, "123456\0"sv},
        {"123456", 6, 7, "12345\0"sv},
        {"123456", 4, 7, "123\0"sv},
        {"123456", 1, 7, "\0"sv},
        {"123456", 0, 7, ""},
        {"123456", -1, 7, ""},
        {"123456", INT32_MIN, 7, ""},
        {"", 1, 0, "\0"sv},
        {"", 0, 1, ""},
        {"ab\xC3\xA9", 4, 5, "ab\xC3\0"sv},  // a multi-byte character may be cut
    };
    for (const StringCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "text \"" << c.text << "\" size " << c.bufferSize);

        std::int32_t result = -1;
        // This call also fills result, so the status check has to come after it.
        EXPECT_EQ(std::string(c.expectedBytes), WrittenAtGuard(c, c.expectedBytes.size(), result));
        EXPECT_STATUS(c.expectedResult, result);

        // In a larger buffer, every byte after the written ones stays as it was.
        const std::size_t size = c.bufferSize > 0 ? static_cast<std::size_t>(c.bufferSize) : 0;
        std::string padded(size + kPadding, kUntouched);
        EXPECT_STATUS(c.expectedResult, CopyTextToViBuffer(c.text, padded.data(), c.bufferSize));
        // For "123456" at size 8 this is 7 written bytes and 9 untouched ones, so the unused last
        // byte of the buffer is checked as well as the padding.
        std::string expected(c.expectedBytes);
        expected.resize(padded.size(), kUntouched);
        EXPECT_EQ(expected, padded);
    }
}

TEST(StringRuleTest, NullBufferWritesNothingAndReturnsTheNeededSize) {
    for (const std::int32_t size : {7, 1, 0, -1}) {
        // Even size 7, which would hold the whole text, returns the needed size and not 0 when
        // there is no buffer.
        EXPECT_STATUS(7, CopyTextToViBuffer("123456", nullptr, size)) << size;
        EXPECT_STATUS(1, CopyTextToViBuffer("", nullptr, size)) << size;
    }
}

struct ArrayCase {
    const char* what;
    ArraySource source;
    std::int32_t arraySize;
    std::int32_t expectedStatus;
    // Also the number of leading elements of `five` that the caller's array must hold afterwards.
    std::int32_t expectedActual;
};

TEST(ArrayRuleTest, CopiesAtMostTheArraySizeAndSetsTheActualSize) {
    const std::vector<double> five = {1.5, 2.5, 3.5, 4.5, 5.5};
    const std::int32_t unmapped = zelk::ivic::kViStatusUnmapped;
    // Unlike strings, a cut array is no special result: five into three gives status 0 and actual
    // size 3.
    const ArrayCase cases[] = {
        {"five into three", ArraySource::Of(five), 3, 0, 3},
        {"five into eight", ArraySource::Of(five), 8, 0, 5},
        {"five into five", ArraySource::Of(five), 5, 0, 5},
        {"five into none", ArraySource::Of(five), 0, 0, 0},
        {"negative size", ArraySource::Of(five), -4, 0, 0},
        {"empty result", ArraySource::Of({}), 4, 0, 0},
        {"no result array", ArraySource::None(), 4, 0, 0},
        {"unreadable result", ArraySource::Unreadable(), 4, unmapped, 0},
    };
    for (const ArrayCase& c : cases) {
        SCOPED_TRACE(c.what);
        zelk::testing::ExpectArrayRule<std::int32_t>(
            [&](double* array, std::int32_t* actual) {
                return CopyArrayToViArray(c.source, array, c.arraySize, actual);
            },
            c.arraySize, c.expectedStatus,
            std::vector<double>(five.begin(), five.begin() + c.expectedActual));
    }
}

TEST(ArrayRuleTest, NullCallerArrayFailsAndLeavesTheActualSize) {
    const std::vector<double> five = {1, 2, 3, 4, 5};
    for (const ArraySource& source :
         {ArraySource::Of(five), ArraySource::None(), ArraySource::Unreadable()}) {
        // An arbitrary start value that no copy of five elements would store, so a write to it is
        // noticed.
        std::int32_t actual = 77;
        // The status is the same for all three sources, so the null array takes precedence even
        // over an unreadable one, which otherwise gives kViStatusUnmapped.
        EXPECT_STATUS(0x80000000u, CopyArrayToViArray(source, nullptr, 5, &actual));
        EXPECT_EQ(77, actual);
    }
}

}  // namespace
