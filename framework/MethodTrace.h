// The method trace: one XML "Method" element per traced COM call in the driver's trace file
// (TraceFile.h). A COM entry body describes each argument as a CTraceParameter and keeps a
// CMethodTrace on its stack around the call of its bridge; RunComEntry (ComEntry.h) does both
// from the entry body's parameter descriptors. The constructor writes the start of the record
// (the In and InOut parameters), the destructor its end (Out and InOut parameters read from the
// caller's variables, the HRESULT with the error description on failure, the duration).
//
// A record is written only when the trace file is open as the call starts. A traced call made
// from inside another on the same thread nests its record inside the caller's; the outermost
// call's trace owns the buffer of them all and hands it to the file at its end.
//
// A record, as written (attributes on the start tag's line, one tab per enclosing element):
//     <Method Name="put_Level" Interface="IFakeDriver" StartTime="2:19:12:5" Thread="36"
//             Timestamp="1000">
//         <Parameter Name="val" Direction="In" Value="0.001" DataType="Double"/>
//         <HRESULT Value="0x00000000"/>
//         <Execution ExecutionTime="1.000000e-03"/>
//     </Method>
#pragma once

#include <windows.h>

#include <oaidl.h>

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "com/variant.h"
#include "framework/TraceFile.h"

namespace zelk::framework {

enum class TraceDirection : std::int32_t { In = 0, Out = 1, InOut = 2 };

// The DataType text of a VARIANT type (VT_BYREF ignored): "Double", "Int32", ...; with isArray
// "[]" appended ("Double[]"). Types without a name give "(unknown)", without "[]".
std::string GetVarTypeName(VARTYPE type, bool isArray);

// One traced argument. Made by the entry body (through the forms below) and owned by the
// CMethodTrace it is handed to. Output forms hold the address of the caller's variable, so the
// record shows the value the call left there. The forms throw std::bad_alloc.
class CTraceParameter {
public:
    // What a masked password shows as its Value (its DataType is "Int32").
    static constexpr std::string_view kMaskedPassword = "****";

    // A value (copied) or, with VT_BYREF, the address of the caller's variable; direction 0 In,
    // 1 Out, 2 InOut (another value writes an empty Direction and fails the record's Write).
    CTraceParameter(std::string_view name, const VARIANT& value, std::int32_t direction);
    // An array argument: the array as it is now and, when given, the caller's array variable
    // (read when the record is written).
    CTraceParameter(std::string_view name, SAFEARRAY* array, SAFEARRAY** arrayReference,
                    std::int32_t direction);
    CTraceParameter(const CTraceParameter&) = delete;
    CTraceParameter& operator=(const CTraceParameter&) = delete;

    // In values: VT_BOOL, VT_I4 (also an enumeration value), VT_R8, VT_BSTR (a copy up to the
    // first null character; null stays null and shows as an empty text).
    static std::unique_ptr<CTraceParameter> Bool(std::string_view name, VARIANT_BOOL value);
    static std::unique_ptr<CTraceParameter> Int32(std::string_view name, LONG value);
    static std::unique_ptr<CTraceParameter> Double(std::string_view name, double value);
    static std::unique_ptr<CTraceParameter> Text(std::string_view name, const OLECHAR* value);
    // An output (Out or InOut): `type` | VT_BYREF pointing at the caller's variable: VT_BOOL for
    // a VARIANT_BOOL, VT_I4 for a 32-bit integer or enumeration, VT_R8, VT_BSTR, VT_UNKNOWN for
    // an interface pointer.
    static std::unique_ptr<CTraceParameter> Reference(std::string_view name, VARTYPE type,
                                                      void* variable, TraceDirection direction);
    // A SAFEARRAY passed by reference (its elements written with TraceArray).
    static std::unique_ptr<CTraceParameter> ArrayReference(std::string_view name,
                                                           SAFEARRAY** variable,
                                                           TraceDirection direction);
    // A SAFEARRAY passed by value.
    static std::unique_ptr<CTraceParameter> Array(std::string_view name, SAFEARRAY* array,
                                                  TraceDirection direction);
    // An In password: shown as kMaskedPassword, whatever the value; the value is never taken.
    static std::unique_ptr<CTraceParameter> MaskedPassword(std::string_view name);

