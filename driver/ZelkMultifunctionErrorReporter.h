// The driver's error reporter: the framework's reporter (every message of the driver's table,
// framework/ErrorReporter.h) with the driver-specific reports of messages 45, 47, 48 and 49. The
// driver object makes one with its CLSID and its call-context provider and keeps it for its life.
#pragma once

#include <string_view>

#include "framework/ErrorReporter.h"

namespace zelk::driver {

class CZelkMultifunctionErrorReporter : public framework::CErrorReporter {
public:
    using CErrorReporter::CErrorReporter;

    virtual HRESULT PersonalityNotActive(std::string_view detail) {
        return ReportErrorWithDetail(framework::MessageId::PersonalityNotActive, detail);
    }
    virtual HRESULT PersonalityNotInstalled(std::string_view detail) {
        return ReportErrorWithDetail(framework::MessageId::PersonalityNotInstalled, detail);
    }
    // The text is the message's one insert.
    virtual HRESULT SpecificDriverException(std::string_view text, std::string_view detail) {
        return ReportErrorWithDetail(framework::MessageId::SpecificDriverException, detail, {text});
    }
    virtual HRESULT WrappedDriverError(std::string_view text, std::string_view detail) {
        return ReportErrorWithDetail(framework::MessageId::WrappedDriverError, detail, {text});
    }
};

}  // namespace zelk::driver
