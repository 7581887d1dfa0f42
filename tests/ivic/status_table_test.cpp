// The HRESULT -> ViStatus conversion and the standard texts of error_message.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "guarded_memory.h"
#include "ivic/IviCStatus.h"
#include "tests/support/status_assertions.h"

namespace {

using namespace zelk::ivic;
using zelk::testing::GuardedMemory;
using zelk::testing::Hex;

// The n of the IVI inherent rows 0x80047000 + n.
const std::set<std::uint32_t> kInherentOffsets = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x0B, 0x10, 0x11, 0x12, 0x13, 0x1D, 0x20,
    0x23, 0x44, 0x49, 0x4A, 0x4B, 0x4C, 0x56, 0x57, 0x58, 0x59, 0x5B, 0x5C,
    0x5D, 0x5E, 0x5F, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67};

// The ViStatus each listed HRESULT must become, by the rule of its family.
std::uint32_t ExpectedStatus(std::uint32_t hresult) {
    // Clearing the low 12 bits leaves the family, so 0x80047066 and 0x80047010 both give
    // 0x80047000. The function knows families, not rows: for 0x80047005, which has no row, it
    // would return 0xBFFA0005. It therefore gives a valid expectation for listed codes alone.
    const std::uint32_t family = hresult & 0xFFFFF000u;
    if (hresult == 0) {
        return 0;
    }
    if (family == 0x80047000u) {  // IVI inherent error n
        return 0xBFFA0000u + (hresult & 0xFFFu);
    }
    // This code has to be tested before its family, because the rule below would turn 0x80044001
    // into 0xBFFA4001 instead of 0xBFFA4217.
    if (hresult == 0x80044001u) {
        return 0xBFFA4217u;
    }
    if (family == 0x80044000u) {  // driver-specific: the low 16 bits stay
        return 0xBFFA0000u | (hresult & 0xFFFFu);
    }
    if (family == 0x00047000u) {  // IVI warning n
        return 0x3FFA0000u + (hresult & 0xFFFu);
    }
    return 0x80000000u;
}

TEST(StatusConversionTest, EveryRowFollowsItsFamilysRule) {
    // The counters sort the rows by family: 35 inherent, 5 warning and 7 driver-specific rows
    // leave one of the 48 for zero. A new row has to raise its total at the end of the test and,
    // if it is inherent, its offset has to join kInherentOffsets.
    std::size_t inherent = 0, warnings = 0, driverSpecific = 0;
    for (const HResultStatusRow& row : kHResultStatusRows) {
        const auto hresult = static_cast<std::uint32_t>(row.hresult);
        SCOPED_TRACE(Hex(row.hresult));
        // The row is checked against the family rule first and the conversion against the row
        // second, so the failing line tells whether the table or the lookup disagrees.
        EXPECT_STATUS(ExpectedStatus(hresult), row.status);
        EXPECT_STATUS(row.status, HResultToViStatus(row.hresult));
        if ((hresult & 0xFFFFF000u) == 0x80047000u) {
            EXPECT_EQ(1u, kInherentOffsets.count(hresult & 0xFFFu));
            EXPECT_EQ(nullptr, row.name);
            ++inherent;
        } else if ((hresult & 0xFFFFF000u) == 0x80044000u) {
            // A null name ends the test here, since building a std::string from a null pointer is
            // undefined behaviour.
            ASSERT_NE(nullptr, row.name);
            // With start position 0, rfind can match at the very beginning alone, so a result of 0
            // means that the name starts with the prefix.
            EXPECT_EQ(0, std::string(row.name).rfind("ZELKMULTIFUNCTION_ERROR_", 0));
            ++driverSpecific;
        } else if (hresult != 0) {
            // Any nonzero code outside the two error families lands in this branch, so a row of
            // some other family fails the range check.
            EXPECT_GE(hresult, 0x00047065u);
            EXPECT_LE(hresult, 0x00047069u);
            ++warnings;
        }
    }
    EXPECT_EQ(kInherentOffsets.size(), inherent);
    EXPECT_EQ(5u, warnings);
    EXPECT_EQ(7u, driverSpecific);
    EXPECT_EQ(48u, std::size(kHResultStatusRows));
}

