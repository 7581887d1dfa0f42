// The exported operation functions by kind (Windows). Each kind is one template that fetches the
// session's driver object, asks it for the method's interface (or resolves the channels a
// selector names), converts the C arguments, calls the method and hands the outputs back by the
// buffer rules; each export is one call of its kind naming the COM method and the parameters that
// must not be null (IviCOperationExports.cpp). Every kind runs as one export body (RunExport):
// null checks first, before the session is touched; every COM reference, BSTR and SAFEARRAY is
// owned by a wrapper and released on every path.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <initializer_list>
#include <type_traits>

#include "IviDriverTypeLib.h"
#include "ZelkMultifunction.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "ivic/IviCComCopyOut.h"
#include "ivic/IviCRecording.h"
#include "ivic/IviCResolvers.h"
#include "ivic/IviCSession.h"
#include "visa/visa_types.h"

namespace zelk::ivic {

// The fixed size of the text buffers of error_query, self_test and revision_query.
inline constexpr ViInt32 kInherentTextBufferSize = 256;

// A pointer parameter that must not be null, with the text recorded when it is.
template <class T>
struct Required {
    T* pointer;
    const char* nullText;
};

struct NullCheck {
    const void* pointer;
    const char* nullText;
    template <class T>
    NullCheck(const Required<T>& parameter)  // NOLINT(google-explicit-constructor)
        : pointer(parameter.pointer), nullText(parameter.nullText) {}
};

// 0 when every parameter is set; else 0xBFFA0058, recorded with the text of the first null one.
inline ViStatus CheckNotNull(ViSession vi, std::initializer_list<NullCheck> parameters) noexcept {
    for (const NullCheck& parameter : parameters) {
        if (parameter.pointer == nullptr) {
            return SetIviCError(vi, kViErrorNullPointer, parameter.nullText);
        }
    }
    return 0;
}

// A ViInt32 reaches a long or an enumerated parameter of the type library unchanged.
struct Int32Argument {
    ViInt32 value;
    template <class T>
    requires std::is_same_v<T, long> || std::is_enum_v<T>
    operator T() const noexcept {  // NOLINT(google-explicit-constructor)
        return static_cast<T>(value);
    }
};

// The COM value of each C argument: a ViBoolean with any bit set is VARIANT_TRUE; a string is a
// new BSTR in the calling thread's ANSI code page (a null string the null BSTR), freed after the
// call; numbers pass unchanged.
inline VARIANT_BOOL ComArgument(ViBoolean value) noexcept {
    return value != VI_FALSE ? VARIANT_TRUE : VARIANT_FALSE;
}
inline com::CComBSTR ComArgument(ViConstString text) {
    return ViStringToBstr(text);
}
inline Int32Argument ComArgument(ViInt32 value) noexcept {
    return {value};
}
inline ViReal64 ComArgument(ViReal64 value) noexcept {
    return value;
}

// The start of a kind with pointers to check: the null checks, then the driver's interface.
template <class Interface>
ViStatus CheckAndQueryDriver(ViSession vi, std::initializer_list<NullCheck> required,
                             com::CComPtr<Interface>& object) {
    if (const ViStatus status = CheckNotNull(vi, required); status != 0) {
        return status;
    }
    return QueryDriver(vi, object);
}

// The status of a copy into a caller's buffer replaces only a status of 0: a warning of the COM
// call is returned in preference.
inline ViStatus UnlessWarning(ViStatus status, ViInt32 copyResult) noexcept {
    return status == 0 ? copyResult : status;
}

// Plain: one method of the driver object, the C arguments converted in order; its converted
// status.
template <class Interface, class... Params, class... Args>
ViStatus CallDriver(ViSession vi, HRESULT (Interface::*method)(Params...), Args... args) {
    static_assert(sizeof...(Params) == sizeof...(Args));
    return RunExport(vi, [&] {
        com::CComPtr<Interface> object;
        if (const ViStatus status = QueryDriver(vi, object); status != 0) {
            return status;
        }
        return ConvertHResultToViStatus(vi, (object.Get()->*method)(ComArgument(args)...));
    });
}

// Value out and value in/out: the method's last parameter is written into a local, which starts
// at 0 (out; the caller's value is never read) or at the caller's value (in/out); the caller's
// output receives it when the status is not negative.
enum class Incoming { Zero, CallersValue };

template <Incoming incoming, class Interface, class T, class... Params, class... Args>
ViStatus CallDriverForValue(ViSession vi, Required<T> output,
                            HRESULT (Interface::*method)(Params...), Args... args) {
    static_assert(sizeof...(Params) == sizeof...(Args) + 1);
    return RunExport(vi, [&] {
        com::CComPtr<Interface> object;
        if (const ViStatus status = CheckAndQueryDriver(vi, {output}, object); status != 0) {
            return status;
        }
        T value = incoming == Incoming::CallersValue ? *output.pointer : T{};
        const ViStatus status =
            ConvertHResultToViStatus(vi, (object.Get()->*method)(ComArgument(args)..., &value));
        if (status >= 0) {
            *output.pointer = value;
        }
        return status;
    });
}

template <class Interface, class T, class... Params, class... Args>
ViStatus ValueOut(ViSession vi, Required<T> output, HRESULT (Interface::*method)(Params...),
                  Args... args) {
    return CallDriverForValue<Incoming::Zero>(vi, output, method, args...);
}

template <class Interface, class T, class... Params, class... Args>
ViStatus ValueInOut(ViSession vi, Required<T> output, HRESULT (Interface::*method)(Params...),
                    Args... args) {
    return CallDriverForValue<Incoming::CallersValue>(vi, output, method, args...);
}

// Text out: the method's last parameter is a BSTR (starting as the null BSTR); when the status is
// not negative it is copied into the caller's buffer by the buffer rule.
template <class Interface, class... Params, class... Args>
ViStatus TextOut(ViSession vi, ViInt32 bufferSize, ViChar* buffer,
                 HRESULT (Interface::*method)(Params...), Args... args) {
    static_assert(sizeof...(Params) == sizeof...(Args) + 1);
    return RunExport(vi, [&] {
        com::CComPtr<Interface> object;
        if (const ViStatus status = QueryDriver(vi, object); status != 0) {
            return status;
        }
        com::CComBSTR text;
        const ViStatus status =
            ConvertHResultToViStatus(vi, (object.Get()->*method)(ComArgument(args)..., text.put()));
        if (status < 0) {
            return status;
        }
        return UnlessWarning(status, CopyBstrToViBuffer(text.Get(), buffer, bufferSize));
    });
}

// Inherent text out: a text method of IIviDriverOperation; the text is copied whenever the COM
// call succeeded, whatever its status converted to.
inline ViStatus InherentTextOut(ViSession vi, ViInt32 bufferSize, ViChar* buffer,
                                HRESULT (IIviDriverOperation::*method)(BSTR*)) {
    return RunExport(vi, [&] {
        com::CComPtr<IIviDriverOperation> operation;
        if (const ViStatus status = QueryDriver(vi, operation); status != 0) {
            return status;
        }
        com::CComBSTR text;
        const HRESULT hr = (operation.Get()->*method)(text.put());
        const ViStatus status = ConvertHResultToViStatus(vi, hr);
        if (FAILED(hr)) {
            return status;
        }
        return UnlessWarning(status, CopyBstrWrapperToViBuffer(text, buffer, bufferSize));
    });
}

// Channel: the method on every channel the selector names (ranges allowed), in order, while the
// status is 0; the first non-zero status, a warning included, ends the loop and is returned. A
// selector that names no channel configures nothing and gives 0.
template <class Kind, class... Params, class... Args>
ViStatus ConfigureChannels(ViSession vi, ViConstString selector,
                           HRESULT (Kind::Channel::*method)(Params...), Args... args) {
    static_assert(sizeof...(Params) == sizeof...(Args));
    return RunExport(vi, [&] {
        ChannelList<Kind> channels;
        if (const ViStatus status = ResolveChannels<Kind>(vi, selector, true, channels);
            status != 0) {
            return status;
        }
        for (const com::CComPtr<typename Kind::Channel>& channel : channels) {
            const ViStatus status =
                ConvertHResultToViStatus(vi, (channel.Get()->*method)(ComArgument(args)...));
            if (status != 0) {
                return status;
            }
        }
        return ViStatus{0};
    });
}

// The low bits of a returned 32-bit value that fit Code: all of them for a 32-bit code, the low 16
// for a 16-bit one (65537 gives 1, -1 stays -1; the conversion is modular).
template <class Code>
constexpr Code LowBitsOf(long value) noexcept {
    return static_cast<Code>(value);
}

// Inherent query (error_query, self_test): IIviDriverUtility's method gets the caller's code as
// its incoming value (a 16-bit code widened with its sign) and the null BSTR as its incoming text.
// When the COM call succeeded the code is stored (a 16-bit code keeps the low 16 bits of the
// returned value) and the text is copied into the caller's 256 bytes.
template <class Code>
ViStatus InherentQuery(ViSession vi, Required<Code> code, ViChar* message,
                       HRESULT (IIviDriverUtility::*method)(long*, BSTR*)) {
    static_assert(std::is_integral_v<Code> && sizeof(Code) <= sizeof(long));
    return RunExport(vi, [&] {
        com::CComPtr<IIviDriverUtility> utility;
        if (const ViStatus status = CheckAndQueryDriver(vi, {code}, utility); status != 0) {
            return status;
        }
        long value = *code.pointer;
        com::CComBSTR text;
        const HRESULT hr = (utility.Get()->*method)(&value, text.put());
        const ViStatus status = ConvertHResultToViStatus(vi, hr);
        if (FAILED(hr)) {
            return status;
        }
        *code.pointer = LowBitsOf<Code>(value);
        return UnlessWarning(status,
                             CopyBstrWrapperToViBuffer(text, message, kInherentTextBufferSize));
    });
}

// One output array of a FIFO read: the caller's array, its size and the actual-size output.
struct ArrayOutput {
    ViInt32 arraySize;
    ViReal64* array;
    Required<ViInt32> actualSize;
};

// The array reads and revision_query, each of its own kind (IviCOperations.cpp).
ViStatus ReadFifoOperation(ViSession vi, ViInt32 timeout, ViInt32 scans, ArrayOutput data,
                           ArrayOutput time, ArrayOutput fraction);
ViStatus ReadLatestOperation(ViSession vi, ViInt32 timeout, ArrayOutput data,
                             Required<ViReal64> time, Required<ViReal64> fraction);
ViStatus RevisionQueryOperation(ViSession vi, ViChar* driverRevision, ViChar* firmwareRevision);

}  // namespace zelk::ivic
