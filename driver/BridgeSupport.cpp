/*
 * Converts text between BSTR and narrow strings for the bridges, and records which caller
 * variables received a new BSTR, so that DiscardTexts can take them back when the call fails.
 */
#include "driver/BridgeSupport.h"

#include <new>

#include "com/bstr.h"

namespace zelk::driver {

std::string TextIn(BSTR text) {
    std::string narrow;
    if (text == nullptr) {
        return narrow;
    }
    if (FAILED(com::WideToNarrow(std::wstring_view(text), CP_THREAD_ACP, narrow))) {
        throw std::bad_alloc();
    }
    return narrow;
}

BSTR TextOut(std::string_view text) {
    com::CComBSTR converted;
    if (FAILED(converted.AssignNarrow(text, CP_ACP))) {
        throw std::bad_alloc();
    }
    return converted.Detach();
}

void BridgeOutputs::Store(BSTR* target, std::string_view text) {
    if (m_textCount == kMaxTexts) {
        throw std::bad_alloc();  // more texts than any method has
    }
    BSTR converted = TextOut(text);
    // The conversion above may throw, so the old text is freed only after it has succeeded.
    SysFreeString(*target);
    *target = converted;
    m_texts[m_textCount++] = target;
}

void BridgeOutputs::DiscardTexts() noexcept {
    for (std::size_t i = 0; i < m_textCount; ++i) {
        // A variable stored twice is listed twice; its second round frees null, which does
        // nothing.
        SysFreeString(*m_texts[i]);
        *m_texts[i] = nullptr;
    }
    m_textCount = 0;
}

}  // namespace zelk::driver
