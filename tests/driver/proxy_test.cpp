// The driver object used from another apartment, through the proxies and stubs that the
// type-library marshaler makes from the registered type libraries: every method of the method
// table called once through a proxy and compared with the same call made directly on a twin object
// with the same history; and driver objects made one after another in a single-threaded apartment,
// which serves their calls from a message loop, used at once by threads of the multithreaded
// apartment and of single-threaded apartments of their own, simulated and on a fake mainframe
// (whose calls take long enough for other apartments' calls to queue up in the creator's
// messages).
#include <winsock2.h>  // before windows.h, for the fake mainframe's socket layer

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ComMethodTable.h"
#include "channel_kinds.h"
#include "driver_test_support.h"
#include "hang_watchdog.h"
#include "loopback.h"
#include "method_types.h"
#include "multifunction_module.h"

namespace zelk::driver_test {
namespace {

using table::Direction;
using table::MethodRow;

constexpr const wchar_t* kSimulated = L"Simulate=true, DriverSetup=slots=(3=multifunction)";
constexpr DWORD kLimitMs = 120000;  // a test that has not ended by then hangs

CComPtr<IGlobalInterfaceTable> GlobalTable() {
    CComPtr<IGlobalInterfaceTable> table;
    EXPECT_STATUS(
        S_OK, CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IGlobalInterfaceTable, reinterpret_cast<void**>(table.put())));
    return table;
}

// True for a proxy of the standard marshaler (it answers IClientSecurity; the driver does not).
bool IsProxy(IUnknown* object) {
    CComPtr<IUnknown> security;
    return SUCCEEDED(
        object->QueryInterface(IID_IClientSecurity, reinterpret_cast<void**>(security.put())));
}

// A thread in a single-threaded apartment of its own that creates a driver object, hands it to
// other apartments through the global interface table and serves their calls, dispatching its
// messages, until it is stopped.
class StaDriverHost {
public:
    StaDriverHost() {
        ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, &Run, this, 0, &threadId_);
        EXPECT_NE(nullptr, thread_);
        WaitForSingleObject(ready_, INFINITE);
    }
    ~StaDriverHost() {
        if (thread_ != nullptr) {
            PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
        }
        CloseHandle(ready_);
    }
    StaDriverHost(const StaDriverHost&) = delete;
    StaDriverHost& operator=(const StaDriverHost&) = delete;

    // The driver for the calling thread's apartment (a proxy, from any other apartment).
    CComPtr<IZelkMultifunction> Driver() const {
        CComPtr<IZelkMultifunction> driver;
        CComPtr<IGlobalInterfaceTable> table = GlobalTable();
        if (table != nullptr && cookie_ != 0) {
            EXPECT_STATUS(S_OK,
                          table->GetInterfaceFromGlobal(cookie_, IID_IZelkMultifunction,
                                                        reinterpret_cast<void**>(driver.put())));
        }
        return driver;
    }

private:
    static DWORD WINAPI Run(void* argument) {
        auto& host = *static_cast<StaDriverHost*>(argument);
        if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
            SetEvent(host.ready_);
            return 1;
        }
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue, for WM_QUIT
        {
            CComPtr<IZelkMultifunction> driver;
            CComPtr<IGlobalInterfaceTable> table = GlobalTable();
            if (SUCCEEDED(CoCreateInstance(CLSID_ZelkMultifunction, nullptr, CLSCTX_INPROC_SERVER,
                                           IID_IZelkMultifunction,
                                           reinterpret_cast<void**>(driver.put()))) &&
                table != nullptr) {
                table->RegisterInterfaceInGlobal(driver, IID_IZelkMultifunction, &host.cookie_);
            }
            SetEvent(host.ready_);
            while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            if (table != nullptr && host.cookie_ != 0) {
                table->RevokeInterfaceFromGlobal(host.cookie_);
            }
        }
        CoUninitialize();
        return 0;
    }

    HANDLE ready_ = nullptr;
    HANDLE thread_ = nullptr;
    DWORD threadId_ = 0;
    DWORD cookie_ = 0;
};

// ---- One method of the table, called through its virtual-table slot -----------------------------

// What one call gave: its HRESULT, each output as text, and the error information it left.
struct Outcome {
    HRESULT hr = E_UNEXPECTED;
    std::vector<std::string> outputs;
    std::string error;  // "(none)" or the error information's fields

    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& outcome, std::ostream* out) {
    *out << "hr " << std::hex << static_cast<unsigned long>(outcome.hr) << std::dec << ", error "
         << outcome.error << ", outputs {";
    for (const std::string& output : outcome.outputs) {
        *out << " " << output << ";";
    }
    *out << " }";
}

