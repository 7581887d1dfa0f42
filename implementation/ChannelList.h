// A read-only view of one channel collection's channel objects. The state holds the counter and DAC
// collections' views so that other objects can turn a channel name into the 1-based index that
// requests carry, and an index back into a name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelk {

class ChannelList {
public:
    // Number of channel objects created so far (0 before the collection's first use).
    virtual std::size_t Size() const = 0;
    // Name of the channel at a 0-based position below Size(); the channel's index is position + 1.
    virtual const std::string& NameAt(std::size_t position) const = 0;

    // The 1-based index of the first channel whose name equals `name` exactly (same length, same
    // bytes, case included), or 0 when none does.
    std::int32_t FindFirst(std::string_view name) const {
        for (std::size_t position = 0; position < Size(); ++position) {
            if (NameAt(position) == name) {
                return static_cast<std::int32_t>(position + 1);
            }
        }
        return 0;
    }

    // Whether a 1-based index names one of the channels.
    bool HasIndex(std::int32_t index) const {
        return index >= 1 && static_cast<std::size_t>(index) <= Size();
    }

protected:
    ChannelList() = default;
    ChannelList(const ChannelList&) = default;
    ChannelList& operator=(const ChannelList&) = default;
    ~ChannelList() = default;
};

}  // namespace zelk
