// framework_probe: runs a sequence of root-driver steps on the fake IVI driver and prints what
// each gave, so the framework's behaviour can be seen without writing a test.
//
//   framework_probe STEP...
//
//   Initialize[:IdQuery][:Reset] <resource name> <option string>
//   Close | Reset | ResetWithDefaults
//   put_<flag>=<true|false>       Cache, InterchangeCheck, QueryInstrumentStatus, RangeCheck,
//                                 RecordCoercions, Simulate
//   Item:<kind> <name>            the channel of a kind by name; kinds: Dac, Counter, Dio
//   Name:<kind> <index>           the name of the channel at a 1-based index
//   Count:<kind>
//
// Per step one line: the step, the HRESULT in hex and the error description (CR LF shown as
// \r\n); after a successful Initialize the flags, resource descriptor, logical name, model,
// DriverSetup text and the channels' names; after a successful Item the channel's name.
#include <windows.h>

#include <oleauto.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "com/bstr.h"
#include "framework/CallContext.h"
#include "ivi_fake_driver.h"

namespace zelk::test {
namespace {

// Passes the BSTR's own length, so a null character inside the text does not cut it short. A null
// BSTR is the usual form of an empty string and gives an empty result.
std::string Narrow(BSTR text) {
    std::string narrow;
    com::WideToNarrow(text != nullptr ? std::wstring_view(text, SysStringLen(text)) : L"", CP_ACP,
                      narrow);
    return narrow;
}

// Uses the ANSI code page because the text comes from main's narrow argv, which Windows supplies
// in that code page. The result owns its BSTR, so a temporary passed straight to a call lives
// until that call has returned.
com::CComBSTR Wide(std::string_view text) {
    com::CComBSTR wide;
    wide.AssignNarrow(text, CP_ACP);
    return wide;
}

// The thread's error description, taken off the thread, with CR and LF written as \r and \n.
std::string ErrorDescription() {
    // GetErrorInfo hands over the thread's error object and clears it, so a description printed
    // for one step is not repeated for the next. It returns S_FALSE when there is none, hence the
    // comparison with S_OK instead of SUCCEEDED.
    com::CComPtr<IErrorInfo> info;
    com::CComBSTR description;
    if (GetErrorInfo(0, info.put()) != S_OK || info == nullptr ||
        FAILED(info->GetDescription(description.put()))) {
        return {};
    }
    std::string shown;
    for (char c : Narrow(description)) {
        shown += c == '\r'   ? std::string("\\r")
                 : c == '\n' ? std::string("\\n")
                             : std::string(1, c);
    }
    return shown;
}

// A channel kind's collection operations.
struct Kind {
    const char* name;
    // Held as std::function so that calls to templates on different channel classes fit one table
    // and can be picked at run time by name.
    std::function<HRESULT(IviFakeDriver&, BSTR, IFakeChannel**)> item;
    std::function<HRESULT(IviFakeDriver&, long, BSTR*)> itemName;
    std::function<HRESULT(IviFakeDriver&, long*)> count;
};

// The lambdas capture nothing: the channel class is fixed by the template argument. Only the
// pointer to the name is stored, so the name must outlive the Kind, as the string literals passed
// by Kinds do.
template <class Channel>
Kind KindOf(const char* name) {
    return {
        name,
        [](IviFakeDriver& driver, BSTR text, IFakeChannel** channel) {
            return driver.GetRepCapItem<Channel>(text, channel, IID_IFakeChannel);
        },
        [](IviFakeDriver& driver, long index, BSTR* text) {
            return driver.GetRepCapItemName<Channel>(index, text);
        },
        [](IviFakeDriver& driver, long* count) { return driver.GetRepCapCount<Channel>(count); }};
}

const std::vector<Kind>& Kinds() {
    // Built on the first call and const from then on, so the pointers into it that FindKind
    // returns stay valid.
    static const std::vector<Kind> kinds = {KindOf<FakeDacChannel>("Dac"),
                                            KindOf<FakeCounterChannel>("Counter"),
                                            KindOf<FakeDioChannel>("Dio")};
    return kinds;
}

// Matches the whole name with case, so "dac" finds nothing; the null result becomes a usage error
// in Step.
const Kind* FindKind(std::string_view name) {
    for (const Kind& kind : Kinds()) {
        if (name == kind.name) {
            return &kind;
        }
    }
    return nullptr;
}

// The flag setters by name.
struct FlagSetter {
    const char* name;
    // The calling convention is part of the member pointer's type and must match the interface's.
    // The put methods are virtual, so a call through the pointer still reaches the driver's
    // override.
    HRESULT (STDMETHODCALLTYPE IIviDriverOperation::*put)(VARIANT_BOOL);
};
constexpr FlagSetter kFlagSetters[] = {
    {"Cache", &IIviDriverOperation::put_Cache},
    {"InterchangeCheck", &IIviDriverOperation::put_InterchangeCheck},
    {"QueryInstrumentStatus", &IIviDriverOperation::put_QueryInstrumentStatus},
    {"RangeCheck", &IIviDriverOperation::put_RangeCheck},
    {"RecordCoercions", &IIviDriverOperation::put_RecordCoercions},
    {"Simulate", &IIviDriverOperation::put_Simulate},
};

class Probe {
public:
    Probe() : m_itf(CreateIviFakeDriver(&m_driver)) {}
    // A session still open is closed: its channels would keep the driver alive.
    ~Probe() {
        // m_driver is a plain pointer kept valid by the reference in m_itf, which is released only
        // after this body has run. It is tested for null for the case where creation failed.
        if (m_driver != nullptr && m_driver->IsInitialized()) {
            m_itf->Close();
        }
    }
    // A copy would share the session, and the destructor of each would try to close it.
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
    bool Created() const { return m_itf != nullptr; }

