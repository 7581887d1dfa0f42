// What sets the three channel classes apart, as data: ChannelTraits<C> for each channel class C
// (ZelkMultifunctionCounterChannel, ZelkMultifunctionDacChannel, ZelkMultifunctionDioChannel)
// gives its names, its COM interface and class, the forwarding bases generated from its method
// table, and its implementation channel kind with the collection that holds those channels.
// The channel classes (ChannelClass.h) and the driver's collection bridges (ChannelCollection
// below) are written once over these traits.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include "ComForwarding.h"
#include "ZelkMultifunction.h"
#include "implementation/Multifunction.h"
#include "implementation/MultifunctionCounter.h"
#include "implementation/MultifunctionDac.h"
#include "implementation/MultifunctionDio.h"

namespace zelk::driver {

class ZelkMultifunctionCounterChannel;
class ZelkMultifunctionDacChannel;
class ZelkMultifunctionDioChannel;

template <class Channel>
struct ChannelTraits;

template <>
struct ChannelTraits<ZelkMultifunctionCounterChannel> {
    // The key of the driver's child map and of its repeated-capability type table (one text
    // object for the process: the functions hand out the same pointer every time).
    static constexpr const char kClassName[] = "ZelkMultifunctionCounterChannel";
    static constexpr const char* ClassName() noexcept { return kClassName; }
    // The repeated-capability name that qualifies a physical name ("CounterChannel!!CH1").
    static constexpr const char kRepCapName[] = "CounterChannel";
    static constexpr const char* RepCapName() noexcept { return kRepCapName; }
    using Interface = IZelkMultifunctionCounterChannel;
    static constexpr const IID& kIid = IID_IZelkMultifunctionCounterChannel;
    static constexpr const CLSID& kClsid = CLSID_ZelkMultifunctionCounterChannel;
    template <class T>
    using Interfaces = ZelkMultifunctionCounterChannelInterfaces<T>;
    // The implementation's channels of the kind, "CH1" ... "CHn".
    using LibChannel = LibMultifunctionCounterChannel;
    static LibMultifunctionCounterChannels& Collection(LibMultifunction& imp) {
        return *imp.Counter->Channels;
    }
};

template <>
struct ChannelTraits<ZelkMultifunctionDacChannel> {
    static constexpr const char kClassName[] = "ZelkMultifunctionDacChannel";
    static constexpr const char* ClassName() noexcept { return kClassName; }
    static constexpr const char kRepCapName[] = "DacChannel";
    static constexpr const char* RepCapName() noexcept { return kRepCapName; }
    using Interface = IZelkMultifunctionDacChannel;
    static constexpr const IID& kIid = IID_IZelkMultifunctionDacChannel;
    static constexpr const CLSID& kClsid = CLSID_ZelkMultifunctionDacChannel;
    template <class T>
    using Interfaces = ZelkMultifunctionDacChannelInterfaces<T>;
    using LibChannel = LibMultifunctionDacChannel;
    static LibMultifunctionDacChannels& Collection(LibMultifunction& imp) {
        return *imp.Dac->Channels;
    }
};

template <>
struct ChannelTraits<ZelkMultifunctionDioChannel> {
    static constexpr const char kClassName[] = "ZelkMultifunctionDioChannel";
    static constexpr const char* ClassName() noexcept { return kClassName; }
    static constexpr const char kRepCapName[] = "DioChannel";
    static constexpr const char* RepCapName() noexcept { return kRepCapName; }
    using Interface = IZelkMultifunctionDioChannel;
    static constexpr const IID& kIid = IID_IZelkMultifunctionDioChannel;
    static constexpr const CLSID& kClsid = CLSID_ZelkMultifunctionDioChannel;
    template <class T>
    using Interfaces = ZelkMultifunctionDioChannelInterfaces<T>;
    using LibChannel = LibMultifunctionDioChannel;
    static LibMultifunctionDioChannels& Collection(LibMultifunction& imp) {
        return *imp.Dio->Channels;
    }
};

// The bridges of a channel collection interface of the driver object (Count, Name, Item of
// IZelkMultifunctionCounterChannels and its twins), over the channel objects that Initialize
// made: the method table names them `collection.<Channel>`. They run under the driver's lock
// after its initialised check and null checks, and need no implementation object.
template <class Channel>
struct ChannelCollection {
    using Traits = ChannelTraits<Channel>;

    // The number of channel objects of the kind.
    template <class Driver>
    static HRESULT get_Count(Driver& driver, long* val) {
        return driver.template GetRepCapCount<Traits>(val);
    }
    // The (qualified) physical name at a 1-based position; message 8 naming "Index" outside
    // 1 .. Count; message 20 when the name's text cannot be allocated.
    template <class Driver>
    static HRESULT get_Name(Driver& driver, long Index, BSTR* val) {
        return OutOfMemoryReported(driver, driver.template GetRepCapItemName<Traits>(Index, val));
    }
    // The channel whose physical name matches the (virtual) name, any case, blanks around it
    // ignored (a null name is the empty name); message 36 when none does; message 20 when the
    // name's copy cannot be allocated.
    template <class Driver>
    static HRESULT get_Item(Driver& driver, BSTR Name, typename Traits::Interface** val) {
        return OutOfMemoryReported(
            driver, driver.template GetRepCapItem<Traits, typename Traits::Interface>(
                        Name, val, Traits::kIid));
    }

private:
    // The framework's lookups answer an allocation failure as a bare E_OUTOFMEMORY; a bridge
    // reports it as message 20 (0x80047056) with its error information.
    template <class Driver>
    static HRESULT OutOfMemoryReported(Driver& driver, HRESULT hr) {
        return hr == E_OUTOFMEMORY ? driver.ReportError(framework::MessageId::OutOfMemory) : hr;
    }
};

}  // namespace zelk::driver
