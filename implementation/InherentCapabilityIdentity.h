// Identity: driver and instrument identity texts and numbers. Only the firmware revision (and
// the generic model query, which the module class replaces) talk to the instrument.
#pragma once

#include <cstdint>
#include <string>

#include "implementation/ImpObject.h"
#include "implementation/Property.h"

namespace zelk {

// A forward declaration is enough, since this header uses the session only through a pointer.
class LibrarySession;

// The interface through which identity values are read. A getter writes its value to `val` and
// returns a status; the property of the same name offers the same value without an output pointer.
// The constructor of the implementing class has to bind the properties.
class LibInherentCapabilityIdentity {
public:
    // Virtual, so that an implementation can be deleted through a pointer to this interface.
    virtual ~LibInherentCapabilityIdentity() = default;
    virtual std::int32_t get_Description(std::string* val) = 0;
    virtual std::int32_t get_Revision(std::string* val) = 0;
    virtual std::int32_t get_Vendor(std::string* val) = 0;
    virtual std::int32_t get_GroupCapabilities(std::string* val) = 0;
    virtual std::int32_t get_Identifier(std::string* val) = 0;
    // Holds a single text even when there are several mainframes, whereas the generic
    // get_InstrumentModel strings the texts of all those asked together.
    virtual std::int32_t get_InstrumentFirmwareRevision(std::string* val) = 0;
    virtual std::int32_t get_InstrumentManufacturer(std::string* val) = 0;
    virtual std::int32_t get_InstrumentModel(std::string* val) = 0;
    virtual std::int32_t get_SpecificationMajorVersion(std::int32_t* val) = 0;
    virtual std::int32_t get_SpecificationMinorVersion(std::int32_t* val) = 0;
    virtual std::int32_t get_SupportedInstrumentModels(std::string* val) = 0;

    // The properties have no getter behind them in this class alone; ImpInherentCapabilityIdentity
    // connects them.
    ReadOnlyProperty<std::string> Description;
    ReadOnlyProperty<std::string> Revision;
    ReadOnlyProperty<std::string> Vendor;
    ReadOnlyProperty<std::string> GroupCapabilities;
    ReadOnlyProperty<std::string> Identifier;
    ReadOnlyProperty<std::string> InstrumentFirmwareRevision;
    ReadOnlyProperty<std::string> InstrumentManufacturer;
    ReadOnlyProperty<std::string> InstrumentModel;
    ReadOnlyProperty<std::int32_t> SpecificationMajorVersion;
    ReadOnlyProperty<std::int32_t> SpecificationMinorVersion;
    ReadOnlyProperty<std::string> SupportedInstrumentModels;
};

// The generic implementation. The getters hold the checks and their order, the hooks hold the
// values; to change an answer, override the hook and keep the getter.
class ImpInherentCapabilityIdentity : public LibInherentCapabilityIdentity, public ImpObject {
public:
    // Both pointers go to ImpObject and are dereferenced by the getters without a null test, so
    // both objects must outlive this one.
    ImpInherentCapabilityIdentity(LibrarySession* session, ImpMultifunctionState* state);

    std::int32_t get_Description(std::string* val) override;
    std::int32_t get_Revision(std::string* val) override;
    std::int32_t get_Vendor(std::string* val) override;
    std::int32_t get_GroupCapabilities(std::string* val) override;
    std::int32_t get_Identifier(std::string* val) override;
    std::int32_t get_InstrumentFirmwareRevision(std::string* val) override;
    std::int32_t get_InstrumentManufacturer(std::string* val) override;
    std::int32_t get_InstrumentModel(std::string* val) override;
    std::int32_t get_SpecificationMajorVersion(std::int32_t* val) override;
    std::int32_t get_SpecificationMinorVersion(std::int32_t* val) override;
    std::int32_t get_SupportedInstrumentModels(std::string* val) override;

    // Value hooks: the generic values; the module class overrides six of them.
    virtual std::string DescriptionValue();
    virtual std::string RevisionValue();
    // Not overridden by the module class, like the group capabilities and the two specification
    // numbers, so a module object gives the generic answer for these.
    virtual std::string VendorValue();
    virtual std::string GroupCapabilitiesValue();
    virtual std::string IdentifierValue();
    virtual std::string InstrumentManufacturerValue();
    // The model query of every mainframe entry; its status is handed back through `status`.
    virtual std::string InstrumentModelValue(std::int32_t* status);
    virtual std::int32_t SpecificationMajorVersionValue();
    virtual std::int32_t SpecificationMinorVersionValue();
    virtual std::string SupportedInstrumentModelsValue();

private:
    // The body is in the .cpp file, so it can be instantiated only there; the getters that use it
    // must stay there too.
    template <class T, class Hook>
    std::int32_t AnswerHook(std::string_view operation, bool checkInitialized, T* val, Hook hook);
};

// Overrides hooks only, so tracing, the initialised check and the null check remain those of the
// generic getters.
class ImpMultifunctionInherentCapabilityIdentity : public ImpInherentCapabilityIdentity {
public:
    ImpMultifunctionInherentCapabilityIdentity(LibrarySession* session,
                                               ImpMultifunctionState* state);

    std::string DescriptionValue() override;
    std::string RevisionValue() override;
    std::string IdentifierValue() override;
    std::string InstrumentManufacturerValue() override;
    // Reads the state instead of asking the mainframes; `status` may be null, as in the generic
    // hook.
    std::string InstrumentModelValue(std::int32_t* status) override;
    std::string SupportedInstrumentModelsValue() override;
};

}  // namespace zelk
