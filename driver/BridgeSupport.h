// What the bridges of the COM classes share: the conversions between COM and the implementation
// layer's types, and the outputs of one bridge call.
//
// A bridge (generated from the method table, or written by hand) converts its inputs, calls one
// operation of the implementation layer through ZelkMultifunction::Forward (the session lock, the
// handler for ZelkException, the status report) and stores the results:
//     return Forward(BridgeStatus::Kept, [&](ImpMultifunction& imp, BridgeOutputs& outputs) {
//         std::string text;
//         const std::int32_t status = imp.DriverOperation->get_DriverSetup(&text);
//         outputs.Store(val, text);
//         return status;
//     });
// Conversions that cannot be made throw std::bad_alloc, which the call reports as message 20;
// a text is never acted upon half converted.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace zelk::driver {

// Whether a bridge makes the operation's returned status its record's code (warnings then
// reach the client) or counts only a thrown status.
enum class BridgeStatus { Kept, Ignored };

// A BSTR input as narrow text in the calling thread's ANSI code page, up to its first NUL; the
// null BSTR is the empty text. Throws std::bad_alloc when the conversion fails.
std::string TextIn(BSTR text);

// Text as a new BSTR in the system's ANSI code page (the empty text gives an empty, non-null
// BSTR). Throws std::bad_alloc when it cannot be made.
BSTR TextOut(std::string_view text);

// An in-out output emptied before its bridge calls the implementation: 0, or the caller's BSTR
// freed and set to null.
inline void ResetOutput(long* target) noexcept {
    *target = 0;
}
inline void ResetOutput(double* target) noexcept {
    *target = 0.0;
}
inline void ResetOutput(VARIANT_BOOL* target) noexcept {
    *target = VARIANT_FALSE;
}
inline void ResetOutput(BSTR* target) noexcept {
    SysFreeString(*target);
    *target = nullptr;
}
template <class Enum>
requires std::is_enum_v<Enum>
void ResetOutput(Enum* target) noexcept {
    *target = static_cast<Enum>(0);
}

// The caller's variables that one bridge call fills. Values are stored only after the
// implementation operation returned; a text stored here is taken back (freed, the variable set
// to null) when the bridge fails in the end, so no failing call hands out an allocated BSTR.
class BridgeOutputs {
public:
    BridgeOutputs() noexcept = default;
    BridgeOutputs(const BridgeOutputs&) = delete;
    BridgeOutputs& operator=(const BridgeOutputs&) = delete;

    void Store(VARIANT_BOOL* target, bool value) noexcept {
        *target = value ? VARIANT_TRUE : VARIANT_FALSE;
    }
    void Store(long* target, std::int32_t value) noexcept { *target = value; }
    void Store(double* target, double value) noexcept { *target = value; }
    template <class Enum>
    requires std::is_enum_v<Enum>
    void Store(Enum* target, std::int32_t value) noexcept { *target = static_cast<Enum>(value); }
    // A new BSTR of the text replaces the variable's (which is freed). Throws std::bad_alloc
    // when the BSTR cannot be made; the variable is unchanged then.
    void Store(BSTR* target, std::string_view text);

    // After a failure: every text stored by this call is freed and its variable set to null.
    void DiscardTexts() noexcept;

private:
    static constexpr std::size_t kMaxTexts = 8;
    std::array<BSTR*, kMaxTexts> m_texts{};
    std::size_t m_textCount = 0;
};

}  // namespace zelk::driver
