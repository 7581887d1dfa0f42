// Rows of the session, lock and error-record exports, and of the COM server's exports.
#include <windows.h>

#include <objbase.h>

#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export_sweep_rows.h"
#include "status_assertions.h"

namespace zelk::sweep {
namespace {

using zelk::testing::Hex;
using Text = std::shared_ptr<const std::string>;

// The rows' closures outlive the functions that build them. Shared ownership lets each closure
// keep its text alive without copying the bytes.
Text Share(std::string text) {
    return std::make_shared<const std::string>(std::move(text));
}

// Turns an empty Text into a null argument, so one closure covers both null and real strings. The
// pointer is borrowed and lasts only as long as the text it came from.
const char* CStr(const Text& text) {
    return text ? text->c_str() : nullptr;
}

// Needs a real string, so callers label null themselves. Text of up to 40 bytes appears in full;
// anything longer is reduced to its size.
std::string Quoted(const std::string& text) {
    return text.size() > 40 ? "a text of " + std::to_string(text.size()) + " bytes"
                            : "\"" + text + "\"";
}

// Differs from VI_NULL, so a Vi that was left alone can be told from one that was set to VI_NULL.
constexpr ViSession kNoSessionYet = 12345;

// InitWithOptions into a guarded Vi: a session it opens must be usable and close; on a failure
// Vi must hold VI_NULL.
Call InitInto(Text resource, Text options, ViBoolean idQuery, ViBoolean reset) {
    // Everything is captured by value because the call runs after the table of cases is gone. The
    // session handed in is ignored, as the call opens its own.
    return [=](ViSession, Checks& checks) {
        Slot<ViSession> vi(kNoSessionYet);
        const ViStatus status = ZelkMultifunction_InitWithOptions(CStr(resource), idQuery, reset,
                                                                  CStr(options), vi.Ptr());
        checks.Guard(vi.Guard());
        // Negative statuses are errors and positive ones are warnings, so a warning also counts as
        // an opened session that has to be closed.
        if (status >= 0) {
            checks.Expect(vi.Value() != VI_NULL && vi.Value() != kNoSessionYet,
                          "no session was written to Vi");
            // Closing serves both as a check that the handle is usable and as clean-up, so that
            // the row leaves no session behind.
            checks.Expect(ZelkMultifunction_close(vi.Value()) == 0,
                          "the new session did not close");
        } else {
            // The slot began with kNoSessionYet, so this passes only if the failing call wrote
            // VI_NULL itself.
            checks.Expect(vi.Value() == VI_NULL, "Vi does not hold VI_NULL after the failure");
        }
        return status;
    };
}

// A failed initialisation with a fixed description, recorded with session 0.
constexpr const char* kFailingOptions = "Simulate=yes";

// The status is dropped because failing is the purpose, and there is no session to close. What
// counts is the record left with session 0, whose code the rows below expect to be
// kBadOptionValue. The same options appear in the "a flag with a bad value" case, whose expected
// text quotes 'yes', so the two must change together.
void RecordKnownFailure() {
    ViSession vi = VI_NULL;
    ZelkMultifunction_InitWithOptions("", VI_FALSE, VI_FALSE, kFailingOptions, &vi);
}

void AddInitRows(Rows& rows) {
    // Only the pointer is copied into the closures, so the rows that use this share a single
    // megabyte.
    const Text big = Share(std::string(kMiB, 'A'));
    // The null check of Vi comes before anything else, and records nothing.
    for (const Text& resource : {Share(""), Text{}, big}) {
        const std::string what = resource ? Quoted(*resource) : "null";
        // The closure copies the shared pointer although the loop variable is a reference, so it
        // does not depend on the temporary list the loop runs over.
        rows.push_back(
            {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_init), "null Vi, resource " + what, On::Zero,
             [resource](ViSession, Checks&) {
                 return ZelkMultifunction_init(CStr(resource), VI_TRUE, VI_TRUE, nullptr);
             },
             kNullPointer, Recorded{}, false});
        // The null resource shows the order of the checks: with a null Vi the expected status is
        // kNullPointer, while the table below expects kInvalidValue for a null resource with a
        // good Vi.
        rows.push_back({ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_InitWithOptions),
                        "null Vi, resource " + what, On::Zero,
                        [resource](ViSession, Checks&) {
                            return ZelkMultifunction_InitWithOptions(CStr(resource), VI_TRUE,
                                                                     VI_TRUE, kSimulated, nullptr);
                        },
                        kNullPointer, Recorded{}, false});
    }