    // Runs the step at args[at] (with its operands); the index after it, or 0 on a usage error.
    std::size_t Step(const std::vector<std::string>& args, std::size_t at) {
        const std::string& step = args[at];
        std::string shown = step;
        // Returns the n-th argument after the step, or null past the end of the list, and also
        // appends it in quotes to the text printed for the step. It should therefore be called
        // once per operand, and only for steps that take one.
        const auto operand = [&](std::size_t n) -> const std::string* {
            if (at + n >= args.size()) {
                return nullptr;
            }
            shown += " '" + args[at + n] + "'";
            return &args[at + n];
        };
        HRESULT hr = E_INVALIDARG;
        std::string result;
        // Right for a step without operands; the branches that consume operands move it on,
        // Initialize to at + 3 and Item and Name to at + 2.
        std::size_t next = at + 1;
        // A prefix test, so that the :IdQuery and :Reset suffixes pass in either order. It has to
        // come before the colon branch, which would take "Initialize:Reset" for an operation on a
        // kind called "Reset".
        if (step.rfind("Initialize", 0) == 0) {
            const std::string* resource = operand(1);
            const std::string* options = operand(2);
            if (resource == nullptr || options == nullptr) {
                return 0;
            }
            next = at + 3;
            const bool idQuery = step.find(":IdQuery") != std::string::npos;
            const bool reset = step.find(":Reset") != std::string::npos;
            hr = m_itf->Initialize(Wide(*resource), idQuery ? VARIANT_TRUE : VARIANT_FALSE,
                                   reset ? VARIANT_TRUE : VARIANT_FALSE, Wide(*options));
        } else if (step == "Close") {
            hr = m_itf->Close();
        } else if (step == "Reset") {
            hr = Utility()->Reset();
        } else if (step == "ResetWithDefaults") {
            hr = Utility()->ResetWithDefaults();
        } else if (step.rfind("put_", 0) == 0) {
            const std::size_t equals = step.find('=');
            const FlagSetter* setter = nullptr;
            for (const FlagSetter& candidate : kFlagSetters) {
                // For "put_Cache=true" equals is 9, so substr(4, 5) gives "Cache". Without an
                // equals sign the count is huge and substr stops at the end of the step; a name
                // may then still match, which is why npos is tested separately below.
                if (step.substr(4, equals - 4) == candidate.name) {
                    setter = &candidate;
                }
            }
            if (setter == nullptr || equals == std::string::npos) {
                return 0;
            }
            // Only the exact text "true" switches the flag on; other text, "True" and "1"
            // included, switches it off.
            const bool on = step.substr(equals + 1) == "true";
            // The outer parentheses are needed because a call binds tighter than ->*.
            hr = (Operation()->*setter->put)(on ? VARIANT_TRUE : VARIANT_FALSE);
        } else if (const std::size_t colon = step.find(':'); colon != std::string::npos) {
            // Splits at the first colon: "Item:Dac" gives the operation "Item" and the kind "Dac".
            // Both views point into the argument itself, which outlives the step.
            const Kind* kind = FindKind(std::string_view(step).substr(colon + 1));
            const std::string_view operation = std::string_view(step).substr(0, colon);
            if (kind == nullptr) {
                return 0;
            }
            // As the driver's collection interfaces call them: inside their COM methods.
            static const framework::CCallContext item(IID_IFakeDriver, "IFakeChannels", "get_Item");
            static const framework::CCallContext name(IID_IFakeDriver, "IFakeChannels", "get_Name");
            static const framework::CCallContext count(IID_IFakeDriver, "IFakeChannels",
                                                       "get_Count");
            // Lives to the end of this branch, so it covers the collection call and the get_Name
            // on the found channel, and is gone before the error description is read. An unknown
            // operation gets the item context until it is rejected below.
            const framework::CCallContextGuard call(m_driver, operation == "Count"  ? count
                                                              : operation == "Name" ? name
                                                                                    : item);
            // Tested before operand(1) is evaluated, since Count takes no operand; otherwise the
            // following step's text would be shown as part of this one.
            if (operation == "Count") {
                long count = 0;
                hr = kind->count(*m_driver, &count);
                result = SUCCEEDED(hr) ? std::to_string(count) : std::string();
            } else if (const std::string* text = operand(1);
                       text != nullptr && operation == "Item") {
                next = at + 2;
                // Released at the end of the branch, so the probe keeps no channel reference from
                // one step to the next.
                com::CComPtr<IFakeChannel> channel;
                hr = kind->item(*m_driver, Wide(*text), channel.put());
                com::CComBSTR name;
                // The channel is used only after a successful lookup. If get_Name fails, hr still
                // reports the lookup and no name line is printed.
                if (SUCCEEDED(hr) && SUCCEEDED(channel->get_Name(name.put()))) {
                    result = Narrow(name);
                }
            } else if (text != nullptr && operation == "Name") {
                next = at + 2;
                com::CComBSTR name;
                // atol gives 0 for text that is not a number, and the index goes on unchecked, so
                // out-of-range values can be tried to see the driver's answer.
                hr = kind->itemName(*m_driver, std::atol(text->c_str()), name.put());
                result = Narrow(name);
            } else {
                return 0;
            }
        } else {
            return 0;
        }
        // Read before PrintSession, whose further driver calls could replace the thread's error
        // information.
        const std::string description = ErrorDescription();
        // HRESULT is a signed long, so it is cast for %lX; E_INVALIDARG, for example, prints as
        // 0x80070057.
        std::printf("%s: 0x%08lX%s%s\n", shown.c_str(), static_cast<unsigned long>(hr),
                    description.empty() ? "" : " ", description.c_str());
        if (!result.empty()) {
            std::printf("  %s\n", result.c_str());
        }
        if (SUCCEEDED(hr) && step.rfind("Initialize", 0) == 0) {
            PrintSession();
        }
        return next;
    }

private:
    // Queried on first use and kept for the probe's lifetime; the caller borrows the pointer and
    // must not release it.
    IIviDriverOperation* Operation() {
        if (m_operation == nullptr) {
            m_itf->QueryInterface(IID_IIviDriverOperation,
                                  reinterpret_cast<void**>(m_operation.put()));
        }
        return m_operation;
    }
    IIviDriverUtility* Utility() {
        if (m_utility == nullptr) {
            m_itf->QueryInterface(IID_IIviDriverUtility, reinterpret_cast<void**>(m_utility.put()));
        }
        return m_utility;
    }

