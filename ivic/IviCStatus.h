// Statuses of the IVI-C face: the fixed conversion of HRESULTs into ViStatus values, the standard
// text of each ViStatus, and the texts this layer records itself. Constant data: the lookup tables
// are sorted at compile time and nothing is filled at run time.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace zelk::ivic {

// A 32-bit code written in its unsigned hexadecimal form, e.g. Signed32(0xBFFA0066u).
constexpr std::int32_t Signed32(std::uint32_t code) {
    return static_cast<std::int32_t>(code);
}

// A status and the text to record with the session for it (nullptr: nothing to record).
struct IviCResult {
    std::int32_t status = 0;
    const char* description = nullptr;
};

// The status of every failure without a table entry, and of an unreadable or missing output.
inline constexpr std::int32_t kViStatusUnmapped = Signed32(0x80000000u);

// Selector failures and the texts recorded with them.
inline constexpr std::int32_t kViErrorSelectorLevels = Signed32(0xBFFA0063u);
inline constexpr std::int32_t kViErrorSelectorRange = Signed32(0xBFFA0064u);
inline constexpr std::int32_t kViErrorSelectorBadlyFormed = Signed32(0xBFFA0066u);
inline constexpr const char* kSelectorLevelsText =
    "Invalid or inconsistent number of levels specified in repeated capability selector.";
inline constexpr const char* kSelectorRangeText =
    "Invalid range specified in repeated capability selector.";
inline constexpr const char* kSelectorBadlyFormedText =
    "The repeated capability selector is badly-formed.";

// The fixed size of the ErrorMessage buffer of the error_message function.
inline constexpr std::int32_t kErrorMessageBufferSize = 256;

// One row of the conversion: an HRESULT, its ViStatus and that status's standard text. The IVI
// inherent rows map 0x80047000 + n to 0xBFFA0000 + n; the driver-specific rows keep their low 16
// bits, except 0x80044001, which becomes 0xBFFA4217. "%1" to "%3" are never filled in.
struct HResultStatusRow {
    std::int32_t hresult;
    std::int32_t status;
    const char* name;  // the IVI-C error name of a driver-specific row, else nullptr
    const char* text;
};

