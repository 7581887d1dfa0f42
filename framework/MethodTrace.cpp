/*
 * Turns a COM method call into trace text: one "Method" element holding its parameters, result and
 * execution time. A CMethodTrace first takes a ticket from its trace file, keeps its
 * CTraceParameter objects, and on Start writes the incoming values; its destructor writes the
 * outgoing values, HRESULT and timing, then hands the record to the trace file. The traces of a
 * thread form a chain through a thread-local slot, and a call made inside another traced call on
 * the same file writes into the outer call's record. TakeTicket must therefore come before Start,
 * and traces must end in the reverse order of their start.
 */
#include "framework/MethodTrace.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <new>
#include <utility>

#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/thread_local.h"

namespace zelk::framework {

namespace {

// ---- Value texts --------------------------------------------------------------------------------

template <class T>
std::string Decimal(T value) {
    char text[32];
    // to_chars writes no terminator, so the string is built from the returned end. 32 characters
    // hold any 64-bit integer with its sign, so the conversion has no failure to check.
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// "%.15g" ("%e" with scientific), independent of the process's locale.
std::string Real(double value, std::chars_format format, int precision) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, format, precision);
    return result.ec == std::errc() ? std::string(text, result.ptr) : std::string();
}

// Stored must match the width and sign of the memory behind the pointer, while Shown picks how the
// number prints. A VT_UI4 of 4294967295 is read as LONG and prints as -1.
template <class Stored, class Shown>
std::string IntegerText(const void* data) {
    return Decimal(static_cast<Shown>(*static_cast<const Stored*>(data)));
}
// A float is widened first, so its rounding error becomes visible: 0.1f shows as
// 0.100000001490116.
template <class Stored>
std::string RealText(const void* data) {
    return Real(static_cast<double>(*static_cast<const Stored*>(data)), std::chars_format::general,
                15);
}
// A null BSTR is a valid empty string in COM, so it gives an empty text and not "(null)", which
// ValueText keeps for a missing address.
std::string TextText(const void* data) {
    const BSTR text = *static_cast<const BSTR*>(data);
    std::string narrow;
    if (text != nullptr) {
        com::WideToNarrow(text, CP_THREAD_ACP, narrow);
    }
    return narrow;
}
// Tests against 0 and not VARIANT_TRUE (-1), so a caller's 1 also shows as true.
std::string BoolText(const void* data) {
    return *static_cast<const VARIANT_BOOL*>(data) != 0 ? "true" : "false";
}
// Ignores the data, so it may be called with a null address. The texts are named arrays because a
// string literal cannot be a template argument.
template <const char* Fixed>
std::string FixedText(const void*) {
    return Fixed;
}
constexpr char kEmptyText[] = "(empty)";
constexpr char kNullText[] = "(null)";
constexpr char kInterfaceText[] = "(interface)";
constexpr char kVariantText[] = "(variant)";
constexpr char kUnknownText[] = "(unknown)";

// One row per VARIANT type the trace can show: its DataType name (null: "(unknown)") and its
// Value text from the value's storage (`needsValue` false: the text does not depend on it).
struct VarTypeRow {
    VARTYPE type;
    const char* name;
    std::string (*text)(const void* data);
    bool needsValue;
};
// FindVarType returns pointers into this table, and each row's text function reads storage of
// exactly that row's type. A wrong Stored type here would read too many or too few bytes.
constexpr VarTypeRow kVarTypes[] = {
    {VT_EMPTY, nullptr, &FixedText<kEmptyText>, false},
    {VT_NULL, nullptr, &FixedText<kNullText>, false},
    {VT_I2, "Int16", &IntegerText<SHORT, int>, true},
    {VT_I4, "Int32", &IntegerText<LONG, int>, true},
    {VT_UI4, "UInt32", &IntegerText<LONG, int>, true},  // shown signed, as "%d"
    {VT_INT, "Int32", &IntegerText<INT, int>, true},
    {VT_R4, "Single", &RealText<float>, true},
    {VT_R8, "Double", &RealText<double>, true},
    {VT_BSTR, "String", &TextText, true},
    {VT_BOOL, "Boolean", &BoolText, true},
    {VT_DISPATCH, "IDispatch", &FixedText<kInterfaceText>, false},
    {VT_UNKNOWN, "IUnknown", &FixedText<kInterfaceText>, false},
    {VT_VARIANT, "VARIANT", &FixedText<kVariantText>, false},
    {VT_I1, "Char", &IntegerText<BYTE, int>, true},  // the byte taken as unsigned
    {VT_UI1, "Byte", &IntegerText<BYTE, int>, true},
    {VT_UI2, "UInt16", &IntegerText<USHORT, int>, true},
    {VT_I8, "Int64", &IntegerText<LONGLONG, LONGLONG>, true},
    {VT_UI8, "UInt64", &IntegerText<ULONGLONG, ULONGLONG>, true},
};

const VarTypeRow* FindVarType(VARTYPE type) noexcept {
    // A by-reference type shares the row of its plain type: VT_BYREF | VT_I4 (0x4003) finds VT_I4
    // (3). VT_ARRAY is not removed, so such a type finds no row.
    const VARTYPE plain = static_cast<VARTYPE>(type & ~VT_BYREF);
    for (const VarTypeRow& row : kVarTypes) {
        if (row.type == plain) {
            return &row;
        }
    }
    return nullptr;
}

// The Value text of a value of `type` stored at `data` (a null address: "(null)").
std::string ValueText(VARTYPE type, const void* data) {
    const VarTypeRow* row = FindVarType(type);
    if (row == nullptr) {
        return kUnknownText;
    }
    // The null test applies just to rows that read the value; an interface type still shows
    // "(interface)" with a null address.
    if (row->needsValue && data == nullptr) {
        return kNullText;
    }
    return row->text(data);
}

void WriteValue(CTraceRecordWriter& record, VARTYPE type, const void* data) {
    record.WriteAttribute("Value", ValueText(type, data));
    // The type may still carry VT_BYREF, which the name lookup drops. Array elements also come
    // through here, so the name is the element's own, without "[]".
    record.WriteAttribute("DataType", GetVarTypeName(type, false));
}

// One array element fetched for the trace, freed with it.
class FetchedElement {
public:
    FetchedElement() noexcept = default;
    // SafeArrayGetElement hands out a copy of a BSTR that the receiver must free. The other types
    // that WriteArray fetches are plain numbers and need no release; a new row that owns a
    // resource and needs its value would need a case here.
    ~FetchedElement() {
        if (m_type == VT_BSTR) {
            SysFreeString(*reinterpret_cast<BSTR*>(m_storage));
        }
    }
    FetchedElement(const FetchedElement&) = delete;
    FetchedElement& operator=(const FetchedElement&) = delete;

