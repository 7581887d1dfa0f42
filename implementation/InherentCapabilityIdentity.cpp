/*
 * Answers identity queries with fixed driver texts and numbers, or with texts fetched from the
 * mainframe entries of the slot list. A getter opens an ImpMethod, traces, runs its checks and
 * then takes its value from a virtual hook, so a derived class changes an answer by overriding the
 * hook and leaves the checking alone. The firmware revision has no hook and is asked for directly.
 * The module class answers manufacturer and model from the shared state, so those getters give
 * whatever the state holds at the time of the call.
 */
#include "implementation/InherentCapabilityIdentity.h"

#include "implementation/ImpExchange.h"
#include "implementation/RequestCodes.h"
#include "library/LibrarySession.h"
#include "library/SlotManager.h"

namespace zelk {

namespace {
// Given to every ImpMethod in this file, so a module object's getters run under the generic class
// name too: the module class overrides hooks, not getters.
constexpr std::string_view kGenericClass = "ImpInherentCapabilityIdentity";
constexpr const char* kVendor = "Ostrel Daravezador Corporation";
// The text of a mainframe that gave none: a simulated session, or a failed exchange.
constexpr const char* kNoTextWhileSimulating = "Not available while simulating";

// Sends `code` to every mainframe entry of the slot list in list order and hands each reply text
// (or the no-text marker) to `take`; a failed exchange ends the loop. The method's status is that
// of the last exchange (0 without mainframe entries).
template <class Take>
void AskEachMainframe(LibrarySession& session, ImpMethod& method, std::uint32_t code, Take take) {
    // Without mainframe entries `take` is never called, and whatever the caller collects into
    // stays as it was.
    for (const std::int32_t node :
         session.GetSlotManager().GetSlotsOfType(ModuleType::kMainframe)) {
        ReceivedArray<std::uint8_t> text;
        // Drops the status left by the previous mainframe; without this the final status would not
        // be that of the last exchange alone.
        method.SetStatus(0);
        method.Send(node, code, "");
        method.Receive(node, code, "%4 %a1", &text.Count, &text.Data);
        // Runs before the status test below, so a failed exchange that brought no text still hands
        // over the marker before the loop ends.
        take(text.Arrived() ? text.Text() : std::string(kNoTextWhileSimulating));
        if (!method.Ok()) {
            break;
        }
    }
}
}  // namespace

// Binds each property to its getter through the interface's member pointer. Calling such a pointer
// dispatches virtually, so an override in a derived class is the one that runs. A property added
// to the interface needs its own line here.
ImpInherentCapabilityIdentity::ImpInherentCapabilityIdentity(LibrarySession* session,
                                                             ImpMultifunctionState* state)
    : ImpObject(session, state) {
    using Lib = LibInherentCapabilityIdentity;
    Description.Bind(this, &Lib::get_Description);
    Revision.Bind(this, &Lib::get_Revision);
    Vendor.Bind(this, &Lib::get_Vendor);
    GroupCapabilities.Bind(this, &Lib::get_GroupCapabilities);
    Identifier.Bind(this, &Lib::get_Identifier);
    InstrumentFirmwareRevision.Bind(this, &Lib::get_InstrumentFirmwareRevision);
    InstrumentManufacturer.Bind(this, &Lib::get_InstrumentManufacturer);
    InstrumentModel.Bind(this, &Lib::get_InstrumentModel);
    SpecificationMajorVersion.Bind(this, &Lib::get_SpecificationMajorVersion);
    SpecificationMinorVersion.Bind(this, &Lib::get_SpecificationMinorVersion);
    SupportedInstrumentModels.Bind(this, &Lib::get_SupportedInstrumentModels);
}

// Trace (no parameter), initialised check when asked, null check ("val"), the hook's value.
template <class T, class Hook>
std::int32_t ImpInherentCapabilityIdentity::AnswerHook(std::string_view operation,
                                                       bool checkInitialized, T* val, Hook hook) {
    ImpMethod method(*Session, *State, kGenericClass, operation);
    method.Trace();
    // The hook is handed over uncalled, so that a refused call need not produce a value, and "val"
    // is the parameter name that goes with the null check.
    return Answer(method, checkInitialized, val, "val", hook);
}

// Passing false lets the description be read before Initialize. The lambda calls a virtual hook,
// so a module object answers with the module class's text.
std::int32_t ImpInherentCapabilityIdentity::get_Description(std::string* val) {
    return AnswerHook("get_Description", false, val, [this] { return DescriptionValue(); });
}
std::int32_t ImpInherentCapabilityIdentity::get_Revision(std::string* val) {
    return AnswerHook("get_Revision", false, val, [this] { return RevisionValue(); });
}
std::int32_t ImpInherentCapabilityIdentity::get_Vendor(std::string* val) {
    return AnswerHook("get_Vendor", false, val, [this] { return VendorValue(); });
}
std::int32_t ImpInherentCapabilityIdentity::get_GroupCapabilities(std::string* val) {
    return AnswerHook("get_GroupCapabilities", true, val,
                      [this] { return GroupCapabilitiesValue(); });
}
std::int32_t ImpInherentCapabilityIdentity::get_Identifier(std::string* val) {
    return AnswerHook("get_Identifier", false, val, [this] { return IdentifierValue(); });
}
// Asks for the initialised check because the module class takes this value from the state and not
// from a constant.
std::int32_t ImpInherentCapabilityIdentity::get_InstrumentManufacturer(std::string* val) {
    return AnswerHook("get_InstrumentManufacturer", true, val,
                      [this] { return InstrumentManufacturerValue(); });
}
std::int32_t ImpInherentCapabilityIdentity::get_SpecificationMajorVersion(std::int32_t* val) {
    return AnswerHook("get_SpecificationMajorVersion", false, val,
                      [this] { return SpecificationMajorVersionValue(); });
}
std::int32_t ImpInherentCapabilityIdentity::get_SpecificationMinorVersion(std::int32_t* val) {
    return AnswerHook("get_SpecificationMinorVersion", false, val,
                      [this] { return SpecificationMinorVersionValue(); });
}
std::int32_t ImpInherentCapabilityIdentity::get_SupportedInstrumentModels(std::string* val) {
    return AnswerHook("get_SupportedInstrumentModels", false, val,
                      [this] { return SupportedInstrumentModelsValue(); });
}

// Written out instead of using AnswerHook because this hook also hands back a status, which has to
// be merged into the method's own.
std::int32_t ImpInherentCapabilityIdentity::get_InstrumentModel(std::string* val) {
    ImpMethod method(*Session, *State, kGenericClass, "get_InstrumentModel");
    method.Trace();
    method.CheckInitialized();
    method.CheckOutput(val, "val");
    if (method.Ok()) {
        std::int32_t hookStatus = 0;
        *val = InstrumentModelValue(&hookStatus);
        // Comes after the assignment, so the texts gathered before a failed exchange reach the
        // caller together with the failure status.
        method.Fail(hookStatus);
    }
    return method.Report();
}

// Asks every mainframe entry of the slot list, in list order, for its firmware text; the text of
// the last one asked is the result. A failed exchange ends the loop with its status.
std::int32_t ImpInherentCapabilityIdentity::get_InstrumentFirmwareRevision(std::string* val) {
    ImpMethod method(*Session, *State, kGenericClass, "get_InstrumentFirmwareRevision");
    method.Trace();
    method.CheckInitialized();
    method.CheckOutput(val, "val");
    if (method.Ok()) {
        // Each text overwrites the one before: answers "A" and "B" leave "B". If the second
        // exchange fails without a text, the marker replaces "A". With no mainframe entries *val
        // is not written.
        AskEachMainframe(*Session, method, RequestCode::GetFirmwareRevision,
                         [val](std::string text) { *val = std::move(text); });
    }
    return method.Report();
}

std::string ImpInherentCapabilityIdentity::DescriptionValue() {
    return "Software driver for Ostrel instruments";
}
std::string ImpInherentCapabilityIdentity::RevisionValue() {
    return "";
}
std::string ImpInherentCapabilityIdentity::VendorValue() {
    return kVendor;
}
std::string ImpInherentCapabilityIdentity::GroupCapabilitiesValue() {
    return "";
}
std::string ImpInherentCapabilityIdentity::IdentifierValue() {
    return "";
}
// The generic answer is the driver vendor's name; the module class replaces it with the
// manufacturer held in the state.
std::string ImpInherentCapabilityIdentity::InstrumentManufacturerValue() {
    return kVendor;
}
std::int32_t ImpInherentCapabilityIdentity::SpecificationMajorVersionValue() {
    return 0;
}
std::int32_t ImpInherentCapabilityIdentity::SpecificationMinorVersionValue() {
    return 0;
}
std::string ImpInherentCapabilityIdentity::SupportedInstrumentModelsValue() {
    return "";
}

// Each mainframe's model text followed by ","; the first failed exchange ends the list.
std::string ImpInherentCapabilityIdentity::InstrumentModelValue(std::int32_t* status) {
    // A method object of its own keeps the exchange statuses apart from the calling getter's. It
    // is not reported here; the getter reports after taking over the status.
    ImpMethod method(*Session, *State, kGenericClass, "InstrumentModelValue");
    std::string models;
    AskEachMainframe(*Session, method, RequestCode::GetInstrumentModel,
                     [&models](std::string text) {
                         // Two mainframes answering "A" and "B" give "A,B,", trailing comma
                         // included. If the second fails without a text, the marker stands in
                         // place of "B", again followed by a comma.
                         models += text;
                         models += ',';
                     });
    // A caller may pass null when it does not want the status; the returned text is the same
    // either way.
    if (status != nullptr) {
        *status = method.Status();
    }
    return models;
}

// The base constructor has already bound the properties, and they reach the overrides below by
// virtual dispatch, so nothing is bound again.
ImpMultifunctionInherentCapabilityIdentity::ImpMultifunctionInherentCapabilityIdentity(
    LibrarySession* session, ImpMultifunctionState* state)
    : ImpInherentCapabilityIdentity(session, state) {}

std::string ImpMultifunctionInherentCapabilityIdentity::DescriptionValue() {
    return "Software driver for Ostrel Multifunction instruments";
}
std::string ImpMultifunctionInherentCapabilityIdentity::RevisionValue() {
    return "";
}
std::string ImpMultifunctionInherentCapabilityIdentity::IdentifierValue() {
    return "ZelkMultifunction";
}
std::string ImpMultifunctionInherentCapabilityIdentity::InstrumentManufacturerValue() {
    return State->Manufacturer;
}
// Sends nothing, hence the status 0. The state's text is returned as it is, without the comma that
// the generic list puts after each model.
std::string ImpMultifunctionInherentCapabilityIdentity::InstrumentModelValue(std::int32_t* status) {
    if (status != nullptr) {
        *status = 0;
    }
    return State->Model;
}
std::string ImpMultifunctionInherentCapabilityIdentity::SupportedInstrumentModelsValue() {
    return "qm4700-7316";
}

}  // namespace zelk
