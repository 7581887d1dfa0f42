// Rows of the operation functions: their null checks before the session, every function on the
// live session and off it, hostile selectors of the Configure functions, channel names and
// indexes, the string rule of the text outputs, the array rule of the FIFO reads, the fixed
// 256-byte outputs and numeric edges. The live session is simulated, so its answers are the
// simulated module's (eight counter, two DAC and sixteen digital-I/O channels; zeros from the
// FIFO reads).
#include <array>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "export_sweep_rows.h"
#include "status_assertions.h"

namespace zelk::sweep {
namespace {

using zelk::testing::Hex;

// The literal is above the signed 32-bit maximum, so the cast yields a negative status. The sign
// matters to the output checks below: they take status < 0 as a failure and then require the
// outputs to be unchanged.
constexpr ViStatus kUnknownChannelName = static_cast<ViStatus>(0xBFFA0020UL);

// A call that needs no output checks.
Call Plain(std::function<ViStatus(ViSession)> call) {
    // The closure holds its own copy of the call, so a row can run after the table it was built
    // from is gone. The Checks argument is ignored, which leaves the status as the result this
    // call reports.
    return [call](ViSession vi, Checks&) { return call(vi); };
}

// ---- Functions without outputs -----------------------------------------------------------------

void AddPlainRows(Rows& rows) {
    // One row set per entry: `live` is the status expected on the live session, while the
    // off-session expectations are left to the defaults of AddAcrossSessions.
    struct Case {
        const char* name;
        std::string label;
        std::function<ViStatus(ViSession)> call;
        ViStatus live;
    };
    // The string is captured by value in the WriteFile row below. A reference would dangle,
    // because the rows run after this function has returned and destroyed `big`.
    const std::string big(kMiB, 'x');
    // Functions that take just a session are stored directly by name. Those with more arguments
    // are wrapped in lambdas that fix everything but the session, so that both kinds fit the same
    // std::function type.
    const std::vector<Case> cases = {
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_Abort), "", ZelkMultifunction_Abort, 0},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_ClearFifo), "", ZelkMultifunction_ClearFifo, 0},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_ClearInterchangeWarnings), "",
         ZelkMultifunction_ClearInterchangeWarnings, 0},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_CloseLogFile), "no log open",
         ZelkMultifunction_CloseLogFile, 0},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_Disable), "", ZelkMultifunction_Disable, 0},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_Initiate), "", ZelkMultifunction_Initiate, 0},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_InvalidateAllAttributes), "",
         ZelkMultifunction_InvalidateAllAttributes, 0},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_ResetInterchangeCheck), "",
         ZelkMultifunction_ResetInterchangeCheck, 0},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_ResetWithDefaults), "",
         ZelkMultifunction_ResetWithDefaults, 0},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_SendSoftwareTrigger), "",
         ZelkMultifunction_SendSoftwareTrigger, 0},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_reset), "", ZelkMultifunction_reset, 0},
        // The calibration set and the password go to the module unchecked.
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_Load), "set INT_MIN",
         [](ViSession vi) { return ZelkMultifunction_Load(vi, INT_MIN); }, 0},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_Load), "set INT_MAX",
         [](ViSession vi) { return ZelkMultifunction_Load(vi, INT_MAX); }, 0},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_Save), "set and password INT_MIN",
         [](ViSession vi) { return ZelkMultifunction_Save(vi, INT_MIN, INT_MIN); }, 0},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_Save), "set and password INT_MAX",
         [](ViSession vi) { return ZelkMultifunction_Save(vi, INT_MAX, INT_MAX); }, 0},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_WriteFile), "null data",
         [](ViSession vi) { return ZelkMultifunction_WriteFile(vi, 1, INT_MIN, nullptr); }, 0},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_WriteFile), "1 MiB of data",
         [big](ViSession vi) { return ZelkMultifunction_WriteFile(vi, 1, 0, big.c_str()); }, 0},
        // Any non-zero ViBoolean is true; the channel name is passed whole, a list included.
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_ConfigureBackplaneConnection), "enabled 0xFF",
         [](ViSession vi) {
             // 0xFF differs from VI_TRUE, which is 1, yet the call is expected to succeed like one
             // that passes VI_TRUE.
             return ZelkMultifunction_ConfigureBackplaneConnection(vi, 0xFF, "CH1", 1004);
         },
         0},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_ConfigureBackplaneConnection),
         "the channel list \"CH1,CH2\"",
         [](ViSession vi) {
             // CH1 and CH2 are both counter channels, but the comma list is looked up as one name
             // and so is unknown. The Configure functions further down differ: they parse a
             // selector and accept a range such as "CH1-CH8".
             return ZelkMultifunction_ConfigureBackplaneConnection(vi, VI_TRUE, "CH1,CH2", 1004);
         },
         kUnknownChannelName},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_Write), "the port word -1",
         [](ViSession vi) { return ZelkMultifunction_Write(vi, -1); }, 0},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_Write), "the port word INT_MIN",
         [](ViSession vi) { return ZelkMultifunction_Write(vi, INT_MIN); }, 0},
    };
    for (const Case& c : cases) {
        AddAcrossSessions(rows, c.name, c.label, Plain(c.call), c.live);
    }
}

