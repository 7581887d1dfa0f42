// Tables that turn a status record of the instrument library (a ZelkException caught by a bridge)
// into a message of the driver's message table: CDriver::ReportLibraryError walks one of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "DriverMessages.h"

namespace zelk::framework {

// One row: the library code, the message id to report and how many of the record's first three
// argument texts become the message's inserts. A table ends with the row whose code is -1.
struct LibraryErrorMapEntry {
    std::int32_t libraryCode;
    std::int32_t messageId;
    std::int32_t insertCount;
};

inline constexpr std::int32_t kLibraryErrorMapEnd = -1;

namespace detail {

constexpr const MessageTableRow& MessageRowOf(MessageId id) {
    for (const MessageTableRow& row : kMessageTable) {
        if (row.id == id) {
            return row;
        }
    }
    throw "message id missing from the message table";  // fails the constant evaluation
}

inline constexpr std::size_t kIviLibraryMapRows = std::size(kIviLibraryMapMessages);

// A first row for code 0, one row per message of the message table's library map (its HRESULT
// as the library code, its insert count), the end row.
constexpr std::array<LibraryErrorMapEntry, kIviLibraryMapRows + 2> BuildIviLibraryErrorMap() {
    std::array<LibraryErrorMapEntry, kIviLibraryMapRows + 2> map{};
    map[0] = {0, 0, 0};
    for (std::size_t i = 0; i < kIviLibraryMapRows; ++i) {
        const MessageTableRow& row = MessageRowOf(kIviLibraryMapMessages[i]);
        map[i + 1] = {row.hresult, static_cast<std::int32_t>(row.id),
                      static_cast<std::int32_t>(row.insertCount)};
    }
    map[kIviLibraryMapRows + 1] = {kLibraryErrorMapEnd, 0, 0};
    return map;
}

inline constexpr auto kIviLibraryErrorMapRows = BuildIviLibraryErrorMap();

}  // namespace detail

// The IVI-COM codes the library throws, each mapped to the message whose HRESULT is that same
// code, so the status reaches the client unchanged with the driver's text for it. Built from the
// message table at compile time.
inline constexpr const LibraryErrorMapEntry* IviLibraryErrorMap =
    detail::kIviLibraryErrorMapRows.data();
// Codes of the driver's own family: none, only the end row.
inline constexpr LibraryErrorMapEntry DriverLibraryErrorMap[] = {{kLibraryErrorMapEnd, 0, 0}};

}  // namespace zelk::framework