    std::int32_t GetDirection() const noexcept { return m_direction; }
    // Writes the attributes of the open "Parameter" element (and its "Element" children):
    // Name, Direction, then Value and DataType, or NumDims, DimSizes and DataType for an array.
    // E_UNEXPECTED for an unknown direction; the failure to read an array's element type.
    HRESULT Write(CTraceRecordWriter& record) const noexcept;

private:
    HRESULT WriteArray(CTraceRecordWriter& record, SAFEARRAY* array) const;

    std::string m_name;
    com::CComVariant m_value;
    SAFEARRAY* m_array = nullptr;  // not owned
    SAFEARRAY** m_arrayReference = nullptr;
    std::int32_t m_direction = 0;
    bool m_isArray = false;
    bool m_masked = false;
};

// The trace of one COM call; lives on the entry body's stack.
class CMethodTrace {
public:
    static constexpr std::size_t kMaxParameters = 25;

    // The records follow in parameter order; records beyond kMaxParameters are destroyed
    // unwritten. The interface and method names are read only here. `result` is the variable
    // that receives the bridge's HRESULT, read when the record ends.
    template <class... Records>
    requires(std::same_as<Records, std::unique_ptr<CTraceParameter>>&&...)
        CMethodTrace(CTraceFile* traceFile, std::string_view interfaceName,
                     std::string_view methodName, const HRESULT* result, Records... parameters)
    noexcept : m_traceFile(traceFile), m_result(result) {
        (Keep(std::move(parameters)), ...);
        if (TakeTicket()) {
            Start(interfaceName, methodName);
        }
    }
    // The same with the records made only for a record that is written (the file is open as the
    // call starts), so an untraced call makes none: makeRecords(keep) hands each record to keep,
    // in parameter order. When makeRecords throws (std::bad_alloc), the record's ticket is given
    // back and the exception leaves the constructor.
    template <class MakeRecords>
    requires(!std::same_as<std::remove_cvref_t<MakeRecords>, std::unique_ptr<CTraceParameter>>)
        CMethodTrace(CTraceFile* traceFile, std::string_view interfaceName,
                     std::string_view methodName, const HRESULT* result, MakeRecords&& makeRecords)
        : m_traceFile(traceFile), m_result(result) {
        if (!TakeTicket()) {
            return;
        }
        try {
            makeRecords([this](std::unique_ptr<CTraceParameter> record) noexcept {
                Keep(std::move(record));
            });
        } catch (...) {
            GiveBackTicket();
            throw;
        }
        Start(interfaceName, methodName);
    }
    // Writes the end of a started record; at the end of the thread's outermost call of this
    // trace file, hands the record to the file (which appends it, does its after-record work and
    // calls the plug-ins). Then the records are destroyed.
    ~CMethodTrace();
    CMethodTrace(const CMethodTrace&) = delete;
    CMethodTrace& operator=(const CMethodTrace&) = delete;

    // The start of the record was written.
    bool IsStarted() const noexcept { return m_started; }

private:
    void Keep(std::unique_ptr<CTraceParameter> parameter) noexcept;
    // Finds the enclosing trace of the same file on this thread and takes the record's ticket
    // from the file; true when the record is written. False without a trace file.
    bool TakeTicket() noexcept;
    // The ticket back to the file, for a trace that ends before it starts.
    void GiveBackTicket() noexcept;
    // Links this trace as the thread's newest and writes the start of the record.
    void Start(std::string_view interfaceName, std::string_view methodName) noexcept;
    void WriteStart(std::string_view interfaceName, std::string_view methodName) noexcept;
    void WriteEnd() noexcept;
    // The In and InOut parameters at the start, the Out and InOut ones at the end.
    void WriteParameters(bool atStart) noexcept;

