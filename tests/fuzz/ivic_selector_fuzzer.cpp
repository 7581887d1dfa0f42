// Feeds arbitrary text to the selector parser. The first byte chooses whether ranges are allowed;
// the rest is the selector. A parse that succeeds must hand out entries that keep the selector's
// promises; anything else (a crash, a sanitizer report, a broken promise) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ivic/IviCSelector.h"

using zelk::ivic::CIviCSelector;
using zelk::ivic::IviCResult;

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool IsNameByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '!';
}

void CheckEntries(const CIviCSelector& selector) {
    const auto& entries = selector.Entries();
    Require(entries.size() <= zelk::ivic::kMaxSelectorEntries);
    std::unordered_set<std::string> fullNames;
    std::size_t bytes = 0;
    for (const auto& entry : entries) {
        Require(!entry.empty());
        Require(entry.size() == entries.front().size());
        std::string fullName;
        for (const std::string& name : entry) {
            Require(!name.empty());
            for (const char c : name) {
                Require(IsNameByte(static_cast<unsigned char>(c)));
            }
            fullName += name;
            fullName += ':';
        }
        bytes += fullName.size();
        Require(fullNames.insert(fullName).second);
    }
    Require(bytes <= zelk::ivic::kMaxSelectorNameBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const bool allowRanges = (data[0] & 1) != 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    CIviCSelector selector(text);
    const IviCResult result = selector.Parse(allowRanges);
    if (result.status == 0) {
        Require(result.description == nullptr);
        if (text.empty()) {
            Require(selector.Entries().size() == 1 &&
                    selector.Entries()[0] == std::vector<std::string>{""});
        } else {
            CheckEntries(selector);
        }
    } else {
        Require(result.description != nullptr && selector.Entries().empty());
    }
    Require(selector.Parse(!allowRanges).status == 0);
    return 0;
}
