// An interface as the system enumerates it: what the platform gathers and
// the pure step of `localInterfaces` reads.
#pragma once

#include <string>
#include <vector>

namespace nod {

// Its address texts are "IP" or "IP/prefix"; `addrsListed` is false when
// its addresses could not be listed.
struct InterfaceDesc {
    std::string name;
    bool up = false;
    bool loopback = false;
    std::vector<std::string> addrs;
    bool addrsListed = true;
};

}  // namespace nod
