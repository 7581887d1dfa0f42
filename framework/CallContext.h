// The call context: which COM method of a driver (or of one of its channels) is running.
//
// Every COM entry body owns one static CCallContext that describes its method and links it, for
// the length of the call, into the calling thread's chain of running calls with a
// CCallContextGuard. The chain is per thread (a Win32 TLS slot holds its newest guard), so calls
// that run at the same time on the driver and on its channels each see their own context; a
// driver's GetCallContext answers the newest call of that driver on the calling thread. The guards
// live on the entry bodies' stacks: pushing and popping allocate nothing and take no lock.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace zelk::framework {

class CDriver;

// The static descriptor of one COM method: its interface's IID and name, the method's name as
// the type library has it (get_/put_ included) and the display name "Interface.Method" without a
// get_/put_ prefix.
class CCallContext {
public:
    // Throws std::bad_alloc.
    CCallContext(const IID& iid, std::string_view interfaceName, std::string_view methodName);
    CCallContext(const CCallContext&) = delete;
    CCallContext& operator=(const CCallContext&) = delete;

    const IID& GetIid() const noexcept { return m_iid; }
    const std::string& GetInterfaceName() const noexcept { return m_interfaceName; }
    const std::string& GetMethodName() const noexcept { return m_methodName; }
    const std::string& GetDisplayName() const noexcept { return m_displayName; }

private:
    IID m_iid;
    std::string m_interfaceName;
    std::string m_methodName;
    std::string m_displayName;
};

// Whoever can name the running call: the root driver, and its channels through it.
class ICallContextProvider {
public:
    // The context of the newest running call of this provider's driver on the calling thread;
    // E_FAIL (and null) when no such call runs.
    virtual HRESULT GetCallContext(const CCallContext** context) = 0;

protected:
    ~ICallContextProvider() = default;
};

// Links a context into the calling thread's chain for its scope. A guard given no driver (a call
// on a channel that Close has detached) links nothing. Guards on one thread end in the reverse
// order of their start, as scopes do.
class CCallContextGuard {
public:
    CCallContextGuard(CDriver* driver, const CCallContext& context) noexcept;
    ~CCallContextGuard();
    CCallContextGuard(const CCallContextGuard&) = delete;
    CCallContextGuard& operator=(const CCallContextGuard&) = delete;

    // The context of the newest call of `driver` on the calling thread, or null.
    static const CCallContext* FindCurrent(const CDriver* driver) noexcept;
    // Number of calls linked on the calling thread (any driver).
    static std::size_t ThreadDepth() noexcept;

private:
    CDriver* m_driver;
    const CCallContext* m_context;
    CCallContextGuard* m_previous = nullptr;
    bool m_linked = false;
};

}  // namespace zelk::framework