// Raw DAC values and calibration constants name their channel exactly ("CH%d", "DAC%d").
void AddChannelNameRows(Rows& rows) {
    // One name yields several rows that share the same expected status: six for a counter name
    // (SetRawDacHi, SetRawDacLo, GetRawDacHi, GetRawDacLo, Write2, Read2) and four for a DAC name
    // (SetRawDac, GetRawDac, Write2, Read2).
    struct Name {
        std::string label;
        // Shared ownership lets all rows of a name use one string, so the 1 MiB name is not copied
        // into each closure. It also keeps a null pointer distinct from an empty string.
        std::shared_ptr<const std::string> name;  // null: a null pointer
        bool counter;                             // a counter channel's name, else a DAC's
        ViStatus expected;
    };
    auto text = [](std::string t) { return std::make_shared<const std::string>(std::move(t)); };
    // The `counter` flag picks the functions a name is tried on, not what the name looks like.
    // "DAC1" with true is a valid DAC name given to the counter functions, and "CH1" with false is
    // the reverse; both must be unknown. Case matters here, so "ch1" fails, while the selector
    // "dio16" is accepted by Configure below.
    const std::vector<Name> names = {
        {"CH1", text("CH1"), true, 0},
        {"CH8", text("CH8"), true, 0},
        {"DAC2", text("DAC2"), false, 0},
        {"case counts", text("ch1"), true, kUnknownChannelName},
        {"case counts", text("dac1"), false, kUnknownChannelName},
        {"CH9", text("CH9"), true, kUnknownChannelName},
        {"DAC3", text("DAC3"), false, kUnknownChannelName},
        {"a DAC channel for a counter", text("DAC1"), true, kUnknownChannelName},
        {"a counter channel for a DAC", text("CH1"), false, kUnknownChannelName},
        {"a selector is no name", text("CH1-CH2"), true, kUnknownChannelName},
        {"empty", text(""), true, kUnknownChannelName},
        {"null", nullptr, true, kUnknownChannelName},
        {"null", nullptr, false, kUnknownChannelName},
        {"bytes 0x80-0xFF", text(HighBytes(128)), true, kUnknownChannelName},
        {"1 MiB", text(std::string(kMiB, 'C')), false, kUnknownChannelName},
    };
    for (const Name& n : names) {
        // This copy of the shared_ptr is what the closures capture. Capturing `n` by reference
        // would leave them pointing into a table that ends with this function.
        const auto name = n.name;
        // The pointer is taken when the row runs, not when it is built. Each closure that copies
        // `cstr` also holds the string's owner, so the characters stay valid for as long as the
        // row exists.
        auto cstr = [name] { return name ? name->c_str() : nullptr; };
        const std::string label = "channel " + TextLabel(name);
        if (n.counter) {
            // The setters get the extreme values INT_MIN and INT_MAX along with the name. For a
            // known name the expected status is still 0, so the value does not influence the
            // result.
            AddAcrossSessions(rows, ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_SetRawDacHi), label,
                              Plain([cstr](ViSession vi) {
                                  return ZelkMultifunction_SetRawDacHi(vi, cstr(), INT_MIN);
                              }),
                              n.expected);
            AddAcrossSessions(rows, ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_SetRawDacLo), label,
                              Plain([cstr](ViSession vi) {
                                  return ZelkMultifunction_SetRawDacLo(vi, cstr(), INT_MAX);
                              }),
                              n.expected);
            // Both getters share one body. `high` is captured by value and chooses the function at
            // run time, while the function name for the row is chosen here.
            for (const bool high : {true, false}) {
                const char* function = high ? ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_GetRawDacHi)
                                            : ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_GetRawDacLo);
                AddAcrossSessions(
                    rows, function, label,
                    [cstr, high](ViSession vi, Checks& checks) {
                        // The seed -7 differs from the simulated answer 0, so a value that was
                        // written can be told from one that was left alone. With a seed of 0 the
                        // two outcomes would look the same.
                        Slot<ViInt32> value(-7);
                        const ViStatus status =
                            high ? ZelkMultifunction_GetRawDacHi(vi, cstr(), value.Ptr())
                                 : ZelkMultifunction_GetRawDacLo(vi, cstr(), value.Ptr());
                        // The guard is checked before the status is considered, so a write beside
                        // the value is reported on failing calls as well.
                        checks.Guard(value.Guard());
                        // A simulated session receives no value: 0.
                        checks.Expect(status < 0 ? value.Unchanged() : value.Value() == 0,
                                      "the value is " + std::to_string(value.Value()));
                        return status;
                    },
                    n.expected);
            }
        } else {
            // A DAC channel has a single raw value, so this branch needs one setter and one getter
            // instead of the Hi and Lo pairs.
            AddAcrossSessions(rows, ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_SetRawDac), label,
                              Plain([cstr](ViSession vi) {
                                  return ZelkMultifunction_SetRawDac(vi, cstr(), INT_MIN);
                              }),
                              n.expected);
            AddAcrossSessions(
                rows, ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_GetRawDac), label,
                [cstr](ViSession vi, Checks& checks) {
                    Slot<ViInt32> value(-7);
                    const ViStatus status = ZelkMultifunction_GetRawDac(vi, cstr(), value.Ptr());
                    checks.Guard(value.Guard());
                    // The expectation follows the status actually returned, not n.expected,
                    // because the same call also runs off the live session, where a valid name can
                    // still fail and the slot must then keep -7.
                    checks.Expect(status < 0 ? value.Unchanged() : value.Value() == 0,
                                  "the value is " + std::to_string(value.Value()));
                    return status;
                },
                n.expected);
        }
        // Calibration constants of the channel, with the edges of their numbers. A simulated
        // read leaves the caller's value as it was.
        const char* channel = n.counter ? "counter" : "DAC";
        // Both types lie within the accepted 1000 to 1011 and below the date types 1010 and 1011.
        // A date type would ignore the name, so an unknown channel would give 0 and break the
        // expected statuses of this table.
        const ViInt32 type = n.counter ? 1000 : 1006;
        AddAcrossSessions(rows, ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_Write2),
                          std::string(channel) + " constant, " + label,
                          Plain([cstr, type](ViSession vi) {
                              // NaN and infinity go in as the constant's numbers. The expected
                              // status still comes from the name alone: "CH1" gives 0 and "CH9"
                              // gives the unknown-name status.
                              return ZelkMultifunction_Write2(
                                  vi, cstr(), type, std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity());
                          }),
                          n.expected);
        AddAcrossSessions(
            rows, ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_Read2),
            std::string(channel) + " constant, " + label,
            [cstr, type](ViSession vi, Checks& checks) {
                // The seed is finite so that the comparison with == works; a NaN seed would not
                // equal itself even when untouched.
                Slot<ViReal64> value(-DBL_MAX);
                const ViStatus status = ZelkMultifunction_Read2(
                    vi, cstr(), type, -std::numeric_limits<double>::infinity(), value.Ptr());
                checks.Guard(value.Guard());
                // There is no branch on the status, unlike in the raw DAC getters: a successful
                // simulated read and a failed one must both leave -DBL_MAX in place.
                checks.Expect(value.Value() == -DBL_MAX,
                              "the value is " + std::to_string(value.Value()));
                return status;
            },
            n.expected);
    }
}

