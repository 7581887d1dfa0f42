// Helpers of the channel tests: channel properties called by name through the method table's
// virtual-table slots (so one table of cases serves the 36 properties of three interfaces), and a
// fixture holding a driver made through COM with a simulated session or one on the fake
// mainframe. The channel kinds and their collections are in channel_kinds.h.
#pragma once

#include <winsock2.h>  // before windows.h, for the fake mainframe's socket layer

#include <windows.h>

#include <oleauto.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ComMethodTable.h"
#include "channel_kinds.h"
#include "driver_test_support.h"
#include "fake_mainframe.h"
#include "implementation/RequestCodes.h"
#include "library/StatusCodes.h"
#include "loopback.h"
#include "multifunction_module.h"

namespace zelk::driver_test {

using test::FakeMainframe;
using test::LoopbackHost;
using test::Reply;
using test::Request;

// ---- Property values and calls by slot ---------------------------------------------------------

// A property value of any of the four types the channel interfaces use: VT_BOOL and VT_I4 (also
// the enumerations) in `number`, VT_R8 in `number`, VT_BSTR in `text`.
struct Value {
    VARTYPE vt = VT_EMPTY;
    double number = 0.0;
    std::string text;

    bool operator==(const Value&) const = default;
};

inline Value Bool(long value) {
    return {VT_BOOL, static_cast<double>(value), {}};
}
inline Value Long(long value) {
    return {VT_I4, static_cast<double>(value), {}};
}
inline Value Real(double value) {
    return {VT_R8, value, {}};
}
inline Value Name(const char* text) {
    return {VT_BSTR, 0.0, text};
}

inline std::ostream& operator<<(std::ostream& out, const Value& value) {
    if (value.vt == VT_BSTR) {
        return out << '"' << value.text << '"';
    }
    return out << value.number << " (vt " << value.vt << ")";
}

// The method table's row of a class's method.
inline const table::MethodRow* MethodOf(const char* className, const std::string& method) {
    for (const table::MethodRow& row : table::kMethods) {
        if (std::string(row.className) == className && row.method == method) {
            return &row;
        }
    }
    ADD_FAILURE() << className << " has no method " << method;
    return nullptr;
}

// Calls the method at a virtual-table slot with the arguments; its HRESULT.
inline HRESULT CallSlot(IUnknown* object, int slot, std::vector<VARIANT>& arguments) {
    std::vector<VARTYPE> types;
    std::vector<VARIANT*> values;
    for (VARIANT& argument : arguments) {
        types.push_back(V_VT(&argument));
        values.push_back(&argument);
    }
    VARIANT result{};
    const HRESULT hr =
        DispCallFunc(object, slot * static_cast<int>(sizeof(void*)), CC_STDCALL, VT_I4,
                     static_cast<UINT>(types.size()), types.data(), values.data(), &result);
    EXPECT_STATUS(S_OK, hr) << "DispCallFunc at slot " << slot;
    return V_I4(&result);
}

// put_<property> with the value (a VT_BOOL value passes its number unchanged, so 1 and 0x7FFF
// can be given).
inline HRESULT PutProperty(IUnknown* channel, const char* className, const std::string& property,
                           const Value& value) {
    const table::MethodRow* row = MethodOf(className, "put_" + property);
    if (row == nullptr) {
        return E_NOTIMPL;
    }
    std::vector<VARIANT> arguments(1);
    VARIANT& argument = arguments[0];
    V_VT(&argument) = value.vt;
    switch (value.vt) {
        case VT_BOOL:
            V_BOOL(&argument) = static_cast<VARIANT_BOOL>(value.number);
            break;
        case VT_I4:
            V_I4(&argument) = static_cast<LONG>(value.number);
            break;
        case VT_R8:
            V_R8(&argument) = value.number;
            break;
        default:
            V_BSTR(&argument) = SysAllocString(Wide(value.text).c_str());
            break;
    }
    const HRESULT hr = CallSlot(channel, row->slot, arguments);
    VariantClear(&argument);
    return hr;
}

// get_<property> of the type vt into *value; a null output when value is null.
inline HRESULT GetProperty(IUnknown* channel, const char* className, const std::string& property,
                           VARTYPE vt, Value* value) {
    const table::MethodRow* row = MethodOf(className, "get_" + property);
    if (row == nullptr) {
        return E_NOTIMPL;
    }
    union {
        VARIANT_BOOL boolean;
        LONG number;
        double real;
        BSTR text;
    } out{};
    out.real = 12.5;  // a sentinel the entry body zeroes
    std::vector<VARIANT> arguments(1);
    V_VT(&arguments[0]) = VT_I8;
    V_I8(&arguments[0]) = value != nullptr ? reinterpret_cast<LONGLONG>(&out) : 0;
    if (vt == VT_BSTR) {
        out.text = nullptr;
    }
    const HRESULT hr = CallSlot(channel, row->slot, arguments);
    if (value != nullptr) {
        value->vt = vt;
        switch (vt) {
            case VT_BOOL:
                value->number = out.boolean;
                break;
            case VT_I4:
                value->number = out.number;
                break;
            case VT_R8:
                value->number = out.real;
                break;
            default:
                value->text = out.text == nullptr ? "(null)" : test::Narrow(out.text);
                SysFreeString(out.text);
                break;
        }
    }
    return hr;
}

// ---- The fixture -------------------------------------------------------------------------------

// A simulated session's option string: slot 3 holds the module.
inline constexpr const wchar_t* kSimulated = L"Simulate=true, DriverSetup=slots=(3=x)";

// The channel counts the fake module reports.
inline constexpr std::int32_t kFakeCounters = 4;
inline constexpr std::int32_t kFakeDacs = 2;
inline constexpr std::int32_t kFakeDios = 8;

// Scripts a fake mainframe with a module of the counts above in slot 3.
inline void ScriptModule(FakeMainframe& fake, std::int32_t dacs = kFakeDacs) {
    test::ScriptModuleConfiguration(fake, 3, kFakeCounters, dacs, kFakeDios);
}

class ChannelTest : public DriverComTest {
protected:
    void SetUp() override {
        DriverComTest::SetUp();
        driver = CreateDriver();
        ASSERT_NE(nullptr, driver.Get());
    }
    void TearDown() override {
        CloseIfInitialized(driver);
        driver.Release();
        fake.reset();
        DriverComTest::TearDown();
    }

    HRESULT InitializeSimulated(const std::wstring& options = kSimulated) {
        return driver->Initialize(Text(L""), VARIANT_FALSE, VARIANT_FALSE, Text(options));
    }
    // A session on a fake mainframe at the range's address `offset`, with the module above.
    HRESULT InitializeOnFake(int offset, const std::wstring& driverSetup = L"",
                             int timeoutMs = 2000) {
        fake = std::make_unique<FakeMainframe>(LoopbackHost(offset));
        ScriptModule(*fake);
        const std::wstring resource = L"TCPIP0::" + Wide(fake->Host()) + L"::INSTR";
        return driver->Initialize(Text(resource), VARIANT_FALSE, VARIANT_FALSE,
                                  Text(L"DriverSetup=slots=(3=x),qm4700timeout=" +
                                       std::to_wstring(timeoutMs) + driverSetup));
    }

    CComPtr<IUnknown> Channel(Kind kind, const std::string& name) {
        return ChannelOf(driver, kind, name);
    }

    CComPtr<IZelkMultifunction> driver;
    std::unique_ptr<FakeMainframe> fake;
};

}  // namespace zelk::driver_test