    struct Case {
        std::string label;
        // An empty pointer passes a null resource name; Share("") passes an empty one.
        Text resource;
        Text options;
        // Kept as raw ViBoolean values rather than bool, so that 2, 0x80 and 0xFF reach the driver
        // unchanged.
        ViBoolean idQuery;
        ViBoolean reset;
        ViStatus expected;
        std::optional<Recorded> recorded;
    };
    const Text simulated = Share(kSimulated);
    const std::vector<Case> cases = {
        // The option splitter skips text without "=", however long and whatever its bytes.
        {"1 MiB of bytes 0x80-0xFF and text without \"=\" before the options", Share(""),
         Share(HighBytes(kMiB / 2) + std::string(kMiB / 2, 'A') + ", " + kSimulated), VI_FALSE,
         VI_FALSE, 0, Recorded{}},
        // A simulated session does not examine its resource name.
        {"a 1 MiB resource name", Share(std::string(kMiB, 'A')), simulated, VI_FALSE, VI_FALSE, 0,
         Recorded{}},
        {"a resource name of bytes 0x80-0xFF", Share(HighBytes(300)), simulated, VI_FALSE, VI_FALSE,
         0, Recorded{}},
        // Any non-zero ViBoolean is true.
        {"IdQuery and Reset 2", Share(""), simulated, 2, 2, 0, Recorded{}},
        {"IdQuery and Reset 0x80", Share(""), simulated, 0x80, 0x80, 0, Recorded{}},
        {"IdQuery and Reset 0xFF", Share(""), simulated, 0xFF, 0xFF, 0, Recorded{}},
        // A null resource name is refused by Initialize.
        {"null resource", Text{}, simulated, VI_FALSE, VI_FALSE, kInvalidValue,
         Recorded{"parameter 'ResourceName'.", false}},
        // Failures leave VI_NULL in Vi and the driver's description with session 0.
        {"a flag with a bad value", Share(""), Share(kFailingOptions), VI_FALSE, VI_FALSE,
         kBadOptionValue, Recorded{"'yes'", false}},
        {"simulation without a slot", Share(""), Share("Simulate=true"), VI_FALSE, VI_FALSE,
         ZELKMULTIFUNCTION_ERROR_SPECIFIC_DRIVER_EXCEPTION, Recorded{"ZelkMultifunction: ", false}},
        {"an unknown DriverSetup key of bytes 0x80-0xFF", Share(""),
         Share(std::string(kSimulated) + "," + HighBytes(128) + "=1"), VI_FALSE, VI_FALSE,
         kInvalidValue, Recorded{"parameter 'optionsString'.", false}},
        // The message cannot be formatted with a 1 MiB insert: the reporter's fallback text and
        // DISP_E_EXCEPTION, which has no IVI-C status.
        {"a 1 MiB unknown DriverSetup key", Share(""),
         Share(std::string(kSimulated) + "," + std::string(kMiB, 'k') + "=1"), VI_FALSE, VI_FALSE,
         kUnmapped,
         Recorded{"Unable to retrieve and format error message from message table.", false}},
    };
    for (const Case& c : cases) {
        // The rows use session 0 because a failed initialisation has no session of its own and
        // leaves its description there.
        rows.push_back({ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_InitWithOptions), c.label,
                        On::Zero, InitInto(c.resource, c.options, c.idQuery, c.reset), c.expected,
                        c.recorded, false});
    }
}

void AddCloseRows(Rows& rows) {
    const char* name = ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_close);
    rows.push_back({name, "a session of its own, closed twice", On::None,
                    [](ViSession, Checks& checks) {
                        ViSession vi = VI_NULL;
                        // The status of the opening is not tested here. If it failed, vi would
                        // stay VI_NULL, the close below would return kInvalidSession as in the
                        // "session 0" row, and the row would miss its expected 0.
                        ZelkMultifunction_InitWithOptions("", VI_FALSE, VI_FALSE, kSimulated, &vi);
                        // The first close gives the row its status. The second uses the same
                        // handle and must be refused, which shows that the first one really
                        // removed the session.
                        const ViStatus status = ZelkMultifunction_close(vi);
                        checks.Expect(ZelkMultifunction_close(vi) == kInvalidSession,
                                      "the second close found the session");
                        return status;
                    },
                    0, std::nullopt, false});
    const Call close = [](ViSession vi, Checks&) { return ZelkMultifunction_close(vi); };
    rows.push_back({name, "stale session", On::Stale, close, kInvalidSession});
    rows.push_back({name, "unknown session", On::Unknown, close, kInvalidSession});
    // Session 0 has an error record that can be read and cleared, but it is not a session that can
    // be closed.
    rows.push_back({name, "session 0", On::Zero, close, kInvalidSession, Recorded{}});
}