// Calibration constant types outside 1000 to 1011 are refused before any name is looked up; the
// date constants (1010, 1011) ignore the name.
void AddConstantTypeRows(Rows& rows) {
    // This status is not the one for an unknown channel, 0xBFFA0020, so the rows can tell a
    // refused type from a refused name.
    constexpr ViStatus kUnknownName = static_cast<ViStatus>(0xBFFA0065UL);
    struct Case {
        ViInt32 type;
        const char* name;
        ViStatus expected;
    };
    // 999 and 1012 are the nearest values outside the range, and INT_MIN and INT_MAX the farthest.
    // They are paired with valid channel names, so the type alone causes the refusal. The last two
    // pair a date type with an unknown name and with a null one, and both must succeed.
    const Case cases[] = {
        {999, "CH1", kUnknownName},     {1012, "CH1", kUnknownName},
        {INT_MIN, "CH1", kUnknownName}, {INT_MAX, "DAC1", kUnknownName},
        {1010, "no such channel", 0},   {1011, nullptr, 0},
    };
    for (const Case& c : cases) {
        std::string label = "constant type " + std::to_string(c.type) + ", channel ";
        label += c.name != nullptr ? c.name : "(null)";
        // The closures capture this copy, since the array ends with the function. Copying the name
        // pointer is enough because it points to a string literal, which lives for the whole
        // program.
        const Case k = c;
        rows.push_back({ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_Write2), label, On::Live,
                        Plain([k](ViSession vi) {
                            return ZelkMultifunction_Write2(vi, k.name, k.type, 1.0, 2.0);
                        }),
                        c.expected});
        rows.push_back({ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_Read2), label, On::Live,
                        [k](ViSession vi, Checks& checks) {
                            // 4.5 has an exact binary representation, and an untouched value is
                            // compared with the same literal, so the equality test below needs no
                            // tolerance.
                            Slot<ViReal64> value(4.5);
                            const ViStatus status =
                                ZelkMultifunction_Read2(vi, k.name, k.type, 1.0, value.Ptr());
                            checks.Guard(value.Guard());
                            // A simulated read receives no value: the caller's stays.
                            checks.Expect(value.Value() == 4.5, "the value changed");
                            return status;
                        },
                        c.expected});
    }
}

// ---- Null checks, before the session ----------------------------------------------------------

void AddNullRows(Rows& rows) {
    // `parameter` is the name the recorded error text must contain. It becomes part of the row's
    // label too, which separates the several rows of ReadFifo and ReadLatest.
    struct Case {
        const char* name;
        std::string parameter;
        std::function<ViStatus(ViSession)> call;
    };
    // Some calls carry a second fault to pin down the order of checks. GetRawDac gets the name "["
    // and GetRawDacHi a null name, yet the null output must be what is reported, so it is checked
    // before the name is looked at.
    const std::vector<Case> cases = {
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_GetRawDac), "RawDac",
         [](ViSession vi) { return ZelkMultifunction_GetRawDac(vi, "[", nullptr); }},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_GetRawDacHi), "RawDacHi",
         [](ViSession vi) { return ZelkMultifunction_GetRawDacHi(vi, nullptr, nullptr); }},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_GetRawDacLo), "RawDacLo",
         [](ViSession vi) { return ZelkMultifunction_GetRawDacLo(vi, "CH1", nullptr); }},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_Read), "Data",
         [](ViSession vi) { return ZelkMultifunction_Read(vi, nullptr); }},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_Read2), "Value",
         [](ViSession vi) { return ZelkMultifunction_Read2(vi, "CH1", 1000, 0, nullptr); }},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_error_query), "ErrorCode",
         [](ViSession vi) {
             // A real buffer is passed for the message so that ErrorCode is the one null argument.
             // Its contents are not read, so it needs no initial value.
             char message[256];
             return ZelkMultifunction_error_query(vi, nullptr, message);
         }},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_self_test), "TestResult",
         [](ViSession vi) {
             char message[256];
             return ZelkMultifunction_self_test(vi, nullptr, message);
         }},
        // The actual sizes are checked in order, before the arrays.
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_ReadFifo), "DataActualSize",
         [](ViSession vi) {
             // The actual sizes of both Data and Time are null here, and the error must name
             // DataActualSize, the first in parameter order.
             ViInt32 size = 0;
             return ZelkMultifunction_ReadFifo(vi, 0, 1, 0, nullptr, nullptr, 0, nullptr, nullptr,
                                               0, nullptr, &size);
         }},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_ReadFifo), "TimeActualSize",
         [](ViSession vi) {
             // With Data's actual size supplied, those of Time and Fraction are both null, and
             // Time must be the one reported.
             ViInt32 size = 0;
             return ZelkMultifunction_ReadFifo(vi, 0, 1, 0, nullptr, &size, 0, nullptr, nullptr, 0,
                                               nullptr, nullptr);
         }},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_ReadFifo), "FractionActualSize",
         [](ViSession vi) {
             // The sizes of Data and Time are supplied, which leaves Fraction's. The three arrays
             // are null as well, but the size is reported because it is checked first.
             ViInt32 size = 0;
             ViInt32 other = 0;
             return ZelkMultifunction_ReadFifo(vi, 0, 1, 0, nullptr, &size, 0, nullptr, &other, 0,
                                               nullptr, nullptr);
         }},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_ReadLatest), "DataActualSize",
         [](ViSession vi) {
             // All four output pointers are null. The rows build up the order one step at a time:
             // this one expects DataActualSize, the next supplies it and expects Time, and the
             // last supplies Time too and expects Fraction.
             return ZelkMultifunction_ReadLatest(vi, 0, 0, nullptr, nullptr, nullptr, nullptr);
         }},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_ReadLatest), "Time",
         [](ViSession vi) {
             ViInt32 size = 0;
             return ZelkMultifunction_ReadLatest(vi, 0, 0, nullptr, &size, nullptr, nullptr);
         }},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_ReadLatest), "Fraction",
         [](ViSession vi) {
             ViInt32 size = 0;
             ViReal64 time = 0;
             return ZelkMultifunction_ReadLatest(vi, 0, 0, nullptr, &size, &time, nullptr);
         }},
    };
    // The null-pointer status replaces the usual off-session statuses. If a function looked up its
    // session before checking its pointers, these rows would get a session error instead.
    const OffSession nullCheckFirst{kNullPointer, kNullPointer, kNullPointer};
    for (const Case& c : cases) {
        // For RawDac this gives "Parameter RawDac is VI_NULL.". The same text is passed for the
        // live and the off-session runs, since the check does not depend on the session.
        const Recorded text{"Parameter " + c.parameter + " is VI_NULL."};
        AddAcrossSessions(rows, c.name, "null " + c.parameter, Plain(c.call), kNullPointer, text,
                          nullCheckFirst, text);
    }
}

