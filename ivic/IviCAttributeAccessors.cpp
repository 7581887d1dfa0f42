// The ten exported IVI-C attribute accessors and the attribute table they share. Each accessor
// finds the attribute (unknown ID, then type, then direction, each failure recorded with its
// standard text against the session as given, which is not checked here) and hands its own
// arguments, less the ID, to the attribute's callback, whose status it returns unchanged.
#include <objbase.h>

#include <type_traits>

#include "driver/ZelkMultifunctionClass.h"
#include "ivic/IviCAttributeRules.h"
#include "ivic/IviCAttributes.h"
#include "ivic/IviCRecording.h"
#include "ivic/IviCSession.h"
#include "ivic/IviCStatus.h"
#include "public/ZelkMultifunction.h"

namespace zelk::ivic {

// Copies the rows into a table keyed by attribute ID, so that an accessor finds its callback by ID
// instead of scanning the rows. Space for all rows is reserved before the first insertion.
CIviCAttributeMap::CIviCAttributeMap() {
    const std::span<const IviCAttributeRow> rows = IviCAttributeRows();
    entries_.reserve(rows.size());
    for (const IviCAttributeRow& row : rows) {
        entries_.emplace(row.id, row.entry);
    }
}

// Hands out the table as const: accessors look entries up but cannot add or replace one after
// construction.
const CIviCAttributeMap& CIviCAttributeMap::Instance() {
    static const CIviCAttributeMap map;  // built once; concurrent first callers wait for it
    return map;
}

// Derives the text from the status, so a failed lookup has to supply only its code. The result of
// SetIviCError is passed back as the accessor's status.
ViStatus CIviCAttributeMap::SetError(ViSession vi, ViStatus status) const {
    return SetIviCError(vi, status, LookupStatusMessage(status));
}

// Creates a driver object through COM and leaves the caller's smart pointer owning the reference.
// Every failure gives the same kViStatusUnmapped, and no error text is recorded here.
ViStatus CreateTemporaryDriver(com::CComPtr<IUnknown>& driver) noexcept {
    // COM has to be ready on the calling thread first, since CoCreateInstance fails on a thread
    // without it.
    if (FAILED(EnsureComInitialized())) {
        return kViStatusUnmapped;
    }
    GUID clsid;
    // The object is not aggregated (null outer), and CLSCTX_ALL accepts an in-process, local or
    // remote server. Only IUnknown is requested, so a caller must query for the interface it
    // needs.
    const HRESULT hr =
        CoCreateInstance(*driver::GetZelkMultifunctionClsid(&clsid), nullptr, CLSCTX_ALL,
                         IID_IUnknown, reinterpret_cast<void**>(driver.put()));
    // The HRESULT itself is dropped: an unregistered class, 0x80040154, is returned as
    // kViStatusUnmapped. A success code with a null pointer also counts as failure, so 0
    // guarantees an object.
    return SUCCEEDED(hr) && driver != nullptr ? 0 : kViStatusUnmapped;
}

namespace {

// The type code of an accessor's value type.
template <class Value>
consteval IviCAttributeType TypeOf() {
    // The comparison is exact, without conversions. ViInt32 and ViSession are both 32 bits wide
    // but differ in signedness, so they get different codes.
    if constexpr (std::is_same_v<Value, ViInt32>) {
        return IviCAttributeType::Int32;
    } else if constexpr (std::is_same_v<Value, ViReal64>) {
        return IviCAttributeType::Real64;
    } else if constexpr (std::is_same_v<Value, ViBoolean>) {
        return IviCAttributeType::Boolean;
    } else if constexpr (std::is_same_v<Value, ViSession>) {
        return IviCAttributeType::Session;
    } else {
        // The condition depends on Value, so it is evaluated only when this branch is
        // instantiated; an unsupported type stops the build instead of being treated as a string.
        static_assert(std::is_same_v<Value, ViConstString>, "not an attribute value type");
        return IviCAttributeType::String;
    }
}

// Value is deduced from the output pointer, which fixes both the type code to look up and the
// callback's signature: a ViReal64* asks for Real64 and receives an IviCGetter<ViReal64>. The
// pointer is not checked here; a null one is left to the callback, so an unknown ID is reported
// ahead of a null output.
template <class Value>
ViStatus GetAttribute(ViSession vi, ViConstString selector, ViAttr id, Value* value) {
    IviCGetter<Value> getter = nullptr;
    // Any non-zero status ends the call before the callback runs, so the caller's output stays
    // untouched.
    if (const ViStatus status =
            CIviCAttributeMap::Instance().FindGetter(vi, id, TypeOf<Value>(), getter);
        status != 0) {
        return status;
    }
    return getter(vi, selector, value);
}

// Text needs its own path because its callback also takes the buffer size. Size and buffer are
// passed on unchecked, and the returned status can be the result of the text copy rather than that
// of the property call.
ViStatus GetStringAttribute(ViSession vi, ViConstString selector, ViAttr id, ViInt32 bufferSize,
                            ViChar value[]) {
    IviCStringGetter getter = nullptr;
    if (const ViStatus status =
            CIviCAttributeMap::Instance().FindGetter(vi, id, IviCAttributeType::String, getter);
        status != 0) {
        return status;
    }
    return getter(vi, selector, bufferSize, value);
}

// Strings need no separate version here, unlike the getters: a ViConstString is a single value
// like the numbers, so the same template selects IviCSetter<ViConstString>.
template <class Value>
ViStatus SetAttribute(ViSession vi, ViConstString selector, ViAttr id, Value value) {
    IviCSetter<Value> setter = nullptr;
    if (const ViStatus status =
            CIviCAttributeMap::Instance().FindSetter(vi, id, TypeOf<Value>(), setter);
        status != 0) {
        return status;
    }
    // For a channel attribute the selector may name several channels, so a non-zero status does
    // not mean that nothing changed: if the second of three fails, the first already has the new
    // value.
    return setter(vi, selector, value);
}

}  // namespace
}  // namespace zelk::ivic

