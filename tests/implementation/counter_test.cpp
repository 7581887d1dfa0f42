// Counter channels: the collection CH1..CHn, every property of a channel (requests, wire values,
// cache and simulation), the channel-name properties and the three configuration sequences,
// simulated and against fake mainframes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "implementation/Multifunction.h"
#include "implementation/MultifunctionCounter.h"
#include "implementation/State.h"
#include "library/LibrarySession.h"

namespace zelk::coretest {
namespace {

using Channel = LibMultifunctionCounterChannel;

// Typed as signed 32-bit values, the codes with their top bit set are negative and those without
// it are positive. The tests rely on that split: a negative reply status counts as a failure,
// while a positive one is a warning that is passed on.
constexpr std::int32_t kCountMismatch = StatusCode(0xBAAD002Cu);
constexpr std::int32_t kChannelOutsideCache = StatusCode(0x80094001u);
constexpr std::int32_t kModuleError = StatusCode(0x80070057u);  // any negative reply status
constexpr std::int32_t kModuleWarning = 0x00000005;             // any positive reply status

// ---------------------------------------------------------------------------------------------
// The property table as the module documents it, written out independently of the driver's.

enum class Wire { Real, Int32, Bool };

// One row drives four tests, so numbers of every wire form are held as double. A 32-bit integer
// and a bool convert to double and back exactly, which is why the tests may compare these fields
// with EXPECT_EQ.
struct PropertyCase {
    std::string name;
    Wire wire;
    std::uint32_t putCode;  // 0: read-only
    std::uint32_t getCode;
    std::string parameter;
    double initial;  // cache default; bools as 0 / 1
    double sample;   // a value to put
    double reply;    // a value the module answers, unlike `sample` (bools: the byte 0x01)
    std::function<std::int32_t(Channel&, double)> put;
    std::function<std::int32_t(Channel&, double*)> get;  // a null output reaches the getter
    std::function<double(const CounterChannelCache&)> cached;
};

// Builds a row by wrapping member pointers of type T in closures that speak double. Callers name T
// explicitly because a read-only row passes nullptr as its putter, and T cannot be deduced from
// nullptr.
template <class T>
PropertyCase Row(std::string name, std::uint32_t putCode, std::uint32_t getCode,
                 std::string parameter, T initial, T sample, T reply,
                 std::int32_t (Channel::*putter)(T), std::int32_t (Channel::*getter)(T*),
                 T CounterChannelCache::*field) {
    // The wire form follows from T alone. Anything that is neither bool nor double becomes Int32,
    // so a property of another integer width would need its own branch here and in the reply and
    // decode helpers.
    const Wire wire = std::is_same_v<T, bool>     ? Wire::Bool
                      : std::is_same_v<T, double> ? Wire::Real
                                                  : Wire::Int32;
    PropertyCase row{std::move(name),
                     wire,
                     putCode,
                     getCode,
                     std::move(parameter),
                     static_cast<double>(initial),
                     static_cast<double>(sample),
                     static_cast<double>(reply),
                     nullptr,
                     nullptr,
                     nullptr};
    // A read-only row keeps an empty put function, and the loops over the table test row.put
    // before calling it. The closure copies the member pointer, so it does not depend on this
    // call's parameters.
    if (putter != nullptr) {
        row.put = [putter](Channel& channel, double value) {
            return (channel.*putter)(static_cast<T>(value));
        };
    }
    // The null case is handed on to the getter itself instead of being dereferenced here, so that
    // the driver's own null check is what the tests observe.
    row.get = [getter](Channel& channel, double* out) {
        if (out == nullptr) {
            return (channel.*getter)(nullptr);
        }
        // The getter writes a T, which is then widened to double. If the getter throws, the line
        // that stores to the output is not reached and the caller's variable keeps its old value.
        T value{};
        const std::int32_t status = (channel.*getter)(&value);
        *out = static_cast<double>(value);
        return status;
    };
    // Reads the cache field directly, bypassing the getter. That lets a test tell what was stored
    // from what a get would return after asking the module.
    row.cached = [field](const CounterChannelCache& cache) {
        return static_cast<double>(cache.*field);
    };
    return row;
}

using C = Channel;
using K = CounterChannelCache;
using I = std::int32_t;

// The table is built on the first call and lives until the program ends. Tests may therefore keep
// references to its rows, as the closures in ChannelOperationsNeedAConnection do.
const std::vector<PropertyCase>& PropertyTable() {
    // For writable rows the sample differs from the initial value, so a put that stores nothing is
    // noticed. Replies differ from samples except for bools, where both are true; the module test
    // puts false first for that reason. The parameter words are compared literally, including the
    // capital letter in preset_Count. The sample of a read-only row is not used.
    static const std::vector<PropertyCase> table = {
        Row<double>("ApertureTime", 0x90300, 0x90301, "aperture_time", 0.001, 0.25, 2.5,
                    &C::put_ApertureTime, &C::get_ApertureTime, &K::ApertureTime),
        Row<I>("AverageCount", 0x90302, 0x90303, "average_count", 1, 17, 40, &C::put_AverageCount,
               &C::get_AverageCount, &K::AverageCount),
        Row<I>("AverageMode", 0x90304, 0x90305, "average_mode", 1000, 1001, 1000,
               &C::put_AverageMode, &C::get_AverageMode, &K::AverageMode),
        Row<bool>("AverageRepeat", 0x90306, 0x90307, "average_repeat", false, true, true,
                  &C::put_AverageRepeat, &C::get_AverageRepeat, &K::AverageRepeat),
        Row<I>("Coupling", 0x90308, 0x90309, "couple", 1000, 1001, 1000, &C::put_Coupling,
               &C::get_Coupling, &K::Coupling),
        Row<bool>("Enabled", 0x9030A, 0x9030B, "enable", false, true, true, &C::put_Enabled,
                  &C::get_Enabled, &K::Enabled),
        Row<bool>("FifoEnabled", 0x9040A, 0x9040B, "fifo_enable", false, true, true,
                  &C::put_FifoEnabled, &C::get_FifoEnabled, &K::FifoEnabled),
        Row<I>("Function", 0x9030C, 0x9030D, "function", 1000, 1009, 1007, &C::put_Function,
               &C::get_Function, &K::Function),
        Row<I>("OverflowMode", 0x9030E, 0x9030F, "overflow_mode", 1000, 1002, 1001,
               &C::put_OverflowMode, &C::get_OverflowMode, &K::OverflowMode),
        Row<double>("Hysteresis", 0x90310, 0x90311, "hysteresis", 0.0, 0.125, 0.5,
                    &C::put_Hysteresis, &C::get_Hysteresis, &K::Hysteresis),
        Row<double>("InputImpedance", 0x90314, 0x90315, "impedance", 100.0, 1e6, 50.0,
                    &C::put_InputImpedance, &C::get_InputImpedance, &K::InputImpedance),
        Row<I>("InputMode", 0, 0x90319, "input_mode", 1000, 0, 1001, nullptr, &C::get_InputMode,
               &K::InputMode),
        Row<I>("InputType", 0, 0x90317, "input_type", 1000, 0, 1001, nullptr, &C::get_InputType,
               &K::InputType),
        Row<double>("Level", 0x9031A, 0x9031B, "level", 0.0, -2.75, 1.5, &C::put_Level,
                    &C::get_Level, &K::Level),
        Row<double>("LowerFrequencyLimit", 0x9031C, 0x9031D, "lower_limit", 0.0, 10.0, 20.0,
                    &C::put_LowerFrequencyLimit, &C::get_LowerFrequencyLimit,
                    &K::LowerFrequencyLimit),
        Row<I>("Polarity", 0x9031E, 0x9031F, "polarity", 1000, 1001, 1000, &C::put_Polarity,
               &C::get_Polarity, &K::Polarity),
        Row<I>("PresetCount", 0x90320, 0x90321, "preset_Count", 0, -12345, 99, &C::put_PresetCount,
               &C::get_PresetCount, &K::PresetCount),
        Row<I>("QuadratureCountMode", 0x9032E, 0x9032F, "quadrature_count_mode", 1000, 1001, 1000,
               &C::put_QuadratureCountMode, &C::get_QuadratureCountMode, &K::QuadratureCountMode),
        Row<double>("Range", 0x90324, 0x90325, "range", 48.0, 5.0, 10.0, &C::put_Range,
                    &C::get_Range, &K::Range),
        Row<I>("RpmToothCount", 0x90326, 0x90327, "rpm_tooth_count", 1, 60, 36,
               &C::put_RpmToothCount, &C::get_RpmToothCount, &K::RpmToothCount),
        Row<I>("RpmToothState", 0x90328, 0x90329, "rpm_tooth_state", 1000, 1002, 1001,
               &C::put_RpmToothState, &C::get_RpmToothState, &K::RpmToothState),
        Row<I>("Slope", 0x9032A, 0x9032B, "slope", 1000, 1001, 1000, &C::put_Slope, &C::get_Slope,
               &K::Slope),
        Row<double>("UpperFrequencyLimit", 0x9032C, 0x9032D, "upper_limit", 0.0, 1e5, 2e5,
                    &C::put_UpperFrequencyLimit, &C::get_UpperFrequencyLimit,
                    &K::UpperFrequencyLimit),
    };
    // Returned by reference so that every caller iterates the same rows without copying their
    // strings and closures.
    return table;
}

// The module's answer to a get: the status, then the value in the property's wire form.
Reply ValueReply(Wire wire, std::int32_t status, double value) {
    // Each case fills a local of exactly the width its format names: eight bytes for %8, four for
    // %4 and one for %1. The double from the table must be narrowed first, because its own bytes
    // are not the wire form of an integer or a bool.
    switch (wire) {
        case Wire::Real: {
            double real = value;
            return Reply::Values(status, "%8", &real);
        }
        case Wire::Int32: {
            std::int32_t number = static_cast<std::int32_t>(value);
            return Reply::Values(status, "%4", &number);
        }
        case Wire::Bool: {
            std::uint8_t byte = value != 0 ? 0x01 : 0x00;
            return Reply::Values(status, "%1", &byte);
        }
    }
    // Reached only if the wire value is none of the three enumerators. It gives the function a
    // result on every path.
    return Reply::Status(status);
}

// The channel index and the value of a put request; bools give the raw byte.
struct PutArguments {
    // Starts negative so that an untouched result cannot be mistaken for the 2 that a complete put
    // decodes to.
    std::int32_t decoded = -1;  // values decoded, or a negative code
    std::int32_t channel = 0;
    double value = 0;
};

// Splits a put request into the channel index and the value, with the wire form choosing the
// second format item. The caller checks the decoded count, since a failed decode is not reported
// here.
PutArguments DecodePut(const Request& request, Wire wire) {
    PutArguments arguments;
    switch (wire) {
        case Wire::Real:
            arguments.decoded = request.Decode("%4 %8", &arguments.channel, &arguments.value);
            break;
        case Wire::Int32: {
            // The integer needs a four-byte local, because the value field is a double and cannot
            // be the target of %4. The assignment afterwards converts it, so -12345 arrives as
            // -12345.0.
            std::int32_t number = 0;
            arguments.decoded = request.Decode("%4 %4", &arguments.channel, &number);
            arguments.value = number;
            break;
        }
        case Wire::Bool: {
            // The byte is kept as a number, not turned into a bool. A true sent as 0xFF therefore
            // reads as 255 and can be told from a 0x01, which a bool would hide.
            std::uint8_t byte = 0;
            arguments.decoded = request.Decode("%4 %1", &arguments.channel, &byte);
            arguments.value = byte;
            break;
        }
    }
    return arguments;
}

// Bytes of a value in a request or reply.
std::size_t WireSize(Wire wire) {
    // Added to the four bytes of the channel index this gives the whole argument size of a put: 12
    // bytes for a real, 8 for an integer and 5 for a bool.
    return wire == Wire::Real ? 8 : wire == Wire::Int32 ? 4 : 1;
}

// Reads the lone index of a get request. The check is an EXPECT because the fatal gtest assertions
// can be used only in functions returning void. The start value -1 is no channel index, so it does
// not match an expected channel if nothing was decoded.
std::int32_t DecodeIndex(const Request& request) {
    std::int32_t channel = -1;
    EXPECT_EQ(1, request.Decode("%4", &channel)) << Hex(static_cast<std::int32_t>(request.code));
    return channel;
}

// Counterpart of DecodeIndex for channel-name puts, whose value is itself a channel index. For CH3
// naming CH2 the pair is {3, 2}.
std::pair<std::int32_t, std::int32_t> DecodeIndexPair(const Request& request) {
    std::pair<std::int32_t, std::int32_t> pair{-1, -1};
    EXPECT_EQ(2, request.Decode("%4 %4", &pair.first, &pair.second))
        << Hex(static_cast<std::int32_t>(request.code));
    return pair;
}

// The call lines of the counter collection and channel classes in a log, from the class name on.
std::vector<std::string> CounterCalls(const TempLog& log) {
    std::vector<std::string> calls;
    for (const std::string& line : log.Lines()) {
        // The search text has no trailing colons on purpose: it is also the beginning of the
        // collection's class name, so one search finds the lines of both classes.
        const auto at = line.find("ImpMultifunctionCounterChannel");
        // rfind with position 0 tests only whether the line begins with the text. Lines that
        // mention a counter class elsewhere in the log are left out.
        if (line.rfind("Function call:", 0) == 0 && at != std::string::npos) {
            // Cutting at the class name drops whatever precedes it on the line, so the expected
            // lists need to spell out just the method and its parameters.
            calls.push_back(line.substr(at));
        }
    }
    return calls;
}

// ---------------------------------------------------------------------------------------------
// Fixtures

class CounterTest : public ::testing::Test {
protected:
    LibMultifunctionCounterChannels& Channels() { return *root->Counter->Channels; }
    // The pointer found is dereferenced at once, so the name must be one that exists. Tests of
    // unknown names call get_Item directly instead.
    Channel& Item(const std::string& name) { return *Channels().Item.Get(name); }
    LibrarySession& Session() { return *root->Session; }
    // Takes the one-based number from the channel's name and maps it to a zero-based record, so
    // Cache(3) is element 2 and belongs to CH3. The bounds check of at() turns a missing record
    // into an exception; index 0 would wrap to the largest size and be refused too.
    CounterChannelCache& Cache(std::int32_t index) {
        return root->State->CounterChannelCaches.at(static_cast<std::size_t>(index) - 1);
    }