// ---- Channel functions: selectors and numeric edges --------------------------------------------

void AddConfigureRows(Rows& rows) {
    using Configure = std::function<ViStatus(ViSession, const char*)>;
    // The selector stays a parameter of the call, so the loops below can run the same selector
    // cases against every function in the table.
    struct Function {
        const char* name;
        Configure call;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The numbers bound here are ones the functions accept, as the "CH1-CH8" rows confirm by
    // expecting 0. A failure in the selector rows therefore comes from the selector.
    const Function counter[] = {
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_ConfigureInput),
         [](ViSession vi, const char* selector) {
             return ZelkMultifunction_ConfigureInput(vi, selector, 0x80, 1000, 1000, 5.0, 1000);
         }},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_ConfigureRPM),
         [](ViSession vi, const char* selector) {
             return ZelkMultifunction_ConfigureRPM(vi, selector, 60, 1000);
         }},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_ConfigureThreshold),
         [](ViSession vi, const char* selector) {
             return ZelkMultifunction_ConfigureThreshold(vi, selector, 1.0, 0.1, 1000);
         }},
    };
    for (const Function& f : counter) {
        for (const SelectorCase& c : CounterSelectorCases()) {
            const auto selector = c.selector;
            const Configure call = f.call;
            // Both the status and the recorded error derive from c.set, the outcome the selector
            // case carries. These rows run on the live session alone; the two sets after the inner
            // loop cover the others.
            rows.push_back({f.name, "selector " + TextLabel(selector), On::Live,
                            Plain([call, selector](ViSession vi) {
                                return call(vi, selector ? selector->c_str() : nullptr);
                            }),
                            c.set, RecordedFor(c.set)});
        }
        // "CH1-CH8" spans all eight counter channels of the simulated module. The init capture
        // copies the function out of `f`, which is an element of a local array and would not
        // outlive this function.
        AddAcrossSessions(rows, f.name, "CH1-CH8",
                          Plain([call = f.call](ViSession vi) { return call(vi, "CH1-CH8"); }), 0);
        // No channel: nothing configured and no session touched.
        AddAcrossSessions(rows, f.name, "selector \"[]\"",
                          Plain([call = f.call](ViSession vi) { return call(vi, "[]"); }), 0,
                          Recorded{}, OffSession{0, 0, 0});
    }
    // Numbers at their edges pass unchecked to the simulated module.
    struct Edge {
        const char* name;
        std::string label;
        std::function<ViStatus(ViSession)> call;
        ViStatus expected;
    };
    // These rows vary the numbers and keep a valid single channel, the reverse of the selector
    // rows above. One call may hold several extreme values, since most of the rows expect success.
    const std::vector<Edge> edges = {
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_ConfigureInput), "NaN range, INT_MIN coupling",
         [nan](ViSession vi) {
             // Input type and mode 1001 and 1001 form a matching pair, like the 1000 and 1000 used
             // in the table above. The NaN range and the INT_MIN coupling are then the odd
             // arguments, and neither is refused.
             return ZelkMultifunction_ConfigureInput(vi, "CH3", 2, 1001, 1001, nan, INT_MIN);
         },
         0},
        // The input type and mode must be one of the two matching pairs.
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_ConfigureInput), "INT_MIN input type and mode",
         [nan](ViSession vi) {
             // The type and mode are equal here and still refused, so being equal is not enough to
             // count as a matching pair.
             return ZelkMultifunction_ConfigureInput(vi, "CH3", 2, INT_MIN, INT_MIN, nan, 1000);
         },
         kInvalidValue},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_ConfigureInput), "INT_MAX input type and mode",
         [nan](ViSession vi) {
             return ZelkMultifunction_ConfigureInput(vi, "CH3", 2, INT_MAX, INT_MAX, nan, 1000);
         },
         kInvalidValue},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_ConfigureRPM), "INT_MIN teeth, INT_MAX state",
         [](ViSession vi) { return ZelkMultifunction_ConfigureRPM(vi, "CH3", INT_MIN, INT_MAX); },
         0},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_ConfigureThreshold), "infinite level",
         [inf, nan](ViSession vi) {
             // Negative infinity is the level and NaN the argument after it. Both must get through
             // without a range check turning them away.
             return ZelkMultifunction_ConfigureThreshold(vi, "CH3", -inf, nan, INT_MIN);
         },
         0},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_Configure), "NaN range, INT_MAX enums",
         [nan](ViSession vi) {
             // INT_MAX and INT_MIN do not match each other, and the call still succeeds. The pair
             // rule of ConfigureInput does not apply to this function.
             return ZelkMultifunction_Configure(vi, "DIO3", INT_MAX, INT_MIN, nan);
         },
         0},
    };
    for (const Edge& e : edges) {
        rows.push_back({e.name, e.label, On::Live, Plain(e.call), e.expected});
    }
    // Digital I/O channels.
    struct DioCase {
        const char* selector;
        ViStatus expected;
    };
    // The sixteen channels set the limits: "DIO17" is one past the end, and "DIO0-DIO2" fails as a
    // whole although DIO1 and DIO2 exist. The end number 99999999999 does not fit in 32 bits and
    // is refused as an invalid range, not as an unknown name. "[DIO1" lacks its closing bracket,
    // while "[]" is well formed and selects nothing.
    const DioCase dio[] = {
        {"DIO1-DIO16", 0},
        {"dio16", 0},
        {"DIO17", kUnknownPhysicalName},
        {"DIO0-DIO2", kUnknownPhysicalName},
        {"CH1", kUnknownPhysicalName},
        {"DIO1-DIO99999999999", kInvalidRange},
        {"[DIO1", kBadlyFormedSelector},
        {"[]", 0},
    };
    for (const DioCase& c : dio) {
        // The string is copied into the closure, which hands out c_str() when it runs. It also
        // serves to build the label.
        const std::string selector = c.selector;
        rows.push_back({ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_Configure),
                        "selector \"" + selector + "\"", On::Live, Plain([selector](ViSession vi) {
                            return ZelkMultifunction_Configure(vi, selector.c_str(), 1001, 1001,
                                                               5.0);
                        }),
                        c.expected, RecordedFor(c.expected)});
    }
    AddAcrossSessions(rows, ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_Configure), "DIO1",
                      Plain([](ViSession vi) {
                          return ZelkMultifunction_Configure(vi, "DIO1", 1000, 1000, 0.0);
                      }),
                      0);
}