std::string ErrorText() {
    const test::ErrorInformation info = test::TakeErrorInformation();
    if (!info.present) {
        return "(none)";
    }
    wchar_t iid[39] = L"";
    StringFromGUID2(info.iid, iid, 39);
    std::ostringstream text;
    text << "'" << info.description << "' from " << info.source << " iid "
         << std::string(iid, iid + 38) << " help " << info.helpFile << " " << info.helpContext;
    return text.str();
}

std::string ArrayText(SAFEARRAY* array) {
    if (array == nullptr) {
        return "array (null)";
    }
    LONG lower = 0;
    LONG upper = -1;
    SafeArrayGetLBound(array, 1, &lower);
    SafeArrayGetUBound(array, 1, &upper);
    std::ostringstream text;
    text.precision(17);
    text << "array dims " << SafeArrayGetDim(array) << " [" << lower << ".." << upper << "]";
    for (LONG i = lower; i <= upper; ++i) {
        double value = 0.0;
        SafeArrayGetElement(array, &i, &value);
        text << " " << value;
    }
    return text.str();
}

// The physical name of the first channel of the interface's kind ("DAC1" for the DAC
// calibration, say).
std::wstring ChannelNameFor(const std::string& interfaceName) {
    if (interfaceName.find("Dac") != std::string::npos) {
        return L"DAC1";
    }
    if (interfaceName.find("Dio") != std::string::npos) {
        return L"DIO1";
    }
    return L"CH1";
}

// The first member's value of an enumeration parameter; 0 when the type is not one.
LONG FirstEnumerationValue(ITypeInfo* type, const TYPEDESC& description) {
    CComPtr<ITypeInfo> referenced;
    TYPEATTR* attributes = nullptr;
    if (description.vt != VT_USERDEFINED ||
        FAILED(type->GetRefTypeInfo(description.hreftype, referenced.put())) ||
        FAILED(referenced->GetTypeAttr(&attributes))) {
        return 0;
    }
    LONG value = 0;
    if (attributes->typekind == TKIND_ENUM && attributes->cVars > 0) {
        VARDESC* member = nullptr;
        if (SUCCEEDED(referenced->GetVarDesc(0, &member))) {
            VARIANT copy{};
            if (SUCCEEDED(VariantChangeType(&copy, member->lpvarValue, 0, VT_I4))) {
                value = V_I4(&copy);
            }
            referenced->ReleaseVarDesc(member);
        }
    }
    referenced->ReleaseTypeAttr(attributes);
    return value;
}

// The variable behind a pointer parameter.
struct Variable {
    VARTYPE type = VT_EMPTY;  // VT_BSTR, VT_I4, VT_R8, VT_BOOL, VT_UNKNOWN or VT_SAFEARRAY
    union {
        VARIANT_BOOL boolean;
        LONG number;
        double real;
        BSTR text;
        IUnknown* object;
        SAFEARRAY* array;
    } value{};

    Variable() = default;
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;
    ~Variable() {
        if (type == VT_BSTR) {
            SysFreeString(value.text);
        } else if (type == VT_UNKNOWN && value.object != nullptr) {
            value.object->Release();
        } else if (type == VT_SAFEARRAY && value.array != nullptr) {
            SafeArrayDestroy(value.array);
        }
    }

    std::string Text() const {
        std::ostringstream text;
        text.precision(17);
        switch (type) {
            case VT_BSTR:
                text << "text " << TextOf(value.text);
                break;
            case VT_I4:
                text << "long " << value.number;
                break;
            case VT_R8:
                text << "double " << value.real;
                break;
            case VT_BOOL:
                text << "bool " << value.boolean;
                break;
            case VT_UNKNOWN:
                text << "object " << (value.object != nullptr ? "set" : "(null)");
                break;
            case VT_SAFEARRAY:
                text << ArrayText(value.array);
                break;
            default:
                text << "type " << type;
        }
        return text.str();
    }
};

