// The one instrument model this driver supports: its model table and its identity's supported
// and default models name it.
#pragma once

namespace zelk::driver {

inline constexpr const char* kSupportedModel = "qm4700-7316";

}  // namespace zelk::driver