using zelk::ivic::RunExport;

extern "C" {

// The type of AttributeValue alone selects the Int32 lookup, so changing this parameter's type
// would also change which attributes the function accepts.
ViStatus _VI_FUNC ZelkMultifunction_GetAttributeViInt32(ViSession Vi,
                                                        ViConstString RepCapIdentifier,
                                                        ViAttr AttributeID,
                                                        ViInt32* AttributeValue) {
    return RunExport(Vi, [&] {
        return zelk::ivic::GetAttribute(Vi, RepCapIdentifier, AttributeID, AttributeValue);
    });
}

ViStatus _VI_FUNC ZelkMultifunction_GetAttributeViReal64(ViSession Vi,
                                                         ViConstString RepCapIdentifier,
                                                         ViAttr AttributeID,
                                                         ViReal64* AttributeValue) {
    return RunExport(Vi, [&] {
        return zelk::ivic::GetAttribute(Vi, RepCapIdentifier, AttributeID, AttributeValue);
    });
}

// Callbacks built on ToViValue deliver exactly VI_TRUE or VI_FALSE: a COM VARIANT_TRUE, which is
// -1, arrives as 1.
ViStatus _VI_FUNC ZelkMultifunction_GetAttributeViBoolean(ViSession Vi,
                                                          ViConstString RepCapIdentifier,
                                                          ViAttr AttributeID,
                                                          ViBoolean* AttributeValue) {
    return RunExport(Vi, [&] {
        return zelk::ivic::GetAttribute(Vi, RepCapIdentifier, AttributeID, AttributeValue);
    });
}

// Two sessions are involved: Vi selects the driver and receives recorded errors, while
// AttributeValue is only where the result goes.
ViStatus _VI_FUNC ZelkMultifunction_GetAttributeViSession(ViSession Vi,
                                                          ViConstString RepCapIdentifier,
                                                          ViAttr AttributeID,
                                                          ViSession* AttributeValue) {
    return RunExport(Vi, [&] {
        return zelk::ivic::GetAttribute(Vi, RepCapIdentifier, AttributeID, AttributeValue);
    });
}

// For a channel attribute the text comes from the first channel the selector names, even if it
// names more.
ViStatus _VI_FUNC ZelkMultifunction_GetAttributeViString(ViSession Vi,
                                                         ViConstString RepCapIdentifier,
                                                         ViAttr AttributeID, ViInt32 BufferSize,
                                                         ViChar AttributeValue[]) {
    return RunExport(Vi, [&] {
        return zelk::ivic::GetStringAttribute(Vi, RepCapIdentifier, AttributeID, BufferSize,
                                              AttributeValue);
    });
}

// Enumeration attributes are set through here as plain numbers, and CallPut casts them without a
// range check, so rejecting a bad number is up to the property method.
ViStatus _VI_FUNC ZelkMultifunction_SetAttributeViInt32(ViSession Vi,
                                                        ViConstString RepCapIdentifier,
                                                        ViAttr AttributeID,
                                                        ViInt32 AttributeValue) {
    return RunExport(Vi, [&] {
        return zelk::ivic::SetAttribute(Vi, RepCapIdentifier, AttributeID, AttributeValue);
    });
}

ViStatus _VI_FUNC ZelkMultifunction_SetAttributeViReal64(ViSession Vi,
                                                         ViConstString RepCapIdentifier,
                                                         ViAttr AttributeID,
                                                         ViReal64 AttributeValue) {
    return RunExport(Vi, [&] {
        return zelk::ivic::SetAttribute(Vi, RepCapIdentifier, AttributeID, AttributeValue);
    });
}

// CallPut treats any non-zero value as true: 5 reaches the driver as VARIANT_TRUE.
ViStatus _VI_FUNC ZelkMultifunction_SetAttributeViBoolean(ViSession Vi,
                                                          ViConstString RepCapIdentifier,
                                                          ViAttr AttributeID,
                                                          ViBoolean AttributeValue) {
    return RunExport(Vi, [&] {
        return zelk::ivic::SetAttribute(Vi, RepCapIdentifier, AttributeID, AttributeValue);
    });
}

ViStatus _VI_FUNC ZelkMultifunction_SetAttributeViSession(ViSession Vi,
                                                          ViConstString RepCapIdentifier,
                                                          ViAttr AttributeID,
                                                          ViSession AttributeValue) {
    return RunExport(Vi, [&] {
        return zelk::ivic::SetAttribute(Vi, RepCapIdentifier, AttributeID, AttributeValue);
    });
}

// A null AttributeValue is not rejected on this path; CallPut passes it to the property as a null
// BSTR. Other text is read in the calling thread's ANSI code page, so the same bytes can give
// different characters on another thread.
ViStatus _VI_FUNC ZelkMultifunction_SetAttributeViString(ViSession Vi,
                                                         ViConstString RepCapIdentifier,
                                                         ViAttr AttributeID,
                                                         ViConstString AttributeValue) {
    return RunExport(Vi, [&] {
        return zelk::ivic::SetAttribute(Vi, RepCapIdentifier, AttributeID, AttributeValue);
    });
}

}  // extern "C"