// Calls the row's method on `object` (the row's interface) with the inputs below. `side` tells the
// twin objects' calls apart where the two must not share a resource (the log file's name).
Outcome Call(IUnknown* object, ITypeInfo* type, const MethodRow& row, const std::string& side) {
    Outcome outcome;
    std::vector<FUNCDESC*> held;
    const FUNCDESC* function = FunctionAt(type, row.slot, held);
    if (function == nullptr) {
        ADD_FAILURE() << row.interfaceName << "." << row.method << ": no function at its slot";
        return outcome;
    }
    const std::size_t count = static_cast<std::size_t>(function->cParams);
    std::vector<Variable> variables(count);
    std::vector<VARIANT> values(count);
    std::vector<VARTYPE> types;
    std::vector<VARIANT*> pointers;
    for (std::size_t i = 0; i < count; ++i) {
        const TYPEDESC& description = function->lprgelemdescParam[i].tdesc;
        const std::string name = row.parameters[i].name;
        const bool in = row.parameters[i].direction != Direction::Out;
        VARIANT& value = values[i];
        VariantInit(&value);
        if (description.vt == VT_PTR) {
            const TYPEDESC& pointee = *description.lptdesc;
            Variable& variable = variables[i];
            variable.type = pointee.vt == VT_PTR         ? VARTYPE{VT_UNKNOWN}
                            : pointee.vt == VT_SAFEARRAY ? VARTYPE{VT_SAFEARRAY}
                                                         : BaseType(type, pointee);
            if (in && variable.type == VT_BSTR) {
                variable.value.text = SysAllocString(L"in");
            } else if (in && variable.type == VT_SAFEARRAY) {
                variable.value.array = SafeArrayCreateVector(VT_R8, 0, 3);
                for (LONG k = 0; k < 3; ++k) {
                    const double element = 1.0 + k;
                    SafeArrayPutElement(variable.value.array, &k, const_cast<double*>(&element));
                }
            }
            V_VT(&value) = VT_I8;
            V_I8(&value) = reinterpret_cast<LONGLONG>(&variable.value);
            types.push_back(VT_I8);
        } else {
            const VARTYPE vt = BaseType(type, description);
            V_VT(&value) = vt;
            switch (vt) {
                case VT_BSTR:
                    if (name == "Filename") {
                        V_BSTR(&value) =
                            SysAllocString(Wide("proxy_test_" + side + ".log").c_str());
                    } else if (name == "AccessMode") {
                        V_BSTR(&value) = SysAllocString(L"w");
                    } else if (name == "Val") {
                        V_BSTR(&value) = SysAllocString(L"CH2");  // a channel property's channel
                    } else {
                        V_BSTR(&value) = SysAllocString(ChannelNameFor(row.interfaceName).c_str());
                    }
                    break;
                case VT_I4:
                    V_I4(&value) = description.vt == VT_USERDEFINED
                                       ? FirstEnumerationValue(type, description)
                                       : (name == "Timeout" ? 100 : 1);
                    break;
                case VT_R8:
                    V_R8(&value) = 0.5;
                    break;
                case VT_BOOL:
                    V_BOOL(&value) = VARIANT_TRUE;
                    break;
                default:
                    ADD_FAILURE() << row.method << " " << name << ": no input of type " << vt;
            }
            types.push_back(vt);
        }
        pointers.push_back(&value);
    }
    outcome.hr = CallThroughSlot(object, *function, types, pointers, row.method);
    for (FUNCDESC* f : held) {
        type->ReleaseFuncDesc(f);
    }
    outcome.error = ErrorText();
    for (std::size_t i = 0; i < count; ++i) {
        if (variables[i].type != VT_EMPTY) {
            outcome.outputs.push_back(variables[i].Text());
        }
        VariantClear(&values[i]);
    }
    return outcome;
}

bool IsDriverRow(const MethodRow& row) {
    return std::string(row.className) == "ZelkMultifunction";
}

bool Is(const MethodRow& row, const char* method) {
    return IsDriverRow(row) && std::string(row.method) == method;
}

// The object that answers a row: the driver's interface, or the first channel of the row's class.
class RowTargets {
public:
    explicit RowTargets(IZelkMultifunction* driver) : driver_(driver) {}

    IUnknown* For(const MethodRow& row) {
        CComPtr<IUnknown>& target = targets_[std::string(row.className) + row.interfaceName];
        if (target == nullptr) {
            if (IsDriverRow(row)) {
                EXPECT_STATUS(S_OK, driver_->QueryInterface(
                                        *row.iid, reinterpret_cast<void**>(target.put())));
            } else {
                for (const KindRow& kind : kKinds) {
                    if (std::string(row.className) == kind.className) {
                        target = ChannelOf(driver_, kind.kind, std::string(kind.prefix) + "1");
                    }
                }
            }
        }
        return target.Get();
    }

private:
    IZelkMultifunction* driver_;
    std::map<std::string, CComPtr<IUnknown>> targets_;
};

class ProxyTest : public DriverComTest {};

