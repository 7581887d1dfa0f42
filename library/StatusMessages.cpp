/*
 * Turns a status code into its message template by scanning the library rows first and the IVI
 * rows second, with the text of the IVI terminator row as the last resort.
 */
#include "library/StatusMessages.h"

#include <span>

namespace zelk {
namespace {

// Linear search in row order: the first row with the code wins. The terminator is not compared.
const ErrorMessageEntry* FindRow(std::span<const ErrorMessageEntry> rows, std::int32_t code) {
    for (const ErrorMessageEntry& row : rows) {
        if (row.code == code) {
            return &row;
        }
    }
    return nullptr;
}

std::span<const ErrorMessageEntry> LibraryRows() {
    return {LibraryErrorTable, kLibraryErrorRowCount};
}

std::span<const ErrorMessageEntry> IviRows() {
    return {IviErrorTable, kIviErrorRowCount};
}

}  // namespace

const char* GetErrorMessage(std::int32_t code) {
    if (const ErrorMessageEntry* row = FindRow(LibraryRows(), code)) {
        return row->text;
    }
    return GetIviErrorMessage(code);
}

const char* GetIviErrorMessage(std::int32_t code) {
    const ErrorMessageEntry* row = FindRow(IviRows(), code);
    // The terminator stands right after the counted rows, at index 81 of 82, so its text is
    // fetched by position and not by searching for its code.
    return row != nullptr ? row->text : IviErrorTable[kIviErrorRowCount].text;
}

bool IsIviErrorCode(std::int32_t code) {
    return FindRow(IviRows(), code) != nullptr;
}

}  // namespace zelk
