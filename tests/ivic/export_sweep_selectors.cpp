// Selectors for the rows of channel functions and attributes, with the statuses of a getter
// (no ranges, one channel needed) and of a setter or Configure function (ranges allowed; a
// selector of no channel writes nothing and succeeds).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export_sweep_rows.h"

namespace zelk::sweep {
namespace {

// Wraps the text in a shared pointer to a constant, so copies of a case share one buffer even when
// it holds a megabyte. Text("") is an empty selector, which is a different case from the null
// pointer in the "null" entry.
std::shared_ptr<const std::string> Text(std::string text) {
    return std::make_shared<const std::string>(std::move(text));
}

// Appends whole pieces until the text holds at least the given bytes, so it may overshoot:
// Repeat("CH1,", 10) gives three copies, 12 bytes. The reserve leaves room for that last piece.
// The piece must not be empty, or the loop would not end.
std::string Repeat(const std::string& piece, std::size_t bytes) {
    std::string text;
    text.reserve(bytes + piece.size());
    while (text.size() < bytes) {
        text += piece;
    }
    return text;
}

}  // namespace

// In each entry the getter's status comes first and the setter's second, so the "a range" entry
// reads as refused by a getter and accepted by a setter.
const std::vector<SelectorCase>& CounterSelectorCases() {
    const ViStatus bad = kBadlyFormedSelector;
    const ViStatus unknown = kUnknownPhysicalName;
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid and the large texts are made once.
    static const std::vector<SelectorCase> cases = {
        {"one name", Text("CH1"), 0, 0},
        {"any case, blanks and tabs", Text(" \tch1 \t"), 0, 0},
        {"a list", Text("CH1,CH2"), 0, 0},
        {"a bracketed list", Text("[CH1,CH2]"), 0, 0},
        {"a range", Text("CH1-CH3"), bad, 0},
        {"a range with leading zeros", Text("CH01-CH08"), bad, 0},
        {"a second level", Text("CH1:X"), 0, 0},
        {"empty", Text(""), unknown, unknown},
        {"null", nullptr, unknown, unknown},
        {"an empty bracket list", Text("[]"), kChannelNameRequired, 0},
        {"blanks", Text(" \t "), kChannelNameRequired, 0},
        {"a colon", Text(":"), kChannelNameRequired, 0},
        {"a channel beyond the module's", Text("CH9"), unknown, unknown},
        {"a list with an unknown name", Text("CH1,CH99"), unknown, unknown},
        {"a range from CH0", Text("CH0-CH2"), bad, unknown},
        {"a falling range", Text("CH3-CH1"), bad, kInvalidRange},
        {"a range across prefixes", Text("CH1-DAC2"), bad, kInvalidRange},
        {"a range past 32 bits", Text("CH1-CH99999999999"), bad, kInvalidRange},
        {"a range to INT_MAX", Text("CH1-CH2147483647"), bad, kInvalidRange},
        {"an open bracket", Text("[CH1"), bad, bad},
        {"a closing bracket", Text("CH1]"), bad, bad},
        {"nested brackets", Text("[[CH1]]"), bad, bad},
        {"a repeated name", Text("CH1,CH1"), bad, bad},
        {"a range holding a later name", Text("CH1-CH3,CH2"), bad, bad},
        {"inconsistent levels", Text("a,b:c"), kInconsistentLevels, kInconsistentLevels},
        {"bytes 0x80-0xFF", Text(HighBytes(128)), bad, bad},
        {"a name ending in 0xFF", Text("CH1\xFF"), bad, bad},
        {"a name of 512 KiB", Text(std::string(kMiB / 2, 'A')), unknown, unknown},
        // Beyond the selector's bounds (names, entries, bytes): badly formed.
        {"a name of 1 MiB", Text(std::string(kMiB, 'A')), bad, bad},
        {"1 MiB of a repeated name", Text(Repeat("CH1,", kMiB)), bad, bad},
        {"1 MiB of distinct names", Text(Repeat("CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,", kMiB)), bad,
         bad},
    };
    return cases;
}

std::optional<Recorded> RecordedFor(ViStatus status) {
    // ViStatus is signed and these codes have the top bit set, so the switch works on the unsigned
    // value to match the labels as written.
    switch (static_cast<std::uint32_t>(status)) {
        case 0:
            // An empty Recorded states that nothing is recorded. That is a different answer from
            // the nullopt below, which makes no statement about the text.
            return Recorded{};
        case 0xBFFA0066UL:
            return Recorded{"The repeated capability selector is badly-formed."};
        case 0xBFFA0064UL:
            return Recorded{"Invalid range specified in repeated capability selector."};
        case 0xBFFA0063UL:
            return Recorded{
                "Invalid or inconsistent number of levels specified in repeated capability "
                "selector."};
        case 0xBFFA0044UL:
            return Recorded{"A channel name is required."};
        case 0xBFFA0067UL:
            // The channel collection's description.
            return Recorded{"Unknown physical repeated capability selector.", false};
        default:
            // A new selector status added to the table above ends up here, with no text to
            // compare, until it gets a case of its own.
            return std::nullopt;
    }
}

// The null test must come first because the size is read through the pointer. Text of exactly 40
// bytes is still quoted, while 41 bytes become "of 41 bytes", which keeps the megabyte selectors
// out of the labels.
std::string TextLabel(const std::shared_ptr<const std::string>& text) {
    if (!text) {
        return "null";
    }
    if (text->size() > 40) {
        return "of " + std::to_string(text->size()) + " bytes";
    }
    return "\"" + *text + "\"";
}

}  // namespace zelk::sweep
