// The rules of the IVI-C attribute callbacks (Windows): one template per rule over a COM
// interface and one of its property members. The generated callbacks (from ivic/attributes.txt)
// are one call each of these templates. Every rule reaches the driver object through the
// session, or the channel objects through the selector, calls exactly one property method and
// converts its HRESULT with ConvertHResultToViStatus, which records the error description.
//
//   G1  GetChannelValue              G6  GetInstrumentStatusFlag
//   G2  GetChannelString             G7  GetClassSpecificationVersion
//   G3  GetDriverValue               G8  GetInherentString
//   G4  GetDriverString              G9  GetInherentStringAnySession
//   G5  GetOperationFlag             G10 GetConstantText
//   S1  SetChannelValue              S2  SetDriverValue
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <type_traits>

#include "IviDriverTypeLib.h"
#include "ZelkMultifunction.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "ivic/IviCAttributes.h"
#include "ivic/IviCComCopyOut.h"
#include "ivic/IviCCopyOut.h"
#include "ivic/IviCRecording.h"
#include "ivic/IviCResolvers.h"
#include "ivic/IviCSession.h"
#include "ivic/IviCStatus.h"
#include "public/ZelkMultifunction.h"

namespace zelk::ivic {

// ---- Values between IVI-C and COM ----

// The one parameter of a property method: HRESULT (Interface::*)(Parameter).
template <class Member>
struct PropertyParameter;
template <class Interface, class Parameter>
struct PropertyParameter<HRESULT (STDMETHODCALLTYPE Interface::*)(Parameter)> {
    using Type = Parameter;
};
template <auto Member>
using PropertyParameterOf = typename PropertyParameter<decltype(Member)>::Type;

// A COM value as IVI-C sees it: long and enumerations as ViInt32, double as ViReal64,
// VARIANT_BOOL as ViBoolean (VI_TRUE for any non-zero value).
inline ViInt32 ToViValue(long value) noexcept {
    return value;
}
template <class Enumeration>
requires std::is_enum_v<Enumeration> ViInt32 ToViValue(Enumeration value)
noexcept {
    return static_cast<ViInt32>(value);
}
inline ViReal64 ToViValue(double value) noexcept {
    return value;
}
inline ViBoolean ToViValue(VARIANT_BOOL value) noexcept {
    return value != VARIANT_FALSE ? VI_TRUE : VI_FALSE;
}

template <class ComValue>
using ViValueOf = decltype(ToViValue(ComValue{}));

// The IVI-C value type of a getter's output (Get is HRESULT (I::*)(ComValue*)).
template <auto Get>
using ViGetValue = ViValueOf<std::remove_pointer_t<PropertyParameterOf<Get>>>;

// The IVI-C value type a setter takes: the getter's, ViConstString for a BSTR property.
template <class ComValue>
struct ViInputOf {
    using Type = ViValueOf<ComValue>;
};
template <>
struct ViInputOf<BSTR> {
    using Type = ViConstString;
};
template <auto Put>
using ViPutValue = typename ViInputOf<PropertyParameterOf<Put>>::Type;

// Calls a put method with an IVI-C value: numbers unchanged (enumerations as the type library's
// numbers, unchecked), ViBoolean non-zero as VARIANT_TRUE, a string as a new BSTR in the calling
// thread's ANSI code page (null: the null BSTR), freed after the call.
template <auto Put, class Interface>
HRESULT CallPut(Interface& object, ViPutValue<Put> value) {
    using ComValue = PropertyParameterOf<Put>;
    if constexpr (std::is_same_v<ComValue, BSTR>) {
        const com::CComBSTR text = ViStringToBstr(value);
        return (object.*Put)(text.Get());
    } else if constexpr (std::is_same_v<ComValue, VARIANT_BOOL>) {
        return (object.*Put)(value != VI_FALSE ? VARIANT_TRUE : VARIANT_FALSE);
    } else {
        return (object.*Put)(static_cast<ComValue>(value));
    }
}

// ---- Reaching the COM objects ----

inline constexpr ViStatus kViErrorChannelNameRequired = Signed32(0xBFFA0044u);
inline constexpr const char* kNullAttributeValueText = "Parameter AttributeValue is VI_NULL.";

inline ViStatus NullAttributeValue(ViSession vi) noexcept {
    return SetIviCError(vi, kViErrorNullPointer, kNullAttributeValueText);
}

// Runs use(object) on the interface of the driver object (QueryDriver: the session's, or with
// session 0 a temporary one where allowed); a failure to reach it is returned instead. The
// driver's IUnknown is released before use runs.
template <class Interface, SessionZero Zero = SessionZero::None, class Use>
ViStatus UseDriver(ViSession vi, Use&& use) {
    com::CComPtr<Interface> object;
    if (const ViStatus status = QueryDriver<Interface, Zero>(vi, object); status != 0) {
        return status;
    }
    return use(*object.Get());
}

// The resolver kind of a channel interface.
template <class Channel>
using ChannelKindOf = std::conditional_t<
    std::is_same_v<Channel, CounterChannelKind::Channel>, CounterChannelKind,
    std::conditional_t<std::is_same_v<Channel, DacChannelKind::Channel>, DacChannelKind,
                       std::conditional_t<std::is_same_v<Channel, DioChannelKind::Channel>,
                                          DioChannelKind, void>>>;

// Resolves the selector without ranges and runs read(channel) on the channel of its first name;
// the other named channels must exist but are not asked. A selector that names no channel at all
// gives 0xBFFA0044 with its standard text, and nothing is read.
template <class Channel, class Read>
ViStatus ReadFirstChannel(ViSession vi, ViConstString selector, Read&& read) {
    using Kind = ChannelKindOf<Channel>;
    static_assert(!std::is_void_v<Kind>, "not a channel interface");
    ChannelList<Kind> channels;
    if (const ViStatus status = ResolveChannels<Kind>(vi, selector, false, channels); status != 0) {
        return status;
    }
    if (channels.empty()) {
        return SetIviCError(vi, kViErrorChannelNameRequired,
                            LookupStatusMessage(kViErrorChannelNameRequired));
    }
    return read(*channels.front().Get());
}

// Reads a numeric property into a local and stores it as an IVI-C value as `When` says.
enum class StoreWhen {
    StatusNotNegative,  // the converted status is 0 or a warning
    CallSucceeded,      // the HRESULT is not negative, whatever the conversion gave
};
template <auto Get, StoreWhen When, class Interface>
ViStatus ReadValue(ViSession vi, Interface& object, ViGetValue<Get>* value) {
    std::remove_pointer_t<PropertyParameterOf<Get>> read{};
    const HRESULT hr = (object.*Get)(&read);
    const ViStatus status = ConvertHResultToViStatus(vi, hr);
    if (When == StoreWhen::CallSucceeded ? SUCCEEDED(hr) : status >= 0) {
        *value = ToViValue(read);
    }
    return status;
}

// Reads a text property; when the call did not fail, the text is copied by the buffer rule and
// the copy's result is the status (a warning of the call is not returned).
template <auto Get, class Interface>
ViStatus ReadString(ViSession vi, Interface& object, ViInt32 bufferSize, ViChar value[]) {
    com::CComBSTR text;
    const ViStatus status = ConvertHResultToViStatus(vi, (object.*Get)(text.put()));
    return status < 0 ? status : CopyBstrToViBuffer(text.Get(), value, bufferSize);
}

// ---- Getters ----

// G1: the value of the selector's first channel.
template <class Channel, auto Get>
ViStatus GetChannelValue(ViSession vi, ViConstString selector, ViGetValue<Get>* value) {
    if (value == nullptr) {
        return NullAttributeValue(vi);
    }
    return ReadFirstChannel<Channel>(vi, selector, [&](Channel& channel) {
        return ReadValue<Get, StoreWhen::StatusNotNegative>(vi, channel, value);
    });
}

// G2: the text of the selector's first channel.
template <class Channel, auto Get>
ViStatus GetChannelString(ViSession vi, ViConstString selector, ViInt32 bufferSize,
                          ViChar value[]) {
    return ReadFirstChannel<Channel>(vi, selector, [&](Channel& channel) {
        return ReadString<Get>(vi, channel, bufferSize, value);
    });
}

// A value of an interface of the driver object, the output checked first (G3, G5, G7).
template <class Interface, auto Get, StoreWhen When, SessionZero Zero>
ViStatus GetDriverNumber(ViSession vi, ViGetValue<Get>* value) {
    if (value == nullptr) {
        return NullAttributeValue(vi);
    }
    return UseDriver<Interface, Zero>(
        vi, [&](Interface& object) { return ReadValue<Get, When>(vi, object, value); });
}

// G3: a value of an interface of the driver object.
template <class Interface, auto Get>
ViStatus GetDriverValue(ViSession vi, ViConstString, ViGetValue<Get>* value) {
    return GetDriverNumber<Interface, Get, StoreWhen::StatusNotNegative, SessionZero::None>(vi,
                                                                                            value);
}

// G4: a text of an interface of the driver object, copied as G2.
template <class Interface, auto Get>
ViStatus GetDriverString(ViSession vi, ViConstString, ViInt32 bufferSize, ViChar value[]) {
    return UseDriver<Interface>(
        vi, [&](Interface& object) { return ReadString<Get>(vi, object, bufferSize, value); });
}

// G5: G3, the value stored whenever the call succeeded.
template <class Interface, auto Get>
ViStatus GetOperationFlag(ViSession vi, ViConstString, ViGetValue<Get>* value) {
    return GetDriverNumber<Interface, Get, StoreWhen::CallSucceeded, SessionZero::None>(vi, value);
}

// G6: the flag is read first; a null output then turns success into 0x80000000, unrecorded.
template <class Interface, auto Get>
ViStatus GetInstrumentStatusFlag(ViSession vi, ViConstString, ViGetValue<Get>* value) {
    return UseDriver<Interface>(vi, [&](Interface& object) {
        std::remove_pointer_t<PropertyParameterOf<Get>> read{};
        const HRESULT hr = (object.*Get)(&read);
        const ViStatus status = ConvertHResultToViStatus(vi, hr);
        if (FAILED(hr)) {
            return status;
        }
        if (value == nullptr) {
            return status == 0 ? kViStatusUnmapped : status;
        }
        *value = ToViValue(read);
        return status;
    });
}

// G7: G5, with session 0 on a driver object made for the call.
template <class Interface, auto Get>
ViStatus GetClassSpecificationVersion(ViSession vi, ViConstString, ViGetValue<Get>* value) {
    return GetDriverNumber<Interface, Get, StoreWhen::CallSucceeded, SessionZero::Temporary>(vi,
                                                                                             value);
}

// G8 and G9: the text is copied whenever the call succeeded; the call's own warning is returned
// in preference to the copy's result.
template <auto Get, class Interface>
ViStatus ReadInherentString(ViSession vi, Interface& object, ViInt32 bufferSize, ViChar value[]) {
    com::CComBSTR text;
    const HRESULT hr = (object.*Get)(text.put());
    const ViStatus status = ConvertHResultToViStatus(vi, hr);
    if (FAILED(hr)) {
        return status;
    }
    const ViInt32 copied = CopyBstrWrapperToViBuffer(text, value, bufferSize);
    return status != 0 ? status : copied;
}

template <class Interface, auto Get>
ViStatus GetInherentString(ViSession vi, ViConstString, ViInt32 bufferSize, ViChar value[]) {
    return UseDriver<Interface>(vi, [&](Interface& object) {
        return ReadInherentString<Get>(vi, object, bufferSize, value);
    });
}

template <class Interface, auto Get>
ViStatus GetInherentStringAnySession(ViSession vi, ViConstString, ViInt32 bufferSize,
                                     ViChar value[]) {
    return UseDriver<Interface, SessionZero::Temporary>(vi, [&](Interface& object) {
        return ReadInherentString<Get>(vi, object, bufferSize, value);
    });
}

// G10: a constant, by the buffer rule; no session, no COM.
inline ViStatus GetConstantText(const char* text, ViInt32 bufferSize, ViChar value[]) noexcept {
    return CopyTextToViBuffer(text, value, bufferSize);
}

// ---- Setters ----

// S1: every channel of the selector (ranges allowed) in order, until the first non-zero status,
// a warning included; the channels before it keep the new value. No channel: 0.
template <class Channel, auto Put>
ViStatus SetChannelValue(ViSession vi, ViConstString selector, ViPutValue<Put> value) {
    using Kind = ChannelKindOf<Channel>;
    static_assert(!std::is_void_v<Kind>, "not a channel interface");
    ChannelList<Kind> channels;
    ViStatus status = ResolveChannels<Kind>(vi, selector, true, channels);
    for (std::size_t next = 0; status == 0 && next < channels.size(); ++next) {
        status = ConvertHResultToViStatus(vi, CallPut<Put>(*channels[next].Get(), value));
    }
    return status;
}

// S2: an interface of the driver object.
template <class Interface, auto Put>
ViStatus SetDriverValue(ViSession vi, ViConstString, ViPutValue<Put> value) {
    return UseDriver<Interface>(vi, [&](Interface& object) {
        return ConvertHResultToViStatus(vi, CallPut<Put>(object, value));
    });
}

}  // namespace zelk::ivic
