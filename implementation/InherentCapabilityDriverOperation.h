// Driver operation: the session's flags and texts. Sends nothing.
#pragma once

#include <cstdint>
#include <string>

#include "implementation/ImpObject.h"
#include "implementation/Property.h"

namespace zelk {

// Declarations are enough here because the header uses both types only through pointers and
// references. SessionOptions, which the descriptor points into, therefore stays out of this
// header.
class LibrarySession;
// Defined in the source file outside the unnamed namespace, since it must be the same type as the
// one the private members below take.
struct DriverOperationFlag;

// Offers each setting twice, as get_ and put_ methods that return a status and as a property
// object. This class binds no property itself, so an implementation must do so in its constructor.
class LibInherentCapabilityDriverOperation {
public:
    // Lets an implementation be deleted through a pointer to this interface.
    virtual ~LibInherentCapabilityDriverOperation() = default;
    virtual std::int32_t ClearInterchangeWarnings() = 0;
    virtual std::int32_t GetNextCoercionRecord(std::string* record) = 0;
    virtual std::int32_t GetNextInterchangeWarning(std::string* warning) = 0;
    virtual std::int32_t InvalidateAllAttributes() = 0;
    virtual std::int32_t ResetInterchangeCheck() = 0;
    virtual std::int32_t get_DriverSetup(std::string* val) = 0;
    virtual std::int32_t get_IoResourceDescriptor(std::string* val) = 0;
    virtual std::int32_t get_LogicalName(std::string* val) = 0;
    virtual std::int32_t get_InterchangeCheck(bool* val) = 0;
    virtual std::int32_t put_InterchangeCheck(bool val) = 0;
    virtual std::int32_t get_Cache(bool* val) = 0;
    virtual std::int32_t put_Cache(bool val) = 0;
    virtual std::int32_t get_QueryInstrumentStatus(bool* val) = 0;
    virtual std::int32_t put_QueryInstrumentStatus(bool val) = 0;
    virtual std::int32_t get_RangeCheck(bool* val) = 0;
    virtual std::int32_t put_RangeCheck(bool val) = 0;
    virtual std::int32_t get_RecordCoercions(bool* val) = 0;
    virtual std::int32_t put_RecordCoercions(bool val) = 0;
    virtual std::int32_t get_Simulate(bool* val) = 0;
    virtual std::int32_t put_Simulate(bool val) = 0;

    // The three texts have no put_ method, hence the read-only type.
    ReadOnlyProperty<std::string> DriverSetup;
    ReadOnlyProperty<std::string> IoResourceDescriptor;
    ReadOnlyProperty<std::string> LogicalName;
    Property<bool> InterchangeCheck;
    Property<bool> Cache;
    // Reading needs an initialised connection; writing does not.
    Property<bool> QueryInstrumentStatus;
    Property<bool> RangeCheck;
    Property<bool> RecordCoercions;
    // Unlike the flags above, both reading and writing need an initialised connection.
    Property<bool> Simulate;
};

class ImpInherentCapabilityDriverOperation : public LibInherentCapabilityDriverOperation,
                                             public ImpObject {
public:
    // Stores the two borrowed pointers and binds the properties. The methods dereference both
    // pointers, so neither may be null by the first call, and both objects must outlive this one.
    ImpInherentCapabilityDriverOperation(LibrarySession* session, ImpMultifunctionState* state);

    std::int32_t ClearInterchangeWarnings() override;
    std::int32_t GetNextCoercionRecord(std::string* record) override;
    std::int32_t GetNextInterchangeWarning(std::string* warning) override;
    std::int32_t InvalidateAllAttributes() override;
    std::int32_t ResetInterchangeCheck() override;
    std::int32_t get_DriverSetup(std::string* val) override;
    std::int32_t get_IoResourceDescriptor(std::string* val) override;
    std::int32_t get_LogicalName(std::string* val) override;
    std::int32_t get_InterchangeCheck(bool* val) override;
    std::int32_t put_InterchangeCheck(bool val) override;
    std::int32_t get_Cache(bool* val) override;
    std::int32_t put_Cache(bool val) override;
    std::int32_t get_QueryInstrumentStatus(bool* val) override;
    std::int32_t put_QueryInstrumentStatus(bool val) override;
    std::int32_t get_RangeCheck(bool* val) override;
    std::int32_t put_RangeCheck(bool val) override;
    std::int32_t get_RecordCoercions(bool* val) override;
    std::int32_t put_RecordCoercions(bool val) override;
    std::int32_t get_Simulate(bool* val) override;
    // Overridden again by the module class, so keep the shared steps in PutSimulate and not here.
    std::int32_t put_Simulate(bool val) override;

protected:
    // put_Simulate traced under the given class name.
    std::int32_t PutSimulate(std::string_view className, bool val);

private:
    // To add a flag, define a descriptor in the source file and forward its getter and setter to
    // this pair.
    std::int32_t GetFlag(const DriverOperationFlag& flag, bool* val);
    std::int32_t PutFlag(const DriverOperationFlag& flag, bool val);
};

// The module class: put_Simulate under its own name.
class ImpMultifunctionInherentDriverOperation : public ImpInherentCapabilityDriverOperation {
public:
    // Adds no state; the base constructor does all the binding.
    ImpMultifunctionInherentDriverOperation(LibrarySession* session, ImpMultifunctionState* state);

    // The one call the module class traces under its own name; its behaviour is otherwise that of
    // the base.
    std::int32_t put_Simulate(bool val) override;
};

}  // namespace zelk
