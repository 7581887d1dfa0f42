/*
 * Translates a DAC channel's counter channel name to an index for the module and back, and
 * publishes the DAC channel collection in the shared state. Names resolve through the state's
 * CounterChannelList, and the cache record takes a name only while the method's status is still
 * good. The capability's constructor registers its collection and its destructor withdraws it.
 */
#include "implementation/MultifunctionDac.h"

namespace zelk {

// ---------------------------------------------------------------------------------------------
// Channel (the property accessors are generated from implementation/ChannelProperties.txt)

// The counter channel travels as its 1-based index in the counter channel list (0 for none).
std::int32_t ImpMultifunctionDacChannel::PutChannelName(const ChannelNameRow<DacChannelCache>& row,
                                                        const std::string& name) {
    ImpMethod method = Method(target_.ClassName, "put_", row.Name);
    method.Trace(TraceText(row.Parameter, name));
    method.CheckInitialized();
    const ChannelList* counters = RequireChannelList(method, *State, kCounterChannelSource);
    // "CH2" becomes 2. An empty name skips the lookup only when the row sets EmptyIsNone;
    // otherwise it is searched for like any other name.
    std::int32_t counterIndex = counters == nullptr || (row.EmptyIsNone && name.empty())
                                    ? 0
                                    : FindChannelIndex(method, *counters, name);
    DacChannelCache* record = detail::Resolve(method, *this, target_);
    std::int32_t index = GetIndex();
    method.Send(ModuleNode(), row.PutCode, "%4 %4", &index, &counterIndex);
    method.Receive(ModuleNode(), row.PutCode, "%4");
    // A failed put leaves the previously cached name in place.
    if (method.Ok()) {
        record->*row.Field = name;
    }
    return method.Report();
}

std::int32_t ImpMultifunctionDacChannel::GetChannelName(const ChannelNameRow<DacChannelCache>& row,
                                                        std::string* name) {
    ImpMethod method = Method(target_.ClassName, "get_", row.Name);
    method.Trace();
    method.CheckInitialized();
    method.CheckOutput(name, row.Parameter);
    DacChannelCache* record = detail::Resolve(method, *this, target_);
    // Leaves before name is dereferenced, since the output check may have failed on it.
    if (!method.Ok()) {
        return method.Report();
    }
    // From here on, a failed exchange or a missing counter list leaves the caller an empty string,
    // not old text.
    name->clear();
    if (method.Simulating()) {
        // A simulated module names no counter channel: "CH0" is no channel's name.
        *name = "CH0";
    } else if (const ChannelList* counters =
                   RequireChannelList(method, *State, kCounterChannelSource)) {
        std::int32_t index = GetIndex();
        std::int32_t counterIndex = 0;
        method.Send(ModuleNode(), row.GetCode, "%4", &index);
        // Only the second reply field lands in counterIndex; the first has no argument here.
        method.Receive(ModuleNode(), row.GetCode, "%4 %4", &counterIndex);
        // With EmptyIsNone, index 0 keeps the cleared name; otherwise 0 goes through the name
        // lookup too.
        if (method.Ok() && !(row.EmptyIsNone && counterIndex == 0)) {
            *name = ChannelNameOf(method, *counters, counterIndex);
        }
    }
    // This also runs in simulation, so "CH0" then replaces the cached name.
    if (method.Ok()) {
        record->*row.Field = *name;
    }
    return method.Report();
}

// ---------------------------------------------------------------------------------------------
// Capability

ImpMultifunctionDac::ImpMultifunctionDac(LibrarySession* session, ImpMultifunctionState* state)
    : ImpObject(session, state),
      collection_(std::make_unique<ImpMultifunctionDacChannels>(session, state)) {
    // The state gets a plain pointer; ownership stays with collection_.
    state->DacChannelList = collection_.get();
    Channels = collection_.get();
}

ImpMultifunctionDac::~ImpMultifunctionDac() {
    // The state outlives the collection: it must not keep a view of channels that are gone.
    if (State->DacChannelList == collection_.get()) {
        // The comparison spares a list that another object has registered since.
        State->DacChannelList = nullptr;
    }
    // The destructor body runs before collection_ is destroyed, so both pointers are gone while
    // the channels still exist.
    Channels = nullptr;
}

}  // namespace zelk
