// The three channel kinds of the driver's tests: each with its channel class, its collection of the
// driver object (Count, Name, Item called through the collection's own interface type) and the
// physical names of its channels; and a channel object fetched by name.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <string>

#include "ZelkMultifunction.h"
#include "driver_test_support.h"

namespace zelk::driver_test {

enum class Kind { Counter, Dac, Dio };

// A kind's collection of the driver object, called through its own interface type.
struct KindRow {
    Kind kind;
    const char* className;  // the channel class, as the method table names it
    const char* prefix;     // of the physical names: "CH", "DAC", "DIO"
    const IID* collectionIid;
    const IID* channelIid;
    long simulatedCount;
    HRESULT (*count)(IUnknown* driver, long* count);
    HRESULT (*name)(IUnknown* driver, long index, BSTR* name);
    // The channel's interface pointer (one reference for the caller) in *item.
    HRESULT (*item)(IUnknown* driver, BSTR name, IUnknown** item);
};

namespace detail {

template <class Collection>
CComPtr<Collection> CollectionOf(IUnknown* driver, const IID& iid) {
    CComPtr<Collection> collection;
    driver->QueryInterface(iid, reinterpret_cast<void**>(collection.put()));
    return collection;
}

template <class Collection, const IID& Iid>
HRESULT Count(IUnknown* driver, long* count) {
    CComPtr<Collection> collection = CollectionOf<Collection>(driver, Iid);
    return collection != nullptr ? collection->get_Count(count) : E_NOINTERFACE;
}

template <class Collection, const IID& Iid>
HRESULT Name(IUnknown* driver, long index, BSTR* name) {
    CComPtr<Collection> collection = CollectionOf<Collection>(driver, Iid);
    return collection != nullptr ? collection->get_Name(index, name) : E_NOINTERFACE;
}

template <class Collection, const IID& Iid, class Channel>
HRESULT Item(IUnknown* driver, BSTR name, IUnknown** item) {
    CComPtr<Collection> collection = CollectionOf<Collection>(driver, Iid);
    if (collection == nullptr) {
        return E_NOINTERFACE;
    }
    Channel* channel = nullptr;
    const HRESULT hr = collection->get_Item(name, item != nullptr ? &channel : nullptr);
    if (item != nullptr) {
        *item = channel;  // the channel interface itself (it derives from IUnknown alone)
    }
    return hr;
}

}  // namespace detail

inline const KindRow kKinds[] = {
    {Kind::Counter, "ZelkMultifunctionCounterChannel", "CH", &IID_IZelkMultifunctionCounterChannels,
     &IID_IZelkMultifunctionCounterChannel, 8,
     &detail::Count<IZelkMultifunctionCounterChannels, IID_IZelkMultifunctionCounterChannels>,
     &detail::Name<IZelkMultifunctionCounterChannels, IID_IZelkMultifunctionCounterChannels>,
     &detail::Item<IZelkMultifunctionCounterChannels, IID_IZelkMultifunctionCounterChannels,
                   IZelkMultifunctionCounterChannel>},
    {Kind::Dac, "ZelkMultifunctionDacChannel", "DAC", &IID_IZelkMultifunctionDacChannels,
     &IID_IZelkMultifunctionDacChannel, 2,
     &detail::Count<IZelkMultifunctionDacChannels, IID_IZelkMultifunctionDacChannels>,
     &detail::Name<IZelkMultifunctionDacChannels, IID_IZelkMultifunctionDacChannels>,
     &detail::Item<IZelkMultifunctionDacChannels, IID_IZelkMultifunctionDacChannels,
                   IZelkMultifunctionDacChannel>},
    {Kind::Dio, "ZelkMultifunctionDioChannel", "DIO", &IID_IZelkMultifunctionDioChannels,
     &IID_IZelkMultifunctionDioChannel, 16,
     &detail::Count<IZelkMultifunctionDioChannels, IID_IZelkMultifunctionDioChannels>,
     &detail::Name<IZelkMultifunctionDioChannels, IID_IZelkMultifunctionDioChannels>,
     &detail::Item<IZelkMultifunctionDioChannels, IID_IZelkMultifunctionDioChannels,
                   IZelkMultifunctionDioChannel>},
};

inline const KindRow& KindOf(Kind kind) {
    return kKinds[static_cast<int>(kind)];
}

inline CComBSTR Text(const std::wstring& text) {
    CComBSTR bstr;
    EXPECT_STATUS(S_OK, bstr.Assign(text));
    return bstr;
}

inline std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// The channel of a kind by name, through its collection; null when Item fails.
inline CComPtr<IUnknown> ChannelOf(IUnknown* driver, Kind kind, const std::string& name) {
    CComPtr<IUnknown> channel;
    EXPECT_STATUS(S_OK, KindOf(kind).item(driver, Text(Wide(name)), channel.put())) << name;
    return channel;
}

}  // namespace zelk::driver_test
