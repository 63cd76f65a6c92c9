// An interface as the system enumerates it: what the platform gathers and
// the pure step of `localInterfaces` reads.
#pragma once

#include <string>
#include <vector>

namespace nod {

// Its address texts are "IP" or "IP/prefix". An interface whose addresses
// could not be listed has none here, and so yields no entry.
struct InterfaceDesc {
    std::string name;
    bool up = false;
    bool loopback = false;
    std::vector<std::string> addrs;
};

}  // namespace nod