// Initialize first and Close last, on both objects; every other row in the table's order. The
// twin made directly lives in this thread's multithreaded apartment; the other is made in a
// single-threaded apartment and reached from here through its proxies. The inputs are fixed per
// parameter (channel names of the interface's kind, the first member of an enumeration, 0.5,
// true, in-out arrays of three elements), so both twins go through the same states.
TEST_F(ProxyTest, EveryMethodThroughAProxyAnswersAsTheSameCallMadeDirectly) {
    const test::HangWatchdog watchdog("the calls through a proxy", kLimitMs);
    const TypeLibraries libraries;
    const StaDriverHost host;
    CComPtr<IZelkMultifunction> proxied = host.Driver();
    CComPtr<IZelkMultifunction> direct = CreateDriver();
    ASSERT_NE(nullptr, proxied.Get());
    ASSERT_NE(nullptr, direct.Get());
    ASSERT_TRUE(IsProxy(proxied));
    ASSERT_FALSE(IsProxy(direct));

    RowTargets directTargets(direct);
    RowTargets proxiedTargets(proxied);
    const auto compare = [&](const MethodRow& row) {
        SCOPED_TRACE(std::string(row.interfaceName) + "." + row.method);
        IUnknown* directTarget = directTargets.For(row);
        IUnknown* proxiedTarget = proxiedTargets.For(row);
        if (directTarget == nullptr || proxiedTarget == nullptr) {
            ADD_FAILURE() << "no object answers the row";
            return;
        }
        EXPECT_TRUE(IsProxy(proxiedTarget));
        CComPtr<ITypeInfo> type = libraries.Of(*row.iid);
        ASSERT_NE(nullptr, type.Get());
        const Outcome made = Call(directTarget, type, row, "direct");
        Outcome through = Call(proxiedTarget, type, row, "proxied");
        // Wine's marshaler does not carry the error information of a call back to the caller's
        // apartment (Windows does): where it arrives it must be the driver's.
        if (through.error == "(none)") {
            through.error = made.error;
        }
        EXPECT_EQ(made, through);
    };

    const MethodRow* initialize = nullptr;
    const MethodRow* close = nullptr;
    for (const MethodRow& row : table::kMethods) {
        initialize = Is(row, "Initialize") ? &row : initialize;
        close = Is(row, "Close") ? &row : close;
    }
    ASSERT_NE(nullptr, initialize);
    ASSERT_NE(nullptr, close);
    {
        // Initialize with a simulated session, on both.
        CComBSTR resource = Text(L"");
        CComBSTR options = Text(kSimulated);
        ASSERT_STATUS(S_OK, direct->Initialize(resource, VARIANT_FALSE, VARIANT_FALSE, options));
        ASSERT_STATUS(S_OK, proxied->Initialize(resource, VARIANT_FALSE, VARIANT_FALSE, options));
    }
    int called = 1;
    for (const MethodRow& row : table::kMethods) {
        if (&row == initialize || &row == close) {
            continue;
        }
        compare(row);
        ++called;
    }
    compare(*close);
    ++called;
    EXPECT_EQ(static_cast<int>(std::size(table::kMethods)), called);
    EXPECT_EQ(175, called);
    for (const char* side : {"direct", "proxied"}) {
        DeleteFileA((std::string("proxy_test_") + side + ".log").c_str());
    }
}

// ---- A driver made in a single-threaded apartment, used by threads of every apartment -----------

enum class Apartment { Multithreaded, SingleThreaded };

struct UserTally {
    std::atomic<int> failures{0};
    std::atomic<int> wrongValues{0};
};

