// The IVI-C buffer rules on narrow text and measurement arrays: how a value the driver returned
// reaches a caller's buffer. Neither rule records anything with a session.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zelk::ivic {

// The string rule. Copies text into a caller's buffer of bufferSize bytes, always terminated:
// - a null buffer or a size of 0 or less: nothing is written, returns the size needed (L + 1);
// - the text and its NUL fit: copied whole, returns 0;
// - otherwise the first bufferSize - 1 bytes and a NUL, returns the size needed.
// L is the text's length in bytes; a needed size beyond INT32_MAX is returned as INT32_MAX.
// Nothing is ever written outside the first bufferSize bytes.
std::int32_t CopyTextToViBuffer(std::string_view text, char* buffer,
                                std::int32_t bufferSize) noexcept;

// What a COM method returned for one output array: no array at all, an array whose bounds or
// data could not be read, or its values.
class ArraySource {
public:
    static ArraySource None() noexcept { return ArraySource(Kind::None, {}); }
    static ArraySource Unreadable() noexcept { return ArraySource(Kind::Unreadable, {}); }
    static ArraySource Of(std::span<const double> values) noexcept {
        return ArraySource(Kind::Values, values);
    }

    bool IsNone() const noexcept { return kind_ == Kind::None; }
    bool IsUnreadable() const noexcept { return kind_ == Kind::Unreadable; }
    std::span<const double> Values() const noexcept { return values_; }

private:
    enum class Kind { None, Unreadable, Values };
    ArraySource(Kind kind, std::span<const double> values) : kind_(kind), values_(values) {}

    Kind kind_;
    std::span<const double> values_;
};

// The array rule for one output array; actualSize must not be null (the caller has checked it).
// - a null caller array: returns 0x80000000, writes nothing, *actualSize included;
// - otherwise *actualSize = 0, then: no source array gives 0; an unreadable one 0x80000000;
//   values: the first min(arraySize, count) are copied (a negative arraySize counts as 0),
//   *actualSize is that number, and 0 is returned. Values beyond arraySize are dropped.
std::int32_t CopyArrayToViArray(const ArraySource& source, double* array, std::int32_t arraySize,
                                std::int32_t* actualSize) noexcept;

}  // namespace zelk::ivic