    void InitializeSimulated() {
        ASSERT_STATUS(
            0, StatusOf([&] { return root->Initialize("", false, false, kSimulatedOptions); }));
    }

    // Held as the implementation class rather than its interface, because the tests reach into its
    // State, Session and Counter members. A new root is made for each test, so no cache or channel
    // list carries over.
    std::unique_ptr<ImpMultifunction> root = std::make_unique<ImpMultifunction>();
};

// A root connected to a fake mainframe whose module in slot 3 reports the given counter count
// (2 DAC and 16 DIO channels).
class CounterModuleTest : public CounterTest {
protected:
    // The host number selects the loopback address. The tests of this fixture each use a different
    // one. The counter count is what the module will claim to have, which sets how many cache
    // records the session gets.
    void Connect(int host, std::int32_t counterCount = 8) {
        // The mainframe has to be running and its configuration reply registered before
        // Initialize, which connects to the host and asks for the configuration during the call.
        fake = std::make_unique<FakeMainframe>(LoopbackHost(host));
        // The reply carries four 32-bit numbers in the order counters, reserved, DAC, DIO.
        // Swapping two of these variables in the format's argument list would change the channel
        // counts the driver sees.
        std::int32_t reserved = 0;
        std::int32_t dacCount = 2;
        std::int32_t dioCount = 16;
        fake->OnRequest(
            kAnySlot, 0x90001,
            Reply::Values(0, "%4 %4 %4 %4", &counterCount, &reserved, &dacCount, &dioCount));
        ASSERT_STATUS(0, StatusOf([&] {
                          return root->Initialize(Resource(fake->Host()), false, false,
                                                  RealOptions("3=x"));
                      }));
        // The driver enumerates the channel names during Initialize; so do the tests.
        Channels().Count.Get();
    }

