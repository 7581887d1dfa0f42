// Configuration loading from the IVI Configuration Store and the option string (CDriver), over
// the store reads of ConfigStore.h.
#include "framework/ConfigStore.h"

#include <ole2.h>
#include <oleauto.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "com/bstr.h"
#include "com/variant.h"
#include "framework/Driver.h"
#include "ivi/ivi_config_store.h"

namespace zelk::framework {

namespace config_store {

namespace {

// Frees the texts of an exception record when it goes.
class ExceptionRecord : public EXCEPINFO {
public:
    // Zeroes the whole record, so the destructor frees null strings, which SysFreeString accepts,
    // when the call raised no exception.
    ExceptionRecord() noexcept : EXCEPINFO{} {}
    ExceptionRecord(const ExceptionRecord&) = delete;
    ExceptionRecord& operator=(const ExceptionRecord&) = delete;
    ~ExceptionRecord() {
        SysFreeString(bstrSource);
        SysFreeString(bstrDescription);
        SysFreeString(bstrHelpFile);
    }
    // The status the member's call failed with.
    HRESULT Status() noexcept {
        // A server may put off filling the record until asked, so the callback has to run before
        // scode is read. When scode holds no failure, as with a server that sets wCode instead,
        // DISP_E_EXCEPTION is returned and the failed call never looks like a success.
        if (pfnDeferredFillIn != nullptr) {
            pfnDeferredFillIn(this);
        }
        return FAILED(scode) ? scode : DISP_E_EXCEPTION;
    }
};

// Calls a member by name with at most one argument.
HRESULT Invoke(IDispatch* object, std::string_view member, WORD flags, VARIANT* argument,
               VARIANT& result) {
    // Lets callers pass on an object they did not get: the call ends as an ordinary failure
    // instead of a crash.
    if (object == nullptr) {
        return E_POINTER;
    }
    const std::wstring wide(member.begin(), member.end());  // member names are ASCII
    LPOLESTR name = const_cast<LPOLESTR>(wide.c_str());
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) {
        return hr;
    }
    // One positional argument or none, and no named ones. That serves methods and property reads;
    // a property write would need the named DISPID_PROPERTYPUT argument.
    DISPPARAMS parameters{argument, nullptr, argument != nullptr ? 1u : 0u, 0};
    ExceptionRecord exception;
    UINT argumentError = 0;
    // The callee overwrites the result without freeing it, so an old value has to go first. The
    // caller must therefore pass an initialised VARIANT.
    VariantClear(&result);
    hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &parameters, &result, &exception,
                        &argumentError);
    // The record is filled only for DISP_E_EXCEPTION. Unwrapping it hands callers the server's own
    // status, while a code such as DISP_E_MEMBERNOTFOUND passes through as it is;
    // LoadInitialSettingsStructure tells these apart.
    return hr == DISP_E_EXCEPTION ? exception.Status() : hr;
}

// The value converted in place to a type; the conversion's failure.
HRESULT ConvertTo(VARIANT& value, VARTYPE type) {
    // Source and destination may be the same VARIANT for VariantChangeType. An integer 7 asked for
    // as VT_BSTR becomes the text "7"; the text "abc" asked for as VT_I4 fails.
    return value.vt == type ? S_OK : VariantChangeType(&value, &value, 0, type);
}

// The object a value holds; null for an empty value or a null object, E_POINTER for another type.
HRESULT ObjectOf(const VARIANT& value, com::CComPtr<IDispatch>& object) {
    // Released first, so a failing path leaves null and not the object of an earlier call.
    object.Release();
    switch (value.vt) {
        case VT_DISPATCH:
            object = value.pdispVal;
            return S_OK;
        case VT_UNKNOWN:
            return value.punkVal == nullptr
                       ? S_OK
                       : value.punkVal->QueryInterface(IID_IDispatch,
                                                       reinterpret_cast<void**>(object.put()));
        case VT_EMPTY:
        case VT_NULL:
            return S_OK;
        default:
            return E_POINTER;
    }
}

// Asks for Item as a method and as a property at once, since collections declare it either way. An
// empty answer is turned into E_POINTER, so success here means that item holds an object.
HRESULT GetItemBy(IDispatch* collection, VARIANT& index, com::CComPtr<IDispatch>& item) {
    item.Release();
    com::CComVariant value;
    HRESULT hr = Invoke(collection, "Item", DISPATCH_METHOD | DISPATCH_PROPERTYGET, &index, value);
    if (SUCCEEDED(hr)) {
        hr = ObjectOf(value, item);
    }
    return SUCCEEDED(hr) && item == nullptr ? E_POINTER : hr;
}

}  // namespace

