// Argument formats: byte order, value counts, receive rules for arrays, and format errors.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "argument_format.h"
#include "stack_errors.h"
#include "stack_test_helpers.h"

namespace zelk::stack::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// Checks the wire encoding of argument lists in both directions: EncodeArguments turns values into
// bytes under a small format language and DecodeArguments reads them back. Table rows carry a
// lambda, since each format takes variables of other types, and the loop compares the bytes as
// well as the returned number of values. A result is either that number or a status code from
// StackErrors. In the receive tests the count and the data pointer are both input and output: a
// null pointer asks for an allocated block, which FreeReceivedArray releases, while a non-null one
// names a caller buffer whose capacity is given in the count.
struct EncodeCase {
    const char* name;
    // The variables live inside the lambda, so their addresses are valid just for the duration of
    // the encoding call.
    std::function<int32_t(Bytes&)> encode;
    Bytes expected;
    // Values, not bytes or tokens: an array token gives two, its count and its data, while a %84
    // pair gives one.
    int32_t count;
};

TEST(ArgumentFormat, EncodesEveryWidthBigEndianAndCountsValues) {
    const EncodeCase cases[] = {
        {"%1",
         [](Bytes& out) {
             uint8_t v = 0xAB;
             return EncodeArguments(out, "%1", &v);
         },
         {0xAB},
         1},
        {"%2",
         [](Bytes& out) {
             uint16_t v = 0x1234;
             return EncodeArguments(out, "%2", &v);
         },
         {0x12, 0x34},
         1},
        {"%4",
         [](Bytes& out) {
             // In two's complement -2 is 0xFFFFFFFE, sent with the high byte first.
             int32_t v = -2;
             return EncodeArguments(out, "%4", &v);
         },
         {0xFF, 0xFF, 0xFF, 0xFE},
         1},
        {"%41 sub-width ignored",
         [](Bytes& out) {
             uint32_t v = 0x01020304;
             return EncodeArguments(out, "%41", &v);
         },
         {1, 2, 3, 4},
         1},
        {"%8 double",
         [](Bytes& out) {
             // As an IEEE 754 double, 1.0 has sign 0, biased exponent 1023 (0x3FF) and a zero
             // fraction, hence the leading bytes 3F F0.
             double v = 1.0;
             return EncodeArguments(out, "%8", &v);
         },
         {0x3F, 0xF0, 0, 0, 0, 0, 0, 0},
         1},
        {"%8 int64",
         [](Bytes& out) {
             // The halves differ (high word 2, low word 1), so exchanged words would show up in
             // the bytes.
             int64_t v = (int64_t{2} << 32) | 1;
             return EncodeArguments(out, "%8", &v);
         },
         {0, 0, 0, 2, 0, 0, 0, 1},
         1},
        {"%84 pair",
         [](Bytes& out) {
             // Each word is put into big-endian order on its own and the words keep their order.
             // Taken as one 64-bit value on a little-endian host, the pair would come out as 2, 1.
             int32_t pair[2] = {1, 2};
             return EncodeArguments(out, "%84", pair);
         },
         {0, 0, 0, 1, 0, 0, 0, 2},
         1},
        {"%4 %8",
         [](Bytes& out) {
             int32_t a = 7;
             // -2.5 is -1.25 x 2: sign 1 and exponent 1024 give 0xC00, the fraction 0.25 gives a
             // 4, so the double starts with C0 04.
             double b = -2.5;
             return EncodeArguments(out, "%4 %8", &a, &b);
         },
         {0, 0, 0, 7, 0xC0, 0x04, 0, 0, 0, 0, 0, 0},
         2},
        {"%2%2 without blank",
         [](Bytes& out) {
             uint16_t a = 1, b = 2;
             return EncodeArguments(out, "%2%2", &a, &b);
         },
         {0, 1, 0, 2},
         2},
        {"%a4",
         [](Bytes& out) {
             int32_t count = 3;
             int32_t data[3] = {1, 2, 3};
             // An array is passed as the address of a pointer to its data. Receiving takes the
             // same argument shape, and there the pointer itself can be replaced by that of an
             // allocated block.
             int32_t* p = data;
             return EncodeArguments(out, "%a4", &count, &p);
         },
         {0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3},
         2},
        {"%a1 text with terminator",
         [](Bytes& out) {
             // The count covers the two letters and the zero byte; with 2 the terminator would not
             // travel.
             int32_t count = 3;
             const char* text = "AB";
             return EncodeArguments(out, "%a1", &count, &text);
         },
         {0, 0, 0, 3, 'A', 'B', 0},
         2},
        {"%a2",
         [](Bytes& out) {
             int32_t count = 2;
             uint16_t data[2] = {0x0102, 0x0304};
             uint16_t* p = data;
             return EncodeArguments(out, "%a2", &count, &p);
         },
         {0, 0, 0, 2, 1, 2, 3, 4},
         2},
        {"%a8",
         [](Bytes& out) {
             int32_t count = 1;
             double data[1] = {2.0};
             double* p = data;
             return EncodeArguments(out, "%a8", &count, &p);
         },
         {0, 0, 0, 1, 0x40, 0, 0, 0, 0, 0, 0, 0},
         2},
        {"%a84",
         [](Bytes& out) {
             // The count is in pairs, not in words: one element covers both integers, 8 bytes.
             int32_t count = 1;
             int32_t data[2] = {5, 6};
             int32_t* p = data;
             return EncodeArguments(out, "%a84", &count, &p);
         },
         {0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 6},
         2},
        {"empty array with null data",
         [](Bytes& out) {
             // With a count of zero a null data pointer is accepted; with a count of 2 it gives
             // InvalidBuffer, as the test of missing pointers shows.
             int32_t count = 0;
             uint8_t* p = nullptr;
             return EncodeArguments(out, "%a1", &count, &p);
         },
         {0, 0, 0, 0},
         2},
        {"%4 %a1 %a1",
         [](Bytes& out) {
             // An empty text still sends its zero byte, so each count is 1 and the second count
             // starts at the unaligned offset 4 + 4 + 1 = 9. Five values: the status and two for
             // each array.
             int32_t status = 0, n1 = 1, n2 = 1;
             const char* a = "";
             const char* b = "";
             return EncodeArguments(out, "%4 %a1 %a1", &status, &n1, &a, &n2, &b);
         },
         {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0},
         5},
        {"empty format", [](Bytes& out) { return EncodeArguments(out, ""); }, {}, 0},
        {"null format", [](Bytes& out) { return EncodeArguments(out, nullptr); }, {}, 0},
        {"trailing % ignored",
         [](Bytes& out) {
             uint8_t v = 9;
             return EncodeArguments(out, "%1 %", &v);
         },
         {9},
         1},
        {"trailing %a moves the count only",
         [](Bytes& out) {
             // Without a width after %a the count is written and counted, but no data pointer is
             // asked for.
             int32_t n = 0;
             return EncodeArguments(out, "%a", &n);
         },
         {0, 0, 0, 0},
         1},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        EXPECT_EQ(c.encode(out), c.count);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(ArgumentFormat, CountsNineValuesForStatusThreeArraysAndTwoScalars) {
    // One status, three arrays of two values each and two scalars make 1 + 6 + 2 = 9. The zero
    // count lets the null data pointer stand for all three arrays.
    int32_t status = 0, n = 0;
    int32_t* none = nullptr;
    double d = 0;
    Bytes out;
    EXPECT_EQ(EncodeArguments(out, "%4 %a4 %a4 %a4 %8 %8", &status, &n, &none, &n, &none, &n, &none,
                              &d, &d),
              9);
}

TEST(ArgumentFormat, DecodesWhatItEncodes) {
    int32_t a = -123456;
    double b = 3.25;
    int64_t c = -5;
    uint16_t d = 0xBEEF;
    int32_t pair[2] = {-1, 7};
    Bytes wire;
    // The payload is 4 + 8 + 8 + 2 + 8 = 30 bytes. The double and the 64-bit integer share %8, so
    // the format carries no type: the reader has to supply variables that match the writer's.
    ASSERT_EQ(EncodeArguments(wire, "%4 %8 %8 %2 %84", &a, &b, &c, &d, pair), 5);

    int32_t a2 = 0;
    double b2 = 0;
    int64_t c2 = 0;
    uint16_t d2 = 0;
    int32_t pair2[2] = {};
    size_t used = 0;
    EXPECT_EQ(
        DecodeArgumentsV(wire, "%4 %8 %8 %2 %84", Values(&a2, &b2, &c2, &d2, pair2).List(), &used),
        5);
    EXPECT_EQ(used, wire.size());
    EXPECT_EQ(a2, a);
    EXPECT_EQ(b2, b);
    EXPECT_EQ(c2, c);
    EXPECT_EQ(d2, d);
    EXPECT_EQ(pair2[0], -1);
    EXPECT_EQ(pair2[1], 7);
}

struct ErrorCase {
    const char* format;
    int32_t expected;
};

// Digits that name no width give UnsupportedSize, while zero, letters and stray characters give
// BadFormat. A tab is not accepted as a separator, and a valid token in front does not save a bad
// one behind it.
TEST(ArgumentFormat, RefusesBadWidthsAndBadCharactersWhenSizingAndReading) {
    const ErrorCase cases[] = {
        {"%3", StackErrors::UnsupportedSize}, {"%5", StackErrors::UnsupportedSize},
        {"%6", StackErrors::UnsupportedSize}, {"%7", StackErrors::UnsupportedSize},
        {"%9", StackErrors::UnsupportedSize}, {"%a3", StackErrors::UnsupportedSize},
        {"%0", StackErrors::BadFormat},       {"%b", StackErrors::BadFormat},
        {"4", StackErrors::BadFormat},        {"%a0", StackErrors::BadFormat},
        {"%ax", StackErrors::BadFormat},      {"%4 x", StackErrors::BadFormat},
        {"%4\t%4", StackErrors::BadFormat},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.format);
        // A zero count and a valid data pointer satisfy the array checks, which leaves the format
        // as the cause of the failure.
        uint64_t value = 0;
        int32_t count = 0;
        uint64_t* data = &value;
        Bytes out;
        // The size pass fails before anything is written.
        EXPECT_STATUS(c.expected, EncodeArguments(out, c.format, &count, &data));
        EXPECT_TRUE(out.empty());
        const Bytes payload(16, 0);
        EXPECT_STATUS(c.expected, DecodeArguments(payload, c.format, &count, &data));
    }
}

TEST(ArgumentFormat, RefusesMissingPointersAndNegativeSizes) {
    Bytes out;
    int32_t a = 1;
    EXPECT_STATUS(StackErrors::InvalidBuffer, EncodeArgumentsV(out, "%4", ValueList{}));
    // The second token finds no pointer left in the list. The first one is valid, yet its bytes
    // are not written either, as the check for empty output below confirms.
    EXPECT_STATUS(StackErrors::InvalidBuffer, EncodeArguments(out, "%4 %4", &a));
    EXPECT_STATUS(StackErrors::InvalidBuffer, EncodeArguments(out, "%4", nullptr));
    int32_t count = 2;
    int32_t* none = nullptr;
    EXPECT_STATUS(StackErrors::InvalidBuffer, EncodeArguments(out, "%a4", &count, &none));
    int32_t negative = -1;
    int32_t data[1] = {};
    int32_t* p = data;
    EXPECT_STATUS(StackErrors::UnsupportedSize, EncodeArguments(out, "%a4", &negative, &p));
    EXPECT_TRUE(out.empty());
    // A null format needs no pointers at all.
    EXPECT_EQ(EncodeArgumentsV(out, nullptr, ValueList{}), 0);
}

TEST(ArgumentFormat, ReadsOnlyTheFirst1024Characters) {
    // Blanks count towards the limit: the first token takes positions 1020 and 1021 and two blanks
    // fill 1022 and 1023, so the second token is dropped without an error and its pointer goes
    // unused.
    std::string format(1020, ' ');
    format += "%4  %4";  // the second token starts at character 1024
    uint32_t a = 0x11223344, b = 0x55667788;
    Bytes out;
    EXPECT_EQ(EncodeArguments(out, format.c_str(), &a, &b), 1);
    EXPECT_EQ(out.size(), 4u);

    std::string cut(1023, ' ');
    cut += "%4";  // "%" is the 1024th character: a "%" at the end is ignored
    out.clear();
    EXPECT_EQ(EncodeArguments(out, cut.c_str(), &a), 0);
    EXPECT_TRUE(out.empty());
}

// ---- receiving arrays ----

TEST(ArgumentFormatReceive, AllocatesTheReceivedLengthAndTerminatesIt) {
    Bytes wire = {0, 0, 0, 5, 'h', 'e', 'l', 'l', 'o'};  // a text sent without its zero byte
    int32_t count = 0;
    // Null asks the decoder to allocate the block, so the caller has to free it.
    char* text = nullptr;
    EXPECT_EQ(DecodeArguments(wire, "%a1", &count, &text), 2);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(std::memcmp(text, "hello", 5), 0);
    // The block is one byte longer than the count and ends in zero, so the text works as a C
    // string although no terminator was sent.
    EXPECT_EQ(text[5], '\0');
    EXPECT_EQ(ReceivedText(text, count), "hello");
    FreeReceivedArray(text);
}

TEST(ArgumentFormatReceive, RefusesACountAboveTheCallersCapacityBeforeReadingElements) {
    Bytes wire = {0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
    int32_t buffer[2] = {-7, -7};
    int32_t* data = buffer;
    int32_t capacity = 2;
    EXPECT_STATUS(StackErrors::ArrayTooLarge, DecodeArguments(wire, "%a4", &capacity, &data));
    // The count is overwritten even on refusal, so the caller learns the length it needs: 2 goes
    // in, 3 comes out.
    EXPECT_EQ(capacity, 3);
    EXPECT_EQ(buffer[0], -7);
    EXPECT_EQ(buffer[1], -7);

    // A caller buffer without a capacity holds nothing: it is never written blindly.
    int32_t noCapacity = 0;
    EXPECT_STATUS(StackErrors::ArrayTooLarge, DecodeArguments(wire, "%a4", &noCapacity, &data));
    EXPECT_EQ(buffer[0], -7);
}

TEST(ArgumentFormatReceive, RefusesToAllocateACountThePayloadCannotHold) {
    // The count claims 2147483647 elements of four bytes, nearly 8 GiB, while the payload has room
    // for one.
    Bytes wire = {0x7F, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4};
    int32_t count = 0;
    int32_t* data = nullptr;
    EXPECT_STATUS(StackErrors::DecodeFailed, DecodeArguments(wire, "%a4", &count, &data));
    EXPECT_EQ(data, nullptr);
}

TEST(ArgumentFormatReceive, ReadsNoMoreThanThePayloadHolds) {
    // A count of 4 with two elements present, into a buffer of 10.
    Bytes wire = {0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 2};
    int32_t buffer[10];
    std::fill(std::begin(buffer), std::end(buffer), -1);
    int32_t* data = buffer;
    int32_t capacity = 10;
    // The result counts the two values, not the elements read. The count comes back as 4 although
    // just two elements were filled in, so it alone does not tell how many are valid.
    EXPECT_EQ(DecodeArguments(wire, "%a4", &capacity, &data), 2);
    EXPECT_EQ(capacity, 4);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[1], 2);
    EXPECT_EQ(buffer[2], -1);
}

TEST(ArgumentFormatReceive, LeavesMissingValuesUntouchedAndStillCountsThem) {
    struct Case {
        const char* name;
        Bytes wire;
    } cases[] = {
        {"payload ends before the second value", {0, 0, 0, 9}},
        {"payload ends inside the second value", {0, 0, 0, 9, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t first = -1, second = -1;
        // The result is the same whether or not the second value arrived, so a caller detects a
        // missing value by presetting its variable. Two of four bytes are not enough to change it.
        EXPECT_EQ(DecodeArguments(c.wire, "%4 %4", &first, &second), 2);
        EXPECT_EQ(first, 9);
        EXPECT_EQ(second, -1);
    }
}

TEST(ArgumentFormatReceive, NegativeOrZeroCountsAllocateNothing) {
    for (int32_t sent : {0, -1}) {
        SCOPED_TRACE(sent);
        Bytes wire;
        // Sent as a plain %4, which has the same four bytes as an array count, because encoding an
        // array with a count of -1 would be refused.
        EncodeArguments(wire, "%4", &sent);
        int32_t count = 0;
        uint8_t* data = nullptr;
        EXPECT_EQ(DecodeArguments(wire, "%a1", &count, &data), 2);
        EXPECT_EQ(count, sent);
        EXPECT_EQ(data, nullptr);
    }
}

TEST(ArgumentFormatReceive, RefusesMissingOutputsOnlyWhereBytesAreWanted) {
    Bytes wire = {0, 0, 0, 1};
    EXPECT_STATUS(StackErrors::InvalidBuffer, DecodeArguments(wire, "%4", nullptr));
    // Nothing left to read: a missing output is not touched and not an error.
    EXPECT_EQ(DecodeArguments(Bytes{}, "%4", nullptr), 1);
}

TEST(ArgumentFormatReceive, ReceivedTextIsBoundedByCountAndTerminator) {
    // There is no zero byte here, so the count alone ends the text; in the "x\0y" case the
    // terminator ends it before the count does.
    const char raw[] = {'a', 'b', 'c'};
    EXPECT_EQ(ReceivedText(raw, 2), "ab");
    EXPECT_EQ(ReceivedText(raw, 3), "abc");
    EXPECT_EQ(ReceivedText("x\0y", 3), "x");
    EXPECT_EQ(ReceivedText(raw, 0), "");
    EXPECT_EQ(ReceivedText(raw, -4), "");
    EXPECT_EQ(ReceivedText(nullptr, 5), "");
}

}  // namespace
}  // namespace zelk::stack::testing
