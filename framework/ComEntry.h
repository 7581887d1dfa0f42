// The generic COM entry body: everything that is the same for every COM method of the driver
// object and of its channel objects, so that each method's entry body is one call.
//
//   HRESULT STDMETHODCALLTYPE get_ApertureTime(double* val) override {
//       return RunComEntry<IID_IZelkMultifunctionCounterChannel,
//                          "IZelkMultifunctionCounterChannel", "get_ApertureTime">(
//           *this, EntryCheck::Initialized,
//           [&] { return IZelkMultifunctionCounterChannel_get_ApertureTime_Impl(val); },
//           Out("val", val));
//   }
//
// The steps, in order:
//  1. take the object's lock (the driver's for its interfaces, a channel's own for its own),
//     held to the end and re-entered by the same thread;
//  2. build the method's call context on its first call (one per method and process);
//  3. take a counted reference on the object's driver; a channel that Close detached has none:
//     clear the thread's error information and return 0x8004701D without a report;
//  4. link the context into the thread's chain of running calls (CCallContextGuard);
//  5. unless the method skips it, the initialised check: message 12 when not initialised;
//  6. clear the thread's error information;
//  7. the first null Out or InOut pointer, in parameter order: message 22 naming the method
//     (get_/put_ included) and the parameter; the bridge is not called;
//  8. zero the Out values (VARIANT_FALSE, 0, 0.0, null BSTR, null interface); InOut values stay;
//  9. start the call's CMethodTrace (MethodTrace.h) with the object's trace file, the interface
//     and method names and the result variable, and, when the call's record is written, one
//     trace record per parameter (an untraced call makes none);
// 10. call the bridge (its HRESULT is the result);
// 11. end the method trace (Out values, result, error text, duration), unlink the context, give
//     back the driver reference, release the lock.
// No exception leaves it: std::bad_alloc from any step after 4 is reported as message 20,
// anything else as message 2, both under the method's context.
//
// Parameter descriptors name every argument as the type library does ("val" for a property's
// value) and in its order; In values do not take part in the checks (they are there for the
// call's trace records). Their C++ types say what they are: a short is a VARIANT_BOOL, an
// enumeration a 32-bit value, a SAFEARRAY* an array, an interface pointer an object. Each
// descriptor is also the parameter's trace record:
//   In(name, value)                 an In record of the value (a BSTR is copied)
//   Out(name, pointer)              an Out record showing what the call left in *pointer
//   InOut(name, pointer)            checked like an output, traced as an Out record
//   InOut(name, pointer, TraceDirection::InOut)   traced at the start and at the end
//   Password(name)                  an In record showing "****"; the value never reaches the
//                                   trace (the bridge takes it directly)
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

#include "com/com_ptr.h"
#include "framework/CallContext.h"
#include "framework/Driver.h"
#include "framework/ErrorReporter.h"
#include "framework/MethodTrace.h"

