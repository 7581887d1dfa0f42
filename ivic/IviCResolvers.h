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
        {
            com::CComPtr<IUnknown> driver;
            if (const ViStatus status = GetDriverFromSession(vi, driver); status != 0) {
                return status;
            }
            const HRESULT hr = driver.QueryInterface(Kind::CollectionIid(), collection.put());
            if (const ViStatus status = ConvertHResultToViStatus(vi, hr); status != 0) {
                return status;
            }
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
