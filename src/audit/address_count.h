// The number of addresses the system's resolver finds for a name, shared by
// the platform files of every system. Each includes it after its system's
// resolver header (netdb.h; ws2tcpip.h on Windows), which declare
// getaddrinfo and addrinfo alike.
#pragma once

#include <cstddef>
#include <string>

namespace nod::platform {

inline std::size_t resolvedAddressCount(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    std::size_t n = 0;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) == 0) {
        for (auto* p = res; p; p = p->ai_next) ++n;
        ::freeaddrinfo(res);
    }
    return n;
}

}  // namespace nod::platform
