// Helpers of the driver's COM tests: a driver made through COM from the registered DLL (the test
// fixture registers it), the expected texts of the message table, and checks of the thread's
// error information.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <oleauto.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ComMethodTable.h"
#include "DriverMessages.h"
#include "ZelkMultifunction.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "error_information.h"
#include "status_assertions.h"

namespace zelk::driver_test {

namespace table = driver::table;
using com::CComBSTR;
using com::CComPtr;
using framework::MessageId;
using test::ErrorInformation;
using test::TakeErrorInformation;

// The source of every error the driver reports: its registered ProgID.
inline constexpr const char* kProgId = "ZelkMultifunction.ZelkMultifunction.1";

// The text of a message with its inserts put in for %1, %2, %3.
inline std::string MessageText(MessageId id, const std::vector<std::string>& inserts = {}) {
    for (const framework::MessageTableRow& row : framework::kMessageTable) {
        if (row.id != id) {
            continue;
        }
        std::string text = row.text;
        int number = 1;
        for (const std::string& insert : inserts) {
            std::string marker(1, '%');
            marker += std::to_string(number++);
            const std::size_t at = text.find(marker);
            if (at != std::string::npos) {
                text.replace(at, marker.size(), insert);
            }
        }
        return text;
    }
    ADD_FAILURE() << "no message " << static_cast<int>(id);
    return {};
}

// Takes the thread's error information and checks it: the description, the driver's ProgID as
// source and the IID of the interface of the failing call; help file and context 61 only for the
// driver-specific messages (42 and up).
inline void ExpectErrorInformation(const IID& iid, const std::string& description,
                                   bool driverSpecific = false) {
    const ErrorInformation info = TakeErrorInformation();
    ASSERT_TRUE(info.present);
    EXPECT_EQ(description, info.description);
    EXPECT_EQ(kProgId, info.source);
    EXPECT_TRUE(IsEqualGUID(iid, info.iid));
    EXPECT_EQ(driverSpecific ? "ZelkMultifunction.chm" : "", info.helpFile);
    EXPECT_EQ(driverSpecific ? 61u : 0u, info.helpContext);
}

// A BSTR of the text, for arguments.
inline CComBSTR Text(const std::wstring& text) {
    CComBSTR bstr;
    EXPECT_STATUS(S_OK, bstr.Assign(text));
    return bstr;
}

// ASCII text widened, for names and addresses in arguments.
inline std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// The text of a BSTR (narrow, for comparisons); "(null)" for the null BSTR.
inline std::string TextOf(BSTR text) {
    return text == nullptr ? "(null)" : test::Narrow(text);
}

// The text of a file, which is then removed (a trace file at the end of a test).
inline std::string TakeFileText(const std::filesystem::path& path) {
    std::stringstream content;
    {
        std::ifstream file(path);
        content << file.rdbuf();
    }
    std::filesystem::remove(path);
    return content.str();
}

// COM in the multithreaded apartment for each test; the thread's error information cleared.
class DriverComTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        SetErrorInfo(0, nullptr);
    }
    void TearDown() override {
        SetErrorInfo(0, nullptr);
        CoUninitialize();
    }

    // A new driver object through the registry, as a client makes it.
    static CComPtr<IZelkMultifunction> CreateDriver() {
        CComPtr<IZelkMultifunction> driver;
        const HRESULT hr =
            CoCreateInstance(CLSID_ZelkMultifunction, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IZelkMultifunction, reinterpret_cast<void**>(driver.put()));
        EXPECT_STATUS(S_OK, hr);
        return driver;
    }

    // Closes the driver's session if one is open (the end of a test).
    static void CloseIfInitialized(IIviDriver* driver) {
        VARIANT_BOOL initialized = VARIANT_FALSE;
        if (driver != nullptr && SUCCEEDED(driver->get_Initialized(&initialized)) &&
            initialized != VARIANT_FALSE) {
            EXPECT_STATUS(S_OK, driver->Close());
        }
    }

    template <class Interface>
    static CComPtr<Interface> Query(IUnknown* object, const IID& iid) {
        CComPtr<Interface> result;
        EXPECT_STATUS(S_OK, object->QueryInterface(iid, reinterpret_cast<void**>(result.put())));
        return result;
    }
};

}  // namespace zelk::driver_test
