// The argument-format walk and the byte-vector passes built on it.
#include "argument_format.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "socket_layer.h"
#include "stack_errors.h"

namespace zelk::stack {

namespace {

bool IsWidthDigit(char c) {
    return c >= '1' && c <= '9';
}
// A digit that passes IsWidthDigit but fails here, such as 3, gives UnsupportedSize and not
// BadFormat.
bool IsSupportedWidth(int32_t width) {
    return width == 1 || width == 2 || width == 4 || width == 8;
}

// Hands out the value pointers in order; a token beyond the list finds a missing pointer.
class PointerCursor {
public:
    explicit PointerCursor(ValueList values) : values_(values) {}
    void* Next() { return next_ < values_.count ? values_.pointers[next_++] : nullptr; }

private:
    ValueList values_;
    size_t next_ = 0;
};

// AfterArray means that "%a" and its count are done and the element width must follow; a second
// 'a' there is a BadFormat.
enum class WalkState { BetweenTokens, AfterPercent, AfterArray };

// Reads a width digit and an optional sub-width digit at format[*i]; advances *i past them. The
// text ends at its zero or at kMaxFormatLength characters.
void TakeWidths(const char* format, size_t* i, int32_t* width, int32_t* subWidth) {
    *width = format[*i] - '0';
    *subWidth = 0;
    // For "84" this gives width 8 and sub-width 4 and moves the index by two. The bound keeps the
    // look-ahead inside the first kMaxFormatLength characters, and the terminating zero is no
    // width digit.
    if (*i + 1 < kMaxFormatLength && IsWidthDigit(format[*i + 1])) {
        *subWidth = format[*i + 1] - '0';
        ++*i;
    }
    ++*i;
}

// The data of an array token in a receive: the caller's buffer, or a block allocated for the
// received length. A buffer is written only within the capacity its caller gave.
int32_t PrepareReceivedArray(ArgumentPass& pass, int32_t capacity, int32_t length, int32_t width,
                             void** dataPointer) {
    if (length <= 0) {
        return 0;
    }
    if (dataPointer == nullptr) {
        return StackErrors::InvalidBuffer;
    }
    // A buffer supplied by the caller is not replaced or enlarged; too small a capacity ends the
    // walk before any element is written.
    if (*dataPointer != nullptr) {
        return capacity < length ? StackErrors::ArrayTooLarge : 0;
    }
    size_t bytes = static_cast<size_t>(length) * static_cast<size_t>(width);
    // Checked before allocating, so a count cannot request more memory than the payload backs:
    // 1000 elements of width 4 with 100 bytes left fail as 4000 > 100. Passes that do not override
    // BytesLeft report SIZE_MAX and are not limited here.
    if (bytes > pass.BytesLeft()) {
        return StackErrors::DecodeFailed;  // a count the payload cannot hold
    }
    // One zero byte more than the elements, so a received text is always terminated.
    *dataPointer = AllocateReceivedBlock(bytes + 1);
    // The block now belongs to the caller through its data pointer. The walk does not free it if a
    // later token fails, so the caller releases it after a negative result too.
    return *dataPointer == nullptr ? StackErrors::OutOfMemory : 0;
}

}  // namespace

// Drives a small state machine over the format and hands each value to pass.Element, so sizing,
// writing and reading follow the same token rules. For "%4 %a1" it calls Element for the scalar,
// for the count and for the bytes, takes three pointers and returns 3.
int32_t WalkArgumentFormat(ArgumentFormat format, ValueList values, ArgumentPass& pass) {
    if (format == nullptr) {
        return 0;
    }
    if (values.pointers == nullptr) {
        return StackErrors::InvalidBuffer;
    }
    // Only a read fills the caller's memory, so the capacity checks and the allocation are skipped
    // in the other passes.
    const bool receiving = pass.Kind() == PassKind::Read;
    PointerCursor cursor(values);
    WalkState state = WalkState::BetweenTokens;
    int32_t valueCount = 0;
    int32_t arrayCapacity = 0;
    int32_t arrayLength = 0;
    size_t i = 0;
    while (i < kMaxFormatLength && format[i] != '\0') {
        const char c = format[i];
        switch (state) {
            case WalkState::BetweenTokens:
                if (c == '%') {
                    state = WalkState::AfterPercent;
                } else if (c != ' ') {
                    return StackErrors::BadFormat;
                }
                ++i;
                break;
            case WalkState::AfterPercent:
            case WalkState::AfterArray: {
                if (state == WalkState::AfterPercent && c == 'a') {
                    auto* count = static_cast<int32_t*>(cursor.Next());
                    // The capacity must be saved before Element runs, because a read pass
                    // overwrites *count with the received length.
                    arrayCapacity = count != nullptr ? *count : 0;
                    if (int32_t result = pass.Element(1, 4, 0, count); result < 0) {
                        return result;
                    }
                    // Capacity 10 and a received count of 12 stop here, before any element is
                    // read. The test ignores whether a buffer was given, so a caller who wants an
                    // allocated block passes a count of 0, not a small positive one.
                    if (receiving && count != nullptr && arrayCapacity > 0 &&
                        arrayCapacity < *count) {
                        return StackErrors::ArrayTooLarge;
                    }
                    // Read after Element, so in a read pass this is the received length and
                    // otherwise the length the caller is sending.
                    arrayLength = count != nullptr ? *count : 0;
                    ++valueCount;
                    state = WalkState::AfterArray;
                    ++i;
                    break;
                }
                if (!IsWidthDigit(c)) {
                    return StackErrors::BadFormat;
                }
                int32_t width = 0;
                int32_t subWidth = 0;
                TakeWidths(format, &i, &width, &subWidth);
                void* pointer = cursor.Next();
                if (!IsSupportedWidth(width)) {
                    return StackErrors::UnsupportedSize;
                }
                int32_t elements = 1;
                void* data = pointer;
                if (state == WalkState::AfterArray) {
                    // The pointer is the address of the caller's data pointer.
                    auto** dataPointer = static_cast<void**>(pointer);
                    if (receiving) {
                        // Must run before *dataPointer is read below, since it may store a newly
                        // allocated block there.
                        int32_t prepared = PrepareReceivedArray(pass, arrayCapacity, arrayLength,
                                                                width, dataPointer);
                        if (prepared < 0) {
                            return prepared;
                        }
                    }
                    data = dataPointer != nullptr ? *dataPointer : nullptr;
                    // May be zero or negative; each pass decides what that means, with
                    // CountFrameBytes rejecting negative counts and the write and read passes
                    // doing nothing.
                    elements = arrayLength;
                }
                if (int32_t result = pass.Element(elements, width, subWidth, data); result < 0) {
                    return result;
                }
                ++valueCount;
                // The index already stands behind the width digits, so unlike the blank and 'a'
                // cases nothing is advanced here.
                state = WalkState::BetweenTokens;
                break;
            }
        }
    }
    return valueCount;
}

// Counterpart of the allocation in PrepareReceivedArray; meant for blocks that came from there,
// not for buffers the caller supplied.
void FreeReceivedArray(void* array) {
    FreeReceivedBlock(array);
}

namespace {

// Big-endian bytes of an unsigned value of N bytes, and back; written as shifts, which the
// compiler turns into one byte swap.
template <typename T>
void StoreBig(uint8_t* out, T value) {
    // The most significant byte goes first: for the 16-bit value 0x1234 the shifts are 8 and 0,
    // which store 0x12 and then 0x34. Shifting works on the value, so the host's byte order plays
    // no part.
    for (size_t k = 0; k < sizeof(T); ++k) {
        out[k] = static_cast<uint8_t>(value >> (8 * (sizeof(T) - 1 - k)));
    }
}

template <typename T>
T LoadBig(const uint8_t* in) {
    T value = 0;
    for (size_t k = 0; k < sizeof(T); ++k) {
        // Earlier bytes move up as each one arrives: 0x12 then 0x34 gives 0x1200 | 0x34 = 0x1234.
        // The cast undoes the promotion of narrow types to int.
        value = static_cast<T>((value << 8) | in[k]);
    }
    return value;
}

template <typename T>
void StoreValue(uint8_t* out, const void* value) {
    T v;
    // Copying through memcpy lets the value sit at any alignment and have any type of the same
    // size, such as a float.
    std::memcpy(&v, value, sizeof v);
    StoreBig(out, v);
}

template <typename T>
void LoadValue(void* value, const uint8_t* in) {
    const T v = LoadBig<T>(in);
    std::memcpy(value, &v, sizeof v);
}

}  // namespace

void StoreBigEndian(uint8_t* out, const void* value, int32_t width, int32_t subWidth) {
    switch (width) {
        case 1:
            out[0] = *static_cast<const uint8_t*>(value);
            return;
        case 2:
            StoreValue<uint16_t>(out, value);
            return;
        case 4:
            StoreValue<uint32_t>(out, value);
            return;
        case 8:
            // The split changes the wire order: on a little-endian host the words 1 and 2 go out
            // as 00000001 00000002, whereas one 64-bit value over the same memory would go out as
            // 00000002 00000001.
            if (subWidth == 4) {  // two 32-bit words, each big-endian
                StoreValue<uint32_t>(out, value);
                StoreValue<uint32_t>(out + 4, static_cast<const uint8_t*>(value) + 4);
            } else {
                StoreValue<uint64_t>(out, value);
            }
            return;
        default: {
            uint64_t bits = 0;
            std::memcpy(&bits, value, 8);
            for (int32_t k = 0; k < width; ++k) {
                out[k] = static_cast<uint8_t>(bits >> (8 * (width - 1 - k)));
            }
            return;
        }
    }
}

void LoadBigEndian(void* value, const uint8_t* in, int32_t width, int32_t subWidth) {
    switch (width) {
        case 1:
            *static_cast<uint8_t*>(value) = in[0];
            return;
        case 2:
            LoadValue<uint16_t>(value, in);
            return;
        case 4:
            LoadValue<uint32_t>(value, in);
            return;
        case 8:
            // Must mirror the choice in StoreBigEndian, or the two words would arrive swapped on a
            // little-endian host.
            if (subWidth == 4) {
                LoadValue<uint32_t>(value, in);
                LoadValue<uint32_t>(static_cast<uint8_t*>(value) + 4, in + 4);
            } else {
                LoadValue<uint64_t>(value, in);
            }
            return;
        default: {
            uint64_t bits = 0;
            for (int32_t k = 0; k < width; ++k) {
                bits = (bits << 8) | in[k];
            }
            std::memcpy(value, &bits, 8);
            return;
        }
    }
}

// Also acts as the check that runs before writing: it refuses negative counts and missing data,
// which VectorWritePass does not test. An empty array may have a null data pointer.
int32_t CountFrameBytes::Element(int32_t count, int32_t width, int32_t, void* data) {
    if (count < 0) {
        return StackErrors::UnsupportedSize;
    }
    if (count > 0 && data == nullptr) {
        return StackErrors::InvalidBuffer;
    }
    constexpr size_t kCeiling = size_t{1} << 40;
    // One call adds less than 2^34 bytes (an int32 count times at most 8), so a 64-bit sum that is
    // capped at 2^40 each time cannot wrap, however many arrays the format names.
    bytes_ = std::min(kCeiling, bytes_ + static_cast<size_t>(count) * static_cast<size_t>(width));
    return 0;
}

namespace {

// Meant for unsigned types of 2, 4 or 8 bytes; the last branch takes whatever is not 2 or 4.
template <typename T>
T SwapBytes(T value) {
    if constexpr (sizeof(T) == 2) {
        return __builtin_bswap16(value);
    } else if constexpr (sizeof(T) == 4) {
        return __builtin_bswap32(value);
    } else {
        return __builtin_bswap64(value);
    }
}

// A run of big-endian values: one byte swap each on a little-endian host (a loop the compiler
// keeps tight), the values as they are on a big-endian one.
template <typename T>
void LoadRun(uint8_t* out, const uint8_t* in, size_t count) {
    if constexpr (std::endian::native == std::endian::big) {
        std::memcpy(out, in, count * sizeof(T));
    } else {
        // Each value passes through a local copy, so neither the payload position nor the
        // destination has to be aligned for T.
        for (size_t k = 0; k < count; ++k) {
            T value;
            std::memcpy(&value, in + k * sizeof(T), sizeof value);
            value = SwapBytes(value);
            std::memcpy(out + k * sizeof(T), &value, sizeof value);
        }
    }
}

}  // namespace

// Gives the same result as LoadBigEndian on each element, but picks the width once for the run
// instead of once per element. The caller must have checked that the payload holds count * width
// bytes.
void LoadBigEndianRun(void* values, const uint8_t* in, size_t count, int32_t width,
                      int32_t subWidth) {
    auto* out = static_cast<uint8_t*>(values);
    switch (width) {
        case 1:
            std::memcpy(out, in, count);
            return;
        case 2:
            LoadRun<uint16_t>(out, in, count);
            return;
        case 4:
            LoadRun<uint32_t>(out, in, count);
            return;
        case 8:
            if (subWidth == 4) {
                // Each 8-byte element is two independent words, so three elements are loaded as
                // six 32-bit values.
                LoadRun<uint32_t>(out, in, 2 * count);
            } else {
                LoadRun<uint64_t>(out, in, count);
            }
            return;
        default:
            for (size_t k = 0; k < count; ++k) {
                LoadBigEndian(out + k * width, in + k * width, width, subWidth);
            }
            return;
    }
}

namespace {

// Write pass into a byte vector (after a successful size pass).
class VectorWritePass : public ArgumentPass {
public:
    explicit VectorWritePass(std::vector<uint8_t>* out)
        : ArgumentPass(PassKind::Write), out_(out) {}