    HRESULT Fetch(SAFEARRAY* array, LONG index, VARTYPE type) noexcept {
        // SafeArrayGetElement copies a whole element without knowing the size of the target, so an
        // element larger than a VARIANT must be refused first.
        if (SafeArrayGetElemsize(array) > sizeof m_storage) {
            return E_UNEXPECTED;
        }
        // Passes the address of a single index, so the array must have exactly one dimension.
        const HRESULT hr = SafeArrayGetElement(array, &index, m_storage);
        if (SUCCEEDED(hr)) {
            // Set after a successful fetch, so the destructor does not free storage that holds no
            // string.
            m_type = type;
        }
        return hr;
    }
    const void* Data() const noexcept { return m_storage; }

private:
    alignas(VARIANT) unsigned char m_storage[sizeof(VARIANT)] = {};
    VARTYPE m_type = VT_EMPTY;
};

// Takes the raw integer because a parameter may carry a value outside TraceDirection; null tells
// Write to report that.
const char* DirectionName(std::int32_t direction) noexcept {
    switch (direction) {
        case static_cast<std::int32_t>(TraceDirection::In):
            return "In";
        case static_cast<std::int32_t>(TraceDirection::Out):
            return "Out";
        case static_cast<std::int32_t>(TraceDirection::InOut):
            return "InOut";
        default:
            return nullptr;
    }
}

// The description of the thread's error information, left on the thread for the caller; false
// when there is none or it cannot be read.
bool PeekThreadErrorDescription(std::string& text) {
    com::CComPtr<IErrorInfo> info;
    // GetErrorInfo returns S_FALSE, a success code, when the thread has no error information, so
    // the test is for S_OK itself.
    if (GetErrorInfo(0, info.put()) != S_OK || info == nullptr) {
        return false;
    }
    com::CComBSTR description;
    const bool readable = SUCCEEDED(info->GetDescription(description.put())) &&
                          SUCCEEDED(description.ToNarrow(CP_THREAD_ACP, text));
    // GetErrorInfo removed the object from the thread, so it is put back even when its description
    // could not be read. Otherwise tracing a failed call would lose the error text meant for its
    // client.
    SetErrorInfo(0, info);
    return readable;
}

// The calling thread's newest started method trace (each links to the one it was started in).
const com::CThreadLocalPointer<CMethodTrace>& NewestTraceSlot() noexcept {
    static const com::CThreadLocalPointer<CMethodTrace> slot;
    return slot;
}

}  // namespace