inline constexpr HResultStatusRow kHResultStatusRows[] = {
    {Signed32(0x80044211u), Signed32(0xBFFA4211u), "ZELKMULTIFUNCTION_ERROR_PERSONALITY_NOT_ACTIVE",
     "Personality is not active."},
    {Signed32(0x80044212u), Signed32(0xBFFA4212u),
     "ZELKMULTIFUNCTION_ERROR_PERSONALITY_NOT_INSTALLED", "Personality is not installed."},
    {Signed32(0x80044214u), Signed32(0xBFFA4214u), "ZELKMULTIFUNCTION_ERROR_IO_GENERAL",
     "I/O error."},
    {Signed32(0x80044215u), Signed32(0xBFFA4215u), "ZELKMULTIFUNCTION_ERROR_IO_TIMEOUT",
     "I/O timeout error."},
    {Signed32(0x80044216u), Signed32(0xBFFA4216u), "ZELKMULTIFUNCTION_ERROR_MODEL_NOT_SUPPORTED",
     "Instrument model does not support this feature."},
    {Signed32(0x80044001u), Signed32(0xBFFA4217u),
     "ZELKMULTIFUNCTION_ERROR_SPECIFIC_DRIVER_EXCEPTION", "specific driver Exception."},
    {Signed32(0x80044218u), Signed32(0xBFFA4218u), "ZELKMULTIFUNCTION_ERROR_WRAPPED_DRIVER_ERROR",
     "wrapped driver Error."},
    {Signed32(0x80047000u), Signed32(0xBFFA0000u), nullptr, "Failure cannot recover."},
    {Signed32(0x80047001u), Signed32(0xBFFA0001u), nullptr,
     "Instrument error detected.  Use ErrorQuery() to determine the error(s)."},
    {Signed32(0x80047002u), Signed32(0xBFFA0002u), nullptr, "Cannot open file."},
    {Signed32(0x80047003u), Signed32(0xBFFA0003u), nullptr, "Error reading file."},
    {Signed32(0x80047004u), Signed32(0xBFFA0004u), nullptr, "Error writing file."},
    {Signed32(0x8004700Bu), Signed32(0xBFFA000Bu), nullptr, "The pathname is invalid."},
    {Signed32(0x80047010u), Signed32(0xBFFA0010u), nullptr,
     "Invalid value (%1) for method %2, parameter %3."},
    {Signed32(0x80047011u), Signed32(0xBFFA0011u), nullptr,
     "Does not support this class-compliant feature: method %1"},
    {Signed32(0x80047012u), Signed32(0xBFFA0012u), nullptr,
     "Does not support this class-compliant feature: property %1."},
    {Signed32(0x80047013u), Signed32(0xBFFA0013u), nullptr,
     "Does not support this class-compliant feature:  (enumeration) value %1 passed as the value "
     "for parameter %2 in method %3."},
    {Signed32(0x8004701Du), Signed32(0xBFFA001Du), nullptr,
     "A connection to the instrument has not been established."},
    {Signed32(0x80047020u), Signed32(0xBFFA0020u), nullptr, "Unknown channel name."},
    {Signed32(0x80047023u), Signed32(0xBFFA0023u), nullptr, "Too many files are open."},
    {Signed32(0x80047044u), Signed32(0xBFFA0044u), nullptr, "A channel name is required."},
    {Signed32(0x80047049u), Signed32(0xBFFA0049u), nullptr,
     "The option string is missing an option name."},
    {Signed32(0x8004704Au), Signed32(0xBFFA004Au), nullptr,
     "The option string is missing an option value."},
    {Signed32(0x8004704Bu), Signed32(0xBFFA004Bu), nullptr,
     "The %1 name in the option string is unknown."},
    {Signed32(0x8004704Cu), Signed32(0xBFFA004Cu), nullptr,
     "The %1 value in the option string is unknown."},
    {Signed32(0x80047056u), Signed32(0xBFFA0056u), nullptr, "Could not allocate necessary memory."},
    {Signed32(0x80047057u), Signed32(0xBFFA0057u), nullptr, "Operation in progress."},
    {Signed32(0x80047058u), Signed32(0xBFFA0058u), nullptr,
     "Null pointer passed for method %1, parameter %2."},
    {Signed32(0x80047059u), Signed32(0xBFFA0059u), nullptr, "Unexpected response from instrument."},
    {Signed32(0x8004705Bu), Signed32(0xBFFA005Bu), nullptr, "File not found."},
    {Signed32(0x8004705Cu), Signed32(0xBFFA005Cu), nullptr, "Invalid file format."},
    {Signed32(0x8004705Du), Signed32(0xBFFA005Du), nullptr,
     "The instrument status is not available."},
    {Signed32(0x8004705Eu), Signed32(0xBFFA005Eu), nullptr, "Instrument ID query failed."},
    {Signed32(0x8004705Fu), Signed32(0xBFFA005Fu), nullptr, "Instrument reset failed."},
    {Signed32(0x80047060u), Signed32(0xBFFA0060u), nullptr, "Unknown resource."},
    {Signed32(0x80047061u), Signed32(0xBFFA0061u), nullptr, "The driver is already initialized."},
    {Signed32(0x80047062u), Signed32(0xBFFA0062u), nullptr,
     "The simulation state cannot be changed."},
    {Signed32(0x80047063u), Signed32(0xBFFA0063u), nullptr,
     "The number of levels in the selector is not valid for the %1 repeated capability."},
    {Signed32(0x80047064u), Signed32(0xBFFA0064u), nullptr,
     "The range %1 is not valid for the repeated capability %2."},
    {Signed32(0x80047065u), Signed32(0xBFFA0065u), nullptr, "Unknown name in selector."},
    {Signed32(0x80047066u), Signed32(0xBFFA0066u), nullptr,
     "The repeated capability selector is badly-formed."},
    {Signed32(0x80047067u), Signed32(0xBFFA0067u), nullptr,
     "Unknown physical repeated capability selector."},
    {Signed32(0x00047065u), Signed32(0x3FFA0065u), nullptr,
     "ID Query is not supported by this instrument."},
    {Signed32(0x00047066u), Signed32(0x3FFA0066u), nullptr,
     "Reset is not supported by this instrument."},
    {Signed32(0x00047067u), Signed32(0x3FFA0067u), nullptr,
     "Self test is not supported by this instrument."},
    {Signed32(0x00047068u), Signed32(0x3FFA0068u), nullptr,
     "Error query is not supported by this instrument."},
    {Signed32(0x00047069u), Signed32(0x3FFA0069u), nullptr,
     "Firmware revision query is not supported by this instrument."},
    {Signed32(0x00000000u), Signed32(0x00000000u), nullptr, "Success."},
};

// Standard texts of statuses that no HRESULT converts to: the attribute accessors' own failures
// and the session library's status for an unknown session handle.
struct StatusTextRow {
    std::int32_t status;
    const char* text;
};

