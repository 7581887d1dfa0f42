/*
 * Applies the two buffer rules with plain memory copies and no allocation; a string result doubles
 * as the size to retry with, while an array reports its count separately.
 */
#include "ivic/IviCCopyOut.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "ivic/IviCStatus.h"

namespace zelk::ivic {

std::int32_t CopyTextToViBuffer(std::string_view text, char* buffer,
                                std::int32_t bufferSize) noexcept {
    constexpr std::size_t kLargestResult = std::numeric_limits<std::int32_t>::max();
    const std::size_t needed = text.size() + 1;
    // Clamped before the cast, so a huge text cannot turn into a negative result.
    const auto neededResult = static_cast<std::int32_t>(std::min(needed, kLargestResult));
    if (buffer == nullptr || bufferSize <= 0) {
        return neededResult;
    }
    const auto capacity = static_cast<std::size_t>(bufferSize);
    // "VOLT" needs 5 bytes: a buffer of 5 takes it whole and gives 0, a buffer of 4 gets "VOL" and
    // a NUL and gives 5.
    if (needed <= capacity) {
        std::copy_n(text.data(), text.size(), buffer);
        buffer[text.size()] = '\0';
        return 0;
    }
    std::copy_n(text.data(), capacity - 1, buffer);
    buffer[capacity - 1] = '\0';
    return neededResult;
}

std::int32_t CopyArrayToViArray(const ArraySource& source, double* array, std::int32_t arraySize,
                                std::int32_t* actualSize) noexcept {
    if (array == nullptr) {
        return kViStatusUnmapped;
    }
    *actualSize = 0;
    if (source.IsNone()) {
        return 0;
    }
    if (source.IsUnreadable()) {
        return kViStatusUnmapped;
    }
    const std::span<const double> values = source.Values();
    const std::size_t room = arraySize > 0 ? static_cast<std::size_t>(arraySize) : 0;
    // Room for 4 and 6 values copies 4; the count never exceeds arraySize, so it fits the result
    // type.
    const std::size_t count = std::min(room, values.size());
    std::copy_n(values.data(), count, array);
    *actualSize = static_cast<std::int32_t>(count);
    return 0;
}

}  // namespace zelk::ivic