    CTraceFile* m_traceFile;
    const HRESULT* m_result;
    std::array<std::unique_ptr<CTraceParameter>, kMaxParameters> m_parameters;
    std::size_t m_count = 0;
    bool m_started = false;
    std::uint64_t m_startCounter = 0;
    TraceRecordTicket m_ticket;
    // The started trace of the same file that encloses this call on this thread (its record
    // holds this one), or null for a top-level call.
    CMethodTrace* m_enclosing = nullptr;
    // The newer started trace on this thread is linked to this one while it runs.
    CMethodTrace* m_previousOnThread = nullptr;
    CTraceRecordWriter* m_record = nullptr;  // own or the enclosing trace's
    std::optional<CTraceRecordWriter> m_ownRecord;
};

// ---- Records by C++ type, for the entry bodies' parameter descriptors ---------------------------
namespace detail {
template <class T>
inline constexpr bool kInt32Like = std::is_enum_v<T> ||
                                   (std::is_integral_v<T> && std::is_signed_v<T> && sizeof(T) == 4);
template <class T>
inline constexpr bool kInterfacePointer =
    std::is_pointer_v<T>&& std::is_base_of_v<IUnknown, std::remove_pointer_t<T>>;
template <class T>
inline constexpr bool kNoTraceForm = false;
}  // namespace detail

// An input value: a VARIANT_BOOL (short), a 32-bit integer or enumeration, a double, a BSTR, a
// SAFEARRAY.
template <class T>
std::unique_ptr<CTraceParameter> MakeTraceParameter(std::string_view name, T value) {
    if constexpr (std::is_same_v<T, VARIANT_BOOL>) {
        return CTraceParameter::Bool(name, value);
    } else if constexpr (detail::kInt32Like<T>) {
        static_assert(sizeof(T) == sizeof(LONG));
        return CTraceParameter::Int32(name, static_cast<LONG>(value));
    } else if constexpr (std::is_same_v<T, double>) {
        return CTraceParameter::Double(name, value);
    } else if constexpr (std::is_same_v<T, BSTR> || std::is_same_v<T, const OLECHAR*>) {
        return CTraceParameter::Text(name, value);
    } else if constexpr (std::is_same_v<T, SAFEARRAY*>) {
        return CTraceParameter::Array(name, value, TraceDirection::In);
    } else {
        static_assert(detail::kNoTraceForm<T>, "no trace record form for this input type");
    }
}

// An output or in-out variable of the caller: a VARIANT_BOOL, a 32-bit integer or enumeration,
// a double, a BSTR, an interface pointer, a SAFEARRAY pointer.
template <class T>
std::unique_ptr<CTraceParameter> MakeTraceParameter(std::string_view name, T* variable,
                                                    TraceDirection direction) {
    if constexpr (std::is_same_v<T, VARIANT_BOOL>) {
        return CTraceParameter::Reference(name, VT_BOOL, variable, direction);
    } else if constexpr (detail::kInt32Like<T>) {
        static_assert(sizeof(T) == sizeof(LONG));
        return CTraceParameter::Reference(name, VT_I4, variable, direction);
    } else if constexpr (std::is_same_v<T, double>) {
        return CTraceParameter::Reference(name, VT_R8, variable, direction);
    } else if constexpr (std::is_same_v<T, BSTR>) {
        return CTraceParameter::Reference(name, VT_BSTR, variable, direction);
    } else if constexpr (std::is_same_v<T, SAFEARRAY*>) {
        return CTraceParameter::ArrayReference(name, variable, direction);
    } else if constexpr (detail::kInterfacePointer<T>) {
        return CTraceParameter::Reference(name, VT_UNKNOWN, static_cast<void*>(variable),
                                          direction);
    } else {
        static_assert(detail::kNoTraceForm<T>, "no trace record form for this output type");
    }
}

}  // namespace zelk::framework
