// LibrarySession::Initialize and the reading of the library option string, its DriverSetup part
// and the resource list.
//
// The option string arrives as "Simulate=...,QueryInstrStatus=...[, DriverSetup = <text>]".
// Blanks are removed and everything is lower-cased; the text before "driversetup" is the init
// part, the text after "driversetup=" the DriverSetup part. Both are lists of "key=value" items
// separated by ","; every item that is read is removed, so that only commas remain when every
// key was known.

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "library/FrameworkSetupKeys.h"
#include "library/LibrarySession.h"
#include "library/StatusCodes.h"
#include "library/TextUtils.h"

namespace zelk {

namespace {

// Lower-case because Initialize lower-cases the whole option string before it searches for this
// key.
constexpr std::string_view kDriverSetupKey = "driversetup";
constexpr std::string_view kSlotsKey = "slots";
constexpr std::string_view kSlotsItemStart = "slots=";

// Value forms of a boolean item, tested in this order against the value text (its "="
// included): the first form the text contains decides.
constexpr std::array<std::pair<std::string_view, bool>, 6> kBoolForms = {{
    {"true", true},
    {"vi_true", true},
    {"1", true},
    {"false", false},
    {"vi_false", false},
    {"0", false},
}};

// Smallest accepted timeout other than 0. ParseParts lets 0 through, which is also the value left
// when the item is absent, so 249 is refused and 250 accepted.
constexpr std::int32_t kMinTimeoutMs = 250;
// Slot numbers carry the host in their hundreds: number / 100 is the index into the resource list
// and the remainder is the slot on that host. Slot 203 is therefore slot 3 of the third host.
constexpr std::int32_t kSlotsPerHost = 100;

// Half-open range inside a part. It holds offsets, not text, so it is valid only until the part is
// next changed.
struct ItemSpan {
    std::size_t begin;  // first character of the key
    std::size_t end;    // the "," that ends the item, or the end of the part
};

// End of the item that starts at `begin`: the first ",". The slot list "slots=(...)" holds
// commas of its own and runs to the first ")" after it (to the end of the part without one).
std::size_t ItemEnd(std::string_view part, std::size_t begin) {
    // In "slots=(101,102),cache=1" the search for the closing "," starts at the ")" at index 14
    // and gives 15. Starting at the key would give 10 and cut the list after 101.
    std::size_t from = begin;
    if (part.substr(begin).starts_with(kSlotsItemStart)) {
        from = part.find(')', begin);
        if (from == std::string_view::npos) {
            return part.size();
        }
    }
    return std::min(part.find(',', from), part.size());
}

// The first item whose name (the text before its "=") is the key.
std::optional<ItemSpan> FindItem(std::string_view part, std::string_view key) {
    std::size_t begin = 0;
    // Empty items, left behind where EraseItem kept the commas, hold no "=" and are stepped over.
    // After the last item `begin` becomes size + 1, which ends the loop.
    while (begin < part.size()) {
        const std::size_t end = ItemEnd(part, begin);
        const std::string_view item = part.substr(begin, end - begin);
        const std::size_t equals = item.find('=');
        // The whole name must match, so a key that is merely the tail or the start of another
        // name, such as "simulate" in "xsimulate=1", is not taken for it.
        if (equals != std::string_view::npos && item.substr(0, equals) == key) {
            return ItemSpan{begin, end};
        }
        begin = end + 1;
    }
    return std::nullopt;
}

// The text after "key=" up to the end of the item.
std::string ItemValue(std::string_view part, const ItemSpan& item, std::string_view key) {
    const std::size_t valueBegin = item.begin + key.size() + 1;
    return std::string(part.substr(valueBegin, item.end - valueBegin));
}

// The "," after the item stays, so the neighbours on both sides remain separate items. ParseParts
// strips the collected commas at the end.
void EraseItem(std::string& part, const ItemSpan& item) {
    part.erase(item.begin, item.end - item.begin);
}

// The host of one resource string "TCPIP<n>::<host>::...INSTR", or empty.
std::string ResourceHost(std::string_view item) {
    // The match is case-sensitive, and the resource name reaches this point without being
    // lower-cased. An empty result is the only sign of a malformed item; ParseParts turns it into
    // kUnknownResource.
    if (item.find("TCPIP") == std::string_view::npos ||
        item.find("INSTR") == std::string_view::npos) {
        return {};
    }
    const std::size_t first = item.find("::");
    if (first == std::string_view::npos) {
        return {};
    }
    // For "TCPIP0::host::INSTR" the first "::" is at 6 and the search resumes at 9, one character
    // into the host. The second is found at 12, so 12 - 6 - 2 = 4 characters from index 8 are
    // returned.
    const std::size_t second = item.find("::", first + 3);
    if (second == std::string_view::npos) {
        return {};
    }
    return std::string(item.substr(first + 2, second - first - 2));
}

// Runs an action at scope exit unless released.
template <typename Action>
class ScopeExit {
public:
    // Copying is disabled because two guards holding the same action would run it twice.
    explicit ScopeExit(Action action) : action_(std::move(action)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() {
        if (active_) {
            action_();
        }
    }
    void Release() { active_ = false; }

private:
    Action action_;
    bool active_ = true;
};

}  // namespace

// Holds everything one parse reads, so that the session's own options and flags are touched only
// after the whole parse has succeeded. The initial values are what an option string without the
// item gives.
struct LibrarySession::ParsedOptions {
    bool queryInstrStatus = false;
    bool simulate = false;
    bool cache = true;
    bool individualRelayMode = false;
    bool debugPrint = false;
    std::int32_t timeoutMs = 0;
    // Set only after Open succeeds. A log that an earlier call left open makes Open fail with this
    // flag still false, so the clean-up in Initialize does not close that earlier log.
    bool logOpened = false;  // by this parse
    bool selfTestLogOpened = false;
};

// The position in the result matters, since it becomes the hundreds of the slot numbers. An empty
// text gives an empty list and a trailing "," adds nothing, but ",," in the middle gives an empty
// host.
std::vector<std::string> LibrarySession::ParseResourceList(std::string_view resourceName) {
    std::string text(resourceName);
    StripBlanks(text);
    std::vector<std::string> hosts;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t comma = std::min(text.find(',', begin), text.size());
        hosts.push_back(ResourceHost(std::string_view(text).substr(begin, comma - begin)));
        begin = comma + 1;
    }
    return hosts;
}

std::int32_t LibrarySession::ParseBoolOption(std::string_view key, std::string& part, bool& value) {
    const std::optional<ItemSpan> item = FindItem(part, key);
    if (!item) {
        return status::kSuccess;
    }
    // The text starts at the "=", so "cache=0" yields "=0", which contains none of the forms
    // before "0" and sets the value to false. A refused value is pushed in this form too, with its
    // "=".
    const std::string valueText =
        part.substr(item->begin + key.size(), item->end - item->begin - key.size());
    for (const auto& [form, meaning] : kBoolForms) {
        if (valueText.find(form) != std::string::npos) {
            value = meaning;
            EraseItem(part, *item);
            return status::kSuccess;
        }
    }
    return errorQueue_->PushError(status::kUnknownOptionValue, valueText);
}

std::int32_t LibrarySession::ParseStringOption(std::string_view key, std::string& part,
                                               std::string& value) {
    // Takes the first matching item only. A second item with the same key stays in the part, where
    // the leftover check at the end of ParseParts refuses it unless it is one of the framework's
    // keys.
    if (const std::optional<ItemSpan> item = FindItem(part, key)) {
        value = ItemValue(part, *item, key);
        EraseItem(part, *item);
    }
    return status::kSuccess;
}

std::int32_t LibrarySession::ParseIntOption(std::string_view key, std::string& part,
                                            std::int32_t& value) {
    if (const std::optional<ItemSpan> item = FindItem(part, key)) {
        value = ParseDecimal(ItemValue(part, *item, key));
        EraseItem(part, *item);
    }
    return status::kSuccess;
}

// Reads one entry of the slot list: a number or a range, optionally followed by "=" and a name.
// "203-205=abc" adds slots 203, 204 and 205, all on hosts[2] and all named "abc". An entry is
// checked completely before its first slot is added.
std::int32_t LibrarySession::AddSlotItem(std::string_view item,
                                         const std::vector<std::string>& hosts,
                                         std::int32_t moduleType, bool simulating,
                                         std::vector<SlotInfo>& slots) {
    const std::size_t equals = item.find('=');
    const std::string_view numberPart = item.substr(0, equals);
    const std::string name =
        equals == std::string_view::npos ? std::string() : std::string(item.substr(equals + 1));

    std::int32_t first = 0;
    std::int32_t last = 0;
    const std::size_t dash = numberPart.find('-');
    if (dash != std::string_view::npos) {
        const std::string_view firstText = numberPart.substr(0, dash);
        first = ParseDecimal(firstText);
        last = ParseDecimal(numberPart.substr(dash + 1));
        // Multiples of 100 are no slots, and both ends must share a hundred. "5-5" is refused
        // because the range must rise, and "199-201" because 1 and 2 are different hosts.
        if (first % kSlotsPerHost == 0 || first >= last ||
            first / kSlotsPerHost != last / kSlotsPerHost) {
            return errorQueue_->PushError(status::kUnknownOptionValue, std::string(firstText));
        }
    } else {
        first = last = ParseDecimal(numberPart);
        if (first % kSlotsPerHost == 0) {
            return errorQueue_->PushError(status::kUnknownOptionValue, std::string(numberPart));
        }
    }

    std::string host;
    if (!simulating) {
        // A range never crosses a hundred, so one host serves the whole item.
        const std::size_t hostIndex = static_cast<std::size_t>(first / kSlotsPerHost);
        // The sign needs its own test: -5 / 100 is 0 in integer division and would otherwise
        // select the first host.
        if (first < 0 || hostIndex >= hosts.size()) {
            return errorQueue_->PushError(status::kUnknownOptionValue, std::string(item));
        }
        host = hosts[hostIndex];
    }
    // The counter is 64 bits wide so that it can step past the largest 32-bit slot number without
    // overflowing and end the loop.
    for (std::int64_t slot = first; slot <= last; ++slot) {
        slots.emplace_back(host, moduleType, static_cast<std::int32_t>(slot), name);
    }
    return status::kSuccess;
}

std::int32_t LibrarySession::SearchHosts(const std::vector<std::string>& hosts,
                                         std::int32_t moduleType, std::vector<SlotInfo>& slots) {
    // Asks the hosts one after another and stops at the first negative result. Entries already
    // added for earlier hosts stay in `slots`, which is harmless in Initialize because its list is
    // local and dropped on failure.
    for (std::size_t hostIndex = 0; hostIndex < hosts.size(); ++hostIndex) {
        std::vector<SlotInfo> found;
        const std::int32_t result = slotManager_->FindModules(hosts[hostIndex], moduleType, found);
        if (result < 0) {
            return result;
        }
        // Gives found modules the same numbering as a written slot list: slot 3 reported by the
        // second host becomes 1 * 100 + 3 = 103.
        const std::int64_t base = static_cast<std::int64_t>(hostIndex) * kSlotsPerHost;
        for (const SlotInfo& module : found) {
            slots.emplace_back(hosts[hostIndex], module.type,
                               static_cast<std::int32_t>(base + module.slot));
        }
    }
    return status::kSuccess;
}

// Fills `slots` from one of three sources: the written list, a search when not simulating, or a
// single default slot when simulating with simulateDefaultSlot. The checks for duplicates and
// unknown modules then run on the result, whichever source it came from.
std::int32_t LibrarySession::ParseSlotsOption(std::string& driverSetup,
                                              const std::vector<std::string>& hosts,
                                              std::int32_t moduleType, bool simulating,
                                              bool simulateDefaultSlot,
                                              std::vector<SlotInfo>& slots) {
    std::int32_t result = status::kSuccess;
    if (const std::optional<ItemSpan> item = FindItem(driverSetup, kSlotsKey)) {
        // "slots=(" is followed by the slot items up to the first ")".
        const std::size_t textBegin = std::min(item->begin + kSlotsKey.size() + 2, item->end);
        const std::size_t close = driverSetup.find(')', item->begin);
        const bool closed = close != std::string::npos && close < item->end;
        // In "slots=)" the ")" stands before textBegin; taking the larger value keeps the length
        // below from going negative.
        const std::size_t textEnd = closed ? std::max(close, textBegin) : item->end;
        // With the added "," every entry, the last included, ends at a comma, so the find in the
        // loop cannot come back empty-handed.
        const std::string slotText = driverSetup.substr(textBegin, textEnd - textBegin) + ",";
        std::size_t begin = 0;
        while (begin < slotText.size() && result == status::kSuccess) {
            const std::size_t comma = slotText.find(',', begin);
            result = AddSlotItem(std::string_view(slotText).substr(begin, comma - begin), hosts,
                                 moduleType, simulating, slots);
            begin = comma + 1;
        }
        // Erases only through the ")", not to the end of the item. In "slots=(1)x" the "x" stays
        // in the part and makes the leftover check of ParseParts fail.
        EraseItem(driverSetup, ItemSpan{item->begin, closed ? close + 1 : item->end});
    } else if (!simulating) {
        result = SearchHosts(hosts, moduleType, slots);
        if (result == status::kSuccess && slots.empty()) {
            result = errorQueue_->PushError(status::kUnableToConnect, "No slots to connect to");
        }
    } else if (simulateDefaultSlot) {
        // The default slot has number 1 and an empty host, as simulated slots from a written list
        // also have no host.
        slots.emplace_back(std::string(), moduleType, 1);
    } else {
        return status::kSlotsRequiredWhenSimulating;
    }
    if (result != status::kSuccess) {
        return result;
    }

    // Numbers must be unique across the whole list, overlapping ranges included: "1-3,2" adds slot
    // 2 twice and is refused.
    std::set<std::int32_t> seen;
    for (const SlotInfo& slot : slots) {
        if (!seen.insert(slot.slot).second) {
            return errorQueue_->PushError(status::kUnknownOptionValue, std::string(kSlotsKey));
        }
    }
    if (simulating && !simulateDefaultSlot) {
        for (const SlotInfo& slot : slots) {
            if (slot.id.empty()) {
                return status::kUnknownModuleType;
            }
        }
    }
    return status::kSuccess;
}

// The mode and level items are read only when their path was given. Without "logfile", an item
// such as "loglevel=2" stays in the part for the later checks. If the self-test log fails to open,
// the first log is already open and Initialize's guard closes it.
std::int32_t LibrarySession::OpenLogFiles(std::string& setupPart, ParsedOptions& parsed) {
    std::string logPath;
    ParseStringOption("logfile", setupPart, logPath);
    if (!logPath.empty()) {
        std::string mode = "w";
        ParseStringOption("logmode", setupPart, mode);
        if (const std::int32_t result = logFile_->Open(logPath, mode); result != status::kSuccess) {
            return result;
        }
        parsed.logOpened = true;
        std::int32_t level = 1;
        ParseIntOption("loglevel", setupPart, level);
        logFile_->SetLevel(level);
    }

    std::string selfTestPath;
    ParseStringOption("selftestlog", setupPart, selfTestPath);
    if (!selfTestPath.empty()) {
        std::string mode = "w";
        ParseStringOption("selftestlogmode", setupPart, mode);
        if (const std::int32_t result = selfTestLogFile_->Open(selfTestPath, mode);
            result != status::kSuccess) {
            return result;
        }
        parsed.selfTestLogOpened = true;
    }
    return status::kSuccess;
}

// Consumes both parts item by item and fills `parsed` and `slots`. The order matters: "simulate"
// must be known before the resource list and the slots are handled, and the leftover check must
// come after every key has been removed. The copies supply the error text, because the parts
// themselves are being emptied.
std::int32_t LibrarySession::ParseParts(std::int32_t moduleType, const std::string& resourceName,
                                        std::string& initPart, std::string& setupPart,
                                        const std::string& initCopy, const std::string& setupCopy,
                                        bool simulateDefaultSlot, ParsedOptions& parsed,
                                        std::vector<SlotInfo>& slots) {
    // Init keys; the last three are checked and their values discarded.
    bool discarded = false;
    const std::array<std::pair<std::string_view, bool*>, 6> initKeys = {{
        {"queryinstrstatus", &parsed.queryInstrStatus},
        {"simulate", &parsed.simulate},
        {"cache", &parsed.cache},
        {"interchangecheck", &discarded},
        {"rangecheck", &discarded},
        {"recordcoercions", &discarded},
    }};
    for (const auto& [key, target] : initKeys) {
        if (const std::int32_t result = ParseBoolOption(key, initPart, *target);
            result != status::kSuccess) {
            return result;
        }
    }

    std::vector<std::string> hosts;
    // While simulating, the resource name is not examined at all, so a malformed one causes no
    // error and `hosts` stays empty.
    if (!parsed.simulate) {
        hosts = ParseResourceList(resourceName);
        if (std::any_of(hosts.begin(), hosts.end(), [](const auto& h) { return h.empty(); })) {
            return status::kUnknownResource;
        }
    }

    const std::array<std::pair<std::string_view, bool*>, 2> setupKeys = {{
        {"individualrelaymode", &parsed.individualRelayMode},
        {"debugprint", &parsed.debugPrint},
    }};
    for (const auto& [key, target] : setupKeys) {
        if (const std::int32_t result = ParseBoolOption(key, setupPart, *target);
            result != status::kSuccess) {
            return result;
        }
    }
    if (const std::int32_t result = OpenLogFiles(setupPart, parsed); result != status::kSuccess) {
        return result;
    }
    if (const std::int32_t result = ParseSlotsOption(setupPart, hosts, moduleType, parsed.simulate,
                                                     simulateDefaultSlot, slots);
        result != status::kSuccess) {
        return result;
    }

    ParseIntOption("qm4700timeout", setupPart, parsed.timeoutMs);
    if (parsed.timeoutMs != 0 && parsed.timeoutMs < kMinTimeoutMs) {
        return errorQueue_->PushError(status::kInvalidValue, setupCopy, "Initialize",
                                      "optionsString");
    }

    // The framework reads its own DriverSetup keys; the library drops them unread.
    for (const std::string_view name : setup_keys::kFramework) {
        std::string key(name);
        ToLowerText(key);
        // A loop, not a single erase, so that repeated framework items are all dropped. The key is
        // lower-cased first because the part already is.
        while (const std::optional<ItemSpan> item = FindItem(setupPart, key)) {
            EraseItem(setupPart, *item);
        }
    }
    // Only commas may remain: anything else is a key the library does not know.
    const std::array<std::pair<std::string*, const std::string*>, 2> parts = {{
        {&initPart, &initCopy},
        {&setupPart, &setupCopy},
    }};
    for (const auto& [part, copy] : parts) {
        if (StripChar(*part, ',') != 0) {
            return errorQueue_->PushError(status::kInvalidValue, *copy, "Initialize",
                                          "optionsString");
        }
    }
    return status::kSuccess;
}

std::int32_t LibrarySession::Initialize(std::int32_t moduleType, const std::string& resourceName,
                                        const std::string& optionString,
                                        std::vector<SlotInfo>& slotList, bool simulateDefaultSlot) {
    // Cleared before anything can fail; the caller's list is filled again only by the move at the
    // very end.
    slotList.clear();

    std::string text = optionString;
    StripBlanks(text);
    ToLowerText(text);
    std::string initPart = text;
    std::string setupPart;
    // "simulate=1,driversetup=cache=0" splits at 11: the init part is "simulate=1," and the
    // DriverSetup part "cache=0". Without the key the DriverSetup part stays empty.
    if (const std::size_t split = text.find(kDriverSetupKey); split != std::string::npos) {
        initPart = text.substr(0, split);
        // The character after the key (the "=") is skipped unexamined.
        const std::size_t setupBegin = split + kDriverSetupKey.size() + 1;
        if (setupBegin < text.size()) {
            setupPart = text.substr(setupBegin);
        }
    }
    // Taken before the "," is added, so error messages and the stored driverSetup show the
    // normalised text without it.
    const std::string initCopy = initPart;
    const std::string setupCopy = setupPart;
    initPart += ',';
    setupPart += ',';

    ParsedOptions parsed;
    // A log file opened by a parse that fails is closed again, so that a corrected retry does
    // not find it already open.
    ScopeExit closeOpenedLogs([&] {
        if (parsed.logOpened) {
            logFile_->Close();
        }
        if (parsed.selfTestLogOpened) {
            selfTestLogFile_->Close();
        }
    });
    std::vector<SlotInfo> slots;
    const std::int32_t result = ParseParts(moduleType, resourceName, initPart, setupPart, initCopy,
                                           setupCopy, simulateDefaultSlot, parsed, slots);
    if (result != status::kSuccess) {
        return result;
    }
    closeOpenedLogs.Release();

    // From here on no step returns an error. Reset comes first so that values of an earlier
    // initialisation, such as singleSlot, do not survive when this call does not set them.
    options_->Reset();
    options_->cache = parsed.cache;
    options_->driverSetup = setupCopy;
    options_->resourceName = resourceName;
    options_->queryInstrStatus = parsed.queryInstrStatus;
    simulate_ = parsed.simulate;
    slotManager_->SetSimulate(simulate_);
    // Once this is true, LibrarySession::SetSimulate refuses to switch simulation off. It is set
    // together with simulate_ and the slot manager's state so that the three agree.
    options_->simulate = parsed.simulate;
    if (slots.size() == 1) {
        options_->singleSlot = slots.front().slot;
    }
    options_->individualRelayMode = parsed.individualRelayMode;
    // The log file was constructed with the address of this flag, so its debug output follows the
    // new value at once.
    debugPrint_ = parsed.debugPrint;
    options_->moduleType = moduleType;
    options_->timeoutMs = parsed.timeoutMs;
    slotList = std::move(slots);
    return status::kSuccess;
}

}  // namespace zelk