// Hands out the value in the type the server chose. LoadInitialSettingsStructure relies on this to
// tell a missing member from a value that will not convert.
HRESULT GetValue(IDispatch* object, std::string_view member, VARIANT& value) {
    return Invoke(object, member, DISPATCH_PROPERTYGET, nullptr, value);
}

// Success does not promise an object: a member that is empty or holds a null object gives S_OK
// with child null. Callers test both, or use GetRequiredChild where null must be a failure.
HRESULT GetChild(IDispatch* object, std::string_view member, com::CComPtr<IDispatch>& child) {
    child.Release();
    com::CComVariant value;
    const HRESULT hr = GetValue(object, member, value);
    return FAILED(hr) ? hr : ObjectOf(value, child);
}

namespace {

// A property's value converted to a type by the Automation rules.
HRESULT GetConverted(IDispatch* object, std::string_view member, VARTYPE type,
                     com::CComVariant& value) {
    const HRESULT hr = GetValue(object, member, value);
    return FAILED(hr) ? hr : ConvertTo(value, type);
}

}  // namespace

// The length comes from the BSTR and not from a terminator, so a null BSTR, whose SysStringLen is
// 0, reads as empty text. The text is converted with the calling thread's ANSI code page, as the
// other narrow texts in this file are.
HRESULT GetText(IDispatch* object, std::string_view member, std::string& text) {
    com::CComVariant value;
    const HRESULT hr = GetConverted(object, member, VT_BSTR, value);
    return FAILED(hr)
               ? hr
               : com::WideToNarrow(std::wstring_view(value.bstrVal, SysStringLen(value.bstrVal)),
                                   CP_THREAD_ACP, text);
}

HRESULT GetInteger(IDispatch* object, std::string_view member, std::int32_t& result) {
    com::CComVariant value;
    const HRESULT hr = GetConverted(object, member, VT_I4, value);
    // Written on success only, so a caller's starting value survives a failed read.
    if (SUCCEEDED(hr)) {
        result = value.lVal;
    }
    return hr;
}

HRESULT GetBoolean(IDispatch* object, std::string_view member, bool& result) {
    com::CComVariant value;
    const HRESULT hr = GetConverted(object, member, VT_BOOL, value);
    if (SUCCEEDED(hr)) {
        // Compared with VARIANT_FALSE and not with VARIANT_TRUE, so a server that stores 1 instead
        // of -1 still counts as true.
        result = value.boolVal != VARIANT_FALSE;
    }
    return hr;
}

HRESULT GetCount(IDispatch* collection, std::int32_t& count) {
    return GetInteger(collection, "Count", count);
}

// Positions start at 1, the way ForEachItem counts them.
HRESULT GetItem(IDispatch* collection, std::int32_t index, com::CComPtr<IDispatch>& item) {
    com::CComVariant argument(static_cast<LONG>(index));
    return GetItemBy(collection, argument, item);
}

HRESULT GetItem(IDispatch* collection, BSTR name, com::CComPtr<IDispatch>& item) {
    // Must not be cleared or held in a CComVariant: clearing it would free a string that the
    // caller still owns.
    VARIANT argument;  // borrows the caller's text
    VariantInit(&argument);
    argument.vt = VT_BSTR;
    argument.bstrVal = name;
    return GetItemBy(collection, argument, item);
}

}  // namespace config_store