    int32_t Element(int32_t count, int32_t width, int32_t subWidth, void* data) override {
        // An empty array adds nothing here; its count of zero was already written as an element of
        // its own.
        if (count <= 0) {
            return 0;
        }
        const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(width);
        const size_t start = out_->size();
        // Grows the vector once for the whole run. Growing may move the storage, so the write
        // position is kept as an offset and turned into an address only afterwards.
        out_->resize(start + bytes);
        for (int32_t k = 0; k < count; ++k) {
            StoreBigEndian(out_->data() + start + static_cast<size_t>(k) * width,
                           static_cast<const uint8_t*>(data) + static_cast<size_t>(k) * width,
                           width, subWidth);
        }
        return 0;
    }

private:
    std::vector<uint8_t>* out_;
};

// Read pass over a byte span.
class SpanReadPass : public ArgumentPass {
public:
    explicit SpanReadPass(std::span<const uint8_t> payload)
        : ArgumentPass(PassKind::Read), payload_(payload) {}

    int32_t Element(int32_t count, int32_t width, int32_t subWidth, void* data) override {
        if (count <= 0) {
            return 0;
        }
        const size_t left = payload_.size() - used_;
        // Loads only whole elements that are present: with 10 bytes left, width 4 and count 5, two
        // elements are read and used_ grows by 8. The call still succeeds, and the other elements
        // keep their old contents.
        const size_t wanted = std::min(static_cast<size_t>(count), left / width);
        // A value the payload no longer holds is left untouched, even if its pointer is null; the
        // null test below applies only when there is something to store.
        if (wanted == 0) {
            return 0;
        }
        if (data == nullptr) {
            return StackErrors::InvalidBuffer;
        }
        LoadBigEndianRun(data, payload_.data() + used_, wanted, width, subWidth);
        used_ += wanted * static_cast<size_t>(width);
        return 0;
    }
    // used_ grows only by bytes that were present, so this difference cannot drop below zero.
    size_t BytesLeft() const override { return payload_.size() - used_; }
    size_t Used() const { return used_; }

private:
    std::span<const uint8_t> payload_;
    size_t used_ = 0;
};

}  // namespace

int32_t EncodeArgumentsV(std::vector<uint8_t>& out, ArgumentFormat format, ValueList values) {
    CountFrameBytes size;
    // This first walk is run for its checks, and its byte total is not used. A bad format or
    // missing pointer is found before anything is appended, so out is unchanged on failure. The
    // values must stay the same until the second walk ends.
    int32_t result = WalkArgumentFormat(format, values, size);
    if (result < 0) {
        return result;
    }
    VectorWritePass write(&out);
    return WalkArgumentFormat(format, values, write);
}

int32_t DecodeArgumentsV(std::span<const uint8_t> payload, ArgumentFormat format, ValueList values,
                         size_t* consumed) {
    SpanReadPass read(payload);
    int32_t result = WalkArgumentFormat(format, values, read);
    // Reported after a failed walk as well, showing how far the reading got. Payload bytes left
    // over after the format ends are not an error, so a caller that cares compares this with the
    // payload size.
    if (consumed != nullptr) {
        *consumed = read.Used();
    }
    return result;
}

std::string ReceivedText(const void* data, int32_t count) {
    if (data == nullptr || count <= 0) {
        return {};
    }
    const char* text = static_cast<const char*>(data);
    // The length is bounded by count, so the data needs no terminating zero: a count of 8 over
    // "ab" followed by a zero byte gives "ab", and 8 non-zero bytes give all 8.
    return std::string(text, strnlen(text, static_cast<size_t>(count)));
}

}  // namespace zelk::stack
