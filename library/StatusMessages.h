// Message templates of status codes: the library table and the IVI table, and their lookups.
#pragma once

#include <cstddef>
#include <cstdint>

#include "library/StatusCodes.h"

namespace zelk {

// One table row: a status code and its message template. Templates hold no conversion other than
// "%s", at most three of them.
struct ErrorMessageEntry {
    std::int32_t code;
    const char* text;
};

inline constexpr std::size_t kLibraryErrorRowCount = 519;
inline constexpr std::size_t kIviErrorRowCount = 81;

// Both tables end with a terminator row {-1, "(undefined error)"} after their rows.
extern const ErrorMessageEntry LibraryErrorTable[kLibraryErrorRowCount + 1];
extern const ErrorMessageEntry IviErrorTable[kIviErrorRowCount + 1];

// The library table's template for the code, else the IVI table's, else "(undefined error)".
const char* GetErrorMessage(std::int32_t code);
// The IVI table's template for the code, else "(undefined error)".
const char* GetIviErrorMessage(std::int32_t code);
// Whether the code has a row in the IVI table.
bool IsIviErrorCode(std::int32_t code);

}  // namespace zelk
