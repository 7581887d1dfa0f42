// The settings record of a library session.
#pragma once

#include <cstdint>
#include <string>

namespace zelk {

struct SessionOptions {
    bool cache = true;
    std::string driverSetup;   // the DriverSetup part as parsed: no blanks, lower case
    std::string resourceName;  // exactly as passed to Initialize
    bool interchangeCheck = false;
    std::string extraText;
    bool queryInstrStatus = false;  // poll the instrument's error count after every success
    bool rangeCheck = true;
    bool recordCoercions = false;
    bool simulate = false;
    bool reset = false;
    bool idQuery = false;
    std::int32_t singleSlot = -1;
    bool individualRelayMode = false;
    std::int32_t moduleType = -1;
    std::int32_t timeoutMs = 0;  // 0 keeps the network client's default

    // Every field back to its default.
    void Reset() { *this = SessionOptions{}; }
};

}  // namespace zelk