// VT_R8 gives "Double", or "Double[]" for an array; a type without a name gives "(unknown)" in
// both cases.
std::string GetVarTypeName(VARTYPE type, bool isArray) {
    const VarTypeRow* row = FindVarType(type);
    if (row == nullptr || row->name == nullptr) {
        return kUnknownText;
    }
    std::string name(row->name);
    if (isArray) {
        name += "[]";
    }
    return name;
}

// ---- CTraceParameter ----------------------------------------------------------------------------

CTraceParameter::CTraceParameter(std::string_view name, const VARIANT& value,
                                 std::int32_t direction)
    : m_name(name), m_direction(direction) {
    // A type that cannot be copied stays empty and shows as "(empty)".
    if (m_value.Copy(&value) == E_OUTOFMEMORY) {
        throw std::bad_alloc();
    }
}

// Keeps the pointers without copying the array, so the array, or the variable that refers to it,
// must stay valid until the last Write.
CTraceParameter::CTraceParameter(std::string_view name, SAFEARRAY* array,
                                 SAFEARRAY** arrayReference, std::int32_t direction)
    : m_name(name),
      m_array(array),
      m_arrayReference(arrayReference),
      m_direction(direction),
      m_isArray(true) {}

std::unique_ptr<CTraceParameter> CTraceParameter::Bool(std::string_view name, VARIANT_BOOL value) {
    VARIANT v;
    v.vt = VT_BOOL;
    v.boolVal = value;
    return std::make_unique<CTraceParameter>(name, v, std::int32_t(TraceDirection::In));
}

std::unique_ptr<CTraceParameter> CTraceParameter::Int32(std::string_view name, LONG value) {
    VARIANT v;
    v.vt = VT_I4;
    v.lVal = value;
    return std::make_unique<CTraceParameter>(name, v, std::int32_t(TraceDirection::In));
}

std::unique_ptr<CTraceParameter> CTraceParameter::Double(std::string_view name, double value) {
    VARIANT v;
    v.vt = VT_R8;
    v.dblVal = value;
    return std::make_unique<CTraceParameter>(name, v, std::int32_t(TraceDirection::In));
}

std::unique_ptr<CTraceParameter> CTraceParameter::Text(std::string_view name,
                                                       const OLECHAR* value) {
    auto parameter =
        std::make_unique<CTraceParameter>(name, VARIANT{}, std::int32_t(TraceDirection::In));
    BSTR copy = nullptr;
    // A null text allocates nothing and is no error; the exception is for a real text whose copy
    // failed.
    if (value != nullptr && (copy = SysAllocString(value)) == nullptr) {
        throw std::bad_alloc();
    }
    parameter->m_value = com::CComVariant::FromBstr(copy);
    return parameter;
}