    // A failed getter gives "?", which keeps it apart from an empty string. Interface is deduced
    // from both arguments, so a smart pointer has to be passed as its raw pointer, as PrintSession
    // does with identity.Get().
    template <class Interface>
    std::string Text(Interface* object, HRESULT (STDMETHODCALLTYPE Interface::*getter)(BSTR*)) {
        com::CComBSTR text;
        return SUCCEEDED((object->*getter)(text.put())) ? Narrow(text) : "?";
    }

    void PrintSession() {
        IIviDriverOperation* operation = Operation();
        std::printf("  flags:");
        const std::pair<const char*,
                        HRESULT (STDMETHODCALLTYPE IIviDriverOperation::*)(VARIANT_BOOL*)>
            getters[] = {{"Cache", &IIviDriverOperation::get_Cache},
                         {"InterchangeCheck", &IIviDriverOperation::get_InterchangeCheck},
                         {"QueryInstrumentStatus", &IIviDriverOperation::get_QueryInstrumentStatus},
                         {"RangeCheck", &IIviDriverOperation::get_RangeCheck},
                         {"RecordCoercions", &IIviDriverOperation::get_RecordCoercions},
                         {"Simulate", &IIviDriverOperation::get_Simulate}};
        for (const auto& [name, get] : getters) {
            VARIANT_BOOL value = VARIANT_FALSE;
            (operation->*get)(&value);
            // Compared with VARIANT_FALSE because VARIANT_TRUE is -1, not 1, and another non-zero
            // value also counts as true.
            std::printf(" %s=%s", name, value != VARIANT_FALSE ? "true" : "false");
        }
        com::CComPtr<IIviDriverIdentity> identity;
        m_itf->get_Identity(identity.put());
        std::printf("\n  resource descriptor: '%s'\n",
                    Text(operation, &IIviDriverOperation::get_IoResourceDescriptor).c_str());
        std::printf("  logical name: '%s'\n",
                    Text(operation, &IIviDriverOperation::get_LogicalName).c_str());
        std::printf("  model: '%s'\n",
                    Text(identity.Get(), &IIviDriverIdentity::get_InstrumentModel).c_str());
        std::printf("  driver setup: '%s'\n",
                    Text(operation, &IIviDriverOperation::get_DriverSetup).c_str());
        for (const Kind& kind : Kinds()) {
            long count = 0;
            kind.count(*m_driver, &count);
            std::printf("  %s channels:", kind.name);
            // Indexes are 1-based: a count of 2 asks for 1 and 2. The name is declared inside the
            // loop so that each lookup starts with an empty string and cannot show the previous
            // channel's name.
            for (long index = 1; index <= count; ++index) {
                com::CComBSTR name;
                kind.itemName(*m_driver, index, name.put());
                std::printf(" %s", Narrow(name).c_str());
            }
            std::printf("\n");
        }
    }

