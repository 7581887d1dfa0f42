/*
 * Keeps, for each thread, a linked list of the COM calls now running on it, newest first. A
 * guard's constructor saves the current head and puts itself there; its destructor writes the
 * saved head back, which is right only when guards end in reverse order. Lookups walk from the
 * head through m_previous and read the calling thread's list alone, so they need no lock.
 */
#include "framework/CallContext.h"

#include "framework/portable/FrameworkText.h"

namespace zelk::framework {

namespace {

// The TLS slot holding the calling thread's newest guard; TLS_OUT_OF_INDEXES when Windows had
// none to give (then no context is ever linked and every read answers none).
class ChainSlot {
public:
    ChainSlot() noexcept : m_index(TlsAlloc()) {}
    ~ChainSlot() {
        if (m_index != TLS_OUT_OF_INDEXES) {
            TlsFree(m_index);
        }
    }
    ChainSlot(const ChainSlot&) = delete;
    ChainSlot& operator=(const ChainSlot&) = delete;

    bool IsValid() const noexcept { return m_index != TLS_OUT_OF_INDEXES; }
    CCallContextGuard* Head() const noexcept {
        return IsValid() ? static_cast<CCallContextGuard*>(TlsGetValue(m_index)) : nullptr;
    }
    void SetHead(CCallContextGuard* head) const noexcept { TlsSetValue(m_index, head); }

private:
    DWORD m_index;
};

// Allocated on first use by whichever thread comes first; C++ makes the initialisation of a local
// static thread-safe.
const ChainSlot& Slot() noexcept {
    static const ChainSlot slot;
    return slot;
}

}  // namespace

CCallContext::CCallContext(const IID& iid, std::string_view interfaceName,
                           std::string_view methodName)
    : m_iid(iid),
      m_interfaceName(interfaceName),
      m_methodName(methodName),
      m_displayName(CallDisplayName(interfaceName, methodName)) {}

CCallContextGuard::CCallContextGuard(CDriver* driver, const CCallContext& context) noexcept
    : m_driver(driver), m_context(&context) {
    const ChainSlot& slot = Slot();
    // m_linked stays false here, so the destructor leaves the head alone. Writing back the null
    // m_previous would drop the outer calls from the list.
    if (m_driver == nullptr || !slot.IsValid()) {
        return;
    }
    m_previous = slot.Head();
    slot.SetHead(this);
    m_linked = true;
}

CCallContextGuard::~CCallContextGuard() {
    if (m_linked) {
        Slot().SetHead(m_previous);
    }
}

const CCallContext* CCallContextGuard::FindCurrent(const CDriver* driver) noexcept {
    for (const CCallContextGuard* guard = Slot().Head(); guard != nullptr;
         guard = guard->m_previous) {
        // Nested calls of other drivers are passed over.
        if (guard->m_driver == driver) {
            return guard->m_context;
        }
    }
    return nullptr;
}

std::size_t CCallContextGuard::ThreadDepth() noexcept {
    std::size_t depth = 0;
    for (const CCallContextGuard* guard = Slot().Head(); guard != nullptr;
         guard = guard->m_previous) {
        ++depth;
    }
    return depth;
}

}  // namespace zelk::framework