// Stores the variable's address, so each Write shows the value at that moment: an InOut parameter
// shows its entry value at the start and its final value at the end. The variable must outlive the
// CMethodTrace.
std::unique_ptr<CTraceParameter> CTraceParameter::Reference(std::string_view name, VARTYPE type,
                                                            void* variable,
                                                            TraceDirection direction) {
    VARIANT v;
    v.vt = static_cast<VARTYPE>(type | VT_BYREF);
    v.byref = variable;
    return std::make_unique<CTraceParameter>(name, v, std::int32_t(direction));
}

// Keeps the address as well as the current pointer, since a method usually creates an Out array
// after this call; Write then follows the address. A null address is shown as a null array.
std::unique_ptr<CTraceParameter> CTraceParameter::ArrayReference(std::string_view name,
                                                                 SAFEARRAY** variable,
                                                                 TraceDirection direction) {
    return std::make_unique<CTraceParameter>(name, variable != nullptr ? *variable : nullptr,
                                             variable, std::int32_t(direction));
}

std::unique_ptr<CTraceParameter> CTraceParameter::Array(std::string_view name, SAFEARRAY* array,
                                                        TraceDirection direction) {
    return std::make_unique<CTraceParameter>(name, array, nullptr, std::int32_t(direction));
}

// Takes no value, so the password itself does not enter the trace objects; Write puts
// kMaskedPassword in its place.
std::unique_ptr<CTraceParameter> CTraceParameter::MaskedPassword(std::string_view name) {
    auto parameter =
        std::make_unique<CTraceParameter>(name, VARIANT{}, std::int32_t(TraceDirection::In));
    parameter->m_masked = true;
    return parameter;
}

HRESULT CTraceParameter::Write(CTraceRecordWriter& record) const noexcept {
    try {
        record.WriteAttribute("Name", m_name);
        const char* direction = DirectionName(m_direction);
        record.WriteAttribute("Direction", direction != nullptr ? direction : "");
        HRESULT hr = S_OK;
        if (m_masked) {
            record.WriteAttribute("Value", kMaskedPassword);
            record.WriteAttribute("DataType", "Int32");
        } else if (m_isArray) {
            // The variable's present content wins over the pointer seen at construction.
            hr = WriteArray(record, m_arrayReference != nullptr ? *m_arrayReference : m_array);
        } else {
            const bool byReference = (m_value.vt & VT_BYREF) != 0;
            // The value members of a VARIANT's union start at the same address, so the address of
            // lVal serves for every plain type in the table.
            WriteValue(record, m_value.vt, byReference ? m_value.byref : &m_value.lVal);
        }
        // With an unknown direction the value is still written, under an empty "Direction", and
        // E_UNEXPECTED replaces the value's own status.
        return direction == nullptr ? E_UNEXPECTED : hr;
    } catch (const std::bad_alloc&) {
        // The method is noexcept, so a failed allocation must be caught here; the record is told
        // as well as the caller, because WriteParameters does not look at the returned status.
        record.Fail();
        return E_OUTOFMEMORY;
    }
}