using config_store::GetBoolean;
using config_store::GetChild;
using config_store::GetCount;
using config_store::GetInteger;
using config_store::GetItem;
using config_store::GetText;

namespace {

// The object that `member` holds; a member that holds none (a missing collection) is E_POINTER.
HRESULT GetRequiredChild(IDispatch* object, std::string_view member,
                         com::CComPtr<IDispatch>& child) {
    // For collections that the loading cannot do without: a null child, which GetChild lets
    // through, becomes a failure here.
    const HRESULT hr = GetChild(object, member, child);
    return SUCCEEDED(hr) && child == nullptr ? E_POINTER : hr;
}

// visit(item) for each item of a collection, in order, up to the first failure.
template <class Visit>
HRESULT ForEachItem(IDispatch* collection, Visit&& visit) {
    // The count is read once, before the first visit. An empty collection gives S_OK without a
    // visit; a failed count skips the loop and is returned. Visits made before a failure are not
    // undone, so whatever they stored stays.
    std::int32_t count = 0;
    HRESULT hr = GetCount(collection, count);
    for (std::int32_t i = 1; SUCCEEDED(hr) && i <= count; ++i) {
        com::CComPtr<IDispatch> item;
        hr = GetItem(collection, i, item);
        if (SUCCEEDED(hr)) {
            hr = visit(item.Get());
        }
    }
    return hr;
}

}  // namespace

// Creates the store object, finds its file and loads it. Each step runs only while hr is a
// success, and store is set after Deserialize has worked, so the caller gets either a loaded store
// or null.
HRESULT OpenConfigStore(com::CComPtr<IDispatch>& store) {
    return GuardedStep([&]() -> HRESULT {
        store.Release();
        com::CComPtr<IUnknown> object;
        HRESULT hr = CoCreateInstance(ivi::kConfigStoreClsid, nullptr, CLSCTX_ALL, IID_IUnknown,
                                      reinterpret_cast<void**>(object.put()));
        if (SUCCEEDED(hr)) {
            // CLSCTX_ALL may give a server outside the process; OleRun brings the object into its
            // running state before its interface is asked for.
            hr = OleRun(object);
        }
        // The interface is dual: its pointer is an IDispatch.
        com::CComPtr<IDispatch> configStore;
        if (SUCCEEDED(hr)) {
            hr = object->QueryInterface(ivi::kIviConfigStoreIid,
                                        reinterpret_cast<void**>(configStore.put()));
        }
        std::string location;
        if (SUCCEEDED(hr)) {
            hr = GetText(configStore, "ProcessDefaultLocation", location);
        }
        // The process's own location wins; the master location is read only when that one is
        // empty. A failed read of the first is a failure and does not lead to the second.
        if (SUCCEEDED(hr) && location.empty()) {
            hr = GetText(configStore, "MasterLocation", location);
        }
        com::CComBSTR path;
        if (SUCCEEDED(hr)) {
            hr = path.AssignNarrow(location, CP_THREAD_ACP);
        }
        if (SUCCEEDED(hr)) {
            VARIANT argument;  // borrows path
            VariantInit(&argument);
            argument.vt = VT_BSTR;
            argument.bstrVal = path;
            com::CComVariant ignored;
            hr = config_store::Invoke(configStore, "Deserialize", DISPATCH_METHOD, &argument,
                                      ignored);
        }
        if (SUCCEEDED(hr)) {
            store = configStore;
        }
        return hr;
    });
}