// ---- Text outputs ------------------------------------------------------------------------------

void AddTextRows(Rows& rows) {
    using NameFunction = ViStatus(_VI_FUNC*)(ViSession, ViInt32, ViInt32, ViChar[]);
    // `count` is the highest valid index, because the indexes start at 1, and `first` is the exact
    // text expected at index 1.
    struct Collection {
        const char* name;
        NameFunction function;
        ViInt32 count;
        const char* first;
    };
    const Collection collections[] = {
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_GetCounterChannelName),
         ZelkMultifunction_GetCounterChannelName, 8, "CH1"},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_GetDacChannelName),
         ZelkMultifunction_GetDacChannelName, 2, "DAC1"},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_GetDioChannelName),
         ZelkMultifunction_GetDioChannelName, 16, "DIO1"},
    };
    for (const Collection& c : collections) {
        const NameFunction function = c.function;
        // Indexes outside 1 to Count: the collection's invalid value, and Name untouched.
        for (const ViInt32 index :
             {ViInt32{INT_MIN}, ViInt32{-1}, ViInt32{0}, c.count + 1, ViInt32{INT_MAX}}) {
            // For the eight counter channels the indexes are INT_MIN, -1, 0, 9 and INT_MAX; for
            // the two DACs the fourth is 3, and for the sixteen digital channels 17. The values 0
            // and Count + 1 would catch an index treated as zero-based or a bound that is off by
            // one.
            AddAcrossSessions(
                rows, c.name, "index " + std::to_string(index),
                [function, index](ViSession vi, Checks& checks) {
                    Canvas name(64);
                    const ViStatus status = function(vi, index, 64, name.Data());
                    // Zero allowed bytes means the whole buffer must be as it was. Not even a
                    // terminating NUL may be written for a refused index.
                    checks.Guard(name.Untouched(0));
                    return status;
                },
                kInvalidValue, Recorded{"parameter 'Index'.", false});
        }
        // The adapter fixes the index at 1 and leaves size and buffer open, which lets
        // AddStringRule try buffers of its choosing against the known text.
        const Producer produce = [function](ViSession vi, ViInt32 size, ViChar* buffer, Checks&) {
            return function(vi, 1, size, buffer);
        };
        AddStringRule(rows, c.name, "index 1", On::Live, produce, c.first);
        AddAcrossSessions(
            rows, c.name, "index Count",
            [function, count = c.count](ViSession vi, Checks& checks) {
                Canvas name(64);
                const ViStatus status = function(vi, count, 64, name.Data());
                // On success the function may write the name and its NUL, so a three-character
                // name allows 4 bytes and the remaining 60 must be unchanged. On any other status
                // nothing may be written.
                checks.Guard(name.Untouched(status == 0 ? name.Text().size() + 1 : 0));
                return status;
            },
            0);
    }
    // Texts a simulated session gives empty.
    struct Empty {
        const char* name;
        Producer produce;
    };
    // The producers share one signature although ReadFile takes an extra number. It gets INT_MIN,
    // which the simulated session must accept, since the rows below expect success.
    const Empty empties[] = {
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_ReadFile),
         [](ViSession vi, ViInt32 size, ViChar* buffer, Checks&) {
             return ZelkMultifunction_ReadFile(vi, INT_MIN, size, buffer);
         }},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_GetNextCoercionRecord),
         [](ViSession vi, ViInt32 size, ViChar* buffer, Checks&) {
             return ZelkMultifunction_GetNextCoercionRecord(vi, size, buffer);
         }},
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_GetNextInterchangeWarning),
         [](ViSession vi, ViInt32 size, ViChar* buffer, Checks&) {
             return ZelkMultifunction_GetNextInterchangeWarning(vi, size, buffer);
         }},
    };
    for (const Empty& e : empties) {
        AddStringRule(rows, e.name, "empty text", On::Live, e.produce, "");
        const Producer produce = e.produce;
        // AddStringRule was asked for live rows, so these add the off-session runs with a buffer
        // of ordinary size.
        AddAcrossSessions(
            rows, e.name, "a buffer of 16",
            [produce](ViSession vi, Checks& checks) {
                Canvas buffer(16);
                const ViStatus status = produce(vi, 16, buffer.Data(), checks);
                // An empty text still writes its NUL, so one byte of the 16 may change on success
                // and none on a failure.
                checks.Guard(buffer.Untouched(status == 0 ? 1 : 0));
                return status;
            },
            0);
    }
}