// No value stands for a null CallerHasLock pointer, which is not the same as a pointer to
// VI_FALSE.
std::string Flag(std::optional<ViBoolean> flag) {
    return flag ? "CallerHasLock " + std::to_string(*flag) : "no CallerHasLock";
}

void AddLockRows(Rows& rows) {
    // The values beyond 0 and 1 matter because only exactly VI_TRUE counts as already holding the
    // lock. The initialisation flags differ: there any non-zero value is true.
    const std::optional<ViBoolean> flags[] = {std::nullopt, VI_FALSE, VI_TRUE, 2, 0x80, 0xFF};
    for (const std::optional<ViBoolean> flag : flags) {
        // Lock: VI_TRUE means the caller holds the lock already, so nothing happens; any other
        // value takes the lock and sets VI_TRUE. The row gives the lock back.
        const Call lock = [flag](ViSession vi, Checks& checks) {
            // Without a flag the slot is only filled with VI_FALSE and its address is not passed,
            // so the checks on it still hold.
            Slot<ViBoolean> held(flag.value_or(VI_FALSE));
            ViBoolean* pointer = flag ? held.Ptr() : nullptr;
            const ViStatus status = ZelkMultifunction_LockSession(vi, pointer);
            checks.Guard(held.Guard());
            // A refused handle took no lock, so the closure returns before the unlock below. The
            // flag must keep the value it was given.
            if (status != 0) {
                checks.Expect(held.Unchanged(), "CallerHasLock changed on a failure");
                return status;
            }
            // This also holds for a flag that was VI_TRUE from the start, since the call then
            // leaves it as it is.
            checks.Expect(!flag || held.Value() == VI_TRUE,
                          "CallerHasLock is " + std::to_string(held.Value()));
            // The unlock must match what was really taken. With flag 2 the lock is taken, the slot
            // becomes VI_TRUE, and the unlock releases it and sets VI_FALSE. With VI_TRUE nothing
            // was taken, so there is nothing to give back. A null flag takes the lock, and the
            // unlock gets the same null pointer.
            if (!flag || *flag != VI_TRUE) {
                checks.Expect(ZelkMultifunction_UnlockSession(vi, pointer) == 0,
                              "the lock was not given back");
                checks.Expect(!flag || held.Value() == VI_FALSE, "CallerHasLock stays set");
            }
            return status;
        };
        AddAcrossSessions(rows, ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_LockSession), Flag(flag),
                          lock, 0);

        // Unlock of a session this thread does not hold: nothing to release, flag unchanged.
        const Call unlock = [flag](ViSession vi, Checks& checks) {
            Slot<ViBoolean> held(flag.value_or(VI_FALSE));
            const ViStatus status =
                ZelkMultifunction_UnlockSession(vi, flag ? held.Ptr() : nullptr);
            checks.Guard(held.Guard());
            // Tested whatever the status is, so a refused handle must leave the flag alone as
            // well.
            checks.Expect(held.Unchanged(), "CallerHasLock changed");
            return status;
        };
        AddAcrossSessions(rows, ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_UnlockSession),
                          Flag(flag) + ", not held", unlock, 0);
    }
}