namespace zelk::framework {

enum class EntryCheck {
    Initialized,      // step 5 runs (every channel method; most driver methods)
    SkipInitialized,  // methods whose result needs no instrument session
};

template <class T>
struct InParam {
    const char* name;
    T value;
};
// An output the caller receives: checked for null and zeroed before the bridge runs.
template <class T>
struct OutParam {
    const char* name;
    T* pointer;
};
// An in-out value: checked for null, left as the caller gave it (its bridge sets it).
template <class T>
struct InOutParam {
    const char* name;
    T* pointer;
    TraceDirection traceAs = TraceDirection::Out;
};
// A password argument: traced masked, never checked or zeroed.
struct PasswordParam {
    const char* name;
};

template <class T>
InParam<T> In(const char* name, T value) noexcept {
    return {name, value};
}
template <class T>
OutParam<T> Out(const char* name, T* pointer) noexcept {
    return {name, pointer};
}
template <class T>
InOutParam<T> InOut(const char* name, T* pointer,
                    TraceDirection traceAs = TraceDirection::Out) noexcept {
    return {name, pointer, traceAs};
}
inline PasswordParam Password(const char* name) noexcept {
    return {name};
}

namespace detail {

template <class T>
const char* NullName(const InParam<T>&) noexcept {
    return nullptr;
}
template <class T>
const char* NullName(const OutParam<T>& param) noexcept {
    return param.pointer == nullptr ? param.name : nullptr;
}
template <class T>
const char* NullName(const InOutParam<T>& param) noexcept {
    return param.pointer == nullptr ? param.name : nullptr;
}
inline const char* NullName(const PasswordParam&) noexcept {
    return nullptr;
}

// Records the parameter's name when it is a null pointer; true then.
template <class Param>
bool FirstNull(const char*& name, const Param& param) noexcept {
    name = NullName(param);
    return name != nullptr;
}

template <class T>
void Zero(const InParam<T>&) noexcept {}
template <class T>
void Zero(const OutParam<T>& param) noexcept {
    *param.pointer = T{};
}
template <class T>
void Zero(const InOutParam<T>&) noexcept {}
inline void Zero(const PasswordParam&) noexcept {}

// The trace record of a parameter. Throws std::bad_alloc.
template <class T>
std::unique_ptr<CTraceParameter> TraceRecord(const InParam<T>& param) {
    return MakeTraceParameter(param.name, param.value);
}
template <class T>
std::unique_ptr<CTraceParameter> TraceRecord(const OutParam<T>& param) {
    return MakeTraceParameter(param.name, param.pointer, TraceDirection::Out);
}
template <class T>
std::unique_ptr<CTraceParameter> TraceRecord(const InOutParam<T>& param) {
    return MakeTraceParameter(param.name, param.pointer, param.traceAs);
}
inline std::unique_ptr<CTraceParameter> TraceRecord(const PasswordParam& param) {
    return CTraceParameter::MaskedPassword(param.name);
}

// The report of the exception being handled: std::bad_alloc as message 20, anything else as
// message 2.
template <class Object>
HRESULT ReportCurrentException(Object& object) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return object.ReportError(MessageId::OutOfMemory);
    } catch (...) {
        return object.ReportError(MessageId::CannotRecover);
    }
}

// A method or interface name as a template argument.
template <std::size_t N>
struct EntryText {
    char text[N];
    constexpr EntryText(const char (&source)[N]) { std::copy_n(source, N, text); }
};

template <const IID& Iid, EntryText Interface, EntryText Method>
const CCallContext* StaticCallContext() noexcept {
    try {
        static const CCallContext context(Iid, Interface.text, Method.text);
        return &context;
    } catch (...) {
        return nullptr;  // not built: the next call tries again
    }
}

}  // namespace detail

// The entry body with the method's context given by the caller (a function-local static).
template <class Object, class Bridge, class... Params>
HRESULT RunComEntry(Object& object, const CCallContext& context, EntryCheck check, Bridge&& bridge,
                    const Params&... params) noexcept {
    typename Object::ObjectLock lock(&object);
    const com::CComPtr<CDriver> driver = object.AcquireDriver();
    if (driver == nullptr) {
        SetErrorInfo(0, nullptr);
        return MessageResult(MessageId::NotInitialized);
    }
    const CCallContextGuard guard(driver, context);
    try {
        if (check == EntryCheck::Initialized && !object.IsInitialized()) {
            return object.ReportError(MessageId::NotInitialized);
        }
        SetErrorInfo(0, nullptr);
        const char* nullName = nullptr;
        static_cast<void>((detail::FirstNull(nullName, params) || ...));
        if (nullName != nullptr) {
            return object.ReportError(MessageId::NullPointer, {context.GetMethodName(), nullName});
        }
        (detail::Zero(params), ...);
        HRESULT result = S_OK;
        // The records are made only when the call's record is written.
        const CMethodTrace trace(
            object.GetTraceFile(), context.GetInterfaceName(), context.GetMethodName(), &result,
            [&]([[maybe_unused]] auto keep) { (keep(detail::TraceRecord(params)), ...); });
        try {
            result = std::forward<Bridge>(bridge)();
        } catch (...) {
            result = detail::ReportCurrentException(object);
        }
        return result;  // the trace reads the result as it ends, before the context is unlinked
    } catch (...) {
        return detail::ReportCurrentException(object);
    }
}

// The entry body with the method's context built from the template arguments on its first call.
template <const IID& Iid, detail::EntryText Interface, detail::EntryText Method, class Object,
          class Bridge, class... Params>
HRESULT RunComEntry(Object& object, EntryCheck check, Bridge&& bridge,
                    const Params&... params) noexcept {
    typename Object::ObjectLock lock(&object);  // re-entered below; the context is built inside
    const CCallContext* context = detail::StaticCallContext<Iid, Interface, Method>();
    if (context == nullptr) {
        return E_OUTOFMEMORY;
    }
    return RunComEntry(object, *context, check, std::forward<Bridge>(bridge), params...);
}

}  // namespace zelk::framework