// ---- Logs --------------------------------------------------------------------------------------

void AddLogRows(Rows& rows) {
    // The library's refusal of an access mode has no IVI-C status of its own.
    const ViStatus badMode = ZELKMULTIFUNCTION_ERROR_SPECIFIC_DRIVER_EXCEPTION;
    // One status covers the three ways the file itself can fail here: a missing folder, a null
    // name and a name of 1 MiB.
    const ViStatus cannotOpen = static_cast<ViStatus>(0xBFFA0002UL);
    struct Case {
        std::string label;
        std::shared_ptr<const std::string> file;
        std::shared_ptr<const std::string> mode;
        ViStatus expected;
    };
    auto text = [](std::string t) { return std::make_shared<const std::string>(std::move(t)); };
    // Each case has one fault. The cases with a bad mode use a plain file name, and the cases with
    // a bad file use an accepted mode, so the expected status shows which argument was refused.
    const Case cases[] = {
        {"a folder that does not exist", text("no-such-folder/sweep.log"), text("w"), cannotOpen},
        {"an access mode other than w and a", text("export_sweep.log"), text("r+"), badMode},
        {"a null access mode", text("export_sweep.log"), nullptr, badMode},
        {"a null file name", nullptr, text("w"), cannotOpen},
        {"a 1 MiB file name", text(std::string(kMiB, 'f')), text("a"), cannotOpen},
        {"a 1 MiB access mode", text("export_sweep.log"), text(std::string(kMiB, 'w')), badMode},
    };
    for (const Case& c : cases) {
        const auto file = c.file;
        const auto mode = c.mode;
        // The row keeps the shared_ptr copies, and a null one becomes a null pointer at the call.
        // An empty string would be a different case and is not what these rows test.
        rows.push_back({ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_OpenLogFile), c.label, On::Live,
                        Plain([file, mode](ViSession vi) {
                            return ZelkMultifunction_OpenLogFile(vi, file ? file->c_str() : nullptr,
                                                                 mode ? mode->c_str() : nullptr);
                        }),
                        c.expected, std::nullopt, false});
    }
    AddAcrossSessions(rows, ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_OpenLogFile),
                      "then closed again", Plain([](ViSession vi) {
                          // Mode "w" is accepted, and the relative name puts the file in the
                          // working directory of the test process.
                          const ViStatus status =
                              ZelkMultifunction_OpenLogFile(vi, "export_sweep.log", "w");
                          // The log is closed again so that it does not stay open on the shared
                          // live session for the rows that follow. After a failed open there is
                          // nothing to close.
                          if (status == 0) {
                              ZelkMultifunction_CloseLogFile(vi);
                          }
                          // The row is judged by the status of the open; the status of the close
                          // is dropped.
                          return status;
                      }),
                      0, std::nullopt, OffSession{}, Recorded{}, false);
}

// ---- The port word -----------------------------------------------------------------------------

void AddPortRows(Rows& rows) {
    // Bits 16 to 31 are sent but not kept: a simulated Read gives the sixteen channel bits.
    struct Case {
        ViInt32 written;
        ViInt32 read;
    };
    // The expected value is the lower 16 bits of the word written: 0x12345678 gives 0x5678, and
    // INT_MIN, with just bit 31 set, gives 0. Both -1 and INT_MAX have all lower bits set and give
    // 0xFFFF.
    for (const Case c :
         {Case{-1, 0xFFFF}, Case{INT_MIN, 0}, Case{0x12345678, 0x5678}, Case{INT_MAX, 0xFFFF}}) {
        rows.push_back({ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_Read),
                        "after writing " + Hex(c.written), On::Live,
                        [c](ViSession vi, Checks& checks) {
                            // Writing inside the same call makes the row independent of what
                            // earlier rows left in the port. The write's own status is not
                            // examined here; AddPlainRows has rows for that.
                            ZelkMultifunction_Write(vi, c.written);
                            // The expected words lie between 0 and 0xFFFF, so the negative seed -5
                            // cannot be mistaken for one of them.
                            Slot<ViInt32> data(-5);
                            const ViStatus status = ZelkMultifunction_Read(vi, data.Ptr());
                            checks.Guard(data.Guard());
                            checks.Expect(data.Value() == c.read, "read " + Hex(data.Value()));
                            return status;
                        },
                        0});
    }
    AddAcrossSessions(
        rows, ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_Read), "the port word",
        [](ViSession vi, Checks& checks) {
            Slot<ViInt32> data(-5);
            const ViStatus status = ZelkMultifunction_Read(vi, data.Ptr());
            checks.Guard(data.Guard());
            // A successful read is not compared with a value, because the word depends on what was
            // last written to the session. The rows above cover the values.
            if (status < 0) {
                checks.Expect(data.Unchanged(), "Data written on a failure");
            }
            return status;
        },
        0);
}