// Each closure here creates the state it reads, or clears it first, so the rows do not depend on
// what earlier rows left in the record. The description is a reference to the caller's string, so
// a closure that needs it later has to copy it.
void AddErrorRecordRows(Rows& rows, const std::string& knownDescription) {
    // The string rule over the description of a known failure recorded with session 0.
    const Producer describe = [](ViSession vi, ViInt32 size, ViChar* buffer, Checks& checks) {
        // The failure is recorded again on each call, so every buffer size starts from a fresh
        // record whatever the previous read did to it.
        RecordKnownFailure();
        // Starts at 1, which is not the expected code, so a code that was not written is noticed.
        Slot<ViStatus> code(1);
        const ViStatus status = ZelkMultifunction_GetError(vi, code.Ptr(), size, buffer);
        checks.Guard(code.Guard());
        // The code is tested for whatever size the string rule passes, so it has to arrive even
        // when the buffer cannot take the text.
        checks.Expect(code.Value() == kBadOptionValue, "the recorded code is not the failure's");
        return status;
    };
    AddStringRule(rows, ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_GetError), "a recorded failure",
                  On::Zero, describe, knownDescription, false);
    // The same over the live session's record of an attribute ID that does not exist.
    const Producer describeLive = [](ViSession vi, ViInt32 size, ViChar* buffer, Checks& checks) {
        ViInt32 value = 0;
        // Attribute ID 0 does not exist. The call is made only for the error it records with this
        // session, so its status and value are dropped.
        ZelkMultifunction_GetAttributeViInt32(vi, "", 0, &value);
        Slot<ViStatus> code(1);
        const ViStatus status = ZelkMultifunction_GetError(vi, code.Ptr(), size, buffer);
        checks.Guard(code.Guard());
        checks.Expect(code.Value() == kUnknownAttribute, "the recorded code is not the failure's");
        return status;
    };
    AddStringRule(rows, ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_GetError),
                  "a recorded unknown attribute", On::Live, describeLive,
                  "Attribute ID not recognized.", false);
    // A null ErrorCode is skipped; the description still arrives.
    rows.push_back({ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_GetError), "null ErrorCode", On::Zero,
                    [knownDescription](ViSession vi, Checks& checks) {
                        RecordKnownFailure();
                        // The description and its NUL have to fit in these 1024 bytes for the row
                        // to get its expected 0.
                        Canvas buffer(1024);
                        const ViStatus status =
                            ZelkMultifunction_GetError(vi, nullptr, 1024, buffer.Data());
                        // The call may write the text and its NUL, hence the size plus one; the
                        // bytes after that must be as they were.
                        checks.Guard(buffer.Untouched(knownDescription.size() + 1));
                        checks.Expect(buffer.Text() == knownDescription, "wrong description");
                        return status;
                    },
                    0, std::nullopt, false});

    // An empty record: code 0 and the empty text. Off the session nothing is written.
    const Call emptyRecord = [](ViSession vi, Checks& checks) {
        // The status is dropped because the closure also runs on stale and unknown handles, where
        // the GetError below supplies the kInvalidSession that those rows expect.
        ZelkMultifunction_ClearError(vi);
        // Any start value other than 0 would do: it shows that the 0 of an empty record was
        // written and not merely left there.
        Slot<ViStatus> code(77);
        Canvas buffer(16);
        const ViStatus status = ZelkMultifunction_GetError(vi, code.Ptr(), 16, buffer.Data());
        checks.Guard(code.Guard());
        // An empty text still costs one byte, its NUL. On a failure not even that byte may be
        // written.
        checks.Guard(buffer.Untouched(status == 0 ? 1 : 0));
        if (status == 0) {
            checks.Expect(code.Value() == 0 && buffer.Text().empty(), "the record is not empty");
        } else {
            checks.Expect(code.Unchanged(), "ErrorCode written on a failure");
        }
        return status;
    };
    rows.push_back({ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_GetError), "empty record", On::Live,
                    emptyRecord, 0, std::nullopt, false});
    rows.push_back({ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_GetError), "empty record", On::Zero,
                    emptyRecord, 0, std::nullopt, false});
    rows.push_back({ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_GetError), "stale session", On::Stale,
                    emptyRecord, kInvalidSession});
    rows.push_back({ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_GetError), "unknown session",
                    On::Unknown, emptyRecord, kInvalidSession});

    // The record is read back only after a success. The code starts at 1, so it must be
    // overwritten with 0 to pass, and the size 0 with a null buffer asks for no text.
    const Call clear = [](ViSession vi, Checks& checks) {
        const ViStatus status = ZelkMultifunction_ClearError(vi);
        if (status == 0) {
            ViStatus code = 1;
            ZelkMultifunction_GetError(vi, &code, 0, nullptr);
            checks.Expect(code == 0, "a record is left");
        }
        return status;
    };
    for (const On on : {On::Live, On::Zero}) {
        rows.push_back({ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_ClearError), "after a failure", on,
                        [clear](ViSession vi, Checks& checks) {
                            RecordKnownFailure();
                            return clear(vi, checks);
                        },
                        0, std::nullopt, false});
    }
    rows.push_back({ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_ClearError), "stale session",
                    On::Stale, clear, kInvalidSession});
    rows.push_back({ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_ClearError), "unknown session",
                    On::Unknown, clear, kInvalidSession});
}

