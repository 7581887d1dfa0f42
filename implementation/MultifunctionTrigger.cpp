/*
 * Makes the trigger source a readable and writable property. Both operations hand the shared row
 * kSource to the generic PutValue and GetValue, so request codes, parameter name and cache field
 * are stated once and the methods hold no exchange logic of their own.
 */
#include "implementation/MultifunctionTrigger.h"

#include "implementation/RequestCodes.h"
#include "implementation/State.h"

namespace zelk {
namespace {

constexpr ModuleTarget kTrigger{"ImpMultifunctionTrigger"};

// A put uses code 0x90500 and a get 0x90501, with TriggerSource as the one state field for both.
constexpr PropertyRow<ImpMultifunctionState, std::int32_t> kSource{
    .Name = "Source",
    .PutCode = RequestCode::TriggerPutSource,
    .GetCode = RequestCode::TriggerGetSource,
    .Parameter = "value",
    .Field = &ImpMultifunctionState::TriggerSource};

}  // namespace

ImpMultifunctionTrigger::ImpMultifunctionTrigger(LibrarySession* session,
                                                 ImpMultifunctionState* state)
    : ImpObject(session, state) {
    Source.Bind(this, &LibMultifunctionTrigger::get_Source, &LibMultifunctionTrigger::put_Source);
}

std::int32_t ImpMultifunctionTrigger::put_Source(std::int32_t value) {
    return PutValue(*this, kTrigger, kSource, value);
}

std::int32_t ImpMultifunctionTrigger::get_Source(std::int32_t* value) {
    return GetValue(*this, kTrigger, kSource, value);
}

}  // namespace zelk
