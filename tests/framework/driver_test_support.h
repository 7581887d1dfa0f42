// Helpers of the root-driver tests: a fixture with one IviFakeDriver, Initialize with narrow
// texts, and the driver-level hook records.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "com/bstr.h"
#include "framework_test_support.h"
#include "ivi_fake_driver.h"

namespace zelk::test {

inline com::CComBSTR Wide(std::string_view text) {
    com::CComBSTR wide;
    EXPECT_EQ(S_OK, wide.AssignNarrow(text, CP_ACP));
    return wide;
}

// The hook records of the driver itself (connect, identity, Reset, disconnect, its own init and
// close), without those of the channels.
inline std::vector<std::string> DriverHooks() {
    std::vector<std::string> hooks;
    for (const std::string& hook : FakeRecord::Hooks()) {
        if (hook.find("Channel[") == std::string::npos && hook != "reset IviFakeDriver") {
            hooks.push_back(hook);
        }
    }
    return hooks;
}

// Direct calls of framework operations made in its scope run as if inside a COM method
// "IIviDriver.Direct" of the driver: reports need a running call for their error information.
class DirectCall {
public:
    explicit DirectCall(framework::CDriver* driver) noexcept : m_guard(driver, Context()) {}

private:
    static const framework::CCallContext& Context() {
        static const framework::CCallContext context(IID_IIviDriver, "IIviDriver", "Direct");
        return context;
    }
    framework::CCallContextGuard m_guard;
};

class RootDriverTest : public FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        itf = CreateIviFakeDriver(&driver);
        ASSERT_NE(nullptr, itf.Get());
        for (auto* name : {&FakeDacChannel::failingName, &FakeCounterChannel::failingName,
                           &FakeDioChannel::failingName}) {
            name->clear();
        }
    }
    void TearDown() override {
        if (driver != nullptr && driver->IsInitialized()) {
            EXPECT_STATUS(S_OK, itf->Close());
        }
        if (driver != nullptr && driver->ChildKinds() != 0) {
            ADD_FAILURE() << "children left after Close";
            driver->ReleaseChildren();
        }
        operation.Release();
        utility.Release();
        itf.Release();
        FrameworkTest::TearDown();
    }

    // Initialize through IIviDriver.
    HRESULT Init(std::string_view resource, std::string_view options, bool idQuery = false,
                 bool reset = false) {
        const com::CComBSTR resourceName = Wide(resource);
        const com::CComBSTR optionString = Wide(options);
        return itf->Initialize(resourceName, idQuery ? VARIANT_TRUE : VARIANT_FALSE,
                               reset ? VARIANT_TRUE : VARIANT_FALSE, optionString);
    }

    IIviDriverOperation* Operation() {
        if (operation == nullptr) {
            itf->QueryInterface(IID_IIviDriverOperation, reinterpret_cast<void**>(operation.put()));
        }
        return operation;
    }
    IIviDriverUtility* Utility() {
        if (utility == nullptr) {
            itf->QueryInterface(IID_IIviDriverUtility, reinterpret_cast<void**>(utility.put()));
        }
        return utility;
    }

    // The driver's option and DriverSetup values by name.
    std::string InitOption(std::string_view name) {
        std::string value;
        EXPECT_STATUS(S_OK, driver->GetInitOption(name, value));
        return value;
    }
    std::string DriverSetupOption(std::string_view name) {
        std::string value;
        EXPECT_STATUS(S_OK, driver->GetDriverSetupOption(name, value));
        return value;
    }

    IviFakeDriver* driver = nullptr;
    com::CComPtr<IIviDriver> itf;
    com::CComPtr<IIviDriverOperation> operation;
    com::CComPtr<IIviDriverUtility> utility;
};

}  // namespace zelk::test