void AddErrorMessageRows(Rows& rows) {
    struct Case {
        ViStatus code;
        // The message as stored, so the placeholders %1 and %2 are expected unfilled. An empty
        // string means that the code has no message.
        const char* text;
    };
    const Case cases[] = {
        {0, "Success."},
        {kNullPointer, "Null pointer passed for method %1, parameter %2."},
        {kInvalidSession, "Invalid session handle."},
        {INT_MIN, ""},
        {INT_MAX, ""},
        {-1, ""},
    };
    // Vi is not used: any handle gives the text. The fixed 256 bytes get the text and its NUL
    // and nothing after them.
    for (const On on : {On::Live, On::Stale, On::Unknown, On::Zero}) {
        for (const Case& c : cases) {
            // Copied into a string so that the closure owns its text and its length is at hand for
            // the checks.
            const std::string text = c.text;
            const ViStatus code = c.code;
            rows.push_back(
                {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_error_message), "code " + Hex(code), on,
                 [code, text](ViSession vi, Checks& checks) {
                     Canvas buffer(256);
                     const ViStatus status =
                         ZelkMultifunction_error_message(vi, code, buffer.Data());
                     // For "Success." the call may touch 9 bytes, the 8 characters and the NUL,
                     // and the other 247 must stay as they were.
                     checks.Guard(buffer.Untouched(text.size() + 1));
                     checks.Expect(buffer.Text() == text, "the text is \"" + buffer.Text() + "\"");
                     return status;
                 },
                 0});
        }
        // With no buffer the function returns the size it needs instead of 0. For code 0 that is
        // 9, as sizeof counts the 8 characters of "Success." and the NUL.
        rows.push_back(
            {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_error_message), "null buffer", on,
             [](ViSession vi, Checks&) { return ZelkMultifunction_error_message(vi, 0, nullptr); },
             static_cast<ViStatus>(sizeof "Success.")});
    }
}

// ---- The COM server's exports ------------------------------------------------------------------

template <class Function>
Function ServerExport(const char* name) {
    // Finds the DLL only if the process has already loaded it and takes no reference, so there is
    // nothing to free. A missing module and a missing export both give null, which callers must
    // test. Nothing checks that Function matches the export's real signature.
    const HMODULE module = GetModuleHandleW(L"ZelkMultifunction.dll");
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(module == nullptr ? nullptr : GetProcAddress(module, name)));
}

using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using PlainServerFunction = HRESULT(STDAPICALLTYPE*)();
using InstallFunction = HRESULT(STDAPICALLTYPE*)(BOOL, LPCWSTR);

// Any failure of the lookup counts as not registered. The answer is looked up on each call, so the
// same helper serves before and after a registration change.
std::optional<CLSID> ClassOf(const wchar_t* progId) {
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(progId, &clsid))) {
        return std::nullopt;
    }
    return clsid;
}

// After a registration row: the driver class is found by its ProgID and a session opens.
void ExpectUsable(Checks& checks) {
    // Finding the ProgID shows only that the entry exists. Opening a session shows that the class
    // behind it can really be created.
    checks.Expect(ClassOf(L"ZelkMultifunction.ZelkMultifunction").has_value(),
                  "the driver's ProgID is not registered");
    ViSession vi = VI_NULL;
    const ViStatus status =
        ZelkMultifunction_InitWithOptions("", VI_FALSE, VI_FALSE, kSimulated, &vi);
    checks.Expect(status == 0, "no session opens: " + Hex(status));
    // Only a session that was opened is closed, as after a failure there is no handle to give
    // back.
    if (status == 0) {
        ZelkMultifunction_close(vi);
    }
}

// {0D5C0F3E-7C2A-4B7E-9A51-3F2B8C6E1D40}: a class nobody registers.
constexpr CLSID kUnknownClass = {
    0x0D5C0F3E, 0x7C2A, 0x4B7E, {0x9A, 0x51, 0x3F, 0x2B, 0x8C, 0x6E, 0x1D, 0x40}};

