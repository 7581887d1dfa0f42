// One addressed slot of a session: a module in a mainframe slot, or the mainframe itself.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace zelk {

// Module types reported by a slot and used to filter the slot list.
namespace ModuleType {
inline constexpr std::int32_t kNoFurtherSlots = -2;  // in a reply: discovery ends here
inline constexpr std::int32_t kAnyPopulated = -2;    // as a filter: every slot above 0
inline constexpr std::int32_t kUnset = -1;
inline constexpr std::int32_t kMainframe = 0;
inline constexpr std::int32_t kSwitch = 1;
inline constexpr std::int32_t kDmm = 2;
inline constexpr std::int32_t kLxiSync = 3;
inline constexpr std::int32_t kMultifunction = 8;
}  // namespace ModuleType

struct SlotInfo {
    std::string ipAddr;  // host as written in the resource string
    std::int32_t type = ModuleType::kUnset;
    std::int32_t slot = -1;  // 100 x host index + physical slot
    std::string id;          // module name given in the slot list, may be empty
    bool mainframe = false;

    // The "not found" entry: empty texts, type -1, slot -1.
    SlotInfo() = default;
    SlotInfo(std::string ipAddr, std::int32_t type, std::int32_t slot, std::string id = {})
        : ipAddr(std::move(ipAddr)), type(type), slot(slot), id(std::move(id)) {}
    // The entry that stands for a mainframe: type 0, slot 0.
    explicit SlotInfo(std::string mainframeAddr)
        : ipAddr(std::move(mainframeAddr)),
          type(ModuleType::kMainframe),
          slot(0),
          mainframe(true) {}

    bool IsMainframe() const { return mainframe; }

    bool operator==(const SlotInfo&) const = default;
};

}  // namespace zelk