inline constexpr StatusTextRow kUnconvertedStatusTextRows[] = {
    {Signed32(0xBFFA000Cu), "Attribute ID not recognized."},
    {Signed32(0xBFFA000Du), "Attribute is read-only."},
    {Signed32(0xBFFA000Eu), "Attribute is write-only."},
    {Signed32(0xBFFA0015u), "Wrong attribute accessor invoked for attribute type."},
    {Signed32(0xBFFA1190u), "Invalid session handle."},
};

namespace detail {

template <typename Row, std::size_t N, typename Key>
constexpr std::array<Row, N> SortedByKey(std::array<Row, N> rows, Key key) {
    std::sort(rows.begin(), rows.end(),
              [key](const Row& a, const Row& b) { return key(a) < key(b); });
    return rows;
}

template <typename Row, std::size_t N, typename Key>
constexpr bool KeysDistinct(const std::array<Row, N>& sorted, Key key) {
    return std::adjacent_find(sorted.begin(), sorted.end(), [key](const Row& a, const Row& b) {
               return key(a) == key(b);
           }) == sorted.end();
}

// The index of the row with the wanted key, or N when there is none.
template <typename Row, std::size_t N, typename Key>
constexpr std::size_t IndexOfKey(const std::array<Row, N>& sorted, std::int32_t wanted, Key key) {
    const auto found =
        std::lower_bound(sorted.begin(), sorted.end(), wanted,
                         [key](const Row& row, std::int32_t value) { return key(row) < value; });
    return found != sorted.end() && key(*found) == wanted
               ? static_cast<std::size_t>(found - sorted.begin())
               : N;
}

constexpr std::int32_t HResultOf(const HResultStatusRow& row) {
    return row.hresult;
}
constexpr std::int32_t StatusOf(const StatusTextRow& row) {
    return row.status;
}

inline constexpr std::size_t kConvertedCount = std::size(kHResultStatusRows);
inline constexpr std::size_t kUnconvertedCount = std::size(kUnconvertedStatusTextRows);

constexpr std::array<HResultStatusRow, kConvertedCount> RowsByHResult() {
    std::array<HResultStatusRow, kConvertedCount> rows{};
    std::copy(std::begin(kHResultStatusRows), std::end(kHResultStatusRows), rows.begin());
    return SortedByKey(rows, HResultOf);
}

// Every converted status with its text, then the unconverted ones, sorted by status.
constexpr std::array<StatusTextRow, kConvertedCount + kUnconvertedCount> TextsByStatus() {
    std::array<StatusTextRow, kConvertedCount + kUnconvertedCount> rows{};
    std::size_t next = 0;
    for (const HResultStatusRow& row : kHResultStatusRows) {
        rows[next++] = {row.status, row.text};
    }
    for (const StatusTextRow& row : kUnconvertedStatusTextRows) {
        rows[next++] = row;
    }
    return SortedByKey(rows, StatusOf);
}

inline constexpr auto kRowsByHResult = RowsByHResult();
inline constexpr auto kTextsByStatus = TextsByStatus();
static_assert(KeysDistinct(kRowsByHResult, HResultOf), "an HRESULT has two conversion rows");
static_assert(KeysDistinct(kTextsByStatus, StatusOf), "a ViStatus has two texts");

}  // namespace detail

// The ViStatus of an HRESULT: 0 for 0, the table's status for a listed HRESULT (warnings
// included), 0x80000000 for every other code, positive ones such as S_FALSE among them.
constexpr std::int32_t HResultToViStatus(std::int32_t hresult) {
    if (hresult == 0) {
        return 0;
    }
    const std::size_t index =
        detail::IndexOfKey(detail::kRowsByHResult, hresult, detail::HResultOf);
    return index < detail::kRowsByHResult.size() ? detail::kRowsByHResult[index].status
                                                 : kViStatusUnmapped;
}

// The standard text of a ViStatus, or "" when it has none.
constexpr const char* LookupStatusMessage(std::int32_t status) {
    const std::size_t index = detail::IndexOfKey(detail::kTextsByStatus, status, detail::StatusOf);
    return index < detail::kTextsByStatus.size() ? detail::kTextsByStatus[index].text : "";
}

// The body of error_message: the standard text of errorCode into a buffer of
// kErrorMessageBufferSize bytes by the string rule; returns the rule's result.
std::int32_t CopyStatusMessage(std::int32_t errorCode, char* errorMessage) noexcept;

}  // namespace zelk::ivic
