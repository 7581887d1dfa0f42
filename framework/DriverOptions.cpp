// The root driver's option string and DriverSetup text: the framework's keys take effect here,
// every pair is kept for the option queries (GetInitOption, GetDriverSetupOption). The text rules
// (pairs, the DriverSetup cut, values) are in portable/OptionString.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "framework/Driver.h"
#include "framework/portable/OptionString.h"
#include "library/FrameworkSetupKeys.h"

namespace zelk::framework {

namespace {

HRESULT ReportBadOptionValue(IErrorReporter* reporter, std::string_view value) {
    return reporter != nullptr ? reporter->BadOptionValue(value, {})
                               : MessageResult(MessageId::BadOptionValue);
}

// The framework's keys besides Model: each sets one trace setting, read by its type (a boolean by
// the boolean forms, an integer as a decimal number, a text as it is).
using TraceField = std::variant<bool TraceSettings::*, std::int32_t TraceSettings::*,
                                std::string TraceSettings::*>;
struct TraceKey {
    std::string_view key;
    TraceField field;
};
constexpr TraceKey kTraceKeys[] = {
    {setup_keys::kTrace, &TraceSettings::trace},
    {setup_keys::kTraceName, &TraceSettings::traceName},
    {setup_keys::kTraceSizeMax, &TraceSettings::traceSizeMax},
    {setup_keys::kTraceArray, &TraceSettings::traceArray},
    {setup_keys::kTraceArraySizeMax, &TraceSettings::traceArraySizeMax},
    {setup_keys::kTraceSaveInterval, &TraceSettings::traceSaveInterval},
    {setup_keys::kTraceTransform, &TraceSettings::traceTransform},
};

// The framework applies exactly the keys that the library drops unread, Model in
// ProcessDriverSetupOption and the others through kTraceKeys: a key on one side only would be
// refused by the library (0x80047010) or dropped there without taking effect.
consteval bool AppliesExactlyTheFrameworkKeys() {
    const auto isTraceKey = [](std::string_view key) {
        return std::ranges::any_of(kTraceKeys,
                                   [&](const TraceKey& entry) { return entry.key == key; });
    };
    for (const std::string_view key : setup_keys::kFramework) {
        if (key != setup_keys::kModel && !isTraceKey(key)) {
            return false;
        }
    }
    for (const TraceKey& entry : kTraceKeys) {
        if (std::ranges::find(setup_keys::kFramework, entry.key) == setup_keys::kFramework.end()) {
            return false;
        }
    }
    return !isTraceKey(setup_keys::kModel) &&
           std::size(kTraceKeys) + 1 == setup_keys::kFramework.size();
}
static_assert(AppliesExactlyTheFrameworkKeys(), "one key list for the library and the framework");

}  // namespace

HRESULT CDriver::ProcessOptionString(std::string_view optionString) {
    return GuardedStep([&]() -> HRESULT {
        m_initOptions.clear();
        if (optionString.empty()) {
            return S_OK;
        }
        std::string_view optionPart = optionString;
        if (const std::optional<DriverSetupPart> part = FindDriverSetupPart(optionString)) {
            const HRESULT hr = ProcessDriverSetup(optionString.substr(part->textBegin));
            if (FAILED(hr)) {
                return hr;
            }
            optionPart = optionString.substr(0, part->keyBegin);
        }
        for (const auto& [name, value] : SplitKeyValuePairs(optionPart)) {
            const HRESULT hr = ProcessInitOption(name, value);
            if (FAILED(hr)) {
                return hr;
            }
        }
        return S_OK;
    });
}

HRESULT CDriver::ProcessInitOption(std::string_view name, std::string_view value) {
    return GuardedStep([&]() -> HRESULT {
        name = TrimWhiteSpace(name);
        value = TrimWhiteSpace(value);
        if (name.empty()) {
            return ReportInvalidValue("ProcessInitOption", "strNameIn", std::int32_t{0});
        }
        if (value.empty()) {
            return ReportInvalidValue("ProcessInitOption", "strValueIn", std::int32_t{0});
        }
        std::string key = LowerCaseName(name);
        for (const OperationFlagName& option : kOperationFlagNames) {
            if (!EqualsIgnoreCase(key, option.name)) {
                continue;
            }
            const std::optional<bool> on = ParseOptionBoolean(value);
            if (!on) {
                return ReportBadOptionValue(GetErrorReporter(), value);
            }
            m_flags.*option.flag = *on;
            break;
        }
        m_initOptions.insert_or_assign(std::move(key), std::string(value));
        return S_OK;
    });
}

HRESULT CDriver::ProcessDriverSetup(std::string_view driverSetup) {
    return GuardedStep([&]() -> HRESULT {
        m_driverSetupOptions.clear();
        m_driverSetup = driverSetup;
        for (const auto& [name, value] : SplitKeyValuePairs(RewriteNumPhases(driverSetup))) {
            const HRESULT hr = ProcessDriverSetupOption(name, value);
            if (FAILED(hr)) {
                return hr;
            }
        }
        return S_OK;
    });
}

HRESULT CDriver::ProcessDriverSetupOption(std::string_view name, std::string_view value) {
    // Model and the trace keys take effect; any other key (NumPhases, the instrument library's
    // keys) changes nothing here.
    struct SetField {
        CDriver& driver;
        std::string_view value;
        HRESULT operator()(bool TraceSettings::*field) const {
            const std::optional<bool> on = ParseOptionBoolean(value);
            if (!on) {
                return ReportBadOptionValue(driver.GetErrorReporter(), value);
            }
            // Trace off never fails: a file still open takes no further record once the trace
            // file has the settings (Initialize's start of the trace).
            driver.m_traceSettings.*field = *on;
            return S_OK;
        }
        HRESULT operator()(std::int32_t TraceSettings::*field) const {
            driver.m_traceSettings.*field = ParseOptionInteger(value);
            return S_OK;
        }
        HRESULT operator()(std::string TraceSettings::*field) const {
            driver.m_traceSettings.*field = value;
            return S_OK;
        }
    };
    return GuardedStep([&]() -> HRESULT {
        std::string key = LowerCaseName(TrimWhiteSpace(name));
        HRESULT hr = S_OK;
        if (EqualsIgnoreCase(key, setup_keys::kModel)) {
            m_instrumentModel = value;
        }
        for (const auto& entry : kTraceKeys) {
            if (EqualsIgnoreCase(key, entry.key)) {
                hr = std::visit(SetField{*this, value}, entry.field);
                break;
            }
        }
        // Kept also when the value was refused.
        m_driverSetupOptions.insert_or_assign(std::move(key), std::string(value));
        return hr;
    });
}

}  // namespace zelk::framework
