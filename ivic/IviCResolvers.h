// Repeated-capability resolvers (Windows): a selector string to the channel objects it names,
// through the driver object's channel collections. One template; a kind names the collection
// interface, its IID and the channel interface.
#pragma once

#include <windows.h>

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
};
struct DacChannelKind {
    using Collection = IZelkMultifunctionDacChannels;
    using Channel = IZelkMultifunctionDacChannel;
    static const IID& CollectionIid() { return IID_IZelkMultifunctionDacChannels; }
};
struct DioChannelKind {
    using Collection = IZelkMultifunctionDioChannels;
    using Channel = IZelkMultifunctionDioChannel;
    static const IID& CollectionIid() { return IID_IZelkMultifunctionDioChannels; }
};

template <class Kind>
using ChannelList = std::vector<com::CComPtr<typename Kind::Channel>>;

// Parses the selector (ranges only when allowRanges) and appends, for each entry in order, the
// channel object that the collection's Item gives for the entry's first name (the names of
// further levels are parsed and checked, then not used). The driver object is fetched from the
// session once per entry. Returns 0, the selector failure recorded with its own text, the
// converted status of a failing collection query or Item, or 0x80000000 (nothing recorded) for
// an Item that succeeds without an object. On a failure `channels` keeps the channels resolved
// before it. Throws std::bad_alloc.
template <class Kind>
ViStatus ResolveChannels(ViSession vi, const char* selector, bool allowRanges,
                         ChannelList<Kind>& channels) {
    CIviCSelector parsed(selector);
    if (const IviCResult result = parsed.Parse(allowRanges); result.status != 0) {
        return RecordSelectorFailure(vi, result);
    }
    for (const CIviCSelector::Entry& entry : parsed.Entries()) {
        com::CComPtr<typename Kind::Collection> collection;
        if (const ViStatus status = QueryDriver(vi, collection, Kind::CollectionIid());
            status != 0) {
            return status;
        }
        const com::CComBSTR name = TextToBstr(entry.front());
        com::CComPtr<typename Kind::Channel> channel;
        const HRESULT hr = collection->get_Item(name, channel.put());
        if (const ViStatus status = ConvertHResultToViStatus(vi, hr); status != 0) {
            return status;
        }
        if (channel == nullptr) {
            return kViStatusUnmapped;
        }
        channels.push_back(std::move(channel));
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
