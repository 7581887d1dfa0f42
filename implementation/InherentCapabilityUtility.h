// Utility: reset, self-test, error query, locking and disable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "implementation/ImpObject.h"

namespace zelk {

class LibrarySession;

// Every operation returns a status; other results go out through pointers.
class LibInherentCapabilityUtility {
public:
    virtual ~LibInherentCapabilityUtility() = default;
    virtual std::int32_t Disable() = 0;
    virtual std::int32_t ErrorQuery(std::int32_t* errorCode, std::string* message) = 0;
    virtual std::int32_t LockObject() = 0;
    virtual std::int32_t Reset() = 0;
    virtual std::int32_t ResetWithDefaults() = 0;
    virtual std::int32_t SelfTest(std::int32_t* testResult, std::string* message) = 0;
    virtual std::int32_t UnlockObject() = 0;
};

// The generic implementation, limited to the session's options and error queue. SelfTest, Reset
// and Disable send nothing here.
class ImpInherentCapabilityUtility : public LibInherentCapabilityUtility, public ImpObject {
public:
    // Session and state are borrowed and dereferenced without a null test, so they must outlive
    // this object.
    ImpInherentCapabilityUtility(LibrarySession* session, ImpMultifunctionState* state);

    std::int32_t Disable() override;
    std::int32_t ErrorQuery(std::int32_t* errorCode, std::string* message) override;
    std::int32_t LockObject() override;
    std::int32_t Reset() override;
    std::int32_t ResetWithDefaults() override;
    std::int32_t SelfTest(std::int32_t* testResult, std::string* message) override;
    std::int32_t UnlockObject() override;

protected:
    // The option defaults of the utility resets (cache, interchange check, extra text, status
    // query, range check, coercion records, simulate, individual relay mode).
    void ApplyOptionDefaults();

private:
    // Traces under the name of the operation that was called, then refuses it.
    std::int32_t RefuseLocking(std::string_view operation);
};

// Replaces the four operations declared here and inherits error query and locking. Its Reset
// resets the module and leaves the session options alone; ResetWithDefaults does both.
class ImpMultifunctionInherentCapabilityUtility : public ImpInherentCapabilityUtility {
public:
    ImpMultifunctionInherentCapabilityUtility(LibrarySession* session,
                                              ImpMultifunctionState* state);

    std::int32_t Disable() override;
    std::int32_t Reset() override;
    std::int32_t ResetWithDefaults() override;
    std::int32_t SelfTest(std::int32_t* testResult, std::string* message) override;
};

}  // namespace zelk