// A name the store does not know is no failure: the answer is S_OK with a null session. Only a
// null store or name gives E_INVALIDARG, and session is null then too, so a caller can go by the
// pointer alone.
HRESULT GetDriverSession(IDispatch* store, BSTR name, com::CComPtr<IDispatch>& session) {
    session.Release();
    if (store == nullptr || name == nullptr) {
        return E_INVALIDARG;
    }
    VARIANT argument;  // borrows name
    VariantInit(&argument);
    argument.vt = VT_BSTR;
    argument.bstrVal = name;
    com::CComVariant value;
    if (FAILED(
            config_store::Invoke(store, "GetDriverSession", DISPATCH_METHOD, &argument, value)) ||
        FAILED(config_store::ObjectOf(value, session))) {
        session.Release();
    }
    return S_OK;
}

// Answers S_OK in every case. A null module stands for a missing collection, an unknown name and a
// failed lookup alike, and LoadConfiguration decides what that means.
HRESULT GetSoftwareModule(IDispatch* store, BSTR name, com::CComPtr<IDispatch>& module) {
    module.Release();
    com::CComPtr<IDispatch> modules;
    if (SUCCEEDED(GetChild(store, "SoftwareModules", modules)) && modules != nullptr &&
        FAILED(GetItem(modules, name, module))) {
        module.Release();
    }
    return S_OK;
}

// ---- CDriver ---------------------------------------------------------------------------------

HRESULT CDriver::LoadConfiguration(BSTR resourceName, BSTR optionString) {
    // Settings come from one of three places: the option string alone when the store cannot be
    // opened, the driver session that resourceName names, or the driver's own software module
    // entry. On both store routes the option string is processed after the stored settings, so
    // what it sets replaces them.
    return GuardedStep([&]() -> HRESULT {
        std::string resource;
        std::string options;
        // A null BSTR is read as empty text. Both texts are converted before any member is
        // touched, so a failed conversion leaves the earlier configuration as it was.
        HRESULT hr = com::WideToNarrow(resourceName != nullptr ? resourceName : L"", CP_THREAD_ACP,
                                       resource);
        if (SUCCEEDED(hr)) {
            hr = com::WideToNarrow(optionString != nullptr ? optionString : L"", CP_THREAD_ACP,
                                   options);
        }
        if (FAILED(hr)) {
            return hr;
        }
        m_optionString = options;
        m_ioResourceDescriptor.clear();
        m_logicalName.clear();
        m_initOptions.clear();
        m_driverSetupOptions.clear();
        // Close empties the DriverSetup text; a failed Initialize leaves it, so it is emptied
        // here too: a later Initialize must not hand the instrument the text of an earlier
        // failed one that its own store entry and option string do not give.
        m_driverSetup.clear();
        m_initialSettings.clear();
        m_virtualToPhysical.clear();
        m_physicalToVirtual.clear();
        m_flags = OperationFlags{};

        com::CComPtr<IDispatch> store;
        HRESULT result = S_OK;
        // A store that cannot be opened is not an error: the driver then works from the resource
        // name and the option string, without virtual names or stored settings.
        if (FAILED(OpenConfigStore(store))) {
            m_ioResourceDescriptor = resource;
            result = ProcessOptionString(options);
        } else {
            com::CComPtr<IDispatch> session;
            // The result is not needed, because a null session already says that the name, or a
            // null name, is no logical name. It is then taken as the resource descriptor itself.
            GetDriverSession(store, resourceName, session);
            if (session != nullptr) {
                m_logicalName = resource;
                // LoadDriverConfiguration clears the descriptor and both name maps and overwrites
                // the flags, so it has to run before ProcessOptionString.
                result = LoadDriverConfiguration(session);
                if (SUCCEEDED(result)) {
                    result = LoadConfigurableInitialSettings(session);
                }
                if (SUCCEEDED(result)) {
                    result = ProcessOptionString(options);
                }
                if (SUCCEEDED(result)) {
                    com::CComPtr<IDispatch> module;
                    result = GetChild(session, "SoftwareModule", module);
                    if (FAILED(result)) {
                        return result;  // ends at once: no default model, no initial flags
                    }
                    // A session may name no module; the physical names are then left out and
                    // loading goes on.
                    if (module != nullptr) {
                        result = LoadPhysicalNames(module);
                    }
                }
            } else {
                m_ioResourceDescriptor = resource;
                com::CComBSTR moduleName;
                com::CComPtr<IDispatch> module;
                // hr keeps a failed conversion of the module name apart from a module that was not
                // found. The first is returned as it is, the second is reported as message 2 with
                // its own detail text.
                hr = moduleName.AssignNarrow(m_identity.moduleName, CP_THREAD_ACP);
                if (SUCCEEDED(hr)) {
                    GetSoftwareModule(store, moduleName, module);
                }
                if (module != nullptr) {
                    result = LoadConfigurableInitialSettings(module);
                    if (SUCCEEDED(result)) {
                        result = ProcessOptionString(options);
                    }
                    if (SUCCEEDED(result)) {
                        result = LoadPhysicalNames(module);
                    }
                } else if (FAILED(hr)) {
                    result = hr;
                } else {
                    IErrorReporter* reporter = GetErrorReporter();
                    constexpr std::string_view kDetail =
                        "Software module could not be loaded from the IVI Configuration Store.";
                    result = reporter != nullptr ? reporter->CannotRecover(kDetail)
                                                 : MessageResult(MessageId::CannotRecover);
                }
            }
        }
        // Has to wait until the store and the option string have both been read, since either may
        // switch simulation on and a "model" setting may have filled the model. A model already
        // present is kept.
        if (m_flags.simulate && m_instrumentModel.empty()) {
            m_instrumentModel = m_identity.defaultModel;
        }
        // A snapshot of the flags as loading left them. It is also taken when result is a failure,
        // but not on the early returns above.
        m_initialFlags = m_flags;
        return result;
    });
}