HRESULT CTraceParameter::WriteArray(CTraceRecordWriter& record, SAFEARRAY* array) const {
    if (array == nullptr) {
        record.WriteAttribute("NumDims", "0");
        return S_OK;
    }
    const UINT dimensions = SafeArrayGetDim(array);
    record.WriteAttribute("NumDims", Decimal(static_cast<int>(dimensions)));
    std::string sizes;
    for (UINT i = 0; i < dimensions; ++i) {
        if (i != 0) {
            sizes += ',';
        }
        sizes += Decimal(static_cast<int>(array->rgsabound[i].cElements));
    }
    record.WriteAttribute("DimSizes", sizes);
    VARTYPE type = VT_EMPTY;
    const HRESULT hr = SafeArrayGetVartype(array, &type);
    // "NumDims" and "DimSizes" are already in the record and stay there without a "DataType".
    if (FAILED(hr)) {
        return hr;
    }
    record.WriteAttribute("DataType", GetVarTypeName(type, true));
    // Elements are listed for one-dimensional arrays alone, and when the record has array tracing
    // on; other arrays end with their sizes and type.
    if (dimensions != 1 || !record.TraceArray()) {
        return S_OK;
    }
    // A negative limit is raised to 0 before the cast, since -1 as ULONG would be 4294967295 and
    // lift the limit. With 1000 elements and a limit of 100, the first 100 are listed.
    const ULONG count =
        std::min<ULONG>(array->rgsabound[0].cElements,
                        static_cast<ULONG>(std::max<std::int32_t>(record.TraceArraySizeMax(), 0)));
    const VarTypeRow* row = FindVarType(type);
    // Elements with a fixed text are not fetched. This also avoids taking interface references or
    // VARIANT copies, which FetchedElement would not release.
    const bool fetch = row != nullptr && row->needsValue;
    for (ULONG i = 0; i < count; ++i) {
        FetchedElement element;
        // Indices count from the array's lower bound (0 for every array of this driver).
        const LONG index = array->rgsabound[0].lLbound + static_cast<LONG>(i);
        // Leaves before the "Element" is started, so starts and ends stay paired. The list is cut
        // short, yet the method still returns S_OK.
        if (fetch && FAILED(element.Fetch(array, index, type))) {
            break;
        }
        record.StartElement("Element");
        WriteValue(record, type, fetch ? element.Data() : nullptr);
        record.EndElement();
    }
    return S_OK;
}

// ---- CMethodTrace -------------------------------------------------------------------------------

CMethodTrace::~CMethodTrace() {
    // A trace that did not start has no record and is not in the thread's slot. The end is written
    // before the slot goes back to the previous trace, so the chain stays whole while the record
    // is in use.
    if (m_started) {
        WriteEnd();
        NewestTraceSlot().Set(m_previousOnThread);
    }
    if (m_traceFile != nullptr && m_enclosing == nullptr) {
        // A nested trace skips this, because its text lies in the enclosing trace's record and
        // goes out with it. A null record tells the trace file that this ticket produced no text.
        m_traceFile->EndRecord(m_ticket, m_started ? m_record : nullptr);
    }
}

void CMethodTrace::Keep(std::unique_ptr<CTraceParameter> parameter) noexcept {
    // Parameters beyond kMaxParameters are dropped without notice, as are null ones; the rest keep
    // the order in which they were added.
    if (m_count < kMaxParameters && parameter != nullptr) {
        m_parameters[m_count++] = std::move(parameter);
    }
}

bool CMethodTrace::TakeTicket() noexcept {
    if (m_traceFile == nullptr) {
        return false;
    }
    m_previousOnThread = NewestTraceSlot().Get();
    for (CMethodTrace* trace = m_previousOnThread; trace != nullptr;
         trace = trace->m_previousOnThread) {
        // Stops at the nearest trace on the same file. If a call traced to one file calls into a
        // second file's driver, which calls back into the first, the third trace joins the first
        // one's record, while m_previousOnThread still points to the second.
        if (trace->m_traceFile == m_traceFile) {
            m_enclosing = trace;
            break;
        }
    }
    m_ticket = m_traceFile->BeginRecord();
    return m_ticket.write;
}

void CMethodTrace::GiveBackTicket() noexcept {
    if (m_traceFile != nullptr && m_enclosing == nullptr) {
        m_traceFile->EndRecord(m_ticket, nullptr);
    }
}

void CMethodTrace::Start(std::string_view interfaceName, std::string_view methodName) noexcept {
    // If the slot cannot be set, m_started stays false and the destructor writes nothing for this
    // call.
    if (!NewestTraceSlot().Set(this)) {
        return;
    }
    if (m_enclosing != nullptr) {
        // The outer "Method" element is still open, so this call's element falls inside it. The
        // array settings are those of the outermost trace's ticket, because the record was built
        // with them.
        m_record = m_enclosing->m_record;
    } else {
        m_record = &m_ownRecord.emplace(m_ticket.traceArray, m_ticket.traceArraySizeMax);
    }
    m_started = true;
    WriteStart(interfaceName, methodName);
}

