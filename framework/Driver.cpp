/*
 * Holds the driver root's construction, its bounded coercion-record queue, the library-error
 * report and the read accessors over session texts and configuration maps. Most lookups pass
 * through FindByName, which lower-cases the name first, so the maps must have been filled with
 * keys in the form LowerCaseName gives. The accessors do their work inside GuardedStep and mostly
 * treat an absent name as an ordinary outcome, giving an empty text, the name itself or false. The
 * coercion queue exists only once OnFinalConstruct has succeeded, whereas the trace file exists
 * from the constructor on.
 */
#include "framework/Driver.h"

#include <mbstring.h>

#include <cstring>
#include <new>

#include "com/bstr.h"

namespace zelk::framework {

std::string LowerCaseName(std::string_view name) {
    // Lowered in place in the result (a short name needs no allocation), which ends where the
    // name's first null character is.
    std::string lower(name);
    // Cutting at the first null keeps map keys consistent: "AB\0C" becomes "ab", the same key as
    // "AB". The conversion below also stops at a null, so without the cut the tail would stay in
    // the key unconverted.
    lower.resize(std::strlen(lower.c_str()));
    _mbslwr(reinterpret_cast<unsigned char*>(lower.data()));
    return lower;
}

// A full queue refuses the new record and keeps the older ones; with a limit of 0 every record is
// refused.
bool CoercionRecordQueue::Push(std::string record) {
    if (m_records.size() >= m_limit) {
        return false;
    }
    m_records.push_back(std::move(record));
    return true;
}

bool CoercionRecordQueue::PopOldest(std::string& record) {
    if (m_records.empty()) {
        return false;
    }
    // The text is moved out before pop_front destroys the element it came from.
    record = std::move(m_records.front());
    m_records.pop_front();
    return true;
}

CDriver::CDriver() : m_traceFile(std::make_unique<CTraceFile>()) {}

CDriver::~CDriver() = default;

HRESULT CDriver::OnFinalConstruct() {
    const HRESULT hr = OnDriverFinalConstruct();
    if (FAILED(hr)) {
        return hr;
    }
    // The queue copies the limit here, after the driver hook has run, so a later change to
    // m_coercionRecordLimit has no effect on it. The non-throwing new lets a failed allocation of
    // the queue object come back as E_OUTOFMEMORY.
    m_coercionRecords.reset(new (std::nothrow) CoercionRecordQueue(m_coercionRecordLimit));
    return m_coercionRecords != nullptr ? hr : E_OUTOFMEMORY;
}

void CDriver::OnFinalRelease() {
    // The driver class's hook runs first, while the node's own state is still in place.
    OnDriverFinalRelease();
    CNode::OnFinalRelease();
}

HRESULT CDriver::ReportLibraryError(const ZelkException& record, const LibraryErrorMapEntry* table,
                                    bool& handled) {
    handled = record.code == 0;
    if (handled) {
        return S_OK;
    }
    // A null table counts as an empty one. The end mark is tested before the comparison, so a
    // record whose own code equals it is never matched and stays unhandled.
    for (const LibraryErrorMapEntry* row = table;
         row != nullptr && row->libraryCode != kLibraryErrorMapEnd; ++row) {
        if (row->libraryCode != record.code) {
            continue;
        }
        handled = true;
        const auto id = static_cast<MessageId>(row->messageId);
        const ErrorArguments& arguments = record.arguments;
        // The row, not the record, decides how many texts are passed on: with insertCount 2 the
        // third argument is ignored even when it holds a text.
        switch (row->insertCount) {
            case 0:
                return ReportError(id);
            case 1:
                return ReportError(id, {arguments[0]});
            case 2:
                return ReportError(id, {arguments[0], arguments[1]});
            case 3:
                return ReportError(id, {arguments[0], arguments[1], arguments[2]});
            default:
                return ReportInvalidValue("ReportLibraryError", "library arguments count",
                                          row->insertCount);
        }
    }
    return S_OK;
}

HRESULT CDriver::GetInstrumentSerialNumber(std::string& serialNumber) {
    return GuardedStep([&] {
        serialNumber = m_instrumentSerialNumber;
        return S_OK;
    });
}

HRESULT CDriver::GetInstrumentModel(std::string& model) {
    return GuardedStep([&] {
        model.clear();
        // Before initialisation the caller gets an empty text with S_OK, even if configuration
        // loading has already set a model.
        if (m_initialized) {
            model = m_instrumentModel;
        }
        return S_OK;
    });
}

HRESULT CDriver::GetIoResourceDescriptor(std::string& descriptor) {
    return GuardedStep([&] {
        descriptor = m_ioResourceDescriptor;
        return S_OK;
    });
}

HRESULT CDriver::GetInitOption(std::string_view name, std::string& value) {
    return GuardedStep([&] {
        const std::string* found = FindByName(m_initOptions, name);
        // An absent option and one stored with an empty value look the same to the caller: both
        // give an empty text and S_OK.
        value = found != nullptr ? *found : std::string();
        return S_OK;
    });
}

HRESULT CDriver::GetDriverSetupOption(std::string_view name, std::string& value) {
    return GuardedStep([&] {
        const std::string* found = FindByName(m_driverSetupOptions, name);
        value = found != nullptr ? *found : std::string();
        return S_OK;
    });
}

namespace {

// A setting converted to a VARIANT type by the Automation rules, its value taken by `take`; false
// when the setting is absent or not convertible (the output untouched).
template <class Take>
bool ConvertedSetting(const com::CComVariant* setting, VARTYPE type, Take&& take) {
    com::CComVariant converted;
    if (setting == nullptr ||
        FAILED(VariantChangeType(&converted, const_cast<com::CComVariant*>(setting), 0, type))) {
        return false;  // the source is only read
    }
    // The value must be taken here, because the converted variant is cleared when this function
    // returns.
    take(converted);
    return true;
}

}  // namespace

bool CDriver::GetInitialSettingBool(std::string_view name, bool& value) {
    // S_FALSE is itself a success code, so the result is compared with S_OK; a SUCCEEDED test
    // would report an absent setting as found.
    return GuardedStep([&] {
               return ConvertedSetting(FindByName(m_initialSettings, name), VT_BOOL,
                                       [&](const VARIANT& v) { value = v.boolVal != 0; })
                          ? S_OK
                          : S_FALSE;
           }) == S_OK;
}

bool CDriver::GetInitialSettingDouble(std::string_view name, double& value) {
    return GuardedStep([&] {
               return ConvertedSetting(FindByName(m_initialSettings, name), VT_R8,
                                       [&](const VARIANT& v) { value = v.dblVal; })
                          ? S_OK
                          : S_FALSE;
           }) == S_OK;
}

// The Automation conversion accepts other types too: a text "12" gives 12 and a real 2.5 gives 2,
// since halves round to even. A real of 3e9 overflows VT_I4 and gives false.
bool CDriver::GetInitialSettingInt(std::string_view name, std::int32_t& value) {
    return GuardedStep([&] {
               return ConvertedSetting(FindByName(m_initialSettings, name), VT_I4,
                                       [&](const VARIANT& v) { value = v.lVal; })
                          ? S_OK
                          : S_FALSE;
           }) == S_OK;
}

bool CDriver::GetInitialSettingString(std::string_view name, std::string& value) {
    return GuardedStep([&] {
               const com::CComVariant* setting = FindByName(m_initialSettings, name);
               // Unlike the numeric getters this one does not convert: a setting stored as a
               // number gives false, not its text.
               if (setting == nullptr || setting->vt != VT_BSTR) {
                   return S_FALSE;
               }
               std::string narrow;
               // Taking the length from SysStringLen keeps embedded nulls and makes a null BSTR an
               // empty text. The result goes to a local first, so a failed conversion leaves the
               // caller's value untouched.
               const HRESULT hr = com::WideToNarrow(
                   std::wstring_view(setting->bstrVal, SysStringLen(setting->bstrVal)),
                   CP_THREAD_ACP, narrow);
               if (FAILED(hr)) {
                   return hr;
               }
               value = std::move(narrow);
               return S_OK;
           }) == S_OK;
}

// An absent setting is S_OK with found false, so callers must test found as well as the result. A
// null output is refused only when the setting exists. VariantCopy clears the destination before
// writing, so the caller must pass an initialised VARIANT.
HRESULT CDriver::GetInitialSetting(std::string_view name, VARIANT* value, bool& found) {
    found = false;
    return GuardedStep([&] {
        const com::CComVariant* setting = FindByName(m_initialSettings, name);
        if (setting == nullptr) {
            return S_OK;
        }
        if (value == nullptr) {
            return E_POINTER;
        }
        const HRESULT hr = VariantCopy(value, const_cast<com::CComVariant*>(setting));
        if (FAILED(hr)) {  // not found: the output holds the failure
            value->vt = VT_ERROR;
            value->scode = hr;
            return hr;
        }
        found = true;
        return S_OK;
    });
}

HRESULT CDriver::VirtualToPhysicalName(std::string_view name, std::string& physical) {
    return GuardedStep([&] {
        const std::string* mapped = FindByName(m_virtualToPhysical, name);
        // The qualifier is stripped from mapped and unmapped names alike: a name mapped to
        // "CounterChannel!!A" gives "A", and an unmapped "CounterChannel!!B" gives "B".
        physical = StripRepCapQualifier(mapped != nullptr ? std::string_view(*mapped) : name);
        return S_OK;
    });
}

HRESULT CDriver::PhysicalToVirtualName(std::string_view name, std::string& virtualName) {
    return GuardedStep([&] {
        const std::string* mapped = FindByName(m_physicalToVirtual, name);
        // An unmapped name comes back exactly as passed, in its original case; lower-casing
        // affects only the lookup key.
        virtualName = mapped != nullptr ? std::string_view(*mapped) : name;
        return S_OK;
    });
}

HRESULT CDriver::QualifyPhysicalName(std::string_view repCapName, std::string_view physicalName,
                                     std::string& qualified) {
    return GuardedStep([&] {
        std::string key = QualifiedPhysicalName(repCapName, physicalName);
        // This lookup is by exact text, with no lower-casing: if the map holds
        // "CounterChannel!!A", the physical name "a" is not found and comes back unqualified.
        if (m_qualifiedPhysicalNames.contains(key)) {
            qualified = std::move(key);
        } else {
            qualified = physicalName;
        }
        return S_OK;
    });
}

// When this driver has no running call on the thread, the result is E_FAIL and the output is null,
// not left unset.
HRESULT CDriver::GetCallContext(const CCallContext** context) {
    if (context == nullptr) {
        return E_POINTER;
    }
    *context = CCallContextGuard::FindCurrent(this);
    return *context != nullptr ? S_OK : E_FAIL;
}

}  // namespace zelk::framework
