// Helpers of the framework tests: COM set-up per test, the thread's error information read
// back, and a fixture that counts fake objects.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <oleauto.h>

#include <string>

#include "com/bstr.h"
#include "com/com_ptr.h"
#include "fake_driver.h"
#include "status_assertions.h"

namespace zelk::test {

// What the thread's error information held (taken off the thread).
struct ErrorInformation {
    bool present = false;
    GUID iid = GUID_NULL;
    std::string source;
    std::string description;
    std::string helpFile;
    DWORD helpContext = 0;
};

inline std::string Narrow(BSTR text) {
    std::string narrow;
    com::WideToNarrow(text != nullptr ? text : L"", CP_ACP, narrow);
    return narrow;
}

inline ErrorInformation TakeErrorInformation() {
    ErrorInformation result;
    com::CComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) != S_OK || info == nullptr) {
        return result;
    }
    result.present = true;
    info->GetGUID(&result.iid);
    com::CComBSTR text;
    info->GetSource(text.put());
    result.source = Narrow(text);
    info->GetDescription(text.put());
    result.description = Narrow(text);
    info->GetHelpFile(text.put());
    result.helpFile = Narrow(text);
    info->GetHelpContext(&result.helpContext);
    return result;
}

// COM in the multithreaded apartment for each test; no fake object outlives its test.
class FrameworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        FakeRecord::Reset();
        FailChannelCreation(0);
        SetErrorInfo(0, nullptr);
    }
    void TearDown() override {
        EXPECT_EQ(0, FakeRecord::liveDrivers.load());
        EXPECT_EQ(0, FakeRecord::liveChannels.load());
        EXPECT_EQ(0u, framework::CCallContextGuard::ThreadDepth());
        SetErrorInfo(0, nullptr);
        CoUninitialize();
    }
};

// A fake driver made for each test (`driver`, held through `itf`); a tree still attached at the
// end is detached.
class DriverTest : public FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        itf = CreateFakeDriver(&driver);
        ASSERT_NE(nullptr, itf.Get());
    }
    void TearDown() override {
        if (driver != nullptr && driver->ChildKinds() != 0) {
            driver->DetachTree();
        }
        itf.Release();
        FrameworkTest::TearDown();
    }

    FakeDriver* driver = nullptr;  // null once a test has let it go
    com::CComPtr<IFakeDriver> itf;
};

// The channel at `index` of a kind of the driver's children, as IFakeChannel; empty when the
// driver has no such child.
inline com::CComPtr<IFakeChannel> ChannelOf(FakeDriver& driver, const char* className,
                                            std::size_t index) {
    com::CComPtr<IFakeChannel> channel;
    const framework::CNode::ChildArray* children = driver.FindChildren(className);
    if (children != nullptr && index < children->size()) {
        (*children)[index]->QueryInterface(IID_IFakeChannel,
                                           reinterpret_cast<void**>(channel.put()));
    }
    return channel;
}

// A cached value that records its invalidations in the hook record as "invalidate <name>".
class RecordingCachedValue final : public framework::CachedValue {
public:
    explicit RecordingCachedValue(std::string name) : m_name(std::move(name)) {}
    void Invalidate() noexcept override { FakeRecord::Hooks().push_back("invalidate " + m_name); }

private:
    std::string m_name;
};

}  // namespace zelk::test
