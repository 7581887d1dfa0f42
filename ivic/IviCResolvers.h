// Repeated-capability resolvers (Windows): a selector string to the channel objects it names,
// through the driver object's channel collections. One template; a kind names the collection
// interface, its IID and the channel interface.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory_resource>
#include <string_view>
#include <utility>
#include <vector>

#include "ZelkMultifunction.h"
#include "com/com_ptr.h"
#include "ivic/IviCComCopyOut.h"
#include "ivic/IviCRecording.h"
#include "ivic/IviCSelector.h"
#include "ivic/IviCSession.h"

namespace zelk::ivic {

// A new driver object that nobody initialises, for the reads session 0 may make: COM joined and
// the object created (any server context), or 0x80000000 with nothing recorded.
ViStatus CreateTemporaryDriver(com::CComPtr<IUnknown>& driver) noexcept;

// What session 0 reaches: nothing (the session library's status), or a temporary driver object.
enum class SessionZero { None, Temporary };

// The interface `iid` of the driver object in `object`: the session's object, or with session 0
// a temporary one where allowed. Returns 0, the failure to reach the object (GetDriverFromSession's
// status, the temporary object's 0x80000000) or the converted status of QueryInterface. The
// driver's IUnknown is released either way.
template <class Interface, SessionZero Zero = SessionZero::None>
ViStatus QueryDriver(ViSession vi, com::CComPtr<Interface>& object,
                     const IID& iid = __uuidof(Interface)) {
    com::CComPtr<IUnknown> driver;
    const ViStatus reached = Zero == SessionZero::Temporary && vi == VI_NULL
                                 ? CreateTemporaryDriver(driver)
                                 : GetDriverFromSession(vi, driver);
    if (reached != 0) {
        return reached;
    }
    return ConvertHResultToViStatus(vi, driver.QueryInterface(iid, object.put()));
}

struct CounterChannelKind {
    using Collection = IZelkMultifunctionCounterChannels;
    using Channel = IZelkMultifunctionCounterChannel;
    static const IID& CollectionIid() { return IID_IZelkMultifunctionCounterChannels; }
    static const IID& ChannelIid() { return IID_IZelkMultifunctionCounterChannel; }
};
struct DacChannelKind {
    using Collection = IZelkMultifunctionDacChannels;
    using Channel = IZelkMultifunctionDacChannel;
    static const IID& CollectionIid() { return IID_IZelkMultifunctionDacChannels; }
    static const IID& ChannelIid() { return IID_IZelkMultifunctionDacChannel; }
};
struct DioChannelKind {
    using Collection = IZelkMultifunctionDioChannels;
    using Channel = IZelkMultifunctionDioChannel;
    static const IID& CollectionIid() { return IID_IZelkMultifunctionDioChannels; }
    static const IID& ChannelIid() { return IID_IZelkMultifunctionDioChannel; }
};

// The channel objects a selector resolved to, in order: a vector whose first few elements live in
// the list itself (an arena of its own, which the vector's growth up to four elements does not
// leave). Most selectors name one channel, and every allocation takes the process heap's lock,
// on which many threads calling at once queue.
template <class Channel>
struct ChannelArena {
    static constexpr std::size_t kInPlace = 4;
    // The vector grows to 1, 2, then 4 elements, each time into new room of the arena.
    alignas(std::max_align_t) std::byte room[(1 + 2 + kInPlace) * sizeof(com::CComPtr<Channel>)];
    std::pmr::monotonic_buffer_resource arena{room, sizeof room};
};

template <class Channel>
class ChannelRefs : private ChannelArena<Channel>, public std::pmr::vector<com::CComPtr<Channel>> {
public:
    ChannelRefs() : std::pmr::vector<com::CComPtr<Channel>>(&this->arena) {}
};

template <class Kind>
using ChannelList = ChannelRefs<typename Kind::Channel>;

// Appends the channel object that the driver's collection gives for `name`: the driver object is
// fetched from the session anew. Returns 0, the converted status of a failing collection query or
// Item, or 0x80000000 (nothing recorded) for an Item that succeeds without an object. Throws
// std::bad_alloc.
template <class Kind>
ViStatus ResolveName(ViSession vi, std::string_view name, ChannelList<Kind>& channels) {
    com::CComPtr<typename Kind::Collection> collection;
    if (const ViStatus status = QueryDriver(vi, collection, Kind::CollectionIid()); status != 0) {
        return status;
    }
    const com::CComBSTR text = TextToBstr(name);
    com::CComPtr<typename Kind::Channel> channel;
    const HRESULT hr = collection->get_Item(text, channel.put());
    if (const ViStatus status = ConvertHResultToViStatus(vi, hr); status != 0) {
        return status;
    }
    if (channel == nullptr) {
        return kViStatusUnmapped;
    }
    channels.push_back(std::move(channel));
    return 0;
}

// Parses the selector (ranges only when allowRanges) and appends, for each entry in order, the
// channel object that the collection's Item gives for the entry's first name (the names of
// further levels are parsed and checked, then not used), by ResolveName. A selector of one plain
// name, what nearly every call names, is resolved without the parser's lists. Returns 0, the
// selector failure recorded with its own text, or ResolveName's failure. On a failure `channels`
// keeps the channels resolved before it. Throws std::bad_alloc.
template <class Kind>
ViStatus ResolveChannels(ViSession vi, const char* selector, bool allowRanges,
                         ChannelList<Kind>& channels) {
    if (const std::string_view name =
            SinglePlainName(selector != nullptr ? std::string_view(selector) : std::string_view());
        !name.empty()) {
        return ResolveName<Kind>(vi, name, channels);
    }
    CIviCSelector parsed(selector);
    if (const IviCResult result = parsed.Parse(allowRanges); result.status != 0) {
        return RecordSelectorFailure(vi, result);
    }
    for (const CIviCSelector::Entry& entry : parsed.Entries()) {
        if (const ViStatus status = ResolveName<Kind>(vi, entry.front(), channels); status != 0) {
            return status;
        }
    }
    return 0;
}

ViStatus ResolveCounterChannels(ViSession vi, const char* selector, bool allowRanges,
                                ChannelList<CounterChannelKind>& channels);
ViStatus ResolveDacChannels(ViSession vi, const char* selector, bool allowRanges,
                            ChannelList<DacChannelKind>& channels);
ViStatus ResolveDioChannels(ViSession vi, const char* selector, bool allowRanges,
                            ChannelList<DioChannelKind>& channels);

}  // namespace zelk::ivic
