// ZelkMultifunctionChannel<C>: everything the three channel classes (one COM object per counter,
// DAC or digital-I/O channel) have in common, written once over ChannelTraits<C>. A channel class
// is then only its generated members:
//
//   class ZelkMultifunctionDacChannel final
//       : public ZelkMultifunctionChannel<ZelkMultifunctionDacChannel> {
//   public:
//   #include "ZelkMultifunctionDacChannelMembers.inc"
//   };
//
// The object is a repeated-capability node of the framework (_RepCap<C>): Initialize makes one
// per channel the module reports, names it by its physical name ("CH1", "DAC2", "DIO16") and
// attaches it to the driver, which it then holds twice (as root and as parent) until Close
// detaches it. It answers IUnknown, ISupportErrorInfo and its own interface; the entry bodies come
// from the forwarding bases of its method table, the bridges from the table's rows, each calling
// ImpChannel(imp).<operation> through Forward.
//
// A channel keeps no pointer into the implementation layer: every bridge looks the implementation
// channel up by the physical name. Channel calls take the channel's own lock only, so calls on
// several channels and on the driver run at the same time; they meet on the driver's session
// lock, which every bridge (the driver's and the channels') holds while the implementation layer
// runs, so no two calls ever interleave on the instrument session.
#pragma once

#include <windows.h>

#include <string>
#include <utility>

#include "com/com_object.h"
#include "com/com_ptr.h"
#include "driver/BridgeSupport.h"
#include "driver/ChannelTraits.h"
#include "driver/ZelkMultifunctionClass.h"
#include "framework/RepCap.h"
#include "library/StatusCodes.h"
#include "library/ZelkException.h"

namespace zelk::driver {

template <class C>
class ZelkMultifunctionChannel : public framework::_RepCap<C>,
                                 public com::ISupportErrorInfoImpl<C>,
                                 public ChannelTraits<C>::template Interfaces<C> {
public:
    using Traits = ChannelTraits<C>;
    using LibChannel = typename Traits::LibChannel;

    // The constant names of the class, the same text object on every call.
    const char* GetClassName() override { return Traits::ClassName(); }
    static const char* GetRepCapName() noexcept { return Traits::RepCapName(); }

    // Channels do nothing when the driver has initialised or closes them.
    HRESULT OnInitialized() override { return S_OK; }
    HRESULT OnClose() override { return S_OK; }

    // The implementation channel of this object's physical name, looked up anew on every call
    // (the name is copied byte for byte). An unknown name is the implementation's 0x80047065,
    // thrown as ZelkException like every failure of the implementation layer.
    LibChannel& ImpChannel(LibMultifunction& imp) const {
        const std::string name = this->GetPhysicalName();
        LibChannel* channel = Traits::Collection(imp).Item.Get(name);
        if (channel == nullptr) {
            throw ZelkException(status::kUnknownNameInSelector, "Unknown name in selector.");
        }
        return *channel;
    }

    // A bridge's call into the implementation layer, run by the root driver: under the driver's
    // session lock, inside the handler for ZelkException, reported by the driver's
    // ReportLibraryStatus (the error names this channel's interface: its entry body has made it
    // the running call). A bridge runs only inside its entry body, which holds a counted
    // reference on the driver for the whole call, so the root link is read without another
    // (every thread's counting operations on the driver meet on one cache line). When Close has
    // detached the channel since the entry body began, the call answers 0x8004701D without error
    // information, as a detached channel does.
    template <class Call>
    HRESULT Forward(BridgeStatus use, Call&& call) {
        framework::CNode* const root = this->GetRoot();
        if (root == nullptr) {
            return framework::MessageResult(framework::MessageId::NotInitialized);
        }
        return static_cast<ZelkMultifunction&>(*root->GetDriver())
            .Forward(use, std::forward<Call>(call));
    }

protected:
    ZelkMultifunctionChannel() = default;
    ~ZelkMultifunctionChannel() = default;
};

}  // namespace zelk::driver
