// Argument formats: the text that describes a frame payload, and the walk that sizes, writes and
// reads values by it.
//
// Grammar: tokens separated by optional blanks; "%w" a scalar of width w, "%aw" a 32-bit count
// followed by that many elements of width w; w is 1, 2, 4 or 8 (other digits 1..9 parse but fail
// with UnsupportedSize); an optional second digit is the sub-width, which matters only for "%84":
// an 8-byte value made of two 32-bit words, each big-endian. Only the first 1024 characters are
// read. Values are passed as pointers in token order: a scalar token takes a pointer to the value,
// an array token a pointer to the int32 count and then a pointer to the data pointer. A scalar
// counts 1 value and an array 2; a successful walk returns that count for the whole format.
//
// Receiving arrays: a caller's buffer is given with its capacity (elements) as the count; a null
// data pointer makes the receive allocate the received length (plus one zero byte after it, so a
// received text is always terminated). Allocated arrays are released with FreeReceivedArray.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace zelk::stack {

// The zero-terminated text that describes a frame payload; null describes an empty one.
using ArgumentFormat = const char*;

// The value pointers that follow a format. A token beyond `count` finds a missing pointer.
struct ValueList {
    void* const* pointers = nullptr;
    size_t count = 0;
};

template <typename T>
void* ValuePointer(T* pointer) {
    return const_cast<void*>(static_cast<const void*>(pointer));
}
inline void* ValuePointer(std::nullptr_t) {
    return nullptr;
}

template <size_t N>
struct ValuePointers {
    void* items[N == 0 ? 1 : N];
    ValueList List() const { return ValueList{items, N}; }
};

// Collects value pointers for the *V functions: Values(&status, &count, &data).List().
template <typename... P>
ValuePointers<sizeof...(P)> Values(P... pointers) {
    static_assert(((std::is_pointer_v<P> || std::is_null_pointer_v<P>)&&...),
                  "values are passed by pointer");
    return ValuePointers<sizeof...(P)>{{ValuePointer(pointers)...}};
}

enum class PassKind { Size, Write, Read };

// One pass of the walk. Element() handles `count` elements of `width` bytes at `data` (for
// width 8 with sub-width 4 each element is two 32-bit words); it returns 0 or a negative code.
class ArgumentPass {
public:
    explicit ArgumentPass(PassKind kind) : kind_(kind) {}
    virtual ~ArgumentPass() = default;
    PassKind Kind() const { return kind_; }
    virtual int32_t Element(int32_t count, int32_t width, int32_t subWidth, void* data) = 0;
    // Read passes: payload bytes still to be consumed; an array that cannot fit in them is
    // refused before anything is allocated.
    virtual size_t BytesLeft() const { return SIZE_MAX; }

private:
    PassKind kind_;
};

// The size pass: adds up the payload bytes of a send (saturating far above any frame size).
class CountFrameBytes : public ArgumentPass {
public:
    CountFrameBytes() : ArgumentPass(PassKind::Size) {}
    int32_t Element(int32_t count, int32_t width, int32_t subWidth, void* data) override;
    size_t Bytes() const { return bytes_; }

private:
    size_t bytes_ = 0;
};

inline constexpr size_t kMaxFormatLength = 1024;

// Walks format over values with pass; returns the value count or the first negative code.
int32_t WalkArgumentFormat(ArgumentFormat format, ValueList values, ArgumentPass& pass);

// Releases an array that a receive allocated; null is ignored.
void FreeReceivedArray(void* array);

// Appends the values in wire order to out (no frame header, no size limit); returns the value
// count or a negative code. Test peers build payloads with it.
int32_t EncodeArgumentsV(std::vector<uint8_t>& out, ArgumentFormat format, ValueList values);

template <typename... P>
int32_t EncodeArguments(std::vector<uint8_t>& out, ArgumentFormat format, P... values) {
    return EncodeArgumentsV(out, format, Values(values...).List());
}

// Reads values from payload by format, with the receive rules (missing values keep their
// outputs, arrays are checked against their capacity or allocated). consumed receives the bytes
// used. Returns the value count or a negative code.
int32_t DecodeArgumentsV(std::span<const uint8_t> payload, ArgumentFormat format, ValueList values,
                         size_t* consumed = nullptr);

template <typename... P>
int32_t DecodeArguments(std::span<const uint8_t> payload, ArgumentFormat format, P... values) {
    return DecodeArgumentsV(payload, format, Values(values...).List());
}

// The text of a received "%a1" array: at most count bytes, up to the first zero byte.
std::string ReceivedText(const void* data, int32_t count);

// Wire order of one element (width 1, 2, 4 or 8; sub-width 4 with width 8: two words).
void StoreBigEndian(uint8_t* out, const void* value, int32_t width, int32_t subWidth);
void LoadBigEndian(void* value, const uint8_t* in, int32_t width, int32_t subWidth);
// LoadBigEndian of `count` consecutive elements.
void LoadBigEndianRun(void* values, const uint8_t* in, size_t count, int32_t width,
                      int32_t subWidth);

}  // namespace zelk::stack