// One user thread: round after round it fetches the driver from the global interface table and
// its own counter channel (CH<index + 1>) from the driver's collection, as an IVI-C call does, sets
// and reads back the channel's aperture time with values of its own and reads the driver's
// identifier through IIviDriver::get_Identity; then it lets go of them all. Each round makes and
// releases proxies afresh.
void UseDriver(const StaDriverHost& host, int index, Apartment apartment, int rounds,
               UserTally& tally) {
    const HRESULT joined =
        CoInitializeEx(nullptr, apartment == Apartment::SingleThreaded ? COINIT_APARTMENTTHREADED
                                                                       : COINIT_MULTITHREADED);
    if (FAILED(joined)) {
        tally.failures.fetch_add(1);
        return;
    }
    for (int round = 0; round < rounds; ++round) {
        CComPtr<IZelkMultifunction> driver = host.Driver();
        CComPtr<IUnknown> channel;
        if (driver != nullptr) {
            channel = ChannelOf(driver, Kind::Counter, "CH" + std::to_string(index + 1));
        }
        CComPtr<IZelkMultifunctionCounterChannel> counter;
        if (channel == nullptr ||
            FAILED(channel->QueryInterface(IID_IZelkMultifunctionCounterChannel,
                                           reinterpret_cast<void**>(counter.put())))) {
            tally.failures.fetch_add(1);
            continue;
        }
        const double value = 0.001 * (index + 1) + 0.00001 * round;
        double read = -1.0;
        if (FAILED(counter->put_ApertureTime(value)) || FAILED(counter->get_ApertureTime(&read))) {
            tally.failures.fetch_add(1);
        } else if (read != value) {
            tally.wrongValues.fetch_add(1);
        }
        CComPtr<IIviDriverIdentity> identity;
        CComBSTR identifier;
        if (FAILED(driver->get_Identity(identity.put())) || identity == nullptr ||
            FAILED(identity->get_Identifier(identifier.put()))) {
            tally.failures.fetch_add(1);
        } else if (TextOf(identifier) != "ZelkMultifunction") {
            tally.wrongValues.fetch_add(1);
        }
    }
    CoUninitialize();
}

// Objects made one after another by a thread of a single-threaded apartment, each initialised
// with `resource` and `options` and used by `users` threads (one counter channel each), half in
// the multithreaded apartment and half in single-threaded apartments of their own.
void ServeUsersOfObjectsInARow(const std::wstring& resource, const std::wstring& options,
                               int objects, int users, int rounds) {
    for (int object = 0; object < objects; ++object) {
        SCOPED_TRACE("object " + std::to_string(object));
        const StaDriverHost host;
        CComPtr<IZelkMultifunction> driver = host.Driver();
        ASSERT_NE(nullptr, driver.Get());
        CComBSTR resourceName = Text(resource);
        CComBSTR optionString = Text(options);
        ASSERT_STATUS(S_OK,
                      driver->Initialize(resourceName, VARIANT_FALSE, VARIANT_FALSE, optionString));

        UserTally tally;
        struct User {
            const StaDriverHost* host;
            int index;
            Apartment apartment;
            int rounds;
            UserTally* tally;
        };
        std::vector<User> people;
        for (int i = 0; i < users; ++i) {
            people.push_back(User{&host, i,
                                  i % 2 == 0 ? Apartment::Multithreaded : Apartment::SingleThreaded,
                                  rounds, &tally});
        }
        std::vector<HANDLE> threads;
        for (User& user : people) {
            threads.push_back(CreateThread(
                nullptr, 0,
                [](void* argument) -> DWORD {
                    const User& u = *static_cast<const User*>(argument);
                    UseDriver(*u.host, u.index, u.apartment, u.rounds, *u.tally);
                    return 0;
                },
                &user, 0, nullptr));
        }
        WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
        for (HANDLE thread : threads) {
            CloseHandle(thread);
        }
        EXPECT_EQ(0, tally.failures.load());
        EXPECT_EQ(0, tally.wrongValues.load());
        EXPECT_STATUS(S_OK, driver->Close());
    }
}

TEST_F(ProxyTest, ADriverMadeInASingleThreadedApartmentServesThreadsOfEveryApartment) {
    const test::HangWatchdog watchdog("a driver's users", kLimitMs);
    // A simulated module has 8 counter channels: one user each.
    ServeUsersOfObjectsInARow(L"", kSimulated, 3, 8, 20);
}

// Sixteen users on a mainframe: each call takes a round trip to it, so the users' calls wait in
// the creator's message queue while it serves one (under Wine a creator that waited for them in
// CoWaitForMultipleHandles could leave them there; this creator's loop takes every message).
TEST_F(ProxyTest, ADriverMadeInASingleThreadedApartmentServesSixteenThreadsOnAMainframe) {
    const test::HangWatchdog watchdog("a driver's users on a mainframe", kLimitMs);
    constexpr int kUsers = 16;
    test::FakeMainframe fake(test::LoopbackHost(0));
    test::ScriptModuleConfiguration(fake, 3, kUsers, 2, 16);
    test::ScriptRememberingModule(fake, 3);
    const std::string resource = "TCPIP0::" + fake.Host() + "::INSTR";
    ServeUsersOfObjectsInARow(std::wstring(resource.begin(), resource.end()),
                              L"DriverSetup=slots=(3=multifunction),qm4700timeout=2000", 3, kUsers,
                              10);
}

}  // namespace
}  // namespace zelk::driver_test
