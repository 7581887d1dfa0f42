// Helpers shared by the library session tests: readable slot entries and case names.
#pragma once

#include <cctype>
#include <ostream>
#include <string>

#include "library/SlotInfo.h"

namespace zelk {

// GoogleTest prints slot entries with this (found by argument-dependent lookup).
inline void PrintTo(const SlotInfo& slot, std::ostream* out) {
    *out << "{\"" << slot.ipAddr << "\", " << slot.type << ", " << slot.slot << ", \"" << slot.id
         << "\"" << (slot.mainframe ? ", mainframe" : "") << "}";
}

namespace test {

// A parameterised case's test name from its label: every character that is not a letter or a
// digit becomes "_".
struct LabelName {
    template <typename Info>
    std::string operator()(const Info& info) const {
        std::string name;
        for (const char c : std::string(info.param.label)) {
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    }
};

}  // namespace test
}  // namespace zelk