// Reads what only a driver session holds: virtual names, the hardware asset's descriptor, the
// operation flags and the DriverSetup text. The first failure ends it, and the members set up to
// then keep their new values.
HRESULT CDriver::LoadDriverConfiguration(IDispatch* session) {
    HRESULT hr = LoadVirtualNames(session);
    if (FAILED(hr)) {
        return hr;
    }
    // A session without a hardware asset is accepted and leaves the descriptor empty.
    m_ioResourceDescriptor.clear();
    com::CComPtr<IDispatch> asset;
    hr = GetChild(session, "HardwareAsset", asset);
    if (SUCCEEDED(hr) && asset != nullptr) {
        hr = GetText(asset, "IOResourceDescriptor", m_ioResourceDescriptor);
    }
    // Each table entry pairs a property name with a pointer to the matching member of m_flags, so
    // a flag added to the table is loaded without a change here. After one failed read the
    // remaining passes do nothing.
    for (const OperationFlagName& flag : kOperationFlagNames) {
        bool value = false;
        if (SUCCEEDED(hr)) {
            hr = GetBoolean(session, flag.name, value);
        }
        if (SUCCEEDED(hr)) {
            m_flags.*flag.flag = value;
        }
    }
    std::string driverSetup;
    if (SUCCEEDED(hr)) {
        hr = GetText(session, "DriverSetup", driverSetup);
    }
    return FAILED(hr) ? hr : ProcessDriverSetup(driverSetup);
}