TEST(StatusConversionTest, ZeroStaysZeroAndEveryUnlistedCodeIsUnmapped) {
    // The results are written out as literals because ExpectedStatus cannot judge codes without a
    // row: it would map 0x80044213 to 0xBFFA4213, while the conversion has to answer 0x80000000.
    struct Case {
        std::uint32_t hresult;
        std::uint32_t status;
    } const cases[] = {
        {0x00000000u, 0x00000000u},                              // S_OK
        {0x00000001u, 0x80000000u},                              // S_FALSE
        {0x00000002u, 0x80000000u}, {0x00047064u, 0x80000000u},  // next to the warnings
        {0x0004706Au, 0x80000000u}, {0x00047066u, 0x3FFA0066u}, {0x80044001u, 0xBFFA4217u},
        {0x80044213u, 0x80000000u},  // the gap between the driver-specific rows
        {0x80044217u, 0x80000000u}, {0x80047005u, 0x80000000u},  // an inherent code without a row
        {0x80004005u, 0x80000000u},                              // E_FAIL
        {0x8007000Eu, 0x80000000u},                              // E_OUTOFMEMORY
        {0xBFFA0066u, 0x80000000u},                              // a ViStatus is no HRESULT
        {0x7FFFFFFFu, 0x80000000u},
    };
    for (const Case& c : cases) {
        EXPECT_STATUS(c.status, HResultToViStatus(Signed32(c.hresult))) << Hex(c.hresult);
    }
    // This compiles only while the conversion can be evaluated as a constant expression.
    static_assert(HResultToViStatus(Signed32(0x80047066u)) == Signed32(0xBFFA0066u));
}

TEST(StatusMessageTest, EveryStatusHasItsTextAndOthersNone) {
    // The set merges a status that occurs twice, so the 53 below counts distinct statuses over
    // both tables.
    std::set<std::int32_t> statuses;
    for (const HResultStatusRow& row : kHResultStatusRows) {
        EXPECT_STREQ(row.text, LookupStatusMessage(row.status)) << Hex(row.status);
        statuses.insert(row.status);
    }
    for (const StatusTextRow& row : kUnconvertedStatusTextRows) {
        EXPECT_STREQ(row.text, LookupStatusMessage(row.status)) << Hex(row.status);
        statuses.insert(row.status);
    }
    EXPECT_EQ(53u, statuses.size());

    struct Case {
        std::uint32_t status;
        const char* text;
    } const cases[] = {
        {0x00000000u, "Success."},
        {0xBFFA0010u, "Invalid value (%1) for method %2, parameter %3."},
        {0xBFFA0001u, "Instrument error detected.  Use ErrorQuery() to determine the error(s)."},
        {0xBFFA0013u,
         "Does not support this class-compliant feature:  (enumeration) value %1 passed as the "
         "value for parameter %2 in method %3."},
        {0xBFFA0063u,
         "The number of levels in the selector is not valid for the %1 repeated capability."},
        {0xBFFA4217u, "specific driver Exception."},
        {0x3FFA0069u, "Firmware revision query is not supported by this instrument."},
        {0xBFFA000Cu, "Attribute ID not recognized."},
        {0xBFFA1190u, "Invalid session handle."},
        {0xBFFA0005u, ""},
        {0x80000000u, ""},
        {0x80047066u, ""},  // an HRESULT is no ViStatus
        {0x00000001u, ""},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.text, LookupStatusMessage(Signed32(c.status))) << Hex(c.status);
    }
}

TEST(StatusMessageTest, ErrorMessageCopiesIntoItsFixedBuffer) {
    GuardedMemory memory(kErrorMessageBufferSize);
    char* buffer = memory.Data();

    EXPECT_STATUS(0, CopyStatusMessage(0, buffer));
    EXPECT_STREQ("Success.", buffer);

    EXPECT_STATUS(0, CopyStatusMessage(Signed32(0xBFFA0010u), buffer));
    EXPECT_STREQ("Invalid value (%1) for method %2, parameter %3.", buffer);

    // The buffer still holds the previous message, so an empty string here shows that the old text
    // was overwritten.
    EXPECT_STATUS(0, CopyStatusMessage(Signed32(0xBFFA0005u), buffer));  // no text: empty
    EXPECT_STREQ("", buffer);

    // With a null buffer the result is a length and not a status: 8 characters of "Success." and
    // the terminator make 9, and an empty text needs 1.
    EXPECT_STATUS(9, CopyStatusMessage(0, nullptr));  // nothing written, size needed
    EXPECT_STATUS(1, CopyStatusMessage(Signed32(0xBFFA0005u), nullptr));
}

}  // namespace