void AddClassObjectRows(Rows& rows) {
    const char* name = "DllGetClassObject";
    struct Case {
        std::string label;
        const wchar_t* progId;  // null: kUnknownClass
        IID iid;
        // Passes a null pointer in place of the out slot.
        bool nullOut;
        HRESULT expected;
    };
    // The channel class has to be found by its ProgID for its row to pass, yet the factory request
    // is refused: the class is registered but cannot be created from outside.
    const Case cases[] = {
        {"the driver's class factory", L"ZelkMultifunction.ZelkMultifunction", IID_IClassFactory,
         false, S_OK},
        {"null out pointer", L"ZelkMultifunction.ZelkMultifunction", IID_IClassFactory, true,
         E_POINTER},
        {"an interface the factory lacks", L"ZelkMultifunction.ZelkMultifunction", IID_IDispatch,
         false, E_NOINTERFACE},
        {"a channel class", L"ZelkMultifunction.CounterChannel", IID_IClassFactory, false,
         CLASS_E_CLASSNOTAVAILABLE},
        {"an unknown class", nullptr, IID_IClassFactory, false, CLASS_E_CLASSNOTAVAILABLE},
    };
    for (const Case& c : cases) {
        rows.push_back({name, c.label, On::None,
                        [c](ViSession, Checks& checks) -> ViStatus {
                            // The export and the class are looked up when the row runs, not when
                            // it is built, so the row sees the registration as it is at that
                            // moment.
                            const auto getClassObject =
                                ServerExport<GetClassObjectFunction>("DllGetClassObject");
                            const std::optional<CLSID> clsid =
                                c.progId == nullptr ? kUnknownClass : ClassOf(c.progId);
                            checks.Expect(getClassObject != nullptr && clsid.has_value(),
                                          "export or class not found");
                            // The check above has already reported the missing export or class;
                            // this return only avoids calling through a null pointer or reading an
                            // empty CLSID.
                            if (getClassObject == nullptr || !clsid) {
                                return S_OK;
                            }
                            // A marker that is not null, so an out pointer the call cleared can be
                            // told from one it did not touch.
                            Slot<void*> out(reinterpret_cast<void*>(0x1234));
                            const HRESULT hr =
                                getClassObject(*clsid, c.iid, c.nullOut ? nullptr : out.Ptr());
                            checks.Guard(out.Guard());
                            if (SUCCEEDED(hr)) {
                                checks.Expect(out.Value() != nullptr, "no object handed out");
                                // The object comes with a reference that belongs to the caller.
                                // Kept, it would hold the factory, and a server that counts its
                                // objects could not be unloaded.
                                static_cast<IUnknown*>(out.Value())->Release();
                            } else if (!c.nullOut) {
                                // COM requires the out pointer to be null after a failure. The row
                                // with a null out pointer has no slot to test.
                                checks.Expect(out.Value() == nullptr, "out pointer not cleared");
                            }
                            return hr;
                        },
                        c.expected, std::nullopt, false});
    }
}