HRESULT CDriver::LoadVirtualNames(IDispatch* session) {
    // A virtual name without ranges gives one mapping; one with ranges gives a mapping for each
    // index of each range and none for the bare name.
    return GuardedStep([&]() -> HRESULT {
        m_virtualToPhysical.clear();
        m_physicalToVirtual.clear();
        // Both directions, keys lower-cased; a later mapping of a key replaces an earlier one.
        const auto map = [&](const std::string& virtualName, const std::string& physicalName) {
            // Only the keys lose their case. Mapping "Ch1" to "C1" stores "ch1" with "C1" and "c1"
            // with "Ch1", so lookups ignore case and answers keep the store's spelling. When two
            // virtual names share a physical name, the reverse map keeps the later one.
            m_virtualToPhysical.insert_or_assign(LowerCaseName(virtualName), physicalName);
            m_physicalToVirtual.insert_or_assign(LowerCaseName(physicalName), virtualName);
        };
        // Each index of a range: the name and the physical name with their numbers. A 64-bit
        // index cannot wrap at Max = 2147483647; Max is read again at every step, and a range
        // longer than the limit fails the loading.
        const auto mapRange = [&](IDispatch* range, const std::string& name,
                                  const std::string& mapTo) {
            std::int32_t min = 0;
            std::int32_t start = 0;
            HRESULT hr = GetInteger(range, "Min", min);
            if (SUCCEEDED(hr)) {
                hr = GetInteger(range, "StartingPhysicalIndex", start);
            }
            // Ends by the break and not by its condition, which tests only hr. With name "Ch",
            // mapTo "C", Min 1, Max 3 and StartingPhysicalIndex 5, it maps Ch1 to C5, Ch2 to C6
            // and Ch3 to C7. A Max below Min maps nothing and is no failure.
            for (std::int64_t k = min; SUCCEEDED(hr); ++k) {
                std::int32_t max = 0;
                hr = GetInteger(range, "Max", max);
                if (FAILED(hr) || k > max) {
                    break;
                }
                // Worked out in 64 bits, because the span of two 32-bit bounds can exceed 32 bits:
                // from -2147483648 to 2147483647 it is 4294967296. The test stands before map, so
                // an oversized range is refused before its first index is stored.
                if (std::int64_t{max} - min + 1 > kMaxVirtualRangeSpan) {
                    return E_INVALIDARG;
                }
                map(name + std::to_string(k), mapTo + std::to_string(k - min + start));
            }
            return hr;
        };
        com::CComPtr<IDispatch> names;
        HRESULT hr = GetRequiredChild(session, "VirtualNames", names);
        return FAILED(hr) ? hr : ForEachItem(names, [&](IDispatch* virtualName) {
            std::string name;
            std::string mapTo;
            com::CComPtr<IDispatch> ranges;
            std::int32_t rangeCount = 0;
            HRESULT result = GetText(virtualName, "Name", name);
            if (SUCCEEDED(result)) {
                result = GetText(virtualName, "MapTo", mapTo);
            }
            if (SUCCEEDED(result)) {
                result = GetRequiredChild(virtualName, "VirtualRanges", ranges);
            }
            if (SUCCEEDED(result)) {
                result = GetCount(ranges, rangeCount);
            }
            // The count is read here only to tell the two forms apart; ForEachItem reads it again
            // for the ranges.
            if (SUCCEEDED(result) && rangeCount == 0) {
                map(name, mapTo);
                return S_OK;
            }
            return FAILED(result) ? result : ForEachItem(ranges, [&](IDispatch* range) {
                return mapRange(range, name, mapTo);
            });
        });
    });
}

// The settings are optional, so a failure on the way to them counts as their absence. The tests
// run from left to right and each uses the object that the one before it fetched, so their order
// matters. Once the structure is found, a failure inside it does fail the loading.
HRESULT CDriver::LoadConfigurableInitialSettings(IDispatch* sessionOrModule) {
    com::CComPtr<IDispatch> components;
    com::CComPtr<IDispatch> settings;
    com::CComBSTR name;
    std::string type;
    if (FAILED(GetChild(sessionOrModule, "DataComponents", components)) || components == nullptr ||
        FAILED(name.Assign(L"Configurable Initial Settings")) ||
        FAILED(GetItem(components, name, settings)) || FAILED(GetText(settings, "Type", type)) ||
        !EqualsIgnoreCase(type, "Structure")) {
        return S_OK;  // no such structure: nothing to load
    }
    return LoadInitialSettingsStructure(settings);
}