    // Must stay declared before m_itf: members are initialised in declaration order, and creating
    // m_itf writes the object's address here. In the other order the nullptr initialiser would
    // overwrite it.
    IviFakeDriver* m_driver = nullptr;
    com::CComPtr<IIviDriver> m_itf;
    com::CComPtr<IIviDriverOperation> m_operation;
    com::CComPtr<IIviDriverUtility> m_utility;
};

// All steps share one probe, so a session opened by one is there for the next. A failed HRESULT is
// only printed and the run goes on with status 0; a step that cannot be run ends it with 2.
int Run(const std::vector<std::string>& args) {
    Probe probe;
    if (!probe.Created()) {
        std::fprintf(stderr, "framework_probe: the fake driver could not be created\n");
        return 2;
    }
    for (std::size_t at = 0; at < args.size();) {
        // The index after a step is at least 1, which leaves 0 free to mean a usage error.
        // Initialize with its two operands followed by Close moves at from 0 to 3 to 4.
        const std::size_t next = probe.Step(args, at);
        if (next == 0) {
            std::fprintf(stderr, "framework_probe: cannot run step '%s'\n", args[at].c_str());
            return 2;
        }
        at = next;
    }
    return 0;
}

}  // namespace
}  // namespace zelk::test

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: framework_probe STEP... (see the head of the source)\n");
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        return 2;
    }
    // The probe is local to Run, so its session is closed and its interfaces are released before
    // CoUninitialize.
    const int status = zelk::test::Run(std::vector<std::string>(argv + 1, argv + argc));
    CoUninitialize();
    return status;
}