// ---- Arrays ------------------------------------------------------------------------------------

// A simulated read delivers eight values per array.
constexpr std::size_t kSimulatedValues = 8;

// One caller array of `size` doubles and its actual size; null when `present` is false.
struct ArrayOut {
    // A size of zero or less still gets a 16-byte buffer, so the function receives a real pointer
    // and any write through it is noticed. Testing the sign before the cast matters: -1 cast to
    // std::size_t would ask for an enormous buffer. The seed -3 of `actual` lies outside the
    // possible counts, 0 to 8.
    ArrayOut(ViInt32 size_, bool present_)
        : size(size_),
          present(present_),
          values(size_ > 0 ? static_cast<std::size_t>(size_) * sizeof(ViReal64) : 16),
          actual(-3) {}

    // The buffer exists even when `present` is false; the function is merely not given its
    // address.
    ViReal64* Values() { return present ? reinterpret_cast<ViReal64*>(values.Data()) : nullptr; }

    // The array rule: a null array leaves its actual size; otherwise min(size, available)
    // values (a negative size counts as 0) and that count as the actual size.
    void Check(ViStatus status, Checks& checks, const std::string& what) {
        checks.Guard(actual.Guard());
        // kUnmapped is let through although it is a failure status: it reports that one array was
        // null, while the other arrays are still filled and need the full check. After any other
        // failure neither the values nor the actual size may have changed.
        if (status < 0 && status != kUnmapped) {
            checks.Guard(values.Untouched(0));
            checks.Expect(actual.Unchanged(), what + " actual size written on a failure");
            return;
        }
        // The sign is tested before the cast, as in the constructor. With eight values available,
        // a size of -1 gives 0, 7 gives 7, and both 9 and 4096 give 8.
        const std::size_t copied =
            present ? std::min<std::size_t>(size > 0 ? static_cast<std::size_t>(size) : 0,
                                            kSimulatedValues)
                    : 0;
        // The count is turned into bytes of 8 per double. For a size of 9 the buffer has 72 bytes,
        // of which 64 may change, so the ninth element must be intact.
        checks.Guard(values.Untouched(copied * sizeof(ViReal64)));
        // A null array and an array of size 0 both copy nothing but differ here: the null one
        // leaves the actual size at -3, while size 0 must set it to 0.
        if (!present) {
            checks.Expect(actual.Unchanged(), what + " actual size written for a null array");
        } else {
            checks.Expect(actual.Value() == static_cast<ViInt32>(copied),
                          what + " actual size " + std::to_string(actual.Value()));
        }
    }

    // Kept signed and passed to the function exactly as given, so negative sizes reach it.
    ViInt32 size;
    bool present;
    Canvas values;
    Slot<ViInt32> actual;
};

// ReadFifo into three guarded arrays of `size` doubles (null where `present` says so), each
// checked by the array rule.
Call ReadFifoInto(ViInt32 timeout, ViInt32 scans, ViInt32 size, std::array<bool, 3> present) {
    // The parameters are captured by value, and the buffers are created inside the closure. Each
    // run thus starts with fresh seeds, which matters because AddAcrossSessions runs one call on
    // several sessions.
    return [=](ViSession vi, Checks& checks) {
        ArrayOut data(size, present[0]), time(size, present[1]), fraction(size, present[2]);
        const ViStatus status = ZelkMultifunction_ReadFifo(
            vi, timeout, scans, data.size, data.Values(), data.actual.Ptr(), time.size,
            time.Values(), time.actual.Ptr(), fraction.size, fraction.Values(),
            fraction.actual.Ptr());
        // The three outputs are judged separately under the one shared status. With the second
        // array null, Data and Fraction must hold eight values although the status is kUnmapped.
        data.Check(status, checks, "Data");
        time.Check(status, checks, "Time");
        fraction.Check(status, checks, "Fraction");
        return status;
    };
}

// ReadLatest into a guarded array: Time and Fraction receive the simulated 0 after a read that
// succeeded, whatever the array copy gave, and stay as they were after a failed one.
Call ReadLatestInto(ViInt32 timeout, ViInt32 size, bool present) {
    return [=](ViSession vi, Checks& checks) {
        ArrayOut data(size, present);
        // The seed -1.0 differs from the simulated 0, so the checks below can tell a written value
        // from an untouched one.
        Slot<ViReal64> time(-1.0), fraction(-1.0);
        const ViStatus status = ZelkMultifunction_ReadLatest(
            vi, timeout, data.size, data.Values(), data.actual.Ptr(), time.Ptr(), fraction.Ptr());
        data.Check(status, checks, "Data");
        checks.Guard(time.Guard());
        checks.Guard(fraction.Guard());
        // kUnmapped counts as a completed read just when this call passed a null array. If it came
        // back with an array present, Time and Fraction would have to be unchanged, as after any
        // other failure.
        if (status >= 0 || (status == kUnmapped && !present)) {
            checks.Expect(time.Value() == 0 && fraction.Value() == 0, "time and fraction not 0");
        } else {
            checks.Expect(time.Unchanged() && fraction.Unchanged(),
                          "time or fraction written on a failure");
        }
        return status;
    };
}

