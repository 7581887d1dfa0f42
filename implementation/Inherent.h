// LibInherent and its generic implementation ImpInherent: the library session of one driver
// instance and the Initialize and Close sequences, with two hooks for the module class.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "implementation/ImpObject.h"
#include "library/SlotInfo.h"

namespace zelk {

class LibrarySession;

class LibInherent {
public:
    virtual ~LibInherent() = default;
    virtual std::int32_t Close() = 0;
    virtual std::int32_t Initialize(const std::string& resourceName, bool idQuery, bool reset) = 0;
    virtual std::int32_t Initialize(const std::string& resourceName, bool idQuery, bool reset,
                                    const std::string& optionString) = 0;
    virtual std::int32_t get_Initialized(bool* val) = 0;
};

// The session and the state are the ImpObject links: `Session` is the borrowed or owned library
// session, `State` the module root's state cache (set by the root's constructor).
class ImpInherent : public LibInherent, public ImpObject {
public:
    // With a session given, borrows it; with none, creates and owns a new one (failure:
    // ZelkException 0x80047056). Connects nothing.
    explicit ImpInherent(LibrarySession* session = nullptr);
    ~ImpInherent() override;

    ImpInherent(const ImpInherent&) = delete;
    ImpInherent& operator=(const ImpInherent&) = delete;

    std::int32_t Close() override;
    std::int32_t Initialize(const std::string& resourceName, bool idQuery, bool reset) override;
    std::int32_t Initialize(const std::string& resourceName, bool idQuery, bool reset,
                            const std::string& optionString) override;
    std::int32_t get_Initialized(bool* val) override;
    // SlotManager::Connect(Slots, mode 1, one network client).
    virtual std::int32_t ConnectSlots();
    // Module hooks: find and set up the module after the slots are connected; disconnect and
    // forget the connection's caches. Their statuses are reported by Initialize and Close.
    virtual std::int32_t OnConnected(bool reset) = 0;
    virtual std::int32_t OnClose() = 0;

    bool OwnsSession;
    std::vector<SlotInfo> Slots;

private:
    // Hands the final status of Initialize to the error queue twice: first without the
    // instrument status poll, then with QueryInstrStatus as it was. A success whose status poll
    // fails closes the session again (CloseFailedInitialize) before the failure is returned or
    // thrown.
    std::int32_t ReportInitializeStatus(std::int32_t status);
    // After a failure that follows the session's set-up: OnClose (its result and any exception
    // dropped), then the session is no longer initialised.
    void CloseFailedInitialize();

    std::unique_ptr<LibrarySession> ownedSession_;
};

}  // namespace zelk