// The rows that remove the registration put it back before they end, because later rows and
// sessions need the driver's class.
void AddRegistrationRows(Rows& rows) {
    // The live session holds a driver object.
    rows.push_back({"DllCanUnloadNow", "while a session is open", On::None,
                    [](ViSession, Checks&) -> ViStatus {
                        const auto canUnloadNow =
                            ServerExport<PlainServerFunction>("DllCanUnloadNow");
                        // S_FALSE tells COM to keep the DLL loaded. E_FAIL differs from it, so a
                        // missing export cannot pass for the expected answer.
                        return canUnloadNow == nullptr ? E_FAIL : canUnloadNow();
                    },
                    S_FALSE, std::nullopt, false});

    // Registration again over the fixture's: idempotent, and the driver stays usable.
    rows.push_back({"DllRegisterServer", "twice over the existing registration", On::None,
                    [](ViSession, Checks& checks) -> ViStatus {
                        const auto registerServer =
                            ServerExport<PlainServerFunction>("DllRegisterServer");
                        if (registerServer == nullptr) {
                            return E_FAIL;
                        }
                        const HRESULT first = registerServer();
                        const HRESULT second = registerServer();
                        // The row returns the second result, which must be S_OK. As the first must
                        // equal it, both calls have to succeed.
                        checks.Expect(first == second, "the second registration differs");
                        ExpectUsable(checks);
                        return second;
                    },
                    S_OK, std::nullopt, false});

    // Unregistered, the class cannot be created: init gives 0x80000000 and records nothing.
    // Registered again, sessions open as before.
    rows.push_back(
        {"DllUnregisterServer", "then a session, then registration again", On::Zero,
         [](ViSession, Checks& checks) -> ViStatus {
             const auto unregisterServer = ServerExport<PlainServerFunction>("DllUnregisterServer");
             const auto registerServer = ServerExport<PlainServerFunction>("DllRegisterServer");
             // Both exports are needed before anything is removed. Otherwise a missing
             // DllRegisterServer would be noticed only after the registration was gone.
             if (unregisterServer == nullptr || registerServer == nullptr) {
                 return E_FAIL;
             }
             const HRESULT hr = unregisterServer();
             checks.Expect(!ClassOf(L"ZelkMultifunction.ZelkMultifunction"),
                           "the ProgID is still registered");
             // Starts with a value other than VI_NULL to show that Vi is cleared even when the
             // driver object cannot be created.
             ViSession vi = kNoSessionYet;
             const ViStatus status = ZelkMultifunction_InitWithOptions("", 0, 0, kSimulated, &vi);
             checks.Expect(status == kUnmapped && vi == VI_NULL,
                           "init without the class gave " + Hex(status));
             // Nothing between the removal and this call returns early, so the class is registered
             // again even when a check above has failed. A new early return would break that for
             // the rows that follow.
             checks.Expect(registerServer() == S_OK, "registration failed");
             ExpectUsable(checks);
             return hr;
         },
         S_OK, Recorded{}, false});

    // Installation per machine (the per-user switch, "user", changes the whole process's
    // registration mode for good; the registration tests of tests/driver run it in a process of
    // their own). Uninstalling is followed by installing again.
    struct Case {
        std::string label;
        // TRUE installs and FALSE uninstalls, as in DllInstall's first parameter.
        BOOL install;
        const wchar_t* commandLine;
    };
    // The "user1" row shows that the switch must match as a whole: a text that merely begins with
    // "user" still installs per machine.
    const Case cases[] = {
        {"install, no command line", TRUE, nullptr},
        {"install, empty command line", TRUE, L""},
        {"install, \"user1\" (per machine)", TRUE, L"user1"},
        {"uninstall, then install", FALSE, nullptr},
    };
    for (const Case& c : cases) {
        rows.push_back({"DllInstall", c.label, On::None,
                        [c](ViSession, Checks& checks) -> ViStatus {
                            const auto install = ServerExport<InstallFunction>("DllInstall");
                            if (install == nullptr) {
                                return E_FAIL;
                            }
                            const HRESULT hr = install(c.install, c.commandLine);
                            // Only the uninstall row comes through here. It has to install again
                            // before ExpectUsable, which needs the ProgID and a session.
                            if (!c.install) {
                                checks.Expect(!ClassOf(L"ZelkMultifunction.ZelkMultifunction"),
                                              "the ProgID is still registered");
                                checks.Expect(install(TRUE, nullptr) == S_OK,
                                              "installing again failed");
                            }
                            ExpectUsable(checks);
                            return hr;
                        },
                        S_OK, std::nullopt, false});
    }
}

}  // namespace

// Building these rows already calls the driver, because the expected description of the known
// failure is read from the driver itself and not written out here.
Rows SessionRows(const Context&) {
    Rows rows;
    AddInitRows(rows);
    AddCloseRows(rows);
    AddLockRows(rows);
    // Must come directly before the GetError below, so that session 0 holds this failure and not
    // some other record.
    RecordKnownFailure();
    ViStatus code = 0;
    // Filled with zeros, so the text is terminated even if the call writes nothing to it.
    std::vector<char> text(4096);
    ZelkMultifunction_GetError(VI_NULL, &code, static_cast<ViInt32>(text.size()), text.data());
    // The description becomes a temporary string that lives only until this call returns, which is
    // why closures that use it later hold a copy.
    AddErrorRecordRows(rows, text.data());
    AddErrorMessageRows(rows);
    return rows;
}

// Building these rows calls none of the server's exports; the lookups and the registration changes
// happen inside the row bodies. The class object rows come first and leave the registration as it
// is.
Rows ServerRows(const Context&) {
    Rows rows;
    AddClassObjectRows(rows);
    AddRegistrationRows(rows);
    return rows;
}

}  // namespace zelk::sweep
