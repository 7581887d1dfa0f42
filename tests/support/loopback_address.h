// Whether a host text is a loopback address: the programs that serve test and benchmark peers
// listen and connect nowhere else. Header-only; no loopback range needed (loopback.h).
#pragma once

#include <cstdio>
#include <string>

namespace zelk::test {

// True for a dotted address inside 127.0.0.0/8.
inline bool IsLoopbackAddress(const std::string& host) {
    unsigned parts[4] = {};
    char rest = '\0';
    return std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3],
                       &rest) == 4 &&
           parts[0] == 127 && parts[1] <= 255 && parts[2] <= 255 && parts[3] <= 255;
}

}  // namespace zelk::test