HRESULT CDriver::LoadInitialSettingsStructure(IDispatch* structure) {
    // The kinds of value an initial setting may hold, by the component's type name.
    static constexpr struct {
        std::string_view type;
        VARTYPE vt;
    } kKinds[] = {{"String", VT_BSTR}, {"Integer", VT_I4}, {"Real", VT_R8}, {"Boolean", VT_BOOL}};
    // Reads one level of components: a nested Structure is passed over and not descended into.
    // Settings stored before a failing component stay in m_initialSettings, but the model is then
    // not applied.
    return GuardedStep([&]() -> HRESULT {
        com::CComPtr<IDispatch> components;
        HRESULT hr = GetChild(structure, "DataComponents", components);
        if (FAILED(hr) || components == nullptr) {
            return hr;  // without a collection nothing is applied
        }
        hr = ForEachItem(components, [&](IDispatch* component) {
            std::string name;
            std::string type;
            HRESULT result = GetText(component, "Name", name);
            if (SUCCEEDED(result)) {
                result = GetText(component, "Type", type);
            }
            if (FAILED(result)) {
                return result;
            }
            const auto* kind = std::find_if(std::begin(kKinds), std::end(kKinds), [&](auto& k) {
                return EqualsIgnoreCase(type, k.type);
            });
            if (kind == std::end(kKinds)) {
                return S_OK;  // Structure, APIReference or another kind: skipped
            }
            com::CComVariant value;
            result = config_store::GetValue(component, "Value", value);
            // An "Integer" component holding the text "12" is stored as 12; one holding "abc"
            // cannot be converted and ends the loading with E_POINTER. Other failures of the read
            // keep their own code through the next test.
            if (result == DISP_E_UNKNOWNNAME || result == DISP_E_MEMBERNOTFOUND ||
                (SUCCEEDED(result) && FAILED(config_store::ConvertTo(value, kind->vt)))) {
                return E_POINTER;  // the component does not offer that kind of value
            }
            if (FAILED(result)) {
                return result;
            }
            if (kind->vt == VT_BOOL) {  // kept as the 16-bit IVI boolean, -1 or 0
                // Read before Clear, which empties the variant; the type and the value are then
                // set anew as a plain 16-bit integer.
                const bool on = value.boolVal != VARIANT_FALSE;
                value.Clear();
                value.vt = VT_I2;
                value.iVal = on ? -1 : 0;
            }
            // The key is trimmed and lower-cased, so " Model " is found as "model" by
            // ApplyModelSetting. Of two components with the same key, the later one wins.
            m_initialSettings.insert_or_assign(LowerCaseName(TrimWhiteSpace(name)),
                                               std::move(value));
            return S_OK;
        });
        return FAILED(hr) ? hr : ApplyModelSetting();
    });
}

// Replaces the model only when the settings hold one; without it the present model stays and the
// result is still S_OK. LoadConfiguration fills in the default model afterwards, so a model given
// here takes precedence over it.
HRESULT CDriver::ApplyModelSetting() {
    std::string model;
    if (GetInitialSettingString("model", model)) {
        m_instrumentModel = std::move(model);
    }
    return S_OK;
}

HRESULT CDriver::LoadPhysicalNames(IDispatch* module) {
    // Files each physical name with its RepCapName. Unlike the virtual name maps, the keys keep
    // their case, and a repeated name takes the later entry. A module without the PhysicalNames
    // collection fails with E_POINTER, while an empty collection is accepted.
    return GuardedStep([&]() -> HRESULT {
        com::CComPtr<IDispatch> names;
        const HRESULT hr = GetRequiredChild(module, "PhysicalNames", names);
        return FAILED(hr) ? hr : ForEachItem(names, [&](IDispatch* entry) {
            std::string name;
            std::string repCapName;
            HRESULT result = GetText(entry, "Name", name);
            if (SUCCEEDED(result)) {
                result = GetText(entry, "RepCapName", repCapName);
            }
            if (SUCCEEDED(result)) {
                m_qualifiedPhysicalNames.insert_or_assign(std::move(name), std::move(repCapName));
            }
            return result;
        });
    });
}

}  // namespace zelk::framework
