// The root driver's option string and DriverSetup text: the framework's keys take effect here,
// every pair is kept for the option queries (GetInitOption, GetDriverSetupOption). The text rules
// (pairs, the DriverSetup cut, values) are in portable/OptionString.
#include <string>
#include <string_view>

#include "framework/Driver.h"
#include "framework/portable/OptionString.h"

namespace zelk::framework {

namespace {

HRESULT ReportBadOptionValue(IErrorReporter* reporter, std::string_view value) {
    return reporter != nullptr ? reporter->BadOptionValue(value, {})
                               : MessageResult(MessageId::BadOptionValue);
}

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
    // The framework's keys; any other key (NumPhases, the instrument library's keys) changes
    // nothing here.
    using Apply = HRESULT (*)(CDriver & driver, std::string_view value);
    static constexpr struct {
        std::string_view key;
        Apply apply;
    } kKeys[] = {
        {"Model",
         [](CDriver& driver, std::string_view value) {
             driver.m_instrumentModel = value;
             return S_OK;
         }},
        {"Trace",
         [](CDriver& driver, std::string_view value) {
             const std::optional<bool> on = ParseOptionBoolean(value);
             if (!on) {
                 return ReportBadOptionValue(driver.GetErrorReporter(), value);
             }
             // Off never fails: a file still open takes no further record once the trace file
             // has the settings (Initialize's start of the trace).
             driver.m_traceSettings.trace = *on;
             return S_OK;
         }},
        {"TraceName",
         [](CDriver& driver, std::string_view value) {
             driver.m_traceSettings.traceName = value;
             return S_OK;
         }},
        {"TraceSizeMax",
         [](CDriver& driver, std::string_view value) {
             driver.m_traceSettings.traceSizeMax = ParseOptionInteger(value);
             return S_OK;
         }},
        {"TraceArray",
         [](CDriver& driver, std::string_view value) {
             const std::optional<bool> on = ParseOptionBoolean(value);
             if (!on) {
                 return ReportBadOptionValue(driver.GetErrorReporter(), value);
             }
             driver.m_traceSettings.traceArray = *on;
             return S_OK;
         }},
        {"TraceArraySizeMax",
         [](CDriver& driver, std::string_view value) {
             driver.m_traceSettings.traceArraySizeMax = ParseOptionInteger(value);
             return S_OK;
         }},
        {"TraceSaveInterval",
         [](CDriver& driver, std::string_view value) {
             driver.m_traceSettings.traceSaveInterval = ParseOptionInteger(value);
             return S_OK;
         }},
        {"TraceTransform",
         [](CDriver& driver, std::string_view value) {
             driver.m_traceSettings.traceTransform = value;
             return S_OK;
         }},
    };
    return GuardedStep([&]() -> HRESULT {
        std::string key = LowerCaseName(TrimWhiteSpace(name));
        HRESULT hr = S_OK;
        for (const auto& entry : kKeys) {
            if (EqualsIgnoreCase(key, entry.key)) {
                hr = entry.apply(*this, value);
                break;
            }
        }
        // Kept also when the value was refused.
        m_driverSetupOptions.insert_or_assign(std::move(key), std::string(value));
        return hr;
    });
}

}  // namespace zelk::framework