    // The requests the module received from the call on.
    template <class Call>
    std::vector<Request> RequestsOf(Call&& call) {
        // Taking the count first separates the requests of the call from those of Connect and of
        // earlier steps. With five requests already recorded, the result starts at element 5 of
        // the full list.
        const std::size_t before = fake->RequestCount();
        call();
        std::vector<Request> all = fake->Requests();
        return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
    }

    // Reducing requests to their codes lets one comparison cover order, missing requests and
    // surplus ones together.
    static std::vector<std::uint32_t> Codes(const std::vector<Request>& requests) {
        std::vector<std::uint32_t> codes;
        for (const Request& request : requests) {
            codes.push_back(request.code);
        }
        return codes;
    }

    // As a member of the derived fixture it is destroyed before root, which belongs to the base.
    // Root's destructor therefore runs when the mainframe is already gone.
    std::unique_ptr<FakeMainframe> fake;
};

// ---------------------------------------------------------------------------------------------
// Collection

TEST_F(CounterTest, CollectionBeforeInitializeHasNoChannels) {
    // The count is refused with the not-initialised status, unlike the two lookups below, which
    // report an unknown name in the same situation.
    EXPECT_STATUS(kNotInitialized, StatusOf([&] {
                      std::int32_t count = 0;
                      return Channels().get_Count(&count);
                  }));
    // No initialised test, but no count yet: nothing is created and every name is unknown.
    EXPECT_STATUS(kUnknownNameInSelector, StatusOf([&] { return Channels().get_Item("CH1"), 0; }));
    // The comma expression throws away the returned text and yields 0, giving StatusOf a status to
    // return. A lookup that wrongly succeeded would thus show as 0 and fail the comparison.
    EXPECT_STATUS(kUnknownNameInSelector, StatusOf([&] { return Channels().get_Name(1), 0; }));
    // The list object exists before Initialize and is merely empty, so its size can be read
    // without a null check. It also shows that the failed lookups added nothing.
    EXPECT_EQ(0u, root->State->CounterChannelList->Size());
}

TEST_F(CounterTest, SimulatedSessionHasEightChannelsNamedCh1ToCh8) {
    InitializeSimulated();
    // Fatal, because the loop below assumes eight channels and would otherwise repeat the same
    // failure for every missing name.
    ASSERT_EQ(8, Channels().Count.Get());
    for (std::int32_t index = 1; index <= 8; ++index) {
        const std::string name = "CH" + std::to_string(index);
        EXPECT_EQ(name, Channels().Name.Get(index));
        // The lookup returns the interface type, while GetIndex and GetName are reached through
        // the implementation class. The cast yields null for a foreign object, which the fatal
        // check catches before the pointer is used.
        auto* channel = dynamic_cast<ImpMultifunctionCounterChannel*>(Channels().Item.Get(name));
        ASSERT_NE(nullptr, channel) << name;
        EXPECT_EQ(index, channel->GetIndex());
        EXPECT_EQ(name, channel->GetName());
    }
    // The same objects on every lookup, and the state's list resolves the same names.
    EXPECT_EQ(Channels().get_Item("CH5"), Channels().Item.Get("CH5"));
    // This is the list that resolves names given to the channel-name properties. FindFirst answers
    // a one-based position, 6 for CH6, and 0 when nothing matches; the match is case-sensitive.
    const ChannelList* list = root->State->CounterChannelList;
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(8u, list->Size());
    EXPECT_EQ(6, list->FindFirst("CH6"));
    EXPECT_EQ(0, list->FindFirst("ch6"));
}

TEST_F(CounterTest, UnknownNamesAndIndexesAreRefused) {
    InitializeSimulated();
    // The names cover wrong case, one below and one above the range, a blank on either side, the
    // empty name and a leading zero. Together they show that a name must match exactly and is
    // neither trimmed nor parsed as a number.
    for (const std::string name : {"ch1", "CH0", "CH9", "CH1 ", " CH1", "", "CH01"}) {
        EXPECT_STATUS(kUnknownNameInSelector,
                      StatusOf([&] { return Channels().get_Item(name), 0; }))
            << '"' << name << '"';
    }
    // With eight channels, 0 and 9 are the first values outside the range on each side. The -1
    // covers a negative index, which must be refused before it could be used as a position.
    for (std::int32_t index : {0, 9, -1}) {
        EXPECT_STATUS(kUnknownNameInSelector,
                      StatusOf([&] { return Channels().get_Name(index), 0; }))
            << index;
    }
    // ThrownBy is used here instead of StatusOf because the exception's arguments matter: the
    // first names the method and the second the parameter that was null.
    const ZelkException null = ThrownBy([&] { Channels().get_Count(nullptr); });
    EXPECT_STATUS(kNullPointer, null.code);
    EXPECT_EQ("ImpMultifunctionCounterChannels::get_Count", null.arguments[0]);
    EXPECT_EQ("count", null.arguments[1]);

    // With the queue's throwing off the failures come back as null and the empty name.
    Session().GetErrorQueue().SetThrowFlags(false, false);
    EXPECT_EQ(nullptr, Channels().get_Item("ch1"));
    EXPECT_EQ("", Channels().get_Name(9));
    // Turning off throwing does not lose the error. It stays readable as the queue's current
    // entry, which is how a caller distinguishes an empty name from a failure.
    EXPECT_STATUS(kUnknownNameInSelector, Session().GetErrorQueue().GetCurrent().code);
}

TEST_F(CounterModuleTest, ModuleWithoutCounterChannels) {
    // The first argument is the host number and the second the counter count. A count of zero is a
    // valid answer from a module, so Initialize succeeds and the count reads as 0 rather than as
    // an error.
    Connect(0, 0);
    EXPECT_EQ(0, Channels().Count.Get());
    EXPECT_STATUS(kUnknownNameInSelector, StatusOf([&] { return Channels().get_Item("CH1"), 0; }));
}

// The list is built once; a later connection reporting fewer channels leaves channel objects
// without a cache record, which fail before sending anything.
TEST_F(CounterModuleTest, ChannelBeyondTheCurrentCacheFailsWithoutSending) {
    // The simulated session comes first in order to create eight channel objects. The module
    // connected afterwards reports four, so CH5 to CH8 still exist but only records 1 to 4 do.
    InitializeSimulated();
    ASSERT_EQ(8, Channels().Count.Get());
    ASSERT_STATUS(0, root->Close());
    Connect(1, 4);
    // Still eight, although the module just reported four: the count follows the list of channel
    // objects and not the latest connection.
    ASSERT_EQ(8, Channels().Count.Get());
    Channel& fifth = Item("CH5");
    const auto requests = RequestsOf([&] {
        EXPECT_STATUS(kChannelOutsideCache, StatusOf([&] { return fifth.put_Level(1.0); }));
        EXPECT_STATUS(kChannelOutsideCache, StatusOf([&] {
                          std::string name;
                          return fifth.get_IndexChannel(&name);
                      }));
        EXPECT_STATUS(kChannelOutsideCache,
                      StatusOf([&] { return fifth.ConfigureInput(false, 1000, 1000, 1, 1000); }));
    });
    // ConfigureInput's own put_Enabled is the one that failed; nothing reached the module.
    EXPECT_TRUE(requests.empty()) << Hex(static_cast<std::int32_t>(requests.front().code));
    // CH4 is the last channel with a record, so it marks the boundary: index 4 of 4 works while
    // index 5 fails. No reply was registered for this code, and the fake mainframe answers it with
    // status 0.
    EXPECT_STATUS(0, Item("CH4").put_Level(1.0));
}

// Every channel operation checks the connection before anything else: after Close (the channel
// objects stay, their cache records are gone) each reports 0x8004701D, rather than a missing cache
// record or a null output, and nothing reaches the module.
TEST_F(CounterModuleTest, ChannelOperationsNeedAConnection) {
    Connect(8);
    // The reference is taken while connected and used after Close, which is allowed because Close
    // leaves the channel objects in place.
    Channel& channel = Item("CH2");
    ASSERT_STATUS(0, root->Close());
    // The calls are collected first and run later inside one RequestsOf, so a single check proves
    // that none of them sent anything. The closures capture by reference, which holds because the
    // rows belong to the static table and the other variables outlive the loop that runs them.
    std::vector<std::pair<std::string, std::function<std::int32_t()>>> calls;
    for (const PropertyCase& row : PropertyTable()) {
        if (row.put) {
            calls.emplace_back("put_" + row.name, [&] { return row.put(channel, row.sample); });
        }
        calls.emplace_back("get_" + row.name, [&] {
            double value = 0;
            return row.get(channel, &value);
        });
        // A null output must also give the not-initialised status. Getting the null-pointer status
        // here would mean that the getter examines its argument before the connection.
        calls.emplace_back("get_" + row.name + " (null)",
                           [&] { return row.get(channel, nullptr); });
    }
    std::string text;
    std::int32_t count = 0;
    // CH1 is a valid name, so the expected failure can come only from the closed connection and
    // not from name lookup.
    calls.emplace_back("put_IndexChannel", [&] { return channel.put_IndexChannel("CH1"); });
    calls.emplace_back("get_IndexChannel", [&] { return channel.get_IndexChannel(&text); });
    calls.emplace_back("put_ReferenceChannel", [&] { return channel.put_ReferenceChannel("CH1"); });
    calls.emplace_back("get_ReferenceChannel", [&] { return channel.get_ReferenceChannel(&text); });
    calls.emplace_back("ConfigureInput",
                       [&] { return channel.ConfigureInput(true, 1000, 1000, 1.0, 1000); });
    calls.emplace_back("ConfigureRPM", [&] { return channel.ConfigureRPM(4, 1000); });
    calls.emplace_back("ConfigureThreshold",
                       [&] { return channel.ConfigureThreshold(1, 0, 1000); });
    calls.emplace_back("get_Count", [&] { return Channels().get_Count(&count); });
    const auto sent = RequestsOf([&] {
        for (const auto& [what, call] : calls) {
            EXPECT_STATUS(kNotInitialized, StatusOf(call)) << what;
        }
    });
    // The text after the assertion is evaluated only when the assertion fails. That is why front()
    // may be written here even though the vector is normally empty.
    EXPECT_TRUE(sent.empty()) << Hex(static_cast<std::int32_t>(sent.front().code));
}

TEST_F(CounterTest, CollectionAndAccessorTraceLines) {
    TempLog log("zelk_counter_trace.log");
    InitializeSimulated();
    // Opened after Initialize so that the log begins with the calls under test.
    ASSERT_EQ(0, Session().GetLogFile().Open(log.Path(), "w"));
    std::int32_t count = 0;
    ASSERT_STATUS(0, Channels().get_Count(&count));
    EXPECT_EQ("CH3", Channels().get_Name(3));
    Channel* channel = Channels().get_Item("CH2");
    ASSERT_NE(nullptr, channel);
    double level = 0;
    std::string name;
    ASSERT_STATUS(0, channel->get_Level(&level));
    // Putting false checks that a bool is traced as a word and not as 0 or 1.
    ASSERT_STATUS(0, channel->put_AverageRepeat(false));
    ASSERT_STATUS(0, channel->put_IndexChannel("CH4"));
    ASSERT_STATUS(0, channel->get_IndexChannel(&name));
    ASSERT_STATUS(0, channel->put_ReferenceChannel("CH1"));
    // The file must be closed before CounterCalls reads it, otherwise lines still held in a buffer
    // could be missing.
    Session().GetLogFile().Close();

    // A line consists of the class and method, four blanks and then the parameters; a method
    // without traced parameters still ends in the four blanks. The order follows the calls above.
    const std::vector<std::string> expected = {
        "ImpMultifunctionCounterChannels::get_Count    ",
        "ImpMultifunctionCounterChannels::get_Name    Index = 3",
        "ImpMultifunctionCounterChannels::get_Item    Name = CH2",
        "ImpMultifunctionCounterChannel::get_Level    ",
        "ImpMultifunctionCounterChannel::put_AverageRepeat    average_repeat = false",
        "ImpMultifunctionCounterChannel::put_IndexChannel    ch_index = CH4",
        "ImpMultifunctionCounterChannel::get_IndexChannel    ",
        "ImpMultifunctionCounterChannel::put_ReferenceChannel    ch_reference = CH1",
    };
    // Comparing the whole list also fails on an extra line. It thereby shows that put_IndexChannel
    // resolves its name without a traced call to the collection.
    EXPECT_EQ(expected, CounterCalls(log));
}

// ---------------------------------------------------------------------------------------------
// Properties, table-driven

TEST_F(CounterTest, SimulatedPropertiesStartAtDefaultsAndKeepWhatWasPut) {
    TempLog log("zelk_counter_properties.log");
    InitializeSimulated();
    ASSERT_EQ(0, Session().GetLogFile().Open(log.Path(), "w"));
    // The second channel is used on purpose: its neighbour CH1 has a record before it, so an index
    // that is off by one would show up in Cache(1).
    Channel& channel = Item("CH2");
    for (const PropertyCase& row : PropertyTable()) {
        SCOPED_TRACE(row.name);
        double value = -1;
        ASSERT_STATUS(0, row.get(channel, &value));
        // The default has to be read before the put, which overwrites it. For ApertureTime the
        // sequence is 0.001, then a put of 0.25, then 0.25 from both the getter and the cache.
        EXPECT_EQ(row.initial, value);
        if (row.put) {
            ASSERT_STATUS(0, row.put(channel, row.sample));
            ASSERT_STATUS(0, row.get(channel, &value));
            EXPECT_EQ(row.sample, value);
            EXPECT_EQ(row.sample, row.cached(Cache(2)));
            EXPECT_EQ(row.initial, row.cached(Cache(1))) << "another channel's record changed";
        }
        // The exception must name both the getter and the parameter word of the row. The word is
        // not always the property's name: Coupling reports couple and UpperFrequencyLimit reports
        // upper_limit.
        const ZelkException null = ThrownBy([&] { row.get(channel, nullptr); });
        EXPECT_STATUS(kNullPointer, null.code);
        EXPECT_EQ("ImpMultifunctionCounterChannel::get_" + row.name, null.arguments[0]);
        EXPECT_EQ(row.parameter, null.arguments[1]);
    }
    // Each setter traced its own parameter word.
    Session().GetLogFile().Close();
    const std::vector<std::string> lines = log.Lines();
    for (const PropertyCase& row : PropertyTable()) {
        if (!row.put) {
            continue;
        }
        // The expected text stops after the equals sign, since the format of the value depends on
        // its type. For Range it ends in put_Range, four blanks and "range = ".
        const std::string expected =
            "ImpMultifunctionCounterChannel::put_" + row.name + "    " + row.parameter + " = ";
        bool found = false;
        for (const std::string& line : lines) {
            // Accumulates over all lines, because other calls such as the getters are traced in
            // between and the position of the setter's line is not fixed.
            found = found || line.find(expected) != std::string::npos;
        }
        EXPECT_TRUE(found) << expected;
    }
}

TEST_F(CounterModuleTest, EveryPropertyTalksToTheModuleByItsTableRow) {
    Connect(2);
    Channel& channel = Item("CH3");
    for (const PropertyCase& row : PropertyTable()) {
        SCOPED_TRACE(row.name);
        if (row.put) {
            // The put carries (index, value); a warning status is cached and returned.
            fake->OnRequest(kAnySlot, row.putCode, Reply::Status(kModuleWarning));
            // The warning is compared without StatusOf because a positive status is returned and
            // not thrown, even while throwing is on.
            const auto sent =
                RequestsOf([&] { EXPECT_STATUS(kModuleWarning, row.put(channel, row.sample)); });
            // Fatal, because the following checks index the first request and would read past the
            // end of an empty vector.
            ASSERT_EQ(1u, sent.size());
            EXPECT_STATUS(static_cast<std::int32_t>(row.putCode),
                          static_cast<std::int32_t>(sent[0].code));
            const PutArguments arguments = DecodePut(sent[0], row.wire);
            EXPECT_EQ(2, arguments.decoded);
            // The exact size complements the decoding: it shows that nothing follows the value,
            // for instance 5 bytes in all for a bool.
            EXPECT_EQ(4 + WireSize(row.wire), sent[0].arguments.size());
            EXPECT_EQ(3, arguments.channel);
            // The driver sends true as 0xFF, while the module's own true in the replies below is
            // 0x01. The two directions differ, so the byte sent cannot be compared with the
            // sample.
            EXPECT_EQ(row.wire == Wire::Bool ? 0xFF : row.sample, arguments.value);
            // The cache holds the value put, in its own type. For a bool that is 1 and not the 255
            // seen on the wire.
            EXPECT_EQ(row.sample, row.cached(Cache(3)));
            // A new registration replaces the reply for this code, so the warning does not affect
            // later puts.
            fake->OnRequest(kAnySlot, row.putCode, Reply::Status(0));
            if (row.wire == Wire::Bool) {
                // false travels as the byte 0, and the get below must then read true from the
                // module, not from the cache.
                const auto off = RequestsOf([&] { EXPECT_STATUS(0, row.put(channel, 0.0)); });
                ASSERT_EQ(1u, off.size());
                EXPECT_EQ(0, DecodePut(off[0], row.wire).value);
                EXPECT_EQ(0.0, row.cached(Cache(3)));
            }
        }
        // The get carries the index alone and returns the module's value (a byte 0x01 is true).
        fake->OnRequest(kAnySlot, row.getCode, ValueReply(row.wire, 0, row.reply));
        // The get must send a request even though the cache already has a value. Level shows the
        // difference: the cache holds -2.75 from the put, the module answers 1.5, and 1.5 must
        // come back.
        double value = -1;
        const auto asked = RequestsOf([&] { EXPECT_STATUS(0, row.get(channel, &value)); });
        ASSERT_EQ(1u, asked.size());
        EXPECT_STATUS(static_cast<std::int32_t>(row.getCode),
                      static_cast<std::int32_t>(asked[0].code));
        EXPECT_EQ(3, DecodeIndex(asked[0]));
        EXPECT_EQ(4u, asked[0].arguments.size());
        EXPECT_EQ(row.reply, value);
        // A successful get refreshes the cache, so the module's value replaces the one last put.
        EXPECT_EQ(row.reply, row.cached(Cache(3)));

        // A failed get leaves the cache alone.
        fake->OnRequest(kAnySlot, row.getCode, ValueReply(row.wire, kModuleError, row.initial));
        // The failing reply still carries a value, the default, and that value must be ignored.
        // For ApertureTime it is 0.001, while the cache has to stay at 2.5. StatusOf is needed
        // because negative statuses are thrown here.
        EXPECT_STATUS(kModuleError, StatusOf([&] { return row.get(channel, &value); }));
        EXPECT_EQ(row.reply, row.cached(Cache(3)));
    }
}

// A reply whose value count fits neither its format nor "none" (here: a header frame that says
// no argument frame follows) fails with 0xBAAD002C and leaves the cache as it was.
TEST_F(CounterModuleTest, RepliesThatDoNotFitTheFormatFailAndKeepTheCache) {
    Connect(3);
    Channel& channel = Item("CH1");
    // Each entry pairs a request code with a call that sends it, covering the separate paths:
    // property get, property put, name get, and the request ConfigureInput sends for the input
    // type.
    const struct {
        const char* what;
        std::uint32_t code;
        std::function<std::int32_t()> call;
    } cases[] = {
        {"get", 0x9031B,
         [&] {
             double level = 0;
             return channel.get_Level(&level);
         }},
        {"put", 0x9031A, [&] { return channel.put_Level(4.5); }},
        {"channel-name get", 0x90313,
         [&] {
             std::string name;
             return channel.get_IndexChannel(&name);
         }},
        {"configure input's own request", 0x90316,
         [&] { return channel.ConfigureInput(false, 1001, 1001, 2.0, 1001); }},
    };
    // The unsuitable reply is registered for one code at a time and replaced by a plain success
    // afterwards, so a later entry cannot fail because of an earlier one.
    for (const auto& c : cases) {
        fake->OnRequest(kAnySlot, c.code, Reply::WithoutArguments());
        EXPECT_STATUS(kCountMismatch, StatusOf(c.call)) << c.what;
        fake->OnRequest(kAnySlot, c.code, Reply::Status(0));
    }
    // These are the defaults. The put of 4.5 was not stored, and ConfigureInput stopped at the
    // type request, so the range of 2.0 was not applied either.
    EXPECT_EQ(0.0, Cache(1).Level);
    EXPECT_EQ("", Cache(1).IndexChannel);
    EXPECT_EQ(1000, Cache(1).InputType);
    EXPECT_EQ(48.0, Cache(1).Range);
}

// ---------------------------------------------------------------------------------------------
// Channel-name properties

struct NameCase {
    // Identifies the step in failure messages, which matters because the steps build on each other
    // and a first failure can cause later ones.
    const char* what;
    std::function<std::int32_t(Channel&, std::string*)> call;
    std::uint32_t code;      // the request expected; 0: nothing may be sent
    std::int32_t index;      // a get: the index the module answers; a put: the index sent
    std::int32_t status;     // expected
    std::string result;      // expected text of a get
    std::string indexCache;  // expected IndexChannel and ReferenceChannel afterwards
    std::string referenceCache;
    std::int32_t replyStatus = 0;  // the status the module answers with
};

// The name is copied into the closure because it outlives this parameter. The unused string
// parameter gives puts the same signature as gets, so both fit in one table.
auto PutIndex(std::string name) {
    return [name](Channel& c, std::string*) { return c.put_IndexChannel(name); };
}
auto PutReference(std::string name) {
    return [name](Channel& c, std::string*) { return c.put_ReferenceChannel(name); };
}
std::int32_t GetIndex(Channel& c, std::string* out) {
    return c.get_IndexChannel(out);
}
std::int32_t GetReference(Channel& c, std::string* out) {
    return c.get_ReferenceChannel(out);
}

constexpr std::uint32_t kPutIndex = 0x90312;
constexpr std::uint32_t kGetIndex = 0x90313;
constexpr std::uint32_t kPutReference = 0x90322;
constexpr std::uint32_t kGetReference = 0x90323;

TEST_F(CounterModuleTest, ChannelNamesTravelAsIndexes) {
    Connect(4);
    Channel& channel = Item("CH3");
    // Applied in order on channel CH3; the cache columns show the state after each step.
    const NameCase cases[] = {
        {"empty index channel is none", PutIndex(""), kPutIndex, 0, 0, "", "", "CH1"},
        {"index channel by name", PutIndex("CH2"), kPutIndex, 2, 0, "", "CH2", "CH1"},
        {"a channel may name itself", PutReference("CH3"), kPutReference, 3, 0, "", "CH2", "CH3"},
        {"names match with case", PutIndex("ch2"), 0, 0, kUnknownChannelName, "", "CH2", "CH3"},
        {"no ninth channel", PutIndex("CH9"), 0, 0, kUnknownChannelName, "", "CH2", "CH3"},
        {"reference channel cannot be empty", PutReference(""), 0, 0, kUnknownChannelName, "",
         "CH2", "CH3"},
        {"index 0 reads as no index channel", GetIndex, kGetIndex, 0, 0, "", "", "CH3"},
        {"index 5 reads as CH5", GetIndex, kGetIndex, 5, 0, "CH5", "CH5", "CH3"},
        {"index beyond the channels", GetIndex, kGetIndex, 9, kUnknownChannelName, "", "CH5",
         "CH3"},
        {"reference index 8", GetReference, kGetReference, 8, 0, "CH8", "CH5", "CH8"},
        {"reference index 0 names no channel", GetReference, kGetReference, 0, kUnknownChannelName,
         "", "CH5", "CH8"},
        // A warning is returned, and the name is cached as after a success.
        {"put with a warning", PutIndex("CH6"), kPutIndex, 6, kModuleWarning, "", "CH6", "CH8",
         kModuleWarning},
        {"get with a warning", GetIndex, kGetIndex, 5, kModuleWarning, "CH5", "CH5", "CH8",
         kModuleWarning},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Gets are recognised by their request code, which decides both the reply to register and
        // how the sent request is decoded.
        const bool get = c.code == kGetIndex || c.code == kGetReference;
        if (get) {
            // The module answers with a number and never sees names. An answer of 5 must become
            // CH5, while 9 has no channel to stand for and fails.
            std::int32_t index = c.index;
            fake->OnRequest(kAnySlot, c.code, Reply::Values(c.replyStatus, "%4", &index));
        } else if (c.code != 0) {
            fake->OnRequest(kAnySlot, c.code, Reply::Status(c.replyStatus));
        }
        // A marker that no step expects as a result. Failing gets expect the empty text, so it
        // also shows that a getter clears its output when the index cannot be turned into a name.
        std::string text = "unchanged";
        const auto sent = RequestsOf(
            [&] { EXPECT_STATUS(c.status, StatusOf([&] { return c.call(channel, &text); })); });
        // A name that cannot be resolved must fail before any request goes out, so the module
        // keeps its old setting just as the cache does.
        if (c.code == 0) {
            EXPECT_TRUE(sent.empty());
        } else {
            ASSERT_EQ(1u, sent.size());
            EXPECT_STATUS(static_cast<std::int32_t>(c.code),
                          static_cast<std::int32_t>(sent[0].code));
            if (get) {
                EXPECT_EQ(3, DecodeIndex(sent[0]));
                EXPECT_EQ(c.result, text);
            } else {
                EXPECT_EQ((std::pair<std::int32_t, std::int32_t>{3, c.index}),
                          DecodeIndexPair(sent[0]));
            }
        }
        // Both caches are checked after every step, including the one the step did not address.
        // After the answer 9, for example, the index channel still reads CH5 from the step before.
        EXPECT_EQ(c.indexCache, Cache(3).IndexChannel);
        EXPECT_EQ(c.referenceCache, Cache(3).ReferenceChannel);
    }

    // Without the state's channel list no name resolves and no index turns back into a name;
    // the caches keep their values.
    const ChannelList* list = root->State->CounterChannelList;
    // The saved pointer is put back further down. Only the state's view of the list is removed;
    // the collection and its channel objects are not touched.
    root->State->CounterChannelList = nullptr;
    // Index 5 would resolve to CH5 if the list were present, so the failure can be attributed to
    // the missing list and not to a bad answer.
    std::int32_t answered = 5;
    fake->OnRequest(kAnySlot, kGetIndex, Reply::Values(0, "%4", &answered));
    fake->OnRequest(kAnySlot, kGetReference, Reply::Values(0, "%4", &answered));
    std::string text;
    const auto sent = RequestsOf([&] {
        EXPECT_STATUS(kUnknownChannelName,
                      StatusOf([&] { return channel.put_IndexChannel("CH2"); }));
        EXPECT_STATUS(kNoCounterChannels,
                      StatusOf([&] { return channel.get_IndexChannel(&text); }));
        EXPECT_STATUS(kNoCounterChannels,
                      StatusOf([&] { return channel.get_ReferenceChannel(&text); }));
    });
    root->State->CounterChannelList = list;
    // Exactly the two gets reached the module. The put needs the list to find an index to send,
    // whereas the gets ask first and need the list only to translate the answer.
    EXPECT_EQ((std::vector<std::uint32_t>{kGetIndex, kGetReference}), Codes(sent));
    EXPECT_EQ("CH5", Cache(3).IndexChannel);
    EXPECT_EQ("CH8", Cache(3).ReferenceChannel);
}

TEST_F(CounterTest, SimulatedChannelNamesReadAsCh0) {
    InitializeSimulated();
    Channel& channel = Item("CH1");
    std::string text;
    ASSERT_STATUS(0, channel.get_IndexChannel(&text));
    EXPECT_EQ("CH0", text);  // not the default "": the simulated module has no index to send
    // The put stores CH2, but the next get overwrites it with CH0. In simulation a channel name
    // therefore does not survive being read back, unlike the other properties.
    ASSERT_STATUS(0, channel.put_IndexChannel("CH2"));
    EXPECT_EQ("CH2", Cache(1).IndexChannel);
    ASSERT_STATUS(0, channel.get_IndexChannel(&text));
    EXPECT_EQ("CH0", text);
    EXPECT_EQ("CH0", Cache(1).IndexChannel);
    ASSERT_STATUS(0, channel.get_ReferenceChannel(&text));
    EXPECT_EQ("CH0", text);
    // Names are checked in simulation as well. The empty name is refused for the reference
    // channel, whereas the index channel accepts it as none.
    EXPECT_STATUS(kUnknownChannelName, StatusOf([&] { return channel.put_IndexChannel("CH9"); }));
    EXPECT_STATUS(kUnknownChannelName, StatusOf([&] { return channel.put_ReferenceChannel(""); }));

    const ZelkException null = ThrownBy([&] { channel.get_ReferenceChannel(nullptr); });
    EXPECT_STATUS(kNullPointer, null.code);
    EXPECT_EQ("ImpMultifunctionCounterChannel::get_ReferenceChannel", null.arguments[0]);
    EXPECT_EQ("ch_reference", null.arguments[1]);
    const ZelkException nullIndex = ThrownBy([&] { channel.get_IndexChannel(nullptr); });
    EXPECT_STATUS(kNullPointer, nullIndex.code);
    EXPECT_EQ("ImpMultifunctionCounterChannel::get_IndexChannel", nullIndex.arguments[0]);
    EXPECT_EQ("ch_index", nullIndex.arguments[1]);
}

// ---------------------------------------------------------------------------------------------
// Configuration

TEST_F(CounterModuleTest, ConfigureInputMismatchSendsOnlyTheEnable) {
    Connect(5);
    Channel& channel = Item("CH3");
    // Declared outside the lambda so that the exception caught inside RequestsOf is still
    // available for the checks after it.
    ZelkException failure;
    const auto sent = RequestsOf(
        [&] { failure = ThrownBy([&] { channel.ConfigureInput(true, 1000, 1001, 48.0, 1000); }); });
    EXPECT_STATUS(kInvalidValue, failure.code);
    EXPECT_EQ("Input Type or Input Mode", failure.arguments[0]);
    EXPECT_EQ("ConfigureInput", failure.arguments[1]);
    EXPECT_EQ("Mismatch", failure.arguments[2]);
    EXPECT_EQ(
        "Invalid value (Input Type or Input Mode) for method ConfigureInput, parameter "
        "Mismatch.",
        failure.message);
    // Type 1000 with mode 1001 is refused, but the enable has gone out by then. The comparison of
    // type and mode comes after the first step, so a refused call still switches the channel on.
    ASSERT_EQ(1u, sent.size());
    EXPECT_STATUS(0x9030A, static_cast<std::int32_t>(sent[0].code));
    const PutArguments enable = DecodePut(sent[0], Wire::Bool);
    EXPECT_EQ(3, enable.channel);
    EXPECT_EQ(0xFF, enable.value);
    EXPECT_TRUE(Cache(3).Enabled);
    // Type and mode keep their defaults, while Enabled above has changed, because the enable is
    // stored by its own setter.
    EXPECT_EQ(1000, Cache(3).InputType);
    EXPECT_EQ(1000, Cache(3).InputMode);
}

TEST_F(CounterModuleTest, ConfigureInputSendsItsFiveRequestsInOrder) {
    Connect(6);
    Channel& channel = Item("CH3");
    const auto sent = RequestsOf(
        [&] { EXPECT_STATUS(0, channel.ConfigureInput(false, 1001, 1001, 10.0, 1001)); });
    const std::vector<std::uint32_t> expected = {0x9030A, 0x90316, 0x90318, 0x90324, 0x90308};
    // Fatal, because the checks below index elements 0 to 4. The order is enable, type, mode,
    // range, coupling.
    ASSERT_EQ(expected, Codes(sent));
    EXPECT_EQ(0, DecodePut(sent[0], Wire::Bool).value);
    EXPECT_EQ(1001, DecodePut(sent[1], Wire::Int32).value);
    EXPECT_EQ(1001, DecodePut(sent[2], Wire::Int32).value);
    EXPECT_EQ(10.0, DecodePut(sent[3], Wire::Real).value);
    EXPECT_EQ(1001, DecodePut(sent[4], Wire::Int32).value);
    // Only the index is of interest here, and it comes first in every request. The enable needs
    // the bool format because just one byte follows its index; the range, although a real, can be
    // read as an integer for this purpose.
    for (const Request& request : sent) {
        EXPECT_EQ(3,
                  DecodePut(request, request.code == 0x9030A ? Wire::Bool : Wire::Int32).channel);
    }
    EXPECT_EQ(1001, Cache(3).InputType);
    EXPECT_EQ(1001, Cache(3).InputMode);
    EXPECT_EQ(10.0, Cache(3).Range);
    EXPECT_EQ(1001, Cache(3).Coupling);
}

// A failing step ends the sequence; what went before stays applied, nothing is rolled back.
TEST_F(CounterModuleTest, ConfigurationStopsAtTheFirstFailure) {
    Connect(7);
    Channel& channel = Item("CH2");
    // The sent list of each entry ends with the failing code, which states that the failing
    // request goes out and nothing follows it.
    const struct {
        const char* what;
        std::uint32_t failing;
        std::function<void()> call;
        std::vector<std::uint32_t> sent;
    } cases[] = {
        {"input: range fails",
         0x90324,
         [&] { channel.ConfigureInput(true, 1001, 1001, 5, 1001); },
         {0x9030A, 0x90316, 0x90318, 0x90324}},
        {"input: type fails",
         0x90316,
         [&] { channel.ConfigureInput(true, 1001, 1001, 5, 1001); },
         {0x9030A, 0x90316}},
        {"rpm: tooth count fails", 0x90326, [&] { channel.ConfigureRPM(60, 1001); }, {0x90326}},
        {"threshold: hysteresis fails",
         0x90310,
         [&] { channel.ConfigureThreshold(1, 0.5, 1001); },
         {0x9031A, 0x90310}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The failure is set for one code and lifted after the check. Left in place, the failing
        // range would also end a later ConfigureInput at the wrong step.
        fake->OnRequest(kAnySlot, c.failing, Reply::Status(kModuleError));
        const auto sent = RequestsOf([&] { EXPECT_STATUS(kModuleError, ThrownBy(c.call).code); });
        EXPECT_EQ(c.sent, Codes(sent));
        fake->OnRequest(kAnySlot, c.failing, Reply::Status(0));
    }
    // The module took type and mode, but the cache did not: ConfigureInput never completed.
    EXPECT_EQ(1000, Cache(2).InputType);
    // The first case got as far as the range, so the module had already accepted 1001 for both.
    // The cache still shows 1000 because it takes the pair only once the whole sequence has
    // succeeded.
    EXPECT_EQ(1000, Cache(2).InputMode);
    // The level was put successfully before the hysteresis failed, and it stays: each of these
    // steps is stored by its own setter as it succeeds.
    EXPECT_EQ(1.0, Cache(2).Level);

    // A positive status of the type or mode request neither stops nor shows.
    fake->OnRequest(kAnySlot, 0x90316, Reply::Status(kModuleWarning));
    // Type and mode are 1000 here, equal to what the cache holds. This call completes, so other
    // values would be stored and the checks for 1000 in the quiet cases below would fail.
    EXPECT_STATUS(0, channel.ConfigureInput(true, 1000, 1000, 5, 1000));
    const auto threshold = RequestsOf([&] { channel.ConfigureThreshold(2.5, 0.25, 1001); });
    EXPECT_EQ((std::vector<std::uint32_t>{0x9031A, 0x90310, 0x9032A}), Codes(threshold));
    EXPECT_EQ(0.25, DecodePut(threshold[1], Wire::Real).value);

    // With the queue's throwing off, the sequences stop by themselves: each returns the failing
    // step's status and sends nothing after it; the cache takes type and mode only at the end.
    fake->OnRequest(kAnySlot, 0x90316, Reply::Status(0));
    Session().GetErrorQueue().SetThrowFlags(false, false);
    // Unlike the first table, these calls return their status, since nothing is thrown now. Each
    // step before the last is covered with the requests it lets through, and for ConfigureInput
    // the last one too.
    const struct {
        const char* what;
        std::uint32_t failing;
        std::function<std::int32_t()> call;
        std::vector<std::uint32_t> sent;
    } quiet[] = {
        {"input: enable fails",
         0x9030A,
         [&] { return channel.ConfigureInput(true, 1001, 1001, 5, 1001); },
         {0x9030A}},
        {"input: mode fails",
         0x90318,
         [&] { return channel.ConfigureInput(true, 1001, 1001, 5, 1001); },
         {0x9030A, 0x90316, 0x90318}},
        {"input: range fails",
         0x90324,
         [&] { return channel.ConfigureInput(true, 1001, 1001, 5, 1001); },
         {0x9030A, 0x90316, 0x90318, 0x90324}},
        {"input: coupling fails",
         0x90308,
         [&] { return channel.ConfigureInput(true, 1001, 1001, 5, 1001); },
         {0x9030A, 0x90316, 0x90318, 0x90324, 0x90308}},
        {"rpm: tooth count fails",
         0x90326,
         [&] { return channel.ConfigureRPM(60, 1001); },
         {0x90326}},
        {"rpm: tooth state fails",
         0x90328,
         [&] { return channel.ConfigureRPM(60, 1001); },
         {0x90326, 0x90328}},
        {"threshold: level fails",
         0x9031A,
         [&] { return channel.ConfigureThreshold(1, 0.5, 1001); },
         {0x9031A}},
        {"threshold: hysteresis fails",
         0x90310,
         [&] { return channel.ConfigureThreshold(1, 0.5, 1001); },
         {0x9031A, 0x90310}},
    };
    for (const auto& c : quiet) {
        SCOPED_TRACE(c.what);
        fake->OnRequest(kAnySlot, c.failing, Reply::Status(kModuleError));
        // Called without StatusOf or ThrownBy: an exception would mean that the flags were
        // ignored.
        const auto sent = RequestsOf([&] { EXPECT_STATUS(kModuleError, c.call()); });
        EXPECT_EQ(c.sent, Codes(sent));
        fake->OnRequest(kAnySlot, c.failing, Reply::Status(0));
        // This holds even when coupling, the last request, fails. Type and mode are therefore
        // stored after the coupling has succeeded.
        EXPECT_EQ(1000, Cache(2).InputType);
        EXPECT_EQ(1000, Cache(2).InputMode);
    }

    // A step's warning does not stop the sequence, whose status is that of its last step.
    for (const auto& [warned, expected] :
         {std::pair<std::uint32_t, std::int32_t>{0x9030A, 0}, {0x90308, kModuleWarning}}) {
        // A warning on the enable is overwritten by the later steps and the call returns 0. A
        // warning on coupling is returned, because coupling comes last.
        SCOPED_TRACE(Hex(static_cast<std::int32_t>(warned)));
        fake->OnRequest(kAnySlot, warned, Reply::Status(kModuleWarning));
        EXPECT_STATUS(expected, channel.ConfigureInput(true, 1001, 1001, 5, 1001));
        fake->OnRequest(kAnySlot, warned, Reply::Status(0));
        EXPECT_EQ(1001, Cache(2).InputType);
        EXPECT_EQ(1001, Cache(2).InputMode);
        // Back to the defaults, so that the next round proves a new store and does not pass on
        // values left by this one.
        Cache(2).InputType = Cache(2).InputMode = 1000;
    }
}

TEST_F(CounterTest, SimulatedConfigurationFillsTheCache) {
    InitializeSimulated();
    Channel& channel = Item("CH8");
    ASSERT_STATUS(0, channel.ConfigureInput(true, 1001, 1001, 10.0, 1001));
    std::int32_t value = 0;
    // In simulation the getters of the read-only properties answer from the cache, so they show
    // what ConfigureInput stored. No setter exists for these two.
    ASSERT_STATUS(0, channel.get_InputType(&value));
    EXPECT_EQ(1001, value);
    ASSERT_STATUS(0, channel.get_InputMode(&value));
    EXPECT_EQ(1001, value);
    ASSERT_STATUS(0, channel.ConfigureRPM(60, 1002));
    ASSERT_STATUS(0, channel.ConfigureThreshold(1.25, 0.5, 1001));
    // CH8 is the last channel, so its record is the upper end of the cache. The reference is taken
    // after the calls and shows the result of all three sequences together.
    const CounterChannelCache& cache = Cache(8);
    EXPECT_TRUE(cache.Enabled);
    EXPECT_EQ(10.0, cache.Range);
    EXPECT_EQ(1001, cache.Coupling);
    EXPECT_EQ(60, cache.RpmToothCount);
    EXPECT_EQ(1002, cache.RpmToothState);
    EXPECT_EQ(1.25, cache.Level);
    EXPECT_EQ(0.5, cache.Hysteresis);
    EXPECT_EQ(1001, cache.Slope);
    // Equal values are not enough: 1002 with 1002 is refused, while the pairs 1000 with 1000 and
    // 1001 with 1001 are accepted.
    EXPECT_STATUS(kInvalidValue,
                  StatusOf([&] { return channel.ConfigureInput(true, 1002, 1002, 1, 1000); }));
}

TEST_F(CounterTest, ConfigurationTraceLines) {
    TempLog log("zelk_counter_configure.log");
    InitializeSimulated();
    Channel& channel = Item("CH1");
    ASSERT_STATUS(0, root->Close());  // channel objects stay; the session is closed
    // The log is opened while the session is closed, because the refused call below has to be
    // traced too.
    ASSERT_EQ(0, Session().GetLogFile().Open(log.Path(), "w"));
    EXPECT_STATUS(kNotInitialized,
                  StatusOf([&] { return channel.ConfigureThreshold(1.5, 0.25, 1001); }));
    // The same channel object works again after a second Initialize. Lines that this call adds to
    // the log do not matter as long as they are not counter calls, since CounterCalls filters them
    // out.
    InitializeSimulated();
    ASSERT_STATUS(0, channel.ConfigureRPM(4, 1001));
    ASSERT_STATUS(0, channel.ConfigureInput(true, 1000, 1000, 48.0, 1002));
    Session().GetLogFile().Close();

    // ConfigureInput shows setter lines for enable, range and coupling but none for type and mode,
    // which it sends itself. Numbers have six decimals, and "Hysteresys" is the spelling in the
    // trace, so it must stay as written here.
    const std::vector<std::string> expected = {
        // Not initialised: its own line and nothing else.
        "ImpMultifunctionCounterChannel::ConfigureThreshold    Level = 1.500000, "
        "Hysteresys = 0.250000, Slope = 1001",
        "ImpMultifunctionCounterChannel::ConfigureRPM    ToothCount = 4, ToothState = 1001",
        "ImpMultifunctionCounterChannel::put_RpmToothCount    rpm_tooth_count = 4",
        "ImpMultifunctionCounterChannel::put_RpmToothState    rpm_tooth_state = 1001",
        // The range is not traced.
        "ImpMultifunctionCounterChannel::ConfigureInput    Enabled = true, InputType = 1000, "
        "InputMode = 1000, Coupling = 1002",
        "ImpMultifunctionCounterChannel::put_Enabled    enable = true",
        "ImpMultifunctionCounterChannel::put_Range    range = 48.000000",
        "ImpMultifunctionCounterChannel::put_Coupling    couple = 1002",
    };
    EXPECT_EQ(expected, CounterCalls(log));
}

}  // namespace
}  // namespace zelk::coretest