void CMethodTrace::WriteStart(std::string_view interfaceName,
                              std::string_view methodName) noexcept {
    TraceClock& clock = m_traceFile->Clock();
    try {
        CTraceRecordWriter& record = *m_record;
        // Stays open past this method, so that the parameters and nested calls fall inside it;
        // WriteEnd closes it.
        record.StartElement("Method");
        record.WriteAttribute("Name", methodName);
        record.WriteAttribute("Interface", interfaceName);
        const SYSTEMTIME now = clock.LocalNow();
        char text[64];
        // The parts are not padded with zeros: 9:05:03 and 7 milliseconds gives "9:5:3:7".
        std::snprintf(text, sizeof text, "%d:%d:%d:%d", now.wHour, now.wMinute, now.wSecond,
                      now.wMilliseconds);
        record.WriteAttribute("StartTime", text);
        record.WriteAttribute("Thread", Decimal(static_cast<int>(GetCurrentThreadId())));
        // Read after the attributes above, so writing them does not count as execution time;
        // writing the incoming parameters below does.
        m_startCounter = clock.Counter();
        record.WriteAttribute("Timestamp", Decimal(m_startCounter));
    } catch (const std::bad_alloc&) {
        m_record->Fail();
    }
    WriteParameters(true);
}

void CMethodTrace::WriteEnd() noexcept {
    TraceClock& clock = m_traceFile->Clock();
    // Read before anything is written, so the cost of tracing the outgoing parameters and the
    // result stays out of the execution time.
    const std::uint64_t endCounter = clock.Counter();
    const std::uint64_t frequency = clock.Frequency();
    WriteParameters(false);
    CTraceRecordWriter& record = *m_record;
    try {
        // Read through the pointer at the end, so it shows the method's final status. The HRESULT
        // variable must still exist when the trace is destroyed; without one, S_OK is shown.
        const HRESULT result = m_result != nullptr ? *m_result : S_OK;
        record.StartElement("HRESULT");
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
        record.WriteAttribute("Value", text);
        std::string message;
        // Asked for on failure alone, since error information left by an earlier call could
        // otherwise appear beside a success.
        if (FAILED(result) && PeekThreadErrorDescription(message)) {
            record.WriteAttribute("Message", message);
        }
        record.EndElement();
        record.StartElement("Execution");
        // The difference is taken as signed, so a counter that steps back gives a small negative
        // time and not a huge one. A difference of 25000 at a frequency of 10000000 gives 0.0025,
        // written as 2.500000e-03.
        const double elapsed =
            frequency != 0
                ? static_cast<double>(static_cast<std::int64_t>(endCounter - m_startCounter)) /
                      static_cast<double>(frequency)
                : 0.0;
        record.WriteAttribute("ExecutionTime", Real(elapsed, std::chars_format::scientific, 6));
        record.EndElement();
    } catch (const std::bad_alloc&) {
        record.Fail();
    }
    // Outside the try block, so the element from WriteStart is closed even after a failed
    // allocation.
    record.EndElement();  // "Method"
}

// Each in its own "Parameter" element; a failing parameter ends its own attributes, the record
// goes on.
void CMethodTrace::WriteParameters(bool atStart) noexcept {
    const auto own = std::int32_t(atStart ? TraceDirection::In : TraceDirection::Out);
    for (std::size_t i = 0; i < m_count; ++i) {
        const std::int32_t direction = m_parameters[i]->GetDirection();
        // An InOut parameter is written in both passes, In and Out parameters in one each. A
        // direction outside the three matches neither pass and is left out of the record.
        if (direction == own || direction == std::int32_t(TraceDirection::InOut)) {
            m_record->StartElement("Parameter");
            m_parameters[i]->Write(*m_record);
            m_record->EndElement();
        }
    }
}

}  // namespace zelk::framework
