// The channel collections of the implementation layer: one abstract template for the Lib side and
// one implementation template for the Imp side, shared by the counter, DAC and digital-I/O kinds.
// A kind differs only by its channel classes, its name format, its channel count in the state and
// two trace texts; those come from a small traits struct (see CounterChannelKind for an example).
//
// A collection creates its channel objects on first use, one per channel that the module reported
// at Initialize, named by the kind's prefix and the 1-based index ("CH1", "DAC2", "DIO16"). The
// list is built once and lives as long as the collection; a count of 0 creates nothing, so the next
// call tries again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "implementation/ChannelList.h"
#include "implementation/ImpExchange.h"
#include "implementation/ImpStatus.h"
#include "implementation/Property.h"
#include "implementation/State.h"
#include "library/LibrarySession.h"
#include "library/StatusCodes.h"

namespace zelk {

// Abstract collection of one channel kind. Slots: destructor, get_Item, get_Name, get_Count.
template <class LibChannel>
class LibChannelCollection {
public:
    virtual ~LibChannelCollection() = default;

    // The channel whose name equals `name` exactly (case included); an unknown name reports
    // 0x80047065 and, when the report does not throw, gives null.
    virtual LibChannel* get_Item(const std::string& name) = 0;
    // The name of the channel with the 1-based index; outside 1..Count reports 0x80047065 and,
    // when the report does not throw, gives the empty text.
    virtual std::string get_Name(std::int32_t index) = 0;
    // The number of channel objects; needs an initialised session.
    virtual std::int32_t get_Count(std::int32_t* count) = 0;

    ReadOnlyProperty<std::int32_t> Count;
    ReadOnlyProperty<LibChannel*(const std::string&)> Item;
    ReadOnlyProperty<std::string(std::int32_t)> Name;

protected:
    LibChannelCollection() = default;
    LibChannelCollection(const LibChannelCollection&) = delete;
    LibChannelCollection& operator=(const LibChannelCollection&) = delete;
};

// What every implementation channel object holds: the links it was built with (ImpObject), its
// name and its 1-based index (the first argument of its requests and the position + 1 of its cache
// record).
class ImpChannelBase : public ImpObject {
public:
    ImpChannelBase(LibrarySession* session, ImpMultifunctionState* state, std::string name,
                   std::int32_t index)
        : ImpObject(session, state), name_(std::move(name)), index_(index) {}

    const std::string& GetName() const { return name_; }
    std::int32_t GetIndex() const { return index_; }

protected:
    ~ImpChannelBase() = default;

private:
    const std::string name_;
    const std::int32_t index_;
};

// The implementation of a collection. `Kind` supplies:
// - `LibCollection`: the kind's Lib collection, derived from LibChannelCollection<LibChannel>;
// - `LibChannel`: the kind's Lib channel interface;
// - `Channel`: the Imp channel, derived from LibChannel and ImpChannelBase and constructible from
//   (session, state, name, index);
// - `kClassName` (std::string_view): "ImpMultifunctionCounterChannels";
// - `kNamePrefix` (std::string_view): "CH";
// - `kItemTraceText` (const char*): parameter text of get_Item's trace line;
// - `kCountNullParameter` (const char*): parameter of get_Count's null-output error;
// - `kChannelCount` (std::int32_t ImpMultifunctionState::*): the channel count in the state;
// - `kCountCreatesFirst` (bool): get_Count creates the channels before its null-output check
//   (true) or only for a usable output (false).
template <class Kind>
class ImpChannelCollection : public Kind::LibCollection, public ChannelList, public ImpObject {
public:
    using LibChannel = typename Kind::LibChannel;
    using Channel = typename Kind::Channel;

    ImpChannelCollection(LibrarySession* session, ImpMultifunctionState* state)
        : ImpObject(session, state) {
        this->Count.Bind(this, &ImpChannelCollection::get_Count);
        this->Item.Bind(this, &ImpChannelCollection::get_Item);
        this->Name.Bind(this, &ImpChannelCollection::get_Name);
    }

    ~ImpChannelCollection() override {
        // The last channel object goes first.
        while (!channels_.empty()) {
            channels_.pop_back();
        }
    }

    LibChannel* get_Item(const std::string& name) override {
        ImpMethod method = Method(Kind::kClassName, "get_Item");
        method.Trace(TraceText(Kind::kItemTraceText, name));
        CreateChannels();
        Channel* found = nullptr;
        for (const auto& channel : channels_) {
            if (channel->GetName() == name) {
                found = channel.get();  // the last match counts
            }
        }
        if (found == nullptr) {
            method.Fail(status::kUnknownNameInSelector);
            method.Report();
        }
        return found;
    }

    std::string get_Name(std::int32_t index) override {
        ImpMethod method = Method(Kind::kClassName, "get_Name");
        method.Trace(TraceInt("Index", index));
        CreateChannels();
        if (!HasIndex(index)) {
            method.Fail(status::kUnknownNameInSelector);
            method.Report();
            return {};
        }
        return channels_[static_cast<std::size_t>(index) - 1]->GetName();
    }

    std::int32_t get_Count(std::int32_t* count) override {
        ImpMethod method = Method(Kind::kClassName, "get_Count");
        method.Trace();
        const bool initialized = method.CheckInitialized();
        if (initialized && Kind::kCountCreatesFirst) {
            CreateChannels();
        }
        if (method.CheckOutput(count, Kind::kCountNullParameter)) {
            CreateChannels();
            *count = static_cast<std::int32_t>(channels_.size());
        }
        return method.Report();
    }

    // ChannelList: the view that the state holds for name lookups by other objects.
    std::size_t Size() const override { return channels_.size(); }
    const std::string& NameAt(std::size_t position) const override {
        return channels_.at(position)->GetName();
    }

    // The channel object with the 1-based index, or null; creates nothing.
    Channel* ChannelAt(std::int32_t index) const {
        return HasIndex(index) ? channels_[static_cast<std::size_t>(index) - 1].get() : nullptr;
    }

private:
    void CreateChannels() {
        if (!channels_.empty()) {
            return;
        }
        const std::int32_t count = State->*Kind::kChannelCount;
        for (std::int32_t index = 1; index <= count; ++index) {
            channels_.push_back(std::make_unique<Channel>(
                Session, State, std::string(Kind::kNamePrefix) + std::to_string(index), index));
        }
    }

    std::vector<std::unique_ptr<Channel>> channels_;
};

}  // namespace zelk