void AddArrayRows(Rows& rows) {
    // The sizes surround the eight simulated values with 7, 8 and 9. The expected actual sizes are
    // 0, 0, 0, 1, 7, 8, 8 and 8 in this order.
    const ViInt32 sizes[] = {INT_MIN, -1, 0, 1, 7, 8, 9, 4096};
    for (const ViInt32 size : sizes) {
        // Status 0 is expected for every size, so an array that is too small or has a negative
        // size shortens the result without an error or a warning.
        rows.push_back({ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_ReadFifo),
                        "array sizes " + std::to_string(size), On::Live,
                        ReadFifoInto(1000, 5, size, {true, true, true}), 0});
        rows.push_back({ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_ReadLatest),
                        "array size " + std::to_string(size), On::Live,
                        ReadLatestInto(1000, size, true), 0});
    }
    // A null caller array: 0x80000000 for that output, nothing recorded, the others filled.
    for (int missing = 0; missing < 3; ++missing) {
        // For missing = 0 the flags are false, true, true, and the label reads "null array 1 of
        // 3". The size stays 8 for the null array too, so the null pointer alone decides.
        rows.push_back({ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_ReadFifo),
                        "null array " + std::to_string(missing + 1) + " of 3", On::Live,
                        ReadFifoInto(1000, 5, 8, {missing != 0, missing != 1, missing != 2}),
                        kUnmapped, Recorded{}});
    }
    rows.push_back({ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_ReadLatest), "null data array",
                    On::Live, ReadLatestInto(1000, 8, false), kUnmapped, Recorded{}});
    // Time-outs and scan counts at their edges: the simulated module answers at once.
    for (const ViInt32 edge : {ViInt32{INT_MIN}, ViInt32{-1}, ViInt32{0}, ViInt32{INT_MAX}}) {
        // The same edge serves as time-out and as scan count. Array size 8 holds everything the
        // simulated read delivers, so the actual size must be 8 on the live session even for a
        // scan count of INT_MIN.
        AddAcrossSessions(rows, ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_ReadFifo),
                          "time-out and scans " + std::to_string(edge),
                          ReadFifoInto(edge, edge, 8, {true, true, true}), 0);
        AddAcrossSessions(rows, ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_ReadLatest),
                          "time-out " + std::to_string(edge), ReadLatestInto(edge, 8, true), 0);
    }
}

// ---- The inherent queries: fixed 256-byte outputs ----------------------------------------------

void AddQueryRows(Rows& rows, const Context& context) {
    // The text and its NUL within 256 bytes, nothing after them.
    auto checkText = [](const Canvas& buffer, ViStatus status, Checks& checks) {
        const std::string text = buffer.Text();
        // A text of at most 255 characters leaves room for the NUL in the 256 bytes. The test is
        // skipped on a failure, when no text is due.
        checks.Expect(status < 0 || text.size() < 256, "no NUL within 256 bytes");
        // A text of 20 characters may change 21 bytes. The limit of 256 keeps the permitted range
        // within the buffer when no NUL was found.
        checks.Guard(
            buffer.Untouched(status < 0 ? 0 : std::min<std::size_t>(text.size() + 1, 256)));
    };
    AddAcrossSessions(
        rows, ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_error_query), "",
        [checkText](ViSession vi, Checks& checks) {
            Slot<ViInt32> code(INT_MIN);
            Canvas message(256);
            const ViStatus status = ZelkMultifunction_error_query(vi, code.Ptr(), message.Data());
            checks.Guard(code.Guard());
            checkText(message, status, checks);
            if (status < 0) {
                checks.Expect(code.Unchanged(), "ErrorCode written on a failure");
            }
            return status;
        },
        0);
    // Several seeds make the failure check stronger. A function that stored -1 on a failure would
    // go unnoticed with the seed -1 but not with SHRT_MIN or SHRT_MAX.
    for (const ViInt16 initial : {ViInt16{-1}, ViInt16{SHRT_MIN}, ViInt16{SHRT_MAX}}) {
        AddAcrossSessions(
            rows, ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_self_test),
            "TestResult " + std::to_string(initial),
            [checkText, initial](ViSession vi, Checks& checks) {
                Slot<ViInt16> result(initial);
                Canvas message(256);
                const ViStatus status =
                    ZelkMultifunction_self_test(vi, result.Ptr(), message.Data());
                checks.Guard(result.Guard());
                checkText(message, status, checks);
                if (status < 0) {
                    checks.Expect(result.Unchanged(), "TestResult written on a failure");
                }
                return status;
            },
            0);
    }
    AddAcrossSessions(
        rows, ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_revision_query), "",
        [checkText](ViSession vi, Checks& checks) {
            // Each buffer has its own guards, so the two texts are checked separately, and a
            // driver revision that ran past its end would be reported.
            Canvas driver(256), instrument(256);
            const ViStatus status =
                ZelkMultifunction_revision_query(vi, driver.Data(), instrument.Data());
            checkText(driver, status, checks);
            checkText(instrument, status, checks);
            return status;
        },
        0);
    // Null buffers follow the string rule: nothing written; the instrument revision's copy
    // result, its length + 1, is the status.
    char firmware[256] = "";
    // The expected status below depends on the length of this text, so the live session must
    // already be open when the rows are built, not just when they run. The array starts zeroed,
    // which keeps strlen within bounds if nothing is written.
    ZelkMultifunction_GetAttributeViString(context.live, "", IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION,
                                           sizeof firmware, firmware);
    // A firmware text of 5 characters gives the expected status 6, which is positive and so no
    // failure. With real buffers the same function returns 0.
    rows.push_back(
        {ZELK_SWEEP_EXPORT_NAME(ZelkMultifunction_revision_query), "null buffers", On::Live,
         Plain([](ViSession vi) { return ZelkMultifunction_revision_query(vi, nullptr, nullptr); }),
         static_cast<ViStatus>(std::strlen(firmware) + 1)});
}

}  // namespace

// Most helpers are given just the row list; AddQueryRows also takes the context, because it
// queries the live session while building its rows. The rows are appended in the order of these
// calls.
Rows OperationRows(const Context& context) {
    Rows rows;
    AddPlainRows(rows);
    AddChannelNameRows(rows);
    AddConstantTypeRows(rows);
    AddNullRows(rows);
    AddConfigureRows(rows);
    AddTextRows(rows);
    AddLogRows(rows);
    AddPortRows(rows);
    AddArrayRows(rows);
    AddQueryRows(rows, context);
    return rows;
}

}  // namespace zelk::sweep
